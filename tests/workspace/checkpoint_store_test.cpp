// A shadow repository found damaged, half set up or locked by a killed run when a session opens it: checkpoints work
// again, and no checkpoint of its history is lost (mended in place, or the damaged store kept aside).
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>
#include <map>

#include "helpers/process.hpp"
#include "workspace/checkpoint.hpp"
#include "workspace/checkpoint_fixture.hpp"
#include "workspace/checkpoint_ops.hpp"

namespace pelko::workspace::checkpoint {
namespace {

namespace fs = std::filesystem;
using testing::CheckpointSandbox;
using testing::read_file;

class CheckpointStoreOpenTest : public CheckpointSandbox {
 protected:
  // The labels of the store's history, newest first.
  std::vector<std::string> labels(const CheckpointStore& store) {
    std::vector<std::string> out;
    auto list = list_checkpoints(store);
    if (!list) return out;
    for (const auto& e : *list) out.push_back(e["label"]);
    return out;
  }
  // Everything in the ws folder whose name holds the text.
  std::vector<fs::path> in_ws(const std::string& text) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data / "ws", ec)) {
      if (e.path().filename().string().find(text) != std::string::npos) found.push_back(e.path());
    }
    return found;
  }
  static void cut(const fs::path& file, std::uintmax_t size = 0) {
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
    fs::resize_file(file, size);
  }
  // The file of a loose object of the store, named as git names it (`master:a.txt`, `master^{tree}`).
  static fs::path object_file(const fs::path& git_dir, const std::string& name) {
    std::string id = git({"--git-dir=" + git_dir.string(), "rev-parse", "--verify", name}, git_dir);
    if (!id.empty()) id.pop_back();
    EXPECT_EQ(id.size(), 40u) << name;
    return id.size() == 40 ? git_dir / "objects" / id.substr(0, 2) / id.substr(2) : git_dir / "missing";
  }
  static std::string shadow_in(const CheckpointStore& s, const std::vector<std::string>& args) {
    std::vector<std::string> full = {"--git-dir=" + s.git_dir.string(), "--work-tree=" + s.work_tree.string()};
    full.insert(full.end(), args.begin(), args.end());
    return git(full, s.work_tree);
  }
  // An object cut as a crash of the machine leaves what git had not flushed: to nothing or half way. A packed object
  // (a first checkpoint's files) is cut with its pack.
  static void cut_object(const fs::path& git_dir, const std::string& name, bool half) {
    fs::path file = object_file(git_dir, name);
    if (!fs::exists(file)) {
      for (const auto& e : fs::directory_iterator(git_dir / "objects" / "pack")) {
        if (e.path().extension() == ".pack") file = e.path();
      }
    }
    cut(file, half ? fs::file_size(file) / 2 : 0);
  }
  // The entries of the folder whose names start with the prefix.
  static std::vector<std::string> named(const fs::path& dir, std::string_view prefix) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      if (e.path().filename().string().starts_with(prefix)) found.push_back(e.path().filename().string());
    }
    return found;
  }
};

// A git on the search path that runs the real one, but for the check's reading of objects (`rev-list
// --verify-objects`), whose list of objects is added to $CKPT_VERIFIED, or which is killed ($CKPT_VERIFY=kill) or
// never ends ($CKPT_VERIFY=hang); and `add` runs under a limit of $CKPT_ADD_LIMIT KiB on the files it writes, past
// which the kernel kills it (SIGXFSZ).
class CheckpointStoreGitTest : public CheckpointStoreOpenTest {
 protected:
  fs::path bin = tmp / "bin";
  fs::path verified = tmp / "verified";
  std::optional<testing::ScopedEnv> path;

  void SetUp() override {
    fs::create_directories(bin);
    std::ofstream(bin / "git")
        << "#!/bin/bash\n"
           "for a; do [ \"$a\" = add ] && [ -n \"$CKPT_ADD_LIMIT\" ] && ulimit -f \"$CKPT_ADD_LIMIT\"; done\n"
           "case \" $* \" in *\" --verify-objects \"*)\n"
           "  case \"$CKPT_VERIFY\" in kill) kill -KILL $$ ;; hang) exec sleep 600 ;; esac\n"
           "  /usr/bin/git \"$@\" | tee -a \"${CKPT_VERIFIED:-/dev/null}\"; exit \"${PIPESTATUS[0]}\" ;;\n"
           "esac\n"
           "exec /usr/bin/git \"$@\"\n";
    fs::permissions(bin / "git", fs::perms::owner_all);
    path.emplace("PATH", bin.string() + ":/usr/bin:/bin");
  }

  // What the check read whole since the last call, by path ("" the root tree, "commit" a commit), sorted.
  std::vector<std::string> read_whole_since() {
    std::vector<std::string> names;
    std::ifstream in(verified);
    for (std::string line; std::getline(in, line);) {
      const auto space = line.find(' ');
      names.push_back(space == std::string::npos ? "commit" : line.substr(space + 1));
    }
    fs::remove(verified);
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Each session start checks the store, and reads whole only what is new since the last sound check: the objects of
// the checkpoints made since and those the index holds beyond them. An unchanged project reads nothing.
TEST_F(CheckpointStoreGitTest, OpeningReadsOnlyWhatIsNewSinceTheLastCheck) {
  testing::ScopedEnv log("CKPT_VERIFIED", verified.string());
  auto store = open();
  put("a.txt", "a1");
  put("d/b.txt", "b1");
  ASSERT_TRUE(create_checkpoint(store, "one").ok());
  struct Row {
    const char* name;
    std::function<void()> before;
    std::vector<std::string> read;
  };
  using V = std::vector<std::string>;
  const Row rows[] = {
      {"the store's first check: the whole of its newest checkpoints", [] {}, V{"", "a.txt", "commit", "d", "d/b.txt"}},
      {"nothing new", [] {}, V{}},
      {"nothing new, once more", [] {}, V{}},
      {"one changed file checkpointed",
       [&] {
         put("d/b.txt", "b2");
         ASSERT_TRUE(create_checkpoint(store, "two").ok());
       },
       V{"", "commit", "d", "d/b.txt"}},
      {"nothing new after it", [] {}, V{}},
      {"a change staged and not checkpointed",
       [&] {
         put("a.txt", "a2");
         ASSERT_TRUE(changed_files(store, "HEAD").ok());
       },
       V{"a.txt"}},
      {"nothing new after it, the index read before", [] {}, V{}},
      {"two checkpoints made since",
       [&] {
         put("a.txt", "a3");
         ASSERT_TRUE(create_checkpoint(store, "three").ok());
         put("e.txt", "new");
         ASSERT_TRUE(create_checkpoint(store, "four").ok());
       },
       V{"", "", "a.txt", "commit", "commit", "e.txt"}},
      {"nothing new after them", [] {}, V{}},
      {"the checked checkpoint gone from the store: all of the newest read",
       [&] { std::ofstream(store.git_dir / "pelko-checked") << std::string(40, 'b') << "\n"; },
       V{"", "", "", "", "a.txt", "a.txt", "commit", "commit", "commit", "commit", "d", "d", "d/b.txt", "d/b.txt",
         "e.txt"}},
      {"nothing new once it was read", [] {}, V{}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.before();
    read_whole_since();
    auto again = open();
    ASSERT_TRUE(again.enabled) << again.unavailable;
    EXPECT_EQ(read_whole_since(), row.read);
  }
  EXPECT_EQ(labels(store), (std::vector<std::string>{"four", "three", "two", "one"}));
}

// A check that cannot finish (git killed, or past the time-out) finds nothing about the store: checkpoints are off for
// the session, with why in the user's words, and the store stays as it is for the next opening.
TEST_F(CheckpointStoreGitTest, CheckThatCannotFinishTurnsCheckpointsOffAndSaysWhy) {
  struct Row {
    const char* name;
    const char* verify;
    std::chrono::milliseconds timeout;
    std::string unavailable;
  };
  const Row rows[] = {
      {"git killed while it reads", "kill", kGitTimeout, "kiểm tra kho checkpoint của thư mục bị dừng giữa chừng"},
      {"git past the time-out", "hang", std::chrono::seconds(2),
       "kiểm tra kho checkpoint của thư mục không xong trong 2 giây"},
  };
  auto store = open();
  put("a.txt", "1");
  ASSERT_TRUE(create_checkpoint(store, "one").ok());
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A checkpoint the check has not read yet.
    put("a.txt", std::to_string(++n + 1));
    ASSERT_TRUE(create_checkpoint(store, "turn").ok());
    {
      testing::ScopedEnv verify("CKPT_VERIFY", row.verify);
      auto stopped = open_store_in(data, root, row.timeout);
      EXPECT_FALSE(stopped.enabled);
      EXPECT_EQ(stopped.unavailable, row.unavailable);
      EXPECT_FALSE(create_checkpoint(stopped, "refused").ok());
    }
    EXPECT_TRUE(in_ws(".damaged-").empty());
    auto again = open();
    ASSERT_TRUE(again.enabled) << again.unavailable;
    EXPECT_EQ(again.unavailable, "");
    EXPECT_EQ(labels(again).back(), "one");
  }
}

// Bytes that do not compress.
std::string noise(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  for (auto& c : bytes) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  return bytes;
}

// A first checkpoint writes the project's files as packs, each flushed once (a new one past 4 MiB); later ones write
// their few new objects loose, so the store does not gain a pack every turn.
TEST_F(CheckpointStoreOpenTest, FirstCheckpointWritesPacksAndLaterOnesLooseObjects) {
  auto store = open();
  // The empty file and the link are written loose, before the first file of the pack.
  put("0-empty.txt", "");
  fs::create_symlink("d0/f0.txt", root / "0-link");
  for (int i = 0; i < 20; ++i) put(fmt::format("d{}/f{}.txt", i % 3, i), fmt::format("file {}\n", i));
  const std::string big = noise(3 << 20, 7), bigger = noise(3 << 20, 8);
  put("big/one.bin", big);
  put("big/two.bin", bigger);
  ASSERT_TRUE(create_checkpoint(store, "one").ok());
  // The loose objects of the store, by type.
  auto loose = [&] {
    std::map<std::string, int> types;
    for (const auto& e : fs::recursive_directory_iterator(store.git_dir / "objects")) {
      const auto dir = e.path().parent_path().filename().string();
      if (!e.is_regular_file() || dir.size() != 2) continue;
      const std::string id = dir + e.path().filename().string();
      auto type = shadow(store, {"cat-file", "-t", id});
      if (!type.empty()) type.pop_back();
      ++types[type];
    }
    return types;
  };
  EXPECT_EQ(named(store.git_dir / "objects" / "pack", "pack-").size(), 4u);  // two packs and their indexes
  const auto counted = shadow(store, {"count-objects", "-v"});
  EXPECT_NE(counted.find("in-pack: 22\n"), std::string::npos) << counted;
  EXPECT_EQ(loose(), (std::map<std::string, int>{{"blob", 2}, {"commit", 1}, {"tree", 5}}));
  put("d1/f1.txt", "changed\n");
  ASSERT_TRUE(create_checkpoint(store, "two").ok());
  EXPECT_EQ(named(store.git_dir / "objects" / "pack", "pack-").size(), 4u);
  EXPECT_EQ(loose(), (std::map<std::string, int>{{"blob", 3}, {"commit", 2}, {"tree", 7}}));
  // The first one reads back whole.
  auto list = list_checkpoints(store);
  ASSERT_TRUE(list.ok());
  ASSERT_TRUE(restore(store, list->back()["id"].get<std::string>()).ok());
  EXPECT_EQ(get("d1/f1.txt"), "file 1\n");
  EXPECT_EQ(get("d0/f0.txt"), "file 0\n");
  EXPECT_EQ(fs::read_symlink(root / "0-link"), "d0/f0.txt");
  EXPECT_TRUE(get("big/one.bin") == big && get("big/two.bin") == bigger);
}

// git killed while it writes a first checkpoint's pack (here by the kernel, past a limit on the size of the files it
// writes): the checkpoint fails, nothing it was writing stays in the store, and the next one is made whole.
TEST_F(CheckpointStoreGitTest, FirstCheckpointKilledWhileItsPackIsWrittenLeavesNothingBehind) {
  auto store = open();
  put("a.txt", "1");
  const std::string big = noise(3 << 20, 12345);
  put("big.bin", big);
  {
    testing::ScopedEnv limit("CKPT_ADD_LIMIT", "1024");
    auto killed = create_checkpoint(store, "one");
    ASSERT_FALSE(killed.ok());
  }
  EXPECT_EQ(named(store.git_dir / "objects" / "pack", "").size(), 0u);
  EXPECT_EQ(named(store.git_dir / "objects", "tmp_").size(), 0u);
  EXPECT_FALSE(fs::exists(store.git_dir / "index.lock"));
  auto one = create_checkpoint(store, "one");
  ASSERT_TRUE(one.ok()) << one.error().full();
  auto again = open();
  ASSERT_TRUE(again.enabled) << again.unavailable;
  EXPECT_TRUE(in_ws(".damaged-").empty());
  put("big.bin", "gone");
  ASSERT_TRUE(restore(again, *one).ok());
  EXPECT_TRUE(get("big.bin") == big);
}

// Each row: a store with two checkpoints ("one": a.txt = 1, d/b.txt = 1; "two": both 2), damaged as a kill, a full
// disk or a crash of the machine leaves it; then a session opens it again.
TEST_F(CheckpointStoreOpenTest, DamagedStoreWorksAgainWithItsHistoryKeptOrSetAside) {
  struct Row {
    const char* name;
    std::function<void(const fs::path& git_dir)> damage;
    bool history_kept;  // mended in place; else set aside whole and a new store set up
  };
  const std::string missing_commit(40, 'b');
  const Row rows[] = {
      {"index cut to nothing", [](const fs::path& g) { cut(g / "index"); }, true},
      {"index torn half way", [](const fs::path& g) { cut(g / "index", fs::file_size(g / "index") / 2); }, true},
      {"HEAD cut to nothing", [](const fs::path& g) { cut(g / "HEAD"); }, true},
      {"HEAD holding rubbish", [](const fs::path& g) { std::ofstream(g / "HEAD") << "\x01\x02garbage"; }, true},
      // Read under a cap and only as a regular file: neither is read whole, nor blocks the opening.
      {"HEAD replaced by a FIFO",
       [](const fs::path& g) {
         fs::remove(g / "HEAD");
         ASSERT_EQ(::mkfifo((g / "HEAD").c_str(), 0600), 0);
       },
       true},
      {"index grown past a GiB (sparse)", [](const fs::path& g) { cut(g / "index", (std::uintmax_t{1} << 30) + 1); },
       true},
      {"branch cut to nothing", [](const fs::path& g) { cut(g / "refs" / "heads" / "master"); }, true},
      {"branch gone", [](const fs::path& g) { fs::remove(g / "refs" / "heads" / "master"); }, true},
      {"branch naming a commit that is not there",
       [&](const fs::path& g) { std::ofstream(g / "refs" / "heads" / "master") << missing_commit << "\n"; }, true},
      {"git's locks left by a killed ref update",
       [](const fs::path& g) {
         std::ofstream(g / "HEAD.lock") << "ref: refs/heads/master\n";
         std::ofstream(g / "refs" / "heads" / "master.lock") << "";
       },
       true},
      {"a foreign file where the store should be",
       [](const fs::path& g) {
         fs::remove_all(g);
         std::ofstream(g) << "not a repository";
       },
       false},
      {"a set-up killed after HEAD was written",
       [](const fs::path& g) {
         fs::remove_all(g);
         fs::create_directories(g);
         std::ofstream(g / "HEAD") << "ref: refs/heads/master\n";
       },
       false},
      {"objects folder gone", [](const fs::path& g) { fs::remove_all(g / "objects"); }, false},
      // What a power cut leaves when git did not flush its objects: files of the right name, empty or cut short.
      {"a file's object emptied", [](const fs::path& g) { cut_object(g, "master:a.txt", false); }, false},
      {"a file's object cut short", [](const fs::path& g) { cut_object(g, "master:d/b.txt", true); }, false},
      {"a folder's tree emptied", [](const fs::path& g) { cut_object(g, "master:d", false); }, false},
      {"the root tree cut short", [](const fs::path& g) { cut_object(g, "master^{tree}", true); }, false},
      {"an earlier checkpoint's object emptied", [](const fs::path& g) { cut_object(g, "master~1:a.txt", false); },
       false},
      {"an earlier checkpoint's object cut short", [](const fs::path& g) { cut_object(g, "master~1:a.txt", true); },
       false},
      // What a kill or a power cut leaves of objects being written: a pack not yet named, loose objects not yet moved.
      {"objects left half written",
       [](const fs::path& g) {
         std::ofstream(g / "objects" / "pack" / "tmp_pack_Ab12Cd") << "PACK\x00\x00\x00\x02half";
         std::ofstream(g / "objects" / "pack" / "tmp_idx_Ef34Gh") << "";
         fs::create_directories(g / "objects" / "tmp_objdir-bulk-fsync-Ij56Kl" / "ab");
         std::ofstream(g / "objects" / "tmp_objdir-bulk-fsync-Ij56Kl" / "ab" / "cdef") << "";
         std::ofstream(g / "index.lock") << "";
       },
       true},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path project = tmp / ("p" + std::to_string(++n));
    fs::create_directories(project);
    const fs::path canonical = fs::canonical(project);
    std::ofstream(canonical / "a.txt") << "1";
    fs::create_directories(canonical / "d");
    std::ofstream(canonical / "d" / "b.txt") << "1";
    auto store = open_store_in(data, canonical);
    ASSERT_TRUE(store.enabled);
    auto one = create_checkpoint(store, "one");
    ASSERT_TRUE(one.ok()) << one.error().full();
    std::ofstream(canonical / "a.txt") << "2";
    std::ofstream(canonical / "d" / "b.txt") << "2";
    ASSERT_TRUE(create_checkpoint(store, "two").ok());

    row.damage(store.git_dir);
    const std::string damaged_bytes = fs::is_regular_file(store.git_dir) ? read_file(store.git_dir) : std::string();
    auto again = open_store_in(data, canonical);
    ASSERT_TRUE(again.enabled);
    std::ofstream(canonical / "a.txt") << "3";
    auto three = create_checkpoint(again, "three");
    ASSERT_TRUE(three.ok()) << three.error().full();
    EXPECT_TRUE(again.git_dir == store.git_dir && fs::is_directory(again.git_dir));
    EXPECT_FALSE(fs::exists(again.git_dir / "HEAD.lock"));
    EXPECT_EQ(named(again.git_dir / "objects" / "pack", "tmp_"), std::vector<std::string>{});
    EXPECT_EQ(named(again.git_dir / "objects", "tmp_"), std::vector<std::string>{});

    auto aside = in_ws(store.git_dir.filename().string() + ".damaged-");
    if (row.history_kept) {
      EXPECT_EQ(labels(again), (std::vector<std::string>{"three", "two", "one"}));
      EXPECT_TRUE(aside.empty());
      // An earlier checkpoint can be restored.
      ASSERT_TRUE(restore(again, *one).ok());
      EXPECT_EQ(read_file(canonical / "a.txt"), "1");
    } else {
      EXPECT_EQ(labels(again), (std::vector<std::string>{"three"}));
      ASSERT_EQ(aside.size(), 1u);
      if (!damaged_bytes.empty()) {
        EXPECT_EQ(read_file(aside.front()), damaged_bytes);
      }
      fs::remove_all(aside.front());
    }
    // What a restore needs is there: the new checkpoint's files read back.
    EXPECT_EQ(shadow_in(again, {"show", "HEAD:d/b.txt"}), "2");
  }
}

// Damaged stores set aside are removed once old, or, the oldest first, once they hold too much; the newest stays its
// days whatever its size, and nothing else in the folder is touched.
TEST_F(CheckpointStoreOpenTest, StoresSetAsideAreKeptForAWhileAndWithinASize) {
  const fs::path ws = data / "ws";
  const auto now = std::chrono::system_clock::now();
  const auto name = [&](std::chrono::hours ago) {
    return "0123456789abcdef.git.damaged-" +
           fmt::format("{:%Y%m%dT%H%M%SZ}", fmt::gmtime(std::chrono::system_clock::to_time_t(now - ago)));
  };
  constexpr std::uintmax_t kMiB = 1 << 20;
  struct Row {
    std::string name;
    std::uintmax_t bytes;  // sparse: a size without the disk space
    bool kept;
  };
  using std::chrono::hours;
  const Row rows[] = {
      {name(hours(1)), 1536 * kMiB, true},                       // the newest: kept whatever its size
      {name(hours(48)), 400 * kMiB, true},                       // 1.9 GiB in all
      {name(hours(72)) + "-2", 400 * kMiB, false},               // past 2 GiB
      {name(hours(96)), 50 * kMiB, true},                        // within them again
      {name(hours(31 * 24)), 1 * kMiB, false},                   // past 30 days
      {"0123456789abcdef.git", 10 * kMiB, true},                 // the live store
      {"fedcba9876543210.git.damaged-someday", 1 * kMiB, true},  // not of the naming
  };
  for (const auto& row : rows) {
    fs::create_directories(ws / row.name / "objects");
    std::ofstream(ws / row.name / "objects" / "pack") << "";
    fs::resize_file(ws / row.name / "objects" / "pack", row.bytes);
  }
  sweep_set_aside(ws, now);
  for (const auto& row : rows) EXPECT_EQ(fs::exists(ws / row.name), row.kept) << row.name;
}

TEST_F(CheckpointStoreOpenTest, SetUpIsWholeOrAbsent) {
  auto git_dir = store_dir(data, root);
  // A set-up killed half way left its building folder; the store itself was never there.
  fs::path building = git_dir;
  building += ".new";
  fs::create_directories(building / "objects");
  std::ofstream(building / "HEAD") << "ref: refs/heads/master\n";
  auto store = open();
  ASSERT_TRUE(store.enabled);
  EXPECT_FALSE(fs::exists(building));
  EXPECT_EQ(shadow(store, {"config", "--get", "user.name"}), "Pelko\n");
  EXPECT_EQ(read_file(store.git_dir / "info" / "exclude").size(), 112u);
  EXPECT_TRUE(create_checkpoint(store, "Baseline 1").ok());
}

TEST_F(CheckpointStoreOpenTest, ForeignFileInPlaceOfTheStoresFolderIsSetAside) {
  fs::create_directories(data);
  std::ofstream(data / "ws") << "x";
  auto store = open();
  ASSERT_TRUE(store.enabled);
  EXPECT_TRUE(create_checkpoint(store, "Baseline 1").ok());
  bool kept = false;
  for (const auto& e : fs::directory_iterator(data)) {
    kept = kept || (e.path().filename().string().starts_with("ws.damaged-") && read_file(e.path()) == "x");
  }
  EXPECT_TRUE(kept);
}

TEST_F(CheckpointStoreOpenTest, GitMissingLeavesADamagedStoreAsItIs) {
  auto store = open();
  put("a.txt", "1");
  ASSERT_TRUE(create_checkpoint(store, "one").ok());
  cut(store.git_dir / "refs" / "heads" / "master");
  {
    testing::ScopedEnv path("PATH", (tmp / "empty-bin").string());
    EXPECT_FALSE(open().enabled);
  }
  EXPECT_TRUE(in_ws(".damaged-").empty());
  auto again = open();
  ASSERT_TRUE(again.enabled);
  EXPECT_EQ(labels(again), std::vector<std::string>{"one"});
}

// Two processes of the app on one store: the lock files of a git run are stale only when no process of the app holds
// the store. Another process holding the store's lock is waited for, and its git's lock left alone meanwhile.
TEST_F(CheckpointStoreOpenTest, LocksOfAnotherProcessesRunAreLeftAloneUntilItEnds) {
  auto store = open();
  ASSERT_TRUE(create_checkpoint(store, "one").ok());
  const fs::path lock_file = store.git_dir.string() + ".lock";
  ASSERT_TRUE(fs::exists(lock_file));
  const fs::path head_lock = store.git_dir / "HEAD.lock";
  // The other process: holds the store's lock while its "git" holds HEAD.lock, until told to end.
  const fs::path release = tmp / "release";
  const fs::path holding = tmp / "holding";
  testing::Process other({"/usr/bin/flock", lock_file.string(), "sh", "-c",
                          "touch '" + head_lock.string() + "' '" + holding.string() + "'; while [ ! -e '" +
                              release.string() + "' ]; do sleep 0.05; done; rm -f '" + head_lock.string() + "'"});
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(holding); }, std::chrono::seconds(30)));
  auto opened = std::async(std::launch::async, [&] { return open(); });
  EXPECT_EQ(opened.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_TRUE(fs::exists(head_lock));
  std::ofstream(release) << "";
  auto again = opened.get();
  EXPECT_TRUE(again.enabled);
  EXPECT_EQ(other.wait(std::chrono::seconds(30)), 0);
  put("b.txt", "b");
  EXPECT_TRUE(create_checkpoint(again, "two").ok());
}

// A small file system of its own (root only), unmounted at the end.
class SmallDisk {
 public:
  SmallDisk(const fs::path& at, const char* size) : at_(at) {
    fs::create_directories(at_);
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// Fills the file system with one file (excluded from checkpoints) until a write fails.
void fill(const fs::path& file) {
  std::ofstream f(file, std::ios::binary);
  const std::string chunk(64 * 1024, 'x');
  while (f.write(chunk.data(), static_cast<std::streamsize>(chunk.size())) && f.flush()) {
  }
}

// A restore that the disk filled up half way: the reply says, in the user's words, where the work is kept, and
// restoring that checkpoint once space is freed brings the folder back exactly.
TEST_F(CheckpointStoreOpenTest, RestoreStoppedByAFullDiskSaysTheWorkIsKept) {
  struct Row {
    const char* name;
    std::function<void(const fs::path& root)> after_checkpoint;  // the change the restore has to undo
  };
  const std::string big(2500 * 1000, 'b');
  const Row rows[] = {
      {"a deleted file written back", [](const fs::path& r) { fs::remove(r / "big.bin"); }},
      {"a file grown back from nothing", [](const fs::path& r) { std::ofstream(r / "big.bin") << ""; }},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path mnt = tmp / ("disk" + std::to_string(++n));
    SmallDisk disk(mnt, "4m");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    fs::create_directories(mnt / "project");
    const fs::path project = fs::canonical(mnt / "project");
    std::ofstream(project / "a.txt") << "old";
    std::ofstream(project / "big.bin") << big;
    auto store = open_store_in(data, project);
    ASSERT_TRUE(store.enabled);
    auto earlier = create_checkpoint(store, "one");
    ASSERT_TRUE(earlier.ok()) << earlier.error().full();
    std::ofstream(project / "a.txt") << "new work";
    row.after_checkpoint(project);
    fill(project / "filler.log");

    auto restored = restore(store, *earlier);
    ASSERT_FALSE(restored.ok());
    EXPECT_EQ(restored.error().text(),
              "Khôi phục bị dừng giữa chừng vì ổ đĩa đã đầy: project mới được khôi phục một phần. Công việc của bạn "
              "trước khi khôi phục vẫn được giữ nguyên trong điểm \"Trước khi khôi phục\" – hãy giải phóng dung "
              "lượng rồi khôi phục về điểm đó để lấy lại.");
    auto list = list_checkpoints(store);
    ASSERT_TRUE(list.ok());
    ASSERT_EQ((*list)[0]["label"], "before-restore");

    fs::remove(project / "filler.log");
    ASSERT_TRUE(restore(store, (*list)[0]["id"].get<std::string>()).ok());
    EXPECT_EQ(read_file(project / "a.txt"), "new work");
    EXPECT_EQ(fs::exists(project / "big.bin"), n == 2);
    if (n == 2) {
      EXPECT_EQ(fs::file_size(project / "big.bin"), 0u);
    }
  }
}

}  // namespace
}  // namespace pelko::workspace::checkpoint
