#pragma once
// The real app window with the real page, driven through WebKitWebDriver against the fake marketplace, in a fresh
// home folder: the shared fixture of the page's real-window tests.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "helpers/marketplace.hpp"
#include "helpers/temp_dir.hpp"
#include "helpers/webdriver.hpp"

namespace pelko::testing {

class PageWindowTest : public ::testing::Test {
 protected:
  // Skips without the real page, a display or WebKitWebDriver; otherwise starts the marketplace and the window.
  void SetUp() override;

  // Waits for a text anywhere on the page.
  bool shows(const std::string& text);
  // The page's visible text, for failure messages.
  std::string page_text();
  std::string path();
  // The WebDriver id of the first element found, or nullopt.
  std::optional<std::string> find(const std::string& strategy, const std::string& value);
  // Types into the element found by a CSS selector, as a user would.
  void type(const std::string& css, const std::string& text);
  // Clicks the button whose text is exactly the label, once it is there.
  void click_button(const std::string& label);
  void click(const std::string& element_id);
  // Keeps a screenshot of the window beside the build's other test artifacts.
  void screenshot(const std::string& name);

  TempDir home_;
  std::unique_ptr<Marketplace> market_;
  std::unique_ptr<WebDriverSession> session_;
};

}  // namespace pelko::testing
