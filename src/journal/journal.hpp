#pragma once
// The per-order journal: an append-only file of JSON lines under <data>/history/, one record a line
// {"data", "kind", "ts"}. It holds prompts and command output, so the folder is private (0700) and the files 0600.
// Kinds: "session", "prompt", "assistant", "assistant_partial", "usage", "file", "command", "pin", and "tool_call"
// and "tool_result" for each agent's call that reached the folder (as it began, as it was answered), which let a
// session joined again after a restart answer a call its seller sends again without running it twice.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"
#include "support/json.hpp"

namespace pelko::journal {

// <data>/history, created (0700) when missing; a failure to create it is ignored.
std::filesystem::path history_dir();

// The order's journal: its id with every character but ASCII letters, digits and "-" dropped, plus ".jsonl".
std::filesystem::path file_path(std::string_view order_id);

// Appends one record stamped with the current time. Each record reaches the file as one whole line, whoever else
// appends at the same moment, and a line cut short before (a crash, a full disk) is ended first so that the new
// record stays readable. try_append reports a record that was not stored (the folder unwritable or not a folder,
// the disk full); append is for the session's own records, which go on without one: its failure is logged.
Status try_append(std::string_view order_id, std::string_view kind, const Json& data);
void append(std::string_view order_id, std::string_view kind, const Json& data);

// What the user is told when the journal of `what` could not be written or read: `what`, the reason in words and
// the journal folder, e.g. "Không lưu được ghi chú: ổ đĩa đã đầy (/home/u/.local/share/pelko/history).".
std::string failure_text(std::string_view what, const Error& error);

// Every record of the order's journal in file order; a missing file reads as empty, a file that cannot be read
// (no permission, say) fails with the system's error, and a damaged line (not JSON, not UTF-8, nested over 128
// levels, cut short) is skipped. read_records reads an unreadable file as empty (the failure is logged).
Result<std::vector<Json>> read_journal(std::string_view order_id);
std::vector<Json> read_records(std::string_view order_id);
std::vector<Json> parse_records(std::string_view text);

// The comparison key of a project folder: its canonical path, or the text as given when it cannot be resolved.
// Compared exactly: paths are case-sensitive here and "\" is an ordinary character.
std::string normalize_root(std::string_view root);

// All records, or with a root only those of sessions on that folder: each "session" record whose root matches
// opens a block that runs to the next "session" record; records before the first one are left out.
std::vector<Json> load_events(std::string_view order_id, const std::optional<std::string>& root);
// The same, failing as read_journal does.
Result<std::vector<Json>> load_journal(std::string_view order_id, const std::optional<std::string>& root);
std::vector<Json> filter_by_root(const std::vector<Json>& records, const std::string& root);

// True when any record is a "prompt", "assistant" or "assistant_partial".
bool has_conversation(const std::vector<Json>& records);

// A record's kind, and its data's text field, when they are texts.
std::string kind_of(const Json& record);
std::optional<std::string> data_text(const Json& record, std::string_view field = "text");

}  // namespace pelko::journal
