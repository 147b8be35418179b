/*
 * Drives the real app window for tests. SetUp goes on only when the real page is embedded, a
 * display is set and WebKitWebDriver is on PATH; it then starts the marketplace and a WebDriver
 * session whose app keeps its home, data and cache under the temp home. The helpers run JavaScript
 * or W3C WebDriver element commands through that session. The helpers that assert fail the current
 * test, so callers wrap them in ASSERT_NO_FATAL_FAILURE.
 */
#include "helpers/page_window.hpp"

#if defined(PELKO_APP_EXE) && defined(PELKO_TEST_BUILD)

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "assets/embedded.hpp"
#include "support/encoding.hpp"
#include "support/ids.hpp"

namespace pelko::testing {
namespace {

// The key under which a W3C WebDriver find answer holds the element's reference.
constexpr const char* kElement = "element-6066-11e4-a52e-4f735466cecf";

// True when the embedded asset table holds a file under assets/index-, which SetUp takes as the
// mark of the real page.
bool page_embedded() {
  for (const auto& asset : assets::table())
    if (std::string_view(asset.path).starts_with("assets/index-")) return true;
  return false;
}

}  // namespace

void PageWindowTest::SetUp() {
  if (!page_embedded()) GTEST_SKIP() << "this build embeds the stand-in page, not the real one";
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under scripts/with-test-services.sh)";
  if (std::system("command -v WebKitWebDriver >/dev/null 2>&1") != 0) GTEST_SKIP() << "no WebKitWebDriver";
  market_ = std::make_unique<Marketplace>();
  // Each test gets a fresh profile name from the first 8 characters of a new UUID, and the API
  // address is given with a trailing slash.
  session_ = std::make_unique<WebDriverSession>(EnvOverrides{{"HOME", home_.path().string()},
                                                             {"XDG_DATA_HOME", (home_ / "data").string()},
                                                             {"XDG_CACHE_HOME", (home_ / "cache").string()},
                                                             {"PELKO_PROFILE", "P" + ids::uuid_v4().substr(0, 8)},
                                                             {"PELKO_API_URL", market_->url() + "/"}});
  ASSERT_TRUE(session_->ok()) << session_->failure();
}

bool PageWindowTest::shows(const std::string& text) {
  return session_->wait_until("return document.body.innerText.includes(" + json::dump(Json(text)) + ");");
}

std::string PageWindowTest::page_text() {
  // The text comes back as JSON, quoted and escaped, or as "" when the script fails.
  return session_->execute("return document.body.innerText;").value_or(Json("")).dump();
}

std::string PageWindowTest::path() {
  return session_->execute("return location.pathname;").value_or(Json("")).get<std::string>();
}

std::optional<std::string> PageWindowTest::find(const std::string& strategy, const std::string& value) {
  auto found = session_->post("/element", Json{{"using", strategy}, {"value", value}});
  if (!found) return std::nullopt;
  // A find that answers without the element key throws here rather than returning nullopt.
  return (*found)[kElement].get<std::string>();
}

void PageWindowTest::type(const std::string& css, const std::string& text) {
  auto id = find("css selector", css);
  ASSERT_TRUE(id) << css << ": " << session_->last_error();
  ASSERT_TRUE(session_->post("/element/" + *id + "/value", Json{{"text", text}})) << session_->last_error();
}

void PageWindowTest::click(const std::string& element_id) {
  ASSERT_TRUE(session_->post("/element/" + element_id + "/click", Json::object())) << session_->last_error();
}

void PageWindowTest::click_button(const std::string& label) {
  const std::string xpath = "//button[normalize-space(.)=" + json::dump(Json(label)) + "]";
  // Waits for the button first, because find() makes a single lookup and fails at once when the
  // page has not drawn the button yet.
  ASSERT_TRUE(session_->wait_until("return !!document.evaluate(" + json::dump(Json(xpath)) +
                                   ", document, null, 9, null).singleNodeValue;"))
      << label << "\n" << page_text();
  auto id = find("xpath", xpath);
  ASSERT_TRUE(id) << label << ": " << session_->last_error();
  click(*id);
}

// Two animation frames and then 100 ms pass before the async script's callback returns. A missing
// or undecodable screenshot writes nothing.
void PageWindowTest::screenshot(const std::string& name) {
  // Let the view paint what the page now holds.
  session_->execute("const done = arguments[arguments.length - 1];"
                    "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 100)));",
                    true);
  auto shot = session_->get("/screenshot");
  if (!shot || !shot->is_string()) return;
  if (auto png = encoding::base64_decode(shot->get<std::string>()))
    std::ofstream(std::filesystem::path(PELKO_BINARY_DIR) / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

}  // namespace pelko::testing

#endif
