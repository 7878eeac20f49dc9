#!/usr/bin/env bash
# The file list in Chromium against the real server: a folder of 10,000 pictures compared with a
# folder of 100 (the reference) for time to the first screen of thumbnails, cells in the page,
# thumbnails requested off screen, and the JavaScript heap after scrolling to the end and back.
set -euo pipefail
cd "$(dirname "$0")/../.."
export TLV_SERVER_BIN=${TLV_SERVER_BIN:-${TLV_BUILD:-build}/bin/tlv_api_server}
exec node bench/ui_browse/browse_bench.mjs "$@"
