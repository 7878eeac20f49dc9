#!/usr/bin/env bash
# File operations through the server's jobs against cp -r / mv / rm -r, in the same run.
#   bench/file_ops/run.sh [BUILD_DIR]   (default $TLV_BUILD, else build/)
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${1:-${TLV_BUILD:-$HERE/../../build}}
BENCH=$BUILD/bench/tlv_bench_file_ops
[[ -x $BENCH ]] || { echo "file_ops bench: $BENCH not built" >&2; exit 1; }
exec "$BENCH" "${TLV_BENCH_DATA:-}"
