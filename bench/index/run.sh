#!/usr/bin/env bash
# Image index benchmark: the first update of a generated library of 100,000 small pictures
# against a single-process Python indexer (Pillow + sqlite3, same tags, same schema), the update
# with nothing changed, substring search at 1,000,000 synthetic rows against a LIKE scan of the
# same table, regular-expression pages at as many rows (the walks of every row on several
# threads against one), the first and last pages of tag queries over as many pictures, database
# size and resident memory. Each figure is printed beside its reference.
# Environment: TLV_BUILD, TLV_BENCH_DATA, TLV_PYTHON; TLV_INDEX_PICTURES (default 100000),
# TLV_INDEX_SEARCH_ROWS (default 1000000), TLV_INDEX_REGEXP_ROWS (default: the search rows),
# TLV_INDEX_TAG_ROWS (default: the search rows; half of them match the paged tag query).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${TLV_BUILD:-$PWD/build}
DATA=${TLV_BENCH_DATA:-$PWD/bench/data}/index
PY=${TLV_PYTHON:-/usr/bin/python3}
PICTURES=${TLV_INDEX_PICTURES:-100000}
SEARCH_ROWS=${TLV_INDEX_SEARCH_ROWS:-1000000}
REGEXP_ROWS=${TLV_INDEX_REGEXP_ROWS:-$SEARCH_ROWS}
TAG_RESULTS=$((${TLV_INDEX_TAG_ROWS:-$SEARCH_ROWS} / 2))
DUPLICATE_ROWS=100000
BENCH=$BUILD/bench/tlv_bench_index
CORPUS=$BUILD/tools/tlv_corpus

cmake --build "$BUILD" -j "$(nproc)" --target tlv_bench_index tlv_corpus >/dev/null
mkdir -p "$DATA"
lib=$DATA/lib$PICTURES
if [[ ! -f $lib.done ]]; then
  echo "generating $PICTURES pictures in $lib (once)"
  rm -rf "$lib"
  "$CORPUS" --out "$lib" --count "$PICTURES" --size 64x64 --quiet
  touch "$lib.done"
fi
work=$(mktemp -d "$DATA/run.XXXXXX")
trap 'rm -rf "$work"' EXIT

declare -A f
collect() { while read -r key value; do f[$1.$key]=$value; done <"$work/$1.txt"; }
status=0
check() {  # label, condition (awk expression over the figures), target text
  if awk "BEGIN { exit !($2) }"; then printf '  %-58s ok   (%s)\n' "$1" "$3"
  else printf '  %-58s MISSED (%s)\n' "$1" "$3"; status=1; fi
}

echo "warming the page cache"
find "$lib" -type f -print0 | xargs -0 cat >/dev/null
echo "first update of $PICTURES pictures (tlv_index, all cores: $(nproc))"
"$BENCH" update "$work/update" "$lib" >"$work/up.txt" && collect up
echo "the same with the single-process Python reference"
"$PY" bench/index/py_reference.py "$lib" "$work/update/tolvane.db" "$work/py.db" >"$work/py.txt" && collect py
echo "substring search at $SEARCH_ROWS synthetic rows (building them takes a while)"
"$BENCH" search "$work/search" "$SEARCH_ROWS" >"$work/se.txt" && collect se
rm -rf "$work/search"
"$BENCH" regexp "$work/regexp" "$REGEXP_ROWS" >"$work/re.txt" && collect re
rm -rf "$work/regexp"
"$BENCH" tags "$work/tags" "$TAG_RESULTS" >"$work/tg.txt" && collect tg
rm -rf "$work/tags"
"$BENCH" duplicates "$work/dups" "$DUPLICATE_ROWS" >"$work/du.txt" && collect du

py_rate=$(awk -v n="${f[py.pictures]}" -v s="${f[py.seconds]}" 'BEGIN { printf "%.0f", n / s }')
ours=${f[up.pictures_per_s]}
echo
echo "== image index figures"
printf 'first update: %s pictures in %.1f s = %s pictures/s; Python reference %s pictures/s (%.1fx)\n' \
  "${f[up.pictures]}" "$(awk -v m="${f[up.first_update_ms]}" 'BEGIN { print m / 1000 }')" "$ours" \
  "$py_rate" "$(awk -v a="$ours" -v b="$py_rate" 'BEGIN { print a / b }')"
check "first update >= 5000 pictures/s" "$ours >= 5000" "$ours/s"
check "first update >= 4x the Python reference" "$ours >= 4 * $py_rate" "ref $py_rate/s"
printf 'update with nothing changed: %s ms (the first one after the first update %s ms)\n' \
  "${f[up.unchanged_update_ms]}" "${f[up.second_update_ms]}"
check "unchanged update under 1 s" "${f[up.unchanged_update_ms]} < 1000" "${f[up.unchanged_update_ms]} ms"
printf 'update with %s %% added (copies in one new folder): %s ms\n' 1 "${f[up.added_update_ms]}"
printf 'basic_info %s ms, expired_dirs %s ms (the no-change update: %s ms)\n' \
  "${f[up.basic_info_ms]}" "${f[up.expired_dirs_ms]}" "${f[up.unchanged_update_ms]}"
check "basic_info under 200 ms" "${f[up.basic_info_ms]} < 200" "${f[up.basic_info_ms]} ms"
printf 'match_images_by_tags: the rarest tag (%s pictures) %s ms, two common tags never together (two samplers) %s ms\n' \
  "${f[up.rare_tag_count]}" "${f[up.rare_tag_ms]}" "${f[up.empty_tags_ms]}"
printf 'resident memory: %.0f MB idle after the updates, %.0f MB after a fixed sequence of calls on 64 threads\n' \
  "$(awk -v k="${f[up.idle_rss_kb]}" 'BEGIN { print k / 1024 }')" \
  "$(awk -v k="${f[up.calls_rss_kb]}" 'BEGIN { print k / 1024 }')"
check "resident memory after the calls under 300 MB" "${f[up.calls_rss_kb]} < 300 * 1024" \
  "idle $(awk -v k="${f[up.idle_rss_kb]}" 'BEGIN { printf "%.0f", k / 1024 }') MB"
printf 'search_by_substr, rare word, first page at %s rows: %s ms; LIKE scan of the same table %s ms (%.0fx); a common word %s ms\n' \
  "${f[se.rows]}" "${f[se.rare_first_page_ms]}" "${f[se.rare_like_scan_ms]}" \
  "$(awk -v a="${f[se.rare_like_scan_ms]}" -v b="${f[se.rare_first_page_ms]}" 'BEGIN { print a / b }')" \
  "${f[se.common_first_page_ms]}"
check "substring search >= 20x a LIKE scan" "${f[se.rare_like_scan_ms]} >= 20 * ${f[se.rare_first_page_ms]}" \
  "found ${f[se.rare_found]} of ${f[se.rare_like_found]}"
printf 'search_by_substr, %s hits all among the oldest rows: %s ms; LIKE scan %s ms (%.1fx)\n' \
  3000 "${f[se.old_hits_ms]}" "${f[se.old_hits_like_ms]}" \
  "$(awk -v a="${f[se.old_hits_like_ms]}" -v b="${f[se.old_hits_ms]}" 'BEGIN { print a / b }')"
pages() {  # label, prefix in the figures: first and last page
  printf '  %-44s first page %8s ms, last page %8s ms\n' "$1" "${f[$2_first_ms]}" "${f[$2_last_ms]}"
}
echo "search shapes at ${f[se.rows]} rows (LIKE scan of the same table: rare word ${f[se.rare_like_scan_ms]} ms, common word ${f[se.common_like_scan_ms]} ms, old hits ${f[se.old_hits_like_ms]} ms):"
pages "substring, rare word" se.rare
pages "substring, common word" se.common
pages "substring, $((3000)) old hits" se.old_hits
pages "substring, common word in the prompts" se.prompt_common
pages "substring, absent" se.absent
echo "regular expressions at ${f[re.rows]} rows (LIKE scan for the rare literal: ${f[re.like_scan_ms]} ms):"
pages "rare literal" re.regexp_rare
pages "common literal, common matches" re.regexp_common
pages "literals no picture holds" re.regexp_none
pages "either of two rare literals" re.regexp_either
pages "literal that needs its text checked" re.regexp_common_rare
pages "no literal, common matches" re.regexp_free_common
for w in walk_none walk_few; do
  pages "no literal, $w, ${f[re.walk_threads]} threads" "re.$w"
  pages "no literal, $w, one thread" "re.${w}_one_thread"
  printf '  %-44s count %s ms on %s threads, %s ms on one (%.1fx)\n' "$w (${f[re.${w}_total]} matches)" \
    "${f[re.${w}_count_ms]}" "${f[re.walk_threads]}" "${f[re.${w}_one_thread_count_ms]}" \
    "$(awk -v a="${f[re.${w}_one_thread_count_ms]}" -v b="${f[re.${w}_count_ms]}" 'BEGIN { print a / b }')"
done
printf '  count of walk_few on 1/2/4/8 threads: %s / %s / %s / %s ms\n' "${f[re.walk_few_count_ms_on_1]}" \
  "${f[re.walk_few_count_ms_on_2]}" "${f[re.walk_few_count_ms_on_4]}" "${f[re.walk_few_count_ms_on_8]}"
slowest=0
for k in se.rare se.common se.old_hits se.prompt_common se.absent re.regexp_rare re.regexp_common \
  re.regexp_none re.regexp_either re.regexp_common_rare re.regexp_free_common tg.rare_tag tg.empty_tags; do
  for end in first last; do
    slowest=$(awk -v a="$slowest" -v b="${f[${k}_${end}_ms]}" 'BEGIN { print (b > a ? b : a) }')
  done
done
echo "tag queries at ${f[tg.rows]} pictures (a walk of every picture for the rare tag: ${f[tg.walk_ms]} ms):"
pages "rare tag" tg.rare_tag
pages "two common tags never together" tg.empty_tags
check "every search shape within 50 ms (but walks without a literal)" "$slowest < 50" "slowest $slowest ms"
printf 'match_images_by_tags, two and_tags and one not_tags, %s results in %s pages: first pages %s ms, last pages %s ms\n' \
  "${f[tg.results]}" "${f[tg.pages]}" "${f[tg.first_pages_ms]}" "${f[tg.last_pages_ms]}"
check "last page within 2x of the first" \
  "${f[tg.last_pages_ms]} <= 2 * ${f[tg.first_pages_ms]} && ${f[tg.first_pages_ms]} <= 2 * ${f[tg.last_pages_ms]}" \
  "ratio $(awk -v a="${f[tg.last_pages_ms]}" -v b="${f[tg.first_pages_ms]}" 'BEGIN { printf "%.2f", a / b }')"
printf 'duplicates view at %s pictures (%s groups of copies): %s ms; one scan of the table %s ms (%.1fx)\n' \
  "${f[du.rows]}" "${f[du.groups]}" "${f[du.duplicates_ms]}" "${f[du.scan_ms]}" \
  "$(awk -v a="${f[du.duplicates_ms]}" -v b="${f[du.scan_ms]}" 'BEGIN { print a / b }')"
check "duplicates view under 1 s" "${f[du.duplicates_ms]} < 1000" "${f[du.duplicates_ms]} ms"
printf 'database size: %.0f MB per 100,000 pictures (Python reference, same schema: %.0f MB); at %s synthetic search rows %.0f MB\n' \
  "$(awk -v b="${f[up.db_bytes]}" -v n="${f[up.pictures]}" 'BEGIN { print b / n * 100000 / 1e6 }')" \
  "$(awk -v b="$(stat -c %s "$work/py.db")" -v n="${f[py.pictures]}" 'BEGIN { print b / n * 100000 / 1e6 }')" \
  "${f[se.rows]}" "$(awk -v b="${f[se.db_bytes]}" 'BEGIN { print b / 1e6 }')"
printf 'resident memory during the first update: peak %.0f MB\n' "$(awk -v k="${f[up.peak_rss_kb]}" 'BEGIN { print k / 1024 }')"
exit $status
