#!/usr/bin/env bash
# The documented origin and edge of docs/serving.md (each its own nginx, read from the
# document) under a release of SIZE_MIB (default 1024) in 16 MiB files:
#  1. three launchers install it through the edge: the blob bytes the origin sends against
#     the release's size (goal: at most 1.05 x);
#  2. 100 random 64 KiB ranges of the blobs, the edge's cache emptied first: origin bytes
#     per range in 1 MiB slices (goal: at most 2);
#  3. `upload` of the site folder into the origin's (emptied) folder until every file
#     answers at the (emptied) edge, against `rsync -a` of the same folder, same run, the
#     two taking turns at going first (goal: <= 1.2 x).
#
# usage: bench/edge_bench.sh [build-folder]   (needs MorvaneLauncher and morvane-release
#        built there). KEEP=1 keeps the work folder; ROUNDS=N rounds of step 3.
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
tool=$build/morvane-release
launcher=$build/MorvaneLauncher
size_mib=${SIZE_MIB:-1024}
for program in "$tool" "$launcher"; do
  [ -x "$program" ] || { echo "no $program: build it first" >&2; exit 2; }
done
for program in nginx curl openssl python3 rsync; do
  command -v "$program" >/dev/null || { echo "missing $program (scripts/bootstrap)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/edge-bench.XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  if [ "${KEEP:-0}" = 1 ]; then echo "work folder kept: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

echo "making and publishing the $size_mib MiB release..." >&2
mkdir -p "$work/game/bin"
cp /bin/true "$work/game/bin/game"
for i in $(seq -w 1 $((size_mib / 16))); do
  head -c $((16 * 1024 * 1024)) /dev/urandom >"$work/game/pack$i.bin"
done
"$tool" publish "$work/game" "$work/site" --version 1.0 --executable bin/game >/dev/null
chmod -R a+rX "$work/site"
files=$(( size_mib / 16 + 1 ))

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
  -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
origin=$(free_port)
edge=$(free_port)

python3 - "$src/docs/serving.md" "$origin" "$edge" "$work" <<'EOF'
import sys
doc, origin, edge, work = open(sys.argv[1]).read(), sys.argv[2], sys.argv[3], sys.argv[4]
blocks = [b.split("```", 1)[0] for b in doc.split("```nginx\n")[1:]]
def block(marker, pairs):
    text = [b for b in blocks if marker in b][0]
    for a, b in pairs:
        assert text.count(a) == 1, a
        text = text.replace(a, b)
    return text
certs = [("/etc/ssl/certs/game.example.com.pem", work + "/cert.pem"),
         ("/etc/ssl/private/game.example.com.key", work + "/key.pem")]
open(work + "/origin-site.conf", "w").write(block("root /srv/morvane/site;", certs + [
    ("listen 443 ssl;", "listen 127.0.0.1:%s ssl;" % origin),
    ("root /srv/morvane/site;", "root %s/site;" % work)]))
open(work + "/edge-site.conf", "w").write(block("proxy_cache_path", certs + [
    ("listen 443 ssl;", "listen 127.0.0.1:%s ssl;" % edge),
    ("/var/cache/nginx/morvane", work + "/nginx/cache"),
    ("server origin.game.example.com:443;", "server 127.0.0.1:%s;" % origin),
    ("proxy_ssl_name origin.game.example.com;", "proxy_ssl_name 127.0.0.1;"),
    ("/etc/ssl/certs/ca-certificates.crt", work + "/cert.pem")]))
EOF
mkdir -p "$work/nginx/tmp" "$work/nginx/cache"
for name in origin edge; do
  cat >"$work/nginx/$name.conf" <<EOF
daemon off;
worker_processes 2;
pid $work/nginx/$name.pid;
error_log $work/nginx/$name-error.log warn;
events { worker_connections 1024; }
http {
  log_format bytes '\$request_method \$uri \$status \$body_bytes_sent \$upstream_cache_status';
  access_log $work/nginx/$name.log bytes;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  default_type application/octet-stream;
  sendfile on;
  include $work/$name-site.conf;
}
EOF
  nginx -p "$work/nginx" -c "$work/nginx/$name.conf" -e "$work/nginx/$name-error.log" &
  pids+=($!)
done
for _ in $(seq 100); do
  curl -s -o /dev/null --cacert "$work/cert.pem" "https://127.0.0.1:$edge/" && break
  sleep 0.1
done

origin_blob_bytes() {
  awk '$2 ~ /^\/game\/blobs\// { s += $4 } END { print s + 0 }' "$work/nginx/origin.log"
}
release_bytes=$(du -cb --apparent-size "$work/site/game/blobs/" | tail -1 | cut -f1)

echo "== 1. three launchers install through the edge" >&2
"$tool" stamp --site "https://127.0.0.1:$edge" "$launcher" "$work/MorvaneLauncher" >/dev/null
for player in one two three; do
  home=$work/home-$player
  mkdir -p "$home"
  cp "$work/MorvaneLauncher" "$home/MorvaneLauncher"
  chmod 755 "$home/MorvaneLauncher"
  env -u DISPLAY -u WAYLAND_DISPLAY MORVANE_LAUNCHER_HOME="$home" SSL_CERT_FILE="$work/cert.pem" \
    "$home/MorvaneLauncher" 2>"$work/launcher-$player.err" || true
  installed=$(grep -c "installed 1.0: $files files" "$home/launcher.log" || true)
  echo "player $player: installed=$installed; origin blob bytes so far $(origin_blob_bytes)"
done
python3 -c "print('origin blob bytes for three installs / release bytes: %d / %d = %.3f (goal <= 1.05)' % ($(origin_blob_bytes), $release_bytes, $(origin_blob_bytes) / $release_bytes))"

echo "== 2. 100 random 64 KiB ranges, the edge's cache emptied" >&2
find "$work/nginx/cache" -type f -delete
kill -HUP "${pids[1]}" 2>/dev/null || true
before=$(origin_blob_bytes)
blobs=("$work/site/game/blobs/"*)
for _ in $(seq 100); do
  blob=${blobs[$(( RANDOM % ${#blobs[@]} ))]}
  size=$(stat -c %s "$blob")
  [ "$size" -gt 65536 ] || continue
  from=$(( (RANDOM * 32768 + RANDOM) % (size - 65536) ))
  curl -s -o /dev/null --cacert "$work/cert.pem" -r "$from-$((from + 65535))" \
    "https://127.0.0.1:$edge/game/blobs/$(basename "$blob")"
done
after=$(origin_blob_bytes)
python3 -c "print('origin bytes per 64 KiB range: %.2f slices of 1 MiB (goal <= 2)' % (($after - $before) / 100 / 1048576))"

echo "== 3. upload until every file answers at the edge, against rsync -a" >&2
# Each side starts from an empty origin folder and an empty edge cache: the edge keeps
# HEAD answers too, and a side that found the other's in it would be timed against a
# warm edge. Each also starts with the studio's folder read once (the machine's cache may
# have let it go during the installs, and the first side would read it from the disk for
# both). The sides take turns at going first; ROUNDS (default 6) rounds.
all_served() {
  for f in "$work/site/game/blobs/"*; do
    [ "$(curl -s -o /dev/null -w '%{http_code}' -I --cacert "$work/cert.pem" \
      "https://127.0.0.1:$edge/game/blobs/$(basename "$f")")" = 200 ] || return 1
  done
  [ "$(curl -s -o /dev/null -w '%{http_code}' --cacert "$work/cert.pem" \
    "https://127.0.0.1:$edge/api/v1/game/manifest")" = 200 ]
}
# Seconds from the copy's start until every file answers at the edge.
timed() {
  rm -rf "$work/site" && mkdir "$work/site"
  find "$work/nginx/cache" -type f -delete
  find "$work/studio" -type f -exec cat {} + >/dev/null
  sync
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  all_served || { echo "not every file answers at the edge after: $*" >&2; exit 1; }
  end=$(date +%s.%N)
  python3 -c "print('%.3f' % ($end - $start))"
}
mv "$work/site" "$work/studio"
ratios=()
for round in $(seq "${ROUNDS:-6}"); do
  if [ $((round % 2)) = 1 ]; then
    u=$(timed "$tool" upload "$work/studio" "$work/site")
    r=$(timed rsync -a --exclude=.morvane "$work/studio/" "$work/site/")
    first=upload
  else
    r=$(timed rsync -a --exclude=.morvane "$work/studio/" "$work/site/")
    u=$(timed "$tool" upload "$work/studio" "$work/site")
    first="rsync -a"
  fi
  ratio=$(python3 -c "print('%.2f' % ($u / $r))")
  ratios+=("$ratio")
  echo "round $round ($first first): upload $u s, rsync -a $r s, ratio $ratio (goal <= 1.2)"
done
python3 -c "import statistics, sys; r = sorted(map(float, sys.argv[1:])); print('upload / rsync -a over %d rounds: median %.2f, min %.2f, max %.2f (goal <= 1.2)' % (len(r), statistics.median(r), r[0], r[-1]))" "${ratios[@]}"
