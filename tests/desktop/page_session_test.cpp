// The buyer's whole road in the real window: sign in, rent a machine, pick a real git folder for the order, the
// session starting by itself against a seller's app (pelko-headless with a fake claude on PATH) through the test
// relay, a streamed turn with a tool card and a command to approve, the workspace left and opened again and the app
// restarted mid-order (the order's one session joined again each time), the turn's checkpoint undone from
// "Điểm AI", then the end, the review and the wallet with the order settled by the marketplace.
#if defined(PELKO_APP_EXE) && defined(PELKO_TEST_BUILD)
#include "helpers/page_road.hpp"

namespace pelko::testing {
namespace {

using namespace agent_script;
using namespace std::chrono_literals;

class PageSession : public RentedPageTest {
 protected:
  // The two questions asked (undo, end) are answered "Ok".
  PageSession() { message_answers_ = {"Ok", "Ok"}; }
};

TEST_F(PageSession, RentWorkApproveUndoEndAndReview) {
  FakeRelay relay;
  use_relay(*market_, relay);
  const Json init = out({{"type", "system"},
                         {"subtype", "init"},
                         {"model", "m"},
                         {"tools", {"mcp__ws__edit_file", "mcp__ws__run_command", "mcp__ws__workspace_info"}}});
  // 120,000 + 5 × 16,000 = 200,000 units at 5đ per 1000: the order costs 1.000đ of its 25.000đ budget.
  const Json done = out({{"type", "result"}, {"usage", {{"input_tokens", 120000}, {"output_tokens", 16000}}}});
  SellerApp seller(*market_);
  ASSERT_NO_FATAL_FAILURE(seller.go_online(
      "claude-code", {{"start", {init}}, {"turns", {{call("workspace_info", Json::object()), done}}}}));
  // The session's one turn: streamed words, an edit, a command the buyer must allow, the answer.
  seller.scenario(
      {{"start", {init}},
       {"turns",
        {{claude_text("Mình sửa "), claude_text("README rồi xem lại."),
          call("edit_file", {{"path", "README.md"}, {"old_string", "hello world"}, {"new_string", "xin chào"}}),
          call("run_command", {{"command", "cat README.md"}}), claude_answer("Đã sửa README."), done}}}});

  // Rent bob's Claude machine, then pick the project folder for the order; the order is in progress once its
  // session starts.
  ASSERT_NO_FATAL_FAILURE(rent_for_project("claude-pro-bob", "o-1"));
  EXPECT_TRUE(eventually([&] {
    for (const auto& f : market_->get("frames?type=order.updated&dir=out"))
      if (f["frame"]["payload"]["status"] == "InProgress") return true;
    return false;
  })) << market_->get("frames?type=order.updated&dir=out");
  const std::string session_id = seller.until("seller-session", "started").value("sessionId", "");
  ASSERT_FALSE(session_id.empty());

  send("Sửa README");

  // The streamed words and the edit's card are there before the command is asked about.
  ASSERT_TRUE(session_->wait_until("return !!document.querySelector('[role=alertdialog]');", 60s)) << page_text();
  EXPECT_TRUE(shows("Mình sửa README rồi xem lại.")) << page_text();
  EXPECT_TRUE(shows_xpath("//button[starts-with(normalize-space(.), 'Sửa') and contains(., 'README.md')]"))
      << page_text();
  EXPECT_EQ(read_file(repo() / "README.md"), "# Shop\nxin chào\n");
  EXPECT_TRUE(shows("cat README.md"));
  screenshot("page-session-approval.png");
  // A click in the dialog's first moment is not an answer: click until it is taken.
  for (int i = 0;
       i < 20 &&
       session_->execute("return !!document.querySelector('[role=alertdialog]');").value_or(Json(false)) == true;
       ++i) {
    if (auto allow = find("xpath", "//*[@role='alertdialog']//button[@data-choice='Allow']"))
      session_->post("/element/" + *allow + "/click", Json::object());
    session_->wait_until("return !document.querySelector('[role=alertdialog]');", 1s);
  }
  ASSERT_TRUE(session_->wait_until("return !document.querySelector('[role=alertdialog]');")) << page_text();
  ASSERT_TRUE(shows("Đã sửa README.")) << page_text();
  ASSERT_TRUE(shows_xpath("//button[starts-with(normalize-space(.), 'Chạy lệnh') and contains(., 'cat README.md')]"))
      << page_text();
  screenshot("page-session-turn.png");
  ASSERT_TRUE(shows("1.000đ · còn 24.000đ")) << page_text();

  // Leaving the workspace and coming back, then the app closed and started again on the same profile: each time
  // the window joins the order's one session again, the seller's app goes on serving it with its one agent, the
  // meter goes on from what the order used and the earlier edit's card opens its diff against its turn's
  // checkpoint (the new start's baseline already holds the edit).
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "after a restart" : "after leaving the workspace");
    if (restart) {
      ASSERT_NO_FATAL_FAILURE(restart_app());
    } else {
      click_xpath("//button[@aria-label='Dự án của tôi']");
    }
    seller.until("seller-session", "status", [](const Json& s) { return s["state"] == "buyer-disconnected"; });
    ASSERT_NO_FATAL_FAILURE(reopen_project());
    seller.until("seller-session", "status", [](const Json& s) { return s["state"] == "connected"; });
    EXPECT_EQ(market_->requests("/api/v1/orders/o-1/sessions").size(), 1u);
    EXPECT_EQ(market_->post("sessions")["sessions"].size(), 1u) << market_->post("sessions");
    EXPECT_EQ(seller.live_sessions(), Json::array({session_id}));
    EXPECT_EQ(seller.work_folders(), std::vector<std::string>{session_id});
    EXPECT_TRUE(shows("1.000đ · còn 24.000đ")) << page_text();
    click_xpath("//button[starts-with(normalize-space(.), 'Sửa') and contains(., 'README.md')]");
    EXPECT_TRUE(shows_xpath("//*[@aria-label='Khác biệt' and contains(., 'hello world') and contains(., 'xin chào')]"))
        << page_text();
    EXPECT_FALSE(shows("Không có khác biệt.", 0ms));
  }
  screenshots("page-session-reopened");
  int started = 0;
  for (const auto& e : seller.seen) started += e["payload"]["kind"] == "started";
  EXPECT_EQ(started, 1) << "the seller's app started one session";

  // "Điểm AI" holds the session's checkpoints; restoring the first one undoes the agent's edit.
  click_xpath("//*[@aria-label='Git & điểm khôi phục']");
  click_xpath("//*[@role='tab' and starts-with(normalize-space(.), 'Điểm AI')]");
  click_xpath("(//ul[@aria-label='Điểm khôi phục code']//button)[last()]");
  ASSERT_TRUE(shows_xpath("//ul[@aria-label='File khác']//*[contains(., 'README.md')]")) << page_text();
  click_button("Khôi phục về điểm này");
  EXPECT_TRUE(eventually([&] { return read_file(repo() / "README.md") == kReadme; }))
      << read_file(repo() / "README.md");

  // The end, asked once; the seller's agent is stopped, the marketplace settles the order and the review is asked
  // for at once.
  click_button("Kết thúc");
  ASSERT_TRUE(shows("Phiên đã kết thúc · PK-000001")) << page_text();
  EXPECT_EQ(seller.until("seller-session", "ended")["reason"], "order-ended");
  EXPECT_EQ(market_->get("frames?type=session.terminate&dir=out").size(), 1u);
  EXPECT_EQ(market_->requests("/api/v1/handoffs").size(), 1u);
  EXPECT_TRUE(eventually([&] { return processes_naming(session_id) == 0; })) << "the agent and its bridge are gone";
  EXPECT_EQ(seller.live_sessions(), Json::array());
  EXPECT_EQ(seller.work_folders(), std::vector<std::string>{});
  ASSERT_TRUE(
      session_->wait_until("return !!document.querySelector('[role=dialog]') && "
                           "document.querySelector('[role=dialog]').innerText.includes('Gửi đánh giá');"))
      << page_text();
  screenshots("page-session-review");
  click_xpath("//*[@role='dialog']//button[normalize-space(.)='Gửi đánh giá']");
  ASSERT_TRUE(session_->wait_until("return !document.querySelector('[role=dialog]');")) << page_text();
  const Json reviews = market_->requests("/api/v1/orders/o-1/review");
  ASSERT_EQ(reviews.size(), 1u) << reviews;
  EXPECT_EQ(reviews[0]["body"]["rating"], 5);

  // The wallet: the hold of 25.000đ is released, the 1.000đ used is paid from it and the rest is back in the
  // credit (150.000 − 25.000 + 24.000), and nothing is held any more (alice had no other order).
  click_xpath("//button[@aria-label='Dự án của tôi']");
  ASSERT_TRUE(shows("Ví Credit")) << page_text();
  click_xpath("//a[normalize-space(.)='Ví Credit']");
  ASSERT_TRUE(shows("Thanh toán đơn PK-000001")) << page_text();
  EXPECT_TRUE(shows("Quyết toán phiên")) << page_text();
  const auto stat = [&](const std::string& label) {
    return session_
        ->execute(
            "const l = [...document.querySelectorAll('*')].find(e => e.childElementCount === 0 && "
            "e.textContent.trim() === " +
            json::dump(Json(label)) + "); return l ? l.parentElement.innerText.replace(/[^0-9]/g, '') : '';")
        .value_or(Json(""))
        .get<std::string>();
  };
  EXPECT_EQ(stat("Credit khả dụng"), "149000") << page_text();
  EXPECT_EQ(stat("Đang tạm giữ"), "0") << page_text();
  screenshots("page-session-wallet");

  const Json questions = asked();
  ASSERT_EQ(questions.size(), 3u) << questions;
  EXPECT_EQ(questions[2]["args"]["message"],
            "Kết thúc phiên ngay? Bạn chỉ trả đúng lượng token đã dùng, phần chưa dùng giữ nguyên trong ví Credit.");
  EXPECT_EQ(seller->finish(), 0);
}

}  // namespace
}  // namespace pelko::testing

#endif
