// Scripted input for quorvi-editor: a text of timed commands that move, click, drag, wheel
// and type on the editor through the X server, as a user's hands would.
//
//   wait MS                        pause, the window pumped meanwhile
//   move X Y                       pointer to (X, Y)
//   press|release left|middle|right
//   click left|middle|right X Y    move, press, release
//   double X Y                     move, then two left clicks 60 ms apart
//   drag X1 Y1 X2 Y2 [STEPS]       left drag in STEPS motions (default 20), 10 ms apart
//   wheel up|down|left|right X Y [N]   N notches (default 1)
//   hold|let shift|ctrl            a modifier down until its let
//   key KEYSYM                     press and release one key, by X keysym name
//   type TEXT                      each of digits, '.', '-' and '+' as its key
//   screenshot FILE.png            the host window's content now
//
// One command a line; '#' starts a comment. Positions are console coordinates (the
// 1180 x 680 layout), scaled to window pixels when the script runs. The whole text is
// checked before anything runs, so a typo on line 40 never leaves half a script done.
//
// UI thread; everything here may allocate.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::platform {
class SyntheticInput;
}

namespace qv::editor_preview {

struct ScriptCommand {
    enum class Kind {
        Wait,
        Move,
        Press,
        Release,
        Click,
        Double,
        Drag,
        Wheel,
        Hold,
        Let,
        Key,
        Type,
        Screenshot
    };
    Kind kind = Kind::Wait;
    int line = 0;    // 1-based, for messages
    double x = 0.0;  // console coordinates: the position, or a drag's start
    double y = 0.0;
    double toX = 0.0;  // a drag's end
    double toY = 0.0;
    int count = 0;     // wait milliseconds, drag steps, wheel notches
    int button = 0;    // X button: 1 left, 2 middle, 3 right, 4..7 wheel up/down/left/right
    std::string text;  // keysym name (key, hold, let), the text to type, the PNG path
};

struct ScriptError {
    int line = 0;
    std::string message;
};

struct Script {
    std::vector<ScriptCommand> commands;
    std::vector<ScriptError> errors;  // every bad line, in order; empty if the script is good
};

Script parseScript(std::string_view text);

// What the runner needs from the tool around it.
struct ScriptHost {
    // One round of the host's UI work: pump the host window, send editor-idle. False once
    // the window is gone, which ends the script.
    std::function<bool()> idle;
    // Saves the host window's content as a PNG; false on failure.
    std::function<bool(const std::string& path)> screenshot;
};

// Runs the commands against `window` (the editor's own X window), console coordinates
// times `scale` giving its pixels. Between commands, and every 10 ms of a wait, the host
// idles, so the editor sees each event before the next is sent. Buttons and keys still
// down at the end are let go. False with `error` set when a command could not be carried
// out (or the script has errors); the rest is then skipped.
bool runScript(const Script& script, platform::SyntheticInput& input, std::uintptr_t window,
               double scale, const ScriptHost& host, ScriptError& error);

}  // namespace qv::editor_preview
