// The buyer's road in the real window up to a working session: a git project folder in the buyer's home, the test
// build's folder picker answering with it, sign-in, renting a listing and the session starting by itself against
// a seller's app (rented_road.hpp). Test builds only.
#pragma once
#if defined(PELKO_APP_EXE) && defined(PELKO_TEST_BUILD)
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "helpers/page_driver.hpp"
#include "helpers/process.hpp"
#include "helpers/rented_road.hpp"

namespace pelko::testing {

class RentedPageTest : public PageTest {
 protected:
  static constexpr const char* kReadme = "# Shop\nhello world\n";

  void SetUp() override {
    PELKO_NEEDS_FAKE_AGENTS();
    if (std::system("command -v git >/dev/null 2>&1") != 0) GTEST_SKIP() << "no git";
    home_.write("work/Shop/README.md", kReadme);
    const std::string git = "git -C '" + repo().string() + "' -c user.name=T -c user.email=t@example.com ";
    ASSERT_EQ(std::system((git + "init -q && " + git + "add -A && " + git + "commit -qm init").c_str()), 0);
    // The folder picker answers with the project; the questions asked get `message_answers_` in turn.
    const Json answers = {{"open", {repo().string()}}, {"message", message_answers_}};
    extra_env_["PELKO_TEST_DIALOG_ANSWERS"] = home_.write("answers.json", json::dump(answers)).string();
    PageTest::SetUp();
  }

  std::filesystem::path repo() const { return home_ / "work/Shop"; }

  // The questions the app asked the test build's dialogs, in order.
  Json asked() {
    const Json answers = json::parse(read_file(home_ / "answers.json")).value_or(Json());
    const Json* all = answers.is_object() ? json::find(answers, "asked") : nullptr;
    return all && all->is_array() ? *all : Json::array();
  }

  // Whether the app has asked the test build's folder picker yet.
  bool picker_asked() {
    for (const auto& a : asked())
      if (a.is_object() && a.value("kind", "") == "open") return true;
    return false;
  }

  bool shows_xpath(const std::string& xpath, std::chrono::milliseconds limit = kPageWait) {
    return session_->wait_until("return !!document.evaluate(" + json::dump(Json(xpath)) +
                                    ", document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;",
                                limit);
  }

  // Signs alice in, rents the listing `slug` (its order is `order_id`), lets the machine take the order, picks the
  // project folder and waits for the session to be ready. Check with ASSERT_NO_FATAL_FAILURE.
  void rent_for_project(const std::string& slug, const std::string& order_id) {
    ASSERT_NO_FATAL_FAILURE(sign_in_alice());

    session_->execute("location.assign(" + json::dump(Json("/market/" + slug)) + ");");
    ASSERT_TRUE(session_->wait_until(
        "return [...document.querySelectorAll('button')].some(b => b.textContent.trim() === 'Thuê ngay & Mở dự án' "
        "&& !b.disabled);"))
        << page_text();
    click_button("Thuê ngay & Mở dự án");
    ASSERT_TRUE(
        session_->wait_until("return location.pathname === " + json::dump(Json("/workspace/" + order_id)) + ";"))
        << path();
    // A click that lands while the entry screen redraws can be lost: click again until the folder picker is asked.
    for (int i = 0; i < 3 && !picker_asked(); ++i) {
      click_button("Mở thư mục dự án…");
      eventually([&] { return picker_asked(); }, std::chrono::seconds(120));
    }
    ASSERT_TRUE(session_->wait_until("return location.pathname === '/project';")) << path() << page_text();
    // The session starts by itself and the channel to the seller's machine comes up.
    ASSERT_TRUE(shows("AI đã sẵn sàng")) << page_text();
  }

  // Opens the project again from "Dự án của tôi" (the list the app shows after leaving a workspace, and at start)
  // and waits for its session to be ready: with a conversation in the pane, its header names the agent then.
  // Check with ASSERT_NO_FATAL_FAILURE.
  void reopen_project(const std::string& provider = "claude-code") {
    ASSERT_TRUE(session_->wait_until("return location.pathname === '/projects';")) << path() << page_text();
    // The notice of the running order comes in above the list after the order is read, moving the row down: a
    // click aimed while it came lands beside the row and opens nothing, so it is made again while the list stays.
    const auto deadline = std::chrono::steady_clock::now() + kPageWait;
    for (;;) {
      click_xpath("//li/button[.//span[normalize-space(.)='Shop']]");
      if (session_->wait_until("return location.pathname !== '/projects';", std::chrono::seconds(5))) break;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << path() << page_text();
      if (session_->execute("return location.pathname;").value_or(Json()) != "/projects") break;
    }
    ASSERT_TRUE(session_->wait_until("return location.pathname === '/project';")) << path() << page_text();
    ASSERT_TRUE(shows_xpath("//header//span[normalize-space(.)=" + json::dump(Json("· " + provider)) + "]"))
        << page_text();
  }

  // Sends a request to the AI from the compose box.
  void send(const std::string& text) {
    type("textarea[aria-label='Yêu cầu cho AI']", text);
    click_xpath("//button[@title='Gửi (Enter)']");
  }

  // The answers of the test build's message dialogs, set by a test before this SetUp runs.
  Json message_answers_ = Json::array();
};

}  // namespace pelko::testing

#endif
