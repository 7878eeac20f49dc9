#!/usr/bin/env bash
# /files on a folder of 10,000 files against a bare readdir + stat loop, in the same run.
#   bench/server_files/run.sh [BUILD_DIR]   (default $TLV_BUILD, else build/)
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${1:-${TLV_BUILD:-$HERE/../../build}}
BENCH=$BUILD/bench/tlv_bench_server_files
[[ -x $BENCH ]] || { echo "server_files bench: $BENCH not built" >&2; exit 1; }
exec "$BENCH"
