#!/usr/bin/env bash
# The validator's real-time group under LLVM's RealtimeSanitizer, against a module built
# as usual with g++ and against the LV2 bundle built beside it; then the canary, which
# shows that the sanitizer sees what happens inside the module. Installs clang 19 first
# if it is missing.
#
#   bash scripts/rtsan-validate.sh [MODULE]     (default build/ci/bin/QuorviVoice.so)
#
# The bundle is QuorviVoice.lv2 and the canary QuorviVoiceFaultTest.so, both from MODULE's
# folder (the ci preset builds them).
set -euo pipefail
cd "$(dirname "$0")/.."

module="${1:-build/ci/bin/QuorviVoice.so}"
faulty="$(dirname "$module")/QuorviVoiceFaultTest.so"
bundle="$(dirname "$module")/QuorviVoice.lv2"
for f in "$module" "$faulty" "$bundle/manifest.ttl"; do
    if [ ! -f "$f" ]; then
        echo "rtsan-validate: no $f; build it first (cmake --preset ci && cmake --build --preset ci)" >&2
        exit 1
    fi
done

bash scripts/setup-deps.sh clang-19 libclang-rt-19-dev

cmake -S tests/validator/rtsan -B build/rtsan -G Ninja -DCMAKE_CXX_COMPILER=clang++-19 \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/rtsan
validator=build/rtsan/qv_validator_rtsan

# LLVM 19's runtime reads no options and so finds no symbolizer: its frames are named here,
# from each frame's module and offset.
symbolize() {
    local line module offset where
    while IFS= read -r line; do
        case "$line" in
            *"external symbolizer"*) continue ;;
        esac
        if [[ $line =~ \(([^\ \(]+)\+(0x[0-9a-f]+)\) ]]; then
            module="${BASH_REMATCH[1]}"
            offset="${BASH_REMATCH[2]}"
            if command -v llvm-symbolizer >/dev/null 2>&1; then
                where="$(llvm-symbolizer -C --obj="$module" "$offset" 2>/dev/null | head -2 | paste -sd ' ')"
            else
                where="$(addr2line -f -C -e "$module" "$offset" 2>/dev/null | paste -sd ' ')"
            fi
            where="${where// ??:0:0/}"
            printf '%s %s in %s\n' "${line%% (*}" "${module##*/}+$offset" "${where// ??:?/}"
        else
            printf '%s\n' "$line"
        fi
    done
}

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# The same group through each format's entry points: the LV2 run() is not the VST 2.x
# processReplacing, and either could call what the other does not.
realtime() {
    local what="$1" status=0
    shift
    echo "== real-time group under the RealtimeSanitizer: $what =="
    "$validator" --plugin "$module" "$@" --group 6 2>"$scratch/realtime.err" || status=$?
    symbolize <"$scratch/realtime.err" >&2
    if [ "$status" -ne 0 ]; then
        echo "rtsan-validate: the real-time group failed under the RealtimeSanitizer: $what" >&2
        exit 1
    fi
}
realtime "$module"
realtime "$bundle" --lv2 "$bundle"

echo "== canary: an allocation inside the module's process call must be reported =="
# Should the sanitizer miss it, the shield's fault record goes to the scratch folder, not
# the user's.
status=0
XDG_CONFIG_HOME="$scratch" "$validator" --plugin "$faulty" --group 13 2>"$scratch/canary.err" ||
    status=$?
symbolize <"$scratch/canary.err" >"$scratch/canary.txt"
cat "$scratch/canary.txt"
if [ "$status" -ne 0 ] ||
    ! grep -qF "unsafe function \`malloc\`" "$scratch/canary.txt" ||
    ! grep -q 'QuorviVoiceFaultTest.so+' "$scratch/canary.txt"; then
    echo "rtsan-validate: the sanitizer did not report the allocation inside the module" >&2
    exit 1
fi
echo "RealtimeSanitizer: the real-time calls of the module and of the LV2 bundle are clean," \
    "and the canary was caught."
