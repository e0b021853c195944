// The editor window's side of the X selections (CLIPBOARD and PRIMARY): taking them,
// answering other clients' requests for the text, and knowing when another owner took over.
//
// An X selection holds no data: its owner is a window, and every paste asks that window's
// client to convert the text on the spot. So a text offered here can be pasted only while
// the window that owns the selection exists; when it is destroyed the server forgets the
// owner and a paste finds nothing. Texts are sent in one property (no INCR transfers), so
// they are capped at kMaxSelectionBytes.
//
// Internal to platform/: it names Xlib types. [ui] All of it runs on the window's thread.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <string>

namespace qv::platform {

constexpr std::size_t kMaxSelectionBytes = 256 * 1024;

// A server time stamp for ownership requests, from a zero-length property change on
// `window` (which must be ours) and the PropertyNotify it causes. Other events that arrive
// meanwhile stay queued. CurrentTime if the notice never came.
Time serverTime(Display* display, Window window);

// Makes `window` the owner of CLIPBOARD and PRIMARY as of `time`. True only if the server
// agreed for both; a selection we got while the other was refused is given back.
bool takeTextSelections(Display* display, Window window, Time time);

// True for the two selections takeTextSelections takes.
bool isTextSelection(Display* display, Atom selection);

// Converts `text` (UTF-8) for the requestor and tells it with a SelectionNotify: TARGETS,
// UTF8_STRING, TEXT and STRING (ISO 8859-1, '?' for what it cannot hold); anything else,
// or a text over kMaxSelectionBytes, is refused with property None. A request dated before
// `ownedSince` is refused too: it was meant for the previous owner.
void answerSelectionRequest(Display* display, const XSelectionRequestEvent& request,
                            const std::string& text, Time ownedSince);

// Tells the requestor there is nothing: a selection we no longer own, say.
void refuseSelectionRequest(Display* display, const XSelectionRequestEvent& request);

// The text as ISO 8859-1: code points above U+00FF and malformed UTF-8 become '?'.
std::string latin1Of(const std::string& utf8);

// True if server time `a` is earlier than `b`, across the 32-bit wrap.
bool timeBefore(Time a, Time b) noexcept;

}  // namespace qv::platform
