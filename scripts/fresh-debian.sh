#!/usr/bin/env bash
# Proves that the README's two commands work on a stock Debian 12: makes a fresh Debian 12 root with mmdebstrap
# (Debian's packages only), copies the checkout's committed tree into it (`git archive HEAD`) and there, as root:
#   1. runs the run command, `bash scripts/run.sh`, on a virtual display: it installs what the app needs, builds the
#      app and its page, and starts the app, which must still be running 20 seconds later;
#   2. runs the test command, `bash scripts/test.sh` (the source checks, the native suite, clang-tidy and the page's
#      tests, each result printed at the end).
# The root holds only what `mmdebstrap --variant=minbase` installs, plus Xvfb for the app's window; everything else
# comes from the scripts themselves. Needs root (or sudo), about 10 GB of disk and a long while: two full builds
# (the run command alone took 42 minutes, its packages included, with 2 jobs on a machine at load 25-35). It does
# not run in CI.
#
#   sudo bash scripts/fresh-debian.sh [--keep DIR] [--ccache] [ctest arguments…]
#
#   --keep DIR   build the root in DIR (new or empty) and leave it there; by default it is made in a temporary folder
#                and removed at the end
#   --ccache     lend the root this machine's compiler cache (ccache -k cache_dir, mounted read-only): it changes no
#                result, it only saves compiling what this machine compiled before
# Extra arguments go to ctest (e.g. `-R Startup` for a short run). JOBS (default 2) sets the parallel work.
# Prints both commands' output and ends with their results; the status is 0 only when both passed.
set -euo pipefail

if [[ "${1:-}" == "--inside" ]]; then
  # In the root (chroot), started by the customize hook below.
  shift
  cd "$PELKO_SRC"
  export HOME=/root LANG=C.UTF-8 PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
  run=1
  echo "=== bash scripts/run.sh (JOBS=$JOBS)"
  start=$SECONDS
  Xvfb :57 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  DISPLAY=:57 bash scripts/run.sh &
  app=$!
  # run.sh ends in `exec build-release/pelko`: the same process becomes the app once both are built.
  while kill -0 "$app" 2>/dev/null; do
    [[ "$(readlink "/proc/$app/exe" 2>/dev/null)" == "$PELKO_SRC/build-release/pelko" ]] && break
    sleep 2
  done
  if kill -0 "$app" 2>/dev/null; then
    echo "=== the app started $((SECONDS - start)) s after run.sh did; it must still run in 20 s"
    sleep 20
    if kill -0 "$app" 2>/dev/null; then
      run=0
      kill "$app"
    fi
  fi
  wait "$app" || true
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  [[ "$run" -eq 0 ]] && echo "=== run.sh: built, and the app ran until it was stopped" || echo "=== run.sh FAILED"

  echo "=== bash scripts/test.sh $* (JOBS=$JOBS)"
  tests=0
  bash scripts/test.sh "$@" || tests=$?
  echo
  echo "Fresh Debian 12, run command (bash scripts/run.sh):   $([[ $run -eq 0 ]] && echo passed || echo FAILED)"
  echo "Fresh Debian 12, test command (bash scripts/test.sh): $([[ $tests -eq 0 ]] && echo passed || echo "FAILED (status $tests)")"
  [[ "$run" -eq 0 && "$tests" -eq 0 ]]
  exit
fi

if [[ "${1:-}" == "--hook" ]]; then
  # mmdebstrap's customize hook, outside the root: $2 is the root, with /dev, /proc and /sys mounted.
  root="$2"
  shift 2
  mkdir -p "$root$PELKO_SRC"
  git -C "$PELKO_SRC" archive HEAD | tar -x -C "$root$PELKO_SRC"
  cp "$PELKO_SRC/scripts/fresh-debian.sh" "$root/fresh-debian.sh"
  # The browser the page's scenarios drive needs shared memory.
  mounted=()
  if ! mountpoint -q "$root/dev/shm"; then
    mkdir -p "$root/dev/shm"
    mount -t tmpfs -o mode=1777,size=2g shm "$root/dev/shm"
    mounted+=("$root/dev/shm")
  fi
  # This machine's own certificate authorities (a TLS proxy's, say) are trusted in the root as they are here, so
  # the npm registry answers it as it answers this machine; Node.js is told to read the system's store, as here.
  # On a machine without any the root stays as mmdebstrap made it.
  ca_env=()
  if compgen -G "/usr/local/share/ca-certificates/*.crt" >/dev/null; then
    mkdir -p "$root/usr/local/share/ca-certificates"
    cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/"
    ca_env=(NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt)
  fi
  cache_env=()
  if [[ -n "${PELKO_CCACHE:-}" ]]; then
    mkdir -p "$root/var/cache/host-ccache"
    mount --bind "$PELKO_CCACHE" "$root/var/cache/host-ccache"
    mount -o remount,bind,ro "$root/var/cache/host-ccache"
    cache_env=(CCACHE_DIR=/var/cache/host-ccache CCACHE_READONLY=1 CCACHE_TEMPDIR=/tmp/ccache
      CCACHE_BASEDIR="${CCACHE_BASEDIR:-}")
  fi
  status=0
  chroot "$root" env -i PELKO_SRC="$PELKO_SRC" JOBS="$JOBS" "${ca_env[@]}" "${cache_env[@]}" \
    bash /fresh-debian.sh --inside "$@" || status=$?
  # Whatever the runs left behind in the root (a daemon, a browser) goes before its mounts do.
  for proc in /proc/[0-9]*; do
    [[ "$(readlink "$proc/root" 2>/dev/null)" == "$root" ]] && kill -9 "${proc#/proc/}" 2>/dev/null || true
  done
  sleep 1
  [[ -n "${PELKO_CCACHE:-}" ]] && umount "$root/var/cache/host-ccache"
  for m in "${mounted[@]}"; do umount "$m"; done
  echo "$status" >"$root/fresh-debian.status"
  exit 0
fi

cd "$(dirname "$0")/.."
keep=""
ccache_dir=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --keep) keep="$2"; shift 2 ;;
    --ccache) ccache_dir="$(ccache -k cache_dir)"; shift ;;
    --help | -h) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) break ;;
  esac
done
if [[ "$(id -u)" -ne 0 ]]; then
  exec sudo --preserve-env=JOBS,CCACHE_BASEDIR bash "$0" ${keep:+--keep "$keep"} ${ccache_dir:+--ccache} "$@"
fi
command -v mmdebstrap >/dev/null || apt-get install -y -q --no-install-recommends mmdebstrap
git diff --quiet HEAD -- || echo "Uncommitted changes are not copied: the root gets the tree of HEAD ($(git rev-parse --short HEAD))."

if [[ -n "$keep" ]]; then
  root="$(realpath -m "$keep")"
else
  scratch="$(mktemp -d /var/tmp/pelko-fresh-debian.XXXXXX)"
  root="$scratch/root"
  # Never removed while anything is still mounted inside it (a bind mount would take its source along).
  trap 'if ! grep -q " $root/" /proc/mounts; then rm -rf "$scratch"; else echo "still mounted, left in place: $root" >&2; fi' EXIT
fi
export PELKO_SRC="$PWD" JOBS="${JOBS:-2}" PELKO_CCACHE="$ccache_dir" CCACHE_BASEDIR="${CCACHE_BASEDIR:-}"
echo "Making a fresh Debian 12 root in $root with mmdebstrap…"
mmdebstrap --variant=minbase --include=xvfb,xauth --skip=cleanup/reproducible \
  --customize-hook="bash '$PWD/scripts/fresh-debian.sh' --hook \"\$1\"$(for a in "$@"; do printf ' %q' "$a"; done)" \
  bookworm "$root" "deb http://deb.debian.org/debian bookworm main" \
  "deb http://deb.debian.org/debian bookworm-updates main" \
  "deb http://deb.debian.org/debian-security bookworm-security main"
status="$(cat "$root/fresh-debian.status" 2>/dev/null || echo 1)"
exit "$status"
