// The journal when the machine goes wrong under it: a line cut by a crash or a full disk, a history folder that
// cannot be written, a journal that cannot be read. A note is never answered as saved when it was not, and a history
// that cannot be read says so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "commands/history.hpp"
#include "helpers/as_user.hpp"
#include "helpers/native_examples.hpp"
#include "helpers/small_disk.hpp"
#include "helpers/temp_dir.hpp"
#include "journal/history.hpp"
#include "journal/journal.hpp"
#include "workspace/checkpoint_fixture.hpp"

namespace pelko::journal {
namespace {

namespace fs = std::filesystem;
using testing::AsUser;
using testing::hand_over;
using testing::ScopedEnv;

lib::CommandResult pin(const std::string& order_id, const std::string& text) {
  const lib::CommandContext ctx{nullptr, nullptr, "journal_pin"};
  return commands::journal_pin(ctx, Json{{"orderId", order_id}, {"text", text}});
}

lib::CommandResult history_of(const std::string& order_id) {
  const lib::CommandContext ctx{nullptr, nullptr, "history_get"};
  return commands::history_get(ctx, Json{{"orderId", order_id}});
}

lib::CommandResult listing(const Json& args = Json::object()) {
  const lib::CommandContext ctx{nullptr, nullptr, "history_list"};
  return commands::history_list(ctx, args);
}

// The pinned texts read back from the journal.
std::vector<std::string> pins_of(const std::string& order_id) {
  std::vector<std::string> out;
  for (const auto& r : read_records(order_id)) {
    if (kind_of(r) == "pin") out.push_back(data_text(r).value_or("?"));
  }
  return out;
}

class JournalFaults : public ::testing::Test {
 protected:
  JournalFaults() {
    fs::create_directories(history_dir());
    hand_over(tmp.path());
  }
  ~JournalFaults() override {
    std::error_code ec;
    fs::permissions(history_dir(), fs::perms(0700), ec);
  }
  testing::TempDir tmp;
  ScopedEnv data{"XDG_DATA_HOME", (tmp / "data").string()};
  ScopedEnv profile{"PELKO_PROFILE", std::nullopt};
};

// Each row damages the journal or its folder as a user meets it, pins a note, then mends what it damaged (when it
// can be mended) and pins another. A pin that was not stored is refused with the reason; every pin that was answered
// as saved is read back.
TEST_F(JournalFaults, APinIsSavedAndReadBackOrRefused) {
  struct Row {
    const char* name;
    std::function<void()> damage;
    std::string refusal;  // empty: the first pin is saved
    std::function<void()> mend;
  };
  const auto dir = history_dir();
  const std::vector<Row> rows = {
      {"the last line cut by a crash",
       [] {
         std::ofstream(file_path("o1"), std::ios::app)
             << R"({"data":{"text":"before"},"kind":"pin","ts":"2026-01-01T00:00:00+00:00"})"
             << "\n"
             << R"({"data":{"text":"cut sh)";
       },
       "", nullptr},
      {"the history folder made read-only", [&] { fs::permissions(dir, fs::perms(0500)); },
       "Không lưu được ghi chú: không có quyền truy cập (" + dir.string() + ").",
       [&] { fs::permissions(dir, fs::perms(0700)); }},
      {"the history folder replaced by a file",
       [&] {
         fs::remove_all(dir);
         std::ofstream(dir) << "not a folder";
       },
       "Không lưu được ghi chú: thư mục lịch sử đã bị thay bằng một file (" + dir.string() + ").",
       [&] {
         fs::remove(dir);
         fs::create_directory(dir);
         hand_over(dir);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(file_path("o1"));
    std::vector<std::string> expected;
    if (std::string(row.name).find("crash") != std::string::npos) expected.push_back("before");
    row.damage();
    hand_over(tmp.path());  // what the damage wrote is the user's own
    {
      AsUser user;
      auto first = pin("o1", "first");
      if (row.refusal.empty()) {
        ASSERT_TRUE(first.ok()) << first.error_text();
        expected.push_back("first");
      } else {
        ASSERT_FALSE(first.ok());
        EXPECT_EQ(first.error_text(), row.refusal);
      }
    }
    if (row.mend) row.mend();
    {
      AsUser user;
      auto second = pin("o1", "second");
      ASSERT_TRUE(second.ok()) << second.error_text();
    }
    expected.push_back("second");
    EXPECT_EQ(pins_of("o1"), expected);
  }
}

// In a child: pins on a disk that fills up, cutting the pin in the middle, then is freed. 0 when every step held,
// 1 when no small disk could be mounted, else the failed step.
int pins_on_a_full_disk() {
  const fs::path dir = history_dir();
  if (!testing::mount_small_tmpfs(dir, "64k")) return 1;
  if (!pin("o1", "before").ok()) return 10;
  // Every free page taken: the journal's last page still has room for the start of the next record only.
  const int fill = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const std::string block(4096, 'f');
  while (::write(fill, block.data(), block.size()) > 0) {
  }
  while (::write(fill, "f", 1) > 0) {
  }
  ::close(fill);
  const auto cut = pin("o1", std::string(9000, 'x'));
  if (cut.ok()) return 11;
  if (cut.error_text() != "Không lưu được ghi chú: ổ đĩa đã đầy (" + dir.string() + ").") return 12;
  const auto size = fs::file_size(file_path("o1"));
  if (testing::read_file(file_path("o1")).back() == '\n') return 13;  // the disk did cut the record
  if (size == 0) return 14;
  fs::remove(dir / "filler");
  if (!pin("o1", "after").ok()) return 15;
  if (pins_of("o1") != std::vector<std::string>{"before", "after"}) return 16;
  return 0;
}

TEST_F(JournalFaults, ARecordCutByAFullDiskIsRefusedAndTheNextOneIsReadBack) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(pins_on_a_full_disk());
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  const int code = WEXITSTATUS(status);
  if (code == 1) GTEST_SKIP() << "no small file system could be mounted here";
  EXPECT_EQ(code, 0) << "step " << code << " failed";
}

// A journal or a history folder the user cannot read (left by a run under sudo, say) is reported as such: to the
// history screen as a refusal or a listed entry with its reason, never as an empty history.
TEST_F(JournalFaults, AHistoryThatCannotBeReadSaysSo) {
  const auto dir = history_dir();
  const std::string unreadable = "Không đọc được lịch sử: không có quyền truy cập (" + dir.string() + ").";
  ASSERT_TRUE(try_append("o1", "prompt", Json{{"text", "yêu cầu"}}));
  ASSERT_TRUE(try_append("o2", "prompt", Json{{"text", "đọc được"}}));
  hand_over(dir);
  struct Row {
    const char* name;
    fs::path target;
  };
  for (const Row& row : {Row{"a journal", file_path("o1")}, Row{"the history folder", dir}}) {
    SCOPED_TRACE(row.name);
    fs::permissions(row.target, fs::perms::none);
    lib::CommandResult got, list, filtered;
    {
      AsUser user;
      got = history_of("o1");
      list = listing();
      filtered = listing(Json{{"root", tmp.path().string()}});
    }
    fs::permissions(row.target, row.target == dir ? fs::perms(0700) : fs::perms(0600));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error_text(), unreadable);
    if (row.target == dir) {
      ASSERT_FALSE(list.ok());
      EXPECT_EQ(list.error_text(), unreadable);
      continue;
    }
    ASSERT_TRUE(list.ok()) << list.error_text();
    const Json entries = *json::parse(list.json_text());
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& e : entries) {
      if (e["orderId"] == "o1") {
        EXPECT_EQ(e["error"], unreadable);
        EXPECT_EQ(e["entries"], 0);
        testing::check_native_example("reply/history_list/unreadable", Json::array({e}));
      } else {
        EXPECT_FALSE(e.contains("error"));
        EXPECT_EQ(e["entries"], 1);
      }
    }
    ASSERT_TRUE(filtered.ok());
  }
}

}  // namespace
}  // namespace pelko::journal
