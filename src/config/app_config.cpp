#include "config/app_config.hpp"

#ifndef PELKO_UPDATE_ENDPOINT
#define PELKO_UPDATE_ENDPOINT "https://pelko.dev/downloads/latest.json"
#endif
#ifndef PELKO_UPDATE_PUBKEY
#define PELKO_UPDATE_PUBKEY ""
#endif

namespace pelko::config {
namespace {

// The two bank-transfer QR image services the page shows images from.
constexpr std::string_view kVietQrOrigin = "https://img.vietqr.io";
constexpr std::string_view kSePayOrigin = "https://qr.sepay.vn";

}  // namespace

const AppConfig& app() {
  static const AppConfig config{
      .identifier = "dev.pelko.desktop",
      .product_name = "Pelko",
      .version = PELKO_VERSION,
      .package_name = "pelko-desktop",
      .description = "Pelko Desktop \u2013 AI CLI rental (buyer & seller)",
      .window = {.label = "main",
                 .title = "Pelko",
                 .start_page = "index.html",
                 .width = 1320,
                 .height = 840,
                 .min_width = 1024,
                 .min_height = 680},
      .updater = {.endpoints = {PELKO_UPDATE_ENDPOINT}, .pubkey = PELKO_UPDATE_PUBKEY},
  };
  return config;
}

std::string content_security_policy(std::span<const std::string> script_hashes) {
  std::string script_src = "'self'";
  for (const auto& h : script_hashes) script_src += " " + h;
  // The page talks to the native side only by requests to its own origin (the bridge under pelko://app/), so
  // connect-src stays at that origin. Frames, plugins, <base> and form posts have no use here.
  std::string csp;
  csp += "default-src 'self'; ";
  csp += "img-src 'self' data: " + std::string(kVietQrOrigin) + " " + std::string(kSePayOrigin) + " https: http:; ";
  csp += "style-src 'self' 'unsafe-inline'; ";
  csp += "script-src " + script_src + "; ";
  csp += "connect-src 'self'; ";
  csp += "frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";
  return csp;
}

std::string resource_security_policy() {
  return "default-src 'none'; script-src 'self'; worker-src 'none'; frame-src 'none'; object-src 'none'; "
         "base-uri 'none'; form-action 'none'";
}

}  // namespace pelko::config
