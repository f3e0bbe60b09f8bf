#!/usr/bin/env bash
# Two launchers on one home, started 0-500 ms apart, as a double click on the site's
# button starts them: PAIRS times, each time on a fresh home, both from the downloaded
# file and each with a link of its own, against nginx on 127.0.0.1. After each pair:
#   - every game file is verified against the release (sha256sum -c);
#   - the release was installed once (one "installed" line in the log);
#   - the game was started once for each link, and for no other;
#   - neither launcher failed (the later one handing its link over is not a failure);
#   - nothing is left behind: no downloads, temporary files or socket, no launcher running.
# Prints the counts; exits non-zero when any fault was found.
#
# usage: bench/two_launcher_soak.sh [build-folder] [PAIRS]   (default build/, 200 pairs)
set -euo pipefail

build=${1:-build}
pairs=${2:-200}
for tool in nginx sha256sum python3 curl "$build/MorvaneLauncher" "$build/morvane-release"; do
  command -v "$tool" >/dev/null || [ -x "$tool" ] || { echo "missing $tool" >&2; exit 2; }
done
build=$(cd "$build" && pwd)

work=$(mktemp -d /tmp/two-launcher-soak.XXXXXX)
chmod 755 "$work"
home="$work/home"
nginx_pid=""
cleanup() {
  pkill -9 -f "$home/MorvaneLauncher" 2>/dev/null || true
  pkill -9 -f "$work/Downloads/MorvaneLauncher" 2>/dev/null || true
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  if [ "${KEEP:-0}" = 1 ]; then echo "work folder kept: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

# ---- the release: a game that writes the link it was given into $SOAK_GAMES -------------
mkdir -p "$work/game/bin" "$work/game/data"
cat >"$work/game/bin/game" <<'EOF'
#!/bin/sh
printf '%s' "$3" >"$SOAK_GAMES/$$.tmp" && mv "$SOAK_GAMES/$$.tmp" "$SOAK_GAMES/$$"
EOF
for i in $(seq 1 40); do head -c $((RANDOM % 60000 + 1)) /dev/urandom >"$work/game/data/f$i.bin"; done
for i in 1 2; do head -c $((4 << 20)) /dev/urandom >"$work/game/data/big$i.bin"; done
"$build/morvane-release" publish "$work/game" "$work/site" --version 1 --executable bin/game >/dev/null
(cd "$work/game" && find . -type f | sort | xargs sha256sum) >"$work/release.sums"
release_files=$(wc -l <"$work/release.sums")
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
    root $work/site;
  }
}
EOF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do
  curl -sf -o /dev/null "http://127.0.0.1:$port/api/v1/game/manifest" && break
  sleep 0.1
done

export MORVANE_LAUNCHER_HOME="$home"
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$work/Downloads"
downloaded="$work/Downloads/MorvaneLauncher"
"$build/morvane-release" stamp --site "http://127.0.0.1:$port" "$build/MorvaneLauncher" "$downloaded"
chmod +x "$downloaded"

# Until no launcher of the home runs; a launcher still running after 60 s is a fault.
waitForLaunchers() {
  for _ in $(seq 1200); do
    pgrep -f "$home/MorvaneLauncher" >/dev/null || return 0
    sleep 0.05
  done
  echo "pair $1: a launcher did not end" >&2
  hung=$((hung + 1))
  pkill -9 -f "$home/MorvaneLauncher" || true
}

unverified=0 missing=0 stray=0 installs=0 lost=0 extra=0 failures=0 leftovers=0 hung=0
handovers=0 spread_ms=0

for p in $(seq 1 "$pairs"); do
  rm -rf "$home"
  games="$work/games/$p"
  mkdir -p "$games"
  export SOAK_GAMES="$games"
  linkA="morvane://play?pair=$p&player=a"
  linkB="MORVANE://play?pair=$p&player=b&token=x y"
  delay_ms=$((RANDOM % 501))
  spread_ms=$((spread_ms + delay_ms))

  "$downloaded" "$linkA" 2>>"$work/stderr" &
  a=$!
  sleep "$(printf '0.%03d' "$delay_ms")"
  "$downloaded" "$linkB" 2>>"$work/stderr" &
  b=$!
  wait "$a" || { failures=$((failures + 1)); echo "pair $p: first launcher exited $?" >&2; }
  wait "$b" || { failures=$((failures + 1)); echo "pair $p: second launcher exited $?" >&2; }
  waitForLaunchers "$p"
  log="$home/launcher.log"

  # Every file of the release, verified; nothing else in the game folder but the record.
  bad=$(cd "$home/Game" 2>/dev/null && sha256sum -c "$work/release.sums" 2>/dev/null | grep -vc ': OK$' || true)
  unverified=$((unverified + bad))
  present=$(cd "$home/Game" 2>/dev/null && find . -type f ! -name .morvane-install.json | wc -l || echo 0)
  [ "$present" -lt "$release_files" ] && missing=$((missing + release_files - present))
  [ "$present" -gt "$release_files" ] && { stray=$((stray + present - release_files)); echo "pair $p: stray files" >&2; }
  n=$(grep -c 'installed 1: ' "$log" || true)
  [ "$n" -ne 1 ] && { echo "pair $p: installed $n times" >&2; }
  installs=$((installs + n))

  # One game start per link: the games write their record at once, so wait for two.
  for _ in $(seq 200); do
    [ "$(find "$games" -type f ! -name '*.tmp' | wc -l)" -ge 2 ] && break
    sleep 0.05
  done
  started=$(find "$games" -type f ! -name '*.tmp' -exec cat {} \; -exec echo \; | sort)
  want=$(printf '%s\n%s\n' "$linkA" "$linkB" | sort)
  if [ "$started" != "$want" ]; then
    for l in "$linkA" "$linkB"; do
      c=$(printf '%s\n' "$started" | grep -cxF "$l" || true)
      [ "$c" -eq 0 ] && lost=$((lost + 1))
      [ "$c" -gt 1 ] && extra=$((extra + c - 1))
    done
    echo "pair $p: games started with: $(printf '%s' "$started" | tr '\n' '|')" >&2
  fi

  if grep -E 'Не получилось|Обновление прервалось|Игра не запустилась|Игра запущена|does not answer|refused|not started' "$log" >&2; then
    failures=$((failures + 1)); echo "pair $p: a failure in the log" >&2
  fi
  handovers=$((handovers + $(grep -c 'link handed to it' "$log" || true)))

  left=$(cd "$home" && ls -A | grep -vxE 'Game|MorvaneLauncher|launcher.lock|launcher.log' || true)
  left+=$(cd "$home/Game" 2>/dev/null && find . -name '.download' -o -name '*.tmp*' -o -name '*.part' || true)
  [ -n "$left" ] && { leftovers=$((leftovers + 1)); echo "pair $p: left behind: $left" >&2; }
done

echo "pairs: $pairs (second launcher started 0-500 ms after the first, $((spread_ms / pairs)) ms on average)"
echo "files in the release: $release_files per pair"
echo "unverified files (digest not the release's): $unverified"
echo "missing files: $missing, stray files: $stray"
echo "installs: $installs (one per pair expected: $pairs)"
echo "links handed over to the running launcher: $handovers"
echo "lost links: $lost, links started twice: $extra"
echo "failures other than the hand-over: $failures"
echo "pairs with something left behind: $leftovers, launchers that did not end: $hung"
[ $((unverified + missing + stray + lost + extra + failures + leftovers + hung)) -eq 0 ] && [ "$installs" -eq "$pairs" ]
