// The window's native dialogs in a test build: the folder picker and the message box take their answers from the
// file named by PELKO_TEST_DIALOG_ANSWERS, and a file the page offers for download (a blob with a name) is saved
// where the save dialog's answer says. Shown for real on an English system, the dialogs' buttons carry the app's
// Vietnamese labels (the test build presses a button by its label), and saving over a file asks in Vietnamese.
#if defined(PELKO_APP_EXE) && defined(PELKO_TEST_BUILD)
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "helpers/process.hpp"
#include "helpers/temp_dir.hpp"
#include "helpers/webdriver.hpp"

namespace pelko::testing {
namespace {

// The app in a fresh home with its dialogs answered from `answers.json` (queued by each test), and a way to call
// the page's commands as the page does.
class NativeDialogs : public ::testing::Test {
 protected:
  void start(const Json& queued, EnvOverrides more = {}) {
    answers_ = home_.write("answers.json", json::dump(queued));
    EnvOverrides env{{"HOME", home_.path().string()},
                     {"XDG_DATA_HOME", (home_ / "data").string()},
                     {"XDG_CACHE_HOME", (home_ / "cache").string()},
                     {"PELKO_API_URL", "http://127.0.0.1:9"},
                     {"PELKO_TEST_DIALOG_ANSWERS", answers_.string()}};
    for (auto& [name, value] : more) env[name] = value;
    session_ = std::make_unique<WebDriverSession>(env);
    ASSERT_TRUE(session_->ok()) << session_->failure();
    ASSERT_TRUE(session_->wait_until("return !!window.__PELKO__;"));
  }

  std::optional<Json> invoke(const char* name, const Json& args) {
    return session_->execute(
        "const done = arguments[arguments.length - 1];"
        "window.__PELKO__.invoke(" +
            json::dump(Json(name)) + ", " + json::dump(args) + ").then(done, e => done({error: String(e)}));",
        true);
  }

  // Clicks a blob link the page made, named `name` and holding `text`, as the page offers a download.
  void download(const std::string& name, const std::string& text) {
    session_->execute(
        "const a = document.createElement('a');"
        "a.href = URL.createObjectURL(new Blob([" +
        json::dump(Json(text)) + "], {type: 'text/markdown'}));a.download = " + json::dump(Json(name)) +
        "; document.body.appendChild(a); a.click(); a.remove();");
  }

  Json asked() const { return json::parse(read_file(answers_)).value_or(Json())["asked"]; }

  TempDir home_;
  std::filesystem::path answers_;
  std::unique_ptr<WebDriverSession> session_;
};

TEST_F(NativeDialogs, TestBuildAnswersPickerMessageBoxAndSaveDialog) {
  PELKO_NEEDS_REAL_WINDOW();
  const auto saved = home_ / "out" / "phiên.md";
  std::filesystem::create_directories(saved.parent_path());
  ASSERT_NO_FATAL_FAILURE(start({{"open", {"/srv/project"}}, {"message", {"Ok"}}, {"save", {saved.string()}}},
                                {{"PELKO_PROFILE", "NativeDialogs"}}));

  EXPECT_EQ(invoke("plugin:dialog|open", {{"directory", true}, {"title", "Chọn thư mục"}}).value_or(Json()),
            "/srv/project");
  EXPECT_EQ(invoke("plugin:dialog|message", {{"message", "Xoá?"}, {"buttons", "OkCancel"}}).value_or(Json()), "Ok");
  // Nothing queued any more: the box counts as closed.
  EXPECT_EQ(invoke("plugin:dialog|message", {{"message", "Lần nữa?"}, {"buttons", "OkCancel"}}).value_or(Json()),
            "Cancel");

  // A blob link with a file name, clicked: saved, and the page stays where it was.
  download("phiên.md", "# Phiên\n");
  EXPECT_TRUE(eventually([&] { return read_file(saved) == "# Phiên\n"; }, std::chrono::seconds(120)))
      << read_file(saved);
  EXPECT_EQ(session_->execute("return location.protocol;").value_or(Json()), "pelko:");

  const Json after = asked();
  ASSERT_EQ(after.size(), 4u) << after;
  EXPECT_EQ(after[1]["args"]["message"], "Xoá?");
  EXPECT_EQ(after[3]["kind"], "save");
  EXPECT_EQ(after[3]["args"]["suggestedName"], "phiên.md");
}

// A link at the chosen path counts as a file there, even when it leads nowhere: saving through it would create
// the file it names somewhere else, so the question is asked first.
TEST_F(NativeDialogs, SavingOverADanglingLinkAsksFirst) {
  PELKO_NEEDS_REAL_WINDOW();
  const auto link = home_ / "out" / "phiên.md";
  const auto target = home_ / "elsewhere" / "mới.md";
  std::filesystem::create_directories(link.parent_path());
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::create_symlink(target, link);
  ASSERT_NO_FATAL_FAILURE(
      start({{"save", {link.string(), ""}}, {"message", {"Cancel"}}}, {{"PELKO_PROFILE", "NativeDialogsLink"}}));

  download("phiên.md", "# Phiên\n");
  ASSERT_TRUE(eventually([&] { return asked().size() == 3; }, std::chrono::seconds(120))) << asked();
  const Json after = asked();
  EXPECT_EQ(after[1]["args"]["message"], "Tệp \"phiên.md\" đã có. Ghi đè lên tệp này?");
  EXPECT_EQ(after[2]["kind"], "save") << "the save dialog comes back after the refusal";
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(target))) << "nothing written through the link";
  EXPECT_TRUE(std::filesystem::is_symlink(link));
}

// The folder picker opens in a folder, where "Chọn thư mục này" (or a typed path) works at once: the one the page
// names while it is a folder, else the home folder; never GTK's recent files, empty for a new user, where a press
// picks nothing.
TEST_F(NativeDialogs, FolderPickerOpensInAFolderAUserCanPickAtOnce) {
  PELKO_NEEDS_REAL_WINDOW();
  const auto parent = home_ / "dự án";
  std::filesystem::create_directories(parent);
  const Json pick{{"press", "Chọn thư mục này"}};
  ASSERT_NO_FATAL_FAILURE(start({{"open", {pick, pick, pick, pick}}}, {{"PELKO_PROFILE", "NativeDialogsStart"}}));

  const std::string home = home_.path().string();
  const struct {
    const char* what;
    Json args;
    std::string picked;
  } cases[] = {
      {"the folder the page names", {{"directory", true}, {"defaultPath", parent.string()}}, parent.string()},
      {"no folder named", {{"directory", true}}, home},
      {"a folder since removed", {{"directory", true}, {"defaultPath", (home_ / "đã xoá").string()}}, home},
      {"a file, not a folder", {{"directory", true}, {"defaultPath", answers_.string()}}, home},
  };
  for (const auto& c : cases) EXPECT_EQ(invoke("plugin:dialog|open", c.args).value_or(Json()), c.picked) << c.what;
}

TEST_F(NativeDialogs, RealDialogsSpeakVietnameseOnAnEnglishSystem) {
  PELKO_NEEDS_REAL_WINDOW();
  const auto folder = home_ / "dự án";
  std::filesystem::create_directories(folder);
  const auto saved = home_ / "out" / "phiên.md";
  std::filesystem::create_directories(saved.parent_path());
  home_.write("out/phiên.md", "cũ\n");
  const auto press = [](const char* label) { return Json{{"press", label}}; };
  ASSERT_NO_FATAL_FAILURE(start({{"open", {press("Chọn thư mục này"), press("Hủy")}},
                                 {"message", {press("Đồng ý"), press("Hủy"), press("Đóng"), press("Ghi đè")}},
                                 {"save", {saved.string()}}},
                                {{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "en"}, {"PELKO_PROFILE", "NativeDialogsVi"}}));

  // The folder picker: "Chọn thư mục này" picks the folder it shows, "Hủy" picks none.
  EXPECT_EQ(invoke("plugin:dialog|open", {{"directory", true}, {"defaultPath", folder.string()}}).value_or(Json()),
            folder.string());
  EXPECT_EQ(invoke("plugin:dialog|open", {{"directory", true}}).value_or(Json("?")), Json()) << "cancelled";
  // The message box: a question's "Đồng ý" and "Hủy"; a notice's "Đóng".
  EXPECT_EQ(invoke("plugin:dialog|message", {{"message", "Xoá?"}, {"buttons", "OkCancel"}}).value_or(Json()), "Ok");
  EXPECT_EQ(invoke("plugin:dialog|message", {{"message", "Xoá?"}, {"buttons", "OkCancel"}}).value_or(Json()), "Cancel");
  EXPECT_EQ(invoke("plugin:dialog|message", {{"message", "Đã lưu."}}).value_or(Json()), "Ok");

  // Saving over a file asks first, in the app's words: "Ghi đè" replaces it.
  download("phiên.md", "mới\n");
  EXPECT_TRUE(eventually([&] { return read_file(saved) == "mới\n"; }, std::chrono::seconds(120))) << read_file(saved);
  const Json after = asked();
  ASSERT_EQ(after.size(), 7u) << after;
  EXPECT_EQ(after[6]["args"]["message"], "Tệp \"phiên.md\" đã có. Ghi đè lên tệp này?");
}

}  // namespace
}  // namespace pelko::testing

#endif
