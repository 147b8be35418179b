#!/usr/bin/env bash
# Runs a command with the services the tests use, all private to this run: a throwaway home, an unlocked
# gnome-keyring on the current (private) session bus, and a virtual X display. Start it under dbus-run-session.
set -euo pipefail
scratch=$(mktemp -d /tmp/pelko-tests.XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$scratch" 2>/dev/null || true' EXIT
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/.local/share" XDG_CONFIG_HOME="$scratch/home/.config"
export XDG_CACHE_HOME="$scratch/home/.cache" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
# Traversable (not listable) by other users, so tests that act as another user reach the sockets they test.
chmod 711 "$scratch" "$XDG_RUNTIME_DIR"
export GIT_CONFIG_NOSYSTEM=1

mkdir -p "$XDG_DATA_HOME/keyrings"
# A fixed password creates and unlocks the login keyring without a prompt.
eval "$(printf 'pelko-tests' | gnome-keyring-daemon --unlock --components=secrets --daemonize 2>/dev/null)" || true
export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true

# Xvfb picks a free display number itself and writes it back, so runs side by side never take the same one.
exec {display_fd}>"$scratch/display"
Xvfb -displayfd "$display_fd" -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
exec {display_fd}>&-
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.05; done
export DISPLAY=":$(tr -d '[:space:]' <"$scratch/display")"

# Services the bus starts on demand (the accessibility bus) get the private folders too, so they never share
# sockets with another run on the same machine.
dbus-update-activation-environment HOME XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR DISPLAY

"$@"
