// The editor window's text on CLIPBOARD and PRIMARY, pasted by a second X client.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/editor_window.h"
#include "x_paster.h"

namespace qv::platform {
namespace {

using namespace std::chrono_literals;
using test::Paster;

// Checks that an editor window inside a host window serves its text to other X clients. The
// fixture opens the paster's connection, then the host, then the editor. Each paste is a request
// that the editor can answer only while its events are pumped, so the tests pass a pump callback
// for as long as the window lives. The recorder ignores input and counts destroy notifications.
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

// Pumps the editor window while the paster waits for its answer.
std::function<void()> pumping(EditorWindow* editor) {
    // Captures the raw pointer, so the callback must not run once the editor has been reset.
    return [editor] { editor->pump(); };
}

// The é exists in Latin-1 but the dash and the tick do not, so one string covers both kept and
// replaced characters.
const std::string kText = "R\xC3\xA9sum\xC3\xA9 \xE2\x80\x94 12 \xE2\x9C\x93";  // Résumé — 12 ✓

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
    // Members are destroyed in reverse order: the editor goes first, while the recorder it reports
    // its destruction to and its host window still exist.
    Paster paster;
    std::unique_ptr<HostWindow> host;
    Recorder recorder;
    std::unique_ptr<EditorWindow> editor;
};

TEST_F(Clipboard, AnotherClientPastesTheTextUntilTheWindowIsGone) {
    // The count is taken first so that only X errors raised during this test matter at the end.
    const int errorsBefore = xErrorCount();
    EXPECT_FALSE(editor->offersText());
    ASSERT_TRUE(editor->offerText(kText));
    EXPECT_TRUE(editor->offersText());

    const Atom utf8 = paster.atom("UTF8_STRING");
    for (const Atom selection : {paster.atom("CLIPBOARD"), Atom{XA_PRIMARY}}) {
        SCOPED_TRACE(selection == XA_PRIMARY ? "PRIMARY" : "CLIPBOARD");
        const auto targets = paster.paste(selection, paster.atom("TARGETS"), pumping(editor.get()));
        ASSERT_TRUE(targets.has_value());
        EXPECT_EQ(targets->type, XA_ATOM);
        ASSERT_EQ(targets->format, 32);
        // Xlib hands out format 32 data as an array of long, whatever its width: with 8-byte
        // longs, four atoms take 32 bytes.
        const auto* atoms = reinterpret_cast<const long*>(targets->bytes.data());
        const std::vector<long> offered(atoms, atoms + targets->bytes.size() / sizeof(long));
        for (const Atom want : {paster.atom("TARGETS"), utf8, Atom{XA_STRING}, paster.atom("TEXT")})
            EXPECT_NE(std::find(offered.begin(), offered.end(), static_cast<long>(want)),
                      offered.end());

        const auto text = paster.paste(selection, utf8, pumping(editor.get()));
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(text->type, utf8);
        EXPECT_EQ(text->bytes, kText);

        const auto latin1 = paster.paste(selection, XA_STRING, pumping(editor.get()));
        ASSERT_TRUE(latin1.has_value());
        EXPECT_EQ(latin1->type, XA_STRING);
        // Each é shrinks from two bytes to E9, and each three-byte character becomes a single
        // question mark.
        EXPECT_EQ(latin1->bytes, "R\xE9sum\xE9 ? 12 ?");

        EXPECT_FALSE(
            paster.paste(selection, paster.atom("image/png"), pumping(editor.get())).has_value());
        // Tells a refusal, which is an answer without data, from a request nobody answered.
        EXPECT_TRUE(paster.notified);
    }

    editor.reset();
    EXPECT_EQ(recorder.destroys, 1);
    // The server itself answers for a selection without owner.
    EXPECT_FALSE(paster.paste(paster.atom("CLIPBOARD"), utf8, {}).has_value());
    EXPECT_TRUE(paster.notified);
    EXPECT_FALSE(paster.paste(XA_PRIMARY, utf8, {}).has_value());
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
    // Waits until the server has processed both ownership changes, so the polling below starts
    // after them.
    XSync(other, False);
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    // The loss reaches the editor as an event, seen only by pumping; the deadline keeps a missed
    // event from hanging the test.
    while (editor->offersText() && std::chrono::steady_clock::now() < deadline) {
        editor->pump();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(editor->offersText());
    XCloseDisplay(other);
}

TEST_F(Clipboard, TooLongATextIsNotOffered) {
    // 262145 bytes, one more than 256 KiB.
    EXPECT_FALSE(editor->offerText(std::string(256 * 1024 + 1, 'x')));
    EXPECT_FALSE(editor->offersText());
}

}  // namespace
}  // namespace qv::platform
