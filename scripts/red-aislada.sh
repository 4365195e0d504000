#!/usr/bin/env bash
# Runs a command inside a network namespace of its own, with a private
# MariaDB server (scripts/private-server.sh) on that namespace's loopback: a
# test there may drop every packet of the network with nftables and never
# touch the machine's own.
#
#   red-aislada.sh DIR orden [argumentos...]
#
# The server lives in DIR; the command finds it through
# ORVELDATA_TEST_SERVER_DIR, and ORVELDATA_RED_AISLADA=1 tells it that the
# network is its own. The namespace, its rules and the server end with the
# command. Where no namespace can be made (not root, no unshare, ip or nft, a
# kernel or sandbox that refuses them) it says why and exits 77, which ctest
# counts as skipped.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "uso: $0 DIR orden [argumentos...]" >&2
  exit 2
fi

omitir() {
  echo "red-aislada: se omite la prueba: $*" >&2
  exit 77
}

[ "$(id -u)" -eq 0 ] || omitir "hace falta ser root para crear una red propia"
for programa in unshare ip nft; do
  command -v "$programa" >/dev/null ||
    omitir "falta $programa (bash scripts/install-deps.sh lo instala)"
done
unshare --net true 2>/dev/null ||
  omitir "el sistema no deja crear una red propia (unshare --net)"
unshare --net sh -c 'ip link set lo up && nft add table inet prueba && nft delete table inet prueba' \
  2>/dev/null || omitir "dentro de una red propia no se pudo levantar el loopback o usar nftables"

raiz=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
dir=$(cd "$1" && pwd)
shift

export ORVELDATA_TEST_SERVER_DIR="$dir" ORVELDATA_RED_AISLADA=1
exec unshare --net bash -c '
  set -euo pipefail
  raiz=$1 dir=$2
  shift 2
  ip link set lo up
  trap "bash \"\$raiz/scripts/private-server.sh\" stop \"\$dir\" >/dev/null 2>&1 || true" EXIT
  bash "$raiz/scripts/private-server.sh" start "$dir"
  estado=0
  "$@" || estado=$?
  exit "$estado"
' red-aislada "$raiz" "$dir" "$@"
