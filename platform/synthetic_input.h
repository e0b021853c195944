// Pointer and keyboard input made up through the X server's XTEST extension, so that tests
// and the editor preview tool can drive the editor end to end: the server treats these
// events as a user's, delivering them to whichever window the pointer or the focus is on,
// with its own time stamps, grabs and modifier state.
//
// The object has a display connection of its own. X errors on it (a window that is gone,
// a button the server has no use for) are counted and dropped, never fatal; errors on other
// connections go to the handler that was installed before. Every call sends its requests
// at once; sync() waits until the server has handled them, after which the events are in
// the receivers' queues. Nothing here sleeps.
//
// UI thread only (whichever thread opened it); calls may allocate.
#pragma once

#include <cstdint>
#include <memory>

namespace qv::platform {

class SyntheticInput {
public:
    // Null without a display or without the XTEST extension.
    static std::unique_ptr<SyntheticInput> open();
    ~SyntheticInput();
    SyntheticInput(const SyntheticInput&) = delete;
    SyntheticInput& operator=(const SyntheticInput&) = delete;

    // Puts the pointer on pixel (x, y) of any X window (rounded to the nearest pixel, which
    // may lie outside the window). False when the window does not exist.
    bool moveTo(std::uintptr_t window, double x, double y);
    // X buttons 1..7: 1 left, 2 middle, 3 right, 4/5 wheel up/down, 6/7 wheel left/right.
    // Other numbers are ignored.
    void press(int button);
    void release(int button);
    // A key by its X keysym name ("Return", "KP_Enter", "Shift_L", "period", "5", ...). A
    // keysym this keymap reaches only with Shift ("plus" on a US map) has Shift held from
    // its keyDown to its keyUp, unless a Shift key is already held down through this
    // object; one it reaches with another modifier ("KP_5" with NumLock) has that modifier
    // locked meanwhile. False for an unknown name or a keysym no key of this keymap
    // produces.
    bool keyDown(const char* keysymName);
    bool keyUp(const char* keysymName);
    // Returns once the server has processed everything sent so far.
    void sync();

    // The window's first child in stacking order (the bottom one), 0 when it has none or
    // does not exist: how a host finds the editor window a plug-in put inside its own.
    std::uintptr_t firstChildWindow(std::uintptr_t window);
    // X errors that came back on this connection so far.
    int errorCount() const noexcept;

    // Whether the name is a keysym X knows (no display needed).
    static bool isKeysymName(const char* name) noexcept;

    struct Impl;

private:
    explicit SyntheticInput(std::unique_ptr<Impl> impl) noexcept;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qv::platform
