#!/usr/bin/env bash
# Peak memory of the launcher against two hostile sites on 127.0.0.1, beside curl fetching
# the very same answers (each capped at 30 s):
#   - a manifest sent with "Transfer-Encoding: gzip": about 1 MB on the wire that decodes to
#     1000 MiB of commas;
#   - a manifest naming a launcher build of 8 GiB whose blob is a body without end.
# Prints each peak resident size (/usr/bin/time -v) and the launcher's against curl's.
#
# usage: bench/hostile_memory.sh [build-folder]   KEEP=1 keeps the work folder.
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
for tool in python3 curl /usr/bin/time "$build/MorvaneLauncher" "$build/morvane-release"; do
  command -v "$tool" >/dev/null || [ -x "$tool" ] || { echo "missing $tool" >&2; exit 2; }
done

work=$(mktemp -d /tmp/hostile-memory.XXXXXX)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  if [ "${KEEP:-0}" = 1 ]; then echo "work folder kept: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# Two sites on one port, told apart by the first element of the path.
python3 - "$port" "$work/ready" <<'PY' &
import http.server, json, socketserver, sys, zlib
port, ready = int(sys.argv[1]), sys.argv[2]
z = zlib.compressobj(9, zlib.DEFLATED, 31, 9, zlib.Z_RLE)
commas = b"," * (1 << 20)
bomb = b"".join(z.compress(commas) for _ in range(1000)) + z.flush()
build = "b" * 64
manifest = json.dumps({"version": "2", "executable": "game",
                       "files": [{"path": "game", "size": 1, "sha256": "c" * 64}],
                       "launcher": {"path": "MorvaneLauncher", "size": 8 << 30, "sha256": build}}).encode()
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args): pass
    def do_GET(self):
        try:
            if self.path.startswith("/gzip/"):
                self.wfile.write(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nConnection: close\r\n\r\n" + bomb)
            elif self.path == "/endless/api/v1/game/manifest":
                self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(manifest) + manifest)
            elif self.path.startswith("/endless/game/blobs/"):
                self.wfile.write(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
                chunk = b"x" * (1 << 20)
                while True:
                    self.wfile.write(chunk)
            else:
                self.wfile.write(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.close_connection = True
class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
server = Server(("127.0.0.1", port), Handler)
print(f"gzip bomb: {len(bomb)} bytes on the wire", file=sys.stderr)
open(ready, "w").close()
server.serve_forever()
PY
server_pid=$!
for _ in $(seq 600); do [ -e "$work/ready" ] && break; sleep 0.1; done

peak() { sed -n 's/.*Maximum resident set size (kbytes): //p' "$1"; }

run() {  # name site-path curl-path
  local name=$1 site="http://127.0.0.1:$port/$2"
  # Started as the installed copy, so that the measured process is the one that runs.
  mkdir -p "$work/$name-home"
  "$build/morvane-release" stamp --site "$site" "$build/MorvaneLauncher" "$work/$name-home/MorvaneLauncher" >/dev/null
  chmod +x "$work/$name-home/MorvaneLauncher"
  MORVANE_LAUNCHER_HOME="$work/$name-home" DISPLAY= WAYLAND_DISPLAY= \
    /usr/bin/time -v -o "$work/$name.launcher.time" "$work/$name-home/MorvaneLauncher" >/dev/null 2>"$work/$name.err" || true
  /usr/bin/time -v -o "$work/$name.curl.time" \
    curl -s -o /dev/null --max-time 30 "$site$3" 2>/dev/null || true
  local launcher curl
  launcher=$(peak "$work/$name.launcher.time")
  curl=$(peak "$work/$name.curl.time")
  echo "$name: launcher peak ${launcher} KiB, curl peak ${curl} KiB, ratio $(python3 -c "print(round($launcher / $curl, 2))")"
  echo "  launcher logged: $(tail -n 1 "$work/$name-home/launcher.log")"
}

run gzip-manifest gzip /api/v1/game/manifest
run endless-build endless "/game/blobs/$(printf 'b%.0s' $(seq 64))"
