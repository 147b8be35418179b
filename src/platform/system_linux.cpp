/*
 * Answers questions about the user and the machine from the kernel, the account database, the
 * environment and /dev/dri; each call looks them up again.
 */
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/system.hpp"

namespace pelko::platform {

uid_t user_id() { return ::geteuid(); }

std::optional<std::string> account_home() {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // The home is looked up for the real user id, not the effective one user_id returns; an entry
  // needing more than the 16 KB buffer fails with ERANGE and gives nullopt.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return std::string(found->pw_dir);
  return std::nullopt;
}

std::string machine_name() {
  utsname u{};
  ::uname(&u);
  return u.machine;
}

bool software_gl_only() {
  // Mesa's reading of the switch: these words turn it on, anything else leaves it off.
  if (const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE")) {
    const std::string_view word = forced;
    if (word == "1" || word == "true" || word == "y" || word == "yes") return true;
  }
  std::error_code ec;
  // A missing or unreadable /dev/dri sets ec and yields no entries, so the answer is
  // software-only; one renderD node is enough to return false.
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().starts_with("renderD")) return false;
  return true;
}

}  // namespace pelko::platform
