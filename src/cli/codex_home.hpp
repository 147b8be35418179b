#pragma once
// A rental's own Codex home. Codex takes everything of its user from CODEX_HOME (the MCP servers and settings of
// config.toml, the instructions of AGENTS.md, skills, hooks, a .env) and from HOME (skills, git and shell
// settings), and writes every conversation, log and state database into CODEX_HOME. A rental's runs therefore get a
// home made for the session, with mode 0700, that holds the seller's sign-in (auth.json) and, of his config.toml,
// only the settings that say how Codex reaches his model account; it is removed with the session. A token Codex
// refreshes during the rental is written back to the seller's own auth.json, so his sign-in outlives the rental.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace pelko::cli::codex {

// The seller's own Codex home: CODEX_HOME, else ~/.codex.
std::filesystem::path seller_home();

// The top-level settings of the seller's config.toml a rental keeps: the model, its provider and the addresses and
// sign-in rules of the account.
std::span<const std::string_view> kept_settings();

// The config.toml of a rental's home from the text of the seller's (empty when he has none): the kept settings, and
// the sign-in read from and saved to auth.json (the only store a home of its own can share). An error names what
// does not parse.
Result<std::string> rental_config(std::string_view seller_config);

// Why Codex cannot run in a home of its own with the seller's sign-in, in the seller's words and with what to do;
// nothing when it can. `api_key_in_env`: the app's environment holds a sign-in variable of Codex's.
std::optional<std::string> unusable_sign_in(const std::filesystem::path& seller, bool api_key_in_env);

// One rental's home. Runs take the seller's current sign-in before they start and give a changed one back after
// they end; remove() (or the destructor, on the paths that never call it) gives it back a last time and removes the
// folder. Safe to use from the tasks of one session at once.
class RentalHome {
 public:
  // Makes `dir` (its parent must exist) for the seller home `seller`.
  static Result<std::shared_ptr<RentalHome>> make(std::filesystem::path dir, std::filesystem::path seller);
  ~RentalHome();
  RentalHome(const RentalHome&) = delete;
  RentalHome& operator=(const RentalHome&) = delete;

  // The HOME of the runs; CODEX_HOME is codex_home() inside it.
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path codex_home() const { return dir_ / ".codex"; }

  // Copies the seller's auth.json in when it changed since it was last taken (he signed in again, or out).
  void take_sign_in();
  // Writes the home's auth.json to the seller's when a run changed it (a refreshed token) and the seller's is still
  // the one taken; a seller's that changed meanwhile is newer and stays.
  void return_sign_in();
  void remove();

 private:
  RentalHome(std::filesystem::path dir, std::filesystem::path seller);
  void return_locked();
  std::mutex m_;
  std::filesystem::path dir_;
  std::filesystem::path seller_;
  std::optional<std::string> taken_;  // the seller's auth.json as last taken or given back
  bool removed_ = false;
};

}  // namespace pelko::cli::codex
