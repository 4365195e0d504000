#!/usr/bin/env bash
# A throwaway MariaDB server of our own, for the tests and the demo.
#
#   private-server.sh start DIR [PORT] [--galera]   initialise DIR and start a server in it
#   private-server.sh stop DIR                      stop the server of DIR (by its pid)
#
# TLS: by default the server offers it with a self-signed certificate made for
# the run (CN and address 127.0.0.1). --sin-tls starts it without TLS;
# --certificado=FILE --clave=FILE start it with that certificate and key.
# With --autoridad=DIR (or ORVELDATA_AUTORIDAD_PRUEBA=DIR) the certificate
# made for the run is signed by a test authority kept in DIR
# (DIR/autoridad.pem, made once), so that a client trusting that authority
# (SSL_CERT_FILE=DIR/autoridad.pem) verifies every server started so;
# DIR/conexion then names it (autoridad=...).
#
# --galera (or ORVELDATA_GALERA=1) starts the server as a Galera node that
# forms a cluster of its own (galera-4), with its group and state-transfer
# ports picked free like the client port, so that nodes started side by side
# never share one. --galera-join=DIR2 starts a node that joins the cluster of
# the node of DIR2 instead, receiving its whole state from it by rsync (the
# login and its password with it).
#
# The server listens on 127.0.0.1 only, with its own data folder, port,
# socket and pid file under DIR, and a login "orvel" with a password made for
# the run. DIR/conexion holds what a client needs (readable by its owner only):
#   servidor=mariadb://127.0.0.1:PORT
#   usuario=orvel
#   contrasena=...
#   socket=...
# Starting again in the same DIR first stops a server left there by an earlier
# run, then begins from an empty data folder.
#
# ORVELDATA_DIRECCION=ADDR makes it listen on ADDR instead of 127.0.0.1 (the
# address of a network namespace of its own), and ORVELDATA_CLIENTE=ADDR lets
# the login in from that client address as well.
set -euo pipefail

usage() { echo "uso: $0 start DIR [PORT] | stop DIR" >&2; exit 2; }

galera=${ORVELDATA_GALERA:-}
escucha=${ORVELDATA_DIRECCION:-127.0.0.1}
cliente=${ORVELDATA_CLIENTE:-}
unirse=""
sin_tls=""
firmado_por=""
certificado_dado=""
clave_dada=""
argumentos=()
for a in "$@"; do
  case "$a" in
    --galera) galera=1 ;;
    --galera-join=*) galera=1; unirse=${a#--galera-join=} ;;
    --sin-tls) sin_tls=1 ;;
    --autoridad=*) ORVELDATA_AUTORIDAD_PRUEBA=${a#--autoridad=} ;;
    --certificado=*) certificado_dado=${a#--certificado=} ;;
    --clave=*) clave_dada=${a#--clave=} ;;
    *) argumentos+=("$a") ;;
  esac
done
set -- "${argumentos[@]}"
[ $# -ge 2 ] || usage
accion=$1
mkdir -p "$2"
dir=$(cd "$2" && pwd)
pidfile="$dir/mysqld.pid"
conexion="$dir/conexion"

vivo() { [ -n "${1:-}" ] && kill -0 "$1" 2>/dev/null; }

# The pid of the server recorded in DIR, only if that process is still a
# mariadbd started on this folder (a recycled pid is left alone).
pid_servidor() {
  local pid=""
  [ -s "$pidfile" ] && pid=$(tr -dc '0-9' <"$pidfile")
  [ -z "$pid" ] && [ -s "$dir/pid" ] && pid=$(tr -dc '0-9' <"$dir/pid")
  if vivo "$pid" && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q -- "--datadir=$dir/data"; then
    echo "$pid"
  fi
}

parar() {
  local pid
  pid=$(pid_servidor)
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 600); do
      vivo "$pid" || break
      sleep 0.1
    done
    if vivo "$pid"; then
      echo "el servidor $pid no termino en 60 s; se lo detiene a la fuerza" >&2
      kill -KILL "$pid" 2>/dev/null || true
      for _ in $(seq 1 100); do vivo "$pid" || break; sleep 0.1; done
    fi
  fi
  rm -f "$pidfile" "$dir/pid" "$conexion"
  if [ -s "$dir/socketdir" ]; then
    rm -rf -- "$(cat "$dir/socketdir")"
    rm -f "$dir/socketdir"
  fi
}

puerto_libre() {
  local p
  for _ in $(seq 1 200); do
    p=$(( 20000 + RANDOM % 40000 ))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
      echo "$p"
      return 0
    fi
  done
  echo "no se encontro un puerto libre" >&2
  return 1
}

case "$accion" in
  stop)
    parar
    ;;
  start)
    puerto_pedido=${3:-}
    parar
    for programa in mariadb-install-db mariadbd mariadb mariadb-admin; do
      command -v "$programa" >/dev/null || [ -x "/usr/sbin/$programa" ] || {
        echo "falta $programa: bash scripts/install-deps.sh lo instala" >&2; exit 1; }
    done
    mariadbd=$(command -v mariadbd || echo /usr/sbin/mariadbd)
    usuario_so=()
    [ "$(id -u)" -eq 0 ] && usuario_so=(--user=root)

    rm -rf -- "$dir/data" "$dir/tmp"
    # A server that starts removes every temporary table file in its tmpdir:
    # with the shared /tmp, one starting beside another one's bootstrap
    # would take the bootstrap's tables away. Each keeps its own.
    mkdir -p "$dir/data" "$dir/tmp"
    # A socket path longer than the system allows (about 107 bytes) cannot be
    # bound: such a folder gets its socket in a short temporary one.
    socket="$dir/mysqld.sock"
    if [ ${#socket} -gt 100 ]; then
      corto=$(mktemp -d /tmp/orveldata-sock.XXXXXX)
      echo "$corto" >"$dir/socketdir"
      socket="$corto/mysqld.sock"
    fi
    # --force: a machine whose own name does not resolve (no
    # /etc/hosts entry) must still get its server.
    if ! mariadb-install-db --no-defaults "${usuario_so[@]}" --datadir="$dir/data" \
         --tmpdir="$dir/tmp" --auth-root-authentication-method=socket --skip-test-db --force \
         >"$dir/install.log" 2>&1; then
      cat "$dir/install.log" >&2
      exit 1
    fi

    # The server offers TLS, as a real one would, when openssl can make it a
    # certificate; the clients then encrypt their connection.
    tls=()
    if [ -n "$certificado_dado" ]; then
      tls=(--ssl-cert="$(realpath "$certificado_dado")" --ssl-key="$(realpath "$clave_dada")")
    elif [ -z "$sin_tls" ] && command -v openssl >/dev/null; then
      mkdir -p "$dir/tls"
      if [ -n "${ORVELDATA_AUTORIDAD_PRUEBA:-}" ]; then
        autoridad_hecha() {
          [ -s "$autoridad/autoridad.pem" ] && [ -s "$autoridad/autoridad-clave.pem" ] &&
            openssl x509 -in "$autoridad/autoridad.pem" -noout -checkend 86400 >/dev/null 2>&1
        }
        mkdir -p "$ORVELDATA_AUTORIDAD_PRUEBA"
        autoridad=$(cd "$ORVELDATA_AUTORIDAD_PRUEBA" && pwd)
        # Servers started side by side share the one authority.
        (
          flock 9
          if ! autoridad_hecha; then
            openssl req -x509 -newkey rsa:2048 -nodes -days 365 \
              -subj "/CN=Autoridad de prueba de orveldata" \
              -keyout "$autoridad/autoridad-clave.pem.tmp" -out "$autoridad/autoridad.pem.tmp" \
              >>"$autoridad/openssl.log" 2>&1
            mv "$autoridad/autoridad-clave.pem.tmp" "$autoridad/autoridad-clave.pem"
            mv "$autoridad/autoridad.pem.tmp" "$autoridad/autoridad.pem"
          fi
        ) 9>"$autoridad/.cerrojo"
        # Named for the address it listens on and for this machine, by
        # which a client may reach that address too.
        equipo=$(hostname 2>/dev/null || echo localhost)
        nombres="IP:127.0.0.1"
        [ "$escucha" = 127.0.0.1 ] || nombres="IP:$escucha,$nombres"
        if openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
             -keyout "$dir/tls/clave.pem" -out "$dir/tls/pedido.pem" >"$dir/tls/openssl.log" 2>&1 &&
           openssl x509 -req -in "$dir/tls/pedido.pem" -days 3 -CA "$autoridad/autoridad.pem" \
             -CAkey "$autoridad/autoridad-clave.pem" -CAcreateserial -CAserial "$dir/tls/serie" \
             -extfile <(printf 'subjectAltName=%s,DNS:localhost,DNS:%s\nbasicConstraints=CA:FALSE\n' "$nombres" "$equipo") \
             -out "$dir/tls/certificado.pem" >>"$dir/tls/openssl.log" 2>&1; then
          tls=(--ssl-cert="$dir/tls/certificado.pem" --ssl-key="$dir/tls/clave.pem")
          firmado_por="$autoridad/autoridad.pem"
        fi
      elif openssl req -x509 -newkey rsa:2048 -nodes -days 3 -subj "/CN=127.0.0.1" \
           -keyout "$dir/tls/clave.pem" -out "$dir/tls/certificado.pem" >"$dir/tls/openssl.log" 2>&1; then
        tls=(--ssl-cert="$dir/tls/certificado.pem" --ssl-key="$dir/tls/clave.pem")
      fi
    fi

    iniciado=""
    for intento in 1 2 3 4 5; do
      puerto=${puerto_pedido:-$(puerto_libre)}
      nodo=()
      if [ -n "$galera" ]; then
        [ -e /usr/lib/galera/libgalera_smm.so ] || {
          echo "falta galera-4: bash scripts/install-deps.sh lo instala" >&2; exit 1; }
        grupo=$(puerto_libre)
        estado=$(puerto_libre)
        sst=$(puerto_libre)
        direccion="gcomm://"
        if [ -n "$unirse" ]; then
          [ -s "$unirse/puerto-galera" ] || { echo "no hay un nodo en $unirse" >&2; exit 1; }
          direccion="gcomm://127.0.0.1:$(cat "$unirse/puerto-galera")"
        fi
        # rsync's daemon, started as root, writes as "nobody" unless told
        # otherwise, and the state transfer's own configuration does not:
        # a node run as root takes it through a copy of the method that does.
        metodo=rsync
        camino=$PATH
        if [ "$(id -u)" -eq 0 ] && [ -x /usr/bin/wsrep_sst_rsync ]; then
          mkdir -p "$dir/bin"
          ln -sf /usr/bin/wsrep_sst_common "$dir/bin/wsrep_sst_common"
          sed 's/^use chroot = no$/use chroot = no\nuid = root\ngid = root/' /usr/bin/wsrep_sst_rsync \
            >"$dir/bin/wsrep_sst_rsync_raiz"
          chmod 755 "$dir/bin/wsrep_sst_rsync_raiz"
          metodo=rsync_raiz
          camino="$dir/bin:$PATH"
        fi
        nodo=(--wsrep-on=ON --wsrep-provider=/usr/lib/galera/libgalera_smm.so
          --wsrep-cluster-address="$direccion" --wsrep-cluster-name=orveldata
          --wsrep-node-name="nodo$puerto" --wsrep-node-address="127.0.0.1:$grupo"
          --wsrep-node-incoming-address="127.0.0.1:$puerto"
          --wsrep-sst-receive-address="127.0.0.1:$sst" --wsrep-sst-method="$metodo"
          "--wsrep-provider-options=gmcast.listen_addr=tcp://127.0.0.1:$grupo;ist.recv_addr=127.0.0.1:$estado;gcache.size=64M"
          --binlog-format=ROW --innodb-autoinc-lock-mode=2 --default-storage-engine=InnoDB)
        echo "$grupo" >"$dir/puerto-galera"
      fi
      : >"$dir/error.log"
      PATH=${camino:-$PATH} setsid "$mariadbd" --no-defaults "${usuario_so[@]}" --datadir="$dir/data" --tmpdir="$dir/tmp" \
        --bind-address="$escucha" --port="$puerto" --socket="$socket" --pid-file="$pidfile" \
        --log-error="$dir/error.log" --skip-name-resolve --innodb-log-file-size=8M \
        --innodb-buffer-pool-size=128M --max-connections=200 "${tls[@]}" "${nodo[@]}" \
        </dev/null >/dev/null 2>&1 &
      echo $! >"$dir/pid"
      for _ in $(seq 1 "$([ -n "$unirse" ] && echo 1800 || echo 300)"); do
        if mariadb-admin --no-defaults --socket="$socket" -uroot ping >/dev/null 2>&1; then
          iniciado=1
          break
        fi
        vivo "$(cat "$dir/pid")" || break
        sleep 0.1
      done
      [ -n "$iniciado" ] && break
      parar_pid=$(cat "$dir/pid")
      vivo "$parar_pid" && { kill -TERM "$parar_pid"; wait "$parar_pid" 2>/dev/null || true; }
      # Another program took the port between the check and the bind: try another.
      if [ -z "$puerto_pedido" ] && grep -q 'Address already in use\|Do you already have another' "$dir/error.log"; then
        continue
      fi
      break
    done
    if [ -z "$iniciado" ]; then
      echo "el servidor no arranco; su registro:" >&2
      tail -n 30 "$dir/error.log" >&2
      exit 1
    fi

    # A node takes statements once it belongs to a primary component and
    # synced with it.
    if [ -n "$galera" ]; then
      listo=""
      for _ in $(seq 1 600); do
        if [ "$(mariadb --no-defaults --socket="$socket" -uroot -N -B \
               -e "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME='WSREP_READY'" 2>/dev/null)" = ON ]; then
          listo=1
          break
        fi
        sleep 0.1
      done
      if [ -z "$listo" ]; then
        echo "el nodo no quedo sincronizado; su registro:" >&2
        tail -n 30 "$dir/error.log" >&2
        exit 1
      fi
    fi

    if [ -n "$unirse" ]; then
      # The login came with the cluster's state.
      contrasena=$(sed -n 's/^contrasena=//p' "$unirse/conexion")
    else
    contrasena=$(head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 24)
    # The password goes to the client on its standard input, never on a command line.
    mariadb --no-defaults --socket="$socket" -uroot <<SQL
CREATE USER 'orvel'@'127.0.0.1' IDENTIFIED BY '$contrasena';
CREATE USER 'orvel'@'localhost' IDENTIFIED BY '$contrasena';
GRANT ALL PRIVILEGES ON *.* TO 'orvel'@'127.0.0.1' WITH GRANT OPTION;
GRANT ALL PRIVILEGES ON *.* TO 'orvel'@'localhost' WITH GRANT OPTION;
SQL
    if [ -n "$cliente" ]; then
      mariadb --no-defaults --socket="$socket" -uroot <<SQL
CREATE USER 'orvel'@'$cliente' IDENTIFIED BY '$contrasena';
GRANT ALL PRIVILEGES ON *.* TO 'orvel'@'$cliente' WITH GRANT OPTION;
SQL
    fi
    fi
    umask 077
    {
      echo "servidor=mariadb://$escucha:$puerto"
      echo "usuario=orvel"
      echo "contrasena=$contrasena"
      echo "socket=$socket"
      echo "puerto=$puerto"
      [ -z "$firmado_por" ] || echo "autoridad=$firmado_por"
    } >"$conexion.tmp"
    mv "$conexion.tmp" "$conexion"
    echo "servidor privado en $escucha:$puerto (carpeta $dir)"
    ;;
  *)
    usage
    ;;
esac
