// The project panel's commands against a project folder written by a hostile agent: links to the root and into
// .git, .git in other spellings, a FIFO where a tracked file was, a 64 MiB file, NUL bytes in arguments, names that
// are not UTF-8, a nested repository and a planted bare repository whose configuration names marker commands.
// After every call nothing outside the project and nothing inside .git has changed, and no marker ran.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include "files/confine.hpp"
#include "git/git_env.hpp"
#include "git/operations.hpp"
#include "git/status.hpp"
#include "project/files.hpp"

namespace pelko::project {

using files::lossy_name_text;
namespace {

namespace fs = std::filesystem;
using testing::GitEnv;

// Every entry below `dir` with its kind, mode and content (links by their target), without following links.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(dir, ec))) return out;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const auto& p = it->path();
    struct stat st {};
    ::lstat(p.c_str(), &st);
    std::string value = std::to_string(st.st_mode);
    if (S_ISLNK(st.st_mode)) {
      value += " -> " + fs::read_symlink(p, ec).string();
    } else if (S_ISREG(st.st_mode)) {
      value += " " + testing::read_file(p);
    }
    out[fs::relative(p, dir).string()] = value;
  }
  return out;
}

class HostileProject : public ::testing::Test {
 protected:
  HostileProject() {
    const std::string mark = markers().string();
    fs::create_directories(markers());
    env_.dir().write("outside/secret.txt", "secret\n");
    env_.init_with_commit();
    env_.sh(
        "echo tracked > fifo && mkdir src && echo x > src/x.txt && truncate -s 3M big.bin"
        " && git add . && git commit -qm files && truncate -s 64M big.bin"
        " && rm fifo && mkfifo fifo"
        " && ln .git/config hard && ln -s . self && ln -s .git gitlink && ln -s .git/config cfg && ln -s ../outside out"
        " && printf 'mine' > \"$(printf 'n\\377.txt')\" && printf 'other' > \"$(printf 'n\\357\\277\\275.txt')\""
        " && printf 'alone' > \"$(printf 'm\\377.txt')\"");
    // A nested repository, committed into the project as "stage all" would add it, whose configuration then names
    // markers, with a .gitmodules asking git to look inside it and a change inside it.
    env_.sh(
        "mkdir sub && cd sub && git init -q -b main && echo s > s.txt && printf '*.txt filter=evil\\n' > .gitattributes"
        " && git add . && git commit -qm s && cd .. && git add sub && git commit -qm sub"
        " && cd sub && git config core.fsmonitor 'touch " +
        mark +
        "/fsmonitor; false'"
        " && git config filter.evil.clean 'touch " +
        mark +
        "/filter; cat'"
        " && printf '#!/bin/sh\\ntouch " +
        mark +
        "/hook\\n' > .git/hooks/pre-commit && chmod +x .git/hooks/pre-commit"
        " && touch s.txt && cd .."
        " && printf '[submodule \"sub\"]\\n\\tpath = sub\\n\\turl = ./sub\\n\\tignore = none\\n' > .gitmodules");
    // A second nested repository, untracked.
    env_.sh("mkdir sub2 && cd sub2 && git init -q && echo h > history.txt && git add . && git commit -qm h");
    // A folder made to look like a bare repository whose configuration and hooks name markers.
    env_.sh(
        "mkdir -p planted/objects planted/refs/heads planted/hooks && echo 'ref: refs/heads/main' > planted/HEAD"
        " && printf '[core]\\n\\tbare = true\\n\\tfsmonitor = touch " +
        mark +
        "/planted\\n\\thooksPath = hooks\\n' > planted/config"
        " && printf '#!/bin/sh\\ntouch " +
        mark + "/planted-hook\\n' > planted/hooks/pre-commit && chmod +x planted/hooks/pre-commit");
  }

  fs::path markers() const { return env_.dir() / "markers"; }
  std::string root() const { return env_.root(); }

  GitEnv env_;
};

using Call = std::function<Result<Json>(GitEnv&, const std::string&)>;

// A git action's answer in the form of the other panel actions: the value, or the text the page shows.
struct Case {
  const char* name;
  Call call;
  const char* error;  // nullptr: succeeds
  bool changes_git = false;
};

Call write(std::string path) {
  return [path](GitEnv&, const std::string& root) { return write_file(root, path, "[core]\n\tfsmonitor = x\n"); };
}
Call del(std::string path) {
  return [path](GitEnv&, const std::string& root) { return delete_entry(root, path); };
}
Call move(std::string from, std::string to) {
  return [from, to](GitEnv&, const std::string& root) { return rename_entry(root, from, to); };
}
Call create(std::string path) {
  return [path](GitEnv&, const std::string& root) { return create_entry(root, path, false); };
}
Call discard(std::string path) {
  return [path](GitEnv& env, const std::string& root) { return env.run(git::discard(root, path)); };
}

TEST_F(HostileProject, NothingLeavesTheProjectOrTouchesTheStore) {
  // A name that is not UTF-8 as the listing's U+FFFD shows it, with no file of that valid name beside it.
  const std::string lossy = "m\xEF\xBF\xBD.txt";
  const std::string nul_path = std::string("a.txt\0../../outside/secret.txt", 30);
  const std::vector<Case> cases = {
      {"discard the store through a link to the root", discard("self/.git"), "Không thể xóa mục này."},
      {"discard the store in capitals", discard(".GIT/config"), "Không thể xóa mục này."},
      {"discard through a link into the store", discard("gitlink/config"), "Không thể xóa mục này."},
      {"discard a tracked file through a link", discard("self/a.txt"), "Không thể xóa mục này."},
      {"discard an untracked nested repository", discard("sub2"), "Không thể xóa mục này."},
      {"discard a name shown with U+FFFD", discard(lossy), lossy_name_text.data()},
      {"discard with a NUL", discard(nul_path), "Đường dẫn file không hợp lệ."},
      {"delete the store through a link", del("self/.git"), "Không thể xóa mục này."},
      {"delete the store in capitals", del(".Git"), "Không thể xóa mục này."},
      {"delete inside the store through a link", del("gitlink/config"), "Không thể xóa mục này."},
      {"delete a nested store", del("sub/.git"), "Không thể xóa mục này."},
      {"delete outside through a link", del("out/secret.txt"),
       "DENIED_BY_POLICY: path is outside the project: out/secret.txt"},
      {"delete a name shown with U+FFFD", del(lossy), lossy_name_text.data()},
      {"move the store", move(".git", "moved"), "Không thể di chuyển mục này."},
      {"move the store through a link", move("self/.git", "moved"), "Không thể di chuyển mục này."},
      {"move into the store through a link", move("a.txt", "gitlink/a.txt"), "Tên đích không hợp lệ."},
      {"move out through a link", move("a.txt", "out/a.txt"),
       "DENIED_BY_POLICY: path is outside the project: out/a.txt"},
      {"move a nested store", move("sub/.git", "x"), "Không thể di chuyển mục này."},
      {"write the store's config", write(".git/config"), "Không thể ghi vào thư mục .git."},
      {"write the config in capitals", write(".GIT/config"), "Không thể ghi vào thư mục .git."},
      {"write the config through a dot", write("./.git/config"), "Không thể ghi vào thư mục .git."},
      {"write the config through a link to the root", write("self/.git/config"), "Không thể ghi vào thư mục .git."},
      {"write the config through a link to it", write("cfg"), "Không thể ghi vào thư mục .git."},
      {"write a nested repository's config", write("sub/.git/config"), "Không thể ghi vào thư mục .git."},
      {"write outside through a link", write("out/secret.txt"),
       "DENIED_BY_POLICY: path is outside the project: out/secret.txt"},
      {"write a FIFO", write("fifo"), not_regular_text.data()},
      {"write a hard link to the store's config", write("hard"), nullptr},  // a new file replaces the name only
      {"write a name shown with U+FFFD", write(lossy), lossy_name_text.data()},
      {"create a hook through a link", create("self/.git/hooks/pre-commit"), "Đường dẫn không hợp lệ."},
      {"read a name shown with U+FFFD", [&](GitEnv&, const std::string& r) { return project::read_file(r, lossy); },
       lossy_name_text.data()},
      {"diff a FIFO", [](GitEnv& env, const std::string& r) { return env.run(git::diff(r, "fifo", false)); }, nullptr},
      {"diff a 64 MiB file", [](GitEnv& env, const std::string& r) { return env.run(git::diff(r, "big.bin", false)); },
       nullptr},
      {"diff a 3 MiB staged file",
       [](GitEnv& env, const std::string& r) { return env.run(git::diff(r, "big.bin", true)); }, nullptr},
      {"stage a path with a NUL", [&](GitEnv& env, const std::string& r) { return env.run(git::stage(r, {nul_path})); },
       "Đường dẫn file không hợp lệ."},
      {"check out a branch with a NUL",
       [](GitEnv& env, const std::string& r) { return env.run(git::checkout(r, std::string("main\0x", 6), false)); },
       "Tên nhánh không hợp lệ."},
      {"commit a message with a NUL",
       [](GitEnv& env, const std::string& r) { return env.run(git::commit(r, std::string("m\0rest", 6), false)); },
       git::nul_message_text.data()},
      {"status with a dirty nested repository",
       [](GitEnv& env, const std::string& r) { return env.run(git::status(r)); }, nullptr},
      {"status of the planted bare repository",
       [](GitEnv& env, const std::string& r) { return env.run(git::status(r + "/planted")); }, nullptr},
      {"commit with nothing new", [](GitEnv& env, const std::string& r) { return env.run(git::commit(r, "m", false)); },
       "GIT_NOTHING_TO_COMMIT|"},
      {"discard a link to the root", discard("self"), nullptr},  // the link itself: an untracked entry
      {"delete the FIFO", del("fifo"), nullptr},
      {"stage everything", [](GitEnv& env, const std::string& r) { return env.run(git::stage(r, {})); }, nullptr, true},
      {"commit everything", [](GitEnv& env, const std::string& r) { return env.run(git::commit(r, "all", true)); },
       nullptr, true},
  };
  const auto outside_before = snapshot(env_.dir() / "outside");
  auto git_before = snapshot(env_.repo() / ".git");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.call(env_, root());
    if (c.error) {
      ASSERT_FALSE(got) << got->dump();
      EXPECT_EQ(got.error().text(), c.error);
    } else {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_LT(got->dump().size(), 8u << 20);  // bounded answers
    }
    EXPECT_EQ(snapshot(env_.dir() / "outside"), outside_before);
    if (c.changes_git) {
      git_before = snapshot(env_.repo() / ".git");
    } else {
      EXPECT_EQ(snapshot(env_.repo() / ".git"), git_before);
    }
    EXPECT_TRUE(fs::is_empty(markers())) << fs::begin(fs::directory_iterator(markers()))->path();
  }
  // What the calls left: the tracked file behind the link and both U+FFFD files whole, the nested history there.
  EXPECT_EQ(testing::read_file(env_.repo() / "a.txt"), "one\n");
  EXPECT_EQ(testing::read_file(env_.repo() / "n\xff.txt"), "mine");
  EXPECT_EQ(testing::read_file(env_.repo() / "n\xEF\xBF\xBD.txt"), "other");
  EXPECT_EQ(testing::read_file(env_.repo() / "m\xff.txt"), "alone");
  EXPECT_TRUE(fs::exists(env_.repo() / "sub2/.git/HEAD"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(env_.repo() / "self")));
}

TEST_F(HostileProject, DiffAnswersAtOnceAndBounded) {
  auto fifo = env_.run(git::diff(root(), "fifo", false));
  ASSERT_TRUE(fifo) << fifo.error().text();
  EXPECT_EQ((*fifo)["before"], "tracked\n");
  EXPECT_EQ((*fifo)["after"], nullptr);
  EXPECT_EQ((*fifo)["reason"], not_regular_text);

  for (bool staged : {false, true}) {
    auto big = env_.run(git::diff(root(), "big.bin", staged));
    ASSERT_TRUE(big) << big.error().text();
    EXPECT_EQ((*big)["before"], nullptr);
    EXPECT_EQ((*big)["after"], nullptr);
    EXPECT_EQ((*big)["reason"], too_large_reason);
  }
}

// A folder swapped for a link to the outside, over and over, while delete, rename and discard act inside it: each
// call acts inside the real folder or fails, and the outside never changes.
TEST(HostileRace, FolderSwappedForALink) {
  GitEnv env;
  env.init_with_commit();
  const fs::path outside = env.dir() / "outside";
  for (const char* name : {"x", "y", "w"}) env.dir().write(std::string("outside/") + name, "keep");
  const auto before = snapshot(outside);
  const fs::path d = env.repo() / "d";
  const fs::path parked = env.repo() / "d-real";
  fs::create_directories(d);

  std::atomic<bool> done{false};
  std::thread swapper([&] {
    // Bounded: stops when the calls are over, or after many rounds by itself.
    for (int round = 0; round < 200000 && !done.load(); ++round) {
      for (const char* name : {"x", "y", "w"}) {
        if (int fd = ::open((d / name).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644); fd >= 0)
          ::close(fd);
      }
      ::rename(d.c_str(), parked.c_str());
      [[maybe_unused]] const int linked = ::symlink(outside.c_str(), d.c_str());  // fails when d came back meanwhile
      std::this_thread::yield();
      ::unlink(d.c_str());
      ::rename(parked.c_str(), d.c_str());
    }
  });
  struct JoinAtEnd {
    std::atomic<bool>& done;
    std::thread& thread;
    ~JoinAtEnd() {
      done = true;
      thread.join();
    }
  };
  {
    JoinAtEnd join{done, swapper};
    for (int i = 0; i < 300; ++i) {
      (void)delete_entry(env.root(), "d/x");
      (void)rename_entry(env.root(), "d/y", "moved-" + std::to_string(i));
      (void)env.run(git::discard(env.root(), "d/w"));
      (void)delete_entry(env.root(), "d");
      std::error_code ec;
      fs::create_directories(d, ec);
    }
  }
  EXPECT_EQ(snapshot(outside), before);
  for (const auto& e : fs::directory_iterator(env.repo())) {
    if (e.path().filename().string().starts_with("moved-")) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(e.path())));
    }
  }
}

}  // namespace
}  // namespace pelko::project
