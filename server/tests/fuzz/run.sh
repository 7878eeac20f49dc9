#!/usr/bin/env bash
# Builds the libFuzzer targets of the metadata readers and the direct thumbnail decoders with the
# fuzz preset (clang, into build/fuzz; TLV_FUZZ_BUILD_DIR overrides the folder) and runs each for
# SECONDS divided by the number of targets, seeded with the sample pictures. Exits non-zero on a crash, a leak,
# a sanitizer report or a hang.
#   server/tests/fuzz/run.sh SECONDS
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
SECONDS_TOTAL=${1:?usage: run.sh SECONDS}
TARGETS=(fuzz_probe fuzz_exif fuzz_generators fuzz_decoders)
BUILD=${TLV_FUZZ_BUILD_DIR:-$ROOT/build/fuzz}
SAMPLES=${TLV_SAMPLES_DIR:-$ROOT/../shared/samples}/metadata

command -v clang++ >/dev/null || { echo "fuzz: clang++ not found" >&2; exit 1; }
if [[ $BUILD == "$ROOT/build/fuzz" ]]; then
  cmake --preset fuzz -S "$ROOT" >/dev/null
else
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DTLV_FUZZ=ON -DTLV_BUILD_HOST=OFF -DTLV_BUILD_BENCH=OFF \
    -DTLV_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$BUILD" -j "$(nproc)" --target "${TARGETS[@]}" >/dev/null

per_target=$((SECONDS_TOTAL / ${#TARGETS[@]}))
((per_target >= 1)) || per_target=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
for target in "${TARGETS[@]}"; do
  # libFuzzer writes new inputs into the first corpus folder only: the samples stay untouched.
  mkdir -p "$work/$target"
  seeds=()
  [[ -d $SAMPLES && $target != fuzz_generators ]] && seeds=("$SAMPLES")
  # Small pictures of the formats the samples lack (WebP, one turned by EXIF; BMP).
  own_seeds=$ROOT/server/tests/fuzz/seeds/${target#fuzz_}
  [[ -d $own_seeds ]] && seeds+=("$own_seeds")
  echo "fuzz: $target for ${per_target}s"
  if ! (cd "$work" && "$BUILD/fuzz/$target" -max_total_time="$per_target" -timeout=10 \
        -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
        "$work/$target" ${seeds[@]+"${seeds[@]}"} >"$work/$target.log" 2>&1); then
    echo "fuzz: $target FAILED (inputs kept in $BUILD/crashes); its report:" >&2
    tail -n 60 "$work/$target.log" >&2
    mkdir -p "$BUILD/crashes"
    cp "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* "$BUILD/crashes/" 2>/dev/null || true
    failed=1
  else
    grep -E "stat::number_of_executed_units" "$work/$target.log" | sed "s/^/fuzz: $target /" || true
  fi
done
exit $failed
