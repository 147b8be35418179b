#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Safe to run again; asks nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache git
  libboost1.81-dev libboost-json1.81-dev
  libssl-dev libcurl4-openssl-dev nlohmann-json3-dev libsimdjson-dev libspdlog-dev libfmt-dev
  libre2-dev libbrotli-dev libutfcpp-dev libicu-dev libgtest-dev libgmock-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libayatana-appindicator3-dev
  gnome-keyring dbus dbus-x11 libsecret-tools xvfb xauth openssl ca-certificates
  webkit2gtk-driver minisign python3-dbusmock libglib2.0-bin
  chromium
  ripgrep fd-find
  clang-format clang python3
  desktop-file-utils appstream lintian
)
# The machine image may carry its own Node.js with npm; only add Debian's when there is none.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
