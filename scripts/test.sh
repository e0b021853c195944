#!/usr/bin/env bash
# Builds everything and runs every test: the formatting check, the plain Release build
# with every test (unit, host-level, measurements, real-time, editor, LV2, a short
# benchmark smoke run) and the install, the fault-injection build for the Host shield's
# tests, RealtimeSanitizer and Ardour 7 checks, the AddressSanitizer +
# UndefinedBehaviorSanitizer build of the tests, and the ThreadSanitizer build of the
# tests that drive the plug-in from several threads.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh
jobs="$(nproc)"

# The editor tests need an X server: start one for the whole run.
if [ -z "${DISPLAY:-}" ] && [ -z "${QV_UNDER_XVFB:-}" ]; then
    QV_UNDER_XVFB=1 exec bash scripts/with-xvfb.sh bash "$0" "$@"
fi

bash scripts/check-format.sh
bash scripts/check-layers.sh

echo "== plain build, as a packager or a new user runs it: Release, default options =="
# -Werror stays off here (GCC 12 warns falsely at -O3 inside libstdc++'s string code); the
# dev, tsan and ci builds below keep it on, so warnings are only listed.
cmake -S . -B build/plain -DCMAKE_BUILD_TYPE=Release >/dev/null
if ! cmake --build build/plain -j "$jobs" >build/plain-build.log 2>&1; then
    tail -n 60 build/plain-build.log
    exit 1
fi
grep -E "warning:" build/plain-build.log | sed 's/^/plain build: /' || true
# What a packager's install puts where.
stage="$(mktemp -d)"
cmake --install build/plain --prefix "$stage" >/dev/null
for f in lib/vst/QuorviVoice.so lib/lv2/QuorviVoice.lv2/QuorviVoice_lv2.so \
    lib/lv2/QuorviVoice.lv2/QuorviVoice_lv2ui.so \
    lib/lv2/QuorviVoice.lv2/manifest.ttl lib/lv2/QuorviVoice.lv2/QuorviVoice.ttl \
    lib/lv2/QuorviVoice.lv2/presets.ttl; do
    test -f "$stage/$f" || { echo "install: no $f"; exit 1; }
done
rm -rf "$stage"
ctest --test-dir build/plain -j "$jobs" --output-on-failure

echo "== fault-injection build (RelWithDebInfo, -Werror): the Host shield's tests =="
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs" --target QuorviVoice QuorviVoiceFaultTest QuorviVoice_lv2 \
    QuorviVoice_lv2ui qv_validator qv_shield_tests qv_editor_shield_test qv_time_alignment_tests
ctest --preset ci -j "$jobs" -L fault

echo "== real-time group under RealtimeSanitizer (LLVM 19) =="
bash scripts/rtsan-validate.sh build/ci/bin/QuorviVoice.so

echo "== Ardour 7, headless: the plug-in's automation in a real host =="
bash scripts/ardour-check.sh build/plain/bin/QuorviVoice.so

echo "== Ardour 7's GUI: the editor played with XTest input, both formats =="
bash scripts/ardour-gui-check.sh build/plain/bin/QuorviVoice.so

echo "== sanitizer build (ASan + UBSan) =="
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs"
# The measurements (label measure) ran optimised above; under the sanitizers they would
# take most of the run and exercise no code the other tests do not.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --preset dev -j "$jobs" -LE measure

echo "== thread sanitizer build (cross-thread tests) =="
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
TSAN_OPTIONS=halt_on_error=1 ctest --preset tsan -j "$jobs" -L host
TSAN_OPTIONS=halt_on_error=1 build/tsan/bin/qv_validator --group 8 --group 14
TSAN_OPTIONS=halt_on_error=1 build/tsan/bin/qv_validator --lv2 build/tsan/bin/QuorviVoice.lv2 --group 8

echo "All tests passed."
