#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with a desktop keyring of its
# own (gnome-keyring's Secret Service), unlocked, in a fresh home folder, so
# the keyring path of the settings is exercised without touching the user's
# own keyring or settings. The keyring's password is random and only ever
# travels through a pipe. Without dbus-run-session or gnome-keyring-daemon the
# command runs as it is, and the keyring tests skip, saying why.
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "uso: $0 orden [argumentos...]" >&2
  exit 2
fi

if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
  echo "with-keyring: sin dbus-run-session o gnome-keyring-daemon; se sigue sin llavero" >&2
  exec "$@"
fi

casa="$(mktemp -d "${TMPDIR:-/tmp}/orveldata-llavero.XXXXXX")"
trap 'rm -rf "$casa"' EXIT
mkdir -p "$casa/home/.config" "$casa/home/.local/share" "$casa/home/.cache" "$casa/run"
chmod 700 "$casa" "$casa/run"

status=0
env HOME="$casa/home" \
    XDG_CONFIG_HOME="$casa/home/.config" \
    XDG_DATA_HOME="$casa/home/.local/share" \
    XDG_CACHE_HOME="$casa/home/.cache" \
    XDG_RUNTIME_DIR="$casa/run" \
  dbus-run-session -- sh -c '
    eval "$(head -c 32 /dev/urandom | base64 | gnome-keyring-daemon --unlock --components=secrets)"
    export GNOME_KEYRING_CONTROL
    "$@"
  ' with-keyring "$@" || status=$?
exit "$status"
