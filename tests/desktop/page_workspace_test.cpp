// A buyer's project workspace in the real window, on a real temporary git repository: the tree from the native
// listing, an edit saved to disk, and the Git activity counting the changed file; closing the window with a file
// not saved asks first.
#if defined(PELKO_APP_EXE) && defined(PELKO_TEST_BUILD)
#include <cstdio>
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

// Answers as the page gets them from the real native side: an ordinary folder's listing whole, as before; a listing
// too large for one script in parts, each a list the caller hears as it comes, then whole; a large file's text (its
// characters of three bytes cut between parts) whole and exact; a rejection as its text. In the explorer the large
// folder shows its first rows and then every block, and the rows wherever it is scrolled.
TEST_F(PageWorkspace, LargeAnswersComeInPartsAndWhole) {
  constexpr int kEntries = 20000;
  for (int i = 0; i < kEntries; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "big/f%05d.txt", i);
    home_.write("work/Shop/" + std::string(name), "");
  }
  std::string wide;
  for (int i = 0; i < 600000; ++i) wide += "\xE1\xBB\x87";  // "ệ"
  home_.write("work/Shop/wide.txt", wide);
  ASSERT_NO_FATAL_FAILURE(sign_in_alice());
  ASSERT_NO_FATAL_FAILURE(open_workspace(repo()));

  const auto answers = session_->execute(R"JS(
    const done = arguments[arguments.length - 1];
    const root = )JS" + json::dump(Json(repo().string())) +
                                             R"JS(;
    const call = async (name, args) => {
      const parts = [];
      try {
        const value = await window.__PELKO__.invoke(name, args, { onPart: (items) => parts.push(items.length) });
        return { value, parts };
      } catch (e) {
        return { error: e, parts };
      }
    };
    (async () => {
      const big = await call('project_list_dir', { root, path: 'big' });
      const top = await call('project_list_dir', { root, path: '' });
      const wide = await call('project_read_file', { root, path: 'wide.txt' });
      const missing = await call('project_list_dir', { root, path: 'missing' });
      done({
        bigCount: big.value.length,
        bigFirst: big.value[0].path,
        bigLast: big.value[big.value.length - 1].path,
        bigParts: big.parts,
        top: top.value.map((e) => e.path),
        topParts: top.parts,
        wideExact: wide.value.text === '\u1ec7'.repeat(600000),
        wideSize: wide.value.size,
        wideParts: wide.parts,
        missing: missing.error,
      });
    })();
  )JS",
                                         true);
  ASSERT_TRUE(answers) << session_->last_error();
  EXPECT_EQ((*answers)["bigCount"], kEntries);
  EXPECT_EQ((*answers)["bigFirst"], "big/f00000.txt");
  EXPECT_EQ((*answers)["bigLast"], "big/f19999.txt");
  const Json& parts = (*answers)["bigParts"];
  EXPECT_GT(parts.size(), 1u) << parts;
  int sum = 0;
  for (const auto& p : parts) sum += p.get<int>();
  EXPECT_EQ(sum, kEntries);
  EXPECT_EQ((*answers)["top"], Json::array({"big", "src", "README.md", "wide.txt"}));
  EXPECT_EQ((*answers)["topParts"], Json::array());
  EXPECT_EQ((*answers)["wideExact"], true);
  EXPECT_EQ((*answers)["wideSize"], 1800000);
  EXPECT_EQ((*answers)["wideParts"], Json::array());
  EXPECT_TRUE((*answers)["missing"].is_string() && !(*answers)["missing"].get<std::string>().empty()) << *answers;

  // The explorer: the big folder's first row, then all its blocks.
  session_->execute(
      "[...document.querySelectorAll('[role=tree] button')].find((b) => b.textContent === 'big').click();");
  EXPECT_TRUE(session_->wait_until(
      "return [...document.querySelectorAll('[role=tree] button')].some((b) => b.textContent === 'f00000.txt');"))
      << page_text();
  EXPECT_TRUE(
      session_->wait_until("return [...document.querySelectorAll('[role=group]')].some((g) => "
                           "g.lastElementChild?.dataset.to === '" +
                           std::to_string((kEntries + 24) / 25 - 1) + "');"))
      << page_text();
  // Scrolled to its middle and to its end, the rows there are drawn, and only rows near the view.
  const auto scroll_to = [&](const std::string& name, double at) {
    session_->execute("const s = document.querySelector('[role=tree]').parentElement; s.scrollTop = s.scrollHeight * " +
                      std::to_string(at) + ";");
    const std::string shown =
        "[...document.querySelectorAll('[role=tree] button')].some((b) => b.textContent === '" + name + "')";
    return session_->wait_until("return " + shown + " && document.querySelectorAll('[role=tree] li.pelko-tree-row')" +
                                ".length < 300;");
  };
  EXPECT_TRUE(scroll_to("f10000.txt", 0.5)) << page_text();
  EXPECT_TRUE(scroll_to("f19999.txt", 1.0)) << page_text();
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
