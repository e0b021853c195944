// The text on the X selections, converted on request.
//
// The owner answers each request by writing the converted text into a property of the
// requestor's window and sending it a SelectionNotify naming that property, or None for a
// refusal. Requests from old clients that name no property get the target as property,
// as ICCCM asks of owners.
#include "platform/clipboard.h"

// After our own headers: Xlib's macros would rewrite names in them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdint>

namespace qv::platform {
namespace {

struct Atoms {
    Atom clipboard;
    Atom targets;
    Atom utf8;
    Atom text;
};

// Xlib caches interned atoms per connection, so only the first call asks the server.
Atoms atomsOf(Display* display) {
    return Atoms{XInternAtom(display, "CLIPBOARD", False), XInternAtom(display, "TARGETS", False),
                 XInternAtom(display, "UTF8_STRING", False), XInternAtom(display, "TEXT", False)};
}

struct PropertyOf {
    Window window;
    Atom property;
};

Bool isPropertyNotify(Display*, XEvent* ev, XPointer arg) {
    const auto* want = reinterpret_cast<const PropertyOf*>(arg);
    return ev->type == PropertyNotify && ev->xproperty.window == want->window &&
           ev->xproperty.atom == want->property;
}

void notifyRequestor(Display* display, const XSelectionRequestEvent& request, Atom property) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = property;
    reply.xselection.time = request.time;
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
}

}  // namespace

bool timeBefore(Time a, Time b) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a - b)) < 0;
}

Time serverTime(Display* display, Window window) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, window, &a))
        return CurrentTime;
    const PropertyOf want{window, XInternAtom(display, "_QV_TIMESTAMP", False)};
    // Property notices only while asking: the editor has no other use for them.
    XSelectInput(display, window, a.your_event_mask | PropertyChangeMask);
    XChangeProperty(display, window, want.property, XA_INTEGER, 32, PropModeAppend,
                    reinterpret_cast<const unsigned char*>(""), 0);
    XSelectInput(display, window, a.your_event_mask);
    // The server sends the notice before its reply to the sync, so it is queued by then.
    XSync(display, False);
    XEvent ev;
    if (!XCheckIfEvent(display, &ev, isPropertyNotify,
                       reinterpret_cast<XPointer>(const_cast<PropertyOf*>(&want))))
        return CurrentTime;
    return ev.xproperty.time;
}

bool takeTextSelections(Display* display, Window window, Time time) {
    const Atom selections[] = {atomsOf(display).clipboard, XA_PRIMARY};
    bool all = true;
    for (Atom s : selections) {
        XSetSelectionOwner(display, s, window, time);
        all = all && XGetSelectionOwner(display, s) == window;
    }
    if (!all) {
        for (Atom s : selections) {
            if (XGetSelectionOwner(display, s) == window)
                XSetSelectionOwner(display, s, None, time);
        }
        XFlush(display);
    }
    return all;
}

bool isTextSelection(Display* display, Atom selection) {
    return selection == XA_PRIMARY || selection == atomsOf(display).clipboard;
}

std::string latin1Of(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        int length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if (lead >= 0xC2 && lead < 0xE0) {
            length = 2;
            code = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            length = 3;
            code = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead < 0xF5) {
            length = 4;
            code = lead & 0x07u;
        }
        bool valid = length > 0 && i + static_cast<std::size_t>(length) <= utf8.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto c = static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]);
            valid = (c & 0xC0u) == 0x80u;
            code = code << 6 | (c & 0x3Fu);
        }
        if (!valid) {
            // One '?' per stray byte; the next lead byte starts afresh.
            out += '?';
            ++i;
            continue;
        }
        out += code <= 0xFF ? static_cast<char>(code) : '?';
        i += static_cast<std::size_t>(length);
    }
    return out;
}

void answerSelectionRequest(Display* display, const XSelectionRequestEvent& request,
                            const std::string& text, Time ownedSince) {
    const Atoms atoms = atomsOf(display);
    const Atom property = request.property != None ? request.property : request.target;
    const bool current = request.time == CurrentTime || !timeBefore(request.time, ownedSince);
    bool answered = false;
    if (current && request.target == atoms.targets) {
        const Atom offered[] = {atoms.targets, atoms.utf8, XA_STRING, atoms.text};
        XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 4);
        answered = true;
    } else if (current && text.size() <= kMaxSelectionBytes) {
        if (request.target == atoms.utf8 || request.target == atoms.text) {
            XChangeProperty(display, request.requestor, property, atoms.utf8, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
            answered = true;
        } else if (request.target == XA_STRING) {
            const std::string latin1 = latin1Of(text);
            XChangeProperty(display, request.requestor, property, XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(latin1.data()),
                            static_cast<int>(latin1.size()));
            answered = true;
        }
    }
    notifyRequestor(display, request, answered ? property : None);
}

void refuseSelectionRequest(Display* display, const XSelectionRequestEvent& request) {
    notifyRequestor(display, request, None);
}

}  // namespace qv::platform
