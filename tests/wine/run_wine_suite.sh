#!/usr/bin/env bash
# The Windows build's test suite, from a Linux build's ctest (label "wine"): configures
# and builds the windows preset (mingw-w64) and runs its test programs under Wine.
#   run_wine_suite.sh [BUILD_DIR]   default: build-windows beside the sources
# Extra ctest arguments can be given in MORVANE_WINE_CTEST_ARGS.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${1:-$source_dir/build-windows}

for tool in x86_64-w64-mingw32-g++-posix wine wineboot wineserver openssl flock; do
  if ! command -v "$tool" >/dev/null; then
    echo "run_wine_suite: $tool is missing; run scripts/bootstrap" >&2
    exit 1
  fi
done

cmake -S "$source_dir" -B "$build_dir" --preset windows -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
start=$(date +%s)
# shellcheck disable=SC2086
ctest --test-dir "$build_dir" --output-on-failure -L wine ${MORVANE_WINE_CTEST_ARGS:-}
echo "run_wine_suite: Wine suite ran in $(($(date +%s) - start)) s"
