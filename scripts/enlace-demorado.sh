#!/usr/bin/env bash
# A private MariaDB server (scripts/private-server.sh) in a network namespace
# of its own, reached over an emulated wire that delays every packet: a link
# between two machines, on one machine.
#
#   enlace-demorado.sh start DIR IDA_Y_VUELTA_MS   build the link and start the server
#   enlace-demorado.sh stop DIR                    stop the server, take the link down
#
# This kernel has no netem, so the wire is VDE's (packages vde-switch and
# vde-wirefilter): two hub switches, each with a tap device, joined by
# wirefilter, which holds each packet half the round trip in each direction.
# This side's tap carries the address .1 of a /24 of its own; the other tap is
# bridged to a veth pair whose far end, in the namespace, carries .2, where
# the server listens. The server's folder is DIR/servidor, and DIR/conexion
# holds, besides what the server's own file says, the namespace's name
# (red=) and this side's address (local=). Needs root.
set -euo pipefail

usage() { echo "uso: $0 start DIR IDA_Y_VUELTA_MS | stop DIR" >&2; exit 2; }
[ $# -ge 2 ] || usage
accion=$1
mkdir -p "$2"
dir=$(cd "$2" && pwd)
raiz=$(cd "$(dirname "$0")/.." && pwd)

# Names and a subnet of this folder's own, so that two folders' links never
# share either (interface names are at most 15 characters).
marca=$(printf '%s' "$dir" | cksum | cut -d' ' -f1)
etiqueta=$(printf '%05d' $((marca % 100000)))
red="orvel-$etiqueta"
tap_local="od${etiqueta}a"
tap_lejano="od${etiqueta}b"
puente="od${etiqueta}p"
par_local="od${etiqueta}v"
par_lejano="od${etiqueta}w"
subred="10.$((100 + marca % 100)).$((marca / 100 % 250 + 1))"

parar() {
  bash "$raiz/scripts/private-server.sh" stop "$dir/servidor" >/dev/null 2>&1 || true
  local f pid
  for f in wirefilter.pid switch-a.pid switch-b.pid; do
    if [ -s "$dir/$f" ]; then
      pid=$(tr -dc '0-9' <"$dir/$f")
      [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
      rm -f "$dir/$f"
    fi
  done
  sleep 0.2
  ip link del "$puente" 2>/dev/null || true
  ip link del "$par_local" 2>/dev/null || true
  ip link del "$tap_local" 2>/dev/null || true
  ip link del "$tap_lejano" 2>/dev/null || true
  ip netns del "$red" 2>/dev/null || true
  rm -rf "$dir/vde" "$dir/conexion"
}

case "$accion" in
  stop)
    parar
    ;;
  start)
    [ $# -ge 3 ] || usage
    ida_y_vuelta=$3
    [ "$(id -u)" -eq 0 ] || { echo "hace falta ser root para crear el enlace" >&2; exit 1; }
    for programa in ip vde_switch wirefilter; do
      command -v "$programa" >/dev/null ||
        { echo "falta $programa: apt-get install iproute2 vde-switch vde-wirefilter" >&2; exit 1; }
    done
    parar
    mkdir -p "$dir/vde"
    ip netns add "$red"
    vde_switch --hub --tap "$tap_local" -s "$dir/vde/a" -M "$dir/vde/a.mgmt" -d -p "$dir/switch-a.pid" \
      </dev/null >/dev/null 2>&1
    vde_switch --hub --tap "$tap_lejano" -s "$dir/vde/b" -M "$dir/vde/b.mgmt" -d -p "$dir/switch-b.pid" \
      </dev/null >/dev/null 2>&1
    # -d is the delay of each direction: half the round trip.
    wirefilter -v "$dir/vde/a:$dir/vde/b" -d "$((ida_y_vuelta / 2))" -M "$dir/vde/w.mgmt" \
      --daemon --pidfile "$dir/wirefilter.pid" </dev/null >/dev/null 2>&1
    ip link add "$puente" type bridge
    ip link add "$par_local" type veth peer name "$par_lejano"
    ip link set "$par_lejano" netns "$red"
    ip link set "$tap_lejano" master "$puente"
    ip link set "$par_local" master "$puente"
    for l in "$puente" "$tap_lejano" "$par_local"; do ip link set "$l" up; done
    ip addr add "$subred.1/24" dev "$tap_local"
    ip link set "$tap_local" up
    ip netns exec "$red" ip link set lo up
    ip netns exec "$red" ip addr add "$subred.2/24" dev "$par_lejano"
    ip netns exec "$red" ip link set "$par_lejano" up
    ip netns exec "$red" env ORVELDATA_DIRECCION="$subred.2" ORVELDATA_CLIENTE="$subred.1" \
      bash "$raiz/scripts/private-server.sh" start "$dir/servidor" >/dev/null
    umask 077
    { cat "$dir/servidor/conexion"; echo "red=$red"; echo "local=$subred.1"; } >"$dir/conexion"
    echo "servidor privado tras un enlace de $ida_y_vuelta ms en $subred.2 (red $red, carpeta $dir)"
    ;;
  *)
    usage
    ;;
esac
