#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <vector>

#include "platform/system.hpp"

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

std::string machine_name() {
  utsname u{};
  ::uname(&u);
  return u.machine;
}

}  // namespace pelko::platform
