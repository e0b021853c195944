// The X display connections the plug-in opens itself (editor windows, the stand-in host
// window, synthetic input), and the one process-wide Xlib error handler that knows them.
//
// Xlib reports protocol errors through a single handler for the whole process. Ours is
// installed once and knows our connections by their Display pointers: errors there (a
// parent the host destroyed before closing the editor) are counted and dropped, errors on
// anyone else's connection go to the handler that was there before. Errors on a window the
// server destroyed under us are forgiven: what we sent it before we read of its end was
// sent in good faith. Where an error would
// mean failure (a bad parent), the request is followed by XSync and the connection's
// count compared. Internal to platform/: it names Xlib types.
#pragma once

#include <X11/Xlib.h>

#include <atomic>

namespace qv::platform {

struct XConnection {
    std::atomic<Display*> display{nullptr};
    std::atomic<int> errors{0};
    std::atomic<bool> expectingErrors{false};  // errors we cause knowingly go uncounted
    bool countedAsEditor = false;              // its errors count in xErrorCount()
    // A window the server destroyed under us (with its parent): requests sent before we
    // read of it fail through no fault of ours, before or after we read it.
    std::atomic<XID> goneWindow{0};
    // The resources of the last counted errors, so that those can be taken back.
    static constexpr int kRecentErrors = 16;
    std::atomic<XID> recentErrors[kRecentErrors]{};
    std::atomic<int> recentNext{0};
};

// A connection known to the error handler; null without a display or a free slot.
XConnection* openXConnection(bool countedAsEditor);
// Closing still talks to the server, so the connection stays known until it is closed.
void closeXConnection(XConnection* c);
// True if no error came back for the requests sent since `before` was read.
bool syncedWithoutError(XConnection* c, int before);
// Errors seen on the connections opened as countedAsEditor since the library was loaded.
int countedXErrors() noexcept;
// The server destroyed window with its parent: errors on it, counted already or still to
// come, are no fault of ours and are taken back or not counted.
void forgiveErrorsOn(XConnection* c, XID window) noexcept;

}  // namespace qv::platform
