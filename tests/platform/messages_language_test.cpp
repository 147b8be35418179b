#include "platform/messages_language.hpp"

#include <gtest/gtest.h>
#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/process.hpp"

namespace pelko::platform {
namespace {

std::optional<std::string> child_language() {
  for (const auto& [name, value] : current_environment())
    if (name == "LANGUAGE") return value;
  return std::nullopt;
}

// GTK's own words in its file chooser, from its catalogue, whatever the user's locale; numbers as they were, and
// children as the app was started.
TEST(MessagesLanguage, TheToolkitsCatalogueSpeaksTheAppsLanguage) {
  if (!std::filesystem::exists("/usr/share/locale/vi/LC_MESSAGES/gtk30.mo"))
    GTEST_SKIP() << "no Vietnamese GTK catalogue";
  const std::string locale_before = std::setlocale(LC_ALL, nullptr);
  for (const char* started : {"", "de"}) {
    SCOPED_TRACE(started);
    if (*started) {
      ::setenv("LANGUAGE", started, 1);
    } else {
      ::unsetenv("LANGUAGE");
    }
    // The environment's locale is plain "C" here, as under a bare session: the hardest case for gettext.
    ::setenv("LC_ALL", "C", 1);
    ::bindtextdomain("gtk30", "/usr/share/locale");
    ::bind_textdomain_codeset("gtk30", "UTF-8");
    std::setlocale(LC_ALL, "");
    ASSERT_STREQ(::dgettext("gtk30", "Recent"), "Recent");
    const std::string point = std::localeconv()->decimal_point;

    use_messages_language("vi");
    EXPECT_STREQ(::dgettext("gtk30", "Recent"), "Mới dùng");
    EXPECT_STREQ(::dgettext("gtk30", "_Cancel"), "_Thôi");
    EXPECT_EQ(std::localeconv()->decimal_point, point);
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    EXPECT_EQ(child_language(), *started ? std::optional<std::string>(started) : std::nullopt);

    restore_messages_language();
    EXPECT_STREQ(::dgettext("gtk30", "Recent"), "Recent");
    EXPECT_EQ(child_language(), *started ? std::optional<std::string>(started) : std::nullopt);
    ::unsetenv("LC_ALL");
  }
  ::unsetenv("LANGUAGE");
  std::setlocale(LC_ALL, locale_before.c_str());
}

}  // namespace
}  // namespace pelko::platform
