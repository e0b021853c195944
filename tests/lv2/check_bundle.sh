#!/usr/bin/env bash
# check_bundle.sh validate|lilv BUNDLE_DIR
#
# validate: sord_validate on the bundle's files together with the LV2 schemas installed on
#           this machine; any error fails.
# lilv:     the bundle as hosts built on lilv see it, found through LV2_PATH: lv2ls lists
#           the plug-in, lv2info shows its ports and its presets.
#
# The LV2 tools are test dependencies (scripts/setup-deps.sh installs them); without them
# the check fails, so that a machine that cannot check never reports a pass.
set -euo pipefail

mode=${1:?usage: check_bundle.sh validate|lilv BUNDLE_DIR}
bundle=${2:?usage: check_bundle.sh validate|lilv BUNDLE_DIR}
bundle=$(cd "$bundle" && pwd)

readonly plugin_uri="urn:quorvi-audio:quorvivoice"
readonly parameters=48
readonly programs=63
readonly lv2core="http://lv2plug.in/ns/lv2core#"

fail() {
    echo "check_bundle ($mode): $*" >&2
    exit 1
}

need() {
    command -v "$1" >/dev/null 2>&1 ||
        fail "$1 is not installed (Debian package $2; scripts/setup-deps.sh installs it)"
}

for f in manifest.ttl QuorviVoice.ttl presets.ttl; do
    [ -s "$bundle/$f" ] || fail "$bundle/$f is missing or empty"
done

# The folder holding the LV2 schemas (lv2core and the extensions' vocabularies).
schema_dir() {
    local d
    for d in ${QV_LV2_SCHEMA_DIR:-} /usr/lib/lv2 /usr/local/lib/lv2 /usr/lib/x86_64-linux-gnu/lv2 \
        /usr/lib64/lv2; do
        if [ -f "$d/core.lv2/lv2core.ttl" ]; then
            echo "$d"
            return 0
        fi
    done
    fail "no LV2 schemas (core.lv2/lv2core.ttl) found; install lv2-dev (scripts/setup-deps.sh)"
}

validate() {
    need sord_validate sordi
    local dir
    dir=$(schema_dir)
    # Every schema bundle there, and nothing else: the plug-in bundles in the same folder
    # (those with a binary) are not ours to judge.
    local schemas=() b
    for b in "$dir"/*.lv2; do
        if [ -f "$b/manifest.ttl" ] && ! grep -q 'lv2:binary' "$b/manifest.ttl"; then
            schemas+=("$b"/*.ttl)
        fi
    done
    for b in core atom midi presets state units urid schemas; do
        [ -d "$dir/$b.lv2" ] || fail "the LV2 schema bundle $b.lv2 is missing from $dir"
    done
    local out
    if ! out=$(sord_validate "${schemas[@]}" "$bundle/manifest.ttl" "$bundle/QuorviVoice.ttl" \
        "$bundle/presets.ttl" 2>&1); then
        echo "$out" >&2
        fail "sord_validate found errors"
    fi
    echo "$out"
    grep -q 'Found 0 errors' <<<"$out" || fail "sord_validate did not report 0 errors"
}

# Counts the ports of lv2info's listing by their types, and checks the fixed ones.
check_ports() {
    awk -v params="$parameters" -v core="$lv2core" '
        function flush() {
            if (port == "") return
            ports++
            if (types ~ /ControlPort/ && types ~ /#InputPort/) controlIn++
            if (types ~ /ControlPort/ && types ~ /#OutputPort/) {
                controlOut++
                if (symbol == "latency" && designation == core "latency" && port == 5 &&
                    props ~ /reportsLatency/ && props ~ /#integer/) latency++
            }
            if (types ~ /AudioPort/) audio++
            if (types ~ /AtomPort/ && types ~ /#InputPort/ && symbol == "control" && port == 4 &&
                designation == core "control") atomIn++
            if (symbol == "enabled" && designation == core "enabled" && port == 6 + 16 &&
                props ~ /toggled/ && deflt == "1.000000") enabled++
            port = ""; types = ""; symbol = ""; designation = ""; props = ""; deflt = ""
        }
        /^\tPort [0-9]+:$/ { flush(); port = $2; sub(":", "", port); field = ""; next }
        port == "" { next }
        /^\t\tType:/ { field = "type" }
        /^\t\tSymbol:/ { symbol = $2; field = "" }
        /^\t\tDesignation:/ { designation = $2; field = "" }
        /^\t\tDefault:/ { deflt = $2; field = "" }
        /^\t\tProperties:/ { field = "props" }
        /^\t\t[A-Z][a-zA-Z ]*:/ && !/^\t\t(Type|Properties):/ { field = "" }
        field == "type" { types = types " " $NF }
        field == "props" { props = props " " $NF }
        END {
            flush()
            ok = 1
            if (ports != params + 6) { print "ports: " ports ", expected " params + 6; ok = 0 }
            if (controlIn != params) { print "control inputs: " controlIn ", expected " params; ok = 0 }
            if (controlOut != 1 || latency != 1) { print "the latency output is not as expected"; ok = 0 }
            if (audio != 4) { print "audio ports: " audio ", expected 4"; ok = 0 }
            if (atomIn != 1) { print "the atom control input is not as expected"; ok = 0 }
            if (enabled != 1) { print "the enabled port is not as expected"; ok = 0 }
            if (ok) print "ports: " ports " (" controlIn " control in, latency out, 4 audio, atom in)"
            exit ok ? 0 : 1
        }'
}

lilv() {
    need lv2ls lilv-utils
    need lv2info lilv-utils
    need sordi sordi
    local dir
    dir=$(schema_dir)
    # The bundle's own folder, as hosts are pointed at it, and the schemas, which name the
    # classes and properties.
    LV2_PATH="$(dirname "$bundle"):$dir"
    export LV2_PATH
    err=$(mktemp -d "${TMPDIR:-/tmp}/qv-lv2-check.XXXXXX")
    trap 'rm -rf "$err"' EXIT

    lv2ls 2>"$err/lv2ls" | grep -qx "$plugin_uri" || {
        cat "$err/lv2ls" >&2
        fail "lv2ls does not list $plugin_uri"
    }

    local info
    info=$(lv2info "$plugin_uri" 2>"$err/lv2info") || {
        cat "$err/lv2info" >&2
        fail "lv2info failed"
    }
    # lilv reports every entry of the folder it cannot read as a bundle; only complaints
    # about this bundle count.
    if grep -F "$bundle" "$err/lv2ls" "$err/lv2info"; then
        fail "lilv reported errors in the bundle"
    fi

    grep -qx $'\tName:              QuorviVoice' <<<"$info" || fail "lv2info: the name is not QuorviVoice"
    grep -qx $'\tClass:             Pitch Shifter Plugin' <<<"$info" || fail "lv2info: not a pitch plug-in"
    grep -q 'Has latency: *yes, reported by port 5' <<<"$info" || fail "lv2info: no latency port"
    grep -q 'Required Features: *http://lv2plug.in/ns/ext/urid#map' <<<"$info" ||
        fail "lv2info: urid:map is not required"
    grep -q 'Extension Data: *http://lv2plug.in/ns/ext/state#interface' <<<"$info" ||
        fail "lv2info: no state interface"
    grep -q "Binary: *file://$bundle/" <<<"$info" || fail "lv2info: the binary is not in the bundle"

    check_ports <<<"$info" || fail "lv2info: the ports are not as expected"

    local presets
    presets=$(awk '/^\tPresets:/ { on = 1; next } on && /^\t         / { n++; next } on { exit }
                   END { print n + 0 }' <<<"$info")
    [ "$presets" -eq "$programs" ] || fail "lv2info lists $presets presets, expected $programs"
    echo "presets: $presets"

    # lv2info does not show what an atom port carries; the description's own triples do.
    local atom="http://lv2plug.in/ns/ext/atom#"
    local triples node
    triples=$(sordi -o ntriples "$bundle/QuorviVoice.ttl" "file://$bundle/QuorviVoice.ttl")
    node=$(awk -v p="<${lv2core}index>" '$2 == p && $3 ~ /^"4"/ { print $1 }' <<<"$triples")
    [ -n "$node" ] || fail "no port 4 in the description"
    grep -qF "$node <${atom}bufferType> <${atom}Sequence> ." <<<"$triples" ||
        fail "port 4 is not an atom sequence"
    grep -qF "$node <${atom}supports> <http://lv2plug.in/ns/ext/midi#MidiEvent> ." <<<"$triples" ||
        fail "port 4 does not take MIDI"
    echo "port 4: atom sequence of MIDI events"
}

case "$mode" in
    validate) validate ;;
    lilv) lilv ;;
    *) fail "unknown check $mode" ;;
esac
