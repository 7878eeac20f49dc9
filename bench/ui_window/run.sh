#!/usr/bin/env bash
# Click -> first screen of thumbnails in the desktop window (WebKitGTK, the real host and server)
# against the same page in Chromium, measured in the same run by the same page script. Runs
# under a virtual display when there is none.
set -euo pipefail
cd "$(dirname "$0")/../.."
export TLV_HOST_BIN=${TLV_HOST_BIN:-${TLV_BUILD:-build}/bin/tolvane}
export TLV_SERVER_BIN=${TLV_SERVER_BIN:-${TLV_BUILD:-build}/bin/tlv_api_server}
if [[ -z ${DISPLAY:-} ]]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" node bench/ui_window/window_bench.mjs "$@"
fi
exec node bench/ui_window/window_bench.mjs "$@"
