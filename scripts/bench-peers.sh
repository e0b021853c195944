#!/usr/bin/env bash
# Times QuorviVoice against the pitch correctors Debian ships, x42's fat1 (LV2) and
# Autotalent (LADSPA), on the same synthetic voice in one process, and writes the figures
# into docs/benchmarks.md between the bench-peers markers, replacing the last run's.
#
#     bash scripts/bench-peers.sh [qv_bench_peers options, e.g. --repeats 7 --seconds 60]
#
# Installs what is missing first (as root, or through sudo), then builds the Release module
# and the tool in build/bench-peers. The measurement takes about two minutes; the first
# build adds one to a few more, by the machine's cores.
set -euo pipefail
cd "$(dirname "$0")/.."

doc=docs/benchmarks.md
begin='<!-- bench-peers:begin -->'
end='<!-- bench-peers:end -->'
if ! grep -qxF "$begin" "$doc" || ! grep -qxF "$end" "$doc"; then
    echo "bench-peers: $doc has no $begin ... $end section to write into" >&2
    exit 1
fi

bash scripts/setup-deps.sh x42-plugins autotalent

build=build/bench-peers
mkdir -p "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF \
    >"$build/configure.log" 2>&1 || { tail -n 40 "$build/configure.log"; exit 1; }
if ! cmake --build "$build" -j "$(nproc)" --target QuorviVoice qv_bench_peers \
    >"$build/build.log" 2>&1; then
    tail -n 60 "$build/build.log"
    exit 1
fi

# How busy the machine was: the timings on a shared one depend on it.
load="$(cut -d' ' -f1 /proc/loadavg)"
result="$(mktemp)"
section="$(mktemp)"
trap 'rm -f "$result" "$section"' EXIT
"$build/bin/qv_bench_peers" "$@" >"$result"
cat "$result"

cpu="$(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo "not installed"; }
{
    echo "$begin"
    echo "Run on $(date -u +%Y-%m-%d) on a machine with $(nproc) cores (${cpu:-CPU model unknown}), Debian $(cat /etc/debian_version 2>/dev/null || echo '?'), x42-plugins $(version x42-plugins), autotalent $(version autotalent), tree $(git describe --always --dirty 2>/dev/null || echo '?'), load average $load at the start:"
    echo
    echo "    bash scripts/bench-peers.sh${*:+ $*}"
    echo "    # which builds build/bench-peers (Release) and runs"
    echo "    $build/bin/qv_bench_peers${*:+ $*}"
    echo
    cat "$result"
    echo "$end"
} >"$section"

# Everything outside the markers stays as it is.
awk -v begin="$begin" -v end="$end" -v section="$section" '
    $0 == begin { while ((getline line < section) > 0) print line; skipping = 1; next }
    $0 == end { skipping = 0; next }
    !skipping { print }
' "$doc" >"$doc.new"
mv "$doc.new" "$doc"
echo "bench-peers: wrote the figures into $doc"
