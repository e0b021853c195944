// The editor's native window: an X11 child window inside the host's parent window.
//
// Each window has its own display connection, so instances never share Xlib state with
// each other or with the host's toolkit. Nothing runs on a thread of its own: the host's
// editor-idle request calls pump(), which handles every pending event, fires the repeating
// timer by the steady clock when its period has passed, and paints once when anything
// asked for it. X errors on our connection (a parent the host already destroyed, say) are
// counted and otherwise ignored, so they never end the host's process; errors on other
// connections go to the handler that was installed before ours.
//
// Everything here runs on the host's UI thread and may allocate.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/canvas.h"

namespace qv::platform {

enum class CursorShape { Arrow, Hand, VerticalResize, Move };

enum class MouseButton { Left, Right, Middle };

struct Modifiers {
    bool shift = false;
    bool control = false;
};

// Keys by what they mean; character keys come as their character code.
enum class Key {
    None,
    Backspace,
    Tab,
    Return,
    Enter,  // the keypad's
    Escape,
    Delete,
    Left,
    Right,
    Up,
    Down,
    Keypad0,  // Keypad0 + n for digit n
    Keypad1,
    Keypad2,
    Keypad3,
    Keypad4,
    Keypad5,
    Keypad6,
    Keypad7,
    Keypad8,
    Keypad9,
    KeypadDecimal,
    KeypadMinus,
    KeypadPlus,
};

struct KeyEvent {
    int character = 0;  // 1..127 for a plain ASCII key, else 0
    Key key = Key::None;
    Modifiers modifiers;
};

// The window procedure. Every call comes from pump() (or from the window's destruction)
// on the UI thread.
class WindowEvents {
public:
    // The window needs painting: all of it after an expose (exposed set), else whatever
    // the editor knows has changed since its last present. Never called while the window
    // cannot be seen (unmapped or fully covered); the request waits until it can.
    virtual void onPaint(bool exposed) = 0;
    virtual void onTimer() = 0;
    // The window is gone: destroyed by us, or with the host's parent window.
    virtual void onDestroy() = 0;
    virtual void onMouseDown(MouseButton button, double x, double y, Modifiers modifiers) = 0;
    virtual void onMouseUp(MouseButton button, double x, double y, Modifiers modifiers) = 0;
    // A second left press within 400 ms and 4 pixels of the first, instead of onMouseDown.
    virtual void onDoubleClick(double x, double y, Modifiers modifiers) = 0;
    virtual void onMouseMove(double x, double y, Modifiers modifiers) = 0;
    virtual void onMouseLeave() = 0;
    // steps > 0: wheel up (away from the user).
    virtual void onWheel(double x, double y, int steps, Modifiers modifiers) = 0;
    // True when the editor used the key; a key it has no use for goes on to the host's
    // window, so that the host's shortcuts work while the editor has the focus.
    virtual bool onKeyDown(const KeyEvent& key) = 0;

protected:
    ~WindowEvents() = default;
};

class EditorWindow {
public:
    // A visible child window of the X window `parent`, at (0, 0) with the given size, its
    // shape a rounded rectangle with corners of the given diameter. Null when there is no
    // display, no parent, or the window could not be created.
    static std::unique_ptr<EditorWindow> create(std::uintptr_t parent, int width, int height,
                                                int cornerDiameter, const char* title,
                                                WindowEvents& events);
    // Destroys the window if it still exists and closes the connection. onDestroy is
    // called if the window existed.
    ~EditorWindow();
    EditorWindow(const EditorWindow&) = delete;
    EditorWindow& operator=(const EditorWindow&) = delete;

    // Handles pending events, fires the timer when due (once, however late), and calls
    // onPaint once if an expose or invalidate() asked for it.
    void pump();

    // A repeating timer measured by the steady clock from now; replaces any running one.
    void startTimer(int periodMs);
    void stopTimer();

    // Asks for onPaint at the next pump; several requests make one paint.
    void invalidate();
    // Copies the whole surface to the window at (0, 0).
    void present(const Surface& frame);
    // Copies only these rectangles of the surface (window pixels) to the same place.
    void present(const Surface& frame, const RectI* rects, int count);

    void setCursor(CursorShape shape);
    // Keeps pointer events coming to this window while a drag leaves it.
    void captureMouse();
    void releaseMouse();
    // Takes the keyboard focus, but only while the pointer is inside the window: focus
    // taken from anywhere else would be stolen from the host.
    void takeFocus();
    // Unmaps / maps the editor's own window. The parent is the host's: hiding it would
    // leave the host with an editor it cannot see but still thinks open.
    void hideWindow();
    void showWindow();
    // Mapped, viewable and not fully covered by other windows.
    bool visible() const noexcept;

    // Offers `utf8` (at most 256 KiB) to other clients as the CLIPBOARD and PRIMARY
    // selections, answered from pump(). X keeps no copy: the text can be pasted only while
    // this window exists, and until another client takes the selection. False if the
    // window is gone, the text too long, or the server gave either selection to someone
    // else.
    bool offerText(const std::string& utf8);
    // True while we still own CLIPBOARD or PRIMARY.
    bool offersText() const noexcept;

    // False once the window was destroyed (with its parent, say).
    bool exists() const noexcept;
    std::uintptr_t handle() const noexcept;

    struct Impl;

private:
    explicit EditorWindow(std::unique_ptr<Impl> impl) noexcept;
    std::unique_ptr<Impl> impl_;
};

// X errors seen on the editor's own connections since the library was loaded.
int xErrorCount() noexcept;

// The scale the user's desktop asks for, from the X resource Xft.dpi: 1 below 144 dpi,
// 1.5 from 144, 2 from 192; 1 without a display or the resource.
double desktopEditorScale();

// A plain top-level window standing in for a host's editor frame: for the editor preview
// tool and the tests, so that they need not name an Xlib type either.
class HostWindow {
public:
    static std::unique_ptr<HostWindow> create(int width, int height, const char* title);
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    std::uintptr_t handle() const noexcept;
    // Handles pending events; false once the user closed the window.
    bool pump();
    // Destroys the window now (the editor inside it with it), keeping the object.
    void destroy();
    // What the window shows now, the editor inside it included, as an opaque surface;
    // null once destroyed or while it is not mapped.
    std::unique_ptr<Surface> capture() const;

    struct Impl;

private:
    explicit HostWindow(std::unique_ptr<Impl> impl) noexcept;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qv::platform
