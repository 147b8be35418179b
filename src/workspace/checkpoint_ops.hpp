#pragma once
// What the buyer can do with checkpoints: list them, look at one file then and now, put one file back, or bring
// the whole folder back to a checkpoint. Reverting and restoring first take a safety checkpoint, so each can be
// undone, and neither ever replaces or deletes a file that no checkpoint holds (an ignored or excluded file in the
// way): the operation is refused instead, naming the file.
#include <string>
#include <string_view>

#include "support/error.hpp"
#include "support/json.hpp"
#include "workspace/checkpoint.hpp"

namespace pelko::workspace::checkpoint {

// [{at, id, label}], newest first, at most 200: the commit id, its subject, the committer date in strict ISO 8601.
Result<Json> list_checkpoints(const CheckpointStore& store);

// A project path as the page sends it, checked to lie inside the work tree, as a "/"-separated relative path.
// Refused: the guard's text ("DENIED_BY_POLICY: ...").
Result<std::string> page_path(const CheckpointStore& store, std::string_view path);

// {after, before, path}: the file's text in `rev` and now (each null when there is none), `path` unchanged; with
// "reason" (files::too_large_reason, files::not_regular_text) when a side is not shown. Neither side is read past
// files::max_shown_bytes + 1 bytes; the file now is read through one descriptor opened beneath the work tree.
// Never fails; a path outside the folder has neither.
Json file_diff(const CheckpointStore& store, std::string_view rev, std::string_view path);

// Takes the checkpoint "Trước khi hoàn tác <path>", then checks the file out of `rev`, or deletes it when `rev`
// lacks it. `rev` must be a full commit id.
Status revert_file(const CheckpointStore& store, std::string_view rev, std::string_view path);

// Takes the checkpoint "before-restore", then sets the work tree to `commit`'s tree (HEAD stays). Returns the
// safety checkpoint's id, which restores the state before this call.
Result<std::string> restore(const CheckpointStore& store, std::string_view commit);

}  // namespace pelko::workspace::checkpoint
