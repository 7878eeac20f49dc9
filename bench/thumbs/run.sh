#!/usr/bin/env bash
# Thumbnail benchmark: cold and cached 512 px thumbnails through a real tlv_api_server with
# concurrent clients, against a Pillow process pool of the same size on the same files (JPEG
# output: the corpus is opaque), per source format; the direct decoders against libvips alone;
# and the server's peak resident size while 16 clients stream thumbnails and one downloads a ZIP.
# Environment: TLV_BUILD (build folder), TLV_BENCH_DATA, TLV_PYTHON, TLV_THUMBS_COUNT (pictures
# per format, default 600), TLV_THUMBS_CLIENTS (default 15), TLV_THUMBS_FORMATS (default
# "png png-detailed jpg webp"), TLV_THUMBS_MEMORY (0 skips the memory run).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${TLV_BUILD:-$PWD/build}
DATA=${TLV_BENCH_DATA:-$PWD/bench/data}/thumbs
PY=${TLV_PYTHON:-/usr/bin/python3}
COUNT=${TLV_THUMBS_COUNT:-600}
CLIENTS=${TLV_THUMBS_CLIENTS:-15}
FORMATS=${TLV_THUMBS_FORMATS:-png png-detailed jpg webp}
MEMORY_PICTURES=2000
ZIP_TARGET_BYTES=$((2 * 1024 * 1024 * 1024))
SERVER=$BUILD/bin/tlv_api_server
BENCH=$BUILD/tools/tlv_thumbs_bench
CORPUS=$BUILD/tools/tlv_corpus

if ! built=$(cmake --build "$BUILD" -j "$(nproc)" --target tlv_api_server tlv_thumbs_bench tlv_corpus 2>&1); then
  echo "$built" >&2
  exit 1
fi
mkdir -p "$DATA"

corpus() {  # corpus NAME COUNT FORMAT: a folder of COUNT opaque 1024 x 1024 pictures, made once
  local dir=$DATA/$1
  if [[ ! -f $dir.list || $(wc -l <"$dir.list") -lt $2 ]]; then
    rm -rf "$dir"
    "$CORPUS" --out "$dir" --count "$2" --size 1024x1024 --formats "$3" --alpha-share 0 --quiet
    find "$dir" -type f \( -name '*.png' -o -name '*.jpg' -o -name '*.webp' \) | sort >"$dir.list"
  fi
  echo "$dir.list"
}

# Detailed PNGs: the JPEG corpus saved as PNG by Pillow, mostly Paeth-filtered rows.
detailed_png() {
  local dir=$DATA/png-detailed src
  src=$(corpus jpg "$COUNT" jpg)
  if [[ ! -f $dir.list || $(wc -l <"$dir.list") -lt $COUNT ]]; then
    rm -rf "$dir"
    "$PY" bench/thumbs/detailed_png.py --list "$src" --out "$dir" 2>"$dir.filters" | sort >"$dir.list"
  fi
  echo "  png-detailed $(cat "$dir.filters")" >&2
  echo "$dir.list"
}

status=0
printf '%-12s %10s %10s %7s %10s %11s %10s %10s %8s %14s %9s %16s\n' format pillow/s cold/s \
  ratio cached/s cached/cold direct/s libvips/s rss_mb cpu_ms_pillow cpu_ratio kb_pillow/server
for fmt in $FORMATS; do
  if [[ $fmt == png-detailed ]]; then list=$(detailed_png); else list=$(corpus "$fmt" "$COUNT" "$fmt"); fi
  # "pictures/s KB cpu_ms"
  read -r pillow pillow_kb pillow_cpu < <("$PY" bench/thumbs/pillow_pool.py --list "$list" --procs "$CLIENTS")
  # "cold R cached R peak_rss_mb M failed N slowest_ms A B cold_cpu_ms C cached_cpu_us D cold_kb E"
  read -r -a rate < <("$BENCH" rate --server "$SERVER" --list "$list" --clients "$CLIENTS") ||
    status=1
  read -r _ direct _ vips < <("$BENCH" paths --list "$list" --clients "$CLIENTS")
  # cpu_ratio: the Pillow workers' CPU time per picture over the whole server's (HTTP and cache
  # included), the figure that holds when other work shares the cores.
  awk -v f="$fmt" -v p="$pillow" -v c="${rate[1]}" -v k="${rate[3]}" -v m="${rate[5]}" \
    -v d="$direct" -v v="$vips" -v pc="$pillow_cpu" -v sc="${rate[12]}" -v pk="$pillow_kb" \
    -v sk="${rate[16]}" 'BEGIN {
    printf "%-12s %10.1f %10.1f %6.2fx %10.1f %10.1fx %10.1f %10.1f %8.0f %14.2f %8.2fx %16s\n",
      f, p, c, c / p, k, k / c, d, v, m, pc, pc / sc, sprintf("%.1f/%.1f", pk, sk) }'
  [[ ${rate[7]} == 0 ]] || { echo "  ${rate[7]} thumbnail requests failed"; status=1; }
done

[[ ${TLV_THUMBS_MEMORY:-1} != 0 ]] || exit $status

# Memory: 16 clients stream thumbnails of 2,000 pictures while one client downloads a ZIP of
# about 2 GB (the mixed corpus, repeated until the archive reaches that size).
list=$(corpus mixed "$MEMORY_PICTURES" png,jpg,webp)
zip_list=$DATA/zip.list
: >"$zip_list"
total=0
while ((total < ZIP_TARGET_BYTES)); do
  while read -r f; do
    echo "$f" >>"$zip_list"
    total=$((total + $(stat -c %s "$f")))
    ((total < ZIP_TARGET_BYTES)) || break
  done <"$list"
done
echo
echo "memory: 16 thumbnail clients over $MEMORY_PICTURES pictures + one ZIP of $((total >> 20)) MB"
"$BENCH" memory --server "$SERVER" --list "$list" --zip-list "$zip_list" --clients 16 || status=1
exit $status
