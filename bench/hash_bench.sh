#!/usr/bin/env bash
# HashFile against openssl dgst -sha256 and sha256sum on the same 1 GiB file.
#
# The file is random bytes under /tmp, read once beforehand so that every tool finds it
# in the page cache and the comparison is of hashing, not of the disk. Each tool runs RUNS
# times, interleaved, as a process of its own timed from outside (start to exit); the
# medians and the best runs (the machine may be shared), the throughputs and HashFile's
# ratio to the faster peer are printed. The digests must agree. The file is removed on
# every way out.
#
# usage: bench/hash_bench.sh [build-folder]
#   The build folder must be configured with -DMORVANE_BENCH=ON and hold hash_bench:
#     cmake -S . -B /tmp/build-bench -DCMAKE_BUILD_TYPE=Release -DMORVANE_BENCH=ON
#     cmake --build /tmp/build-bench --target hash_bench
#   RUNS (default 5), SIZE_MIB (default 1024).
set -euo pipefail

build=${1:-/tmp/build-bench}
driver=$build/hash_bench
runs=${RUNS:-5}
size_mib=${SIZE_MIB:-1024}
[ -x "$driver" ] || { echo "no $driver: build the hash_bench target first" >&2; exit 2; }
for tool in openssl sha256sum python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/bootstrap)" >&2; exit 2; }
done

file=$(mktemp /tmp/hash-bench.XXXXXX)
trap 'rm -f "$file"' EXIT
openssl rand -out "$file" $((size_mib * 1024 * 1024))
cat "$file" >/dev/null

# Wall time of one run in nanoseconds; the tool's output goes to $out.
out=$(mktemp /tmp/hash-bench-out.XXXXXX)
trap 'rm -f "$file" "$out"' EXIT
timed() {
  local start end
  start=$(date +%s%N)
  "$@" >"$out"
  end=$(date +%s%N)
  echo $((end - start))
}

declare -a ours=() ossl=() coreutils=()
digest_ours="" digest_ossl="" digest_coreutils=""
for ((r = 0; r < runs; r++)); do
  ours+=("$(timed "$driver" "$file")");       digest_ours=$(cut -d' ' -f1 "$out")
  ossl+=("$(timed openssl dgst -sha256 -r "$file")"); digest_ossl=$(cut -d' ' -f1 "$out")
  coreutils+=("$(timed sha256sum "$file")");  digest_coreutils=$(cut -d' ' -f1 "$out")
done

if [ "$digest_ours" != "$digest_ossl" ] || [ "$digest_ours" != "$digest_coreutils" ]; then
  echo "digests differ: HashFile $digest_ours, openssl $digest_ossl, sha256sum $digest_coreutils" >&2
  exit 1
fi

python3 - "$size_mib" "${ours[*]}" "${ossl[*]}" "${coreutils[*]}" <<'PY'
import statistics, sys
mib = int(sys.argv[1])
rows = [("HashFile", sys.argv[2]), ("openssl dgst -sha256", sys.argv[3]), ("sha256sum", sys.argv[4])]
times = {name: [int(t) / 1e9 for t in text.split()] for name, text in rows}
median = {name: statistics.median(t) for name, t in times.items()}
best = {name: min(t) for name, t in times.items()}
print(f"{mib} MiB file in the page cache, {len(times['HashFile'])} runs each: median (best)")
for name, _ in rows:
    print(f"{name:22s} {median[name]:7.3f} s ({best[name]:.3f})  "
          f"{mib / median[name]:7.1f} MiB/s ({mib / best[name]:.1f})")
for label, pick in (("median", median), ("best", best)):
    peer = min(pick["openssl dgst -sha256"], pick["sha256sum"])
    print(f"HashFile throughput / faster peer, {label:6s} {peer / pick['HashFile']:.2f}  (goal >= 0.95)")
PY
