#pragma once
// Self-update: ask the feed, then download the offered package, verify its minisign signature (and that its
// signed trusted comment names the offered version) before anything is installed, replace the executable and
// start it again.
#include <filesystem>
#include <optional>
#include <string_view>

#include "config/app_config.hpp"
#include "updater/feed.hpp"
#include "updater/http.hpp"
#include "updater/minisign.hpp"

namespace pelko::updater {

// The largest release manifest read.
inline constexpr std::size_t kMaxManifestBytes = 1 << 20;

// The feed's offer for the running version: a release whose version differs, or none. An error when the updater
// cannot be set up (no valid public key) or no feed answered with a usable manifest.
Result<std::optional<Release>> check(const config::UpdaterConfig& config, std::string_view running_version);

// The version named by a trusted comment's "version:" field, if any.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// Downloads the release's package, verifies it and only then replaces `target` with it (files::write_atomic).
// Progress is reported per received piece. Nothing is written unless every check passed, and a failed write
// leaves `target` as it was.
Status install_release(const config::UpdaterConfig& config, const Release& release, const ChunkFn& on_chunk,
                       const std::filesystem::path& target);

}  // namespace pelko::updater
