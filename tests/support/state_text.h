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

// This build's text with its formant mode (the last field) set to natural or classic.
inline std::string withNaturalFormants(const std::string& text, bool natural) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return text;
    return text.substr(0, colon + 1) + (natural ? "1" : "0");
}

}  // namespace qv::test
