// Saves of the project panel when the machine goes wrong under them: a file the user made read-only, a save killed
// half way, temporary files left by a killed save, files that are not files, names that hold U+FFFD.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "files/confine.hpp"
#include "files/text_codec.hpp"
#include "helpers/as_user.hpp"
#include "helpers/temp_dir.hpp"
#include "project/files.hpp"

namespace pelko::project {
namespace {

namespace fs = std::filesystem;
using testing::AsUser;
using testing::hand_over;
using testing::TempDir;

class SaveFaults : public ::testing::Test {
 protected:
  SaveFaults() { fs::create_directories(root_path()); }
  fs::path root_path() const { return dir_ / "proj"; }
  std::string root() const { return root_path().string(); }
  fs::path write(const std::string& rel, const std::string& content) const {
    return dir_.write("proj/" + rel, content);
  }
  // The names the panel lists in `folder`.
  std::set<std::string> listed(const std::string& folder = "") const {
    auto got = list_dir(root(), folder);
    EXPECT_TRUE(got) << got.error().text();
    std::set<std::string> names;
    if (got) {
      for (const auto& e : *got) names.insert(e["name"].get<std::string>());
    }
    return names;
  }
  std::set<std::string> on_disk() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(root_path())) names.insert(e.path().filename().string());
    return names;
  }

  TempDir dir_;
};

// A file this user may not write is refused, whatever the folder allows; the same user's shell would be refused too.
TEST_F(SaveFaults, AFileTheUserMayNotWriteIsNotReplaced) {
  struct Row {
    const char* name;
    mode_t file_mode;
    mode_t folder_mode;
    bool own;              // the user's own file (else root's: only when the tests run as root)
    std::string expected;  // empty: saved
  };
  const std::vector<Row> rows = {
      {"own file made read-only (0444)", 0444, 0755, true, std::string(read_only_text)},
      {"own file with no permission at all (0000)", 0000, 0755, true, std::string(read_only_text)},
      {"another user's file, readable by all (0644)", 0644, 0777, false, std::string(read_only_text)},
      {"own writable file (0644)", 0644, 0755, true, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (!row.own && ::geteuid() != 0) continue;
    const auto file = write("f.txt", "old");
    hand_over(dir_.path());
    if (!row.own) {
      ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
    }
    ASSERT_EQ(::chmod(file.c_str(), row.file_mode), 0);
    ASSERT_EQ(::chmod(root_path().c_str(), row.folder_mode), 0);
    Answer saved;
    {
      AsUser user;
      saved = write_file(root(), "f.txt", "new");
    }
    ASSERT_EQ(::chmod(root_path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    if (row.expected.empty()) {
      ASSERT_TRUE(saved) << saved.error().text();
      EXPECT_EQ(testing::read_file(file), "new");
    } else {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().text(), row.expected);
      EXPECT_EQ(testing::read_file(file), "old");
    }
    EXPECT_EQ(on_disk(), std::set<std::string>{"f.txt"});
  }
}

// A child process saves a large file over and over and is killed with SIGKILL at a moment that moves from round to
// round, so that kills land in every step of a save. After each kill the file is whole (the old text or the new),
// and once the panel has saved or listed the folder again, nothing else is there.
TEST_F(SaveFaults, ASaveKilledHalfWayLeavesAWholeFileAndNoTemporaryFile) {
  const std::string a(2 << 20, 'a'), b(2 << 20, 'b');
  write("big.txt", a);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::close(ready[0]);
      for (int n = 0;; ++n) {
        (void)write_file(root(), "big.txt", n % 2 ? a : b);
        if (n == 0) (void)!::write(ready[1], "r", 1);
      }
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);  // one whole save done: the next ones are under way
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(700 * round));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const auto now = testing::read_file(root_path() / "big.txt");
    EXPECT_TRUE(now == a || now == b) << "a file of " << now.size() << " bytes";
    EXPECT_EQ(listed(), std::set<std::string>{"big.txt"});
  }
  ASSERT_TRUE(write_file(root(), "big.txt", "done"));
  EXPECT_EQ(on_disk(), std::set<std::string>{"big.txt"});
}

// A process id that no process has any more.
long gone_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// Temporary files of this app's naming are removed by the next listing or save of their folder only when their
// writer is gone; anything else of a like name stays.
TEST_F(SaveFaults, TemporaryFilesOfAKilledSaveAreSweptOnlyWhenTheirWriterIsGone) {
  const std::string dead = std::to_string(gone_pid()), alive = std::to_string(::getpid());
  struct Row {
    std::string name;
    enum { File, Locked, Link, Folder } kind;
    bool old;  // last written an hour ago
    bool swept;
  };
  const std::vector<Row> rows = {
      {".a.txt." + dead + "-0badf00d.pelko-tmp", Row::File, false, true},
      {".a.txt." + dead + "-1badf00d.pelko-tmp", Row::File, true, true},
      {".a.txt." + alive + "-0badf00d.pelko-tmp", Row::File, true, false},   // its writer runs
      {".b.txt." + dead + "-0badf00d.pelko-tmp", Row::Locked, true, false},  // held by a writer elsewhere
      {".a.txt.pelko-tmp", Row::File, true, true},                           // an older naming, long left
      {".a.txt.0123456789ab.pelko-tmp", Row::File, true, true},
      {".b.txt.pelko-tmp", Row::File, false, false},  // an older naming, just written
      {".c.txt." + dead + "-2badf00d.pelko-tmp", Row::Link, true, false},
      {".d.txt." + dead + "-3badf00d.pelko-tmp", Row::Folder, true, false},
      {"a.txt." + dead + "-4badf00d.pelko-tmp", Row::File, true, false},  // not hidden: not of this app
      {".a.txt." + dead + "-5badf00d.pelko-tmp.bak", Row::File, true, false},
  };
  for (const bool by_save : {false, true}) {
    SCOPED_TRACE(by_save ? "swept by a save" : "swept by a listing");
    fs::remove_all(root_path());
    fs::create_directories(root_path());
    write("a.txt", "a");
    std::vector<int> held;
    for (const auto& row : rows) {
      const auto path = root_path() / row.name;
      if (row.kind == Row::Link) {
        ASSERT_EQ(::symlink("a.txt", path.c_str()), 0);
      } else if (row.kind == Row::Folder) {
        fs::create_directory(path);
      } else {
        write(row.name, "part of a save");
      }
      if (row.kind == Row::Locked) {
        held.push_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(::flock(held.back(), LOCK_EX), 0);
      }
      if (row.old) {
        const timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
      }
    }
    std::set<std::string> names;
    if (by_save) {
      ASSERT_TRUE(write_file(root(), "a.txt", "saved"));
    } else {
      names = listed();
    }
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name);
      EXPECT_EQ(fs::exists(fs::symlink_status(root_path() / row.name)), !row.swept);
      if (!by_save) {
        EXPECT_EQ(names.count(row.name), row.swept ? 0u : 1u);
      }
    }
    for (const int fd : held) ::close(fd);
  }
}

// What is not a regular file has no text: it is refused, never read as an empty file, and opening it never waits.
TEST_F(SaveFaults, ReadingWhatIsNotAFileIsRefused) {
  ASSERT_EQ(::mkfifo((root_path() / "fifo").c_str(), 0644), 0);
  std::vector<std::string> paths = {"fifo"};
  if (::geteuid() == 0) {
    ASSERT_EQ(::mknod((root_path() / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    paths.emplace_back("null");
  }
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    auto got = read_file(root(), path);
    ASSERT_FALSE(got) << got->dump();
    EXPECT_EQ(got.error().text(), not_regular_text);
  }
}

// A name that really holds U+FFFD is listed as operable and every command works on it, beside a name that is not
// UTF-8 and shows alike (that one is listed in its own form and refused).
TEST_F(SaveFaults, ANameHoldingTheReplacementCharacterCanBeOperated) {
  const std::string fffd = "\xEF\xBF\xBD";
  write("n" + fffd + ".txt", "valid");
  write("n\xFF.txt", "not utf-8");
  auto got = list_dir(root(), "");
  ASSERT_TRUE(got) << got.error().text();
  for (const auto& e : *got) {
    if (e["path"] == "n" + fffd + ".txt") {
      EXPECT_FALSE(e.contains("operable"));
    }
  }
  const std::string name = "n" + fffd + ".txt";
  auto read = read_file(root(), name);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ((*read)["text"], "valid");
  ASSERT_TRUE(write_file(root(), name, "saved")) << "save";
  EXPECT_EQ(testing::read_file(root_path() / name), "saved");
  auto moved = rename_entry(root(), name, "m" + fffd + ".txt");
  ASSERT_TRUE(moved) << moved.error().text();
  auto removed = delete_entry(root(), "m" + fffd + ".txt");
  ASSERT_TRUE(removed) << removed.error().text();
  EXPECT_EQ(testing::read_file(root_path() / "n\xFF.txt"), "not utf-8");
  EXPECT_EQ(read_file(root(), name).error().text(), files::lossy_name_text);  // now only the other one is shown so
}

}  // namespace
}  // namespace pelko::project
