#!/usr/bin/env bash
# scripts/check_includes over small trees made here, each holding one thing the check must
# find or let pass: its status and the line it prints are what is checked.
#   check_includes_test.sh [CHECK]   CHECK: the script under test
set -euo pipefail
check=${1:-"$(cd "$(dirname "$0")/../.." && pwd)/scripts/check_includes"}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One case a row: name | expected status | a line the output must hold (none: no file is
# named) | the tree, as PATH=CONTENT entries separated by " ;; ", "\n" inside CONTENT.
cases=(
  'downward includes pass | 0 | check_includes: no include against the room order in 6 files |
   base/a.hpp=#include <string> ;;
   net/http.cpp=#include "net/http.hpp"\n#include "os/os.hpp"\n#include "base/a.hpp" ;;
   json/json.cpp=#include "os/os.hpp" ;;
   release/a.cpp=#include "net/http.hpp"\n#include "json/json.hpp"\n#include "release/b.hpp" ;;
   launcher/x.cpp=#include "release/a.hpp"\n#include "launcher/ui/y.hpp" ;;
   tools/tool/x.cpp=#include "release/a.hpp"\n#include "tools/tool/y.hpp"'
  'os includes release | 1 | os/linux/a.cpp:2: includes "release/hash.hpp": release/ stands above os/ |
   os/linux/a.cpp=#include <string>\n#include "release/hash.hpp"'
  'net includes json, a room above it | 1 | net/http.cpp:1: includes "json/json.hpp": json/ stands above net/ |
   net/http.cpp=#include "json/json.hpp"'
  'spaced directive and angle brackets | 1 | base/a.hpp:2: includes "os/os.hpp": os/ stands above base/ |
   base/a.hpp=#pragma once\n  #  include <os/os.hpp>'
  'launcher includes the tool | 1 | launcher/x.cpp:1: includes "tools/tool/y.hpp": tools/ stands beside launcher/ |
   launcher/x.cpp=#include "tools/tool/y.hpp"'
  'the tool includes the launcher | 1 | tools/tool/x.cpp:1: includes "launcher/log.hpp": launcher/ stands beside tools/ |
   tools/tool/x.cpp=#include "launcher/log.hpp"'
  'a room includes the tests | 1 | release/a.cpp:1: includes "tests/support/temp_dir.hpp": tests/ stands above release/ |
   release/a.cpp=#include "tests/support/temp_dir.hpp"'
  'climbing out of the room by a relative path | 1 | os/linux/a.cpp:1: includes "../../release/hash.hpp": release/ stands above os/ |
   os/linux/a.cpp=#include "../../release/hash.hpp"'
  'climbing out of the tree | 1 | os/a.cpp:1: includes "../../x.hpp", outside the tree |
   os/a.cpp=#include "../../x.hpp"'
  'relative paths inside the room pass | 0 | check_includes: no include against the room order in 1 files |
   os/linux/a.cpp=#include "../os.hpp"\n#include "./fd.hpp"\n#include "fd.hpp"'
  'tests and bench may include anything | 0 | check_includes: no include against the room order in 1 files |
   base/a.hpp=#pragma once ;;
   tests/release/a_test.cpp=#include "launcher/log.hpp"\n#include "tools/tool/y.hpp" ;;
   bench/b.cpp=#include "launcher/log.hpp"'
  'comments and other libraries are not includes of rooms | 0 | check_includes: no include against the room order in 1 files |
   net/a.cpp=// #include "release/x.hpp"\n#include "generated/build_version.hpp"\n#include <curl/curl.h>\n#include <nlohmann/json.hpp>'
  'every fault is counted | 1 | check_includes: 3 includes against the room order |
   base/a.hpp=#include "os/os.hpp"\n#include "release/a.hpp" ;;
   json/b.cpp=#include "launcher/log.hpp"\n#include "os/os.hpp"'
  'a tree without rooms | 2 | check_includes: no room in |
   docs/a.md=nothing here'
)

trim() { sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' <<<"$1"; }

passed=0
failed=0
for row in "${cases[@]}"; do
  IFS='|' read -r name status expected tree <<<"$(tr '\n' ' ' <<<"$row")"
  name=$(trim "$name")
  status=$(trim "$status")
  expected=$(trim "$expected")
  dir="$work/$passed-$failed"
  mkdir -p "$dir"
  tree=${tree//' ;; '/$'\x1f'}
  IFS=$'\x1f' read -r -a entries <<<"$tree"
  for entry in "${entries[@]}"; do
    entry=$(trim "$entry")
    path=${entry%%=*}
    mkdir -p "$dir/$(dirname "$path")"
    printf '%b\n' "${entry#*=}" >"$dir/$path"
  done
  got=0
  output=$("$check" "$dir" 2>&1) || got=$?
  problem=""
  if [ "$got" != "$status" ]; then
    problem="status $got, expected $status"
  elif ! grep -qF -- "$expected" <<<"$output"; then
    problem="no line holding: $expected"
  elif [ "$status" = 0 ] && grep -q 'stands\|outside the tree' <<<"$output"; then
    problem="names a file though it passed"
  fi
  if [ -n "$problem" ]; then
    printf 'FAILED %s: %s\n%s\n' "$name" "$problem" "$output"
    failed=$((failed + 1))
  else
    passed=$((passed + 1))
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
