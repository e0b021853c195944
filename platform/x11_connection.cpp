/*
 * Keeps a fixed table of X connections that the process-wide error handler searches by Display
 * pointer. Opening claims a free slot and publishes the display there last; closing clears it,
 * which frees the slot. In between, the handler adds errors to the slot's count, which callers
 * compare around a sync, and to a shared total for editor connections. Errors on a window known to
 * be gone are skipped, or subtracted again if already counted.
 */
#include "platform/x11_connection.h"

#include <dlfcn.h>

#include <mutex>

namespace qv::platform {
namespace {

constexpr int kMaxConnections = 128;
XConnection gConnections[kMaxConnections];
std::atomic<int> gEditorErrors{0};
XErrorHandler gPreviousHandler = nullptr;
std::once_flag gHandlerInstalled;
std::mutex gSlots;  // one opener at a time prepares a free slot

int onXError(Display* display, XErrorEvent* error) {
    for (XConnection& c : gConnections) {
        if (c.display.load(std::memory_order_acquire) == display) {
            if (c.expectingErrors.load(std::memory_order_relaxed))
                return 0;
            const XID gone = c.goneWindow.load(std::memory_order_relaxed);
            if (gone != 0 && error->resourceid == gone)
                return 0;
            // The counter runs on and the remainder picks the entry: 15 gives 15, 16 gives 0
            // again. So only the last 16 counted errors can still be taken back.
            const int slot = c.recentNext.fetch_add(1, std::memory_order_relaxed);
            c.recentErrors[slot % XConnection::kRecentErrors].store(error->resourceid,
                                                                    std::memory_order_relaxed);
            c.errors.fetch_add(1, std::memory_order_relaxed);
            if (c.countedAsEditor)
                gEditorErrors.fetch_add(1, std::memory_order_relaxed);
            return 0;
        }
    }
    return gPreviousHandler != nullptr ? gPreviousHandler(display, error) : 0;
}

// The handler stays installed for the rest of the process (another may have chained to it
// since), so its code must stay too, even when the host unloads the plug-in.
void keepThisModuleLoaded() {
    Dl_info info;
    // RTLD_NOLOAD loads nothing new; it only adds RTLD_NODELETE to the module already in memory.
    if (dladdr(reinterpret_cast<void*>(&onXError), &info) != 0 && info.dli_fname != nullptr)
        dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

XConnection* openXConnection(bool countedAsEditor) {
    std::call_once(gHandlerInstalled, [] {
        keepThisModuleLoaded();
        gPreviousHandler = XSetErrorHandler(onXError);
    });
    // Connecting can be slow, so it happens before the lock is taken.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return nullptr;
    const std::lock_guard<std::mutex> lock(gSlots);
    for (XConnection& c : gConnections) {
        // The handler reads a slot's other fields only once it finds the display there,
        // so they are set before the display is published.
        if (c.display.load(std::memory_order_acquire) != nullptr)
            continue;
        c.errors.store(0, std::memory_order_relaxed);
        c.expectingErrors.store(false, std::memory_order_relaxed);
        c.goneWindow.store(0, std::memory_order_relaxed);
        for (std::atomic<XID>& recent : c.recentErrors) recent.store(0, std::memory_order_relaxed);
        c.countedAsEditor = countedAsEditor;
        c.display.store(display, std::memory_order_release);
        return &c;
    }
    // All 128 slots are in use. The handler could not recognise this display, so it is closed
    // again.
    XCloseDisplay(display);
    return nullptr;
}

void closeXConnection(XConnection* c) {
    XCloseDisplay(c->display.load(std::memory_order_relaxed));
    // From here an opener may claim the slot, so the caller must drop its pointer.
    c->display.store(nullptr, std::memory_order_release);
}

bool syncedWithoutError(XConnection* c, int before) {
    // XSync waits for the server's reply, so errors from earlier requests have reached the handler
    // before the count is read. With before at 3, one failed request makes it 4 and the result
    // false.
    XSync(c->display.load(std::memory_order_relaxed), False);
    return c->errors.load(std::memory_order_relaxed) == before;
}

void forgiveErrorsOn(XConnection* c, XID window) noexcept {
    // Each slot remembers one such window; a later call replaces it. It must not be 0, which marks
    // empty entries below.
    c->goneWindow.store(window, std::memory_order_relaxed);
    for (std::atomic<XID>& recent : c->recentErrors) {
        if (recent.load(std::memory_order_relaxed) != window)
            continue;
        // Emptying the entry keeps a repeated call from subtracting the same error twice.
        recent.store(0, std::memory_order_relaxed);
        c->errors.fetch_sub(1, std::memory_order_relaxed);
        if (c->countedAsEditor)
            gEditorErrors.fetch_sub(1, std::memory_order_relaxed);
    }
}

int countedXErrors() noexcept {
    return gEditorErrors.load(std::memory_order_relaxed);
}

}  // namespace qv::platform
