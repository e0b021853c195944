#!/usr/bin/env bash
# The plug-in in a real host: Ardour 7 (Debian's package), headless, with no X display.
# Builds a session with a track that runs a tone into QuorviVoice, automates OutGain
# (0 dB, then -24 dB from 3 s), saves it, checks the saved file for parameters marked
# NotAutomatable, reloads it and exports it twice (as saved, and with the automation off
# as a reference), and checks that the export drops by 24 dB where the automation does.
# Installs Ardour first if it is missing.
#
#   bash scripts/ardour-check.sh [MODULE]     (default build/ci/bin/QuorviVoice.so)
#
# Everything Ardour writes (its configuration, plug-in cache, the session, the exports)
# goes to a scratch folder, removed at the end unless QV_KEEP_ARDOUR=1; the user's own
# Ardour set-up is never read or touched. docs/ardour.md explains the pieces.
set -euo pipefail
cd "$(dirname "$0")/.."

module="${1:-build/ci/bin/QuorviVoice.so}"
if [ ! -f "$module" ]; then
    echo "ardour-check: no $module; build it first (cmake --preset ci && cmake --build --preset ci)" >&2
    exit 1
fi
module="$(realpath "$module")"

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

# Ardour reads its per-user state from the XDG folders and looks for Linux VST modules in
# LXVST_PATH the first time it runs with a fresh configuration. The folder holds only a
# link to the module under test, so nothing else beside it in the build folder is scanned.
mkdir -p "$scratch/home" "$scratch/lxvst" "$scratch/tmp"
ln -s "$module" "$scratch/lxvst/QuorviVoice.so"
export HOME="$scratch/home"
export XDG_CONFIG_HOME="$scratch/home/.config"
export XDG_CACHE_HOME="$scratch/home/.cache"
export XDG_DATA_HOME="$scratch/home/.local/share"
export TMPDIR="$scratch/tmp"
export LXVST_PATH="$scratch/lxvst"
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

ardour_lua make tests/ardour/make_session.lua "$session" qv "$split_seconds" "$length_seconds"

python3 tests/ardour/inspect_session.py "$session/qv.ardour" || status=1

ardour_lua export tests/ardour/export_session.lua "$session" qv "$exports" automated \
    "$length_seconds"
ardour_lua reference tests/ardour/export_session.lua "$session" qv "$exports" reference \
    "$length_seconds" reference
python3 tests/ardour/measure_levels.py "$exports/automated.wav" \
    --reference "$exports/reference.wav" --split "$split_seconds" --length "$length_seconds" ||
    status=1

echo "ardour-check: $((SECONDS - started)) s in Ardour"
if [ "$status" -ne 0 ]; then
    echo "ardour-check: FAILED" >&2
    exit 1
fi
echo "ardour-check: passed"
