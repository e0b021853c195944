#!/usr/bin/env bash
# The product's layers know no plug-in format: only the two adapters (vst2/, lv2/) include
# a format's header. Hosts of the formats (tools/, tests/, bench/) may.
set -euo pipefail
cd "$(dirname "$0")/.."
found="$(grep -rlE '#include ("vst2/|"lv2/|<lv2/)' core engine params programs persistence \
    editor platform dsp update || true)"
if [ -n "$found" ]; then
    echo "a plug-in format header outside the adapters:"
    echo "$found"
    exit 1
fi
echo "Layers: no format header outside vst2/ and lv2/."
