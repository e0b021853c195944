#!/usr/bin/env bash
# Installs the Debian packages the build, the tools and the tests need, if any is missing.
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config git clang-format
    libsndfile1-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    fluidsynth fluid-soundfont-gm
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
    sudo=()
elif command -v sudo >/dev/null 2>&1; then
    sudo=(sudo)
else
    echo "setup-deps: missing packages (${missing[*]}) and not root; install them and retry" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
