#!/bin/sh
# The web servers of the network tests: Debian's nginx as the origin (HTTP and HTTPS) and a second
# one as a mirror, each from its own configuration under DIR, on 127.0.0.1 only, unprivileged
# (as nobody when started by root). The certificate authority and the origin's certificate are
# made here with openssl, for these tests only. `start DIR` writes DIR/servers.txt, which the
# tests read; `stop DIR` ends both servers and removes DIR.
#
#   test_servers.sh start DIR | stop DIR
set -eu

action=${1:?start or stop}
dir=${2:?the servers directory}
nginx=/usr/sbin/nginx

stop() {
  area=$dir
  [ -f "$dir/area" ] && area=$(cat "$dir/area")
  for pid_file in "$area"/run-*/nginx.pid.started; do
    [ -f "$pid_file" ] || continue
    pid=$(cat "$pid_file")
    kill "$pid" 2>/dev/null || true
    # A bounded wait for the server to go, then a kill that cannot be refused.
    tries=0
    while kill -0 "$pid" 2>/dev/null && [ $tries -lt 50 ]; do
      sleep 0.1
      tries=$((tries + 1))
    done
    kill -9 "$pid" 2>/dev/null || true
  done
  [ "$area" != "$dir" ] && rm -rf "$area"
  rm -rf "$dir"
}

make_certificates() {
  ca=$area/ca
  mkdir -p "$ca"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=vornix test authority" \
    -keyout "$ca/ca.key" -out "$ca/ca.pem" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
    -keyout "$ca/server.key" -out "$ca/server.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n' >"$ca/ext.cnf"
  openssl x509 -req -in "$ca/server.csr" -CA "$ca/ca.pem" -CAkey "$ca/ca.key" \
    -CAcreateserial -days 2 -extfile "$ca/ext.cnf" -out "$ca/server.pem" 2>/dev/null
  chmod 0644 "$ca"/*
}

# listening PORT: true once something accepts connections on 127.0.0.1:PORT.
listening() {
  bash -c "exec 3<>/dev/tcp/127.0.0.1/$1" 2>/dev/null
}

# start_server NAME ROOT TLS: starts one nginx on free ports and prints its ports.
start_server() {
  name=$1
  root=$2
  tls=$3
  run=$area/run-$name
  mkdir -p "$run"
  attempt=0
  while [ $attempt -lt 10 ]; do
    attempt=$((attempt + 1))
    port=$(shuf -i 20000-59999 -n 1)
    tls_port=$((port + 1))
    tls_listen=""
    if [ "$tls" = yes ]; then
      tls_listen="listen 127.0.0.1:$tls_port ssl;
      ssl_certificate $area/ca/server.pem;
      ssl_certificate_key $area/ca/server.key;"
    fi
    cat >"$run/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $run/nginx.pid;
error_log $run/error.log;
events { worker_connections 256; }
http {
  access_log off;
  types { application/octet-stream bin; text/plain txt; }
  default_type application/octet-stream;
  client_body_temp_path $run/client_body;
  proxy_temp_path $run/proxy;
  fastcgi_temp_path $run/fastcgi;
  uwsgi_temp_path $run/uwsgi;
  scgi_temp_path $run/scgi;
  server {
    listen 127.0.0.1:$port;
    $tls_listen
    root $root;
  }
}
CONF
    rm -f "$run/nginx.pid" "$run/error.log"
    if [ "$(id -u)" = 0 ]; then
      chown -R 65534:65534 "$run"
      setpriv --reuid=65534 --regid=65534 --clear-groups \
        "$nginx" -c "$run/nginx.conf" -p "$run" </dev/null >/dev/null 2>&1 &
    else
      "$nginx" -c "$run/nginx.conf" -p "$run" </dev/null >/dev/null 2>&1 &
    fi
    pid=$!
    tries=0
    while [ $tries -lt 100 ]; do
      if ! kill -0 "$pid" 2>/dev/null; then
        break  # it could not listen there; another port
      fi
      if listening "$port" && { [ "$tls" != yes ] || listening "$tls_port"; }; then
        echo "$pid" >"$run/nginx.pid.started"
        echo "$port $tls_port"
        return 0
      fi
      sleep 0.05
      tries=$((tries + 1))
    done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  echo "test_servers.sh: nginx $name did not start; its log:" >&2
  cat "$run/error.log" >&2 || true
  return 1
}

case $action in
  stop)
    stop
    ;;
  start)
    [ -d "$dir" ] && stop
    mkdir -p "$dir"
    chmod 0755 "$dir"
    # nginx runs as nobody under root: what it serves must be reachable for nobody, which a
    # build tree under a private home is not. Then the servers' files go to a folder of their own.
    area=$dir
    if [ "$(id -u)" = 0 ] &&
      ! setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$dir" 2>/dev/null; then
      area=$(mktemp -d "${TMPDIR:-/tmp}/vornix-test-servers-XXXXXX")
      chmod 0755 "$area"
      echo "$area" >"$dir/area"
    fi
    mkdir -p "$area/www" "$area/mirror-www"
    chmod 0755 "$area/www" "$area/mirror-www"
    make_certificates
    ports=$(start_server origin "$area/www" yes) || exit 1
    set -- $ports
    origin_port=$1
    origin_tls_port=$2
    ports=$(start_server mirror "$area/mirror-www" no) || exit 1
    set -- $ports
    mirror_port=$1
    cat >"$dir/servers.txt.new" <<LIST
origin http://127.0.0.1:$origin_port
origin_https https://localhost:$origin_tls_port
mirror http://127.0.0.1:$mirror_port
origin_root $area/www
mirror_root $area/mirror-www
ca $area/ca/ca.pem
LIST
    mv "$dir/servers.txt.new" "$dir/servers.txt"
    ;;
  *)
    echo "usage: test_servers.sh start|stop DIR" >&2
    exit 2
    ;;
esac
