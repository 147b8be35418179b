// A buyer's project workspace in the real window, on a real temporary git repository: the tree from the native
// listing, an edit saved to disk, and the Git activity counting the changed file.
#if defined(PELKO_APP_EXE) && defined(PELKO_TEST_BUILD)
#include <cstdlib>
#include <string>

#include "helpers/page_driver.hpp"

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
};

TEST_F(PageWorkspace, OpenEditSaveAndCountTheChange) {
  ASSERT_NO_FATAL_FAILURE(sign_in_alice());
  ASSERT_NO_FATAL_FAILURE(open_workspace(repo()));
  // Tree rows are clicked by the page's own click (their rows are laid out lazily, which WebKit's driver counts as
  // not yet interactable).
  for (const char* name : {"src", "cart.ts"}) {
    const std::string row = "[...document.querySelectorAll('[role=tree] button')].find((b) => b.textContent === '" +
                            std::string(name) + "')";
    ASSERT_TRUE(session_->wait_until("return !!" + row + ";")) << name << "\n" << page_text();
    session_->execute(row + ".click();");
  }
  const std::string editor = "textarea[aria-label='src/cart.ts']";
  ASSERT_TRUE(session_->wait_until("return document.querySelector(\"" + editor +
                                   "\")?.value === " + json::dump(Json(kSource)) + ";"))
      << page_text();

  type(editor, "export const VAT = 0.1;");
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

}  // namespace
}  // namespace pelko::testing

#endif
