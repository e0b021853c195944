// Another client on the same X server changing the desktop around the editor: the
// resource database a session loads with xrdb, and a window stacked over the editor's, as
// a menu or another application's window would be.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

// After our headers: Xlib's macros would rewrite names in them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef CursorShape  // X.h's, unused here

namespace qv::test {

// Replaces the root window's RESOURCE_MANAGER text (what XResourceManagerString gives
// every client that connects afterwards) and puts the old text back when it goes, so the
// shared server is left as it was found.
class RootResources {
public:
    RootResources() : display_(XOpenDisplay(nullptr)) {
        if (display_ == nullptr)
            return;
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, DefaultRootWindow(display_), XA_RESOURCE_MANAGER, 0,
                               1 << 20, False, XA_STRING, &type, &format, &items, &after,
                               &data) == Success &&
            type == XA_STRING && format == 8) {
            had_ = true;
            saved_.assign(reinterpret_cast<const char*>(data), items);
        }
        if (data != nullptr)
            XFree(data);
    }
    ~RootResources() {
        if (display_ == nullptr)
            return;
        if (had_)
            set(saved_);
        else
            clear();
        XCloseDisplay(display_);
    }
    RootResources(const RootResources&) = delete;
    RootResources& operator=(const RootResources&) = delete;

    bool connected() const { return display_ != nullptr; }
    void set(const std::string& text) {
        XChangeProperty(display_, DefaultRootWindow(display_), XA_RESOURCE_MANAGER, XA_STRING, 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
        XSync(display_, False);
    }
    void clear() {
        XDeleteProperty(display_, DefaultRootWindow(display_), XA_RESOURCE_MANAGER);
        XSync(display_, False);
    }

private:
    Display* display_;
    bool had_ = false;
    std::string saved_;
};

// An override-redirect window over part of another window: the server stacks it on top
// at once, with no window manager to ask, and works out what it hides.
class CoverWindow {
public:
    // Covers `fraction` of the target's width from its left edge, all of its height.
    CoverWindow(std::uintptr_t target, double fraction) : display_(XOpenDisplay(nullptr)) {
        if (display_ == nullptr)
            return;
        const Window root = DefaultRootWindow(display_);
        XWindowAttributes a;
        int x = 0;
        int y = 0;
        Window child = 0;
        if (!XGetWindowAttributes(display_, target, &a) ||
            !XTranslateCoordinates(display_, target, root, 0, 0, &x, &y, &child))
            return;
        XSetWindowAttributes set{};
        set.override_redirect = True;
        set.background_pixel = BlackPixel(display_, DefaultScreen(display_));
        const auto w = static_cast<unsigned>(std::max(1.0, a.width * fraction));
        window_ = XCreateWindow(display_, root, x, y, w, static_cast<unsigned>(a.height), 0,
                                CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWBackPixel, &set);
    }
    ~CoverWindow() {
        if (display_ == nullptr)
            return;
        if (window_ != 0)
            XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    CoverWindow(const CoverWindow&) = delete;
    CoverWindow& operator=(const CoverWindow&) = delete;

    bool made() const { return window_ != 0; }
    void show() {
        XMapRaised(display_, window_);
        XSync(display_, False);
    }
    void hide() {
        XUnmapWindow(display_, window_);
        XSync(display_, False);
    }

private:
    Display* display_;
    Window window_ = 0;
};

}  // namespace qv::test
