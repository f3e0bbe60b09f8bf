#!/usr/bin/env bash
# prune of a site with 10 releases of 20,000 files: how long it takes and proof that it
# reads no blob's bytes (strace: no open of any file below game/blobs).
#
# The site is generated, not published: 20,000 files of 1 KiB in the first release, a tenth
# of them changed in each later one, one release a day for ten days (the publish history
# in .morvane/history says so), every blob ten days old. Prune keeps the last 3 releases
# and a grace of 24 hours, so releases 1 to 7 lose the blobs only they used.
#
# usage: bench/prune_bench.sh [build-folder]   KEEP=1 keeps the work folder.
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
tool=$build/morvane-release
[ -x "$tool" ] || { echo "no $tool: build morvane-release first" >&2; exit 2; }
command -v strace >/dev/null || { echo "missing strace" >&2; exit 2; }

work=$(mktemp -d /tmp/prune-bench.XXXXXX)
cleanup() { if [ "${KEEP:-0}" = 1 ]; then echo "work folder kept: $work" >&2; else rm -rf "$work"; fi; }
trap cleanup EXIT

echo "generating the site..." >&2
python3 - "$work/site" <<'EOF'
import hashlib, json, os, sys, time
site = sys.argv[1]
blobs = os.path.join(site, "game/blobs")
api = os.path.join(site, "api/v1/game")
history = os.path.join(site, ".morvane/history")
for d in (blobs, api, history):
    os.makedirs(d, exist_ok=True)
now = time.time()
old = now - 10 * 86400
files = {}
def blob(content):
    digest = hashlib.sha256(content).hexdigest()
    path = os.path.join(blobs, digest)
    if not os.path.exists(path):
        with open(path, "wb") as f:
            f.write(content)
        os.utime(path, (old, old))
    return digest
for release in range(1, 11):
    changed = range(20000) if release == 1 else range((release - 1) * 2000, release * 2000)
    for i in changed:
        content = (b"%d/%d " % (i, release)) * 128
        files["data/%05d.bin" % i] = (len(content[:1024]), blob(content[:1024]))
    manifest = {"version": str(release), "publishedAt": "2026-12-01T00:00:00Z",
                "executable": "data/00000.bin",
                "files": [{"path": p, "size": s, "sha256": d} for p, (s, d) in sorted(files.items())]}
    text = json.dumps(manifest, indent=2) + "\n"
    stamp = time.strftime("%Y%m%dT%H%M%S", time.gmtime(old + release * 86400 - 3600)) + ".000000000Z"
    with open(os.path.join(history, stamp + ".manifest"), "w") as f:
        f.write(text)
with open(os.path.join(api, "manifest"), "w") as f:
    f.write(text)
print(len(os.listdir(blobs)), "blobs", file=sys.stderr)
EOF

cp -a "$work/site" "$work/traced"
sync
/usr/bin/time -f "dry run: %e s wall, %M KiB peak" "$tool" prune "$work/site" --dry-run | tail -1
/usr/bin/time -f "prune: %e s wall, %M KiB peak" "$tool" prune "$work/site" | tail -1
echo "blobs left: $(ls "$work/site/game/blobs" | wc -l)"
/usr/bin/time -f "prune again: %e s wall, %M KiB peak" "$tool" prune "$work/site" | tail -1
# The same prune on a copy under strace: every file it opens.
strace -f -qq -e trace=openat,open -o "$work/strace" "$tool" prune "$work/traced" | tail -1
echo "files opened below game/blobs: $(grep -c 'game/blobs/[0-9a-f.]' "$work/strace" || true)"
echo "manifests opened: $(grep -c -e '/history/' -e 'api/v1/game/manifest' "$work/strace" || true)"
