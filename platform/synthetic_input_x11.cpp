// Synthetic input on Xlib and XTEST.
//
// Motion goes to root coordinates, so a window's pixel is first translated by the server;
// the window may be anyone's. Keys are sent as key codes, and which code a keysym needs,
// and at which shift level, comes from the server's current keymap rather than from a
// table here, so the same script works on a US or a German map as far as that map allows.
// A level that Shift selects gets a Shift key pressed; one that another modifier selects
// (a keypad digit wants NumLock on most maps, where Shift gives the navigation key) gets
// that modifier locked for as long as the key is down, as a user would switch NumLock on.
//
// Errors on this connection are counted and dropped, never fatal (x11_connection.h).
#include "platform/synthetic_input.h"
#include "platform/x11_connection.h"

// Xlib's macros (None, Bool, Status) would rewrite names in our own headers, so its
// headers come after them.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <new>
#include <vector>

namespace qv::platform {
namespace {

// The key that sends the named keysym on this keymap, 0 for an unknown name or a keysym
// no key produces.
KeyCode keyCodeOf(Display* display, const char* name, KeySym& sym) {
    sym = name != nullptr ? XStringToKeysym(name) : NoSymbol;
    return sym != NoSymbol ? XKeysymToKeycode(display, sym) : 0;
}

bool isShift(KeySym sym) noexcept {
    return sym == XK_Shift_L || sym == XK_Shift_R;
}

// The real modifiers that make `code` give `sym` in the first group; false if no level of
// it does.
bool modifiersFor(Display* display, KeyCode code, KeySym sym, unsigned& mods) {
    mods = 0;
    if (XkbKeycodeToKeysym(display, code, 0, 0) == sym)
        return true;
    XkbDescPtr keymap = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (keymap == nullptr)
        return false;
    bool found = false;
    const XkbKeyTypePtr type = XkbKeyKeyType(keymap, code, 0);
    for (int level = 1; !found && level < type->num_levels; ++level) {
        if (XkbKeycodeToKeysym(display, code, 0, level) != sym)
            continue;
        for (int i = 0; i < type->map_count; ++i) {
            if (type->map[i].active && type->map[i].level == level) {
                mods = type->map[i].mods.mask;
                found = true;
                break;
            }
        }
    }
    XkbFreeKeyboard(keymap, 0, True);
    return found;
}

}  // namespace

struct SyntheticInput::Impl {
    // A key that is down with modifiers we added for it, to be taken back at its keyUp.
    struct Held {
        KeyCode code = 0;
        bool addedShift = false;
        unsigned addedLocks = 0;
    };

    XConnection* connection = nullptr;
    Display* display = nullptr;
    int shiftHeld = 0;  // Shift keys down through keyDown
    std::vector<Held> held;
};

std::unique_ptr<SyntheticInput> SyntheticInput::open() {
    XConnection* connection = openXConnection(false);
    if (connection == nullptr)
        return nullptr;
    Display* display = connection->display.load(std::memory_order_relaxed);
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    std::unique_ptr<Impl> impl;
    if (XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor))
        impl.reset(new (std::nothrow) Impl);
    if (!impl) {
        closeXConnection(connection);
        return nullptr;
    }
    impl->connection = connection;
    impl->display = display;
    std::unique_ptr<SyntheticInput> result(new (std::nothrow) SyntheticInput(std::move(impl)));
    if (!result)
        closeXConnection(connection);
    return result;
}

SyntheticInput::SyntheticInput(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}

SyntheticInput::~SyntheticInput() {
    closeXConnection(impl_->connection);
}

bool SyntheticInput::moveTo(std::uintptr_t window, double x, double y) {
    Impl& s = *impl_;
    if (!std::isfinite(x) || !std::isfinite(y))
        return false;
    const int px = static_cast<int>(std::lround(std::clamp(x, -1e6, 1e6)));
    const int py = static_cast<int>(std::lround(std::clamp(y, -1e6, 1e6)));
    const int screen = DefaultScreen(s.display);
    int rootX = 0;
    int rootY = 0;
    Window child = 0;
    // A window that is gone answers with BadWindow, which the handler counts, and False.
    if (!XTranslateCoordinates(s.display, window, RootWindow(s.display, screen), px, py, &rootX,
                               &rootY, &child))
        return false;
    XTestFakeMotionEvent(s.display, screen, rootX, rootY, CurrentTime);
    XFlush(s.display);
    return true;
}

void SyntheticInput::press(int button) {
    if (button < 1 || button > 7)
        return;
    XTestFakeButtonEvent(impl_->display, static_cast<unsigned>(button), True, CurrentTime);
    XFlush(impl_->display);
}

void SyntheticInput::release(int button) {
    if (button < 1 || button > 7)
        return;
    XTestFakeButtonEvent(impl_->display, static_cast<unsigned>(button), False, CurrentTime);
    XFlush(impl_->display);
}

bool SyntheticInput::keyDown(const char* keysymName) {
    Impl& s = *impl_;
    KeySym sym = NoSymbol;
    const KeyCode code = keyCodeOf(s.display, keysymName, sym);
    if (code == 0)
        return false;
    const bool alreadyDown = std::any_of(s.held.begin(), s.held.end(),
                                         [code](const Impl::Held& h) { return h.code == code; });
    unsigned mods = 0;
    // A level no modifier combination reaches still sends the key, as it is.
    if (!alreadyDown && modifiersFor(s.display, code, sym, mods) && mods != 0) {
        Impl::Held h;
        h.code = code;
        const KeyCode shiftCode = XKeysymToKeycode(s.display, XK_Shift_L);
        if ((mods & ShiftMask) != 0 && s.shiftHeld == 0 && shiftCode != 0) {
            XTestFakeKeyEvent(s.display, shiftCode, True, CurrentTime);
            h.addedShift = true;
        }
        XkbStateRec state{};
        const unsigned locks = mods & ~static_cast<unsigned>(ShiftMask);
        if (locks != 0 && XkbGetState(s.display, XkbUseCoreKbd, &state) == Success) {
            h.addedLocks = locks & ~static_cast<unsigned>(state.locked_mods);
            if (h.addedLocks != 0)
                XkbLockModifiers(s.display, XkbUseCoreKbd, h.addedLocks, h.addedLocks);
        }
        s.held.push_back(h);
    }
    if (isShift(sym))
        ++s.shiftHeld;
    XTestFakeKeyEvent(s.display, code, True, CurrentTime);
    XFlush(s.display);
    return true;
}

bool SyntheticInput::keyUp(const char* keysymName) {
    Impl& s = *impl_;
    KeySym sym = NoSymbol;
    const KeyCode code = keyCodeOf(s.display, keysymName, sym);
    if (code == 0)
        return false;
    XTestFakeKeyEvent(s.display, code, False, CurrentTime);
    if (isShift(sym) && s.shiftHeld > 0)
        --s.shiftHeld;
    const auto held = std::find_if(s.held.begin(), s.held.end(),
                                   [code](const Impl::Held& h) { return h.code == code; });
    if (held != s.held.end()) {
        if (held->addedLocks != 0)
            XkbLockModifiers(s.display, XkbUseCoreKbd, held->addedLocks, 0);
        if (held->addedShift)
            XTestFakeKeyEvent(s.display, XKeysymToKeycode(s.display, XK_Shift_L), False,
                              CurrentTime);
        s.held.erase(held);
    }
    XFlush(s.display);
    return true;
}

void SyntheticInput::sync() {
    XSync(impl_->display, False);
}

std::uintptr_t SyntheticInput::firstChildWindow(std::uintptr_t window) {
    Impl& s = *impl_;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(s.display, window, &root, &parent, &children, &count))
        return 0;
    const std::uintptr_t first = count > 0 ? children[0] : 0;
    if (children != nullptr)
        XFree(children);
    return first;
}

int SyntheticInput::errorCount() const noexcept {
    return impl_->connection->errors.load(std::memory_order_relaxed);
}

bool SyntheticInput::isKeysymName(const char* name) noexcept {
    return name != nullptr && XStringToKeysym(name) != NoSymbol;
}

}  // namespace qv::platform
