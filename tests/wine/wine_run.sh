#!/usr/bin/env bash
# Runs a Windows program under Wine: wine_run.sh PREFIX PROGRAM.exe [ARGS...]
# The prefix (a private Windows installation) is made on first use and shared by every
# later run; no display is used, so nothing can pop up and wait for a click.
set -euo pipefail
prefix=$1
shift
export WINEPREFIX=$prefix
export WINEDEBUG=-all
# No Mono or Gecko: the first start would otherwise offer to download them.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix/system.reg" ]; then
    wineboot -i >/dev/null 2>&1
    wineserver -w
  fi
) 9>"$prefix.lock"

exec wine "$@"
