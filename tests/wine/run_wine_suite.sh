#!/usr/bin/env bash
# The Windows build's test suite, from a Linux build's ctest (label "wine"): runs the test
# programs of the windows preset's build (mingw-w64) under Wine. scripts/test builds that
# tree before any test runs, so a failure to build shows as one; by hand:
#   cmake --preset windows && cmake --build build-windows
#   run_wine_suite.sh [BUILD_DIR]   default: build-windows beside the sources
# Extra ctest arguments can be given in MORVANE_WINE_CTEST_ARGS.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${1:-$source_dir/build-windows}

for tool in wine wineboot wineserver openssl flock; do
  if ! command -v "$tool" >/dev/null; then
    echo "run_wine_suite: $tool is missing; run scripts/bootstrap" >&2
    exit 1
  fi
done

if [ ! -f "$build_dir/CTestTestfile.cmake" ]; then
  echo "run_wine_suite: no Windows build in $build_dir; build it first:" \
    "cmake --preset windows && cmake --build build-windows" >&2
  exit 1
fi
start=$(date +%s)
# shellcheck disable=SC2086
ctest --test-dir "$build_dir" --output-on-failure -L wine ${MORVANE_WINE_CTEST_ARGS:-}
echo "run_wine_suite: Wine suite ran in $(($(date +%s) - start)) s"
