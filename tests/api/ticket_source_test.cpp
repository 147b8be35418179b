/*
 * Checks how a session's ticket source turns server replies into results. Each fetch builds a new
 * source for one session and device, then runs its awaitable to completion on a one-thread
 * runtime. A string ticket comes back as is, and a 403 becomes a ticket rejection carrying the
 * server's detail. A 503 stays a plain failure.
 */
#include "api/ticket_source.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "api/error.hpp"
#include "helpers/http_server.hpp"
#include "runtime/runtime.hpp"

namespace pelko::api {
namespace {

TEST(TicketSource, MapsTheServersAnswers) {
  runtime::Runtime rt{1, 1};
  testing::HttpServer server;
  api::ApiClient client;
  client.base_url = server.url("");
  const std::string path = "/api/v1/sessions/s-1/tickets";
  const auto fetch = [&] {
    auto source = ticket_source(client, "s-1", "dev-1");
    return boost::asio::co_spawn(rt.executor(), source(), boost::asio::use_future).get();
  };

  server.answer(path, {200, R"({"ticket":"abc def"})"});
  auto t = fetch();
  ASSERT_TRUE(t.ok()) << t.error().full();
  EXPECT_EQ(*t, "abc def");

  // A non-string ticket member gives an empty ticket, not an error.
  server.answer(path, {200, R"({"ticket":5})"});
  EXPECT_EQ(fetch().value_or("x"), "") << "a reply without a ticket text gives an empty ticket";

  server.answer(path, {403, R"({"code":"SESSION_ENDED","detail":"Phiên đã kết thúc."})"});
  auto refused = fetch();
  ASSERT_FALSE(refused.ok());
  ASSERT_NE(refused.error().detail<noise::TicketRejected>(), nullptr);
  EXPECT_EQ(refused.error().detail<noise::TicketRejected>()->message, "Phiên đã kết thúc.");

  server.answer(path, {503, R"({"code":"BUSY","detail":"Máy chủ bận."})"});
  auto busy = fetch();
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().detail<noise::TicketRejected>(), nullptr) << "a server error is only a failed attempt";
  EXPECT_EQ(busy.error().text(), "Máy chủ bận.");
  // Four fetches reach the server exactly four times, so no reply was retried.
  EXPECT_EQ(server.hits(path), 4);
}

}  // namespace
}  // namespace pelko::api
