#!/usr/bin/env bash
# Makes the README's picture of the editor: the demo voice streamed through the plug-in
# at real-time pace, the window captured after three seconds.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

bin=build/release/bin
mkdir -p out/demo docs
"$bin/quorvi-voice" out/demo/demo-voice.wav --range female --seconds 12 --seed 1
bash scripts/with-xvfb.sh "$bin/quorvi-editor" --plugin "$bin/QuorviVoice.so" --program 0 \
    --play out/demo/demo-voice.wav --screenshot docs/editor.png --after-ms 3000
echo "Saved $PWD/docs/editor.png"
