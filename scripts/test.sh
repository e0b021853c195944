#!/usr/bin/env bash
# Builds everything and runs every test: the formatting check, the optimised build
# (unit, host-level and real-time tests, plus a short benchmark smoke run), the
# AddressSanitizer + UndefinedBehaviorSanitizer build of the same tests, and the
# ThreadSanitizer build of the tests that drive the plug-in from several threads.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh
jobs="$(nproc)"

# The editor tests need an X server: start one for the whole run.
if [ -z "${DISPLAY:-}" ] && [ -z "${QV_UNDER_XVFB:-}" ]; then
    QV_UNDER_XVFB=1 exec bash scripts/with-xvfb.sh bash "$0" "$@"
fi

bash scripts/check-format.sh

echo "== shipped build (-O3, plug-in and tools) =="
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
# What a packager's install puts where.
stage="$(mktemp -d)"
cmake --install build/release --prefix "$stage" >/dev/null
for f in lib/vst/QuorviVoice.so lib/lv2/QuorviVoice.lv2/QuorviVoice_lv2.so \
    lib/lv2/QuorviVoice.lv2/QuorviVoice_lv2ui.so \
    lib/lv2/QuorviVoice.lv2/manifest.ttl lib/lv2/QuorviVoice.lv2/QuorviVoice.ttl \
    lib/lv2/QuorviVoice.lv2/presets.ttl; do
    test -f "$stage/$f" || { echo "install: no $f"; exit 1; }
done
rm -rf "$stage"

echo "== optimised build with tests =="
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs"
ctest --preset ci -j "$jobs"

echo "== real-time group under RealtimeSanitizer (LLVM 19) =="
bash scripts/rtsan-validate.sh build/ci/bin/QuorviVoice.so

echo "== Ardour 7, headless: the plug-in's automation in a real host =="
bash scripts/ardour-check.sh build/ci/bin/QuorviVoice.so

echo "== sanitizer build (ASan + UBSan) =="
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --preset dev -j "$jobs"

echo "== thread sanitizer build (cross-thread tests) =="
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
TSAN_OPTIONS=halt_on_error=1 ctest --preset tsan -j "$jobs" -L host
TSAN_OPTIONS=halt_on_error=1 build/tsan/bin/qv_validator --group 8 --group 14
TSAN_OPTIONS=halt_on_error=1 build/tsan/bin/qv_validator --lv2 build/tsan/bin/QuorviVoice.lv2 --group 8

echo "All tests passed."
