#!/usr/bin/env bash
# The plug-in in a real host: Ardour 7 (Debian's package), headless, with no X display.
# Builds a session with a track that runs a tone into QuorviVoice, automates OutGain
# (0 dB, then -24 dB from 3 s), saves it, checks the saved file for parameters marked
# NotAutomatable, reloads it and exports it twice (as saved, and with the automation off
# as a reference), and checks that the export drops by 24 dB where the automation does.
# Installs Ardour first if it is missing.
#
#   bash scripts/ardour-check.sh [MODULE [BUNDLE]]
#       (defaults build/ci/bin/QuorviVoice.so and the LV2 bundle beside it)
#
# The same session is then built, checked and exported again with the LV2 build.
#
# Everything Ardour writes (its configuration, plug-in cache, the session, the exports)
# goes to a scratch folder, removed at the end unless QV_KEEP_ARDOUR=1; the user's own
# Ardour set-up is never read or touched. docs/ardour.md explains the pieces.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/lib/plugin-paths.sh
resolve_plugin_paths ardour-check "$@"

bash scripts/setup-deps.sh ardour python3
scanner=/usr/lib/ardour7/ardour-vst-scanner
for tool in ardour7-lua "$scanner"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "ardour-check: $tool is missing although the ardour package is installed" >&2
        exit 1
    fi
done

scratch="$(mktemp -d)"
if [ "${QV_KEEP_ARDOUR:-0}" = 1 ]; then
    trap 'echo "ardour-check: kept $scratch"' EXIT
else
    trap 'rm -rf "$scratch"' EXIT
fi

ardour_scratch_environment "$scratch"
unset DISPLAY WAYLAND_DISPLAY

session="$scratch/session"
exports="$scratch/export"
split_seconds=3
length_seconds=6
status=0

# Runs the headless interpreter on one script; shows our lines and Ardour's errors, and
# the whole log when the script fails.
ardour_lua() {
    local log="$scratch/$1.log"
    shift
    local rc=0
    timeout 300 ardour7-lua "$@" >"$log" 2>&1 </dev/null || rc=$?
    grep -E '^(ardour:|Error:|\[ERROR\]|\[FATAL\])' "$log" | grep -v 'encoder is not available' || true
    if [ "$rc" -ne 0 ]; then
        echo "ardour-check: ardour7-lua $1 ended with status $rc; its log:" >&2
        cat "$log" >&2
    fi
    return "$rc"
}

echo "== Ardour $(dpkg-query -W -f='${Version}' ardour), module $module =="
started=$SECONDS

# The headless interpreter only reads Ardour's plug-in cache and never scans, so the
# module is indexed first with the scanner the GUI would run.
LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -f -q "$scratch/lxvst/QuorviVoice.so"
if ! grep -qs 'name="QuorviVoice"' "$XDG_CACHE_HOME"/ardour7/vst/*.v2i; then
    echo "ardour-check: ardour-vst-scanner did not index $module" >&2
    exit 1
fi
echo "ardour: ardour-vst-scanner indexed QuorviVoice"

# One pass per format: build and save the session, check the saved file, export it with
# and without the automation, and measure.
run_format() {
    local format=$1 first_index=$2
    local dir="$session-$format" out="$exports-$format"
    export QV_ARDOUR_FORMAT=$format
    echo "-- $format --"
    ardour_lua "make-$format" tests/ardour/make_session.lua "$dir" qv "$split_seconds" \
        "$length_seconds" || return 1
    local inspect=(--format "$format" --first-index "$first_index")
    if [ "$format" = lv2 ]; then
        inspect+=(--automated 21 OutGain)
    fi
    python3 tests/ardour/inspect_session.py "$dir/qv.ardour" "${inspect[@]}" || status=1
    ardour_lua "export-$format" tests/ardour/export_session.lua "$dir" qv "$out" automated \
        "$length_seconds" || return 1
    ardour_lua "reference-$format" tests/ardour/export_session.lua "$dir" qv "$out" reference \
        "$length_seconds" reference || return 1
    python3 tests/ardour/measure_levels.py "$out/automated.wav" \
        --reference "$out/reference.wav" --split "$split_seconds" --length "$length_seconds" ||
        status=1
}
run_format lxvst 0 || status=1
run_format lv2 6 || status=1

echo "ardour-check: $((SECONDS - started)) s in Ardour"
if [ "$status" -ne 0 ]; then
    echo "ardour-check: FAILED" >&2
    exit 1
fi
echo "ardour-check: passed"
