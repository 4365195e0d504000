#!/usr/bin/env bash
# Builds the Debian package (cpack -G DEB), installs it into a fresh Debian 12
# root, starts the installed tool there as its menu entry does, on Qt's
# offscreen platform, and removes the package again.
#
#   probar-paquete.sh BUILD SONDA TRABAJO
#
# BUILD is the configured and built tree, SONDA the probe plugin
# (tests/paquete), TRABAJO a folder for the package, the roots and the
# pictures. TRABAJO/raiz-bookworm, a minimal root from debootstrap, and
# TRABAJO/apt-archivos, the packages apt downloaded into it, are kept for the
# next run; every run installs into a new copy of that root. Needs root
# (chroot, mounts) and Debian's mirror (ORVELDATA_ESPEJO_DEBIAN names another).
#
# Checked: the installed desktop entry and AppStream file pass Debian's
# validators; the tool starts from the entry's Exec line with nothing but the
# package's dependencies; its window is shown with its Spanish buttons, Qt's
# Spanish texts loaded, Liberation Sans as its font, the installed entry as its
# desktop file name and the installed icon as its icon; a click on "Salir"
# ends it with status 0; FreeTDS's ODBC driver (the SQL Server engine loads
# it through unixODBC, or by its path) is there; the man page, compressed as
# Debian keeps them, is what `man orveldata` finds and renders in the root,
# and bash-completion loads the tool's completion by its name; a purge leaves
# none of the package's files behind.
#
# Left in TRABAJO: ventana.png (the window as shown in the root) and
# entrada-menu.png (the menu entry and the icon at each installed size).
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "uso: $0 BUILD SONDA TRABAJO" >&2
  exit 2
fi
construccion=$(realpath "$1")
sonda=$(realpath "$2")
trabajo=$3
mkdir -p "$trabajo"
trabajo=$(realpath "$trabajo")

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: hace falta ser root para chroot y mount"
  exit 77
fi
for programa in cpack file debootstrap unshare chroot dpkg-shlibdeps desktop-file-validate \
                appstreamcli compare; do
  if ! command -v "$programa" >/dev/null; then
    echo "falta $programa (scripts/install-deps.sh lo instala)" >&2
    exit 1
  fi
done

# One run at a time per work folder: they share the cached root.
exec 9>"$trabajo/.cerrojo"
flock 9

espejo=${ORVELDATA_ESPEJO_DEBIAN:-http://deb.debian.org/debian}
base=$trabajo/raiz-bookworm
raiz=$trabajo/raiz-prueba
archivos=$trabajo/apt-archivos
id_escritorio=example.orveldata.OrvelData
inicio=$SECONDS
paso() { echo "== $1 (${SECONDS}s desde el inicio)"; }

# Runs a command inside the root with /proc and the shared package cache
# mounted; the mounts live in a namespace of their own and go with it.
en_raiz() {
  unshare --mount --propagation private -- bash -euc '
    raiz=$1; archivos=$2; shift 2
    mount -t proc proc "$raiz/proc"
    mount -t devpts -o newinstance,ptmxmode=0666 devpts "$raiz/dev/pts"
    mount --bind "$archivos" "$raiz/var/cache/apt/archives"
    exec chroot "$raiz" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
      LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"' bash "$raiz" "$archivos" "$@"
}
apt_raiz() { en_raiz apt-get -o APT::Sandbox::User=root -q -y "$@"; }

paso "paquete"
rm -rf "$trabajo/deb"
cpack -G DEB --config "$construccion/CPackConfig.cmake" -B "$trabajo/deb" >"$trabajo/cpack.log" \
  || { cat "$trabajo/cpack.log"; exit 1; }
paquete=$(ls "$trabajo"/deb/*.deb)
echo "$paquete"
dpkg-deb --field "$paquete" Package Version Architecture Depends Recommends

if [ ! -d "$base" ]; then
  paso "raiz minima de Debian 12 (debootstrap, solo la primera vez)"
  rm -rf --one-file-system "$base.tmp"
  debootstrap --variant=minbase bookworm "$base.tmp" "$espejo" >"$trabajo/debootstrap.log" \
    || { tail -20 "$trabajo/debootstrap.log"; exit 1; }
  cat >"$base.tmp/etc/apt/sources.list" <<FUENTES
deb $espejo bookworm main
deb $espejo bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
FUENTES
  chroot "$base.tmp" apt-get clean
  mv "$base.tmp" "$base"
fi

paso "instalacion en una raiz nueva"
rm -rf --one-file-system "$raiz"
cp -a "$base" "$raiz"
mkdir -p "$archivos"
cp /etc/resolv.conf "$raiz/etc/resolv.conf"
cp "$paquete" "$raiz/tmp/"
apt_raiz update >"$trabajo/apt.log"
apt_raiz install --no-install-recommends "/tmp/$(basename "$paquete")" >>"$trabajo/apt.log" \
  || { tail -30 "$trabajo/apt.log"; exit 1; }
# Packages no mirror has any more leave the shared cache.
apt_raiz autoclean >>"$trabajo/apt.log"
en_raiz dpkg-query -W -f='${Package} ${Version} ${Status}\n' orveldata
en_raiz dpkg -L orveldata >"$trabajo/archivos-del-paquete.txt"

fallos=0
falla() { echo "FALLO: $*"; fallos=$((fallos + 1)); }

paso "pagina de manual y completado de bash"
# man-db and bash-completion are what a desktop has; the package needs
# neither, so they come after it, and man-db's trigger indexes its page.
apt_raiz install --no-install-recommends man-db bash-completion >>"$trabajo/apt.log" \
  || { tail -30 "$trabajo/apt.log"; exit 1; }
pagina=/usr/share/man/man1/orveldata.1.gz
grep -qxF "$pagina" "$trabajo/archivos-del-paquete.txt" || falla "el paquete no trae $pagina"
grep -qxF /usr/share/man/man1/orveldata.1 "$trabajo/archivos-del-paquete.txt" \
  && falla "el paquete trae la pagina de manual sin comprimir"
encontrada=$(en_raiz man -w orveldata 2>&1 || true)
[ "$encontrada" = "$pagina" ] || falla "man -w orveldata da \"$encontrada\", no $pagina"
if en_raiz env MANWIDTH=80 man orveldata >"$trabajo/man.txt" 2>&1 &&
   grep -q 'ESTADO DE SALIDA' "$trabajo/man.txt"; then
  echo "man orveldata: $(wc -l <"$trabajo/man.txt") lineas"
else
  falla "man orveldata no se muestra: $(head -5 "$trabajo/man.txt")"
fi
completado=/usr/share/bash-completion/completions/orveldata
grep -qxF "$completado" "$trabajo/archivos-del-paquete.txt" || falla "el paquete no trae $completado"
# As an interactive shell does on the first Tab: bash-completion finds the
# file by the command's name.
# shellcheck disable=SC2016 # expanded by the root's bash
if ! en_raiz bash -c 'source /usr/share/bash-completion/bash_completion
    _completion_loader orveldata
    COMP_WORDS=(orveldata co); COMP_CWORD=1; _orveldata; [[ ${COMPREPLY[*]} == copiar ]]
    COMP_WORDS=(orveldata copiar --se); COMP_CWORD=2; _orveldata
    [[ ${COMPREPLY[*]} == *--seguir* ]]'; then
  falla "bash-completion no carga el completado de orveldata"
fi

paso "validadores sobre los archivos instalados"
entrada=$raiz/usr/share/applications/$id_escritorio.desktop
metainfo=$raiz/usr/share/metainfo/$id_escritorio.metainfo.xml
if desktop-file-validate "$entrada"; then
  echo "desktop-file-validate: sin avisos"
else
  falla "desktop-file-validate"
fi
# --no-net: the screenshot and home page are on the vendor's own domain,
# which this machine cannot reach.
appstreamcli validate --no-net "$metainfo" || falla "appstreamcli validate"
# The installed tree as a software centre reads it: the component with its
# desktop entry and icons.
appstreamcli validate-tree --no-net "$raiz" || falla "appstreamcli validate-tree"

paso "la herramienta instalada, desde su entrada de menu"
orden=$(sed -n 's/^Exec=//p' "$entrada")
icono=$(sed -n 's/^Icon=//p' "$entrada")
mkdir -p "$raiz/opt/sonda/generic" "$raiz/tmp/xdg"
chmod 700 "$raiz/tmp/xdg"
cp "$sonda" "$raiz/opt/sonda/generic/"
rm -rf "$raiz/tmp/sonda"
estado=0
# shellcheck disable=SC2086 # the Exec line is split into words, as a menu does
en_raiz QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/tmp/xdg QT_PLUGIN_PATH=/opt/sonda \
  QT_QPA_GENERIC_PLUGINS=sonda:/tmp/sonda timeout 60 $orden >"$trabajo/orveldata.log" 2>&1 \
  || estado=$?
cat "$trabajo/orveldata.log"
informe=$raiz/tmp/sonda/informe.txt
if [ ! -f "$informe" ]; then
  falla "la ventana no se mostro en 60 s (estado $estado)"
else
  cat "$informe"
  valor() { sed -n "s/^$1=//p" "$informe"; }
  for boton in Conectar "Crear Base" "Copiar Base de datos" Salir; do
    valor boton | grep -qxF "$boton" || falla "no hay boton \"$boton\""
  done
  [ "$(valor si)" = "&Sí" ] || falla "los textos de Qt en espanol no se cargaron"
  [ "$(valor fuente)" = "Liberation Sans" ] || falla "la fuente es \"$(valor fuente)\""
  [ "$(valor escritorio).desktop" = "$(basename "$entrada")" ] \
    || falla "nombre de escritorio \"$(valor escritorio)\" distinto de la entrada instalada"
  instalado=$raiz/usr/share/icons/hicolor/128x128/apps/$icono.png
  if [ ! -f "$instalado" ]; then
    falla "el icono de la entrada ($icono) no esta instalado a 128 px"
  else
    # The window's icon is 16-bit artwork drawn at 8 bits: a step of rounding.
    distintos=$(compare -metric AE -fuzz 2% "$raiz/tmp/sonda/icono.png" "$instalado" null: 2>&1 \
                || true)
    [ "$distintos" = 0 ] \
      || falla "el icono de la ventana difiere del instalado en $distintos pixeles"
  fi
  grep -qx 'fin=' "$informe" || falla "sin boton Salir que pulsar"
  cp "$raiz/tmp/sonda/ventana.png" "$trabajo/ventana.png"
fi
[ "$estado" = 0 ] || falla "la herramienta termino con estado $estado tras pulsar Salir"
if [ -z "$(find "$raiz/usr/lib" -name libtdsodbc.so -print -quit)" ]; then
  falla "no esta el controlador ODBC de FreeTDS"
fi

# The menu entry as a desktop shows it: a launcher tile (48 px icon over the
# name) and a menu row (24 px icon, name, comment); below, the icon at every
# installed size.
etiqueta() { convert -background white -font Liberation-Sans "$@"; }
hicolor=$raiz/usr/share/icons/hicolor
nombre=$(sed -n 's/^Name=//p' "$entrada")
comentario=$(sed -n 's/^Comment=//p' "$entrada")
dibujo=$trabajo/.dibujo
rm -rf "$dibujo"
mkdir -p "$dibujo"
fila=()
for tam in 16 22 24 32 48 64 128 256; do
  f=$hicolor/${tam}x${tam}/apps/$icono.png
  [ -f "$f" ] || { falla "falta el icono de $tam px"; continue; }
  etiqueta \( "$f" -alpha remove \) -pointsize 12 "label:$tam" -gravity center -append \
    -bordercolor white -border 8 "$dibujo/$tam.png"
  fila+=("$dibujo/$tam.png")
done
if [ -f "$hicolor/48x48/apps/$icono.png" ] && [ -f "$hicolor/24x24/apps/$icono.png" ]; then
  etiqueta \( "$hicolor/48x48/apps/$icono.png" -alpha remove \) -pointsize 13 "label:$nombre" \
    -gravity center -append -bordercolor white -border 10 "$dibujo/lanzador.png"
  etiqueta \( "$hicolor/24x24/apps/$icono.png" -alpha remove \) \
    \( -pointsize 13 "label:$nombre" -pointsize 11 -fill gray30 "label:$comentario" \
       -gravity west -append \) -gravity center +smush 8 -bordercolor white -border 10 \
    "$dibujo/menu.png"
  etiqueta "$dibujo/lanzador.png" "$dibujo/menu.png" -gravity center +append "$dibujo/arriba.png"
  etiqueta "$dibujo/arriba.png" \( "${fila[@]}" -gravity south +append \) -gravity northwest \
    -append +repage "$trabajo/entrada-menu.png"
fi
rm -rf "$dibujo"

paso "desinstalacion"
apt_raiz purge orveldata >>"$trabajo/apt.log" || { tail -30 "$trabajo/apt.log"; exit 1; }
queda_paquete=$(en_raiz dpkg-query -W -f='${db:Status-Status}' orveldata 2>/dev/null || true)
case $queda_paquete in
  "" | not-installed) ;;
  *) falla "el paquete sigue en dpkg: $queda_paquete" ;;
esac
quedan=0
while read -r archivo; do
  if [ -e "$raiz$archivo" ] && [ ! -d "$raiz$archivo" ]; then
    echo "queda $archivo"
    quedan=$((quedan + 1))
  fi
done <"$trabajo/archivos-del-paquete.txt"
[ "$quedan" = 0 ] || falla "$quedan archivos del paquete siguen en la raiz"
auditoria=$(en_raiz dpkg --audit)
[ -z "$auditoria" ] || falla "dpkg --audit: $auditoria"

paso "fin"
echo "duracion: $((SECONDS - inicio)) s"
if [ "$fallos" -ne 0 ]; then
  echo "$fallos fallos; la raiz queda en $raiz"
  exit 1
fi
rm -rf --one-file-system "$raiz"
echo "Imagenes: $trabajo/ventana.png $trabajo/entrada-menu.png"
