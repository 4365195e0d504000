#!/usr/bin/env bash
# Remakes the icon sizes in app/escritorio/iconos/ that the install puts in the
# hicolor theme. Run by hand when the artwork changes; the build uses the
# committed files and needs neither tool.
#   up to 128 px: app/imagenes/icono.png (the window's own icon) scaled down,
#                 128 itself copied, so the menu and the window show one picture;
#   256 px:       app/escritorio/orveldata.svg, the same drawing as a vector.
# Needs imagemagick and librsvg2-bin (rsvg-convert).
set -euo pipefail
cd "$(dirname "$0")/.."
origen=app/imagenes/icono.png
destino=app/escritorio/iconos
mkdir -p "$destino"
for n in 16 22 24 32 48 64; do
  convert "$origen" -filter Lanczos -resize "${n}x${n}" -strip "PNG32:$destino/$n.png"
done
cp "$origen" "$destino/128.png"
rsvg-convert -w 256 -h 256 app/escritorio/orveldata.svg | convert - -strip "PNG32:$destino/256.png"
