#!/usr/bin/env bash
# Installs the Debian packages the build, the tools and the tests need, if any is missing,
# and any more packages named on the command line.
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config git clang-format
    libsndfile1-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    fluidsynth fluid-soundfont-gm
    libx11-dev libxext-dev libxtst-dev libcairo2-dev fonts-dejavu-core xvfb xauth
    lv2-dev lilv-utils sordi liblilv-dev
    libsodium-dev
    libcurl4-openssl-dev nlohmann-json3-dev openssl python3
    locales
    zenity
    "$@"
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

# The locale tests need one locale with a decimal comma.
need_locale=0
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    need_locale=1
fi

if [ ${#missing[@]} -eq 0 ] && [ $need_locale -eq 0 ]; then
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
if [ ${#missing[@]} -gt 0 ]; then
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ $need_locale -eq 1 ]; then
    echo "Generating the de_DE.UTF-8 locale"
    "${sudo[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
