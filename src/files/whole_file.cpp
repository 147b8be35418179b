#include "files/whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/beneath.hpp"
#include "platform/file_io.hpp"
#include "support/encoding.hpp"
#include "support/errno_error.hpp"
#include "support/ids.hpp"
#include "support/try.hpp"
#include "support/unicode.hpp"

namespace fs = std::filesystem;

namespace pelko::files {

namespace {

constexpr std::string_view kTempSuffix = ".pelko-tmp";
// A temporary file of the naming before the writer's process id was part of it is swept only once it is this old:
// nothing tells whether its writer still runs.
constexpr auto kUnownedTempAge = std::chrono::minutes(10);

// ".<name>.<pid>-<8 hex digits>.pelko-tmp": the writer's process id tells a sweep whether it may still be writing.
std::string temp_name(const std::string& name) {
  const std::string stem = unicode::is_valid_utf8(name) ? name : std::string("file");
  unsigned char salt[4];
  ids::random_bytes(salt, sizeof salt);
  return "." + stem + "." + std::to_string(platform::this_process_id()) + "-" +
         encoding::hex_encode(std::span<const std::uint8_t>(salt, sizeof salt)) + std::string(kTempSuffix);
}

// The writer's process id of a temporary name, when the name carries one.
std::optional<long> temp_owner(std::string_view name) {
  name.remove_suffix(kTempSuffix.size());
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view tag = name.substr(dot + 1);
  const auto dash = tag.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 10 || tag.size() - dash - 1 != 8) return std::nullopt;
  long pid = 0;
  for (char c : tag.substr(0, dash)) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  for (char c : tag.substr(dash + 1)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return pid;
}

// The new file's descriptor, locked for as long as it is open (a sweep leaves a locked temporary file alone), and
// its name in the folder: none while the file has no name yet.
struct TempFile {
  platform::UniqueFd fd;
  std::string name;
};

Result<TempFile> create_named_temp(int dirfd, const std::string& name, mode_t mode) {
  constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
  for (int attempt = 0;; ++attempt) {
    std::string tmp = temp_name(name);
    auto created = platform::open_at(dirfd, tmp.c_str(), kCreate, mode);
    if (!created && errno_of(created.error()) == EEXIST && attempt < 8) continue;
    PELKO_TRY(platform::UniqueFd fd, std::move(created));
    (void)platform::try_lock_file(fd.get());
    return TempFile{std::move(fd), std::move(tmp)};
  }
}

// Gives an unnamed temporary file a name of its own, to be renamed over the target.
Status name_temp(int dirfd, const std::string& name, TempFile& temp) {
  for (int attempt = 0;; ++attempt) {
    std::string tmp = temp_name(name);
    auto named = platform::name_unnamed(temp.fd.get(), dirfd, tmp.c_str());
    if (!named && errno_of(named.error()) == EEXIST && attempt < 8) continue;
    PELKO_TRY_STATUS(std::move(named));
    temp.name = std::move(tmp);
    return {};
  }
}

constexpr std::string_view kFolderNotSynced = "đã ghi file nhưng không ghi hẳn được thư mục xuống đĩa";

// Flushes a folder's entries to disk. A file system that cannot flush a folder at all (EINVAL) has nothing to flush.
Status sync_folder(int dirfd) {
  auto synced = platform::sync(dirfd);
  if (!synced && errno_of(synced.error()) == EINVAL) return {};
  return synced;
}

// Creates `dir` and its missing ancestors, each flushed into its parent: a new file's folders are on disk with it.
Status create_folders(const fs::path& dir) {
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path at = dir; !at.empty() && !fs::exists(fs::symlink_status(at, ec)); at = at.parent_path()) {
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!fs::create_directory(*it, ec) && ec) return Error(ec.message());
    const fs::path parent = it->has_parent_path() ? it->parent_path() : fs::path(".");
    PELKO_TRY(const platform::UniqueFd up, platform::open_path(parent.native(), O_RDONLY | O_DIRECTORY));
    PELKO_TRY_STATUS(sync_folder(up.get()));
  }
  return {};
}

// Writes `bytes` as `name` inside the open folder `dirfd`; `mode`: the new file's bits, else the old file's.
Status write_in_dir(int dirfd, const std::string& name, std::string_view bytes, std::optional<std::uint32_t> mode) {
  const auto old = platform::stat_at(dirfd, name.c_str());
  // The new file replaces the old one by a rename, for which only the folder's permission counts: a file this user
  // may not write (made read-only, owned by another, on a read-only mount) is refused as a write into it would be.
  // (A link that leads nowhere is replaced as before.)
  if (old && !platform::may_write_at(dirfd, name.c_str()) && errno != ENOENT) return errno_error(errno);
  std::optional<mode_t> bits;
  if (mode) {
    bits = static_cast<mode_t>(*mode);
  } else if (old && S_ISREG(old->st_mode)) {
    bits = old->st_mode & 07777;
  }
  // Created with the bits asked for (the umask may only take some away), so a file meant for this user alone is
  // never open to others, not even empty.
  const mode_t create_mode = mode ? static_cast<mode_t>(*mode) : 0666;

  // Unnamed until it is whole, where the file system allows: a process killed while writing leaves nothing.
  TempFile temp;
  if (auto unnamed = platform::open_unnamed_at(dirfd, create_mode)) {
    temp.fd = std::move(*unnamed);
    (void)platform::try_lock_file(temp.fd.get());
  } else {
    PELKO_TRY(temp, create_named_temp(dirfd, name, create_mode));
  }
  if (bits) (void)platform::set_mode(temp.fd.get(), *bits);
  Status written = platform::write_all(temp.fd.get(), bytes);
  if (written) written = platform::sync(temp.fd.get());
  if (written && temp.name.empty()) {
    if (auto named = name_temp(dirfd, name, temp); !named) {
      // No name could be given (no /proc, say): the same write through a file named from the start.
      temp.fd.reset();
      PELKO_TRY(temp, create_named_temp(dirfd, name, create_mode));
      if (bits) (void)platform::set_mode(temp.fd.get(), *bits);
      written = platform::write_all(temp.fd.get(), bytes);
      if (written) written = platform::sync(temp.fd.get());
    }
  }
  if (written)
    written = platform::rename_at(dirfd, temp.name.c_str(), dirfd, name.c_str(), platform::Overwrite::Allowed);
  if (!written && !temp.name.empty()) (void)platform::remove_at(dirfd, temp.name.c_str(), false);
  temp.fd.reset();
  if (!written) return written;
  // The new name is on disk only once the folder is: a save whose folder cannot be flushed is not reported done.
  PELKO_TRY_STATUS_CONTEXT(sync_folder(dirfd), std::string(kFolderNotSynced));
  // What an earlier save killed half way left in this folder goes now (a listing of names; only such files are
  // opened).
  sweep_stale_temps(dirfd);
  return {};
}

}  // namespace

namespace {
// The folder a file named by `target` lies in: the current folder for a bare name.
fs::path folder_of(const fs::path& target) { return target.has_parent_path() ? target.parent_path() : fs::path("."); }
}  // namespace

Status write_atomic(const fs::path& target, std::string_view bytes, std::optional<std::uint32_t> mode) {
  fs::path parent = folder_of(target);
  PELKO_TRY_STATUS(create_folders(parent));
  PELKO_TRY(const platform::UniqueFd dir, platform::open_path(parent.native(), O_RDONLY | O_DIRECTORY));
  return write_in_dir(dir.get(), target.filename().native(), bytes, mode);
}

Status write_private(const fs::path& target, std::string_view bytes) {
  PELKO_TRY(const platform::UniqueFd dir, platform::open_path(folder_of(target).native(), O_RDONLY | O_DIRECTORY));
  return write_in_dir(dir.get(), target.filename().native(), bytes, private_mode);
}

Status write_atomic_in(const fs::path& root, const fs::path& target, std::string_view bytes) {
  const std::string& r = root.native();
  const std::string& t = target.native();
  std::size_t skip = r == "/" ? 1 : r.size() + 1;
  if (t.size() <= skip || !t.starts_with(r)) return Error("path is outside the project");
  std::string rel = t.substr(skip);
  auto slash = rel.rfind('/');
  std::string parent_rel = slash == std::string::npos ? std::string() : rel.substr(0, slash);
  std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);

  PELKO_TRY(const auto dir, platform::open_dir_beneath(r, parent_rel, true));
  return write_in_dir(dir.get(), name, bytes, std::nullopt);
}

Status write_atomic_at(int dirfd, const std::string& name, std::string_view bytes) {
  return write_in_dir(dirfd, name, bytes, std::nullopt);
}

bool is_temp_name(std::string_view name) {
  return name.size() > 1 + kTempSuffix.size() && name.front() == '.' && name.ends_with(kTempSuffix);
}

bool sweep_stale_temp(int dirfd, const std::string& name) {
  if (!is_temp_name(name)) return false;
  const auto seen = platform::stat_at(dirfd, name.c_str());
  if (!seen || !S_ISREG(seen->st_mode)) return false;
  if (const auto owner = temp_owner(name)) {
    if (!platform::process_gone(*owner)) return false;
  } else {
    const auto modified =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(seen->st_mtim.tv_sec) + std::chrono::nanoseconds(seen->st_mtim.tv_nsec)));
    if (std::chrono::system_clock::now() - modified < kUnownedTempAge) return false;
  }
  // A writer holds its file locked while it is open: a free lock on the very file seen means nobody writes it.
  auto opened = platform::open_at(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (!opened) return false;
  const auto st = platform::stat_fd(opened->get());
  if (!st || st->st_ino != seen->st_ino || st->st_dev != seen->st_dev) return false;
  if (!platform::try_lock_file(opened->get())) return false;
  return platform::remove_at(dirfd, name.c_str(), false).ok();
}

void sweep_stale_temps(int dirfd) {
  std::vector<std::string> found;
  (void)platform::list_folder(dirfd, [&](std::string_view name, platform::FileKind) {
    if (is_temp_name(name)) found.emplace_back(name);
  });
  for (const auto& name : found) (void)sweep_stale_temp(dirfd, name);
}

Result<CappedFile> read_capped(const fs::path& root, std::string_view rel, std::uint64_t max) {
  PELKO_TRY(const platform::UniqueFd fd, platform::open_beneath(root.native(), rel, O_RDONLY | O_NOCTTY | O_NONBLOCK));
  PELKO_TRY(const auto st, platform::stat_fd(fd.get()));
  CappedFile file;
  file.size = static_cast<std::uint64_t>(st.st_size);
  if (S_ISDIR(st.st_mode)) {
    file.kind = CappedFile::Kind::Folder;
    return file;
  }
  // A FIFO, a device or a socket: opened without waiting above, and never read.
  if (!S_ISREG(st.st_mode)) {
    file.kind = CappedFile::Kind::NotRegular;
    return file;
  }
  if (file.size > max) {
    file.kind = CappedFile::Kind::TooLarge;
    return file;
  }
  PELKO_TRY(file.bytes, platform::read_up_to(fd.get(), max + 1));
  if (file.bytes.size() > max) {  // grew while being read
    const auto now = platform::stat_fd(fd.get());
    file.size = std::max<std::uint64_t>(now ? static_cast<std::uint64_t>(now->st_size) : 0, file.bytes.size());
    file.bytes.clear();
    file.kind = CappedFile::Kind::TooLarge;
  }
  return file;
}

}  // namespace pelko::files
