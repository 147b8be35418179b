#pragma once
// Change lists read from git: the FileChange record, the reader of `git status --porcelain=v1 -z` output, the
// commit log line reader and the JSON writer of change lists (the checkpoint commands use it too).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace pelko::git {

// One changed path: git's one-letter status ("U" also marks an untracked file) and the path with "/" separators.
struct FileChange {
  std::string status;
  std::string path;

  bool operator==(const FileChange&) const = default;
};

struct ChangeLists {
  std::vector<FileChange> staged;   // recorded in the index
  std::vector<FileChange> changes;  // in the working tree only, and untracked files
};

// One commit of the log.
struct RecentCommit {
  std::string hash;
  std::string short_hash;
  std::string message;
  std::string author;
  std::string at;  // committer date, relative, as git words it
};

// The separator between the fields of a log line: a byte no commit subject, name or date can hold.
inline constexpr char log_field_separator = '\x1f';
// The log format that parse_log_line reads.
inline constexpr std::string_view log_format = "--format=%H%x1f%h%x1f%s%x1f%an%x1f%cr";

// Reads NUL-terminated porcelain v1 records. Never fails: malformed records and an unterminated tail are skipped.
ChangeLists parse_porcelain(std::string_view bytes);

// What `git status --porcelain=v2 --branch -z` says: the same two lists as parse_porcelain gives for the v1 output
// of the same state, and the branch headers.
struct BranchStatus {
  ChangeLists lists;
  std::string oid;          // the commit checked out, "(initial)" on an unborn branch
  std::string head;         // the branch name, "(detached)" on a detached head
  std::uint64_t ahead = 0;  // 0 without an upstream git could compare with
  std::uint64_t behind = 0;
};
// Never fails: malformed records and an unterminated tail are skipped.
BranchStatus parse_porcelain_v2(std::string_view bytes);

// The raw paths (bytes as git wrote them) of the working-tree changes and untracked entries of porcelain v1 -z
// output that lie below `prefix`, made relative to it: what "stage everything" hands to git.
std::vector<std::string> unstaged_paths(std::string_view bytes, std::string_view prefix);

// Keeps the changes below the folder `prefix` ("sub/dir/", as `rev-parse --show-prefix` prints it) and makes their
// paths relative to it. An empty prefix keeps everything unchanged.
void relative_to(std::vector<FileChange>& list, std::string_view prefix);

// One line of log output in log_format, or nothing when it has fewer than five fields.
std::optional<RecentCommit> parse_log_line(std::string_view line);

Json file_changes_json(const std::vector<FileChange>& list);
Json recent_commit_json(const RecentCommit& commit);

// The lines of the text, each trimmed of white space, empty ones left out.
std::vector<std::string> nonempty_lines(std::string_view text);

}  // namespace pelko::git
