#!/usr/bin/env bash
# Runs a command with DISPLAY set to a private Xvfb server started for it, unless a
# display is already set. One server serves every editor test of the run, so parallel
# tests do not race for display numbers.
set -euo pipefail
if [ -n "${DISPLAY:-}" ]; then
    exec "$@"
fi
n=90
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do
    n=$((n + 1))
done
Xvfb ":$n" -screen 0 2560x1600x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
    [ -e "/tmp/.X11-unix/X$n" ] && break
    sleep 0.05
done
if ! [ -e "/tmp/.X11-unix/X$n" ]; then
    echo "with-xvfb: Xvfb :$n did not start" >&2
    exit 1
fi
DISPLAY=":$n" "$@"
