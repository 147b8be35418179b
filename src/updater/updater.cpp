/*
 * Ties the feed, the signature checks and the installer together: check finds an offered release,
 * and install_release downloads, verifies and writes it. Both parse the public key first, so a bad
 * key is reported before any network traffic.
 */
#include "updater/updater.hpp"

#include <cstdint>
#include <span>

#include "support/try.hpp"
#include "updater/install.hpp"
#include "updater/semver.hpp"

namespace pelko::updater {

Result<std::optional<Release>> check(const config::UpdaterConfig& config, std::string_view running_version) {
  if (config.pubkey.empty()) return Error("this build has no update signing key configured");
  PELKO_TRY_STATUS_CONTEXT(parse_minisign_key(config.pubkey), "the updater's public key is not usable");
  if (config.endpoints.empty()) return Error("no update feed is configured");
  // Feeds are tried in order. The first that returns a parsable manifest decides, and the last
  // error is returned only when every feed fails.
  Error last;
  for (const auto& endpoint : config.endpoints) {
    auto text = fetch_text(endpoint, kMaxManifestBytes);
    if (!text) {
      last = std::move(text).error();
      continue;
    }
    auto release = parse_manifest(*text, platform_key());
    if (!release) {
      last = std::move(release).error().context(endpoint);
      continue;
    }
    // An equal version yields an empty optional, not an error, and later feeds are not asked.
    if (!version_differs(running_version, release->version)) return std::optional<Release>();
    return std::optional<Release>(std::move(*release));
  }
  return last;
}

std::optional<std::string> signed_version(std::string_view comment) {
  std::size_t pos = 0;
  while (pos < comment.size()) {
    // Fields are split on spaces or tabs. For "timestamp:1 version:2.0.0" the result is "2.0.0",
    // and a comment without that field yields none.
    std::size_t end = comment.find_first_of(" \t", pos);
    if (end == std::string_view::npos) end = comment.size();
    const std::string_view field = comment.substr(pos, end - pos);
    if (field.starts_with("version:")) return std::string(field.substr(8));
    pos = end + 1;
  }
  return std::nullopt;
}

Status install_release(const config::UpdaterConfig& config, const Release& release, const ChunkFn& on_chunk,
                       const std::filesystem::path& target) {
  PELKO_TRY(const auto key, parse_minisign_key(config.pubkey));
  PELKO_TRY(const auto signature, parse_minisign_signature(release.signature));
  // The writability check comes before the download, so a refused install costs no transfer.
  PELKO_TRY_STATUS(check_writable(target));

  // Verified before anything is written: a refused package never touches the install's folder.
  PELKO_TRY(const std::string package, download(release.url, on_chunk));
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(package.data()), package.size());
  PELKO_TRY_STATUS_CONTEXT(verify_minisign(key, signature, bytes), "signature check");
  const auto named = signed_version(signature.trusted_comment);
  // The signed comment's version must equal the offered one, so a validly signed package for
  // another version cannot be installed under this release's version.
  if (!named || version_differs(*named, release.version))
    return Error("the signed package is version " + named.value_or("(none)") + ", not the offered " + release.version)
        .context("signature check");

  return replace_executable(package, target);
}

}  // namespace pelko::updater
