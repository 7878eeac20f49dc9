#!/usr/bin/env bash
# The one entry point: ./tlv setup | build | run [--demo] | test [c++|ui|e2e|fuzz|style] | lint | bench [server|index|ui]
# setup installs only what is missing (Debian packages with apt-get, npm packages with npm ci).
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD

DEBIAN_PACKAGES=(
  build-essential cmake pkg-config clang clang-format clang-tidy libclang-rt-14-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libcpp-httplib-dev libboost-dev libvips-dev libsqlite3-dev libre2-dev libarchive-dev libbrotli-dev
  libicu-dev
  nlohmann-json3-dev libssl-dev libgtest-dev libgmock-dev libbenchmark-dev
  libjpeg62-turbo-dev libspng-dev libwebp-dev libdeflate-dev libpng-dev
  libxtst-dev desktop-file-utils xvfb xauth xdotool chromium
)

log() { printf '\033[1m== %s\033[0m\n' "$*"; }

missing_debian_packages() {
  local p status
  for p in "${DEBIAN_PACKAGES[@]}" "$@"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ $status == "install ok installed" ]] || printf '%s\n' "$p"
  done
}

apt_install() {
  local missing
  mapfile -t missing < <(missing_debian_packages "$@")
  ((${#missing[@]} == 0)) && return 0
  log "installing Debian packages: ${missing[*]}"
  local sudo=""
  [[ $(id -u) == 0 ]] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

setup() {
  command -v node >/dev/null && command -v npm >/dev/null || DEBIAN_PACKAGES+=(nodejs npm)
  apt_install
  # npm ci only when the installed tree is older than the lock file.
  if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
    log "installing npm packages (npm ci)"
    npm ci --no-audit --no-fund --loglevel=error
  fi
}

build() {
  log "building the UI (desktop and browser bundles)"
  npm run --silent build:desktop -- --logLevel warn
  npm run --silent build:browser -- --logLevel warn
  log "building the C++ programs"
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$(nproc)"
}

run() {
  local demo=0
  [[ ${1:-} == --demo ]] && demo=1
  setup
  build
  if ((demo)); then
    log "generating the demo library in demo/"
    build/tools/tlv_corpus --out demo --count 300 --size 512x512 --per-folder 60 --quiet
    # Read by tlv_api_server, whether the host starts it or it runs alone.
    export TLV_EXTRA_PATHS="$ROOT/demo"
  fi
  if [[ -n ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]]; then
    exec build/bin/tolvane
  fi
  log "no display: starting tlv_api_server alone"
  exec build/bin/tlv_api_server --port 0
}

# The C++ files git tracks, for the format check and clang-tidy.
cxx_sources() {
  git ls-files -- '*.cpp' '*.h' '*.cc' '*.hpp'
}

# Formatting to the project's own .clang-format, and ESLint for the UI and the end-to-end tests.
check_style() {
  local failed=0
  log "style checks (clang-format, ESLint)"
  cxx_sources | xargs -r clang-format --dry-run -Werror || failed=1
  npx eslint ui e2e || failed=1
  return $failed
}

# clang-tidy over every C++ source, with the release build's compile_commands.json.
lint() {
  setup
  build
  log "clang-tidy (.clang-tidy)"
  cxx_sources | grep -E '\.(cpp|cc)$' | xargs -r -P "$(nproc)" -n 8 clang-tidy -p build --quiet
}

run_tests() {
  local which=${1:-all} failed=0
  setup
  if [[ $which == all || $which == style ]]; then
    check_style || failed=1
  fi
  [[ $which == style ]] && return $failed
  build
  if [[ $which == all || $which == c++ ]]; then
    log "C++ tests (CTest)"
    # The host's window tests need a display: give CTest a virtual one.
    xvfb-run -a -s "-screen 0 1280x1024x24" \
      ctest --preset release -j "$(nproc)" --timeout 300 || failed=1
  fi
  if [[ $which == all || $which == ui ]]; then
    log "UI checks and tests (vue-tsc, Vitest)"
    npm run --silent typecheck || failed=1
    npm run --silent test:unit || failed=1
  fi
  if [[ $which == all || $which == e2e ]]; then
    log "end-to-end tests (Chromium against the real server)"
    xvfb-run -a -s "-screen 0 1280x1024x24" npm run --silent test:e2e || failed=1
  fi
  if [[ $which == all || $which == fuzz ]] && command -v clang++ >/dev/null; then
    log "fuzzing the metadata readers briefly"
    [[ -x server/tests/fuzz/run.sh ]] && { server/tests/fuzz/run.sh 20 || failed=1; }
  fi
  if ((failed)); then log "some tests FAILED"; return 1; fi
  log "all tests passed"
}

bench() {
  setup
  apt_install python3 python3-pil
  build
  bench/run.sh "$@"
}

case ${1:-} in
  setup) setup ;;
  build) setup; build ;;
  run) shift; run "$@" ;;
  test) shift; run_tests "$@" ;;
  lint) lint ;;
  bench) shift; bench "$@" ;;
  *) echo "usage: ./tlv setup | build | run [--demo] | test [c++|ui|e2e|fuzz|style] | lint | bench [server|index|ui]" >&2; exit 2 ;;
esac
