#!/usr/bin/env bash
# Metadata reading against Pillow on the same files: PNG tEXt (target: 3x faster than
# Image.open(p).info) and WebP EXIF (target: 10x). Makes the files in a temporary folder. Also
# the ComfyUI reader on a 300-node graph against parsing that graph's JSON alone.
#   bench/meta/run.sh [BUILD_DIR]    (default $TLV_BUILD, else build/; needs bench/tlv_bench_meta)
# Environment: TLV_BUILD (build folder), TLV_PYTHON (the Python with Pillow, /usr/bin/python3).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${1:-${TLV_BUILD:-$HERE/../../build}}
BENCH=$BUILD/bench/tlv_bench_meta
PYTHON=${TLV_PYTHON:-/usr/bin/python3}
# Files of each kind: enough that one round takes well over the timer's resolution.
COUNT=200

[[ -x $BENCH ]] || { echo "meta bench: $BENCH not built" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$PYTHON" "$HERE/pillow_ref.py" make "$work" "$COUNT"

declare -A ours theirs
comfy_read="" comfy_parse=""
while read -r kind us ref; do
  ours[$kind]=$us
  [[ $kind == comfyui ]] && { comfy_read=$us; comfy_parse=$ref; }
done < <("$BENCH" "$work")
while read -r kind us; do theirs[$kind]=$us; done < <("$PYTHON" "$HERE/pillow_ref.py" time "$work")

status=0
report() {  # kind, label, target ratio
  local ratio
  ratio=$(awk -v a="${theirs[$1]}" -v b="${ours[$1]}" 'BEGIN { printf "%.1f", a / b }')
  printf '%-34s tolvane %8.2f us/file   Pillow Image.open().info %8.2f us/file   %5.1fx (target >= %sx)\n' \
    "$2" "${ours[$1]}" "${theirs[$1]}" "$ratio" "$3"
  awk -v r="$ratio" -v t="$3" 'BEGIN { exit !(r >= t) }' || status=1
}
echo "metadata reading, $COUNT files of each kind, 512x512, best of 5 rounds (warm cache)"
report png "PNG tEXt parameters" 3
report webp "WebP EXIF UserComment" 10
# The graph walk against parsing the graph's JSON alone, in the same run; the target is an
# absolute one: a 300-node graph in well under a millisecond.
awk -v r="$comfy_read" -v p="$comfy_parse" 'BEGIN {
  printf "%-34s tolvane %8.2f us/graph (%.0f reads/s)   JSON parse alone %8.2f us   %5.2fx the parse (target < 1000 us)\n",
    "ComfyUI graph, 300 nodes", r, 1e6 / r, p, r / p }'
awk -v r="$comfy_read" 'BEGIN { exit !(r < 1000) }' || status=1
exit $status
