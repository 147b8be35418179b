#pragma once
// A whole file written and read: the one way the app replaces a file's contents (a new file renamed over the old,
// atomically) and the one way it reads a file whole under a cap.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace pelko::files {

// Replaces the file's contents through a new file in the same folder, flushed to disk, then renamed over the
// target. The new file has no name until it is whole where the file system allows (O_TMPFILE), else the name
// ".<name>.<pid>-<8 hex>.pelko-tmp"; it is locked while open, so a sweep (below) knows a live writer's file. The
// folder and its missing ancestors are created. An existing target is replaced only when this user may write it
// (a read-only file fails with the system's EACCES, as a write into it would); its permission bits are kept. On
// failure the target is untouched and the temporary file is removed. The error is the system's text. This is the one
// way the app writes a whole file.
//
// `mode`, when given, is the new file's permission bits instead, set before any byte is written: `private_mode` for a
// file only this user may read (a session's configuration holding its token), whatever the old file's bits were.
Status write_atomic(const std::filesystem::path& target, std::string_view bytes,
                    std::optional<std::uint32_t> mode = std::nullopt);
inline constexpr std::uint32_t private_mode = 0600;
// write_atomic with `private_mode`, in a folder that must already exist (none is created for it).
Status write_private(const std::filesystem::path& target, std::string_view bytes);
// The same, with every folder opened beneath `root`: nothing outside the root is created or written, even when
// a link is swapped into the path meanwhile. `target` must lie below `root`.
Status write_atomic_in(const std::filesystem::path& root, const std::filesystem::path& target, std::string_view bytes);
// The same inside a folder the caller has opened (`dirfd`), for callers that opened it themselves.
Status write_atomic_at(int dirfd, const std::string& name, std::string_view bytes);

// Whether `name` is of the naming of a save's temporary file (".….pelko-tmp").
bool is_temp_name(std::string_view name);
// Removes the temporary file `name` of an interrupted save from the open folder `dirfd` when its writer is gone:
// the process named in it no longer runs (a name without one: it is over ten minutes old) and nobody holds its
// lock. True when it was removed.
bool sweep_stale_temp(int dirfd, const std::string& name);
// The same for every such file of the folder; every save sweeps its folder.
void sweep_stale_temps(int dirfd);

// A file read whole only when it is a regular file of at most a size: its bytes, or what it is instead.
struct CappedFile {
  enum class Kind { Bytes, Folder, NotRegular, TooLarge };
  Kind kind = Kind::Bytes;
  std::string bytes;  // Kind::Bytes: the file's content
  // The size seen; for a file that grew past the cap while being read, the larger of its new size and what was read.
  std::uint64_t size = 0;
};

// The one way a file beneath a root is read whole under a cap: opened once beneath `root` (links followed only while
// they stay beneath it, never blocking on a FIFO or a device), judged by what was opened (fstat), and read only when
// it is a regular file of at most `max` bytes, to at most `max` + 1 bytes, so a file swapped or grown meanwhile is
// never read whole (one that grew past `max` is TooLarge). Fails with the system's error (open, fstat, read).
Result<CappedFile> read_capped(const std::filesystem::path& root, std::string_view rel, std::uint64_t max);

}  // namespace pelko::files
