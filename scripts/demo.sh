#!/usr/bin/env bash
# Builds the plug-in and renders the synthetic demo voice through it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

bin=build/release/bin
out=out/demo
mkdir -p "$out"
"$bin/quorvi-voice" "$out/demo-voice.wav" --range female --seconds 12 --seed 1
"$bin/quorvi-render" "$out/demo-voice.wav" "$out/demo-voice-processed.wav" \
    --plugin "$bin/QuorviVoice.so" --program 0
echo
echo "Input:     $PWD/$out/demo-voice.wav (ground-truth pitch: demo-voice.f0.csv)"
echo "Processed: $PWD/$out/demo-voice-processed.wav"
echo "Plug-in:   $PWD/$bin/QuorviVoice.so (copy it to ~/.vst to use it in a host)"
