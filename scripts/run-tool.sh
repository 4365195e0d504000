#!/usr/bin/env bash
# The demo: builds the tool, starts a private MariaDB server of its own
# (BUILD/servidor-demo), loads the sample databases (scripts/demo.sql: the shop
# "tienda" and the empty "tienda_copia"), says what to type in the window,
# opens the tool, and stops the server when the tool closes.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# ORVELDATA_BUILD_DIR picks another build folder than the preset's "build".
if [ -n "${ORVELDATA_BUILD_DIR:-}" ]; then
  construccion=$ORVELDATA_BUILD_DIR
  cmake -S . -B "$construccion" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$construccion" --target orveldata
else
  construccion=build
  cmake --preset default >/dev/null
  cmake --build --preset default --target orveldata
fi

carpeta=${ORVELDATA_DEMO_DIR:-$PWD/$construccion/servidor-demo}
parar() { bash scripts/private-server.sh stop "$carpeta" || true; }
trap parar EXIT
trap 'exit 130' INT TERM
# The demo server's certificate is signed by an authority of the demo's own,
# which the tool started here trusts beside the system's: it connects
# verified, with no certificate to accept into the user's settings.
bash scripts/private-server.sh start "$carpeta" --autoridad="$carpeta-autoridad" >/dev/null

dato() { sed -n "s/^$1=//p" "$carpeta/conexion"; }
confianza="$carpeta-autoridad/confianza.pem"
cat /etc/ssl/certs/ca-certificates.crt "$(dato autoridad)" >"$confianza" 2>/dev/null ||
  cp "$(dato autoridad)" "$confianza"
mariadb --no-defaults --socket="$(dato socket)" -uroot <scripts/demo.sql

cat <<TEXTO

  Servidor de demostracion listo (se detiene al cerrar la herramienta).
  Escriba en la ventana:
    Servidor:    $(dato servidor)
    Usuario:     $(dato usuario)
    Contrasena:  $(dato contrasena)
  Bases de ejemplo: "tienda" (origen) y "tienda_copia" (destino vacio).

TEXTO
SSL_CERT_FILE="$confianza" "./$construccion/app/orveldata" "$@"
