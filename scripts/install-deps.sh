#!/usr/bin/env bash
# Installs the Debian packages the project needs. Safe to run again; asks nothing.
#
#   bash scripts/install-deps.sh          what building and running the app needs (the run command)
#   bash scripts/install-deps.sh test     that, and what building and running the tests needs (the test command)
#
# Another apt run (an unattended upgrade, a second terminal) holding apt's locks is waited for, up to ten minutes.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache git ca-certificates
  curl  # scripts/node-env.sh fetches the pinned Node.js with it when the machine's is too old
  libboost1.81-dev libboost-json1.81-dev
  libssl-dev libcurl4-openssl-dev nlohmann-json3-dev libsimdjson-dev libspdlog-dev libfmt-dev
  libre2-dev libbrotli-dev libutfcpp-dev libicu-dev libtomlplusplus-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libayatana-appindicator3-dev
  gnome-keyring
  file  # CPack reads the package's executables with it (scripts/package.sh)
)
case "${1:-}" in
  "") ;;
  test)
    packages+=(
      libgtest-dev libgmock-dev python3
      dbus dbus-x11 libsecret-tools xvfb xauth openssl
      webkit2gtk-driver minisign python3-dbusmock libglib2.0-bin
      chromium
      ripgrep fd-find
      clang-format clang
      clang-tidy-16  # scripts/check-tidy.py: Debian 12's newest, the first with unchecked-optional-access
      desktop-file-utils appstream lintian
      locales  # the command policy's test generates a zh_CN.GBK locale from its sources (localedef)
    )
    ;;
  *) echo "usage: $0 [test]" >&2; exit 2 ;;
esac
# No Debian npm: scripts/node-env.sh keeps the machine's own Node.js when it is new enough, else fetches the pinned
# one with curl (Debian 12's is too old for the page's tools, and its npm brings some 300 packages). The native tests
# start the fixtures' fake agents as a seller's app finds an agent, with PATH limited to /usr/bin:/bin, so they need a
# `node` there: Debian's nodejs alone (a few packages, no npm) when the machine has none.
if [ "${1:-}" = test ] && [ ! -x /usr/bin/node ]; then packages+=(nodejs); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  sudo=""
elif command -v sudo >/dev/null 2>&1; then
  sudo="sudo"
  echo "apt needs root: running it with sudo (which may ask for your password)."
else
  echo "Missing Debian packages: ${missing[*]}. Installing them needs root, and sudo is not installed: run this" \
    "command as root (su -), or install sudo first." >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
wait_s=600
echo "Installing ${#missing[@]} missing Debian packages with apt (${missing[*]}); the first time this downloads" \
  "and unpacks a few hundred packages, which takes minutes…"
echo "Reading the package lists (apt-get update)…"
# apt-get install waits for dpkg's lock by itself; `update` ignores that setting, so it is tried again while
# another run holds the package lists' lock.
for waited in $(seq 0 5 "$wait_s"); do
  if out=$($sudo apt-get update -q 2>&1); then break; fi
  if ! grep -q "Could not get lock" <<<"$out" || [ "$waited" -ge "$wait_s" ]; then
    echo "$out" >&2
    exit 1
  fi
  [ "$waited" -eq 0 ] && echo "Another apt run holds its lock; waiting for it (up to ${wait_s}s)…" >&2
  sleep 5
done
$sudo apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout="$wait_s" "${missing[@]}"
