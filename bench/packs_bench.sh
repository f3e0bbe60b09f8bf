#!/usr/bin/env bash
# Many small files over a slow link, measured on this machine in one run: a fresh install
# of N files of 4 KiB by the launcher from a site with packs and from the same site without
# them, against curl fetching the same files' blobs over 64 HTTP/2 streams, all through a
# proxy that holds every chunk 25 ms each way (50 ms of round trip) in front of nginx
# running the configuration of docs/serving.md. Prints each time, the requests nginx saw,
# and the ratios; then the same with no delay.
#
# usage: bench/packs_bench.sh [build-folder]   (default: build; needs MorvaneLauncher and
#        morvane-release built there). FILES="1000 20000" sets the sizes (default 1000 5000),
#        DELAY_MS the one-way delay (default 25). KEEP=1 keeps the work folder.
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
tool=$build/morvane-release
launcher=$build/MorvaneLauncher
for program in "$tool" "$launcher"; do
  [ -x "$program" ] || { echo "no $program: build it first" >&2; exit 2; }
done
for program in nginx curl openssl python3; do
  command -v "$program" >/dev/null || { echo "missing $program (scripts/bootstrap)" >&2; exit 2; }
done
delay_ms=${DELAY_MS:-25}

work=$(mktemp -d /tmp/packs-bench.XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  if [ "${KEEP:-0}" = 1 ]; then echo "work folder kept: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
  -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# A TCP proxy that forwards each chunk after the delay, in order, both ways.
cat >"$work/delay.py" <<'EOF'
import asyncio, sys
listen, target, delay = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]) / 1000.0
async def pipe(reader, writer):
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()
    async def send():
        while True:
            due, data = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if data is None:
                break
            writer.write(data)
            await writer.drain()
        writer.close()
    sender = asyncio.create_task(send())
    try:
        while True:
            data = await reader.read(65536)
            await queue.put((loop.time() + delay, data or None))
            if not data:
                break
    except Exception:
        await queue.put((loop.time(), None))
    await sender
async def handle(client_reader, client_writer):
    try:
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target)
    except Exception:
        client_writer.close()
        return
    await asyncio.gather(pipe(client_reader, server_writer), pipe(server_reader, client_writer),
                         return_exceptions=True)
async def main():
    server = await asyncio.start_server(handle, "127.0.0.1", listen)
    async with server:
        await server.serve_forever()
asyncio.run(main())
EOF

run_size() {
  local files=$1
  local dir=$work/n$files
  mkdir -p "$dir/game/bin"
  cp /bin/true "$dir/game/bin/game"
  python3 - "$dir/game" "$files" <<'EOF'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    folder = "%s/data/d%03d" % (root, i // 100)
    os.makedirs(folder, exist_ok=True)
    with open("%s/f%03d.dat" % (folder, i % 100), "wb") as f:
        f.write(os.urandom(4096))
EOF
  "$tool" publish "$dir/game" "$dir/packed" --version 1.0 --executable bin/game >/dev/null
  # The same release for a launcher of a site without packs.
  cp -r "$dir/packed" "$dir/plain"
  python3 - "$dir/plain/api/v1/game/manifest" <<'EOF'
import json, sys
m = json.load(open(sys.argv[1])); m.pop("packs", None); json.dump(m, open(sys.argv[1], "w"))
EOF
  chmod -R a+rX "$dir"
  local packs
  packs=$(python3 -c "import json,sys; print(len(json.load(open(sys.argv[1])).get('packs', [])))" \
    "$dir/packed/api/v1/game/manifest")

  local origin_packed origin_plain
  origin_packed=$(free_port)
  origin_plain=$(free_port)
  mkdir -p "$dir/nginx/tmp"
  : >"$dir/site.conf"
  for side in packed plain; do
    local port_var=origin_$side
    python3 - "$src/docs/serving.md" "${!port_var}" "$dir/$side" "$work" >>"$dir/site.conf" <<'EOF'
import sys
doc, port, root, work = open(sys.argv[1]).read(), sys.argv[2], sys.argv[3], sys.argv[4]
block = doc.split("```nginx\n", 1)[1].split("```", 1)[0]
# The maps are named once in the http block: only the first side keeps them.
server = block[block.index("server {"):]
head = block[:block.index("server {")] if root.endswith("/packed") else ""
for a, b in [("listen 443 ssl;", "listen 127.0.0.1:%s ssl http2;" % port),
             ("/etc/ssl/certs/game.example.com.pem", work + "/cert.pem"),
             ("/etc/ssl/private/game.example.com.key", work + "/key.pem"),
             ("root /srv/morvane/site;", "root %s;" % root)]:
    assert server.count(a) == 1, a
    server = server.replace(a, b)
print(head + server)
EOF
  done
  cat >"$dir/nginx/nginx.conf" <<EOF
daemon off;
worker_processes 2;
pid $dir/nginx/nginx.pid;
error_log $dir/nginx/error.log warn;
events { worker_connections 4096; }
http {
  log_format line '\$server_port \$request_method \$uri \$status';
  access_log $dir/nginx/access.log line;
  client_body_temp_path $dir/nginx/tmp/body;
  proxy_temp_path $dir/nginx/tmp/proxy;
  fastcgi_temp_path $dir/nginx/tmp/fastcgi;
  uwsgi_temp_path $dir/nginx/tmp/uwsgi;
  scgi_temp_path $dir/nginx/tmp/scgi;
  http2_max_concurrent_streams 128;
  keepalive_requests 100000;
  default_type application/octet-stream;
  sendfile on;
  include $dir/site.conf;
}
EOF
  nginx -p "$dir/nginx" -c "$dir/nginx/nginx.conf" -e "$dir/nginx/error.log" &
  pids+=($!)
  for _ in $(seq 100); do
    curl -s -o /dev/null --cacert "$work/cert.pem" "https://127.0.0.1:$origin_plain/" && break
    sleep 0.1
  done

  for delay in 0 "$delay_ms"; do
    local proxy_packed proxy_plain
    proxy_packed=$(free_port)
    proxy_plain=$(free_port)
    python3 "$work/delay.py" "$proxy_packed" "$origin_packed" "$delay" & pids+=($!)
    python3 "$work/delay.py" "$proxy_plain" "$origin_plain" "$delay" & pids+=($!)
    for port in "$proxy_packed" "$proxy_plain"; do
      for _ in $(seq 100); do
        curl -s -o /dev/null --cacert "$work/cert.pem" "https://127.0.0.1:$port/" && break
        sleep 0.1
      done
    done

    declare -A seconds requests
    install() {  # side version: the launcher of that side's home installs the release
      local side=$1 version=$2
      local port_var=proxy_$side origin_var=origin_$side home=$dir/home-$side-$delay
      mkdir -p "$home"
      [ -x "$home/MorvaneLauncher" ] ||
        "$tool" stamp --site "https://127.0.0.1:${!port_var}" "$launcher" "$home/MorvaneLauncher" >/dev/null
      local before start end
      before=$(awk -v p="${!origin_var}" '$1 == p' "$dir/nginx/access.log" | wc -l)
      start=$(date +%s.%N)
      env -u DISPLAY -u WAYLAND_DISPLAY MORVANE_LAUNCHER_HOME="$home" SSL_CERT_FILE="$work/cert.pem" \
        "$home/MorvaneLauncher" 2>"$home/err" || true
      end=$(date +%s.%N)
      grep -q "installed $version" "$home/launcher.log" || { echo "the $side install failed:" >&2; tail "$home/launcher.log" >&2; exit 1; }
      sleep 0.5
      seconds[$side]=$(python3 -c "print('%.2f' % ($end - $start))")
      requests[$side]=$(( $(awk -v p="${!origin_var}" '$1 == p' "$dir/nginx/access.log" | wc -l) - before ))
    }
    install packed 1.0
    install plain 1.0

    # The peer: every file's blob over 64 HTTP/2 streams, into /dev/null.
    python3 - "$dir/plain/api/v1/game/manifest" "https://127.0.0.1:$proxy_plain" >"$dir/curl-$delay.cfg" <<'EOF'
import json, sys
for f in json.load(open(sys.argv[1]))["files"]:
    print('url = "%s/game/blobs/%s"\noutput = "/dev/null"' % (sys.argv[2], f["sha256"]))
EOF
    local start end curl_s
    start=$(date +%s.%N)
    curl -s --no-progress-meter --http2 --parallel --parallel-max 64 --cacert "$work/cert.pem" -K "$dir/curl-$delay.cfg"
    end=$(date +%s.%N)
    curl_s=$(python3 -c "print('%.2f' % ($end - $start))")
    python3 - <<EOF
files, packs, delay = $files, $packs, $delay
packed, plain, curl = ${seconds[packed]}, ${seconds[plain]}, $curl_s
print("%d x 4 KiB, %d ms each way: with %d packs %.2f s (%d requests), without packs %.2f s "
      "(%d requests), curl 64 HTTP/2 streams %.2f s (%d requests); packs/curl %.2f, "
      "packs/without %.2f" % (files, delay, packs, packed, ${requests[packed]}, plain,
                              ${requests[plain]}, curl, files + 1, packed / curl, packed / plain))
EOF
    if [ "$delay" != 0 ]; then
      # An update that changes scattered files: one in a hundred, at most 200.
      local changed=$(( files / 100 < 200 ? files / 100 : 200 ))
      python3 - "$dir/game" "$files" "$changed" <<'EOF'
import os, sys
root, n, k = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for j in range(k):
    i = j * (n // k) + (j * 37) % (n // k)
    with open("%s/data/d%03d/f%03d.dat" % (root, i // 100, i % 100), "wb") as f:
        f.write(os.urandom(4096))
EOF
      "$tool" publish "$dir/game" "$dir/packed" --version 1.1 --executable bin/game >/dev/null
      rm -rf "$dir/plain"
      cp -r "$dir/packed" "$dir/plain"
      python3 - "$dir/plain/api/v1/game/manifest" <<'EOF'
import json, sys
m = json.load(open(sys.argv[1])); m.pop("packs", None); json.dump(m, open(sys.argv[1], "w"))
EOF
      chmod -R a+rX "$dir"
      install packed 1.1
      install plain 1.1
      echo "an update of $changed scattered files of $files, $delay ms each way: with packs ${seconds[packed]} s (${requests[packed]} requests), without packs ${seconds[plain]} s (${requests[plain]} requests)"
    fi
    unset seconds requests
  done
}

for n in ${FILES:-1000 5000}; do run_size "$n"; done
