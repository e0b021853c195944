// The editor window's text on CLIPBOARD and PRIMARY, pasted by a second X client the way
// any application would: XConvertSelection onto a window of its own, then reading the
// property the SelectionNotify names.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/editor_window.h"

// After our headers: Xlib's macros would rewrite names in them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef CursorShape  // X.h's, unused here

namespace qv::platform {
namespace {

using namespace std::chrono_literals;

struct Recorder final : WindowEvents {
    int destroys = 0;
    void onPaint(bool) override {}
    void onTimer() override {}
    void onDestroy() override { ++destroys; }
    void onMouseDown(MouseButton, double, double, Modifiers) override {}
    void onMouseUp(MouseButton, double, double, Modifiers) override {}
    void onDoubleClick(double, double, Modifiers) override {}
    void onMouseMove(double, double, Modifiers) override {}
    void onMouseLeave() override {}
    void onWheel(double, double, int, Modifiers) override {}
    bool onKeyDown(const KeyEvent&) override { return false; }
};

const std::string kText = "R\xC3\xA9sum\xC3\xA9 \xE2\x80\x94 12 \xE2\x9C\x93";  // Résumé — 12 ✓

// Another application on the same server, pasting.
class Paster {
public:
    Paster() : display_(XOpenDisplay(nullptr)) {
        if (display_ != nullptr)
            window_ =
                XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    }
    ~Paster() {
        if (display_ != nullptr)
            XCloseDisplay(display_);
    }
    Paster(const Paster&) = delete;
    Paster& operator=(const Paster&) = delete;

    bool connected() const { return display_ != nullptr; }
    Atom atom(const char* name) { return XInternAtom(display_, name, False); }

    struct Reply {
        Atom type = None;
        int format = 0;
        std::string bytes;
    };

    // Nothing when the request was refused or not answered in time. The editor answers
    // from its pump, so it is pumped while we wait.
    bool notified = false;  // the last paste got its SelectionNotify, refusals included

    std::optional<Reply> paste(Atom selection, Atom target, EditorWindow* editor) {
        const Atom property = atom("QV_PASTE");
        XConvertSelection(display_, selection, target, property, window_, CurrentTime);
        XFlush(display_);
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        XEvent ev;
        notified = false;
        while (!XCheckTypedWindowEvent(display_, window_, SelectionNotify, &ev)) {
            if (std::chrono::steady_clock::now() > deadline)
                return std::nullopt;
            if (editor != nullptr)
                editor->pump();
            std::this_thread::sleep_for(1ms);
        }
        notified = true;
        if (ev.xselection.property == None)
            return std::nullopt;
        Reply r;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, window_, ev.xselection.property, 0, 1 << 20, True,
                               AnyPropertyType, &r.type, &r.format, &count, &after,
                               &data) != Success)
            return std::nullopt;
        if (data != nullptr) {
            // Format-32 items come as longs, whatever the size of a long.
            const std::size_t size = r.format == 32
                                         ? count * sizeof(long)
                                         : count * static_cast<std::size_t>(r.format / 8);
            r.bytes.assign(reinterpret_cast<const char*>(data), size);
            XFree(data);
        }
        return r;
    }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
};

// A host window with the editor window in it, and a second client that pastes.
class Clipboard : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(paster.connected()) << "no X display";
        host = HostWindow::create(200, 100, "clipboard test host");
        ASSERT_NE(host, nullptr);
        editor = EditorWindow::create(host->handle(), 200, 100, 0, "clipboard", recorder);
        ASSERT_NE(editor, nullptr);
    }
    Paster paster;
    std::unique_ptr<HostWindow> host;
    Recorder recorder;
    std::unique_ptr<EditorWindow> editor;
};

TEST_F(Clipboard, AnotherClientPastesTheTextUntilTheWindowIsGone) {
    const int errorsBefore = xErrorCount();
    EXPECT_FALSE(editor->offersText());
    ASSERT_TRUE(editor->offerText(kText));
    EXPECT_TRUE(editor->offersText());

    const Atom utf8 = paster.atom("UTF8_STRING");
    for (const Atom selection : {paster.atom("CLIPBOARD"), Atom{XA_PRIMARY}}) {
        SCOPED_TRACE(selection == XA_PRIMARY ? "PRIMARY" : "CLIPBOARD");
        const auto targets = paster.paste(selection, paster.atom("TARGETS"), editor.get());
        ASSERT_TRUE(targets.has_value());
        EXPECT_EQ(targets->type, XA_ATOM);
        ASSERT_EQ(targets->format, 32);
        const auto* atoms = reinterpret_cast<const long*>(targets->bytes.data());
        const std::vector<long> offered(atoms, atoms + targets->bytes.size() / sizeof(long));
        for (const Atom want : {paster.atom("TARGETS"), utf8, Atom{XA_STRING}, paster.atom("TEXT")})
            EXPECT_NE(std::find(offered.begin(), offered.end(), static_cast<long>(want)),
                      offered.end());

        const auto text = paster.paste(selection, utf8, editor.get());
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(text->type, utf8);
        EXPECT_EQ(text->bytes, kText);

        const auto latin1 = paster.paste(selection, XA_STRING, editor.get());
        ASSERT_TRUE(latin1.has_value());
        EXPECT_EQ(latin1->type, XA_STRING);
        EXPECT_EQ(latin1->bytes, "R\xE9sum\xE9 ? 12 ?");

        EXPECT_FALSE(paster.paste(selection, paster.atom("image/png"), editor.get()).has_value());
        EXPECT_TRUE(paster.notified);
    }

    editor.reset();
    EXPECT_EQ(recorder.destroys, 1);
    // The server itself answers for a selection without owner.
    EXPECT_FALSE(paster.paste(paster.atom("CLIPBOARD"), utf8, nullptr).has_value());
    EXPECT_TRUE(paster.notified);
    EXPECT_FALSE(paster.paste(XA_PRIMARY, utf8, nullptr).has_value());
    EXPECT_TRUE(paster.notified);
    EXPECT_EQ(xErrorCount(), errorsBefore);
}

TEST_F(Clipboard, AnotherOwnerTakesTheSelectionsAway) {
    ASSERT_TRUE(editor->offerText(kText));

    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const Window thief = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(other, XInternAtom(other, "CLIPBOARD", False), thief, CurrentTime);
    XSetSelectionOwner(other, XA_PRIMARY, thief, CurrentTime);
    XSync(other, False);
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (editor->offersText() && std::chrono::steady_clock::now() < deadline) {
        editor->pump();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(editor->offersText());
    XCloseDisplay(other);
}

TEST_F(Clipboard, TooLongATextIsNotOffered) {
    EXPECT_FALSE(editor->offerText(std::string(256 * 1024 + 1, 'x')));
    EXPECT_FALSE(editor->offersText());
}

}  // namespace
}  // namespace qv::platform
