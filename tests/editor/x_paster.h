// Another application on the same X server, pasting the way any application would:
// XConvertSelection onto a window of its own, then reading the property the
// SelectionNotify names.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

// After our headers: Xlib's macros would rewrite names in them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef CursorShape  // X.h's, unused here

namespace qv::test {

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
    // from its pump, so pump runs while we wait.
    bool notified = false;  // the last paste got its SelectionNotify, refusals included

    std::optional<Reply> paste(Atom selection, Atom target, const std::function<void()>& pump) {
        const Atom property = atom("QV_PASTE");
        XConvertSelection(display_, selection, target, property, window_, CurrentTime);
        XFlush(display_);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        XEvent ev;
        notified = false;
        while (!XCheckTypedWindowEvent(display_, window_, SelectionNotify, &ev)) {
            if (std::chrono::steady_clock::now() > deadline)
                return std::nullopt;
            if (pump)
                pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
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

}  // namespace qv::test
