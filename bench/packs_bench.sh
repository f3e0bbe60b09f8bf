#!/usr/bin/env bash
# Many small files over a slow link. nginx runs the configuration of docs/serving.md (TLS,
# HTTP/2 offered) behind bench/delay_proxy.py (25 ms each way, a 50 ms round trip); in one
# run, rounds interleaved:
#  1. fresh installs of 1,000 and of 20,000 files of 4 KiB by a real MorvaneLauncher
#     stamped for the site, against curl with 64 HTTP/2 streams fetching the same blobs and
#     against the same launcher on the same site with the manifest's "packs" removed (one
#     request per file);
#  2. the same installs on loopback with no delay;
#  3. an update of the 20,000 that changes 200 scattered files, through the delay and on
#     loopback, against the same two peers (curl fetching the 200 new blobs).
# Each figure is the median wall time of ROUNDS runs, with the ratios and the requests
# nginx saw for each (its access log). The delayed install of 20,000 files without packs
# takes minutes, so it runs in the first round only.
#
# usage: bench/packs_bench.sh [build-folder]   (needs MorvaneLauncher and morvane-release):
#   cmake -S . -B /tmp/pb-build -DCMAKE_BUILD_TYPE=Release -DMORVANE_BENCH=ON
#   cmake --build /tmp/pb-build -j6 --target MorvaneLauncher morvane-release
#   ROUNDS (default 3), SIZES (default "1000 20000"), CHANGED (default 200),
#   DELAY_MS (one way, default 25), LINK_MBIT (what the slow link carries each way, default
#   0: no bound, latency only), LINKS (default "slow direct"), KEEP=1 keeps the work folder.
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
tool=$build/morvane-release
launcher=$build/MorvaneLauncher
rounds=${ROUNDS:-3}
sizes=${SIZES:-"1000 20000"}
changed=${CHANGED:-200}
delay_ms=${DELAY_MS:-25}
link_mbit=${LINK_MBIT:-0}
links=${LINKS:-"slow direct"}
for program in "$tool" "$launcher"; do
  [ -x "$program" ] || { echo "no $program: build it first" >&2; exit 2; }
done
for program in nginx curl openssl python3; do
  command -v "$program" >/dev/null || { echo "missing $program (scripts/bootstrap)" >&2; exit 2; }
done
largest=$(printf '%s\n' $sizes | sort -n | tail -1)

work=$(mktemp -d /tmp/packs-bench.XXXXXX)
chmod 755 "$work"  # nginx's workers read the site as another user
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  if [ "${KEEP:-0}" = 1 ]; then echo "work folder kept: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

# ---- the releases ----------------------------------------------------------------------

# make_game FOLDER COUNT: COUNT files of 4 KiB of random bytes in folders of 100, as a
# game's scripts and configs sit, and the executable.
make_game() {
  python3 - "$1" "$2" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
os.makedirs(os.path.join(root, "bin"))
for i in range(count):
    folder = os.path.join(root, "data", "d%03d" % (i // 100))
    if i % 100 == 0:
        os.makedirs(folder)
    with open(os.path.join(folder, "f%05d" % i), "wb") as f:
        f.write(os.urandom(4096))
PY
  cp /bin/true "$1/bin/game"
}

# change_scattered FOLDER COUNT N: new bytes for N files spread over the whole game.
change_scattered() {
  python3 - "$1" "$2" "$3" <<'PY'
import os, random, sys
root, count, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in sorted(random.Random(24).sample(range(count), n)):
    with open(os.path.join(root, "data", "d%03d" % (i // 100), "f%05d" % i), "wb") as f:
        f.write(os.urandom(4096))
PY
}

# without_packs MANIFEST OUT: the same release as a launcher that knows nothing of packs
# sees it.
without_packs() {
  python3 - "$1" "$2" <<'PY'
import json, sys
manifest = json.load(open(sys.argv[1]))
assert manifest.get("packs"), "the release has no packs"
del manifest["packs"]
json.dump(manifest, open(sys.argv[2], "w"), indent=2)
PY
}

# blob_urls MANIFEST BASE [OLD-MANIFEST]: curl's config for the release's blobs (those
# OLD does not have), one file each.
blob_urls() {
  python3 - "$@" <<'PY'
import json, sys
files = json.load(open(sys.argv[1]))["files"]
old = set()
if len(sys.argv) > 3:
    old = {f["sha256"] for f in json.load(open(sys.argv[3]))["files"]}
for digest in sorted({f["sha256"] for f in files} - old):
    print('url = "%s/game/blobs/%s"\noutput = "%s"' % (sys.argv[2], digest, digest))
PY
}

# Each release is published into its own folder; the site a launcher sees is a root with
# the manifest of one variant and the published blobs and indexes linked in. The largest
# release's folder also gets the update.
for n in $sizes; do
  echo "making and publishing $n files..." >&2
  make_game "$work/game-$n" "$n"
  "$tool" publish "$work/game-$n" "$work/site-$n" --version 1.0 --executable bin/game >"$work/publish-$n.out"
  cp "$work/site-$n/api/v1/game/manifest" "$work/manifest-$n-v1"
  if [ "$n" = "$largest" ]; then
    change_scattered "$work/game-$n" "$n" "$changed"
    "$tool" publish "$work/game-$n" "$work/site-$n" --version 2.0 --executable bin/game >"$work/publish-$n-v2.out"
    cp "$work/site-$n/api/v1/game/manifest" "$work/manifest-$n-v2"
    without_packs "$work/manifest-$n-v2" "$work/manifest-$n-v2-plain"
  fi
  cp "$work/manifest-$n-v1" "$work/manifest-$n-v1-packs"
  without_packs "$work/manifest-$n-v1" "$work/manifest-$n-v1-plain"
  [ "$n" = "$largest" ] && cp "$work/manifest-$n-v2" "$work/manifest-$n-v2-packs"
  for variant in packs plain; do
    mkdir -p "$work/root-$n-$variant/api/v1/game"
    ln -s "$work/site-$n/game" "$work/root-$n-$variant/game"
    cp "$work/manifest-$n-v1-$variant" "$work/root-$n-$variant/api/v1/game/manifest"
  done
done
chmod -R a+rX "$work"

# ---- the servers -----------------------------------------------------------------------

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
  -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# One documented server block per root, each on its own port with its own access log.
mkdir -p "$work/nginx/tmp"
head=1  # the maps before the server block, once
: >"$work/nginx/sites.conf"
for n in $sizes; do
  for variant in packs plain; do
    port=$(free_port)
    echo "$port" >"$work/port-$n-$variant"
    python3 - "$src/docs/serving.md" "$port" "$work" "$work/root-$n-$variant" \
      "$work/nginx/$n-$variant.log" "$head" >>"$work/nginx/sites.conf" <<'EOF'
import sys
doc, port, work, root, log, head = sys.argv[1:7]
text = open(doc).read().split("```nginx\n", 1)[1].split("```", 1)[0]
maps, server = text.split("\nserver {", 1)
server = "server {" + server
for a, b in [("listen 443 ssl;", "listen 127.0.0.1:%s ssl http2;\n    access_log %s counted;" % (port, log)),
             ("/etc/ssl/certs/game.example.com.pem", work + "/cert.pem"),
             ("/etc/ssl/private/game.example.com.key", work + "/key.pem"),
             ("root /srv/morvane/site;", "root %s;" % root)]:
    assert server.count(a) == 1, a
    server = server.replace(a, b)
if head == "1":
    print(maps)
print(server)
EOF
    head=0
  done
done
cat >"$work/nginx/nginx.conf" <<EOF
daemon off;
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 1024; }
http {
  log_format counted '\$request_method \$uri \$status \$body_bytes_sent \$server_protocol \$http_range';
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  default_type application/octet-stream;
  sendfile on;
  # A CDN keeps a player's connection for thousands of requests; nginx's default (1000)
  # would cut the one-request-per-file runs short.
  keepalive_requests 1000000;
  include $work/nginx/sites.conf;
}
EOF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
pids+=($!)
for n in $sizes; do
  for variant in packs plain; do
    slow=$(free_port)
    echo "$slow" >"$work/slow-$n-$variant"
    python3 "$src/bench/delay_proxy.py" "$slow" "$(cat "$work/port-$n-$variant")" --delay-ms "$delay_ms" \
      --mbit "$link_mbit" &
    pids+=($!)
  done
done
for n in $sizes; do
  for variant in packs plain; do
    for port in $(cat "$work/port-$n-$variant") $(cat "$work/slow-$n-$variant"); do
      for _ in $(seq 100); do
        curl -s -o /dev/null --cacert "$work/cert.pem" "https://127.0.0.1:$port/api/v1/game/manifest" && break
        sleep 0.1
      done
    done
  done
done

# Launchers stamped for each site, slow and direct.
for n in $sizes; do
  for variant in packs plain; do
    "$tool" stamp --site "https://127.0.0.1:$(cat "$work/slow-$n-$variant")" "$launcher" \
      "$work/launcher-$n-$variant-slow" >/dev/null
    "$tool" stamp --site "https://127.0.0.1:$(cat "$work/port-$n-$variant")" "$launcher" \
      "$work/launcher-$n-$variant-direct" >/dev/null
  done
done

# ---- the runs --------------------------------------------------------------------------

now() { echo "$EPOCHREALTIME"; }
clear_logs() { for log in "$work"/nginx/*-*.log; do : >"$log"; done; }
# requests N VARIANT: what that site's nginx logged since the logs were cleared. A request
# of our own, asked directly and waited for in the log, settles the lines of the run.
requests() {
  local log=$work/nginx/$1-$2.log
  curl -s -o /dev/null --cacert "$work/cert.pem" "https://127.0.0.1:$(cat "$work/port-$1-$2")/settled"
  for _ in $(seq 100); do grep -q ' /settled ' "$log" && break; sleep 0.05; done
  grep -v ' /settled ' "$log" | tee "$work/last.log" | wc -l
}

# run_launcher N VARIANT LINK HOME VERSION FILES: one launcher run in HOME, checked by the
# line it logs; appends "seconds requests" to $work/times/<key>.
run_launcher() {
  local n=$1 variant=$2 link=$3 home=$4 version=$5 files=$6 key=$7
  cp "$work/launcher-$n-$variant-$link" "$home/MorvaneLauncher"
  chmod 755 "$home/MorvaneLauncher"
  sync
  clear_logs
  local start end
  start=$(now)
  env -u DISPLAY -u WAYLAND_DISPLAY MORVANE_LAUNCHER_HOME="$home" SSL_CERT_FILE="$work/cert.pem" \
    "$home/MorvaneLauncher" >"$work/launcher.out" 2>&1 || true
  end=$(now)
  grep -q "installed $version: $files files" "$home/launcher.log" ||
    { echo "$key: no \"installed $version: $files files\" in the log:" >&2; tail -5 "$home/launcher.log" >&2; exit 1; }
  echo "$(python3 -c "print($end - $start)") $(requests "$n" "$variant")" >>"$work/times/$key"
  cp "$work/last.log" "$work/logs/$key"
}

# run_curl N LINK CONFIG FILES KEY: curl with 64 HTTP/2 streams into an empty folder.
run_curl() {
  local n=$1 link=$2 config=$3 files=$4 key=$5 port out="$work/curl-out"
  if [ "$link" = slow ]; then port=$(cat "$work/slow-$n-packs"); else port=$(cat "$work/port-$n-packs"); fi
  sed "s|@BASE@|https://127.0.0.1:$port|" "$config" >"$work/curl.cfg"
  rm -rf "$out"; mkdir -p "$out"; sync
  clear_logs
  local start end
  start=$(now)
  (cd "$out" && curl -sS --no-progress-meter --fail --http2 --parallel --parallel-max 64 \
    --cacert "$work/cert.pem" --config "$work/curl.cfg")
  end=$(now)
  local got
  got=$(find "$out" -type f | wc -l)
  [ "$got" -eq "$files" ] || { echo "$key: curl fetched $got of $files" >&2; exit 1; }
  echo "$(python3 -c "print($end - $start)") $(requests "$n" packs)" >>"$work/times/$key"
  cp "$work/last.log" "$work/logs/$key"
}

mkdir -p "$work/times" "$work/logs"
for n in $sizes; do
  blob_urls "$work/manifest-$n-v1" @BASE@ >"$work/curl-$n-v1.cfg"
done
blob_urls "$work/manifest-$largest-v2" @BASE@ "$work/manifest-$largest-v1" >"$work/curl-$largest-v2.cfg"
file_count() { python3 -c "import json,sys; print(len(json.load(open(sys.argv[1]))['files']))" "$1"; }
blob_count() { grep -c '^url' "$1"; }

# Fresh installs; the last one of each variant is kept as the start of the updates.
for link in $links; do
  for round in $(seq "$rounds"); do
    for n in $sizes; do
      echo "fresh $n, $link link: round $round of $rounds" >&2
      files=$(file_count "$work/manifest-$n-v1")
      for variant in packs plain; do
        [ "$link$variant$n" = "slowplain$largest" ] && [ "$round" -gt 1 ] && continue
        home=$work/home-$n-$variant
        rm -rf "$home"; mkdir -p "$home"
        run_launcher "$n" "$variant" "$link" "$home" 1.0 "$files" "fresh-$n-$link-$variant"
      done
      run_curl "$n" "$link" "$work/curl-$n-v1.cfg" "$(blob_count "$work/curl-$n-v1.cfg")" "fresh-$n-$link-curl"
    done
  done
done

# The update: the largest site's manifests move to release 2.0.
n=$largest
for variant in packs plain; do
  cp "$work/manifest-$n-v2-$variant" "$work/root-$n-$variant/api/v1/game/manifest"
  mv "$work/home-$n-$variant" "$work/v1-$n-$variant"
done
files=$changed  # the launcher logs the files its plan fetched
for link in $links; do
  for round in $(seq "$rounds"); do
    echo "update of $changed files, $link link: round $round of $rounds" >&2
    for variant in packs plain; do
      home=$work/home-$n-$variant
      rm -rf "$home"; cp -a "$work/v1-$n-$variant" "$home"
      run_launcher "$n" "$variant" "$link" "$home" 2.0 "$files" "update-$link-$variant"
    done
    run_curl "$n" "$link" "$work/curl-$n-v2.cfg" "$(blob_count "$work/curl-$n-v2.cfg")" "update-$link-curl"
  done
done

# ---- the figures -----------------------------------------------------------------------

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# figure KEY: "median-seconds requests runs" of a key's runs (requests of its last run).
figure() {
  echo "$(cut -d' ' -f1 "$work/times/$1" | median) $(tail -1 "$work/times/$1" | cut -d' ' -f2) $(wc -l <"$work/times/$1")"
}
# kinds KEY: the last run's requests by kind, and the protocol nginx saw.
kinds() {
  awk '$2 ~ /^\/game\/index\// { i++ } $6 != "-" { r++ } { p[$5] = 1 }
       END { for (k in p) ps = ps (ps ? "," : "") k
             printf "%d index, %d ranged, %s", i, r, ps }' "$work/logs/$1"
}
row() {  # LABEL KEY
  read -r s r k <<<"$(figure "$2")"
  printf '  %-36s %8.2f s %6d requests (%s; %d runs)\n' "$1" "$s" "$r" "$(kinds "$2")" "$k"
}
ratio() {  # LABEL KEY-A KEY-B GOAL
  local a b
  a=$(figure "$2" | cut -d' ' -f1); b=$(figure "$3" | cut -d' ' -f1)
  printf '  %-36s %8.2fx  (goal %s)\n' "$1" "$(python3 -c "print($a / $b)")" "$4"
}

echo
echo "Small files: the launcher (4 transfers at a time, every file verified and renamed into"
echo "place) with packs, without them (\"packs\" removed from the manifest) and curl"
echo "--http2 --parallel --parallel-max 64 fetching the same blobs; nginx with docs/serving.md's"
echo "configuration over TLS with HTTP/2 offered; slow = through a proxy holding every chunk"
echo "${delay_ms} ms each way$([ "$link_mbit" = 0 ] || echo " at $link_mbit Mbit/s"). Wall seconds are medians of the runs;"
echo "requests are nginx's log lines."
for n in $sizes; do
  files=$(file_count "$work/manifest-$n-v1")
  for link in $links; do
    echo
    echo "fresh install of $n files of 4 KiB (+ the executable: $files files), $link"
    row "launcher with packs" "fresh-$n-$link-packs"
    row "launcher without packs" "fresh-$n-$link-plain"
    row "curl, 64 HTTP/2 streams" "fresh-$n-$link-curl"
    if [ "$link" = slow ]; then
      ratio "with packs / curl" "fresh-$n-$link-packs" "fresh-$n-$link-curl" "<= 1.5"
    else
      ratio "with packs / curl" "fresh-$n-$link-packs" "fresh-$n-$link-curl" "none"
    fi
    ratio "with packs / without packs" "fresh-$n-$link-packs" "fresh-$n-$link-plain" \
      "$([ "$link" = direct ] && echo "<= 1.05" || echo none)"
  done
done
for link in $links; do
  echo
  echo "update of $changed scattered files of $largest, $link"
  row "launcher with packs" "update-$link-packs"
  row "launcher without packs" "update-$link-plain"
  row "curl, 64 HTTP/2 streams (new blobs)" "update-$link-curl"
  [ "$link" = slow ] && echo "  (goal: with packs <= 5 s)"
  ratio "with packs / without packs" "update-$link-packs" "update-$link-plain" \
    "$([ "$link" = direct ] && echo "<= 1.05" || echo none)"
done
echo
echo "publish: $(head -2 "$work/publish-$largest.out" | tr '\n' ' ')"
