// The editor's X11 window inside a stand-in host window, on a real X server. Input comes
// from a second connection with XSendEvent, whose events go to the window's creator.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/editor_window.h"

// After our headers: Xlib's macros would rewrite names in them.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef CursorShape  // X.h's, unused here

namespace qv::platform {
namespace {

using namespace std::chrono_literals;

struct Recorder final : WindowEvents {
    int paints = 0;
    int exposedPaints = 0;
    int timers = 0;
    int destroys = 0;
    int leaves = 0;
    std::vector<std::string> input;  // mouse presses, releases, moves and wheel steps
    std::vector<KeyEvent> keys;

    void onPaint(bool exposed) override {
        ++paints;
        exposedPaints += exposed ? 1 : 0;
    }
    void onTimer() override { ++timers; }
    void onDestroy() override { ++destroys; }
    void onMouseDown(MouseButton b, double x, double y, Modifiers) override {
        input.push_back("down " + name(b) + at(x, y));
    }
    void onMouseUp(MouseButton b, double x, double y, Modifiers) override {
        input.push_back("up " + name(b) + at(x, y));
    }
    void onDoubleClick(double x, double y, Modifiers) override {
        input.push_back("double" + at(x, y));
    }
    void onMouseMove(double x, double y, Modifiers m) override {
        input.push_back(std::string("move") + (m.shift ? " shift" : "") + at(x, y));
    }
    void onMouseLeave() override { ++leaves; }
    void onWheel(double x, double y, int steps, Modifiers) override {
        input.push_back("wheel " + std::to_string(steps) + at(x, y));
    }
    bool onKeyDown(const KeyEvent& key) override {
        keys.push_back(key);
        return key.character != 'q';  // 'q' stands for a key the editor has no use for
    }

    static std::string name(MouseButton b) {
        return b == MouseButton::Left ? "L" : b == MouseButton::Right ? "R" : "M";
    }
    static std::string at(double x, double y) {
        return " " + std::to_string(static_cast<int>(x)) + "," +
               std::to_string(static_cast<int>(y));
    }
};

// An X server resets when its last client leaves, and a connection attempt during the
// reset is refused. Hosts stay connected while they load us; so does the test, with this
// connection, which also sends the synthetic input and asks the server what it did.
Display* gObserver = nullptr;

class ObserverConnection : public ::testing::Environment {
public:
    void SetUp() override { gObserver = XOpenDisplay(nullptr); }
    void TearDown() override {
        if (gObserver != nullptr)
            XCloseDisplay(gObserver);
        gObserver = nullptr;
    }
};
const auto* const kObserver = ::testing::AddGlobalTestEnvironment(new ObserverConnection);

bool pumpUntil(EditorWindow& window, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        window.pump();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class X11Window : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(gObserver, nullptr) << "no X display";
        host = HostWindow::create(400, 300, "QuorviVoice test host");
        ASSERT_NE(host, nullptr);
        errorsBefore = xErrorCount();
    }

    std::unique_ptr<EditorWindow> editor(int corner = 24) {
        auto e = EditorWindow::create(host->handle(), 200, 150, corner, "QuorviVoice", events);
        EXPECT_NE(e, nullptr);
        if (e) {
            // The map's expose is queued by the time create returns.
            e->pump();
            events.paints = 0;
        }
        return e;
    }

    static Display* x() { return gObserver; }

    void send(EditorWindow& e, XEvent ev) {
        ev.xany.display = x();
        ev.xany.window = e.handle();
        XSendEvent(x(), e.handle(), False, 0, &ev);
        XSync(x(), False);
    }
    void button(EditorWindow& e, int type, unsigned button, int px, int py, Time time,
                unsigned state = 0) {
        XEvent ev{};
        ev.type = type;
        ev.xbutton.root = DefaultRootWindow(x());
        ev.xbutton.time = time;
        ev.xbutton.x = px;
        ev.xbutton.y = py;
        ev.xbutton.state = state;
        ev.xbutton.button = button;
        ev.xbutton.same_screen = True;
        send(e, ev);
    }
    void motion(EditorWindow& e, int px, int py, unsigned state = 0) {
        XEvent ev{};
        ev.type = MotionNotify;
        ev.xmotion.root = DefaultRootWindow(x());
        ev.xmotion.x = px;
        ev.xmotion.y = py;
        ev.xmotion.state = state;
        ev.xmotion.same_screen = True;
        send(e, ev);
    }
    void leave(EditorWindow& e, int mode) {
        XEvent ev{};
        ev.type = LeaveNotify;
        ev.xcrossing.root = DefaultRootWindow(x());
        ev.xcrossing.mode = mode;
        ev.xcrossing.detail = NotifyAncestor;
        ev.xcrossing.same_screen = True;
        send(e, ev);
    }
    void key(EditorWindow& e, KeySym sym, unsigned state) {
        XEvent ev{};
        ev.type = KeyPress;
        ev.xkey.root = DefaultRootWindow(x());
        ev.xkey.keycode = XKeysymToKeycode(x(), sym);
        ev.xkey.state = state;
        ev.xkey.same_screen = True;
        send(e, ev);
    }

    // Presents a red frame and waits until the host's window shows it: requests on
    // different connections reach the server in no particular order.
    bool presentRed(EditorWindow& e, std::unique_ptr<Surface>* shot = nullptr) {
        auto frame = Surface::create(200, 150);
        Canvas(*frame).clear(0xFFFF0000);
        e.present(*frame);
        std::unique_ptr<Surface> capture;
        const bool shown = pumpUntil(e, [&] {
            capture = host->capture();
            return capture != nullptr && capture->pixel(100, 75) == 0xFFFF0000;
        });
        if (shot != nullptr)
            *shot = std::move(capture);
        return shown;
    }

    // Whether anyone else could grab the pointer now.
    bool pointerFree() {
        const int result = XGrabPointer(x(), DefaultRootWindow(x()), False, ButtonPressMask,
                                        GrabModeAsync, GrabModeAsync, 0, 0, CurrentTime);
        XUngrabPointer(x(), CurrentTime);
        XSync(x(), False);
        return result == GrabSuccess;
    }

    Recorder events;
    std::unique_ptr<HostWindow> host;
    int errorsBefore = 0;
};

TEST_F(X11Window, RefusesMissingParentsAndDisplays) {
    EXPECT_EQ(EditorWindow::create(0, 200, 150, 24, "t", events), nullptr);
    EXPECT_EQ(EditorWindow::create(0x7fffffff, 200, 150, 24, "t", events), nullptr);
    auto gone = HostWindow::create(100, 100, "gone");
    ASSERT_NE(gone, nullptr);
    const auto stale = gone->handle();
    gone->destroy();
    EXPECT_EQ(gone->handle(), 0u);
    EXPECT_FALSE(gone->pump());
    EXPECT_EQ(gone->capture(), nullptr);
    EXPECT_EQ(EditorWindow::create(stale, 200, 150, 24, "t", events), nullptr);
    EXPECT_GT(xErrorCount(), errorsBefore);  // counted, and the process is still here

    const char* display = std::getenv("DISPLAY");
    ASSERT_NE(display, nullptr);
    const std::string saved = display;
    unsetenv("DISPLAY");
    EXPECT_EQ(EditorWindow::create(host->handle(), 200, 150, 24, "t", events), nullptr);
    EXPECT_EQ(HostWindow::create(100, 100, "t"), nullptr);
    setenv("DISPLAY", saved.c_str(), 1);
    EXPECT_EQ(events.destroys, 0);
}

TEST_F(X11Window, InvalidatesMergeIntoOnePaint) {
    auto e = editor();
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->exists());
    EXPECT_NE(e->handle(), 0u);
    e->invalidate();
    e->invalidate();
    e->pump();
    EXPECT_EQ(events.paints, 1);
    e->pump();
    EXPECT_EQ(events.paints, 1);
}

TEST_F(X11Window, TimerFiresByTheClockOnceHoweverLate) {
    // A long period, so that a busy machine pausing this thread between two calls that
    // should follow each other at once cannot pass a whole period.
    constexpr auto kPeriod = 200ms;
    auto e = editor();
    ASSERT_NE(e, nullptr);
    e->startTimer(200);
    e->pump();
    EXPECT_EQ(events.timers, 0);
    std::this_thread::sleep_for(kPeriod + 30ms);
    e->pump();
    EXPECT_EQ(events.timers, 1);
    e->pump();
    EXPECT_EQ(events.timers, 1);
    std::this_thread::sleep_for(3 * kPeriod + 30ms);  // three periods late
    e->pump();
    e->pump();
    EXPECT_EQ(events.timers, 2);
    // A restart counts from the restart.
    std::this_thread::sleep_for(kPeriod - 50ms);
    e->startTimer(200);
    std::this_thread::sleep_for(100ms);
    e->pump();
    EXPECT_EQ(events.timers, 2);
    e->stopTimer();
    std::this_thread::sleep_for(kPeriod + 30ms);
    e->pump();
    EXPECT_EQ(events.timers, 2);
}

TEST_F(X11Window, PresentShowsTheFrameInsideTheRoundedShape) {
    auto e = editor(24);
    ASSERT_NE(e, nullptr);
    std::unique_ptr<Surface> shot;
    ASSERT_TRUE(presentRed(*e, &shot));
    ASSERT_EQ(shot->width(), 400);
    const int inside[][2] = {{100, 0}, {0, 75}, {199, 75}, {100, 149}, {12, 12}, {187, 137}};
    for (const auto& [px, py] : inside)
        EXPECT_EQ(shot->pixel(px, py), 0xFFFF0000) << px << "," << py;
    const int outside[][2] = {{1, 1}, {198, 1}, {1, 148}, {198, 148}, {200, 75}, {300, 200}};
    for (const auto& [px, py] : outside) {
        EXPECT_EQ(shot->pixel(px, py), 0xFF000000) << px << "," << py;  // the host's black
    }
    EXPECT_EQ(xErrorCount(), errorsBefore);
}

TEST_F(X11Window, ClosingTheEditorFirst) {
    auto e = editor();
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(presentRed(*e));
    e->setCursor(CursorShape::Hand);
    e.reset();
    EXPECT_EQ(events.destroys, 1);
    host->destroy();
    EXPECT_FALSE(host->pump());
    EXPECT_EQ(xErrorCount(), errorsBefore);
}

// The host may destroy its window, and ours with it, before it closes the editor; the
// editor may or may not be pumped in between.
TEST_F(X11Window, HostDestroysItsWindowFirst) {
    for (bool pumped : {true, false}) {
        SCOPED_TRACE(pumped ? "pumped" : "not pumped");
        host = HostWindow::create(400, 300, "host");
        ASSERT_NE(host, nullptr);
        events.destroys = 0;
        auto e = editor();
        ASSERT_NE(e, nullptr);
        ASSERT_TRUE(presentRed(*e));
        e->setCursor(CursorShape::Move);
        e->startTimer(25);
        host->destroy();
        if (pumped) {
            ASSERT_TRUE(pumpUntil(*e, [&] { return !e->exists(); }));
            EXPECT_EQ(events.destroys, 1);
            events.paints = events.timers = 0;
            e->invalidate();
            std::this_thread::sleep_for(30ms);
            e->pump();
            EXPECT_EQ(events.paints + events.timers, 0);
            auto frame = Surface::create(200, 150);
            e->present(*frame);  // ignored now
        }
        e.reset();
        EXPECT_EQ(events.destroys, 1);
    }
    EXPECT_EQ(xErrorCount(), errorsBefore);
}

TEST_F(X11Window, PressesReleasesAndDoubleClicks) {
    auto e = editor();
    ASSERT_NE(e, nullptr);
    struct Step {
        int type;
        unsigned button;
        int x, y;
        Time time;
        const char* expected;
    } steps[] = {
        {ButtonPress, Button1, 10, 10, 1000, "down L 10,10"},
        {ButtonRelease, Button1, 10, 10, 1050, "up L 10,10"},
        {ButtonPress, Button1, 12, 11, 1300, "double 12,11"},  // 300 ms, 2 px
        {ButtonPress, Button1, 12, 11, 1350, "down L 12,11"},  // a third press is plain
        {ButtonPress, Button1, 14, 15, 1750, "double 14,15"},  // 400 ms, 4 px
        {ButtonPress, Button1, 10, 10, 3000, "down L 10,10"},
        {ButtonPress, Button1, 10, 10, 3401, "down L 10,10"},  // too late
        {ButtonPress, Button1, 15, 10, 3500, "down L 15,10"},  // too far
        {ButtonPress, Button3, 15, 10, 3550, "down R 15,10"},
        {ButtonPress, Button1, 15, 10, 3600, "down L 15,10"},  // the right press came between
        {ButtonRelease, Button3, 15, 10, 3650, "up R 15,10"},
        {ButtonPress, Button2, 5, 6, 3700, "down M 5,6"},
        {ButtonRelease, Button2, 5, 6, 3750, "up M 5,6"},
        {ButtonPress, Button4, 7, 8, 3800, "wheel 1 7,8"},
        {ButtonRelease, Button4, 7, 8, 3801, nullptr},
        {ButtonPress, Button5, 7, 8, 3900, "wheel -1 7,8"},
    };
    std::vector<std::string> expected;
    for (const Step& s : steps) {
        button(*e, s.type, s.button, s.x, s.y, s.time);
        if (s.expected != nullptr)
            expected.push_back(s.expected);
    }
    ASSERT_TRUE(pumpUntil(*e, [&] { return events.input.size() >= expected.size(); }));
    e->pump();
    EXPECT_EQ(events.input, expected);
}

TEST_F(X11Window, MotionIsCompressedAndLeaveReported) {
    auto e = editor();
    ASSERT_NE(e, nullptr);
    for (int i = 0; i < 5; ++i) motion(*e, 10 + i, 20 + i, ShiftMask);
    button(*e, ButtonPress, Button1, 30, 30, 5000);
    motion(*e, 31, 32);
    ASSERT_TRUE(pumpUntil(*e, [&] { return events.input.size() >= 3; }));
    const std::vector<std::string> expected = {"move shift 14,24", "down L 30,30", "move 31,32"};
    EXPECT_EQ(events.input, expected);
    leave(*e, NotifyNormal);
    ASSERT_TRUE(pumpUntil(*e, [&] { return events.leaves == 1; }));
}

TEST_F(X11Window, CaptureHoldsThePointerUntilReleased) {
    auto e = editor();
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(pointerFree());
    e->captureMouse();
    EXPECT_FALSE(pointerFree());
    // While captured, the drag goes on outside the window.
    leave(*e, NotifyNormal);
    for (int i = 0; i < 10; ++i) e->pump();
    EXPECT_EQ(events.leaves, 0);
    e->releaseMouse();
    // The release is sent, not waited for.
    EXPECT_TRUE(pumpUntil(*e, [&] { return pointerFree(); }));
    leave(*e, NotifyUngrab);
    ASSERT_TRUE(pumpUntil(*e, [&] { return events.leaves >= 1; }));

    e->captureMouse();
    EXPECT_FALSE(pointerFree());
    e.reset();
    EXPECT_TRUE(pointerFree());
    EXPECT_EQ(xErrorCount(), errorsBefore);
}

TEST_F(X11Window, KeysByWhatTheyMean) {
    auto e = editor();
    ASSERT_NE(e, nullptr);
    struct Case {
        KeySym sym;
        unsigned state;
        int character;
        Key key;
    } cases[] = {
        {XK_a, 0, 'a', Key{}},
        {XK_a, ShiftMask, 'A', Key{}},
        {XK_c, ControlMask, 'c', Key{}},
        {XK_5, 0, '5', Key{}},
        {XK_minus, 0, '-', Key{}},
        {XK_BackSpace, 0, 0, Key::Backspace},
        {XK_Tab, 0, 0, Key::Tab},
        {XK_Return, 0, 0, Key::Return},
        {XK_KP_Enter, 0, 0, Key::Enter},
        {XK_Escape, 0, 0, Key::Escape},
        {XK_Delete, 0, 0, Key::Delete},
        {XK_Left, 0, 0, Key::Left},
        {XK_Right, 0, 0, Key::Right},
        {XK_Up, ShiftMask, 0, Key::Up},
        {XK_Down, 0, 0, Key::Down},
        {XK_KP_7, Mod2Mask, '7', Key::Keypad7},  // Num Lock on
        {XK_KP_0, Mod2Mask, '0', Key::Keypad0},
        {XK_KP_Decimal, Mod2Mask, '.', Key::KeypadDecimal},
        {XK_KP_Subtract, 0, '-', Key::KeypadMinus},
        {XK_KP_Add, 0, '+', Key::KeypadPlus},
    };
    for (const Case& c : cases) key(*e, c.sym, c.state);
    constexpr int kCases = sizeof cases / sizeof cases[0];
    ASSERT_TRUE(pumpUntil(*e, [&] { return events.keys.size() >= kCases; }));
    ASSERT_EQ(events.keys.size(), static_cast<std::size_t>(kCases));
    for (int i = 0; i < kCases; ++i) {
        const KeyEvent& k = events.keys[i];
        SCOPED_TRACE(XKeysymToString(cases[i].sym));
        EXPECT_EQ(k.character, cases[i].character);
        EXPECT_EQ(k.key, cases[i].key);
        EXPECT_EQ(k.modifiers.shift, (cases[i].state & ShiftMask) != 0);
        EXPECT_EQ(k.modifiers.control, (cases[i].state & ControlMask) != 0);
    }
}

// A key the editor has no use for reaches the host's window, as if it had had the focus.
TEST_F(X11Window, KeysTheEditorLeavesGoToTheHostsWindow) {
    auto e = editor();
    ASSERT_NE(e, nullptr);
    XSelectInput(x(), host->handle(), KeyPressMask | StructureNotifyMask);
    XSync(x(), False);
    key(*e, XK_5, 0);  // used
    key(*e, XK_q, 0);  // left
    ASSERT_TRUE(pumpUntil(*e, [&] { return events.keys.size() >= 2; }));
    std::vector<KeySym> atHost;
    ASSERT_TRUE(pumpUntil(*e, [&] {
        while (XPending(x()) > 0) {
            XEvent ev;
            XNextEvent(x(), &ev);
            if (ev.type == KeyPress && ev.xkey.window == host->handle())
                atHost.push_back(XLookupKeysym(&ev.xkey, 0));
        }
        return !atHost.empty();
    }));
    EXPECT_EQ(atHost, std::vector<KeySym>{XK_q});
    XSelectInput(x(), host->handle(), 0);
}

// A present of some rectangles changes those pixels of the window and no others.
TEST_F(X11Window, PresentsOnlyTheRectanglesAsked) {
    auto e = editor();
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(presentRed(*e));
    auto green = Surface::create(200, 150);
    Canvas(*green).clear(0xFF00FF00);
    const RectI rects[] = {{10, 10, 20, 20}, {150, 100, 30, 40}};
    e->present(*green, rects, 2);
    std::unique_ptr<Surface> shot;
    ASSERT_TRUE(pumpUntil(*e, [&] {
        shot = host->capture();
        return shot != nullptr && shot->pixel(15, 15) == 0xFF00FF00;
    }));
    EXPECT_EQ(shot->pixel(160, 120), 0xFF00FF00u);
    EXPECT_EQ(shot->pixel(100, 75), 0xFFFF0000u);
    EXPECT_EQ(shot->pixel(35, 15), 0xFFFF0000u);
    EXPECT_EQ(shot->pixel(145, 120), 0xFFFF0000u);
}

// Focus is taken only while the pointer is over the editor, and hiding unmaps the
// editor's window alone: the host's stays as the host left it.
TEST_F(X11Window, FocusCursorAndHiding) {
    auto e = editor();
    ASSERT_NE(e, nullptr);
    auto focused = [&] {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(x(), &focus, &revert);
        return focus == e->handle();
    };
    XWarpPointer(x(), None, host->handle(), 0, 0, 0, 0, 300, 250);  // outside the editor
    XSync(x(), False);
    e->takeFocus();
    EXPECT_FALSE(pumpUntil(*e, focused));
    XWarpPointer(x(), None, e->handle(), 0, 0, 0, 0, 50, 50);
    XSync(x(), False);
    e->takeFocus();
    ASSERT_TRUE(pumpUntil(*e, focused));
    for (CursorShape c : {CursorShape::Hand, CursorShape::VerticalResize, CursorShape::Move,
                          CursorShape::Arrow, CursorShape::Hand})
        e->setCursor(c);

    e->hideWindow();
    ASSERT_TRUE(pumpUntil(*e, [&] { return !e->visible(); }));
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(x(), host->handle(), &a));
    EXPECT_EQ(a.map_state, IsViewable);
    events.paints = 0;
    e->invalidate();
    e->pump();
    EXPECT_EQ(events.paints, 0);  // no one would see it

    e->showWindow();
    ASSERT_TRUE(pumpUntil(*e, [&] { return events.exposedPaints > 0; }));
    EXPECT_TRUE(e->visible());
    EXPECT_TRUE(e->exists());
    EXPECT_EQ(xErrorCount(), errorsBefore);
}

// A host that unmaps its own window (closing the editor's frame without closing the
// editor) sends the editor no notice; painting stops all the same.
TEST_F(X11Window, NoPaintWhileTheHostWindowIsUnmapped) {
    auto e = editor();
    ASSERT_NE(e, nullptr);
    XUnmapWindow(x(), host->handle());
    XSync(x(), False);
    events.paints = 0;
    for (int i = 0; i < 5; ++i) {
        e->invalidate();
        e->pump();
    }
    EXPECT_EQ(events.paints, 0);
    EXPECT_FALSE(e->visible());
    XMapWindow(x(), host->handle());
    XSync(x(), False);
    ASSERT_TRUE(pumpUntil(*e, [&] { return events.exposedPaints > 0; }));
    EXPECT_EQ(xErrorCount(), errorsBefore);
}

// Under the leak-checking build: every cycle frees its windows, cursors, Cairo surfaces
// and connection.
TEST_F(X11Window, ManyOpenCloseCycles) {
    auto frame = Surface::create(200, 150);
    Canvas(*frame).clear(0xFF336699);
    for (int i = 0; i < 50; ++i) {
        auto e = EditorWindow::create(host->handle(), 200, 150, 12, "cycle", events);
        ASSERT_NE(e, nullptr) << "cycle " << i;
        e->startTimer(25);
        e->pump();
        e->present(*frame);
        e->setCursor(CursorShape::VerticalResize);
        e->captureMouse();
        e->releaseMouse();
        e->invalidate();
        e->pump();
    }
    EXPECT_EQ(events.destroys, 50);
    for (int i = 0; i < 5; ++i) {
        auto h = HostWindow::create(300, 200, "cycle host");
        ASSERT_NE(h, nullptr);
        auto e = EditorWindow::create(h->handle(), 200, 150, 12, "cycle", events);
        ASSERT_NE(e, nullptr);
        e->present(*frame);
        EXPECT_TRUE(h->pump());
        EXPECT_NE(h->capture(), nullptr);
    }
    EXPECT_EQ(events.destroys, 55);
    EXPECT_EQ(xErrorCount(), errorsBefore);
}

}  // namespace
}  // namespace qv::platform
