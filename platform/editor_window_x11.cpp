// The editor's window on Xlib, and a stand-in host window for tools and tests.
//
// Every window opens a display connection of its own, so the host's toolkit never sees
// our requests or events, and nothing runs behind the host's back: pump() drains the
// connection, then fires the timer and paints. The timer is a time stamp compared with
// the steady clock at each pump, since the host's idle calls are the only clock we get.
//
// Protocol errors on our connections are counted and dropped (x11_connection.h).
//
// Double clicks are judged by the server's time stamps, not by when pump() happens to see
// the presses, which may be many milliseconds after both.
#include "platform/editor_window.h"
#include "platform/x11_connection.h"

// Names Xlib types, so it too comes after the headers that must not see its macros.
#include "platform/clipboard.h"

// Xlib's macros (None, Bool, Status) would rewrite names in our own headers, so its
// headers come after them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <dlfcn.h>
// X.h's name for a XQueryBestSize class, unused here, would rewrite ours.
#undef CursorShape

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>

namespace qv::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long kEditorEventMask = ExposureMask | ButtonPressMask | ButtonReleaseMask |
                                  PointerMotionMask | LeaveWindowMask | KeyPressMask |
                                  StructureNotifyMask | FocusChangeMask | VisibilityChangeMask;
constexpr unsigned kCaptureMask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;

constexpr unsigned kDoubleClickMs = 400;
constexpr int kDoubleClickPx = 4;

// The window's shape as bands of rows, one rectangle each: a rectangle whose corners are
// quarters of a diameter x diameter ellipse, judged at each row's centre.
void setRoundedShape(Display* display, Window window, int width, int height, int diameter) {
    diameter = std::min({diameter, width, height});
    int eventBase = 0;
    int errorBase = 0;
    if (diameter < 2 || !XShapeQueryExtension(display, &eventBase, &errorBase))
        return;
    std::unique_ptr<XRectangle[]> bands(new (std::nothrow) XRectangle[height]);
    if (!bands)
        return;
    const double r = diameter / 2.0;
    int n = 0;
    for (int y = 0; y < height; ++y) {
        const double fromEdge = std::min(y + 0.5, height - (y + 0.5));
        int inset = 0;
        if (fromEdge < r) {
            const double dy = r - fromEdge;
            inset = static_cast<int>(std::lround(r - std::sqrt(std::max(0.0, r * r - dy * dy))));
        }
        if (n > 0 && bands[n - 1].x == inset) {
            ++bands[n - 1].height;
        } else {
            bands[n++] = XRectangle{static_cast<short>(inset), static_cast<short>(y),
                                    static_cast<unsigned short>(width - 2 * inset), 1};
        }
    }
    XShapeCombineRectangles(display, window, ShapeBounding, 0, 0, bands.get(), n, ShapeSet,
                            YXBanded);
}

Modifiers modifiersOf(unsigned state) noexcept {
    Modifiers m;
    m.shift = (state & ShiftMask) != 0;
    m.control = (state & ControlMask) != 0;
    return m;
}

// Key{} for a key the editor has no name for.
Key keyOf(KeySym sym) noexcept {
    switch (sym) {
        case XK_BackSpace:
            return Key::Backspace;
        case XK_Tab:
        case XK_ISO_Left_Tab:
            return Key::Tab;
        case XK_Return:
            return Key::Return;
        case XK_KP_Enter:
            return Key::Enter;
        case XK_Escape:
            return Key::Escape;
        case XK_Delete:
        case XK_KP_Delete:
            return Key::Delete;
        case XK_Left:
        case XK_KP_Left:
            return Key::Left;
        case XK_Right:
        case XK_KP_Right:
            return Key::Right;
        case XK_Up:
        case XK_KP_Up:
            return Key::Up;
        case XK_Down:
        case XK_KP_Down:
            return Key::Down;
        case XK_KP_Decimal:
        case XK_KP_Separator:
            return Key::KeypadDecimal;
        case XK_KP_Subtract:
            return Key::KeypadMinus;
        case XK_KP_Add:
            return Key::KeypadPlus;
        default:
            break;
    }
    if (sym >= XK_KP_0 && sym <= XK_KP_9)
        return static_cast<Key>(static_cast<int>(Key::Keypad0) + static_cast<int>(sym - XK_KP_0));
    return Key{};
}

// Keys that edit or move rather than type: they come without a character, as on Windows
// their WM_KEYDOWN does.
bool isCommandKey(Key key) noexcept {
    return key >= Key::Backspace && key <= Key::Down;
}

KeyEvent keyEventOf(XKeyEvent& event) noexcept {
    char text[16];
    KeySym sym = 0;
    const int length = XLookupString(&event, text, sizeof text, &sym, nullptr);
    KeyEvent k;
    k.key = keyOf(sym);
    k.modifiers = modifiersOf(event.state);
    if (isCommandKey(k.key))
        return k;
    // With Control held, the looked-up text is a control code; the key's own letter is
    // what a shortcut needs.
    if (k.modifiers.control && sym >= 0x20 && sym <= 0x7E)
        k.character = static_cast<int>(sym);
    else if (length == 1 && text[0] > 0)
        k.character = text[0];
    return k;
}

}  // namespace

struct EditorWindow::Impl {
    XConnection* connection = nullptr;
    Display* display = nullptr;
    Window window = 0;
    Window parent = 0;
    Visual* visual = nullptr;
    int depth = 0;
    GC gc = nullptr;  // for partial presents, made at the first
    int width = 0;
    int height = 0;
    WindowEvents* events = nullptr;
    bool exists = false;
    bool needsPaint = false;
    bool exposed = false;   // the pending paint must cover the whole window
    bool obscured = false;  // fully covered, as the last visibility notice said
    bool captured = false;

    bool timerRunning = false;
    Clock::duration timerPeriod{};
    Clock::time_point lastTick;

    // The last left press that could begin a double click.
    bool pressPending = false;
    Time pressTime = 0;
    int pressX = 0;
    int pressY = 0;

    static constexpr unsigned kCursorShapes[] = {XC_left_ptr, XC_hand2, XC_sb_v_double_arrow,
                                                 XC_fleur};
    Cursor cursors[4] = {};
    int currentCursor = -1;

    cairo_surface_t* target = nullptr;  // the window as a Cairo surface, made at first present

    // The text on the selections while we own them, and since when.
    std::string offeredText;
    Time offeredSince = CurrentTime;
    bool ownsClipboard = false;
    bool ownsPrimary = false;

    void dropTarget() {
        if (target != nullptr) {
            cairo_surface_destroy(target);
            target = nullptr;
        }
    }

    void gone() {
        if (!exists)
            return;
        exists = false;
        // Whatever we sent the window since the server destroyed it fails; those errors,
        // read already or still on their way, are not ours.
        forgiveErrorsOn(connection, window);
        XSync(display, False);
        needsPaint = false;
        exposed = false;
        timerRunning = false;
        captured = false;
        // The server dropped our ownership with the window.
        ownsClipboard = false;
        ownsPrimary = false;
        offeredText.clear();
        if (target != nullptr) {
            // Cairo frees the window's Render picture, which the server already freed with
            // the window; the BadPicture that comes back is no fault of anyone's.
            connection->expectingErrors.store(true, std::memory_order_relaxed);
            dropTarget();
            XSync(display, False);
            connection->expectingErrors.store(false, std::memory_order_relaxed);
        }
        events->onDestroy();
    }

    void buttonPressed(const XButtonEvent& e) {
        const double x = e.x;
        const double y = e.y;
        const Modifiers m = modifiersOf(e.state);
        switch (e.button) {
            case Button1: {
                const auto elapsed = static_cast<std::uint32_t>(e.time - pressTime);
                if (pressPending && elapsed <= kDoubleClickMs &&
                    std::abs(e.x - pressX) <= kDoubleClickPx &&
                    std::abs(e.y - pressY) <= kDoubleClickPx) {
                    pressPending = false;  // a third press starts afresh
                    events->onDoubleClick(x, y, m);
                    return;
                }
                pressPending = true;
                pressTime = e.time;
                pressX = e.x;
                pressY = e.y;
                events->onMouseDown(MouseButton::Left, x, y, m);
                return;
            }
            case Button2:
                pressPending = false;
                events->onMouseDown(MouseButton::Middle, x, y, m);
                return;
            case Button3:
                pressPending = false;
                events->onMouseDown(MouseButton::Right, x, y, m);
                return;
            case Button4:
                events->onWheel(x, y, 1, m);
                return;
            case Button5:
                events->onWheel(x, y, -1, m);
                return;
            default:
                return;
        }
    }

    void buttonReleased(const XButtonEvent& e) {
        const Modifiers m = modifiersOf(e.state);
        switch (e.button) {
            case Button1:
                events->onMouseUp(MouseButton::Left, e.x, e.y, m);
                return;
            case Button2:
                events->onMouseUp(MouseButton::Middle, e.x, e.y, m);
                return;
            case Button3:
                events->onMouseUp(MouseButton::Right, e.x, e.y, m);
                return;
            default:
                return;
        }
    }

    // Only the newest of a run of motion events matters; the editor redraws per pump anyway.
    void moved(XMotionEvent e) {
        while (XEventsQueued(display, QueuedAlready) > 0) {
            XEvent next;
            XPeekEvent(display, &next);
            if (next.type != MotionNotify || next.xmotion.window != e.window)
                break;
            XNextEvent(display, &next);
            e = next.xmotion;
        }
        events->onMouseMove(e.x, e.y, modifiersOf(e.state));
    }

    void dispatch(XEvent& ev) {
        if (ev.type == DestroyNotify) {
            if (ev.xdestroywindow.window == window)
                gone();
            return;
        }
        if (!exists || ev.xany.window != window)
            return;
        switch (ev.type) {
            case Expose:
                needsPaint = true;
                exposed = true;
                break;
            case VisibilityNotify:
                obscured = ev.xvisibility.state == VisibilityFullyObscured;
                break;
            case ButtonPress:
                buttonPressed(ev.xbutton);
                break;
            case ButtonRelease:
                buttonReleased(ev.xbutton);
                break;
            case MotionNotify:
                moved(ev.xmotion);
                break;
            case LeaveNotify:
                // While captured the drag goes on outside; the leave that counts comes
                // when the grab ends (mode NotifyUngrab).
                if (ev.xcrossing.detail != NotifyInferior &&
                    !(captured && ev.xcrossing.mode == NotifyNormal))
                    events->onMouseLeave();
                break;
            case KeyPress:
                if (!events->onKeyDown(keyEventOf(ev.xkey)))
                    forwardToParent(ev);
                break;
            case SelectionRequest:
                selectionRequested(ev.xselectionrequest);
                break;
            case SelectionClear:
                selectionLost(ev.xselectionclear);
                break;
            default:
                break;
        }
    }

    bool owns(Atom selection) const {
        return selection == XA_PRIMARY ? ownsPrimary
                                       : ownsClipboard && isTextSelection(display, selection);
    }

    void selectionRequested(const XSelectionRequestEvent& request) {
        // A requestor that has gone meanwhile makes our reply a BadWindow, which is no
        // fault of ours.
        connection->expectingErrors.store(true, std::memory_order_relaxed);
        if (owns(request.selection))
            answerSelectionRequest(display, request, offeredText, offeredSince);
        else
            refuseSelectionRequest(display, request);
        XSync(display, False);
        connection->expectingErrors.store(false, std::memory_order_relaxed);
    }

    void selectionLost(const XSelectionClearEvent& clear) {
        // A clear dated before our latest take belongs to an earlier ownership.
        if (offeredSince != CurrentTime && timeBefore(clear.time, offeredSince))
            return;
        if (clear.selection == XA_PRIMARY)
            ownsPrimary = false;
        else if (isTextSelection(display, clear.selection))
            ownsClipboard = false;
        if (!ownsPrimary && !ownsClipboard)
            offeredText.clear();
    }

    // The host gets the key as if its own window had had the focus; X would have passed it
    // on there had we not asked for key presses.
    void forwardToParent(XEvent ev) {
        if (parent == 0)
            return;
        ev.xkey.window = parent;
        ev.xkey.subwindow = 0;
        XSendEvent(display, parent, True, KeyPressMask, &ev);
        XFlush(display);
    }

    // Unmapping the host's own window (or one above it) sends us no notice, so this asks
    // the server; only when a paint is due, which is at most once per pump.
    bool viewable() {
        if (obscured)
            return false;
        XWindowAttributes a;
        return XGetWindowAttributes(display, window, &a) && a.map_state == IsViewable;
    }

    // Handles nothing but our window's end: for the destructor, which must not call
    // back into an editor that is closing.
    void drainForDestroy() {
        while (XPending(display) > 0) {
            XEvent ev;
            XNextEvent(display, &ev);
            if (ev.type == DestroyNotify && ev.xdestroywindow.window == window)
                gone();
        }
    }
};

namespace {

// The whole frame through Cairo, whatever the window's visual.
void presentWhole(EditorWindow::Impl& w, const Surface& frame) {
    if (w.target == nullptr) {
        w.target = cairo_xlib_surface_create(w.display, w.window, w.visual, w.width, w.height);
        if (cairo_surface_status(w.target) != CAIRO_STATUS_SUCCESS) {
            w.dropTarget();
            return;
        }
    }
    cairo_t* cr = cairo_create(w.target);
    // A copy, not a blend: what the frame holds is what the window shows.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, frame.native(), 0.0, 0.0);
    cairo_rectangle(cr, 0.0, 0.0, frame.width(), frame.height());
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(w.target);
    XFlush(w.display);
}

}  // namespace

std::unique_ptr<EditorWindow> EditorWindow::create(std::uintptr_t parent, int width, int height,
                                                   int cornerDiameter, const char* title,
                                                   WindowEvents& events) {
    if (parent == 0 || width <= 0 || height <= 0)
        return nullptr;
    XConnection* connection = openXConnection(true);
    if (connection == nullptr)
        return nullptr;
    Display* display = connection->display.load(std::memory_order_relaxed);
    auto fail = [connection]() -> std::unique_ptr<EditorWindow> {
        // Closing the connection frees whatever it created.
        closeXConnection(connection);
        return nullptr;
    };

    const int errorsBefore = connection->errors.load(std::memory_order_relaxed);
    XWindowAttributes parentAttributes;
    if (!XGetWindowAttributes(display, parent, &parentAttributes))
        return fail();

    // The parent's visual and depth, so that a host with a 32-bit visual works too. No
    // background: the editor paints all of it at once, and a cleared flash would flicker.
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = None;
    attributes.event_mask = kEditorEventMask;
    const Window window =
        XCreateWindow(display, parent, 0, 0, width, height, 0, parentAttributes.depth, InputOutput,
                      parentAttributes.visual, CWBackPixmap | CWEventMask, &attributes);
    if (title != nullptr)
        XStoreName(display, window, title);
    setRoundedShape(display, window, width, height, cornerDiameter);
    XMapWindow(display, window);
    // The parent may have gone between the check and the creation.
    if (!syncedWithoutError(connection, errorsBefore))
        return fail();

    std::unique_ptr<Impl> impl(new (std::nothrow) Impl);
    if (!impl) {
        XDestroyWindow(display, window);
        return fail();
    }
    impl->connection = connection;
    impl->display = display;
    impl->window = window;
    impl->parent = parent;
    impl->visual = parentAttributes.visual;
    impl->depth = parentAttributes.depth;
    impl->width = width;
    impl->height = height;
    impl->events = &events;
    impl->exists = true;
    std::unique_ptr<EditorWindow> result(new (std::nothrow) EditorWindow(std::move(impl)));
    if (!result) {
        XDestroyWindow(display, window);
        return fail();
    }
    return result;
}

EditorWindow::EditorWindow(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}

EditorWindow::~EditorWindow() {
    Impl& w = *impl_;
    if (w.exists) {
        // The window may already be gone with its parent, its notice still unread.
        XSync(w.display, False);
        w.drainForDestroy();
    }
    if (w.exists) {
        if (w.captured)
            XUngrabPointer(w.display, CurrentTime);
        w.dropTarget();
        XDestroyWindow(w.display, w.window);
        XSync(w.display, False);
        w.drainForDestroy();
        w.gone();  // in case the notice never came
    }
    w.dropTarget();
    for (Cursor c : w.cursors) {
        if (c != 0)
            XFreeCursor(w.display, c);
    }
    if (w.gc != nullptr)
        XFreeGC(w.display, w.gc);
    closeXConnection(w.connection);
}

void EditorWindow::pump() {
    Impl& w = *impl_;
    while (XPending(w.display) > 0) {
        XEvent ev;
        XNextEvent(w.display, &ev);
        w.dispatch(ev);
    }
    if (w.exists && w.timerRunning) {
        // Due once a period has passed; the next period counts from now, so a host that
        // idles late gets one tick, not a burst.
        const auto now = Clock::now();
        if (now - w.lastTick >= w.timerPeriod) {
            w.lastTick = now;
            w.events->onTimer();
        }
    }
    if (w.exists && w.needsPaint) {
        // Nothing painted where nobody looks: a window that becomes visible again gets an
        // expose for what it shows, so a request made meanwhile can go.
        w.needsPaint = false;
        if (w.viewable()) {
            const bool exposed = w.exposed;
            w.exposed = false;
            w.events->onPaint(exposed);
        } else {
            w.exposed = false;
        }
    }
}

void EditorWindow::startTimer(int periodMs) {
    impl_->timerRunning = true;
    impl_->timerPeriod = std::chrono::milliseconds(std::max(periodMs, 0));
    impl_->lastTick = Clock::now();
}

void EditorWindow::stopTimer() {
    impl_->timerRunning = false;
}

void EditorWindow::invalidate() {
    if (impl_->exists)
        impl_->needsPaint = true;
}

void EditorWindow::present(const Surface& frame) {
    Impl& w = *impl_;
    if (w.exists)
        presentWhole(w, frame);
}

void EditorWindow::present(const Surface& frame, const RectI* rects, int count) {
    Impl& w = *impl_;
    if (!w.exists || count <= 0)
        return;
    // Parts of the frame go to the window as they are where the window's pixels are the
    // frame's (a 24- or 32-bit true-colour visual with the usual masks: nearly every
    // Linux desktop), since Cairo's X backend leaks a little on every fill of a part of
    // a window. Other visuals get the whole frame through Cairo.
    const bool plainPixels = (w.depth == 24 || w.depth == 32) && w.visual->red_mask == 0xFF0000 &&
                             w.visual->green_mask == 0xFF00 && w.visual->blue_mask == 0xFF;
    const bool whole = count == 1 && rects[0].x <= 0 && rects[0].y <= 0 &&
                       rects[0].w >= frame.width() && rects[0].h >= frame.height();
    cairo_surface_t* source = frame.native();
    unsigned char* data = cairo_image_surface_get_data(source);
    if (whole || !plainPixels || data == nullptr) {
        presentWhole(w, frame);
        return;
    }
    if (w.gc == nullptr)
        w.gc = XCreateGC(w.display, w.window, 0, nullptr);
    cairo_surface_flush(source);
    XImage* image = XCreateImage(
        w.display, w.visual, static_cast<unsigned>(w.depth), ZPixmap, 0,
        reinterpret_cast<char*>(data), static_cast<unsigned>(frame.width()),
        static_cast<unsigned>(frame.height()), 32, cairo_image_surface_get_stride(source));
    if (image == nullptr) {
        presentWhole(w, frame);
        return;
    }
    image->byte_order = LSBFirst;  // Cairo's pixels are native-endian words on this machine
    for (int i = 0; i < count; ++i) {
        const int x0 = std::max(rects[i].x, 0);
        const int y0 = std::max(rects[i].y, 0);
        const int x1 = std::min({rects[i].x + rects[i].w, frame.width(), w.width});
        const int y1 = std::min({rects[i].y + rects[i].h, frame.height(), w.height});
        if (x1 > x0 && y1 > y0)
            XPutImage(w.display, w.window, w.gc, image, x0, y0, x0, y0,
                      static_cast<unsigned>(x1 - x0), static_cast<unsigned>(y1 - y0));
    }
    image->data = nullptr;  // the frame's, not the image's to free
    XDestroyImage(image);
    XFlush(w.display);
}

void EditorWindow::setCursor(CursorShape shape) {
    Impl& w = *impl_;
    const int i = static_cast<int>(shape);
    if (!w.exists || i < 0 || i >= 4 || i == w.currentCursor)
        return;
    if (w.cursors[i] == 0)
        w.cursors[i] = XCreateFontCursor(w.display, Impl::kCursorShapes[i]);
    XDefineCursor(w.display, w.window, w.cursors[i]);
    XFlush(w.display);
    w.currentCursor = i;
}

// The press already holds an implicit grab; turning it into an active one keeps the drag
// ours even if the button state gets confused, and ends only with releaseMouse or the
// window.
void EditorWindow::captureMouse() {
    Impl& w = *impl_;
    if (!w.exists || w.captured)
        return;
    const int result = XGrabPointer(w.display, w.window, False, kCaptureMask, GrabModeAsync,
                                    GrabModeAsync, None, None, CurrentTime);
    w.captured = result == GrabSuccess;
}

void EditorWindow::releaseMouse() {
    Impl& w = *impl_;
    if (!w.captured)
        return;
    w.captured = false;
    XUngrabPointer(w.display, CurrentTime);
    XFlush(w.display);
}

void EditorWindow::takeFocus() {
    Impl& w = *impl_;
    if (!w.exists)
        return;
    Window root = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int x = -1;
    int y = -1;
    unsigned mask = 0;
    if (!XQueryPointer(w.display, w.window, &root, &child, &rootX, &rootY, &x, &y, &mask) ||
        x < 0 || y < 0 || x >= w.width || y >= w.height)
        return;
    // Focus on a window that is not viewable is a BadMatch; ask first.
    XWindowAttributes a;
    if (XGetWindowAttributes(w.display, w.window, &a) && a.map_state == IsViewable) {
        XSetInputFocus(w.display, w.window, RevertToParent, CurrentTime);
        XFlush(w.display);
    }
}

void EditorWindow::hideWindow() {
    Impl& w = *impl_;
    if (!w.exists)
        return;
    if (w.captured)
        releaseMouse();
    XUnmapWindow(w.display, w.window);
    XFlush(w.display);
}

void EditorWindow::showWindow() {
    Impl& w = *impl_;
    if (!w.exists)
        return;
    XMapWindow(w.display, w.window);
    XFlush(w.display);
}

bool EditorWindow::visible() const noexcept {
    return impl_->exists && impl_->viewable();
}

bool EditorWindow::offerText(const std::string& utf8) {
    Impl& w = *impl_;
    if (!w.exists || utf8.size() > kMaxSelectionBytes)
        return false;
    const Time now = serverTime(w.display, w.window);
    w.offeredText = utf8;
    w.offeredSince = now;
    const bool taken = takeTextSelections(w.display, w.window, now);
    w.ownsClipboard = w.ownsPrimary = taken;
    if (!taken)
        w.offeredText.clear();
    return taken;
}

bool EditorWindow::offersText() const noexcept {
    return impl_->ownsClipboard || impl_->ownsPrimary;
}

int xErrorCount() noexcept {
    return countedXErrors();
}

bool EditorWindow::exists() const noexcept {
    return impl_->exists;
}

std::uintptr_t EditorWindow::handle() const noexcept {
    return impl_->window;
}

double desktopEditorScale() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return 1.0;
    double dpi = 0.0;
    // The resource database is the text the session loaded with xrdb, one
    // "name:\tvalue" per line.
    if (const char* resources = XResourceManagerString(display)) {
        std::string_view text(resources);
        while (!text.empty()) {
            const std::size_t end = std::min(text.find('\n'), text.size());
            std::string_view line = text.substr(0, end);
            text.remove_prefix(std::min(end + 1, text.size()));
            constexpr std::string_view kName = "Xft.dpi:";
            if (line.substr(0, kName.size()) != kName)
                continue;
            line.remove_prefix(kName.size());
            const std::string value(line);
            char* parsedEnd = nullptr;
            const double v = std::strtod(value.c_str(), &parsedEnd);
            if (parsedEnd != value.c_str() && std::isfinite(v))
                dpi = v;
        }
    }
    XCloseDisplay(display);
    if (dpi >= 192.0)
        return 2.0;
    if (dpi >= 144.0)
        return 1.5;
    return 1.0;
}

// HostWindow

struct HostWindow::Impl {
    XConnection* connection = nullptr;
    Display* display = nullptr;
    Window window = 0;
    Atom deleteWindow = 0;
    bool open = false;
};

namespace {

// Scales the bits of `mask` in `pixel` to 0..255.
std::uint32_t channelOf(unsigned long pixel, unsigned long mask) noexcept {
    if (mask == 0)
        return 0;
    const int shift = __builtin_ctzl(mask);
    const unsigned long top = mask >> shift;
    const unsigned long value = (pixel & mask) >> shift;
    return static_cast<std::uint32_t>((value * 255 + top / 2) / top);
}

}  // namespace

std::unique_ptr<HostWindow> HostWindow::create(int width, int height, const char* title) {
    if (width <= 0 || height <= 0)
        return nullptr;
    XConnection* connection = openXConnection(true);
    if (connection == nullptr)
        return nullptr;
    std::unique_ptr<Impl> impl(new (std::nothrow) Impl);
    if (!impl) {
        closeXConnection(connection);
        return nullptr;
    }
    Display* display = connection->display.load(std::memory_order_relaxed);
    const int screen = DefaultScreen(display);
    const Window window =
        XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, width, height, 0,
                            BlackPixel(display, screen), BlackPixel(display, screen));
    XSelectInput(display, window, StructureNotifyMask);
    Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &deleteWindow, 1);
    if (title != nullptr)
        XStoreName(display, window, title);
    XSizeHints hints{};
    hints.flags = PMinSize | PMaxSize;
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    XSetWMNormalHints(display, window, &hints);
    XMapWindow(display, window);

    // Until it is mapped the window has no content to capture; a window manager may take
    // a moment to let it through.
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    bool mapped = false;
    XSync(display, False);
    while (!mapped && Clock::now() < deadline) {
        while (XPending(display) > 0) {
            XEvent ev;
            XNextEvent(display, &ev);
            if (ev.type == MapNotify && ev.xmap.window == window)
                mapped = true;
        }
        if (!mapped)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    impl->connection = connection;
    impl->display = display;
    impl->window = window;
    impl->deleteWindow = deleteWindow;
    impl->open = true;
    std::unique_ptr<HostWindow> result(new (std::nothrow) HostWindow(std::move(impl)));
    if (!result)
        closeXConnection(connection);
    return result;
}

HostWindow::HostWindow(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}

HostWindow::~HostWindow() {
    destroy();
    closeXConnection(impl_->connection);
}

std::uintptr_t HostWindow::handle() const noexcept {
    return impl_->window;
}

bool HostWindow::pump() {
    Impl& h = *impl_;
    while (XPending(h.display) > 0) {
        XEvent ev;
        XNextEvent(h.display, &ev);
        if (ev.type == ClientMessage && ev.xclient.window == h.window &&
            static_cast<Atom>(ev.xclient.data.l[0]) == h.deleteWindow)
            h.open = false;
        else if (ev.type == DestroyNotify && ev.xdestroywindow.window == h.window)
            h.open = false;
    }
    return h.open && h.window != 0;
}

void HostWindow::destroy() {
    Impl& h = *impl_;
    if (h.window == 0)
        return;
    XDestroyWindow(h.display, h.window);
    XSync(h.display, False);
    h.window = 0;
    h.open = false;
}

std::unique_ptr<Surface> HostWindow::capture() const {
    const Impl& h = *impl_;
    if (h.window == 0)
        return nullptr;
    XWindowAttributes a;
    // GetImage of a window that is not viewable is a BadMatch.
    if (!XGetWindowAttributes(h.display, h.window, &a) || a.map_state != IsViewable)
        return nullptr;
    XImage* image = XGetImage(h.display, h.window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (image == nullptr)
        return nullptr;
    auto surface = Surface::create(a.width, a.height);
    if (surface) {
        cairo_surface_t* s = surface->native();
        cairo_surface_flush(s);
        std::uint8_t* data = cairo_image_surface_get_data(s);
        const int stride = cairo_image_surface_get_stride(s);
        const Visual* v = a.visual;
        const bool plain = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                           v->red_mask == 0xFF0000 && v->green_mask == 0xFF00 &&
                           v->blue_mask == 0xFF;
        for (int y = 0; y < a.height; ++y) {
            auto* row =
                reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
            if (plain) {
                const auto* src = reinterpret_cast<const std::uint32_t*>(
                    image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line);
                for (int x = 0; x < a.width; ++x) row[x] = 0xFF000000u | src[x];
            } else {
                for (int x = 0; x < a.width; ++x) {
                    const unsigned long p = XGetPixel(image, x, y);
                    row[x] = 0xFF000000u | channelOf(p, v->red_mask) << 16 |
                             channelOf(p, v->green_mask) << 8 | channelOf(p, v->blue_mask);
                }
            }
        }
        cairo_surface_mark_dirty(s);
    }
    XDestroyImage(image);
    return surface;
}

}  // namespace qv::platform
