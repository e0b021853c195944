// The script's parser and runner.
//
// Parsing checks everything that can be known without a display: words, numbers and their
// ranges, keysym names, and that a release or let matches an earlier press or hold. Numbers
// are read with from_chars, so a script means the same under a locale with a decimal comma.
//
// The runner sends each synthetic event, waits for the server to have handled it, and lets
// the host idle once before the next, so the editor's connection has the events queued in
// order and the editor acts on each (a press before the drag's first motion, say) as it
// would with a person's slower hands. Pauses are slices of at most 10 ms of idling.
#include "tools/editor/editor_script.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/synthetic_input.h"

namespace qv::editor_preview {
namespace {

using Clock = std::chrono::steady_clock;
using Kind = ScriptCommand::Kind;

// These upper limits are applied while parsing; the runner takes the values as they come and does
// not check them again. The longest single wait, 600000 ms, is ten minutes.
constexpr int kMaxWaitMs = 600000;
constexpr int kMaxDragSteps = 1000;
constexpr int kMaxNotches = 100;
// Applies to the magnitude, so -10000 to 10000 is accepted, in script units before the runner's
// scale.
constexpr double kMaxCoordinate = 10000.0;
constexpr int kDefaultDragSteps = 20;
// The real gap is somewhat longer, since each press and release also syncs and idles.
constexpr int kDoubleClickGapMs = 60;
// Paused before each motion, so a drag of the default 20 steps takes at least 200 ms.
constexpr int kDragStepMs = 10;
constexpr int kIdlePeriodMs = 10;

// Splits on blanks, with no quoting, so an argument cannot contain a space. '\r' counts as a
// blank, so a script with CRLF line ends gives the same words. The words are views into the line
// and are valid only as long as its text.
std::vector<std::string_view> wordsOf(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        // After trailing blanks start equals the line's size; without this test an empty word
        // would be added.
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

// The whole word must be the number: "12px" stops early and is refused, and so is "+5", as
// from_chars takes no leading plus. On failure out keeps its value.
bool parseInt(std::string_view word, int lo, int hi, int& out) {
    int v = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
    if (ec != std::errc() || end != word.data() + word.size() || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

bool parseCoordinate(std::string_view word, double& out) {
    double v = 0.0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
    // from_chars also reads "inf" and "nan". A NaN would pass the magnitude test, since every
    // comparison with it is false, so isfinite is needed.
    if (ec != std::errc() || end != word.data() + word.size() || !std::isfinite(v) ||
        std::abs(v) > kMaxCoordinate)
        return false;
    out = v;
    return true;
}

// X button numbers; 0 is no button and tells the caller that the word was not recognised.
int buttonNamed(std::string_view name) {
    if (name == "left")
        return 1;
    if (name == "middle")
        return 2;
    if (name == "right")
        return 3;
    return 0;
}

// X reports a wheel notch as a press and release of buttons 4 to 7, which is why the runner can
// turn the wheel with click().
int wheelButtonNamed(std::string_view name) {
    if (name == "up")
        return 4;
    if (name == "down")
        return 5;
    if (name == "left")
        return 6;
    if (name == "right")
        return 7;
    return 0;
}

const char* modifierKeysym(std::string_view name) {
    if (name == "shift")
        return "Shift_L";
    if (name == "ctrl")
        return "Control_L";
    return nullptr;
}

// Maps a character to its X keysym name: a digit is its own name, punctuation has a word. The
// parser refuses text with a character that gives nullptr here, and the runner relies on that when
// it builds a std::string from the result.
const char* keysymOfCharacter(char c) {
    static constexpr const char* kDigits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    if (c >= '0' && c <= '9')
        return kDigits[c - '0'];
    if (c == '.')
        return "period";
    if (c == '-')
        return "minus";
    if (c == '+')
        return "plus";
    return nullptr;
}

// What a line says, or an empty message with the command filled in.
class LineParser {
public:
    // words must not be empty, as parse() reads the first one unchecked; parseScript skips blank
    // lines for this reason. The command is filled in place and may be half filled when parse()
    // returns a message, so it must then be dropped.
    LineParser(std::vector<std::string_view> words, ScriptCommand& command)
        : words_(std::move(words)), c_(command) {}

    // Each branch checks the argument count before it reads an argument, since the helpers index
    // words_ without a check.
    std::string parse() {
        const std::string_view verb = words_[0];
        if (verb == "wait")
            return arity(1, 1) ? integer(1, 0, kMaxWaitMs, c_.count, Kind::Wait) : usage_;
        if (verb == "move")
            return arity(2, 2) ? at(1, Kind::Move) : usage_;
        if (verb == "press" || verb == "release") {
            if (!arity(1, 1))
                return usage_;
            c_.kind = verb == "press" ? Kind::Press : Kind::Release;
            return button(1);
        }
        if (verb == "click") {
            if (!arity(3, 3))
                return usage_;
            // For "click left 10 20" the button is word 1 and the point is words 2 and 3. A bad
            // button is reported before a bad point.
            const std::string e = button(1);
            return e.empty() ? at(2, Kind::Click) : e;
        }
        if (verb == "double") {
            c_.button = 1;
            return arity(2, 2) ? at(1, Kind::Double) : usage_;
        }
        if (verb == "drag")
            return drag();
        if (verb == "wheel")
            return wheel();
        if (verb == "hold" || verb == "let") {
            if (!arity(1, 1))
                return usage_;
            const char* keysym = modifierKeysym(words_[1]);
            if (keysym == nullptr)
                return "expected shift or ctrl, not '" + std::string(words_[1]) + "'";
            c_.kind = verb == "hold" ? Kind::Hold : Kind::Let;
            // Stores the keysym, not the script's word: "hold shift" keeps "Shift_L", the name the
            // runner sends and the one a later "let shift" is matched by.
            c_.text = keysym;
            return {};
        }
        if (verb == "key") {
            if (!arity(1, 1))
                return usage_;
            c_.kind = Kind::Key;
            c_.text = words_[1];
            // Only the name can be checked here. Whether the keymap has a key for it shows when
            // the runner presses it.
            if (!platform::SyntheticInput::isKeysymName(c_.text.c_str()))
                return "no X keysym is named '" + c_.text + "'";
            return {};
        }
        if (verb == "type") {
            if (!arity(1, 1))
                return usage_;
            c_.kind = Kind::Type;
            c_.text = words_[1];
            for (const char ch : c_.text) {
                if (keysymOfCharacter(ch) == nullptr)
                    return std::string("cannot type '") + ch + "' (digits, '.', '-', '+')";
            }
            return {};
        }
        if (verb == "screenshot") {
            if (!arity(1, 1))
                return usage_;
            c_.kind = Kind::Screenshot;
            c_.text = words_[1];
            // The size test must come first: with fewer than four characters size() - 4 would wrap
            // around and substr would throw. It also refuses a bare ".png". The match is
            // case-sensitive.
            if (c_.text.size() < 5 || c_.text.substr(c_.text.size() - 4) != ".png")
                return "a screenshot is a .png file";
            return {};
        }
        return "unknown command '" + std::string(verb) + "'";
    }

private:
    // True if the command has between lo and hi arguments; else usage_ says so.
    bool arity(std::size_t lo, std::size_t hi) {
        // The verb is not an argument: "drag 0 0 5 5 10" is six words and five arguments.
        const std::size_t n = words_.size() - 1;
        if (n >= lo && n <= hi)
            return true;
        // Gives, for example, "wheel: expected 3 to 4 arguments, got 2" or "wait: expected 1
        // argument, got 0".
        usage_ = std::string(words_[0]) + ": expected " + std::to_string(lo) +
                 (hi > lo ? " to " + std::to_string(hi) : "") + " argument" + (hi > 1 ? "s" : "") +
                 ", got " + std::to_string(n);
        return false;
    }

    // Sets the kind even when the number is bad, so a caller that has already set one, as drag()
    // and wheel() have, must pass the same kind again.
    std::string integer(std::size_t i, int lo, int hi, int& out, Kind kind) {
        c_.kind = kind;
        if (parseInt(words_[i], lo, hi, out))
            return {};
        return "expected a whole number " + std::to_string(lo) + ".." + std::to_string(hi) +
               ", not '" + std::string(words_[i]) + "'";
    }

    std::string coordinate(std::size_t i, double& out) {
        if (parseCoordinate(words_[i], out))
            return {};
        return "expected a coordinate, not '" + std::string(words_[i]) + "'";
    }

    // Reads words i and i + 1 as x and y; if both are bad, only x is reported.
    std::string at(std::size_t i, Kind kind) {
        c_.kind = kind;
        std::string e = coordinate(i, c_.x);
        return e.empty() ? coordinate(i + 1, c_.y) : e;
    }

    std::string button(std::size_t i) {
        c_.button = buttonNamed(words_[i]);
        if (c_.button != 0)
            return {};
        return "expected left, middle or right, not '" + std::string(words_[i]) + "'";
    }

    // Arguments are the start x and y, the end x and y, and an optional number of steps. The left
    // button is implied.
    std::string drag() {
        if (!arity(4, 5))
            return usage_;
        c_.button = 1;
        std::string e = at(1, Kind::Drag);
        if (e.empty())
            e = coordinate(3, c_.toX);
        if (e.empty())
            e = coordinate(4, c_.toY);
        // The default goes in first and is replaced only if a fifth argument, the sixth word, is
        // present and valid.
        c_.count = kDefaultDragSteps;
        if (e.empty() && words_.size() == 6)
            e = integer(5, 1, kMaxDragSteps, c_.count, Kind::Drag);
        return e;
    }

    // Arguments are the direction, the x and y to turn the wheel at, and an optional number of
    // notches, one if left out.
    std::string wheel() {
        if (!arity(3, 4))
            return usage_;
        c_.button = wheelButtonNamed(words_[1]);
        if (c_.button == 0)
            return "expected up, down, left or right, not '" + std::string(words_[1]) + "'";
        std::string e = at(2, Kind::Wheel);
        c_.count = 1;
        if (e.empty() && words_.size() == 5)
            e = integer(4, 1, kMaxNotches, c_.count, Kind::Wheel);
        return e;
    }

    std::vector<std::string_view> words_;
    ScriptCommand& c_;
    // Set by arity() when it returns false, and meaningful only then.
    std::string usage_;
};

// The runner: each step sent, synced and idled over before the next.
class Runner {
public:
    // Keeps references to input and host, so both must outlive the runner.
    Runner(platform::SyntheticInput& input, std::uintptr_t window, double scale,
           const ScriptHost& host)
        : input_(input), window_(window), scale_(scale), host_(host) {}

    // Stops at the first command that fails and reports its script line. On success error is left
    // as it was.
    bool run(const Script& script, ScriptError& error) {
        bool ok = true;
        for (const ScriptCommand& c : script.commands) {
            line_ = c.line;
            if (!step(c)) {
                ok = false;
                break;
            }
        }
        // Needed after success too: the parser accepts a script that ends with a button pressed or
        // a modifier held.
        letGo();
        if (!ok)
            error = {line_, error_};
        return ok;
    }

private:
    // Runs one command. The && chains stop at the first part that fails, and that part has already
    // set error_ through fail().
    bool step(const ScriptCommand& c) {
        switch (c.kind) {
            case Kind::Wait:
                return pause(c.count);
            case Kind::Move:
                return move(c.x, c.y);
            case Kind::Press:
                return press(c.button);
            case Kind::Release:
                return release(c.button);
            case Kind::Click:
                // The move comes first so that the click lands on the given point; if it fails, no
                // button is pressed.
                return move(c.x, c.y) && click(c.button);
            case Kind::Double:
                return move(c.x, c.y) && click(1) && pause(kDoubleClickGapMs) && click(1);
            case Kind::Drag:
                return drag(c);
            case Kind::Wheel:
                if (!move(c.x, c.y))
                    return false;
                // Each notch is a full press and release, so the host idles twice per notch.
                for (int i = 0; i < c.count; ++i) {
                    if (!click(c.button))
                        return false;
                }
                return true;
            case Kind::Hold:
                return keyDown(c.text);
            case Kind::Let:
                return keyUp(c.text);
            case Kind::Key:
                return keyDown(c.text) && keyUp(c.text);
            case Kind::Type:
                for (const char ch : c.text) {
                    const std::string keysym = keysymOfCharacter(ch);
                    if (!keyDown(keysym) || !keyUp(keysym))
                        return false;
                }
                return true;
            case Kind::Screenshot:
                if (!idle())
                    return false;
                if (!host_.screenshot(c.text))
                    return fail("cannot save " + c.text);
                return true;
        }
        return fail("unknown command");
    }

    // Returns false so that a caller can record the reason and leave in one statement.
    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    bool idle() {
        input_.sync();
        if (!host_.idle())
            return fail("the window was closed");
        return true;
    }

    // The deadline is fixed at the start, so time spent idling counts towards the wait. With 25 ms
    // and quick idling it sleeps about 10, 10 and 5 ms, idling before each sleep. The body runs
    // before the test, so "wait 0" still idles once.
    bool pause(int ms) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        do {
            if (!idle())
                return false;
            const auto left = deadline - Clock::now();
            // Idling may itself have passed the deadline; then there is nothing left to sleep.
            if (left > Clock::duration::zero())
                std::this_thread::sleep_for(
                    std::min<Clock::duration>(left, std::chrono::milliseconds(kIdlePeriodMs)));
        } while (Clock::now() < deadline);
        return true;
    }

    bool move(double x, double y) {
        // Script coordinates are multiplied by the scale: at 1.5, "move 100 40" goes to 150, 60 in
        // the window.
        if (!input_.moveTo(window_, x * scale_, y * scale_))
            return fail("the editor window is gone");
        return idle();
    }

    bool press(int button) {
        input_.press(button);
        // Recorded before idling: if the window closes during idle(), letGo() still finds the
        // button and releases it.
        buttonsDown_.push_back(button);
        return idle();
    }

    bool release(int button) {
        input_.release(button);
        const auto it = std::find(buttonsDown_.begin(), buttonsDown_.end(), button);
        if (it != buttonsDown_.end())
            buttonsDown_.erase(it);
        return idle();
    }

    bool click(int button) { return press(button) && release(button); }

    bool drag(const ScriptCommand& c) {
        if (!move(c.x, c.y) || !press(c.button))
            return false;
        // t runs from 1/count to 1, so the start point is not sent twice and the last motion is at
        // the end point. From 0 to 100 in 20 steps, x goes 5, 10, up to 100. If a step fails, the
        // button is still listed and letGo() releases it.
        for (int i = 1; i <= c.count; ++i) {
            const double t = static_cast<double>(i) / c.count;
            if (!pause(kDragStepMs) || !move(c.x + (c.toX - c.x) * t, c.y + (c.toY - c.y) * t))
                return false;
        }
        return release(c.button);
    }

    bool keyDown(const std::string& keysym) {
        // A key that could not be pressed is not listed, so letGo() sends no release for it.
        if (!input_.keyDown(keysym.c_str()))
            return fail("no key on this keymap gives " + keysym);
        keysDown_.push_back(keysym);
        return idle();
    }

    bool keyUp(const std::string& keysym) {
        input_.keyUp(keysym.c_str());
        const auto it = std::find(keysDown_.begin(), keysDown_.end(), keysym);
        if (it != keysDown_.end())
            keysDown_.erase(it);
        return idle();
    }

    // A modifier or button left down would stay down for the whole desktop.
    void letGo() {
        // Releases in the reverse of the order pressed, keys before buttons.
        for (auto it = keysDown_.rbegin(); it != keysDown_.rend(); ++it) input_.keyUp(it->c_str());
        for (auto it = buttonsDown_.rbegin(); it != buttonsDown_.rend(); ++it) input_.release(*it);
        keysDown_.clear();
        buttonsDown_.clear();
        // Only a sync, not idle(): the window may be closed already, and a failing idle() would
        // replace the message that run() is about to report.
        input_.sync();
    }

    platform::SyntheticInput& input_;
    std::uintptr_t window_;
    double scale_;
    const ScriptHost& host_;
    // The script line of the command being run, for the error report.
    int line_ = 0;
    std::string error_;
    std::vector<int> buttonsDown_;
    std::vector<std::string> keysDown_;
};

}  // namespace

// Reads the whole script even after a bad line, so errors holds one message for each bad line, in
// line order. A bad line adds no command and does not change what counts as down.
Script parseScript(std::string_view text) {
    Script script;
    // What is down at each point, so that a release or let without its press is caught here
    // rather than sent.
    std::vector<int> buttonsDown;
    std::vector<std::string> modifiersDown;
    int line = 0;
    while (!text.empty()) {
        ++line;
        // Without a final newline find gives npos, and the line is the rest of the text. For a
        // last line "wait 5", end is 6 and the prefix removed is 6, not 7, as removing more than
        // there is would be undefined.
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view content = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        // A '#' starts a comment even inside a word, so a screenshot's name cannot contain one.
        content = content.substr(0, content.find('#'));
        std::vector<std::string_view> words = wordsOf(content);
        if (words.empty())
            continue;
        ScriptCommand command;
        command.line = line;
        std::string message = LineParser(std::move(words), command).parse();
        if (message.empty()) {
            if (command.kind == Kind::Press || command.kind == Kind::Release) {
                const auto it = std::find(buttonsDown.begin(), buttonsDown.end(), command.button);
                const bool down = it != buttonsDown.end();
                // The first two tests take the errors, so in the third a button that is down can
                // only be a release, and the final else only a new press.
                if (command.kind == Kind::Press && down)
                    message = "that button is already pressed";
                else if (command.kind == Kind::Release && !down)
                    message = "that button is not pressed";
                else if (down)
                    buttonsDown.erase(it);
                else
                    buttonsDown.push_back(command.button);
            } else if (command.kind == Kind::Hold || command.kind == Kind::Let) {
                const auto it = std::find(modifiersDown.begin(), modifiersDown.end(), command.text);
                const bool down = it != modifiersDown.end();
                if (command.kind == Kind::Hold && down)
                    message = "that modifier is already held";
                else if (command.kind == Kind::Let && !down)
                    message = "that modifier is not held";
                else if (down)
                    modifiersDown.erase(it);
                else
                    modifiersDown.push_back(command.text);
            }
        }
        // Tested again because the checks on what is down may have set a message for a line that
        // parsed well.
        if (message.empty())
            script.commands.push_back(std::move(command));
        else
            script.errors.push_back({line, std::move(message)});
    }
    return script;
}

bool runScript(const Script& script, platform::SyntheticInput& input, std::uintptr_t window,
               double scale, const ScriptHost& host, ScriptError& error) {
    // One bad line keeps the whole script from running, so no event is sent; the error reported is
    // the first in line order.
    if (!script.errors.empty()) {
        error = script.errors.front();
        return false;
    }
    return Runner(input, window, scale, host).run(script, error);
}

}  // namespace qv::editor_preview
