#!/usr/bin/env bash
# /files on folders of 10,000 and 100,000 files against a bare readdir + stat loop, in the same
# run (the folders live in $TLV_BENCH_DATA when set, and are kept).
#   bench/server_files/run.sh [BUILD_DIR]   (default $TLV_BUILD, else build/)
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${1:-${TLV_BUILD:-$HERE/../../build}}
BENCH=$BUILD/bench/tlv_bench_server_files
[[ -x $BENCH ]] || { echo "server_files bench: $BENCH not built" >&2; exit 1; }
if [[ -n ${TLV_BENCH_DATA:-} ]]; then folder=$TLV_BENCH_DATA/server_files; mkdir -p "$folder"; else folder=""; fi
"$BENCH" "$folder" 10000
echo
"$BENCH" "$folder" 100000
