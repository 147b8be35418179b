// A save on a nearly full disk leaves the old file whole. The disk is a small tmpfs mounted in a mount namespace of
// a child process (as root, or in a user namespace of its own); where neither can be had, a file-size limit
// (RLIMIT_FSIZE) makes the write fail the same way, and the test says which one it used.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "helpers/small_disk.hpp"
#include "helpers/temp_dir.hpp"
#include "project/files.hpp"

namespace pelko::project {
namespace {

namespace fs = std::filesystem;

// Runs in the child: 0 when the save failed and the old file stayed whole; 10 + which way was used is added.
int save_on_full_disk(const fs::path& project) {
  const bool tmpfs = testing::mount_small_tmpfs(project, "256k");
  const std::string old_text(4096, 'o');
  if (!testing::write_small_file((project / "keep.txt").string(), old_text)) return 2;
  if (tmpfs) {
    // Fill the disk to its last few blocks.
    int fd = ::open((project / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
    if (::truncate((project / "filler").c_str(), fs::file_size(project / "filler") - 8192) != 0) return 7;
  } else {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{16384, 16384};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
  }
  auto saved = write_file(project.string(), "keep.txt", std::string(64 * 1024, 'n'));
  if (saved) return 4;
  std::ifstream in(project / "keep.txt");
  const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (now != old_text) return 5;
  for (const auto& e : fs::directory_iterator(project)) {
    if (e.path().filename().string().find("pelko-tmp") != std::string::npos) return 6;  // no temporary left
  }
  return tmpfs ? 0 : 1;
}

TEST(ProjectSave, FullDiskLeavesTheOldFileWhole) {
  testing::TempDir dir;
  const fs::path project = dir / "proj";
  fs::create_directories(project);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(save_on_full_disk(project));
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  const int code = WEXITSTATUS(status);
  ASSERT_LE(code, 1) << "step " << code << " failed";
  if (code == 1) std::cout << "[ note ] no tmpfs could be mounted: the full disk was a file-size limit\n";
}

}  // namespace
}  // namespace pelko::project
