#include "commands/updater.hpp"

#include <cstdlib>
#include <functional>

#include "config/app_config.hpp"
#include "runtime/offload.hpp"
#include "state/app_state.hpp"
#include "support/log.hpp"
#include "updater/install.hpp"
#include "updater/updater.hpp"
#include "workspace/session.hpp"

namespace pelko::commands {
namespace {

constexpr std::string_view kCheckFailed = "Không kiểm tra được bản cập nhật: ";
constexpr std::string_view kInstallFailed = "Cài bản cập nhật thất bại: ";

// Self-update is off in a process pointed at another API server; read anew at every call.
bool updates_switched_off() { return std::getenv("PELKO_API_URL") != nullptr; }

std::optional<std::string> test_setting(const char* name) {
#ifdef PELKO_TEST_BUILD
  if (const char* v = std::getenv(name)) return std::string(v);
#else
  (void)name;
#endif
  return std::nullopt;
}

// The configured updater; a test build may point it at a loopback feed, another key and another install.
config::UpdaterConfig updater_config() {
  config::UpdaterConfig cfg = config::app().updater;
  if (auto endpoint = test_setting("PELKO_TEST_UPDATE_ENDPOINT")) cfg.endpoints = {*endpoint};
  if (auto key = test_setting("PELKO_TEST_UPDATE_PUBKEY")) cfg.pubkey = *key;
  return cfg;
}

std::filesystem::path install_target() {
  if (auto target = test_setting("PELKO_TEST_UPDATE_TARGET")) return *target;
  return updater::installed_executable();
}

// A rented session runs here: a seller session is registered, or else a buyer session is live.
boost::asio::awaitable<bool> session_running(seller::SellerRuntime& seller, workspace::SessionSlot& buyer_session) {
  {
    auto sessions = co_await seller.sessions.lock();
    if (!sessions->empty()) co_return true;
  }
  auto buyer = co_await buyer_session.lock();
  co_return *buyer != nullptr;
}

// The feed request and the download run on the API module's blocking pool: the runtime stops their transfers
// and joins it before it goes, so a job never completes into a runtime that is gone.
// The blocking jobs are built by plain functions: lambdas with captures written inside a co_await expression are
// destroyed twice by this compiler's coroutine lowering.
std::function<Result<std::optional<updater::Release>>()> check_job(config::UpdaterConfig cfg) {
  return [cfg = std::move(cfg)] { return updater::check(cfg, config::app().version); };
}

std::function<Status()> install_job(config::UpdaterConfig cfg, updater::Release release, std::filesystem::path target,
                                    std::shared_ptr<lib::AppHandle> app) {
  return [cfg = std::move(cfg), release = std::move(release), target = std::move(target), app = std::move(app)] {
    std::uint64_t downloaded = 0;
    auto on_chunk = [&](std::uint64_t length, std::optional<std::uint64_t> total) {
      downloaded += length;
      OrderedJson progress;
      progress["downloaded"] = downloaded;
      progress["total"] = total ? OrderedJson(*total) : OrderedJson(nullptr);
      app->emit("update://progress", progress);
    };
    return updater::install_release(cfg, release, on_chunk, target);
  };
}

lib::CommandResult check_failure(const Error& e) {
  return lib::reject_coded("UPDATE_CHECK", std::string(kCheckFailed) + e.full());
}

}  // namespace

boost::asio::awaitable<lib::CommandResult> update_check(lib::CommandContext ctx, Json) {
  OrderedJson status;
  status["currentVersion"] = config::app().version;
  const bool busy = co_await session_running(*ctx.state->seller, ctx.state->buyer_session);
  if (updates_switched_off()) {
    status["enabled"] = false;
    status["available"] = false;
    status["version"] = nullptr;
    status["notes"] = nullptr;
    status["busy"] = busy;
    co_return lib::resolve(status);
  }
  auto check = check_job(updater_config());
  auto offer = co_await runtime::offload(std::move(check));
  if (!offer) co_return check_failure(offer.error());
  const auto& found = *offer;
  status["enabled"] = true;
  status["available"] = found.has_value();
  status["version"] = found ? OrderedJson(found->version) : OrderedJson(nullptr);
  status["notes"] = found && found->notes ? OrderedJson(*found->notes) : OrderedJson(nullptr);
  status["busy"] = busy;
  co_return lib::resolve(status);
}

boost::asio::awaitable<lib::CommandResult> update_install(lib::CommandContext ctx, Json) {
  if (updates_switched_off()) co_return lib::reject_coded("UPDATE_DISABLED", "Bản thử nghiệm này không tự cập nhật.");
  const config::UpdaterConfig cfg = updater_config();
  auto check = check_job(cfg);
  auto offer = co_await runtime::offload(std::move(check));
  if (!offer) co_return check_failure(offer.error());
  const auto& found = *offer;
  if (!found) co_return lib::reject_coded("UPDATE_NONE", "Bạn đang dùng bản mới nhất.");

  const updater::Release release = *found;
  const auto target = install_target();
  auto install = install_job(cfg, release, target, ctx.app);
  auto installed = co_await runtime::offload(std::move(install));
  if (!installed) {
    log::get("updater").warn("update to {} failed: {}", release.version, installed.error().full());
    co_return lib::reject_coded("UPDATE_INSTALL", std::string(kInstallFailed) + installed.error().full());
  }
  log::get("updater").info("updated to {}; restarting", release.version);
  // Only returns when the new executable could not be started; the old one is gone by now.
  const Error failed = updater::restart_into(target);
  co_return lib::reject_coded("UPDATE_INSTALL", std::string(kInstallFailed) + failed.full());
}

}  // namespace pelko::commands
