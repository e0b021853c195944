#!/usr/bin/env bash
# Runs a test that needs an X display: on the one already set, else on a private Xvfb.
set -euo pipefail
if [ -n "${DISPLAY:-}" ]; then
    exec "$@"
fi
exec xvfb-run -a -s "-screen 0 2560x1600x24 -nolisten tcp -noreset" "$@"
