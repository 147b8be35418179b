#pragma once
// The application's build-time configuration: identity, the main window, the page's security policy and the
// update feed. One immutable value for the life of the process; nothing here is read from a file.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelko::config {

struct WindowConfig {
  std::string label;
  std::string title;
  std::string start_page;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

struct UpdaterConfig {
  // Addresses of the release manifest, tried in order.
  std::vector<std::string> endpoints;
  // The minisign public key: Base64 of the two-line public-key file. Empty when this build has none.
  std::string pubkey;
};

struct AppConfig {
  std::string identifier;
  std::string product_name;
  std::string version;
  std::string package_name;
  std::string description;
  WindowConfig window;
  UpdaterConfig updater;
};

// The configuration of this build.
const AppConfig& app();

// The page's content security policy, with the given script hashes ("'sha256-…'") added to script-src.
std::string content_security_policy(std::span<const std::string> script_hashes = {});

// The policy of every other response of the app's scheme (scripts, styles, images, the bridge's answers). Only a
// worker lives under it: the Markdown worker, which parses a stranger's text, may load the page's own modules and
// nothing else: no requests, no eval, no workers of its own.
std::string resource_security_policy();

}  // namespace pelko::config
