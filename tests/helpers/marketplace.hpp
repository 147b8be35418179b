#pragma once
// Runs the fake marketplace (tests/fixtures/marketplace, Node.js) on a loopback port for one test, and talks to
// its control routes: the log of requests and gateway frames, scripted failures, frames pushed to the client.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/json.hpp"

namespace pelko::testing {

// For the drivers of the Node fixtures (the fake marketplace, the model API stand-in): the first line a fixture
// writes on start (its address, as JSON), read from `fd` within `timeout`; `name` says which fixture in errors.
std::string read_first_line(int fd, std::chrono::milliseconds timeout, const std::string& name);
// Starts `node` with `args` (the script first), its standard input kept open in `stdin_fd` (the fixture ends when it
// closes) and its first line read within `timeout`: the fixture's hello, parsed.
Json start_node_fixture(std::vector<std::string> args, pid_t& pid, int& stdin_fd, std::chrono::milliseconds timeout,
                        const std::string& name);
// One request to a fixture's control routes; its JSON answer, or an exception naming `what` and the URL.
Json control_exchange(const std::string& what, const std::string& method, const std::string& url,
                      const std::optional<Json>& body, std::optional<std::chrono::seconds> timeout = std::nullopt);

class Marketplace {
 public:
  struct Options {
    std::string tls_cert;  // PEM files: serve HTTPS and WSS instead of plain HTTP
    std::string tls_key;
  };
  Marketplace() : Marketplace(Options{}) {}
  explicit Marketplace(Options options);
  ~Marketplace();
  Marketplace(const Marketplace&) = delete;
  Marketplace& operator=(const Marketplace&) = delete;

  // The base address to put in PELKO_API_URL.
  const std::string& url() const { return url_; }
  int port() const { return port_; }

  // GET or POST a control route ("requests?path=/api/v1/me", "script", ...), answer parsed.
  Json get(const std::string& route);
  Json post(const std::string& route, const Json& body = Json::object());

  // Queues a scripted reply rule (see the fixture's README).
  void script(const Json& rule) { post("script", rule); }
  // Recorded API requests to a path (all when empty).
  Json requests(const std::string& path = "");
  // Waits until `count` items of a log ("requests", "frames", "events") match the query ("type=heartbeat&dir=in").
  // Returns the matching items; fails the test on time-out.
  Json wait_for(const std::string& what, const std::string& query, int count = 1,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Pushes a frame (or a raw text) to every authenticated gateway connection; returns how many got it.
  int push_frame(const Json& frame);
  int push_raw(const std::string& text);

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
  std::string url_;
  std::string control_url_;
};

}  // namespace pelko::testing
