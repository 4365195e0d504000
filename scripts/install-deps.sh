#!/usr/bin/env bash
# Installs every Debian package the build, the tool and the tests need.
# Idempotent: packages already present are left alone and nothing is fetched.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-translations-l10n
  qtkeychain-qt6-dev libsodium-dev
  libmariadb-dev mariadb-server mariadb-client openssl
  unixodbc-dev tdsodbc freetds-dev
  libgtest-dev libgmock-dev googletest
  xvfb xauth fonts-liberation
  dbus dbus-x11 gnome-keyring libsecret-tools
  libgl1-mesa-dev libxkbcommon-dev
  x11-apps imagemagick
  dpkg-dev file debootstrap debian-archive-keyring desktop-file-utils appstream
  mydumper
  galera-4 rsync
  iproute2 nftables
  vde-switch vde-wirefilter
  man-db bash-completion
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

echo "Instalando: ${missing[*]}"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
# mariadb-server tries to start a system service; where that is refused the
# install still succeeds, and the tool never relies on that service.
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
