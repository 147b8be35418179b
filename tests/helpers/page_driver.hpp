// A test of the real page in the real window: the app started through WebKitWebDriver in a fresh home and profile,
// pointed at a fake marketplace, with helpers that act as a user would. Test builds only.
#pragma once
#if defined(PELKO_APP_EXE) && defined(PELKO_TEST_BUILD)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "helpers/marketplace.hpp"
#include "helpers/process.hpp"
#include "helpers/temp_dir.hpp"
#include "helpers/webdriver.hpp"
#include "support/encoding.hpp"
#include "support/ids.hpp"

namespace pelko::testing {

inline constexpr const char* kWebElement = "element-6066-11e4-a52e-4f735466cecf";

// How long a step waits for the page before the test fails: long, since only a failing test waits it out, and a
// busy machine can hold a page back for many seconds.
inline constexpr std::chrono::seconds kPageWait{120};

// WebDriver errors that say the page was busy or redrawing when it was asked (the engine's "unknown error" while a
// script or a lookup is cut short, an element replaced by a new render, one covered or not yet laid out for a
// moment) rather than that the test asks for something wrong: the step is tried again until kPageWait has passed.
inline bool transient_webdriver_error(const std::string& error) {
  for (const char* kind : {"\"unknown error\"", "\"stale element reference\"", "\"no such element\"",
                           "\"element click intercepted\"", "\"element not interactable\""})
    if (error.find(kind) != std::string::npos) return true;
  return false;
}

class PageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PELKO_NEEDS_REAL_WINDOW();
    market_ = std::make_unique<Marketplace>();
    EnvOverrides env{{"HOME", home_.path().string()},
                     {"XDG_DATA_HOME", (home_ / "data").string()},
                     {"XDG_CACHE_HOME", (home_ / "cache").string()},
                     {"PELKO_PROFILE", profile_},
                     {"PELKO_API_URL", market_->url() + "/"}};
    for (auto& [key, value] : extra_env()) env[key] = value;
    for (const auto& [name, value] : extra_env_) env[name] = value;
    env_ = env;
    session_ = std::make_unique<WebDriverSession>(env);
    ASSERT_TRUE(session_->ok()) << session_->failure();
  }

  // Closes the app and starts it again on the same home and profile. The first one must be gone first: a second
  // launch of a running profile only brings that one's window forward. Check with ASSERT_NO_FATAL_FAILURE.
  void restart_app() {
    const pid_t first = session_->app_pid();
    session_.reset();
    ASSERT_TRUE(first == 0 || eventually([&] { return process_gone(first); }, kPageWait)) << "the app did not end";
    // Its main thread may be gone while its last threads still end, holding the profile's lock: on a busy machine
    // the second launch then found the profile running and left.
    ASSERT_TRUE(eventually([&] { return profile_lock_free(); }, kPageWait))
        << "the profile's lock was not let go; held by: " << lock_holders();
    session_ = std::make_unique<WebDriverSession>(env_);
    ASSERT_TRUE(session_->ok()) << session_->failure();
  }

  // A failing test shows the end of the app's log: what the app did while the page waited.
  void TearDown() override {
    if (!HasFailure() || !session_) return;
    const std::string log = session_->output();
    constexpr std::size_t kTail = 24000;
    std::cerr << "the app's log" << (log.size() > kTail ? " (its end)" : "") << ":\n"
              << (log.size() > kTail ? log.substr(log.size() - kTail) : log) << "\n";
  }

  // More environment for the app (a test's PATH, dialog answers, …), read once by SetUp.
  virtual EnvOverrides extra_env() { return {}; }

  // The app's data folder for this test's profile.
  std::filesystem::path data_dir() const { return home_ / "data" / ("Pelko-" + profile_); }

  // Whether no app holds the profile's instance lock (taken and let go again at once).
  bool profile_lock_free() const {
    const int fd = ::open((data_dir() / "instance.lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
  }

  // The processes with the profile's lock file open: "<pid> <name> <state>", for a failure's message.
  std::string lock_holders() const {
    const auto lock = data_dir() / "instance.lock";
    std::string out;
    std::error_code ec;
    for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
      std::error_code fd_ec;
      for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", fd_ec)) {
        std::error_code link_ec;
        if (std::filesystem::read_symlink(fd.path(), link_ec) != lock) continue;
        std::ifstream stat(proc.path() / "stat");
        std::string line;
        std::getline(stat, line);
        out += line.substr(0, line.find(')') + 3) + "; ";
      }
    }
    return out.empty() ? "nobody" : out;
  }

  // Waits for a text anywhere on the page.
  bool shows(const std::string& text, std::chrono::milliseconds limit = kPageWait) {
    return session_->wait_until("return document.body.innerText.includes(" + json::dump(Json(text)) + ");", limit);
  }

  // The page's text, or why WebDriver could not read it (for a failing step's message).
  std::string page_text() {
    auto text = session_->execute("return document.body.innerText;");
    if (!text || !text->is_string()) return "(page text unreadable: " + session_->last_error() + ")";
    return text->get<std::string>();
  }

  // What a script reading the page returns, tried again while WebDriver reports the page busy; null once that has
  // lasted kPageWait (or on any other error; last_error() says which).
  Json read_page(const std::string& script) {
    const auto deadline = std::chrono::steady_clock::now() + kPageWait;
    for (;;) {
      if (auto value = session_->execute(script)) return *value;
      if (!transient_webdriver_error(session_->last_error()) || std::chrono::steady_clock::now() >= deadline)
        return Json();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // The WebDriver id of the first element found, tried again while WebDriver reports the page busy; nullopt once
  // it is not there after kPageWait (or on any other error; last_error() says which).
  std::optional<std::string> find_element(const std::string& strategy, const std::string& value) {
    const auto deadline = std::chrono::steady_clock::now() + kPageWait;
    for (;;) {
      auto found = session_->post("/element", Json{{"using", strategy}, {"value", value}});
      if (found && found->contains(kWebElement)) return (*found)[kWebElement].get<std::string>();
      if (!transient_webdriver_error(session_->last_error()) || std::chrono::steady_clock::now() >= deadline)
        return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // Types into the element found by a CSS selector, as a user would.
  void type(const std::string& css, const std::string& text) {
    auto id = find_element("css selector", css);
    ASSERT_TRUE(id) << css << ": " << session_->last_error();
    ASSERT_TRUE(session_->post("/element/" + *id + "/value", Json{{"text", text}})) << session_->last_error();
  }

  // The WebDriver id of the first element found, or nullopt (at once: for what may or may not be there).
  std::optional<std::string> find(const std::string& strategy, const std::string& value) {
    auto found = session_->post("/element", Json{{"using", strategy}, {"value", value}});
    if (!found || !found->contains(kWebElement)) return std::nullopt;
    return (*found)[kWebElement].get<std::string>();
  }

  void click(const std::string& element_id) {
    ASSERT_TRUE(session_->post("/element/" + element_id + "/click", Json::object())) << session_->last_error();
  }

  // Clicks the first element an XPath finds, once it is there. A click WebDriver could not make (the element was
  // replaced, covered or not laid out yet) is made again on the element found anew; one it may have made is not.
  void click_xpath(const std::string& xpath) {
    const auto deadline = std::chrono::steady_clock::now() + kPageWait;
    for (;;) {
      ASSERT_TRUE(session_->wait_until("return !!document.evaluate(" + json::dump(Json(xpath)) +
                                           ", document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null)"
                                           ".singleNodeValue;",
                                       kPageWait))
          << xpath;
      auto id = find_element("xpath", xpath);
      ASSERT_TRUE(id) << xpath << ": " << session_->last_error();
      if (session_->post("/element/" + *id + "/click", Json::object())) return;
      const std::string error = session_->last_error();
      const bool not_made = error.find("\"unknown error\"") == std::string::npos && transient_webdriver_error(error);
      ASSERT_TRUE(not_made && std::chrono::steady_clock::now() < deadline) << xpath << ": " << error;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  void click_button(const std::string& label) {
    click_xpath("//button[normalize-space(.)=" + json::dump(Json(label)) + "]");
  }

  void click_link(const std::string& label) { click_xpath("//a[normalize-space(.)=" + json::dump(Json(label)) + "]"); }

  // Types once the element is there.
  void type_when_shown(const std::string& css, const std::string& text) {
    ASSERT_TRUE(session_->wait_until("return !!document.querySelector(" + json::dump(Json(css)) + ");", kPageWait))
        << css;
    type(css, text);
  }

  // Signs alice in and waits for her projects. Check with ASSERT_NO_FATAL_FAILURE.
  void sign_in_alice() {
    ASSERT_TRUE(shows("Đăng nhập Pelko"));
    type_when_shown("input[name=email]", "alice@example.com");
    type("input[name=password]", "correct horse");
    click_button("Đăng nhập");
    ASSERT_TRUE(shows("Dự án của tôi")) << page_text();
  }

  // Opens the workspace of `root` by its route (the folder dialog is the platform's own) and waits for its tree.
  void open_workspace(const std::filesystem::path& root) {
    session_->execute("location.assign('/project?root=' + encodeURIComponent(" + json::dump(Json(root.string())) +
                      "));");
    ASSERT_TRUE(session_->wait_until("return !!document.querySelector('[role=tree]');", kPageWait)) << page_text();
  }

  // Keeps a screenshot of the window beside the build's other test artifacts.
  void screenshot(const std::string& name) {
    // Let the view paint what the page now holds.
    session_->execute(
        "const done = arguments[arguments.length - 1];"
        "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 100)));",
        true);
    auto shot = session_->get("/screenshot");
    if (!shot || !shot->is_string()) return;
    if (auto png = encoding::base64_decode(shot->get<std::string>()))
      std::ofstream(std::filesystem::path(PELKO_BINARY_DIR) / name, std::ios::binary)
          .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  }

  // Screenshots in both themes, "<name>-light.png" and "<name>-dark.png"; the page's own theme is put back after.
  void screenshots(const std::string& name) {
    const Json dark = session_->execute("return document.documentElement.classList.contains('dark');").value_or(Json());
    for (const char* theme : {"light", "dark"}) {
      session_->execute(std::string("document.documentElement.classList.toggle('dark', ") +
                        (std::string(theme) == "dark" ? "true" : "false") + ");");
      screenshot(name + "-" + theme + ".png");
    }
    session_->execute(std::string("document.documentElement.classList.toggle('dark', ") +
                      (dark == true ? "true" : "false") + ");");
  }

  std::string path() { return session_->execute("return location.pathname;").value_or(Json("")).get<std::string>(); }

  TempDir home_;
  std::string profile_ = "P" + ids::uuid_v4().substr(0, 8);
  // More of the app's environment, set by a test before this SetUp runs.
  EnvOverrides extra_env_;
  std::unique_ptr<Marketplace> market_;
  std::unique_ptr<WebDriverSession> session_;
  EnvOverrides env_;  // the app's environment, kept for a restart
};

}  // namespace pelko::testing

#endif
