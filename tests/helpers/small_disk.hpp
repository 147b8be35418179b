#pragma once
// A small file system for full-disk faults: a tmpfs mounted in a private mount namespace of the calling process (a
// child forked for the purpose), as root or in a user namespace of its own. Nothing outside that process sees it.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace pelko::testing {

inline bool write_small_file(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out);
}

// Mounts a tmpfs of `size` (a mount option: "256k") at `dir`; false when no mount namespace can be had here.
inline bool mount_small_tmpfs(const std::filesystem::path& dir, const std::string& size) {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWNS) != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    write_small_file("/proc/self/setgroups", "deny");
    if (!write_small_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n")) return false;
    if (!write_small_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) return false;
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return ::mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
}

}  // namespace pelko::testing
