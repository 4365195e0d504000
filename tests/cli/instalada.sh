#!/usr/bin/env bash
# The install puts the executable, its man page and its bash completion in
# place, and the installed executable answers without a display.
#   instalada.sh BUILD
set -euo pipefail
construccion=$1
raiz=$(mktemp -d "${TMPDIR:-/tmp}/orveldata-instalada.XXXXXX")
trap 'rm -rf "$raiz"' EXIT
cmake --install "$construccion" --prefix "$raiz/usr" >/dev/null

env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$raiz/usr/bin/orveldata" copiar --help \
  | grep -q '^Estado de salida:'
estado=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$raiz/usr/bin/orveldata" copiar --servidor x 2>/dev/null || estado=$?
[ "$estado" -eq 64 ] || { echo "uso incorrecto: estado $estado, no 64" >&2; exit 1; }

pagina="$raiz/usr/share/man/man1/orveldata.1"
[ -f "$pagina" ] || { echo "falta la pagina de manual" >&2; exit 1; }
if command -v man >/dev/null; then
  texto=$(MANWIDTH=80 man -l "$pagina" 2>&1)
  grep -q 'ESTADO DE SALIDA' <<<"$texto" || { echo "la pagina no se muestra: $texto" >&2; exit 1; }
fi

completado="$raiz/usr/share/bash-completion/completions/orveldata"
[ -f "$completado" ] || { echo "falta el completado de bash" >&2; exit 1; }
bash -c "source '$completado'; complete -p orveldata" >/dev/null
bash -c "source '$completado'; COMP_WORDS=(orveldata copiar --se); COMP_CWORD=2; _orveldata; [[ \${COMPREPLY[*]} == *--seguir* ]]"
echo bien
