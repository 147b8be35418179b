/*
 * Builds and keeps a Codex home for one rental. make() cuts the seller's config.toml down to the
 * kept settings with the store forced to "file", creates the private home and its .codex folder,
 * writes that config and copies the seller's auth.json in. take_sign_in and return_locked copy
 * auth.json one way or the other, comparing against taken_ (the copy last seen), and always lock
 * the instance mutex before the app-wide one. remove(), which the destructor also calls, gives a
 * changed sign-in back once more, sets removed_ and deletes the folder, after which every call
 * returns without touching files.
 */
#include "cli/codex_home.hpp"

#include <toml++/toml.h>

#include <cstdlib>
#include <sstream>

#include "files/whole_file.hpp"
#include "platform/private_dir.hpp"

namespace pelko::cli::codex {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAuthFile = "auth.json";
constexpr std::string_view kConfigFile = "config.toml";
// Bigger than any sign-in or settings file Codex writes.
constexpr std::uintmax_t kMaxFile = 4u << 20;

// Sign-ins are given back under one lock for the whole app: two sessions must not interleave their compare and
// write on the seller's one file.
std::mutex& sign_in_lock() {
  static std::mutex m;
  return m;
}

// The file's bytes; nothing when it is missing, unreadable, not a regular file or past the cap.
std::optional<std::string> read_file(const fs::path& path) {
  // The folder and the file name are passed apart, so `path` must end in a file name.
  auto read = files::read_capped(path.parent_path(), path.filename().native(), kMaxFile);
  if (!read || read->kind != files::CappedFile::Kind::Bytes) return std::nullopt;
  return std::move(read->bytes);
}

// The store Codex keeps its sign-in in according to the seller's settings ("file", "keyring", "auto"); "file" when
// the settings do not say or do not parse (Codex then fails on its own and says why).
std::string credentials_store(const fs::path& seller) {
  // A config.toml that is missing or unreadable counts the same as one that names no store.
  const auto text = read_file(seller / kConfigFile);
  if (!text) return "file";
  try {
    const toml::table table = toml::parse(*text);
    return table["cli_auth_credentials_store"].value_or(std::string("file"));
  } catch (const toml::parse_error&) {
    return "file";
  }
}

}  // namespace

fs::path seller_home() {
  // An empty CODEX_HOME is ignored like an unset one; with neither CODEX_HOME nor HOME the result
  // is the relative "./.codex".
  if (const char* dir = std::getenv("CODEX_HOME"); dir && *dir) return dir;
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : ".") / ".codex";
}

std::span<const std::string_view> kept_settings() {
  static constexpr std::string_view names[] = {"model",
                                               "model_provider",
                                               "model_providers",
                                               "openai_base_url",
                                               "chatgpt_base_url",
                                               "forced_login_method",
                                               "forced_chatgpt_workspace_id"};
  return names;
}

Result<std::string> rental_config(std::string_view seller_config) {
  toml::table seller;
  try {
    seller = toml::parse(seller_config);
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    return Error(std::string(e.description()) + " (dòng " + std::to_string(at.line) + ")").context("config.toml");
  }
  toml::table kept;
  // Only top-level keys are copied; a kept name the seller lacks is left out, and a table such as
  // model_providers comes over whole with its subkeys.
  for (auto name : kept_settings())
    if (const toml::node* value = seller.get(name)) kept.insert(name, *value);
  // Forced whatever the seller chose: a seller with "keyring" still gets "file", so Codex reads
  // and writes the auth.json this home holds.
  kept.insert_or_assign("cli_auth_credentials_store", "file");
  std::ostringstream out;
  out << kept << '\n';
  return out.str();
}

std::optional<std::string> unusable_sign_in(const fs::path& seller, bool api_key_in_env) {
  // With an API key in the environment, Codex needs no stored sign-in, so the store does not
  // matter.
  if (api_key_in_env) return std::nullopt;
  const std::string store = credentials_store(seller);
  const bool in_file = fs::exists(seller / kAuthFile);
  // "auto" with auth.json present passes, since the file holds the sign-in; "keyring", or "auto"
  // without the file, gets the message; "file" or any other value gets nothing.
  if (store == "keyring" || (store == "auto" && !in_file))
    return "Codex đang lưu đăng nhập trong keyring của hệ thống (cli_auth_credentials_store = \"" + store +
           "\"). Pelko chạy mỗi phiên thuê Codex trong một thư mục riêng, không đọc được đăng nhập đó. Hãy đặt "
           "cli_auth_credentials_store = \"file\" trong " +
           (seller / kConfigFile).string() +
           ", chạy lại lệnh `codex login`, hoặc đặt CODEX_API_KEY trong môi trường khi mở Pelko, rồi kiểm tra lại.";
  return std::nullopt;
}

RentalHome::RentalHome(fs::path dir, fs::path seller) : dir_(std::move(dir)), seller_(std::move(seller)) {}

Result<std::shared_ptr<RentalHome>> RentalHome::make(fs::path dir, fs::path seller) {
  std::string config_text;
  // A seller without config.toml gets a config built from empty text, holding the store line only;
  // a file that exists but cannot be read fails make().
  if (fs::exists(seller / kConfigFile)) {
    auto text = read_file(seller / kConfigFile);
    if (!text) return Error("unreadable").context((seller / kConfigFile).string());
    config_text = std::move(*text);
  }
  auto config = rental_config(config_text);
  if (!config) return std::move(config).error().context((seller / kConfigFile).string());
  std::shared_ptr<RentalHome> home(new RentalHome(std::move(dir), std::move(seller)));
  // removed_ is set before the shared pointer drops, so the destructor's remove() returns at once
  // and gives nothing back.
  auto fail = [&](Error e) {
    home->removed_ = true;
    std::error_code ec;
    fs::remove_all(home->dir_, ec);
    return e;
  };
  if (auto made = platform::ensure_private_dir(home->dir_, platform::OpenToOthers::refuse); !made)
    return fail(std::move(made).error().context("rental home"));
  if (auto made = platform::ensure_private_dir(home->codex_home(), platform::OpenToOthers::refuse); !made)
    return fail(std::move(made).error().context("rental CODEX_HOME"));
  if (auto written = files::write_private(home->codex_home() / kConfigFile, *config); !written)
    return fail(std::move(written).error().context("rental config.toml"));
  // A failed copy is not reported here: the home is returned without auth.json.
  home->take_sign_in();
  return home;
}

RentalHome::~RentalHome() { remove(); }

void RentalHome::take_sign_in() {
  std::lock_guard l(m_);
  if (removed_) return;
  std::lock_guard all(sign_in_lock());
  auto now = read_file(seller_ / kAuthFile);
  // Nothing to do when the seller's file is unchanged and the home still has its copy, or when
  // both are absent. On the first call taken_ is empty, so a seller with auth.json always gets it
  // copied. An unreadable or oversized seller file counts as absent and removes the home's copy.
  if (now == taken_ && (fs::exists(codex_home() / kAuthFile) || !now)) return;
  const fs::path own = codex_home() / kAuthFile;
  if (now) {
    // taken_ stays as it was, so the next call tries the copy again.
    if (!files::write_private(own, *now)) return;  // the run then reports the missing sign-in itself
  } else {
    std::error_code ec;
    fs::remove(own, ec);
  }
  taken_ = std::move(now);
}

void RentalHome::return_sign_in() {
  std::lock_guard l(m_);
  if (!removed_) return_locked();
}

void RentalHome::return_locked() {
  std::lock_guard all(sign_in_lock());
  auto own = read_file(codex_home() / kAuthFile);
  // Nothing to give back when the home has no readable auth.json or a run left it as taken.
  if (!own || own == taken_) return;
  if (read_file(seller_ / kAuthFile) != taken_) return;  // the seller signed in again meanwhile: his is newer
  // taken_ becomes what was given back, so the next take_sign_in finds the seller's file equal to
  // it and copies nothing.
  if (files::write_private(seller_ / kAuthFile, *own)) taken_ = std::move(own);
}

void RentalHome::remove() {
  std::lock_guard l(m_);
  if (removed_) return;
  // The give-back must come before remove_all, which deletes the home's auth.json it reads.
  return_locked();
  removed_ = true;
  std::error_code ec;
  // Errors are ignored; removed_ is already set, so no later call tries again.
  fs::remove_all(dir_, ec);
}

}  // namespace pelko::cli::codex
