/*
 * Reports the effective user id, and the account database's home for the real user id, nullopt
 * when the lookup fails or needs over 16 KB.
 */
#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "platform/user.hpp"

namespace pelko::platform {

uid_t user_id() { return ::geteuid(); }

std::optional<std::string> account_home() {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return std::string(found->pw_dir);
  return std::nullopt;
}

}  // namespace pelko::platform
