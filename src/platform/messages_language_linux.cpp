/*
 * Switches this process's message language by setting LANGUAGE and the locale, remembering the
 * first values seen so restore_messages_language can put them back. Children keep getting the
 * LANGUAGE the app started with through keep_from_children, whatever is set here.
 */
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/messages_language.hpp"
#include "platform/process.hpp"

namespace pelko::platform {
namespace {

struct Before {
  std::optional<std::string> language;  // LANGUAGE as the app was started with
  std::string locale;                   // setlocale(LC_ALL) before
};
// Filled only by the first call, so later calls never overwrite what the app was started with.
std::optional<Before> before;

bool plain_c(const char* locale) {
  return locale == nullptr || std::strcmp(locale, "C") == 0 || std::strcmp(locale, "POSIX") == 0;
}

}  // namespace

void use_messages_language(const std::string& language) {
  if (!before) {
    const char* was = std::getenv("LANGUAGE");
    const char* locale = std::setlocale(LC_ALL, nullptr);
    before = Before{was ? std::optional<std::string>(was) : std::nullopt, locale ? locale : "C"};
    keep_from_children("LANGUAGE", before->language);
  }
  ::setenv("LANGUAGE", language.c_str(), 1);
  // An empty name takes every category from the environment (LC_ALL, LC_*, LANG).
  std::setlocale(LC_ALL, "");
  // With LANG unset, LC_MESSAGES reads "C"; "C.UTF-8" is not plain C, so gettext then honours
  // LANGUAGE.
  if (plain_c(std::setlocale(LC_MESSAGES, nullptr))) std::setlocale(LC_MESSAGES, "C.UTF-8");
}

void restore_messages_language() {
  if (!before) return;
  if (before->language) {
    ::setenv("LANGUAGE", before->language->c_str(), 1);
  } else {
    ::unsetenv("LANGUAGE");
  }
  std::setlocale(LC_ALL, before->locale.c_str());
  // With `kept` false children again get this process's own LANGUAGE.
  keep_from_children("LANGUAGE", std::nullopt, false);
  before.reset();
}

}  // namespace pelko::platform
