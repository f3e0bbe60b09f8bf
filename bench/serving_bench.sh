#!/usr/bin/env bash
# Serving at scale, measured on this machine:
#  1. two launchers install the same 1 GiB release through nginx with proxy_cache (a CDN
#     stand-in) in front of an origin that runs the configuration of docs/serving.md: the
#     blob bytes the origin sends for each install, from its access log;
#  2. `verify --deep` of that release over HTTPS against curl --parallel-max 4 fetching the
#     same blobs into /dev/null plus sha256sum hashing them, in the same run, with the ratio.
#
# usage: bench/serving_bench.sh [build-folder]   (default: build; needs MorvaneLauncher and
#        morvane-release built there). KEEP=1 keeps the work folder.
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
tool=$build/morvane-release
launcher=$build/MorvaneLauncher
for program in "$tool" "$launcher"; do
  [ -x "$program" ] || { echo "no $program: build it first" >&2; exit 2; }
done
for program in nginx curl openssl python3 sha256sum; do
  command -v "$program" >/dev/null || { echo "missing $program (scripts/bootstrap)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/serving-bench.XXXXXX)
chmod 755 "$work"
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  if [ "${KEEP:-0}" = 1 ]; then echo "work folder kept: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

echo "making and publishing the 1 GiB release (64 files of 16 MiB)..." >&2
mkdir -p "$work/game/bin"
cp /bin/true "$work/game/bin/game"
for i in $(seq -w 1 64); do
  head -c $((16 * 1024 * 1024)) /dev/urandom >"$work/game/pack$i.bin"
done
"$tool" publish "$work/game" "$work/site" --version 1.0 --executable bin/game >/dev/null
chmod -R a+rX "$work/site"

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
  -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
origin=$(free_port)
edge=$(free_port)

# The documented server block, with this run's address, certificate and folder.
python3 - "$src/docs/serving.md" "$origin" "$work" >"$work/site.conf" <<'EOF'
import sys
doc, port, work = open(sys.argv[1]).read(), sys.argv[2], sys.argv[3]
block = doc.split("```nginx\n", 1)[1].split("```", 1)[0]
for a, b in [("listen 443 ssl;", "listen 127.0.0.1:%s ssl;" % port),
             ("/etc/ssl/certs/game.example.com.pem", work + "/cert.pem"),
             ("/etc/ssl/private/game.example.com.key", work + "/key.pem"),
             ("root /srv/morvane/site;", "root %s/site;" % work)]:
    assert block.count(a) == 1, a
    block = block.replace(a, b)
print(block)
EOF
mkdir -p "$work/nginx/tmp" "$work/nginx/cache"
cat >"$work/nginx/nginx.conf" <<EOF
daemon off;
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 1024; }
http {
  log_format bytes '\$request_method \$uri \$status \$body_bytes_sent \$upstream_cache_status';
  access_log $work/nginx/origin.log bytes;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  default_type application/octet-stream;
  sendfile on;
  include $work/site.conf;
  proxy_cache_path $work/nginx/cache levels=1:2 keys_zone=edge:10m max_size=8g inactive=7d use_temp_path=off;
  server {
    listen 127.0.0.1:$edge ssl;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    access_log $work/nginx/edge.log bytes;
    location / {
      proxy_pass https://127.0.0.1:$origin;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_cache edge;
      proxy_cache_revalidate on;
      proxy_cache_lock on;
      proxy_cache_lock_timeout 1h;
    }
  }
}
EOF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
nginx_pid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null --cacert "$work/cert.pem" "https://127.0.0.1:$edge/" && break
  sleep 0.1
done

origin_blob_bytes() {
  awk '$2 ~ /^\/game\/blobs\// { s += $4 } END { print s + 0 }' "$work/nginx/origin.log"
}

echo "== 1. two launchers through the caching proxy" >&2
"$tool" stamp --site "https://127.0.0.1:$edge" "$launcher" "$work/MorvaneLauncher" >/dev/null
for player in one two; do
  home=$work/home-$player
  mkdir -p "$home"
  cp "$work/MorvaneLauncher" "$home/MorvaneLauncher"
  chmod 755 "$home/MorvaneLauncher"
  before=$(origin_blob_bytes)
  start=$(date +%s.%N)
  env -u DISPLAY -u WAYLAND_DISPLAY MORVANE_LAUNCHER_HOME="$home" SSL_CERT_FILE="$work/cert.pem" \
    "$home/MorvaneLauncher" 2>"$work/launcher-$player.err" || true
  end=$(date +%s.%N)
  after=$(origin_blob_bytes)
  installed=$(grep -c "installed 1.0: 65 files" "$home/launcher.log" || true)
  hits=$(awk '$2 ~ /^\/game\/blobs\// && $5 == "HIT"' "$work/nginx/edge.log" | wc -l)
  python3 -c "print('player $player: installed=$installed in %.1f s; origin sent %d blob bytes; edge HITs so far $hits' % ($end - $start, $after - $before))"
done

echo "== 2. verify --deep against curl --parallel-max 4 + sha256sum" >&2
urls=$work/urls
: >"$urls"
for blob in "$work/site/game/blobs/"*; do
  echo "url = \"https://127.0.0.1:$origin/game/blobs/$(basename "$blob")\"" >>"$urls"
  echo "output = \"/dev/null\"" >>"$urls"
done
for round in 1 2 3; do
  start=$(date +%s.%N)
  SSL_CERT_FILE=$work/cert.pem "$tool" verify "https://127.0.0.1:$origin" --deep --workers 4 >"$work/verify.out"
  mid=$(date +%s.%N)
  curl -s --no-progress-meter --parallel --parallel-max 4 --cacert "$work/cert.pem" -K "$urls"
  sha256sum "$work/site/game/blobs/"* >/dev/null
  end=$(date +%s.%N)
  python3 -c "v=$mid-$start; p=$end-$mid; print('round $round: verify --deep %.2f s, curl+sha256sum %.2f s, ratio verify/peer %.2f' % (v, p, v/p))"
done
tail -1 "$work/verify.out"
