// Opening beneath a folder on a kernel without openat2: a child process has the call refused with ENOSYS (a
// seccomp filter, as some container runtimes do) and opens through links that lead outside. Nothing outside is
// created or truncated before the check refuses it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>

#include "helpers/temp_dir.hpp"
#include "platform/beneath.hpp"
#include "support/errno_error.hpp"

namespace pelko::platform {
namespace {

namespace fs = std::filesystem;

bool refuse_openat2() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// In the child: the number of the first check that failed, 0 when all held.
int open_without_openat2(const std::string& root) {
  if (!refuse_openat2()) return 1;
  if (::syscall(SYS_openat2, AT_FDCWD, ".", nullptr, 0) != -1 || errno != ENOSYS) return 2;
  // Through a link to the outside: refused, and the outside file keeps its bytes.
  if (auto out = open_beneath(root, "out/secret.txt", O_WRONLY | O_TRUNC); out || errno_of(out.error()) != EXDEV)
    return 3;
  // A dangling link to a file outside: nothing is created there.
  if (open_beneath(root, "dangling", O_WRONLY | O_CREAT | O_TRUNC, 0644)) return 4;
  // Inside: a new file is created and an existing one truncated.
  auto made = open_beneath(root, "in/new.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!made) return 5;
  auto cut = open_beneath(root, "in/old.txt", O_WRONLY | O_TRUNC);
  if (!cut || fs::file_size(fs::path(root) / "in/old.txt") != 0) return 6;
  // Exactly: a link on the way fails, a real path opens.
  if (auto self = open_beneath_exact(root, "self/in", O_RDONLY | O_DIRECTORY); self || errno_of(self.error()) != ELOOP)
    return 7;
  if (!open_beneath_exact(root, "in", O_RDONLY | O_DIRECTORY)) return 8;
  return 0;
}

TEST(BeneathFallback, NothingOutsideIsTouchedBeforeTheCheck) {
  testing::TempDir dir;
  dir.write("outside/secret.txt", "secret");
  dir.write("root/in/old.txt", "old");
  const fs::path root = fs::canonical(dir / "root");
  fs::create_symlink(dir / "outside", root / "out");
  fs::create_symlink(dir / "outside/created.txt", root / "dangling");
  fs::create_symlink(".", root / "self");

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(open_without_openat2(root.string()));
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "check " << WEXITSTATUS(status) << " failed";
  EXPECT_EQ(testing::read_file(dir / "outside/secret.txt"), "secret");
  EXPECT_FALSE(fs::exists(dir / "outside/created.txt"));
}

}  // namespace
}  // namespace pelko::platform
