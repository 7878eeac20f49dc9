#!/usr/bin/env bash
# Runs the benchmarks of one group (or all): ./tlv bench [server|index|ui]
# Each benchmark folder has a run.sh that prints its figures as ratios against a reference
# measured in the same run. Generated data goes to $TLV_BENCH_DATA, else bench/data/ (git-ignored).
set -uo pipefail
cd "$(dirname "$0")/.."
export TLV_BUILD="$PWD/build" TLV_BENCH_DATA="${TLV_BENCH_DATA:-$PWD/bench/data}" TLV_PYTHON=/usr/bin/python3
mkdir -p "$TLV_BENCH_DATA"

declare -A groups=(
  [server]="server_files meta thumbs http_vs_nginx file_ops"
  [index]="index"
  [ui]="ui_browse ui_window"
)
selected=${1:-all}
if [[ $selected == all ]]; then names="${groups[server]} ${groups[index]} ${groups[ui]}"
elif [[ -n ${groups[$selected]:-} ]]; then names=${groups[$selected]}
else echo "usage: ./tlv bench [server|index|ui]" >&2; exit 2; fi

status=0
for name in $names; do
  if [[ -x bench/$name/run.sh ]]; then
    printf '\n== bench %s\n' "$name"
    bench/$name/run.sh || status=1
  else
    printf '\n== bench %s: not present yet\n' "$name"
  fi
done
exit $status
