#!/usr/bin/env bash
# Apply against the usual parallel downloaders on the same work.
#
# nginx serves a generated site over HTTPS on 127.0.0.1 (a certificate made here); two
# releases are fetched into an empty folder: 64 blobs of 16 MiB (1 GiB) and 20,000 blobs
# of 4 KiB. Apply runs with 4 workers and verifies every size and digest; the peers,
# curl --parallel --parallel-max 4 and aria2c -j4, only fetch the same addresses. Each
# tool runs RUNS times, interleaved; the medians and Apply's ratio to the faster peer are
# printed, with each process's peak resident memory.
#
# usage: bench/apply_bench.sh [build-folder]
#   The build folder must be configured with -DMORVANE_BENCH=ON and hold apply_bench:
#     cmake -S . -B /tmp/build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANE_BENCH=ON
#     cmake --build /tmp/build-bench --target apply_bench
#   RUNS (default 3), KEEP=1 keeps the work folder, HTTP2=1 lets nginx offer HTTP/2.
set -euo pipefail

build=${1:-/tmp/build-bench}
driver=$build/apply_bench
runs=${RUNS:-3}
[ -x "$driver" ] || { echo "no $driver: build the apply_bench target first" >&2; exit 2; }
for tool in nginx curl aria2c openssl python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/bootstrap)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/apply-bench.XXXXXX)
chmod 755 "$work"  # nginx's workers read the site as another user
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  if [ "${KEEP:-0}" = 1 ]; then echo "work folder kept: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

# ---- the site -------------------------------------------------------------------------

echo "making the sites..." >&2
"$driver" make-site "$work/site-large" 64 $((16 * 1024 * 1024))
"$driver" make-site "$work/site-small" 20000 4096
chmod -R a+rX "$work"

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
  -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
http2=""
[ "${HTTP2:-0}" = 1 ] && http2=" http2"
mkdir -p "$work/nginx/tmp"
cat >"$work/nginx/nginx.conf" <<EOF
daemon off;
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  default_type application/octet-stream;
  sendfile on;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$port ssl$http2;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    location /large/ { alias $work/site-large/; }
    location /small/ { alias $work/site-small/; }
  }
}
EOF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do
  curl -sf --cacert "$work/cert.pem" -o /dev/null "https://127.0.0.1:$port/small/api/v1/game/manifest" && break
  sleep 0.1
done

# ---- the runs -------------------------------------------------------------------------

# Lists of the same addresses for the peers.
for release in large small; do
  base="https://127.0.0.1:$port/$release"
  while read -r path; do
    name=${path##*/}
    printf 'url = "%s%s"\noutput = "%s"\n' "$base" "$path" "$name"
  done <"$work/site-$release/blobs.txt" >"$work/curl-$release.cfg"
  while read -r path; do
    printf '%s%s\n  out=%s\n' "$base" "$path" "${path##*/}"
  done <"$work/site-$release/blobs.txt" >"$work/aria2-$release.txt"
done

# Runs one tool into an empty folder; appends "wall-seconds peak-kib user-seconds
# system-seconds" to $work/<tool>-<release>.times.
measure() {
  local tool=$1 release=$2 out="$work/out"
  rm -rf "$out"; mkdir -p "$out"; sync
  local timing="$work/timing"
  case $tool in
    apply)
      SSL_CERT_FILE="$work/cert.pem" /usr/bin/time -f "%e %M %U %S" -o "$timing" \
        "$driver" apply "https://127.0.0.1:$port/$release" "$out" 4 >"$work/apply.out"
      ;;
    curl)
      (cd "$out" && /usr/bin/time -f "%e %M %U %S" -o "$timing" \
        curl -sS --no-progress-meter --fail --parallel --parallel-max 4 --cacert "$work/cert.pem" \
        --config "$work/curl-$release.cfg")
      ;;
    aria2c)
      /usr/bin/time -f "%e %M %U %S" -o "$timing" \
        aria2c -q -j4 -d "$out" -i "$work/aria2-$release.txt" --ca-certificate="$work/cert.pem" \
        --file-allocation=none --allow-overwrite=true --auto-file-renaming=false
      ;;
  esac
  local files
  files=$(find "$out" -type f -not -name '.morvane-install.json' | wc -l)
  local want
  want=$(wc -l <"$work/site-$release/blobs.txt")
  [ "$files" -eq "$want" ] || { echo "$tool fetched $files of $want files" >&2; exit 1; }
  cat "$timing" >>"$work/$tool-$release.times"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for release in large small; do
  for run in $(seq "$runs"); do
    echo "$release: run $run of $runs" >&2
    for tool in apply curl aria2c; do measure "$tool" "$release"; done
  done
done

echo
echo "Apply (4 workers, verified) vs curl --parallel-max 4 and aria2c -j4, nginx over HTTPS on 127.0.0.1"
[ -n "$http2" ] && echo "(nginx offers HTTP/2)"
echo "runs per tool: $runs, interleaved; wall and CPU (user + system) seconds are medians,"
echo "memory the largest peak; nginx's own CPU is not counted"
for release in large small; do
  case $release in
    large) title="1 GiB in 64 blobs of 16 MiB" ;;
    small) title="20,000 blobs of 4 KiB" ;;
  esac
  echo
  echo "$title"
  printf '  %-8s %10s %10s %14s\n' tool "wall s" "CPU s" "peak RSS MiB"
  for tool in apply curl aria2c; do
    t=$(cut -d' ' -f1 "$work/$tool-$release.times" | median)
    m=$(cut -d' ' -f2 "$work/$tool-$release.times" | sort -n | tail -1)
    c=$(awk '{ print $3 + $4 }' "$work/$tool-$release.times" | median)
    printf '  %-8s %10.2f %10.2f %14.1f\n' "$tool" "$t" "$c" "$(awk -v m="$m" 'BEGIN { print m / 1024 }')"
    eval "t_$tool=$t"
  done
  faster=$(printf '%s\n%s\n' "$t_curl" "$t_aria2c" | sort -n | head -1)
  printf '  Apply / faster peer: %.2fx\n' "$(awk -v a="$t_apply" -v f="$faster" 'BEGIN { print a / f }')"
done
