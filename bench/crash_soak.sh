#!/usr/bin/env bash
# Crash consistency under kill -9: an installed release 1 is updated to release 2 (which
# changes, adds and drops files and brings a new launcher build) from nginx on 127.0.0.1,
# and every launcher process is killed at a moment of the update:
#   - TRIALS kills at random moments of the whole update (self-update included);
#   - one kill at each rename, link and fsync the launcher makes (strace injects SIGKILL
#     at the Nth call), which covers the record's replacement and the self-update's swap.
# After each kill the game folder is checked (every file is its release 1 or release 2
# content); then the launcher runs once more and must finish the update: every file of
# release 2, none that it dropped, a record that describes release 2, an installed
# launcher that starts, and none of the launcher's temporary files left behind (the
# record's, the launcher's staging file and ".new", the download folder).
# Last, DISK_TRIALS runs on a tmpfs with room for the update's growth but not for the files
# in flight beside the ones they replace: each must refuse before touching a game file.
# Prints the counts of each fault; exits non-zero when any is found.
#
# usage: bench/crash_soak.sh [build-folder] [TRIALS] [DISK_TRIALS]
#        (default build/, 200 trials, 20 disk trials; the disk trials need unshare -rm)
#        INJECTIONS=N kills at the first N of each call (default 40); KEEP=1 keeps the work folder.
set -euo pipefail

build=${1:-build}
trials=${2:-200}
disk_trials=${3:-20}
for tool in nginx strace sha256sum python3 unshare "$build/MorvaneLauncher" "$build/morvane-release"; do
  command -v "$tool" >/dev/null || [ -x "$tool" ] || { echo "missing $tool" >&2; exit 2; }
done
build=$(cd "$build" && pwd)

work=$(mktemp -d /tmp/crash-soak.XXXXXX)
chmod 755 "$work"
nginx_pid=""
cleanup() {
  pkill -9 -f "$work/home/MorvaneLauncher" 2>/dev/null || true
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  if [ "${KEEP:-0}" = 1 ]; then echo "work folder kept: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

# ---- two releases ----------------------------------------------------------------------
mkdir -p "$work/v1/bin" "$work/v1/data"
printf '#!/bin/sh\nexit 0\n' >"$work/v1/bin/game"
for i in $(seq 1 150); do head -c $((RANDOM % 60000 + 1)) /dev/urandom >"$work/v1/data/f$i.bin"; done
for i in 1 2 3; do head -c $((4 << 20)) /dev/urandom >"$work/v1/data/big$i.bin"; done
cp -a "$work/v1" "$work/v2"
for i in $(seq 1 75); do head -c $((RANDOM % 60000 + 1)) /dev/urandom >"$work/v2/data/f$i.bin"; done
for i in $(seq 131 150); do rm "$work/v2/data/f$i.bin"; done
for i in $(seq 151 170); do head -c $((RANDOM % 60000 + 1)) /dev/urandom >"$work/v2/data/f$i.bin"; done
head -c $((4 << 20)) /dev/urandom >"$work/v2/data/big1.bin"
# A second launcher build: the same program with bytes after its image.
{ cat "$build/MorvaneLauncher"; printf '\0release 2 build'; } >"$work/launcher-2"

"$build/morvane-release" publish "$work/v1" "$work/site1" --version 1 --executable bin/game >/dev/null
"$build/morvane-release" publish "$work/v2" "$work/site2" --version 2 --executable bin/game \
  --launcher "$work/launcher-2" >/dev/null
# Release 2 without a new launcher, for the small disk: only the game's files need room.
"$build/morvane-release" publish "$work/v2" "$work/site2-game" --version 2 --executable bin/game \
  >/dev/null
(cd "$work/v1" && find . -type f | sort | xargs sha256sum) >"$work/v1.sums"
(cd "$work/v2" && find . -type f | sort | xargs sha256sum) >"$work/v2.sums"
chmod -R a+rX "$work"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/nginx/tmp"
cat >"$work/nginx/nginx.conf" <<EOF
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port;
    root $work/current;
  }
}
EOF
ln -sfn "$work/site1" "$work/current"
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do
  curl -sf -o /dev/null "http://127.0.0.1:$port/api/v1/game/manifest" && break
  sleep 0.1
done

home="$work/home"
launcher="$home/MorvaneLauncher"
export MORVANE_LAUNCHER_HOME="$home"
unset DISPLAY WAYLAND_DISPLAY
"$build/morvane-release" stamp --site "http://127.0.0.1:$port" "$build/MorvaneLauncher" "$work/stamped"
chmod +x "$work/stamped"

# Release 1 installed once; every trial starts from a copy of it.
mkdir -p "$home"
cp "$work/stamped" "$launcher"
"$launcher" 2>/dev/null
rm -rf "$work/pristine" && cp -a "$home" "$work/pristine"
ln -sfn "$work/site2" "$work/current"

waitForLaunchers() {
  for _ in $(seq 600); do
    pgrep -f "$launcher" >/dev/null || return 0
    sleep 0.05
  done
  echo "a launcher did not end" >&2
  pkill -9 -f "$launcher" || true
}

torn=0 stale=0 dropped=0 notStarting=0 unfinished=0 leftovers=0 checked=0

# Every game file is its release 1 or its release 2 content.
checkMixed() {
  local path sum
  while IFS= read -r -d '' path; do
    local rel=".${path#"$home/Game"}"
    case "$rel" in ./.download/*|./.morvane-install.json|./.morvane-install.json.tmp-*|./..morvane-install.json.tmp-*) continue ;; esac
    sum=$(sha256sum "$path" | cut -d' ' -f1)
    if ! grep -qx "$sum  $rel" "$work/v1.sums" && ! grep -qx "$sum  $rel" "$work/v2.sums"; then
      echo "neither old nor new: $rel" >&2
      torn=$((torn + 1))
    fi
  done < <(find "$home/Game" -type f -print0)
}

# The next run completes the update.
checkRecovered() {
  local faults_before=$((stale + dropped + unfinished + notStarting + leftovers))
  if ! "$launcher" 2>>"$work/rerun.err"; then notStarting=$((notStarting + 1)); fi
  waitForLaunchers
  if ! (cd "$home/Game" && sha256sum --quiet -c "$work/v2.sums" >/dev/null 2>&1); then
    unfinished=$((unfinished + 1)); echo "not release 2 after the rerun" >&2
  fi
  for i in $(seq 131 150); do
    [ -e "$home/Game/data/f$i.bin" ] && { dropped=$((dropped + 1)); echo "dropped file left: f$i" >&2; break; }
  done
  if ! python3 - "$home/Game/.morvane-install.json" "$work/v2.sums" <<'PY'
import json, sys
state = json.load(open(sys.argv[1]))
sums = {line.split("  ", 1)[1].strip()[2:]: line.split("  ", 1)[0] for line in open(sys.argv[2])}
assert state["version"] == "2", state["version"]
files = state["files"]
assert set(files) == set(sums), "paths differ"
assert all(files[p]["sha256"] == sums[p] for p in sums), "digests differ"
PY
  then stale=$((stale + 1)); echo "record does not describe release 2" >&2; fi
  [ -x "$launcher" ] || { notStarting=$((notStarting + 1)); echo "no installed launcher" >&2; }
  local left
  left=$(find "$home" "$home/Game" -maxdepth 1 \( -name '..morvane-install.json.tmp-*' \
    -o -name '.MorvaneLauncher.new.tmp-*' -o -name 'MorvaneLauncher.new' -o -name '.download' \) -print)
  if [ -n "$left" ]; then leftovers=$((leftovers + 1)); echo "left behind: $left" >&2; fi
  checked=$((checked + 1))
  # With KEEP=1 the home of every faulty trial stays for a look: its log tells the story.
  if [ "${KEEP:-0}" = 1 ] && [ $((stale + dropped + unfinished + notStarting + leftovers)) -ne "$faults_before" ]; then
    cp -a "$home" "$work/faulty-$checked"
  fi
}

reset() {
  pkill -9 -f "$launcher" 2>/dev/null || true
  rm -rf "$home" && cp -a "$work/pristine" "$home"
}

# How long a whole update takes, to spread the random kills over it.
reset
start=$(date +%s%N)
"$launcher" 2>/dev/null
waitForLaunchers
span_ms=$(( ($(date +%s%N) - start) / 1000000 + 50 ))
echo "one whole update: ${span_ms} ms; $trials random kills" >&2

for t in $(seq 1 "$trials"); do
  reset
  "$launcher" 2>/dev/null &
  started=$!
  sleep "$(python3 -c "import random; print(random.uniform(0, $span_ms) / 1000)")"
  pkill -9 -f "$launcher" 2>/dev/null || true
  # The launcher only: a bare wait would wait for nginx, which never ends.
  wait "$started" 2>/dev/null || true
  waitForLaunchers
  checkMixed
  checkRecovered
done

# Kills at the Nth rename/link/fsync of the launcher (any of its processes).
injected=0
for call in rename link fsync; do
  for n in $(seq 1 "${INJECTIONS:-40}"); do
    reset
    strace -f -qq -o /dev/null -e trace=rename,renameat,renameat2,link,linkat,fsync,syncfs \
      -e inject="${call}":signal=SIGKILL:when="$n" "$launcher" 2>/dev/null || true
    pkill -9 -f "$launcher" 2>/dev/null || true
    waitForLaunchers
    checkMixed
    checkRecovered
    injected=$((injected + 1))
  done
done

# ---- a disk with room for the growth but not for the files in flight -------------------
# Release 1 installed by the release 2 launcher build (so no self-update is due), then the
# home copied onto a tmpfs whose free room holds the update's growth, the record and the log,
# and half of the largest files that can be in flight at once beside their old copies.
reset
ln -sfn "$work/site2" "$work/current"
"$launcher" 2>/dev/null || true
waitForLaunchers
ln -sfn "$work/site1" "$work/current"
rm -rf "$home/Game"
"$launcher" 2>/dev/null || true
waitForLaunchers
rm -rf "$work/disk-pristine" && cp -a "$home" "$work/disk-pristine"
(cd "$home/Game" && find . -type f ! -name '.morvane-install.json' | sort | xargs sha256sum) >"$work/v1-installed.sums"
ln -sfn "$work/site2-game" "$work/current"
disk_size=$(python3 - "$work/disk-pristine" "$work/v1" "$work/v2" <<'PY'
import filecmp, os, sys
page = 4096
def pages(n): return (n + page - 1) // page * page
home, v1, v2 = sys.argv[1:]
used = sum(pages(os.path.getsize(os.path.join(d, f))) for d, _, fs in os.walk(home) for f in fs)
used += page * sum(1 for _ in os.walk(home))
def sizes(root):
    return {os.path.relpath(os.path.join(d, f), root): os.path.getsize(os.path.join(d, f))
            for d, _, fs in os.walk(root) for f in fs}
old, new = sizes(v1), sizes(v2)
# Only the files the update brings: the ones release 1 holds unchanged are not downloaded.
planned = {p: n for p, n in new.items()
           if p not in old or not filecmp.cmp(os.path.join(v1, p), os.path.join(v2, p), shallow=False)}
growth = sum(max(0, pages(n) - pages(old.get(p, 0))) for p, n in planned.items())
overlaps = sorted((min(n, old[p]) for p, n in planned.items() if old.get(p) and n), reverse=True)
in_flight = sum(overlaps[:4])
print(pages(used + growth + (256 << 10) + in_flight // 2))
PY
)
spaceMixed=0 spaceNotRefused=0 diskChecked=0
for t in $(seq 1 "$disk_trials"); do
  rm -rf "$work/disk-result"
  unshare -rm bash -c '
    set -e
    mkdir -p "$1/disk"
    mount -t tmpfs -o size="$2" morvane-soak "$1/disk"
    cp -a "$1/disk-pristine" "$1/disk/home"
    MORVANE_LAUNCHER_HOME="$1/disk/home" "$1/disk/home/MorvaneLauncher" 2>"$1/disk/home/stderr" || true
    cp -a "$1/disk/home" "$1/disk-result"
  ' soak "$work" "$disk_size"
  if ! grep -q "не хватает места" "$work/disk-result/stderr" "$work/disk-result/launcher.log" 2>/dev/null; then
    spaceNotRefused=$((spaceNotRefused + 1)); echo "the small disk was not refused up front" >&2
  fi
  if ! (cd "$work/disk-result/Game" && sha256sum --quiet -c "$work/v1-installed.sums" >/dev/null 2>&1) ||
     [ -e "$work/disk-result/Game/.download" ]; then
    spaceMixed=$((spaceMixed + 1)); echo "the small disk left other than release 1" >&2
  fi
  diskChecked=$((diskChecked + 1))
done

echo "trials: $checked ($trials random kills, $injected kills at a rename, link or fsync)"
echo "small-disk trials: $diskChecked (tmpfs of $disk_size bytes)"
echo "small-disk runs not refused before the first download: $spaceNotRefused"
echo "small-disk runs that changed a game file: $spaceMixed"
echo "runs that left a temporary file or the download folder: $leftovers"
echo "files neither old nor new: $torn"
echo "records not describing release 2 after the next run: $stale"
echo "dropped files left after the next run: $dropped"
echo "unfinished updates after the next run: $unfinished"
echo "runs where the installed launcher did not start: $notStarting"
[ $((torn + stale + dropped + unfinished + notStarting + leftovers + spaceMixed + spaceNotRefused)) -eq 0 ]
