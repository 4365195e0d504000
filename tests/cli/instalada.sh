#!/usr/bin/env bash
# The install puts the executable, its man page and its bash completion in
# place, and the installed executable copies a database of the private server
# without a display.
#   instalada.sh BUILD SERVIDOR_PRUEBA_DIR
set -euo pipefail
construccion=$1
servidor_dir=$2
raiz=$(mktemp -d "${TMPDIR:-/tmp}/orveldata-instalada.XXXXXX")
trap 'rm -rf "$raiz"' EXIT
cmake --install "$construccion" --prefix "$raiz/usr" >/dev/null

env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$raiz/usr/bin/orveldata" copiar --help \
  | grep -q '^Estado de salida:'
estado=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$raiz/usr/bin/orveldata" copiar --servidor x 2>/dev/null || estado=$?
[ "$estado" -eq 64 ] || { echo "uso incorrecto: estado $estado, no 64" >&2; exit 1; }

pagina="$raiz/usr/share/man/man1/orveldata.1.gz"
[ -f "$pagina" ] || { echo "falta la pagina de manual, comprimida" >&2; exit 1; }
gzip -t "$pagina" || { echo "la pagina de manual no es un gzip sano" >&2; exit 1; }
if command -v man >/dev/null; then
  texto=$(MANWIDTH=80 man -l "$pagina" 2>&1)
  grep -q 'ESTADO DE SALIDA' <<<"$texto" || { echo "la pagina no se muestra: $texto" >&2; exit 1; }
fi

completado="$raiz/usr/share/bash-completion/completions/orveldata"
[ -f "$completado" ] || { echo "falta el completado de bash" >&2; exit 1; }
bash -c "source '$completado'; complete -p orveldata" >/dev/null
bash -c "source '$completado'; COMP_WORDS=(orveldata copiar --se); COMP_CWORD=2; _orveldata; [[ \${COMPREPLY[*]} == *--seguir* ]]"
# Another destination server: its options, and a file after its password file's.
bash -c "source '$completado'; COMP_WORDS=(orveldata copiar --servidor-d); COMP_CWORD=2; _orveldata; [[ \${COMPREPLY[*]} == --servidor-destino ]]"
bash -c "cd '$raiz/usr/bin'; source '$completado'; COMP_WORDS=(orveldata copiar --archivo-contrasena-destino orv); COMP_CWORD=3; _orveldata; [[ \${COMPREPLY[*]} == orveldata ]]"
# A copy on the private server, by the installed executable, as a timer runs it.
conexion="$servidor_dir/conexion"
dato() { sed -n "s/^$1=//p" "$conexion"; }
# The tool trusts the test authority that signed the server's certificate.
confianza=()
[ -z "$(dato autoridad)" ] || confianza=(SSL_CERT_FILE="$(dato autoridad)")
origen=cli_instalada_o destino=cli_instalada_d
raiz_sql() { mariadb --no-defaults --socket="$(dato socket)" -uroot -N -B "$@"; }
trap 'raiz_sql -e "DROP DATABASE IF EXISTS $origen; DROP DATABASE IF EXISTS $destino" || true; rm -rf "$raiz"' EXIT
raiz_sql -e "DROP DATABASE IF EXISTS $origen; DROP DATABASE IF EXISTS $destino;
  CREATE DATABASE $origen; CREATE DATABASE $destino;
  CREATE TABLE $origen.t (id INT PRIMARY KEY); INSERT INTO $origen.t VALUES (1), (2), (3);"
umask 077
dato contrasena > "$raiz/contrasena"
env -i PATH=/usr/bin:/bin HOME="$raiz" "${confianza[@]}" "$raiz/usr/bin/orveldata" copiar \
  -s "$(dato servidor)" -u "$(dato usuario)" --origen $origen --destino $destino \
  --archivo-contrasena "$raiz/contrasena" > "$raiz/informe.txt" 2> "$raiz/errores.txt" \
  || { echo "la copia termino con $?:" >&2; cat "$raiz/errores.txt" >&2; exit 1; }
grep -q '^Tabla t: 3 filas en' "$raiz/informe.txt" || { cat "$raiz/informe.txt" >&2; exit 1; }
[ "$(raiz_sql -e "SELECT COUNT(*) FROM $destino.t")" = 3 ]
if grep -qF "$(dato contrasena)" "$raiz/informe.txt" "$raiz/errores.txt"; then
  echo "la contrasena aparece en la salida" >&2; exit 1
fi
if grep -q $'\e' "$raiz/errores.txt"; then
  echo "caracteres de control en la salida de errores, que no es una terminal" >&2; exit 1
fi
# On a terminal the progress is one line redrawn in place.
if command -v script >/dev/null; then
  env -i PATH=/usr/bin:/bin HOME="$raiz" "${confianza[@]}" TERM=xterm script -qec \
    "'$raiz/usr/bin/orveldata' copiar -s '$(dato servidor)' -u '$(dato usuario)' --origen $origen --destino $destino --archivo-contrasena '$raiz/contrasena' > /dev/null" \
    /dev/null > "$raiz/terminal.txt" 2>&1 || true
  grep -q $'\r\e\[K\[0:00\]' "$raiz/terminal.txt" || { echo "sin linea redibujada:" >&2; cat -v "$raiz/terminal.txt" >&2; exit 1; }
fi
echo bien
