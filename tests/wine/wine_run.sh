#!/usr/bin/env bash
# Runs a Windows program under Wine:
#   wine_run.sh [--display] [--dpi N] PREFIX PROGRAM.exe [ARGS...]
# The prefix (a private Windows installation) is made on first use and shared by every
# later run. Without --display no display is used, so nothing can pop up and wait for a
# click; with it the program gets the X display of $DISPLAY (the window tests). --dpi sets
# the prefix's display scaling (96 is 100%, 144 is 150%) when the prefix is made.
set -euo pipefail
display=false
dpi=""
while [ $# -gt 0 ]; do
  case "$1" in
    --display) display=true; shift ;;
    --dpi) dpi=$2; shift 2 ;;
    *) break ;;
  esac
done
prefix=$1
shift
export WINEPREFIX=$prefix
export WINEDEBUG=-all
# No Mono or Gecko: the first start would otherwise offer to download them.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset WAYLAND_DISPLAY
if $display; then
  if [ -z "${DISPLAY:-}" ]; then
    echo "wine_run: the window tests need a display (scripts/test starts Xvfb)" >&2
    exit 1
  fi
else
  unset DISPLAY
fi

mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix/system.reg" ]; then
    wineboot -i >/dev/null 2>&1
    if [ -n "$dpi" ]; then
      wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f \
        >/dev/null 2>&1
    fi
    wineserver -w
  fi
) 9>"$prefix.lock"

exec wine "$@"
