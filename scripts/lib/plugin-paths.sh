# Sourced by the Ardour checks. resolve_plugin_paths sets $module (the VST 2.x module, argument 1, default the ci
# preset's) and $bundle (the LV2 bundle, argument 2, default beside the module), both as
# absolute paths, or exits with a message naming the calling script ($1 of the call).
resolve_plugin_paths() {
    local name=$1
    shift
    module="${1:-build/ci/bin/QuorviVoice.so}"
    if [ ! -f "$module" ]; then
        echo "$name: no $module; build it first (cmake --preset ci && cmake --build --preset ci)" >&2
        exit 1
    fi
    module="$(realpath "$module")"
    bundle="${2:-$(dirname "$module")/QuorviVoice.lv2}"
    if [ ! -f "$bundle/manifest.ttl" ]; then
        echo "$name: no LV2 bundle at $bundle" >&2
        exit 1
    fi
    bundle="$(realpath "$bundle")"
}

# Ardour's per-user state in the folder $1, and search paths that hold only links to the
# module and bundle under test, so nothing else beside them in the build folder is
# scanned and the user's own Ardour set-up is never read or touched. Ardour looks for
# Linux VST modules in LXVST_PATH the first time it runs with a fresh configuration, and
# finds LV2 bundles through lilv at start-up, in LV2_PATH alone.
ardour_scratch_environment() {
    local scratch=$1
    mkdir -p "$scratch/home" "$scratch/lxvst" "$scratch/lv2" "$scratch/tmp"
    ln -s "$module" "$scratch/lxvst/QuorviVoice.so"
    ln -s "$bundle" "$scratch/lv2/QuorviVoice.lv2"
    export HOME="$scratch/home"
    export XDG_CONFIG_HOME="$scratch/home/.config"
    export XDG_CACHE_HOME="$scratch/home/.cache"
    export XDG_DATA_HOME="$scratch/home/.local/share"
    export TMPDIR="$scratch/tmp"
    export LXVST_PATH="$scratch/lxvst"
    export LV2_PATH="$scratch/lv2"
}
