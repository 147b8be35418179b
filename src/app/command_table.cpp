// The 58 commands the page may call, with how each runs. Sync commands run on the command thread before the
// call returns; async ones run as tasks on the runtime.
#include "app/registry.hpp"
#include "commands/account.hpp"
#include "commands/buyer.hpp"
#include "commands/checkpoints.hpp"
#include "commands/git.hpp"
#include "commands/handoff.hpp"
#include "commands/history.hpp"
#include "commands/policy.hpp"
#include "commands/project.hpp"
#include "commands/seller.hpp"
#include "commands/terminal.hpp"
#include "commands/updater.hpp"

namespace pelko::app {
namespace {

using namespace pelko::commands;

// The entry runs on the command thread. Its async slot stays null, so the mode says which of the
// two pointers is set.
constexpr CommandEntry sync(std::string_view name, lib::SyncCommand fn) {
  return {name, CommandMode::Sync, fn, nullptr};
}
// This is the async counterpart: only the async pointer is set. Both builders are constexpr, so
// the table entries can be evaluated at compile time.
constexpr CommandEntry async(std::string_view name, lib::AsyncCommand fn) {
  return {name, CommandMode::Async, nullptr, fn};
}

// Each entry pairs the name the page calls with one handler. The names are string literals, so
// their string_views stay valid for the whole program. sync only takes a lib::SyncCommand and
// async only a lib::AsyncCommand, so a handler listed under the wrong mode fails to compile.
const CommandEntry kCommands[] = {
    async("update_check", &update_check),
    async("update_install", &update_install),
    async("login", &login),
    async("logout", &logout),
    async("auth_state", &auth_state),
    async("api_request", &api_request),
    sync("default_policy", &default_policy),
    async("buyer_start", &buyer_start),
    async("buyer_send", &buyer_send),
    async("buyer_interrupt", &buyer_interrupt),
    async("buyer_leave", &buyer_leave),
    async("buyer_end", &buyer_end),
    async("buyer_status", &buyer_status),
    async("buyer_current", &buyer_current),
    async("buyer_approval", &buyer_approval),
    async("buyer_set_mode", &buyer_set_mode),
    async("buyer_changes", &buyer_changes),
    async("buyer_file_diff", &buyer_file_diff),
    async("buyer_checkpoints", &buyer_checkpoints),
    async("buyer_restore", &buyer_restore),
    async("buyer_revert_file", &buyer_revert_file),
    async("buyer_checkpoint_changes", &buyer_checkpoint_changes),
    async("buyer_handoff", &buyer_handoff),
    sync("history_list", &history_list),
    sync("history_get", &history_get),
    sync("journal_pin", &journal_pin),
    async("cli_detect", &cli_detect),
    async("cli_probe", &cli_probe),
    async("seller_register", &seller_register),
    async("seller_sync", &seller_sync),
    async("seller_state", &seller_state),
    async("seller_set_paused", &seller_set_paused),
    async("seller_set_keep_awake", &seller_set_keep_awake),
    async("seller_stop_session", &seller_stop_session),
    sync("project_check", &project_check),
    sync("project_list_dir", &project_list_dir),
    sync("project_read_file", &project_read_file),
    sync("project_write_file", &project_write_file),
    sync("project_reveal", &project_reveal),
    async("project_find_files", &project_find_files),
    async("project_search_text", &project_search_text),
    sync("project_create_entry", &project_create_entry),
    sync("project_rename_entry", &project_rename_entry),
    sync("project_delete_entry", &project_delete_entry),
    sync("project_list_skills", &project_list_skills),
    sync("project_read_skill", &project_read_skill),
    async("project_exec", &project_exec),
    async("project_exec_stop", &project_exec_stop),
    async("git_status", &git_status),
    async("git_diff", &git_diff),
    async("git_stage", &git_stage),
    async("git_unstage", &git_unstage),
    async("git_discard", &git_discard),
    async("git_commit", &git_commit),
    async("git_push", &git_push),
    async("git_pull", &git_pull),
    async("git_checkout", &git_checkout),
    async("git_init", &git_init),
};

}  // namespace

// The span refers to the static array, so it stays valid for the whole program and keeps the order
// written above.
std::span<const CommandEntry> command_table() { return kCommands; }

}  // namespace pelko::app
