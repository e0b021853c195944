// Edits of a saved state text that the tests need and no control offers: the live mode
// travels in the text only.
#pragma once

#include <string>

namespace qv::test {

// The version 4 text with its live-mode field (the fifteenth) set; the text as it was
// when it has no such field.
inline std::string withLiveMode(const std::string& text, bool live) {
    std::size_t at = 0;
    for (int field = 0; field < 14 && at != std::string::npos; ++field) at = text.find(':', at) + 1;
    if (at == 0 || at >= text.size())
        return text;
    const std::size_t end = text.find(':', at);
    std::string out = text;
    out.replace(at, (end == std::string::npos ? text.size() : end) - at, live ? "1" : "0");
    return out;
}

}  // namespace qv::test
