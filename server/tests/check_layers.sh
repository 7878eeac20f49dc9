#!/usr/bin/env bash
# Checks that the folders of server/src include one way: each folder only the folders listed
# for it below (all of them earlier in the order), and httplib.h only the HTTP-facing ones.
# Usage: check_layers.sh <server/src>
set -euo pipefail
src="${1:?usage: check_layers.sh <server/src>}"

# folder: the server folders it may include, besides itself
declare -A may_include=(
  [common]=""
  [config]="common"
  [meta]="common"
  [fs]="common"
  [media]="common meta"
  [ops]="common"
  [index]="common meta fs ops"
  [routes]="common config meta fs media ops index"
  [http]="common config routes"
  [app]="common config meta fs media ops index routes http"
)
speaks_http=" routes http app "

status=0
for dir in "$src"/*/; do
  folder=$(basename "$dir")
  if [[ ! -v may_include[$folder] ]]; then
    echo "server/src/$folder has no place in the layer order of check_layers.sh" >&2
    status=1
    continue
  fi
  allowed=" $folder ${may_include[$folder]} "
  while IFS= read -r hit; do
    file=${hit%%:*}
    included=$(sed -E 's/.*#include "([a-z_]+)\/.*/\1/' <<<"${hit#*:}")
    if [[ -d "$src/$included" && "$allowed" != *" $included "* ]]; then
      echo "${file#"$src"/} includes $included/, which lies above $folder/" >&2
      status=1
    fi
  done < <(grep -rEo '^#include "[a-z_]+/[^"]+"' "$dir" --include='*.h' --include='*.cpp' || true)
  if [[ "$speaks_http" != *" $folder "* ]]; then
    while IFS= read -r file; do
      echo "${file#"$src"/} includes httplib.h, which only routes/, http/ and app/ may" >&2
      status=1
    done < <(grep -rl '#include <httplib.h>' "$dir" --include='*.h' --include='*.cpp' || true)
  fi
done
[[ $status == 0 ]] && echo "every server folder includes only the folders below it"
exit $status
