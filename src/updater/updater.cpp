#include "updater/updater.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/file_io.hpp"
#include "support/try.hpp"
#include "updater/install.hpp"
#include "updater/semver.hpp"

namespace pelko::updater {
namespace {

// A file in the target's folder that is removed unless it was moved into place.
class TempPackage {
 public:
  static Result<TempPackage> create(const std::filesystem::path& folder) {
    std::string pattern = (folder / ".pelko-update-XXXXXX").string();
    auto fd = platform::create_unique_file(pattern);
    if (!fd) return Error("cannot write into " + folder.string());
    std::FILE* file = ::fdopen(fd->get(), "wb");
    if (!file) {
      fd->reset();
      (void)platform::remove_path(pattern);
      return Error("cannot write into " + folder.string());
    }
    fd->release();  // the stream owns it now
    return TempPackage(pattern, file);
  }
  TempPackage(TempPackage&& o) noexcept : path_(std::move(o.path_)), file_(std::exchange(o.file_, nullptr)) {
    o.path_.clear();
  }
  ~TempPackage() {
    close();
    if (!path_.empty()) (void)platform::remove_path(path_.native());
  }
  std::FILE* file() const { return file_; }
  const std::filesystem::path& path() const { return path_; }
  void close() {
    if (file_) std::fclose(std::exchange(file_, nullptr));
  }
  void keep() { path_.clear(); }

 private:
  TempPackage(std::filesystem::path path, std::FILE* file) : path_(std::move(path)), file_(file) {}
  std::filesystem::path path_;
  std::FILE* file_;
};

Result<std::vector<std::uint8_t>> read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("cannot read the downloaded package");
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

Result<std::optional<Release>> check(const config::UpdaterConfig& config, std::string_view running_version) {
  if (config.pubkey.empty()) return Error("this build has no update signing key configured");
  PELKO_TRY_STATUS_CONTEXT(parse_minisign_key(config.pubkey), "the updater's public key is not usable");
  if (config.endpoints.empty()) return Error("no update feed is configured");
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
    if (!version_differs(running_version, release->version)) return std::optional<Release>();
    return std::optional<Release>(std::move(*release));
  }
  return last;
}

std::optional<std::string> signed_version(std::string_view comment) {
  std::size_t pos = 0;
  while (pos < comment.size()) {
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
  PELKO_TRY_STATUS(check_writable(target));

  PELKO_TRY(auto package, TempPackage::create(target.parent_path()));
  PELKO_TRY_STATUS(download(release.url, package.file(), on_chunk));
  package.close();

  PELKO_TRY(const auto bytes, read_all(package.path()));
  PELKO_TRY_STATUS_CONTEXT(verify_minisign(key, signature, bytes), "signature check");
  const auto named = signed_version(signature.trusted_comment);
  if (!named || version_differs(*named, release.version))
    return Error("the signed package is version " + named.value_or("(none)") + ", not the offered " + release.version)
        .context("signature check");

  PELKO_TRY_STATUS(replace_executable(package.path(), target));
  package.keep();
  return {};
}

}  // namespace pelko::updater
