// Opening a project's shadow repository: set up whole or not at all, and checked every time a session opens it,
// since a kill, a full disk or a crash of the machine can leave it damaged in ways that would make every later
// checkpoint fail. What can be mended in place is mended (git's stale lock files, HEAD, the branch from its log, the
// index, which is only a cache); a store beyond that is set aside under a dated name, never deleted, and a new one
// is set up in its place.
#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <system_error>

#include "files/text_codec.hpp"
#include "files/whole_file.hpp"
#include "platform/app_data_dir.hpp"
#include "platform/file_io.hpp"
#include "support/log.hpp"
#include "support/try.hpp"
#include "workspace/checkpoint.hpp"
#include "workspace/checkpoint_git.hpp"

namespace pelko::workspace::checkpoint {
namespace {

namespace fs = std::filesystem;
using detail::git_ok;
using detail::git_raw;
using detail::StoreLock;

constexpr std::string_view kExclude =
    "node_modules/\ntarget/\nbin/\nobj/\ndist/\nbuild/\n.next/\n.venv/\nvenv/\n__pycache__/\n*.log\n.DS_Store\n"
    "*.exe\n*.dll\n*.pdb\n";

// Checked out exactly as committed: no end-of-line conversion, clean/smudge filter, keyword expansion or
// re-encoding, whatever the project's .gitattributes asks for.
constexpr std::string_view kAttributes = "* -text -filter -ident -working-tree-encoding\n";

// How many commits of the branch's log are tried, newest first, when its head cannot be read.
constexpr std::size_t kLogCandidates = 16;

// The newest checkpoints whose objects are read whole at each opening: what the last minutes before a crash wrote.
constexpr int kRecentCheckpoints = 8;
// The newest checkpoint whose objects an opening has read whole, in the store's folder.
constexpr std::string_view kCheckedFile = "pelko-checked";
// What a check keeps of git's outputs (object lists are read and dropped).
constexpr std::size_t kCheckOutput = 64 * 1024;

// Damaged stores set aside are kept this long, and all of them within kAsideBytes (the oldest removed first; the
// newest is kept its days whatever its size): each is a whole copy of a project's history.
constexpr auto kAsideKeptFor = std::chrono::days(30);
constexpr std::uintmax_t kAsideBytes = std::uintmax_t{2} << 30;

const std::vector<std::pair<std::string, std::string>>& settings() {
  static const std::vector<std::pair<std::string, std::string>> s = {
      {"user.name", "Pelko"},     {"user.email", "checkpoints@pelko.local"},
      {"core.autocrlf", "false"}, {"core.quotepath", "false"},
      {"gc.auto", "0"},           {"core.safecrlf", "false"},
  };
  return s;
}

// git's own files in the store are read under a cap far above what git writes there (the index of a project of
// hundreds of thousands of files is tens of MiB), so a damaged or replaced one never takes the app's memory, and
// never as anything but a regular file (a FIFO put in its place would block the opening for good).
constexpr std::uint64_t kMaxStoreFileBytes = std::uint64_t{1} << 30;

Result<files::CappedFile> read_store_file(const fs::path& path) {
  return files::read_capped(path.parent_path(), path.filename().native(), kMaxStoreFileBytes);
}

// The file's bytes; none when it is missing, unreadable, not a regular file or past the cap.
std::optional<std::string> read_whole(const fs::path& path) {
  auto read = read_store_file(path);
  if (!read || read->kind != files::CappedFile::Kind::Bytes) return std::nullopt;
  return std::move(read->bytes);
}

bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

// A branch name as HEAD may name it: one or more plain components.
bool plain_ref_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.back() == '/' || name.find("..") != std::string_view::npos) {
    return false;
  }
  return std::none_of(name.begin(), name.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ' ' || c == '~' || c == '^' || c == ':' ||
           c == '?' || c == '*' || c == '[' || c == '\\';
  });
}

// "<id>\n" as a ref file holds it.
std::optional<std::string> id_of_ref_file(std::string_view content) {
  if (content.empty() || content.back() != '\n') return std::nullopt;
  content.remove_suffix(1);
  if (!is_commit_id(content)) return std::nullopt;
  return std::string(content);
}

// The index is git's cache of the work tree's state: a header "DIRC" with its version, then the entries, then the
// SHA-1 of everything before it (zeros when git was told to skip it). Anything else is a torn or foreign file.
bool index_sound(std::string_view bytes) {
  constexpr std::size_t kHash = 20;
  if (bytes.size() < 12 + kHash || bytes.substr(0, 4) != "DIRC") return false;
  const auto version = static_cast<unsigned char>(bytes[7]);
  if (bytes.substr(4, 3) != std::string_view("\0\0\0", 3) || version < 2 || version > 4) return false;
  const std::string_view trailer = bytes.substr(bytes.size() - kHash);
  if (std::all_of(trailer.begin(), trailer.end(), [](char c) { return c == '\0'; })) return true;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size() - kHash, digest, &size, EVP_sha1(), nullptr) != 1 || size != kHash) {
    return false;
  }
  return std::equal(trailer.begin(), trailer.end(), reinterpret_cast<const char*>(digest));
}

// The checksum that ends a sound index, in hex; empty when git was told to skip it (zeros).
std::string index_checksum(std::string_view bytes) {
  constexpr std::size_t kHash = 20;
  const std::string_view trailer = bytes.substr(bytes.size() - kHash);
  if (std::all_of(trailer.begin(), trailer.end(), [](char c) { return c == '\0'; })) return {};
  std::string hex;
  for (const char c : trailer) hex += fmt::format("{:02x}", static_cast<unsigned char>(c));
  return hex;
}

// The branch names under a folder of branches (loose refs or their logs), "/"-joined.
std::vector<std::string> branches_in(const fs::path& heads) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(heads, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type;
    if (it->is_regular_file(type) && it->path().extension() != ".lock") {
      names.push_back(it->path().lexically_relative(heads).generic_string());
    }
  }
  return names;
}

// The value of refs/heads/<branch> in packed-refs, if it is there.
std::optional<std::string> packed_ref(const fs::path& git_dir, const std::string& branch) {
  auto packed = read_whole(git_dir / "packed-refs");
  if (!packed) return std::nullopt;
  const std::string suffix = " refs/heads/" + branch;
  std::string_view rest = *packed;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.size() > suffix.size() && line.substr(line.size() - suffix.size()) == suffix) {
      auto id = line.substr(0, line.size() - suffix.size());
      if (is_commit_id(id)) return std::string(id);
    }
  }
  return std::nullopt;
}

// The new ids of a ref log ("<old> <new> <who> <when>\t<message>" per line), newest first.
std::vector<std::string> logged_ids(const fs::path& log_file) {
  std::vector<std::string> ids;
  auto log = read_whole(log_file);
  if (!log) return ids;
  std::string_view rest = *log;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    auto first = line.find(' ');
    auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos) continue;
    auto id = line.substr(first + 1, second - first - 1);
    if (is_commit_id(id) && id.find_first_not_of('0') != std::string_view::npos) ids.emplace_back(id);
  }
  std::reverse(ids.begin(), ids.end());
  return ids;
}

// The first line of a git run's standard error that reports an error, if any: `rev-list --verify-objects` says a
// hash mismatch and goes on with status 0. A run ended by a signal never finished its reading: that is an error of
// the check, not a finding about the store.
Result<std::optional<std::string>> error_line(const detail::GitRun& run) {
  if (run.signal != 0) return Error(fmt::format("git ended by signal {} before the end of the check", run.signal));
  std::string_view rest = run.err;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.starts_with("error:") || line.starts_with("fatal:"))
      return std::optional<std::string>(detail::lossy(line));
  }
  if (run.exit_code != 0) return std::optional<std::string>(fmt::format("git exited with {}", run.exit_code));
  return std::optional<std::string>();
}

// Why the objects a restore of the newest checkpoints needs cannot be read, or nothing when they can.
//
// Only what is new since the last sound check is read: the newest checkpoint a check found sound is kept in
// kCheckedFile, and the check reads whole the objects of the checkpoints made since and those the index holds beyond
// its tree (`^<its tree>` marks every object of that tree as read
// before; `^<commit>` alone would leave the walk empty, and exclude nothing, when no checkpoint came since). Its
// trees were all found present then, and every later tree is new, so nothing else is listed. The checksum of the
// index it read is kept beside: an unchanged store (the same newest checkpoint, the same index) runs no git at all.
//
// A store without a sound check behind it: objects older than the newest kRecentCheckpoints checkpoints were on
// disk long before any crash, so only their presence in the newest tree is read (every tree parsed, no blob read):
// the cost grows with what the latest turns changed, not with the project.
Result<std::optional<std::string>> damaged_objects(const StoreLock& lock, const CheckpointStore& store,
                                                   const std::string& newest, const std::string& index_id) {
  // "<commit>\n", then "<index checksum>\n" when the index the check read had one.
  const auto record = read_whole(store.git_dir / kCheckedFile);
  std::string_view recorded_commit;
  if (record) recorded_commit = std::string_view(*record).substr(0, record->find('\n') + 1);
  const std::string new_record = newest + "\n" + (index_id.empty() ? "" : index_id + "\n");
  // Nothing checkpointed and nothing staged since the last sound check: nothing new to read.
  if (!index_id.empty() && record == new_record) return std::nullopt;
  const std::optional<std::string> checked = id_of_ref_file(recorded_commit);
  std::vector<std::string> recent = {"rev-list", "--objects", "--verify-objects", "--indexed-objects",
                                     "--end-of-options"};
  if (checked) {
    // Whatever the checked checkpoint holds was found sound, whether or not it is still in the branch's history (a
    // branch set back from its log): its objects are left out either way. One that is gone leaves nothing out
    // (`--ignore-missing`), and the walk reads all that the newest checkpoint holds.
    recent.insert(recent.begin() + 1, "--ignore-missing");
    if (*checked != newest) recent.insert(recent.end(), {newest, "^" + *checked});
    recent.push_back("^" + *checked + "^{tree}");
    PELKO_TRY(auto verified, git_raw(lock, store, recent, kCheckOutput));
    PELKO_TRY(auto line, error_line(verified));
    if (line) return line;
  } else {
    PELKO_TRY(auto older, git_raw(lock, store,
                                  {"rev-parse", "--verify", "-q", "--end-of-options",
                                   fmt::format("{}~{}^{{commit}}", newest, kRecentCheckpoints)},
                                  kCheckOutput));
    std::string older_id = older.out;
    while (!older_id.empty() && (older_id.back() == '\n' || older_id.back() == '\r')) older_id.pop_back();
    recent.push_back(newest);
    if (older.exit_code == 0 && is_commit_id(older_id)) recent.push_back("^" + older_id);
    auto [whole, tree] =
        detail::git_raw_both(lock, store, recent, {"rev-list", "--objects", "--no-walk", "--end-of-options", newest});
    PELKO_TRY(auto verified, std::move(whole));
    PELKO_TRY(auto listed, std::move(tree));
    PELKO_TRY(auto line, error_line(verified));
    if (line) return line;
    PELKO_TRY(line, error_line(listed));
    if (line) return line;
  }
  // Without the note the next opening reads every object again: slower, never wrong.
  if (record != new_record) {
    if (auto noted = files::write_atomic(store.git_dir / kCheckedFile, new_record); !noted)
      log::get("checkpoint").warn("{}: {}", (store.git_dir / kCheckedFile).string(), noted.error().full());
  }
  return std::nullopt;
}

struct Mend {
  std::vector<std::string> repaired;  // what was mended in place, for the log
  std::optional<std::string> beyond;  // why the store must be set aside and set up anew
};

// Checks the store and mends what can be mended. The one git run (the branch's commit and tree read) fails only on
// a store git cannot use; git missing or hung is an error, which leaves the store as it is.
Result<Mend> check_and_mend(const StoreLock& lock, const CheckpointStore& store) {
  const fs::path& g = store.git_dir;
  Mend mend;
  // `init` makes HEAD before the objects folder: a store killed while it was set up by an earlier version.
  if (!is_dir(g / "objects") || !is_dir(g / "refs")) {
    mend.beyond = "no objects or refs folder (a set-up that never ended)";
    return mend;
  }
  // HEAD names the branch; a torn HEAD is written again for the one branch the store has.
  std::string branch;
  std::optional<std::string> detached;
  const auto head = read_whole(g / "HEAD");
  constexpr std::string_view kSymref = "ref: refs/heads/";
  if (head && head->starts_with(kSymref) && head->ends_with('\n') &&
      plain_ref_name(std::string_view(*head).substr(kSymref.size(), head->size() - kSymref.size() - 1))) {
    branch = head->substr(kSymref.size(), head->size() - kSymref.size() - 1);
  } else if (auto id = head ? id_of_ref_file(*head) : std::nullopt) {
    detached = id;
  } else {
    auto names = branches_in(g / "refs" / "heads");
    if (names.empty()) names = branches_in(g / "logs" / "refs" / "heads");
    if (names.size() > 1) {
      mend.beyond = "HEAD unreadable and more than one branch";
      return mend;
    }
    branch = names.empty() ? "master" : names.front();
    if (auto s = files::write_atomic(g / "HEAD", fmt::format("{}{}\n", kSymref, branch)); !s)
      return std::move(s).error();
    mend.repaired.emplace_back("HEAD");
  }

  // The commit HEAD stands on, else the newest one of the branch's log that git can still read.
  const fs::path ref_file = g / "refs" / "heads" / branch;
  std::optional<std::string> current;
  bool ref_damaged = false;
  if (detached) {
    current = detached;
  } else if (auto content = read_whole(ref_file)) {
    current = id_of_ref_file(*content);
    ref_damaged = !current;
  } else {
    std::error_code ec;
    ref_damaged = fs::exists(fs::symlink_status(ref_file, ec));
    if (!ref_damaged) current = packed_ref(g, branch);
  }
  // The branch's log is read only when its head cannot be: a sound store costs one git run.
  std::vector<std::string> candidates;
  std::optional<std::string> readable;
  auto readable_id = [&](const std::string& id) -> Result<bool> {
    if (std::find(candidates.begin(), candidates.end(), id) != candidates.end()) return false;
    candidates.push_back(id);
    PELKO_TRY(auto run, git_raw(lock, store, {"rev-parse", "--verify", "-q", "--end-of-options", id + "^{tree}"}));
    return run.exit_code == 0;
  };
  if (current) {
    PELKO_TRY(const bool ok, readable_id(*current));
    if (ok) readable = current;
  }
  if (!readable) {
    std::vector<std::string> logged;
    if (!detached) logged = logged_ids(g / "logs" / "refs" / "heads" / branch);
    for (auto& id : logged_ids(g / "logs" / "HEAD")) logged.push_back(std::move(id));
    // A branch with no commit and no log is a store that has no checkpoint yet: nothing to read.
    for (const auto& id : logged) {
      if (candidates.size() == kLogCandidates) break;
      PELKO_TRY(const bool ok, readable_id(id));
      if (ok) {
        readable = id;
        break;
      }
    }
  }
  if (!candidates.empty() && !readable) {
    mend.beyond = "no commit of the branch can be read";
    return mend;
  }
  if (readable && readable != current) {
    const fs::path target = detached ? g / "HEAD" : ref_file;
    if (auto s = files::write_atomic(target, *readable + "\n"); !s) return std::move(s).error();
    mend.repaired.push_back(detached ? "HEAD" : "refs/heads/" + branch);
  } else if (!readable && ref_damaged) {
    // Nothing of the branch was ever logged: it starts again as a branch with no commit.
    std::error_code ec;
    fs::remove(ref_file, ec);
    mend.repaired.push_back("refs/heads/" + branch);
  }

  // The index only spares git rehashing unchanged files; a damaged one is dropped and the next `add` writes it anew.
  // One past the cap or not a regular file is no index either. A sound one is named by its checksum, which the
  // check compares with the index it last read.
  using Kind = files::CappedFile::Kind;
  std::string index_id;
  const auto index = read_store_file(g / "index");
  if (index && index->kind != Kind::Folder && (index->kind != Kind::Bytes || !index_sound(index->bytes))) {
    std::error_code ec;
    fs::remove(g / "index", ec);
    if (ec) return Error(ec.message()).context("remove the damaged index");
    mend.repaired.emplace_back("index");
  } else if (index && index->kind == Kind::Bytes) {
    index_id = index_checksum(index->bytes);
  }

  // What a restore needs, as a crash of the machine may have left it: the objects written for the newest
  // checkpoints and the index, read whole and hashed, and every tree of the newest checkpoint. An object cut short
  // or emptied cannot be mended (git takes a damaged object's file for the object and never writes it again), so
  // the store is set aside and set up anew.
  if (readable) {
    PELKO_TRY(auto damage, damaged_objects(lock, store, *readable, index_id));
    if (damage) {
      mend.beyond = "damaged objects: " + *damage;
      return mend;
    }
  }
  return mend;
}

// Moves a damaged store (or whatever stands in its place) aside, never over an earlier one; its history stays
// there for whoever wants it.
Result<fs::path> set_aside(const fs::path& path) {
  const auto stamp = fmt::format("{:%Y%m%dT%H%M%SZ}", fmt::gmtime(std::time(nullptr)));
  for (int n = 1; n < 100; ++n) {
    fs::path aside = path;
    aside += n == 1 ? fmt::format(".damaged-{}", stamp) : fmt::format(".damaged-{}-{}", stamp, n);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(aside, ec))) continue;
    fs::rename(path, aside, ec);
    if (ec) return Error(ec.message()).context("set " + path.string() + " aside");
    return aside;
  }
  return Error("set " + path.string() + " aside: too many earlier ones");
}

// When a store was set aside, from the stamp in its name ("<name>.damaged-<UTC time>[-n]").
std::optional<std::chrono::system_clock::time_point> set_aside_at(const std::string& name) {
  const auto at = name.find(".git.damaged-");
  if (at == std::string::npos) return std::nullopt;
  std::tm tm{};
  char zone = 0;
  int used = 0;
  const std::string stamp = name.substr(at + 13);
  if (std::sscanf(stamp.c_str(), "%4d%2d%2dT%2d%2d%2d%c%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &zone, &used) != 7 ||
      zone != 'Z') {
    return std::nullopt;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  const std::time_t t = ::timegm(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(t);
}

std::uintmax_t size_of(const fs::path& dir) {
  std::uintmax_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type;
    if (it->is_regular_file(type) && !it->is_symlink(type)) total += it->file_size(type);
  }
  return total;
}

}  // namespace

void sweep_set_aside(const fs::path& ws, std::chrono::system_clock::time_point now) {
  struct Aside {
    fs::path path;
    std::chrono::system_clock::time_point at;
    std::uintmax_t bytes;
  };
  std::vector<Aside> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(ws, ec)) {
    std::error_code type;
    if (!entry.is_directory(type) || entry.is_symlink(type)) continue;
    if (auto at = set_aside_at(entry.path().filename().string())) found.push_back({entry.path(), *at, 0});
  }
  if (found.empty()) return;
  std::sort(found.begin(), found.end(), [](const Aside& a, const Aside& b) { return a.at > b.at; });
  auto logger = log::get("checkpoint");
  auto drop = [&](const Aside& aside, std::string_view why) {
    std::error_code gone;
    fs::remove_all(aside.path, gone);
    if (gone) {
      logger.warn("damaged checkpoint store {} set aside {:%Y-%m-%d} could not be removed ({}): {}",
                  aside.path.string(), fmt::gmtime(std::chrono::system_clock::to_time_t(aside.at)), why,
                  gone.message());
    } else {
      logger.warn("removed the damaged checkpoint store {} set aside {:%Y-%m-%d} ({} MiB): {}", aside.path.string(),
                  fmt::gmtime(std::chrono::system_clock::to_time_t(aside.at)), aside.bytes >> 20, why);
    }
  };
  std::uintmax_t total = 0;
  for (std::size_t i = 0; i < found.size(); ++i) {
    auto& aside = found[i];
    aside.bytes = size_of(aside.path);
    if (now - aside.at > kAsideKeptFor) {
      drop(aside, fmt::format("kept {} days", kAsideKeptFor.count()));
    } else if (i > 0 && total + aside.bytes > kAsideBytes) {
      drop(aside, fmt::format("the stores set aside keep at most {} MiB", kAsideBytes >> 20));
    } else {
      total += aside.bytes;
    }
  }
}

namespace {

// Flushes a folder's entries to disk.
Status sync_folder(const fs::path& dir) {
  PELKO_TRY(const platform::UniqueFd fd, platform::open_path(dir.native(), O_RDONLY | O_DIRECTORY));
  return platform::sync(fd.get());
}

// The folder a new store is built in before it takes its place.
fs::path building_dir(const fs::path& git_dir) {
  fs::path dir = git_dir;
  dir += ".new";
  return dir;
}

// Builds a new store beside its place and moves it there whole: a kill at any moment leaves either no store or a
// complete one (a half-built folder is removed by the next opening).
Status set_up(const StoreLock& lock, const CheckpointStore& store) {
  CheckpointStore building = store;
  building.git_dir = building_dir(store.git_dir);
  std::error_code ec;
  fs::remove_all(building.git_dir, ec);
  fs::create_directories(building.git_dir, ec);
  if (ec) return Error(ec.message()).context("create " + building.git_dir.string());
  // No template: a template folder from the user's configuration could bring hooks or settings along.
  PELKO_TRY_STATUS(git_ok(lock, building, {"init", "-q", "--template="}));
  // The settings are added to the configuration init wrote in one write, rather than a git process each (a section
  // named again is one section to git). They are constants: nothing in them needs quoting.
  std::string config;
  for (const auto& [key, value] : settings()) {
    const auto dot = key.find('.');
    config += fmt::format("[{}]\n\t{} = {}\n", key.substr(0, dot), key.substr(dot + 1), value);
  }
  const fs::path config_file = building.git_dir / "config";
  const auto written = read_whole(config_file);
  if (!written) return Error("cannot read " + config_file.string());
  PELKO_TRY_STATUS_CONTEXT(files::write_atomic(config_file, *written + config), "write " + config_file.string());
  PELKO_TRY_STATUS_CONTEXT(files::write_atomic(building.git_dir / "info" / "exclude", kExclude), "write info/exclude");
  PELKO_TRY_STATUS_CONTEXT(files::write_atomic(building.git_dir / "info" / "attributes", kAttributes),
                           "write info/attributes");
  fs::rename(building.git_dir, store.git_dir, ec);
  if (ec) return Error(ec.message()).context("move the new store into place");
  // The store's name in the stores' folder, on disk before any checkpoint is made in it.
  PELKO_TRY_STATUS_CONTEXT(sync_folder(store.git_dir.parent_path()), "flush " + store.git_dir.parent_path().string());
  return {};
}

// Why checkpoints are off, in the user's words, when the store could not be checked.
std::string unchecked_reason(const CheckpointStore& store, const Error& error) {
  if (error.text() == "git not available") return "không chạy được git";
  if (error.detail<detail::GitTimedOut>()) {
    const auto limit = std::chrono::duration_cast<std::chrono::seconds>(store.git_timeout);
    return limit.count() % 60 == 0
               ? fmt::format("kiểm tra kho checkpoint của thư mục không xong trong {} phút", limit.count() / 60)
               : fmt::format("kiểm tra kho checkpoint của thư mục không xong trong {} giây", limit.count());
  }
  return "kiểm tra kho checkpoint của thư mục bị dừng giữa chừng";
}

// Opens the store of `store.git_dir` with its lock held. Fails, with why in the user's words, when checkpoints cannot
// be made in it.
Status open_locked(const StoreLock& lock, const CheckpointStore& store) {
  auto logger = log::get("checkpoint");
  const fs::path& g = store.git_dir;
  std::error_code ec;
  // A set-up killed before its end: nothing of it was ever in use.
  if (lock.exclusive()) fs::remove_all(building_dir(g), ec);

  const auto status = fs::symlink_status(g, ec);
  std::optional<std::string> beyond;
  if (fs::exists(status) && !fs::is_directory(status)) {
    beyond = "not a folder";
  } else if (fs::exists(status)) {
    detail::clear_stale_files(lock, g);
    auto mended = lock.exclusive() ? check_and_mend(lock, store) : Result<Mend>(Error("store lock not held"));
    if (!mended) {
      logger.warn("checkpoints off for {}: {}", store.work_tree.string(), mended.error().full());
      return Error(lock.exclusive() ? unchecked_reason(store, mended.error())
                                    : "không giữ được khoá của kho checkpoint");
    }
    if (!mended->repaired.empty()) {
      std::string what;
      for (const auto& r : mended->repaired) what += (what.empty() ? "" : ", ") + r;
      logger.warn("checkpoint store {} mended: {}", g.string(), what);
    }
    beyond = mended->beyond;
  }
  if (beyond) {
    auto aside = lock.exclusive() ? set_aside(g) : Result<fs::path>(Error("store lock not held"));
    if (!aside) {
      logger.warn("checkpoints off for {}: damaged store ({}) kept: {}", store.work_tree.string(), *beyond,
                  aside.error().full());
      return Error("kho checkpoint của thư mục bị hỏng và không chuyển sang một bên được");
    }
    logger.warn("checkpoint store {} damaged ({}): set aside as {}, a new one set up", g.string(), *beyond,
                aside->string());
  }
  if (!fs::exists(fs::symlink_status(g, ec))) {
    if (auto s = set_up(lock, store); !s) {
      logger.warn("checkpoints off for {}: {}", store.work_tree.string(), s.error().full());
      return Error(s.error().text() == "git not available" ? "không chạy được git"
                                                           : "không tạo được kho checkpoint của thư mục");
    }
    return {};
  }
  if (!fs::exists(g / "info" / "attributes", ec)) {
    if (auto written = files::write_atomic(g / "info" / "attributes", kAttributes); !written)
      logger.warn("{}: {}", (g / "info" / "attributes").string(), written.error().full());
  }
  return {};
}

}  // namespace

fs::path store_dir(const fs::path& data_dir, const fs::path& canonical_root) {
  return data_dir / "ws" / (files::sha256_hex(canonical_root.string()).substr(0, 16) + ".git");
}

CheckpointStore open_store(const fs::path& canonical_root) {
  return open_store_in(platform::app_data_dir(), canonical_root);
}

CheckpointStore open_store_in(const fs::path& data_dir, const fs::path& canonical_root,
                              std::chrono::milliseconds git_timeout) {
  std::error_code ec;
  const fs::path ws = data_dir / "ws";
  if (auto st = fs::symlink_status(ws, ec); fs::exists(st) && !fs::is_directory(st)) {
    if (auto aside = set_aside(ws); aside) {
      log::get("checkpoint").warn("{} was not a folder: set aside as {}", ws.string(), aside->string());
    }
  }
  fs::create_directories(ws, ec);
  CheckpointStore store;
  store.git_dir = store_dir(data_dir, canonical_root);
  store.work_tree = canonical_root;
  store.git_timeout = git_timeout;
  {
    StoreLock lock(store);
    auto opened = open_locked(lock, store);
    store.enabled = opened.ok();
    if (!opened) store.unavailable = opened.error().text();
  }
  sweep_set_aside(ws, std::chrono::system_clock::now());
  return store;
}

}  // namespace pelko::workspace::checkpoint
