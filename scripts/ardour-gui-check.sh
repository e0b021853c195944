#!/usr/bin/env bash
# The plug-in's editor in Ardour 7's real GUI, under a private Xvfb, driven with XTest
# input the way a user's mouse would. For the Linux VST and then the LV2 build it:
#   1. builds a session (ardour7-lua) with a tone whose pitch moves, into QuorviVoice,
#      and marks the plug-in's window open in it, so Ardour opens the editor on load;
#   2. starts Ardour on it (dummy audio backend, started without its dialog);
#   3. clicks the editor's dry/wet dot and drags OUTPUT 100 px up, saves with Ctrl+S and
#      checks Ardour's saved values (DryWet 85 % -> 0 %, OutGain 0 dB -> +12 dB);
#   4. rolls the transport and measures the CPU of Ardour's GUI thread over a few
#      seconds with the editor shown, closes the plug-in window the way a window
#      manager's close button does (Ardour hides it) and measures again.
# Screenshots go to /tmp/ardour-gui/ (QV_GUI_SHOTS overrides).
#
#   bash scripts/ardour-gui-check.sh [MODULE [BUNDLE]]
#       (defaults build/ci/bin/QuorviVoice.so and the LV2 bundle beside it)
#
# QV_GUI_FORMATS="lxvst lv2" picks the formats, QV_GUI_SECONDS=7 the length of each CPU
# measurement, QV_KEEP_ARDOUR=1 keeps the scratch folder. docs/ardour-gui.md explains it.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/lib/plugin-paths.sh
resolve_plugin_paths ardour-gui-check "$@"

# Every X client here must talk to the private server, never to a user's desktop.
if [ -z "${QV_GUI_INNER:-}" ]; then
    bash scripts/setup-deps.sh ardour python3 xdotool x11-apps x11-utils imagemagick
    unset DISPLAY WAYLAND_DISPLAY
    QV_GUI_INNER=1 exec bash scripts/with-xvfb.sh bash "$0" "$module" "$bundle"
fi

# Debian's imagemagick is /usr/bin/convert; a stand-in of the same name may come first on
# PATH.
png_tool=/usr/bin/convert
[ -x "$png_tool" ] || png_tool=""
shots="${QV_GUI_SHOTS:-/tmp/ardour-gui}"
mkdir -p "$shots"
seconds="${QV_GUI_SECONDS:-7}"
formats="${QV_GUI_FORMATS:-lxvst lv2}"
scanner=/usr/lib/ardour7/ardour-vst-scanner

scratch="$(mktemp -d)"
ardour_pid=""
cleanup() {
    if [ -n "$ardour_pid" ]; then
        kill "$ardour_pid" 2>/dev/null || true
        wait "$ardour_pid" 2>/dev/null || true
    fi
    if [ "${QV_KEEP_ARDOUR:-0}" = 1 ]; then
        echo "ardour-gui-check: kept $scratch"
    else
        rm -rf "$scratch"
    fi
}
trap cleanup EXIT

ardour_scratch_environment "$scratch"

# A fresh configuration makes the GUI ask three things before any session opens: the
# first-run wizard (skipped by the marker file of a previous run), the audio set-up
# dialog (skipped by autostarting a saved engine state) and the backend itself (the
# dummy one, which needs no sound card, is hidden from the GUI unless told).
config="$XDG_CONFIG_HOME/ardour7"
mkdir -p "$config"
touch "$config/.a7"
cat >"$config/config" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="try-autostart-engine" value="1"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="Silence" input-device="" output-device="" sample-rate="48000" buffer-size="512" n-periods="0" input-latency="0" output-latency="0" lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="1 in, 1 out, Silence" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
EOF

LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -f -q "$scratch/lxvst/QuorviVoice.so"

status=0
fail() {
    echo "FAIL: $*"
    status=1
}

shot() { # WINDOW NAME
    if [ -n "$png_tool" ]; then
        xwd -silent -id "$1" | "$png_tool" xwd:- "$shots/$2.png"
    else
        xwd -silent -id "$1" -out "$shots/$2.xwd"
    fi
}

# Ticks of CPU (user + system) of one thread of Ardour.
thread_ticks() {
    awk '{ print $14 + $15 }' "/proc/$ardour_pid/task/$1/stat"
}

# The editor's code runs on one of two of Ardour's threads: the GTK main thread (the
# process's first, which pumps the LV2 UI's idle calls) or, for a Linux VST, the
# "LXVSTEventLoop" thread that Ardour starts to send X events and effEditIdle to every
# VST editor. measure_gui takes both over $seconds of playback and prints
# "MAIN_PERCENT LOOP_PERCENT EDITOR_SAMPLES SAMPLES": percent of one core each (LOOP
# is 0 without that thread) and, when perf is there, how many of the samples of the two
# threads had the plug-in's module on their call stack.
loop_thread() {
    grep -lx LXVSTEventLoop /proc/"$ardour_pid"/task/*/comm 2>/dev/null | head -1 | cut -d/ -f5
}

measure_gui() {
    local tick main_before main_after loop_before=0 loop_after=0 loop threads
    local perf_data="$scratch/$1.perf"
    tick=$(getconf CLK_TCK)
    loop=$(loop_thread)
    threads=$ardour_pid${loop:+,$loop}
    main_before=$(thread_ticks "$ardour_pid")
    [ -n "$loop" ] && loop_before=$(thread_ticks "$loop")
    if command -v perf >/dev/null 2>&1; then
        # Frame pointers are missing in most of the libraries involved; DWARF unwinding
        # finds the plug-in under the Cairo and Xlib calls it makes.
        perf record -q --call-graph dwarf -F 199 -o "$perf_data" -t "$threads" -- \
            sleep "$seconds" >/dev/null 2>&1 || true
    else
        sleep "$seconds"
    fi
    main_after=$(thread_ticks "$ardour_pid")
    [ -n "$loop" ] && loop_after=$(thread_ticks "$loop")
    local counts="0 0"
    if [ -s "$perf_data" ]; then
        counts=$(perf script -i "$perf_data" -F tid,ip,dso 2>/dev/null | awk '
            /^ *[0-9]+ *$/ { n++; if (hit) ours++; hit = 0; next }
            /QuorviVoice/ { hit = 1 }
            END { if (hit) ours++; print ours + 0, n + 0 }')
    fi
    awk -v m=$((main_after - main_before)) -v l=$((loop_after - loop_before)) -v t="$tick" \
        -v s="$seconds" -v c="$counts" \
        'BEGIN { printf "%.1f %.1f %s\n", 100 * m / (t * s), 100 * l / (t * s), c }'
}

wait_for() { # SECONDS COMMAND...: polls every 0.2 s
    local until=$((SECONDS + $1))
    shift
    while [ $SECONDS -lt $until ]; do
        if "$@" >/dev/null 2>&1; then
            return 0
        fi
        sleep 0.2
    done
    return 1
}

# The editor is the deepest 1180x680 window inside Ardour's plug-in window.
editor_window() {
    xwininfo -tree -id "$1" | awk '/ 1180x680\+/ { w = $1 } END { if (w == "") exit 1; print w }'
}

map_state() {
    xwininfo -id "$1" 2>/dev/null | awk -F': *' '/Map State/ { s = $2 } END { print s == "" ? "destroyed" : s }'
}

save_session() { # SESSION_FILE
    local stamp
    stamp=$(stat -c %y "$1")
    xdotool windowfocus --sync "$main_window" key ctrl+s
    wait_for 15 bash -c '[ "$(stat -c %y "$1")" != "$2" ]' _ "$1" "$stamp"
}

run_format() {
    local format=$1
    local dir="$scratch/session-$format"
    echo "-- $format --"
    local drywet_before drywet_after outgain_before outgain_after
    if [ "$format" = lv2 ]; then
        drywet_before=85 drywet_after=0 outgain_before=0 outgain_after=12
    else
        # The VST's values are normalized: OutGain is 36 v - 24 dB.
        drywet_before=0.85 drywet_after=0 outgain_before=0.6667 outgain_after=1
    fi
    QV_ARDOUR_FORMAT=$format timeout 120 ardour7-lua tests/ardour/make_gui_session.lua \
        "$dir" qv 600 >"$scratch/make-$format.log" 2>&1 </dev/null ||
        { cat "$scratch/make-$format.log"; fail "$format: could not build the session"; return; }
    grep '^ardour:' "$scratch/make-$format.log"
    python3 tests/ardour/gui_session.py show-editor "$dir/qv.ardour"

    local started=$SECONDS
    ardour "$dir/qv.ardour" >"$scratch/ardour-$format.log" 2>&1 </dev/null &
    ardour_pid=$!
    local top="" editor=""
    if wait_for 90 xdotool search --name '^Voice: QuorviVoice \(by '; then
        top=$(xdotool search --name '^Voice: QuorviVoice \(by ' | head -1)
        wait_for 20 editor_window "$top" && editor=$(editor_window "$top")
    fi
    main_window=$(xdotool search --name ' - Ardour$' 2>/dev/null | head -1 || true)
    if [ -z "$editor" ] || [ -z "$main_window" ]; then
        tail -20 "$scratch/ardour-$format.log"
        fail "$format: Ardour did not open the editor within 90 s"
        kill "$ardour_pid"; wait "$ardour_pid" 2>/dev/null || true; ardour_pid=""
        return
    fi
    echo "ardour: $(xdotool getwindowname "$top"): editor $editor $(xwininfo -id "$editor" |
        awk '/Width/ { w = $2 } /Height/ { h = $2 } END { print w "x" h }'), $(map_state "$editor"), after $((SECONDS - started)) s"
    sleep 2
    shot "$editor" "$format-1-opened"

    # Console positions in the editor, screen positions through the window's origin.
    local x y
    eval "$(xdotool getwindowgeometry --shell "$editor" | grep -E '^[XY]=')"
    x=$X y=$Y
    xdotool mousemove $((x + 1138)) $((y + 24)) click 1
    sleep 0.3
    xdotool mousemove $((x + 766)) $((y + 612)) mousedown 1
    for i in $(seq 1 20); do
        xdotool mousemove $((x + 766)) $((y + 612 - 5 * i))
        sleep 0.02
    done
    xdotool mouseup 1
    sleep 1
    shot "$editor" "$format-2-edited"
    if save_session "$dir/qv.ardour"; then
        local values
        values=$(python3 tests/ardour/gui_session.py values "$dir/qv.ardour" DryWet OutGain)
        echo "session: ${values//$'\n'/ } (were DryWet=$drywet_before OutGain=$outgain_before)"
        check_value "$format" "$values" DryWet "$drywet_after"
        check_value "$format" "$values" OutGain "$outgain_after"
    else
        fail "$format: Ctrl+S did not save the session"
    fi

    xdotool windowfocus --sync "$main_window" key space
    sleep 2
    local shown hidden
    shown=$(measure_gui "$format-shown")
    shot "$editor" "$format-3-playing"
    python3 tests/ardour/x11_close.py "$top"
    if ! wait_for 5 bash -c '[ "$(xwininfo -id "$1" | grep -c IsUnMapped)" = 1 ]' _ "$top"; then
        fail "$format: Ardour did not hide its plug-in window on the close request"
    fi
    # Ardour keeps a hidden VST editor (its window unviewable under the unmapped frame)
    # but frees an LV2 UI when its window hides, so the LV2 editor is destroyed here.
    echo "ardour: closed the plug-in window: window $(map_state "$top"), editor $(map_state "$editor")"
    sleep 1
    hidden=$(measure_gui "$format-hidden")
    report_cpu "$format" "$shown" "$hidden"

    kill "$ardour_pid"
    wait "$ardour_pid" 2>/dev/null || true
    ardour_pid=""
    if grep -E '\[(ERROR|FATAL)\]' "$scratch/ardour-$format.log" | grep -v 'seq failed'; then
        echo "(Ardour logged the errors above)"
    fi
}

check_value() { # FORMAT VALUES NAME EXPECTED
    local got
    got=$(echo "$2" | sed -n "s/^$3=//p")
    if ! awk -v g="$got" -v e="$4" 'BEGIN { exit !(g - e < 0.001 && e - g < 0.001) }'; then
        fail "$1: Ardour has $3=$got after the edit, expected $4"
    fi
}

report_cpu() { # FORMAT "MEASURE_GUI OUTPUT" (shown) "..." (hidden)
    local s_main s_loop s_ours s_n h_main h_loop h_ours h_n
    read -r s_main s_loop s_ours s_n <<<"$2"
    read -r h_main h_loop h_ours h_n <<<"$3"
    echo "cpu: ${seconds} s of playback each, percent of one core: GUI thread: editor shown $s_main, hidden $h_main; LXVSTEventLoop: shown $s_loop, hidden $h_loop"
    local s_editor=$s_main h_editor=$h_main
    if [ "$1" = lxvst ]; then
        s_editor=$s_loop h_editor=$h_loop
    fi
    if [ "$s_n" -gt 0 ]; then
        echo "cpu: perf samples of those threads with QuorviVoice on the stack: shown $s_ours of $s_n, hidden $h_ours of $h_n"
        if [ "$s_ours" -eq 0 ]; then
            fail "$1: the editor did no work while shown and playing, so hiding it proves nothing"
        fi
        # A hidden editor still answers its idle call and its timer; that is a few samples.
        if [ "$h_ours" -gt $((s_ours / 5 + 1)) ]; then
            fail "$1: the editor kept working while Ardour hid it"
        fi
    fi
    if awk -v s="$s_editor" -v h="$h_editor" 'BEGIN { exit !(h > s + 1) }'; then
        fail "$1: the editor's thread used more CPU with the editor hidden ($h_editor %) than shown ($s_editor %)"
    fi
}

echo "== Ardour $(dpkg-query -W -f='${Version}' ardour), module $module, display $DISPLAY =="
begun=$SECONDS
for format in $formats; do
    run_format "$format"
done
echo "ardour-gui-check: $((SECONDS - begun)) s; screenshots in $shots"
if [ "$status" -ne 0 ]; then
    echo "ardour-gui-check: FAILED" >&2
    exit 1
fi
echo "ardour-gui-check: passed"
