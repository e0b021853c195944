// Edits of a saved state text that the tests need and no control offers: the live mode
// travels in the text only.
#pragma once

#include <string>

namespace qv::test {

// The version 4 text with its field number `field` (counted from 0) set to value; the
// text as it was when it has no such field.
inline std::string withField(const std::string& text, int field, const char* value) {
    std::size_t at = 0;
    for (int f = 0; f < field && at != std::string::npos; ++f) at = text.find(':', at) + 1;
    if (at == 0 || at >= text.size())
        return text;
    const std::size_t end = text.find(':', at);
    std::string out = text;
    out.replace(at, (end == std::string::npos ? text.size() : end) - at, value);
    return out;
}

// The live-mode field (the fifteenth).
inline std::string withLiveMode(const std::string& text, bool live) {
    return withField(text, 14, live ? "1" : "0");
}

// The formant mode (the sixteenth), natural or classic.
inline std::string withNaturalFormants(const std::string& text, bool natural) {
    return withField(text, 15, natural ? "1" : "0");
}

// The correction style (the seventeenth), natural or classic.
inline std::string withNaturalCorrection(const std::string& text, bool natural) {
    return withField(text, 16, natural ? "1" : "0");
}

}  // namespace qv::test
