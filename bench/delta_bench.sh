#!/usr/bin/env bash
# What an update of one big file costs, counted at the server, for the launcher and its
# peers on the same pairs in one run: the launcher (two releases published with
# morvane-release, the old one installed, then the update, against nginx), rsync's literal
# data and what an rsync daemon on 127.0.0.1 sent, zsync (zsyncmake, then zsync against the
# same nginx, control file included), and the whole blob (curl). Then the 1 GiB edited pair
# again through bench/delay_proxy.py, which delays every byte by 25 ms each way (a
# 50 ms round trip, LINK_MBIT each way): the launcher's whole download (the site without
# indexes) against its ranged update; and for the unrelated pair the same two on the plain
# loopback. Last, cutting and hashing a seed against sha256sum on the same file.
#
# Pairs:
#   edited        SIZE_MIB (default 1024) random bytes, then 20 regions of 64 KiB rewritten
#                 and 5 insertions of 100 bytes at random places
#   unrelated     SIZE_MIB random bytes, then other random bytes
#   sparse        SIZE_MIB random bytes, then one byte changed every 16 KiB in every other
#                 4 MiB: half the chunks changed, most of their sub-chunks not (not in the
#                 default PAIRS: it stands for archives with many small edits, like 0ad's)
#   openjdk       Debian's openjdk-17-jre-headless lib/modules, bookworm -> bookworm-security
#   supertuxkart  Debian's supertuxkart-data as one archive (tar of its files, sorted,
#                 mtime 0), bookworm -> trixie
#   0ad           Debian's 0ad-data public.zip, bookworm -> trixie
# The Debian pairs are fetched into DATA (default /work/delta-data) with a private apt
# configuration naming the machine's own archive; the system's sources are not touched. The
# versions used are printed; a pair that cannot be fetched is skipped. PAIRS limits the run,
# e.g. PAIRS="edited openjdk".
#
# usage: bench/delta_bench.sh [build-folder]
#   The build folder must be configured with -DMORVANE_BENCH=ON and hold chunk_bench,
#   morvane-release and MorvaneLauncher:
#     cmake -S . -B /tmp/build-bench -DCMAKE_BUILD_TYPE=Release -DMORVANE_BENCH=ON
#     cmake --build /tmp/build-bench --target chunk_bench morvane-release MorvaneLauncher
set -euo pipefail

build=${1:-/tmp/build-bench}
size_mib=${SIZE_MIB:-1024}
data=${DATA:-/work/delta-data}
pairs=${PAIRS:-edited unrelated openjdk supertuxkart 0ad}
for tool in rsync zsync zsyncmake curl nginx python3 sha256sum tar dpkg-deb apt-get /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/bootstrap)" >&2; exit 2; }
done
for program in chunk_bench morvane-release MorvaneLauncher; do
  [ -x "$build/$program" ] || { echo "no $build/$program: build it first" >&2; exit 2; }
done

work=$(mktemp -d /tmp/delta-bench.XXXXXX)
chmod 755 "$work"  # nginx's worker may run as another user
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# ---- servers ---------------------------------------------------------------------------
port=$(free_port)
mkdir -p "$work/nginx/tmp" "$work/www"
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 256; }
http {
  log_format bytes '\$uri \$status \$body_bytes_sent';
  access_log $work/nginx/access.log bytes;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  default_type application/octet-stream;
  server { listen 127.0.0.1:$port; root $work/www; }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=($!)

rsync_port=$(free_port)
mkdir -p "$work/rsync-src"
cat >"$work/rsyncd.conf" <<CONF
use chroot = no
uid = $(id -u)
gid = $(id -g)
[pair]
path = $work/rsync-src
read only = yes
CONF
rsync --daemon --no-detach --address=127.0.0.1 --port="$rsync_port" --config="$work/rsyncd.conf" &
pids+=($!)

# A TCP proxy in front of nginx: a link of LINK_MBIT (default 100) each way that holds
# every byte 25 ms in each direction (a 50 ms round trip).
slow_port=$(free_port)
link_mbit=${LINK_MBIT:-100}
python3 "$(dirname "$0")/delay_proxy.py" "$slow_port" "$port" --delay-ms 25 --mbit "$link_mbit" &
pids+=($!)

for _ in $(seq 100); do
  curl -sf -o /dev/null "http://127.0.0.1:$port/" 2>/dev/null && break
  curl -s -o /dev/null "http://127.0.0.1:$port/" 2>/dev/null && break
  sleep 0.1
done

# served [PATTERN]: body bytes nginx sent since the log was last cleared (requests whose
# path matches PATTERN only); then clears nothing.
served() {
  awk -v p="${1:-}" '$1 ~ p { n += $3 } END { printf "%.0f", n }' "$work/nginx/access.log"
}
requests() {
  awk -v p="${1:-}" '$1 ~ p { n++ } END { printf "%d", n }' "$work/nginx/access.log"
}
clear_log() { : >"$work/nginx/access.log"; }

# ---- pairs -----------------------------------------------------------------------------
make_synthetic() {  # KIND OLD NEW
  python3 - "$1" "$2" "$3" "$size_mib" <<'PY'
import os, random, sys
kind, old, new, mib = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
size = mib << 20
rng = random.Random(23)
data = bytearray(b"".join(os.urandom(1 << 20) for _ in range(mib)))
open(old, "wb").write(data)
if kind == "sparse":
    for stretch in range(0, size, 8 << 20):
        for at in range(stretch, min(stretch + (4 << 20), size), 16 << 10):
            data[at + rng.randrange(16 << 10)] ^= 0x5a
    open(new, "wb").write(data)
    sys.exit(0)
if kind == "unrelated":
    with open(new, "wb") as f:
        for _ in range(mib):
            f.write(os.urandom(1 << 20))
    sys.exit(0)
for _ in range(20):
    at = rng.randrange(0, size - (64 << 10))
    data[at:at + (64 << 10)] = os.urandom(64 << 10)
for _ in range(5):
    at = rng.randrange(0, len(data))
    data[at:at] = os.urandom(100)
open(new, "wb").write(data)
PY
}

apt_ready=""
apt_dl() {  # PACKAGE=VERSION -> the .deb's path on stdout, or nothing
  local apt="$data/apt" opts
  opts=(-o Dir::Etc::sourcelist="$apt/sources.list" -o Dir::Etc::sourceparts=- \
        -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o APT::Sandbox::User=root)
  if [ -z "$apt_ready" ]; then
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/dl"
    local archive security
    archive=$(grep -rhoE 'https?://[^ ]*debian/?$' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null |
              grep -v security | head -n 1)
    security=$(grep -rhoE 'https?://[^ ]*debian-security/?$' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null |
               head -n 1)
    archive=${archive:-http://deb.debian.org/debian}
    security=${security:-http://deb.debian.org/debian-security}
    printf 'deb %s bookworm main\ndeb %s trixie main\ndeb %s bookworm-security main\n' \
      "$archive" "$archive" "$security" >"$apt/sources.list"
    apt-get "${opts[@]}" update >"$apt/update.log" 2>&1 || true
    apt_ready=1
  fi
  local deb
  deb=$(ls "$apt/dl/${1%%=*}_${1#*=}_"*.deb 2>/dev/null | head -n 1 || true)
  deb=${deb:-$(ls "$apt/dl/${1%%=*}_$(echo "${1#*=}" | sed 's/:/%3a/')_"*.deb 2>/dev/null | head -n 1 || true)}
  if [ -z "$deb" ]; then
    (cd "$apt/dl" && apt-get "${opts[@]}" download "$1" >>"$apt/download.log" 2>&1) || return 0
    deb=$(ls -t "$apt/dl/${1%%=*}_"*.deb 2>/dev/null | head -n 1 || true)
  fi
  echo "$deb"
}

debian_file() {  # PACKAGE=VERSION PATH-IN-PACKAGE|--tar OUT
  local deb x
  deb=$(apt_dl "$1")
  [ -n "$deb" ] && [ -f "$deb" ] || return 1
  x="$data/x/$(basename "$deb" .deb)"
  if [ ! -d "$x" ]; then mkdir -p "$x.tmp" && dpkg-deb -x "$deb" "$x.tmp" && mv "$x.tmp" "$x"; fi
  if [ "$2" = --tar ]; then
    tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -C "$x" -cf "$3" usr
  else
    ln -sf "$x/$2" "$3"
  fi
  [ -s "$3" ]
}

make_pair() {  # KIND OLD NEW: 0 when made
  case "$1" in
    edited|unrelated|sparse) make_synthetic "$1" "$2" "$3" ;;
    openjdk)
      local m=usr/lib/jvm/java-17-openjdk-amd64/lib/modules
      debian_file openjdk-17-jre-headless=17.0.19+10-1~deb12u2 "$m" "$2" &&
        debian_file openjdk-17-jre-headless=17.0.21.1+2-1~deb12u1 "$m" "$3" &&
        echo "  openjdk-17-jre-headless 17.0.19+10-1~deb12u2 -> 17.0.21.1+2-1~deb12u1, lib/modules" ;;
    supertuxkart)
      debian_file supertuxkart-data=1.4+dfsg-2 --tar "$2" &&
        debian_file supertuxkart-data=1.4+dfsg-5 --tar "$3" &&
        echo "  supertuxkart-data 1.4+dfsg-2 -> 1.4+dfsg-5, all files as one tar" ;;
    0ad)
      local z=usr/share/games/0ad/mods/public/public.zip
      debian_file 0ad-data=0.0.26-1 "$z" "$2" && debian_file 0ad-data=0.27.0-1 "$z" "$3" &&
        echo "  0ad-data 0.0.26-1 -> 0.27.0-1, public.zip" ;;
    *) return 1 ;;
  esac
}

# ---- the launcher ----------------------------------------------------------------------
# publish_release SITE VERSION FILE: the game is bin/game (a script that ends at once) and
# data.pak.
publish_release() {
  local game=$work/game
  rm -rf "$game" && mkdir -p "$game/bin"
  printf '#!/bin/sh\nexit 0\n' >"$game/bin/game"
  chmod +x "$game/bin/game"
  cp --reflink=auto "$3" "$game/data.pak"
  "$build/morvane-release" publish --version "$2" --executable bin/game "$game" "$1" >/dev/null
  chmod -R a+rX "$1"
}

# run_launcher HOME SITE-URL: one run, which installs what the site names; prints the
# wall seconds and the peak resident KiB.
run_launcher() {
  "$build/morvane-release" stamp --site "$2" "$build/MorvaneLauncher" "$1/MorvaneLauncher" >/dev/null
  chmod +x "$1/MorvaneLauncher"
  # LAUNCHER_WRAP runs it under another program, e.g. "valgrind --tool=massif".
  # shellcheck disable=SC2086
  MORVANE_LAUNCHER_HOME="$1" DISPLAY= WAYLAND_DISPLAY= /usr/bin/time -f '%e %M' -o "$work/time" \
    ${LAUNCHER_WRAP:-} "$1/MorvaneLauncher" >/dev/null 2>"$work/launcher.err" || true
  for _ in $(seq 600); do pgrep -f "$1/MorvaneLauncher" >/dev/null || break; sleep 0.05; done
  cat "$work/time"
}

installed_ok() {  # HOME NEW
  cmp -s "$1/Game/data.pak" "$2"
}

printf '%-13s %14s %14s %14s %14s %14s %14s %8s %8s\n' pair whole launcher "(index)" \
  "rsync literal" "rsync sent" zsync ours/rsync ours/zs
summary=()
for kind in $pairs; do
  old=$work/old.pak new=$work/new.pak
  rm -f "$old" "$new"
  if ! make_pair "$kind" "$old" "$new"; then
    echo "$kind: skipped (could not make or fetch the pair)"
    continue
  fi
  whole=$(stat -L -c %s "$new")

  # The launcher: release 1 installed, then the update to release 2.
  rm -rf "$work/www"/* "$work/home"
  mkdir -p "$work/home"
  publish_release "$work/www" 1 "$old"
  run_launcher "$work/home" "http://127.0.0.1:$port" >/dev/null
  installed_ok "$work/home" "$old" || echo "  release 1 did not install" >&2
  cp -a "$work/home" "$work/pristine"
  publish_release "$work/www" 2 "$new"
  clear_log
  read -r launcher_seconds launcher_kib < <(run_launcher "$work/home" "http://127.0.0.1:$port")
  installed_ok "$work/home" "$new" || echo "  the update did not install release 2" >&2
  ours=$(served)
  ours_index=$(served '^/game/index/')
  ours_requests=$(requests)
  # The same launcher with nothing left to do: what its peak memory owes to the update.
  read -r _ idle_kib < <(run_launcher "$work/home" "http://127.0.0.1:$port")

  # The whole blob.
  digest=$(sha256sum "$new" | cut -d' ' -f1)
  clear_log
  whole_seconds=$(curl -s -o /dev/null -w '%{time_total}' "http://127.0.0.1:$port/game/blobs/$digest")

  # rsync: the daemon serves the new file, the client holds the old one.
  rm -rf "$work/rsync-src"/* "$work/rsync-dest" && mkdir -p "$work/rsync-dest"
  ln -f "$(readlink -f "$new")" "$work/rsync-src/data.pak" 2>/dev/null || cp "$new" "$work/rsync-src/data.pak"
  cp --reflink=auto "$(readlink -f "$old")" "$work/rsync-dest/data.pak"
  rsync --stats --no-whole-file "rsync://127.0.0.1:$rsync_port/pair/data.pak" \
    "$work/rsync-dest/data.pak" >"$work/rsync.log"
  cmp -s "$work/rsync-dest/data.pak" "$new" || echo "  rsync did not rebuild the file" >&2
  literal=$(sed -n 's/^Literal data: \([0-9,]*\) bytes.*/\1/p' "$work/rsync.log" | tr -d ,)
  rsync_sent=$(sed -n 's/^Total bytes received: \([0-9,]*\).*/\1/p' "$work/rsync.log" | tr -d ,)
  rm -rf "$work/rsync-dest"

  # zsync: its control file beside the blob on the same nginx.
  zsyncmake -u "http://127.0.0.1:$port/game/blobs/$digest" -o "$work/www/new.zsync" "$new" \
    >/dev/null 2>&1
  chmod a+r "$work/www/new.zsync"
  clear_log
  rm -f "$work/zout"
  (cd "$work" && zsync -i "$old" -o zout "http://127.0.0.1:$port/new.zsync" >"$work/zsync.log" 2>&1) || true
  cmp -s "$work/zout" "$new" || echo "  zsync did not rebuild the file" >&2
  zsync_sent=$(served)
  rm -f "$work/zout" "$work/zout.part"

  ratio_rsync=$(python3 -c "print(f'{$ours / max($literal, 1):.2f}')")
  ratio_zsync=$(python3 -c "print(f'{$ours / max($zsync_sent, 1):.2f}')")
  printf '%-13s %14s %14s %14s %14s %14s %14s %8s %8s\n' "$kind" "$whole" "$ours" "($ours_index)" \
    "$literal" "$rsync_sent" "$zsync_sent" "$ratio_rsync" "$ratio_zsync"
  summary+=("$kind: launcher ${launcher_seconds}s (${ours_requests} requests, peak ${launcher_kib} KiB; with nothing to do ${idle_kib} KiB), whole blob by curl ${whole_seconds}s")

  # Nothing shared: the ranged update against the launcher's whole download (no indexes).
  if [ "$kind" = unrelated ]; then
    mv "$work/www/game/index" "$work/index.off"
    rm -rf "$work/home" && cp -a "$work/pristine" "$work/home"
    read -r whole_launcher_seconds _ < <(run_launcher "$work/home" "http://127.0.0.1:$port")
    installed_ok "$work/home" "$new" || echo "  the whole update did not install" >&2
    mv "$work/index.off" "$work/www/game/index"
    unrelated_line="unrelated: the launcher's ranged update ${launcher_seconds}s, its whole download ${whole_launcher_seconds}s, ratio $(python3 -c "print(f'{$launcher_seconds / max($whole_launcher_seconds, 0.001):.2f}')")"
  fi

  # The edited pair over a 50 ms round trip: whole download (no indexes) against ranged.
  if [ "$kind" = edited ]; then
    rm -rf "$work/slow-home" && cp -a "$work/pristine" "$work/slow-home"
    read -r ranged_slow _ < <(run_launcher "$work/slow-home" "http://127.0.0.1:$slow_port")
    installed_ok "$work/slow-home" "$new" || echo "  the slow ranged update did not install" >&2
    mv "$work/www/game/index" "$work/index.off"
    rm -rf "$work/slow-home" && cp -a "$work/pristine" "$work/slow-home"
    read -r whole_slow _ < <(run_launcher "$work/slow-home" "http://127.0.0.1:$slow_port")
    installed_ok "$work/slow-home" "$new" || echo "  the slow whole update did not install" >&2
    mv "$work/index.off" "$work/www/game/index"
    rm -rf "$work/slow-home"
    slow_line="edited over a 50 ms round trip at ${link_mbit} Mbit/s: whole download ${whole_slow}s, ranged ${ranged_slow}s, $(python3 -c "print(f'{$whole_slow / max($ranged_slow, 0.001):.1f}')")x faster"
  fi
  rm -rf "$work/pristine"
  [ "$kind" = edited ] && cp --reflink=auto "$(readlink -f "$old")" "$work/seed.pak"
  rm -f "$old" "$new"
done
printf '%s\n' "${summary[@]}"
[ -n "${unrelated_line:-}" ] && echo "$unrelated_line"
[ -n "${slow_line:-}" ] && echo "$slow_line"

# Chunking and hashing a seed against sha256sum on the same file, from the page cache.
seed=$work/seed.pak
[ -f "$seed" ] || { make_synthetic unrelated "$seed" "$work/unused.pak"; rm -f "$work/unused.pak"; }
cat "$seed" >/dev/null
chunk=$( { /usr/bin/time -f '%U %e %M' "$build/chunk_bench" "$seed" >/dev/null; } 2>&1 | tail -n 1)
peer=$( { /usr/bin/time -f '%U %e %M' sha256sum "$seed" >/dev/null; } 2>&1 | tail -n 1)
python3 - "$(stat -c %s "$seed")" $chunk $peer <<'PY'
import sys
size = int(sys.argv[1]); cu, ce, cm, su, se, sm = map(float, sys.argv[2:8])
mb = size / 1e6
print(f"chunk+hash a seed: {mb/cu:.0f} MB/s of CPU time ({mb/ce:.0f} MB/s wall), peak {cm/1024:.1f} MiB")
print(f"sha256sum:         {mb/su:.0f} MB/s of CPU time ({mb/se:.0f} MB/s wall), peak {sm/1024:.1f} MiB")
PY
