// Synthetic input through XTEST, on a real X server: each action lands in an editor window
// inside a stand-in host window as the window procedure call a user's hand would make.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/editor_window.h"
#include "platform/synthetic_input.h"

namespace qv::platform {
namespace {

using namespace std::chrono_literals;

// Every call of interest as one line of text, so a case's expectation is a short list.
struct Recorder final : WindowEvents {
    std::vector<std::string> calls;

    void onPaint(bool) override {}
    void onTimer() override {}
    void onDestroy() override {}
    void onMouseDown(MouseButton b, double x, double y, Modifiers m) override {
        calls.push_back("down " + name(b) + at(x, y) + mods(m));
    }
    void onMouseUp(MouseButton b, double x, double y, Modifiers m) override {
        calls.push_back("up " + name(b) + at(x, y) + mods(m));
    }
    void onDoubleClick(double x, double y, Modifiers m) override {
        calls.push_back("double" + at(x, y) + mods(m));
    }
    void onMouseMove(double x, double y, Modifiers m) override {
        calls.push_back("move" + at(x, y) + mods(m));
    }
    void onMouseLeave() override {}
    void onWheel(double x, double y, int steps, Modifiers m) override {
        calls.push_back("wheel " + std::to_string(steps) + at(x, y) + mods(m));
    }
    bool onKeyDown(const KeyEvent& k) override {
        // A modifier's own press names nothing the editor acts on.
        if (k.key == Key::None && k.character == 0)
            return false;
        std::string text = "key";
        if (k.key != Key::None)
            text += " #" + std::to_string(static_cast<int>(k.key));
        if (k.character != 0)
            text += std::string(" '") + static_cast<char>(k.character) + "'";
        calls.push_back(text + mods(k.modifiers));
        return true;
    }

    static std::string name(MouseButton b) {
        return b == MouseButton::Left ? "L" : b == MouseButton::Right ? "R" : "M";
    }
    static std::string at(double x, double y) {
        return " " + std::to_string(static_cast<int>(x)) + "," +
               std::to_string(static_cast<int>(y));
    }
    static std::string mods(Modifiers m) {
        return std::string(m.shift ? " shift" : "") + (m.control ? " ctrl" : "");
    }
};

std::string keyCall(Key key, char character = 0, const char* mods = "") {
    std::string text = "key";
    if (key != Key::None)
        text += " #" + std::to_string(static_cast<int>(key));
    if (character != 0)
        text += std::string(" '") + character + "'";
    return text + mods;
}

using Action = std::function<void(SyntheticInput&, std::uintptr_t window)>;

struct Case {
    const char* what;
    double x;  // where the pointer goes first, not recorded
    double y;
    Action act;
    std::vector<std::string> expected;
};

void click(SyntheticInput& in, int button) {
    in.press(button);
    in.release(button);
}

void tap(SyntheticInput& in, const char* keysym) {
    EXPECT_TRUE(in.keyDown(keysym)) << keysym;
    EXPECT_TRUE(in.keyUp(keysym)) << keysym;
}

// Each case starts at a place of its own, more than a double click's distance from the
// last case's presses.
const Case kCases[] = {
    {"a move, rounded to the nearest pixel",
     5,
     5,
     [](SyntheticInput& in, std::uintptr_t w) { in.moveTo(w, 30.4, 40.6); },
     {"move 30,41"}},
    {"left, middle and right buttons",
     20,
     20,
     [](SyntheticInput& in, std::uintptr_t) {
         click(in, 1);
         click(in, 2);
         click(in, 3);
     },
     {"down L 20,20", "up L 20,20", "down M 20,20", "up M 20,20", "down R 20,20", "up R 20,20"}},
    {"a second left press soon after is a double click",
     40,
     30,
     [](SyntheticInput& in, std::uintptr_t) {
         click(in, 1);
         click(in, 1);
     },
     {"down L 40,30", "up L 40,30", "double 40,30", "up L 40,30"}},
    // The horizontal wheel's buttons reach the server; the editor has no use for them.
    {"wheel notches up and down",
     60,
     40,
     [](SyntheticInput& in, std::uintptr_t) {
         click(in, 4);
         click(in, 6);
         click(in, 7);
         click(in, 5);
     },
     {"wheel 1 60,40", "wheel -1 60,40"}},
    {"a drag with Shift held",
     80,
     50,
     [](SyntheticInput& in, std::uintptr_t w) {
         in.keyDown("Shift_L");
         in.press(1);
         in.moveTo(w, 90, 70);
         in.release(1);
         in.keyUp("Shift_L");
     },
     {"down L 80,50 shift", "move 90,70 shift", "up L 90,70 shift"}},
    {"command keys",
     100,
     60,
     [](SyntheticInput& in, std::uintptr_t) {
         tap(in, "Return");
         tap(in, "KP_Enter");
         tap(in, "BackSpace");
         tap(in, "Escape");
     },
     {keyCall(Key::Return), keyCall(Key::Enter), keyCall(Key::Backspace), keyCall(Key::Escape)}},
    {"characters of a typed value",
     120,
     70,
     [](SyntheticInput& in, std::uintptr_t) {
         for (const char* k : {"5", "period", "minus", "KP_Add", "KP_Subtract", "KP_Decimal"})
             tap(in, k);
     },
     {keyCall(Key::None, '5'), keyCall(Key::None, '.'), keyCall(Key::None, '-'),
      keyCall(Key::KeypadPlus, '+'), keyCall(Key::KeypadMinus, '-'),
      keyCall(Key::KeypadDecimal, '.')}},
    // "plus" is Shift and the equals key on a US map; KP_5 is NumLock and the keypad's
    // middle key, which Shift would turn back into KP_Begin.
    {"keysyms on a shifted level get their modifier",
     140,
     80,
     [](SyntheticInput& in, std::uintptr_t) {
         tap(in, "plus");
         tap(in, "KP_5");
         tap(in, "5");
     },
     {keyCall(Key::None, '+', " shift"), keyCall(Key::Keypad5, '5'), keyCall(Key::None, '5')}},
    {"Control with a digit gives the digit",
     160,
     90,
     [](SyntheticInput& in, std::uintptr_t) {
         in.keyDown("Control_L");
         tap(in, "5");
         in.keyUp("Control_L");
     },
     {keyCall(Key::None, '5', " ctrl")}},
};

class SyntheticInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        input = SyntheticInput::open();
        ASSERT_NE(input, nullptr) << "no X display or no XTEST";
        host = HostWindow::create(300, 200, "QuorviVoice test host");
        ASSERT_NE(host, nullptr);
        editor = EditorWindow::create(host->handle(), 240, 160, 0, "QuorviVoice", events);
        ASSERT_NE(editor, nullptr);
        settle();
    }

    void TearDown() override {
        if (input) {
            EXPECT_EQ(input->errorCount(), 0);
        }
    }

    // Until the server has handled what was sent and the window has read what came of it.
    void settle() {
        input->sync();
        for (int i = 0; i < 5; ++i) {
            editor->pump();
            std::this_thread::sleep_for(2ms);
        }
    }

    bool pumpUntil(std::size_t calls) {
        input->sync();
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (events.calls.size() < calls) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            editor->pump();
            std::this_thread::sleep_for(1ms);
        }
        settle();  // anything more that came
        return true;
    }

    std::unique_ptr<SyntheticInput> input;
    Recorder events;
    std::unique_ptr<HostWindow> host;
    std::unique_ptr<EditorWindow> editor;
};

TEST_F(SyntheticInputTest, EachActionArrivesAsItsWindowEvents) {
    const std::uintptr_t w = editor->handle();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(input->moveTo(w, c.x, c.y));
        settle();
        // Keys go where the focus is, and no window manager gives it out here.
        editor->takeFocus();
        settle();
        events.calls.clear();
        c.act(*input, w);
        EXPECT_TRUE(pumpUntil(c.expected.size()));
        EXPECT_EQ(events.calls, c.expected);
    }
}

TEST_F(SyntheticInputTest, FindsTheEditorInsideTheHostWindow) {
    EXPECT_EQ(input->firstChildWindow(host->handle()), editor->handle());
    EXPECT_EQ(input->firstChildWindow(editor->handle()), 0u);
}

TEST_F(SyntheticInputTest, UnknownKeysAndGoneWindowsFailWithoutEndingTheProcess) {
    EXPECT_FALSE(input->keyDown("NoSuchKeysym"));
    EXPECT_FALSE(input->keyUp(nullptr));
    EXPECT_FALSE(SyntheticInput::isKeysymName("NoSuchKeysym"));
    EXPECT_TRUE(SyntheticInput::isKeysymName("KP_Enter"));

    const std::uintptr_t gone = host->handle();
    editor.reset();
    host->destroy();
    EXPECT_FALSE(input->moveTo(gone, 10, 10));
    EXPECT_EQ(input->firstChildWindow(gone), 0u);
    input->sync();
    EXPECT_EQ(input->errorCount(), 2);  // the two BadWindows
    input.reset();                      // so that TearDown does not count them against us
}

}  // namespace
}  // namespace qv::platform
