#!/usr/bin/env bash
# What an update of one big file costs with chunk indexes, against rsync's literal data
# (the practical floor), zsync and the whole blob, on the same pairs in one run; then the
# speed and peak memory of cutting and hashing a seed against sha256sum on the same file.
#
# Pairs (SIZE_MIB each, default 1024):
#   edited     random bytes, then 20 regions of 64 KiB overwritten and 5 insertions of
#              100 bytes at random places
#   unrelated  random bytes, then other random bytes
#
# Our figure is what the site's indexes say a launcher holding the old file lacks
# (`morvane-release diff` of two releases published into one site folder), plus one range
# request's headers (~265 bytes, as zsync measured them) per run of missing chunks. rsync
# runs with --no-whole-file between two folders and reports "Literal data"; zsync fetches
# over loopback from nginx and reports what it fetched. The machine may be
# shared: the chunking speed is given as bytes per second of the process's CPU time beside
# its wall time, and sha256sum's beside it.
#
# usage: bench/delta_bench.sh [build-folder]
#   The build folder must be configured with -DMORVANE_BENCH=ON and hold chunk_bench and
#   morvane-release:
#     cmake -S . -B /tmp/build-bench -DCMAKE_BUILD_TYPE=Release -DMORVANE_BENCH=ON
#     cmake --build /tmp/build-bench --target chunk_bench morvane-release
set -euo pipefail

build=${1:-/tmp/build-bench}
size_mib=${SIZE_MIB:-1024}
for tool in rsync zsync zsyncmake curl nginx python3 sha256sum /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/bootstrap)" >&2; exit 2; }
done
for program in chunk_bench morvane-release; do
  [ -x "$build/$program" ] || { echo "no $build/$program: build it first" >&2; exit 2; }
done

work=$(mktemp -d /tmp/delta-bench.XXXXXX)
chmod 755 "$work"  # nginx's worker may run as another user
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# make_pair KIND OLD NEW
make_pair() {
  python3 - "$1" "$2" "$3" "$size_mib" <<'PY'
import os, random, sys
kind, old, new, mib = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
size = mib << 20
rng = random.Random(23)
with open(old, "wb") as f:
    for _ in range(mib):
        f.write(os.urandom(1 << 20))
if kind == "unrelated":
    with open(new, "wb") as f:
        for _ in range(mib):
            f.write(os.urandom(1 << 20))
    sys.exit(0)
data = bytearray(open(old, "rb").read())
for _ in range(20):
    at = rng.randrange(0, size - (64 << 10))
    data[at:at + (64 << 10)] = os.urandom(64 << 10)
for _ in range(5):
    at = rng.randrange(0, len(data))
    data[at:at] = os.urandom(100)
open(new, "wb").write(data)
PY
}

# ours OLD NEW: bytes a launcher with OLD fetches to build NEW, from the site's indexes.
ours() {
  local site=$work/site game=$work/game
  rm -rf "$site" "$game"
  mkdir -p "$game"
  echo game >"$game/game.exe"
  cp "$1" "$game/data.pak"
  "$build/morvane-release" publish --version 1 --executable game.exe "$game" "$site" >/dev/null 2>&1
  cp "$2" "$game/data.pak"
  "$build/morvane-release" publish --channel next --version 2 --executable game.exe "$game" "$site" \
    >/dev/null 2>&1
  "$build/morvane-release" diff "$site" "$site" --new-channel next |
    sed -n 's/^with chunk indexes a player downloads \([0-9]*\) bytes.*/\1/p'
}

# runs OLD NEW: how many runs of missing chunks, i.e. range requests.
ranges() {
  python3 - "$work/site" <<'PY'
import os, struct, sys, hashlib
site = sys.argv[1]
def index(digest):
    b = open(os.path.join(site, "game/index", digest), "rb").read()
    n = struct.unpack_from("<I", b, 20)[0]
    return [(struct.unpack_from("<I", b, 24 + 36*i)[0], b[28 + 36*i:60 + 36*i]) for i in range(n)]
import json
def pak(manifest):
    m = json.load(open(os.path.join(site, "api/v1/game", manifest)))
    return [f for f in m["files"] if f["path"] == "data.pak"][0]["sha256"]
old, new = index(pak("manifest")), index(pak("manifest.next"))
have = {d for _, d in old}
runs, inrun = 0, False
for _, d in new:
    missing = d not in have
    if missing and not inrun: runs += 1
    inrun = missing
print(runs)
PY
}

rsync_literal() {
  local dest=$work/rsync-dest
  rm -rf "$dest"; mkdir -p "$dest"
  cp "$1" "$dest/data.pak"
  mkdir -p "$work/rsync-src"; cp "$2" "$work/rsync-src/data.pak"
  rsync --stats --no-whole-file -I "$work/rsync-src/data.pak" "$dest/data.pak" |
    sed -n 's/^Literal data: \([0-9,]*\) bytes.*/\1/p' | tr -d ,
  rm -rf "$work/rsync-src"
}

# zsync_fetched OLD NEW: the new blob served by nginx from the site that
# ours() published, its control file made beside it and read from disk.
zsync_fetched() {
  local digest port
  digest=$(sha256sum "$2" | cut -d' ' -f1)
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  # nginx: zsync asks for many small ranges, which a real static server answers quickly.
  mkdir -p "$work/nginx"
  cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events {}
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server { listen 127.0.0.1:$port; root $work/site; }
}
CONF
  nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" >/dev/null 2>&1 &
  server_pid=$!
  for _ in $(seq 50); do
    curl -sf -o /dev/null -r 0-0 "http://127.0.0.1:$port/game/blobs/$digest" && break
    sleep 0.1
  done
  zsyncmake -u "http://127.0.0.1:$port/game/blobs/$digest" -o "$work/new.zsync" "$2" >/dev/null 2>&1
  rm -f "$work/zout"
  (cd "$work" && zsync -i "$1" -o zout "$work/new.zsync" >"$work/zsync.log" 2>&1) || true
  kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true
  server_pid=""
  cmp -s "$work/zout" "$2" || { echo "zsync did not rebuild the file" >&2; }
  local fetched
  fetched=$(grep -o 'fetched [0-9]*' "$work/zsync.log" | tail -n 1 | cut -d' ' -f2)
  echo "${fetched:-?}"
}

printf '%-10s %14s %14s %14s %14s %8s %10s\n' pair whole ours rsync zsync ranges ours/rsync
for kind in edited unrelated; do
  make_pair "$kind" "$work/old.pak" "$work/new.pak"
  whole=$(stat -c %s "$work/new.pak")
  missing=$(ours "$work/old.pak" "$work/new.pak")
  runs=$(ranges)
  ours_total=$((missing + runs * 265))
  literal=$(rsync_literal "$work/old.pak" "$work/new.pak")
  zfetched=$(zsync_fetched "$work/old.pak" "$work/new.pak")
  ratio=$(python3 -c "print(f'{$ours_total / max($literal, 1):.2f}')")
  printf '%-10s %14s %14s %14s %14s %8s %10s\n' "$kind" "$whole" "$ours_total" "$literal" \
    "$zfetched" "$runs" "$ratio"
done

# Chunking and hashing a seed against sha256sum on the same file, from the page cache.
cat "$work/old.pak" >/dev/null
chunk=$( { /usr/bin/time -f '%U %e %M' "$build/chunk_bench" "$work/old.pak" >/dev/null; } 2>&1 | tail -n 1)
peer=$( { /usr/bin/time -f '%U %e %M' sha256sum "$work/old.pak" >/dev/null; } 2>&1 | tail -n 1)
python3 - "$size_mib" $chunk $peer <<'PY'
import sys
mib = int(sys.argv[1]); cu, ce, cm, su, se, sm = map(float, sys.argv[2:8])
mb = mib * 1048576 / 1e6
print(f"chunk+hash a seed: {mb/cu:.0f} MB/s of CPU time ({mb/ce:.0f} MB/s wall), peak {cm/1024:.1f} MiB")
print(f"sha256sum:         {mb/su:.0f} MB/s of CPU time ({mb/se:.0f} MB/s wall), peak {sm/1024:.1f} MiB")
PY
