#!/usr/bin/env bash
# Publish against sha256sum on the same work.
#
# A game folder of 1 GiB in 20,000 files (sizes spread from 1 byte to about 100 KiB, in
# 100 folders) is published to an empty site folder: every file read, hashed, written as a
# blob through a rename and flushed to the disk, then the manifest. The peer hashes the
# same files with every core and writes nothing:
#   find GAME -type f -print0 | xargs -0 -P$(nproc) -n 100 sha256sum
# Both run RUNS times, interleaved, with a warm page cache; the medians, the throughput
# and publish's ratio to the peer are printed, then one republish of the unchanged folder
# (hashing only, no blob written).
#
# usage: bench/publish_bench.sh [build-folder]
#   The build folder holds morvane-release (any configuration builds it):
#     cmake --build /tmp/build-bench --target morvane-release
#   RUNS (default 3), FILES (default 20000), TOTAL_MIB (default 1024), KEEP=1 keeps the
#   work folder.
set -euo pipefail

build=${1:-build}
tool=$build/morvane-release
runs=${RUNS:-3}
files=${FILES:-20000}
total_mib=${TOTAL_MIB:-1024}
[ -x "$tool" ] || { echo "no $tool: build the morvane-release target first" >&2; exit 2; }
for t in python3 sha256sum xargs find awk; do
  command -v "$t" >/dev/null || { echo "missing $t" >&2; exit 2; }
done

work=$(mktemp -d /tmp/publish-bench.XXXXXX)
cleanup() {
  if [ "${KEEP:-0}" = 1 ]; then echo "work folder kept: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

echo "making $files files, $total_mib MiB..." >&2
python3 - "$work/game" "$files" "$total_mib" <<'PY'
import os, random, sys
root, count, total = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]) << 20
rng = random.Random(20000)
weights = [rng.random() for _ in range(count)]
scale = total / sum(weights)
sizes = [max(1, int(w * scale)) for w in weights]
sizes[-1] += total - sum(sizes)
pool = os.urandom(8 << 20)
for i, size in enumerate(sizes):
    folder = os.path.join(root, "d%03d" % (i % 100))
    os.makedirs(folder, exist_ok=True)
    start = rng.randrange(0, len(pool) - 1)
    # Bytes from a random pool, with the index in front so no two files are alike.
    data = (b"%d:" % i + pool[start:] + pool)[:size]
    with open(os.path.join(folder, "f%05d.bin" % i), "wb") as f:
        f.write(data)
PY
bytes=$(find "$work/game" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')
executable=$(cd "$work/game" && find . -type f -print -quit | sed 's|^\./||')

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }
peer() {
  find "$work/game" -type f -print0 | xargs -0 -P"$(nproc)" -n 100 sha256sum >/dev/null
}
publish() {
  "$tool" publish "$work/game" "$work/site" --version bench --executable "$executable" >/dev/null
}

sync
peer  # warms the page cache for both
peer_times=()
publish_times=()
for run in $(seq "$runs"); do
  rm -rf "$work/site"
  sync
  t0=$(now); peer; t1=$(now)
  peer_times+=("$(calc "$t1 - $t0")")
  t0=$(now); publish; t1=$(now)
  publish_times+=("$(calc "$t1 - $t0")")
  echo "run $run: sha256sum ${peer_times[-1]} s, publish ${publish_times[-1]} s" >&2
done
"$tool" verify "$work/site" >/dev/null || { echo "verify failed" >&2; exit 1; }
t0=$(now); publish; t1=$(now)
republish=$(calc "$t1 - $t0")

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
peer_median=$(median "${peer_times[@]}")
publish_median=$(median "${publish_times[@]}")
mib=$(calc "$bytes / 1048576")

echo
echo "work: $files files, $mib MiB, $(nproc) cores, $runs runs, medians"
printf '  %-46s %8.3f s  %7.1f MiB/s\n' \
  "sha256sum (xargs -P$(nproc), hash only)" "$peer_median" "$(calc "$mib / $peer_median")" \
  "morvane-release publish (hash + blob writes)" "$publish_median" "$(calc "$mib / $publish_median")" \
  "morvane-release publish again (no blob written)" "$republish" "$(calc "$mib / $republish")"
printf 'publish / sha256sum throughput: %.2fx\n' "$(calc "$peer_median / $publish_median")"
