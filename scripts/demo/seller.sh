#!/usr/bin/env bash
# Runs the demo's seller (seller.mjs, same arguments) on a private D-Bus session with a throwaway unlocked
# gnome-keyring, so the seller's sign-in never lands in the desktop's own keyring. Start it under dbus-run-session.
set -euo pipefail
# A fixed password creates and unlocks the keyring without a prompt; it lives in the seller's home (a temporary
# folder the demo removes).
mkdir -p "$4/data/keyrings"
eval "$(printf 'pelko-demo' | HOME="$4" XDG_DATA_HOME="$4/data" gnome-keyring-daemon --unlock --components=secrets \
  --daemonize 2>/dev/null)"
# Stopped when the session bus's runner (its parent) goes.
exec setpriv --pdeathsig TERM node "$(dirname "$0")/seller.mjs" "$@"
