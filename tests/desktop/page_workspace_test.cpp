// A buyer's project workspace in the real window, on a real temporary git repository: the tree from the native
// listing, an edit saved to disk, and the Git activity counting the changed file; closing the window with a file
// not saved asks first.
#if defined(PELKO_APP_EXE) && defined(PELKO_TEST_BUILD)
#include <cstdlib>
#include <fstream>
#include <string>

#include "helpers/page_driver.hpp"
#include "helpers/process.hpp"

namespace pelko::testing {
namespace {

constexpr const char* kSource = "export const total = (a: number, b: number) => a + b;\n";

class PageWorkspace : public PageTest {
 protected:
  void SetUp() override {
    if (std::system("command -v git >/dev/null 2>&1") != 0) GTEST_SKIP() << "no git";
    home_.write("work/Shop/src/cart.ts", kSource);
    home_.write("work/Shop/README.md", "# Shop\n");
    const std::string git = "git -C '" + repo().string() + "' -c user.name=T -c user.email=t@example.com ";
    ASSERT_EQ(std::system((git + "init -q && " + git + "add -A && " + git + "commit -qm init").c_str()), 0);
    PageTest::SetUp();
  }

  std::filesystem::path repo() const { return home_ / "work/Shop"; }

  // Opens src/cart.ts in the editor. Tree rows are clicked by the page's own click (their rows are laid out lazily,
  // which WebKit's driver counts as not yet interactable).
  void open_cart() {
    for (const char* name : {"src", "cart.ts"}) {
      const std::string row = "[...document.querySelectorAll('[role=tree] button')].find((b) => b.textContent === '" +
                              std::string(name) + "')";
      ASSERT_TRUE(session_->wait_until("return !!" + row + ";")) << name << "\n" << page_text();
      session_->execute(row + ".click();");
    }
    ASSERT_TRUE(session_->wait_until("return document.querySelector(\"" + std::string(kEditor) +
                                     "\")?.value === " + json::dump(Json(kSource)) + ";"))
        << page_text();
  }

  static constexpr const char* kEditor = "textarea[aria-label='src/cart.ts']";
};

// The questions of the test build's message box are answered "Cancel", then "Ok".
class PageWorkspaceClose : public PageWorkspace {
 protected:
  void SetUp() override {
    extra_env_["PELKO_TEST_DIALOG_ANSWERS"] =
        home_.write("answers.json", json::dump(Json{{"message", {"Cancel", "Ok"}}})).string();
    PageWorkspace::SetUp();
  }

  Json asked() {
    const Json answers = json::parse(read_file(home_ / "answers.json")).value_or(Json());
    return answers.is_object() && answers.contains("asked") ? answers["asked"] : Json::array();
  }
};

// Asks the app's window to close as the desktop's close button does.
bool close_window(pid_t pid) {
  const std::string command =
      "/usr/bin/python3 '" + std::string(PELKO_SOURCE_DIR) + "/tests/desktop/x_window.py' close " + std::to_string(pid);
  return std::system(command.c_str()) == 0;
}

// Whether the process has ended (a child not yet reaped counts as ended).
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string id, name, state;
  if (!(stat >> id >> name >> state)) return true;
  return state == "Z" || state == "X";
}

TEST_F(PageWorkspace, OpenEditSaveAndCountTheChange) {
  ASSERT_NO_FATAL_FAILURE(sign_in_alice());
  ASSERT_NO_FATAL_FAILURE(open_workspace(repo()));
  ASSERT_NO_FATAL_FAILURE(open_cart());

  type(kEditor, "export const VAT = 0.1;");
  ASSERT_TRUE(shows("● chưa lưu")) << page_text();
  click_button("Lưu (Ctrl+S)");
  ASSERT_TRUE(shows("Đã lưu")) << page_text();
  EXPECT_EQ(read_file(repo() / "src/cart.ts"), std::string(kSource) + "export const VAT = 0.1;");

  // The Git activity counts the changed file from the real git status (read again on the explorer's refresh).
  auto refresh = find("css selector", "button[title='Làm mới']");
  ASSERT_TRUE(refresh) << session_->last_error();
  click(*refresh);
  EXPECT_TRUE(session_->wait_until(
      "return document.querySelector(\"[aria-label='Git & điểm khôi phục']\")?.innerText.trim() === '1';"))
      << page_text();
  screenshot("page-workspace.png");
}

TEST_F(PageWorkspaceClose, ClosingTheWindowWithUnsavedTextAsksFirst) {
  ASSERT_NO_FATAL_FAILURE(sign_in_alice());
  ASSERT_NO_FATAL_FAILURE(open_workspace(repo()));
  ASSERT_NO_FATAL_FAILURE(open_cart());
  type(kEditor, "export const VAT = 0.1;");
  ASSERT_TRUE(shows("● chưa lưu")) << page_text();
  const pid_t app = session_->app_pid();
  ASSERT_NE(app, 0);

  // Closed, the window asks; "Cancel" keeps the app and the text as they were.
  ASSERT_TRUE(close_window(app));
  ASSERT_TRUE(eventually([&] { return asked().size() == 1; }, std::chrono::seconds(120))) << asked();
  EXPECT_EQ(asked()[0]["args"]["message"], "Có file chưa lưu. Đóng Pelko và bỏ các thay đổi chưa lưu?");
  EXPECT_EQ(asked()[0]["args"]["options"]["okLabel"], "Đóng và bỏ thay đổi");
  EXPECT_FALSE(ended(app));
  EXPECT_EQ(
      session_->execute("return document.querySelector(\"" + std::string(kEditor) + "\").value;").value_or(Json()),
      std::string(kSource) + "export const VAT = 0.1;");
  EXPECT_EQ(read_file(repo() / "src/cart.ts"), kSource) << "nothing was saved without a word";

  // Closed again and told to go: the app ends.
  ASSERT_TRUE(close_window(app));
  EXPECT_TRUE(eventually([&] { return ended(app); }, std::chrono::seconds(120)));
  EXPECT_EQ(asked().size(), 2u) << asked();
}

}  // namespace
}  // namespace pelko::testing

#endif
