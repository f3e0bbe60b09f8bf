#!/usr/bin/env bash
# A TLS site on 127.0.0.1 for the WinHTTP tests, served natively by openssl s_server:
#   tls_site.sh start DIR   makes two test authorities and two servers in DIR:
#                           trusted-ca.pem issues the certificate of the server on the port
#                           in trusted.port, untrusted-ca.pem that of untrusted.port; each
#                           serves DIR/site, whose files hold whole HTTP responses
#                           (/hello.txt answers "hello over tls" with a Content-Length,
#                           /to-plain.txt redirects to plain http).
#                           nginx serves DIR/static over TLS (the trusted certificate) on
#                           the port in static.port, for the end-to-end run, and the
#                           same files slowly under /slow/.
#   tls_site.sh stop DIR    stops the servers.
set -euo pipefail
action=$1
dir=$2

stop() {
  for name in trusted untrusted static; do
    if [ -f "$dir/$name.pid" ]; then
      kill "$(cat "$dir/$name.pid")" 2>/dev/null || true
      rm -f "$dir/$name.pid"
    fi
  done
}

issue() {  # issue NAME: an authority NAME-ca and a server certificate NAME for 127.0.0.1
  local name=$1
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Morvane test $name CA" \
    -keyout "$dir/$name-ca.key" -out "$dir/$name-ca.pem" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$dir/$name.key" -out "$dir/$name.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1,DNS:127.0.0.1\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' \
    >"$dir/$name.ext"
  openssl x509 -req -in "$dir/$name.csr" -CA "$dir/$name-ca.pem" -CAkey "$dir/$name-ca.key" \
    -CAcreateserial -days 2 -extfile "$dir/$name.ext" -out "$dir/$name.pem" 2>/dev/null
}

serve() {  # serve NAME: s_server on a free port, its port in NAME.port
  local name=$1
  rm -f "$dir/$name.log" "$dir/$name.port"
  (cd "$dir/site" && exec openssl s_server -HTTP -accept 127.0.0.1:0 \
     -cert "$dir/$name.pem" -key "$dir/$name.key" >"$dir/$name.log" 2>&1) &
  echo $! >"$dir/$name.pid"
  for _ in $(seq 100); do
    if grep -q '^ACCEPT' "$dir/$name.log" 2>/dev/null; then
      sed -n 's/^ACCEPT .*:\([0-9]*\)$/\1/p' "$dir/$name.log" | head -1 >"$dir/$name.port"
      return 0
    fi
    sleep 0.05
  done
  echo "tls_site: $name server did not start" >&2
  cat "$dir/$name.log" >&2
  return 1
}

# A port on 127.0.0.1 that nothing answers on.
free_port() {
  local port
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

nginx_static() {  # nginx for DIR/static, its port in static.port
  mkdir -p "$dir/static" "$dir/nginx"
  local port
  for _ in 1 2 3 4 5; do
    port=$(free_port)
    cat >"$dir/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $dir/nginx/nginx.pid;
error_log $dir/nginx/error.log;
events { worker_connections 256; }
http {
  access_log $dir/nginx/access.log;
  client_body_temp_path $dir/nginx; proxy_temp_path $dir/nginx;
  fastcgi_temp_path $dir/nginx; uwsgi_temp_path $dir/nginx; scgi_temp_path $dir/nginx;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $dir/trusted.pem;
    ssl_certificate_key $dir/trusted.key;
    root $dir/static;
    location / { }
    # The same files at a quarter of a megabyte a second: a download that lasts long
    # enough to be watched.
    location /slow/ { alias $dir/static/; limit_rate 256k; }
  }
}
CONF
    /usr/sbin/nginx -p "$dir/nginx" -c "$dir/nginx/nginx.conf" -e "$dir/nginx/error.log" \
      </dev/null >/dev/null 2>&1 &
    echo $! >"$dir/static.pid"
    for _ in $(seq 100); do
      if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        echo "$port" >"$dir/static.port"
        return 0
      fi
      kill -0 "$(cat "$dir/static.pid")" 2>/dev/null || break
      sleep 0.05
    done
    kill "$(cat "$dir/static.pid")" 2>/dev/null || true
  done
  echo "tls_site: nginx did not start" >&2
  cat "$dir/nginx/error.log" >&2 || true
  return 1
}

case "$action" in
  start)
    stop
    mkdir -p "$dir/site"
    printf 'HTTP/1.1 200 OK\r\nContent-Length: 14\r\nConnection: close\r\n\r\nhello over tls' \
      >"$dir/site/hello.txt"
    # A redirect down to plain http (port 1: nothing may ever be asked there).
    printf 'HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/clear\r\nContent-Length: 0\r\nConnection: close\r\n\r\n' \
      >"$dir/site/to-plain.txt"
    issue trusted
    issue untrusted
    serve trusted
    serve untrusted
    nginx_static
    ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
