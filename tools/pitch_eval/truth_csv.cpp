// Truth CSV parsing. std::from_chars reads the numbers, so the locale cannot change what a
// file means, and a field must be a number from its first to its last character: "1.5x" or
// an empty field is an error, not a silent 1.5 or 0.
#include "tools/pitch_eval/truth_csv.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qv::pitch_eval {
namespace {

// Turns the text of a truth track into frames in one forward pass, stopping at the first malformed
// line with an exception that names the source and line. readTruthCsv loads the whole file and
// hands it to parseTruthCsv, which cuts lines off the front of a view, splits them into fields and
// checks each value before storing the frame. The fields are views into that text, so it must
// outlive the parse; the returned frames hold only numbers.
constexpr std::string_view kHeader = "time_s,f0_hz,voiced";

[[noreturn]] void fail(const std::string& source, std::size_t line, const std::string& what) {
    throw std::runtime_error(source + ":" + std::to_string(line) + ": " + what);
}

bool parseNumber(std::string_view field, double& value) {
    if (field.empty()) {
        return false;
    }
    const auto result = std::from_chars(field.data(), field.data() + field.size(), value);
    // from_chars accepts "inf" and "nan" as numbers, hence the finite check; it takes no leading
    // space or plus sign, so those fields fail as well.
    return result.ec == std::errc() && result.ptr == field.data() + field.size() &&
           std::isfinite(value);
}

// Splits line into exactly three comma-separated fields.
bool splitFields(std::string_view line, std::string_view (&fields)[3]) {
    for (int i = 0; i < 2; ++i) {
        const std::size_t comma = line.find(',');
        if (comma == std::string_view::npos) {
            return false;
        }
        fields[i] = line.substr(0, comma);
        line.remove_prefix(comma + 1);
    }
    fields[2] = line;
    // For "a,b,c,d" the remainder after two cuts is "c,d", and the comma left in it marks the
    // extra field.
    return line.find(',') == std::string_view::npos;
}

}  // namespace

std::vector<TruthFrame> parseTruthCsv(std::string_view text, const std::string& sourceName) {
    std::vector<TruthFrame> frames;
    std::size_t lineNumber = 0;
    bool sawHeader = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Removing the newline with its line means a final newline leaves nothing behind, while a
        // second one yields an empty line and is refused below.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (!sawHeader) {
            if (line != kHeader) {
                fail(sourceName, lineNumber,
                     "expected the header \"" + std::string(kHeader) + "\"");
            }
            sawHeader = true;
            continue;
        }
        if (line.empty()) {
            fail(sourceName, lineNumber, "empty line");
        }
        std::string_view fields[3];
        if (!splitFields(line, fields)) {
            fail(sourceName, lineNumber, "expected 3 comma-separated fields");
        }
        TruthFrame frame;
        if (!parseNumber(fields[0], frame.timeSeconds)) {
            fail(sourceName, lineNumber, "time_s is not a number");
        }
        if (!parseNumber(fields[1], frame.f0Hz)) {
            fail(sourceName, lineNumber, "f0_hz is not a number");
        }
        if (fields[2] != "0" && fields[2] != "1") {
            fail(sourceName, lineNumber, "voiced must be 0 or 1");
        }
        frame.voiced = fields[2] == "1";
        // An unvoiced row may carry zero or a positive f0, which is stored as given.
        if (frame.voiced ? !(frame.f0Hz > 0) : frame.f0Hz < 0) {
            fail(sourceName, lineNumber,
                 frame.voiced ? "f0_hz must be positive on a voiced frame"
                              : "f0_hz must not be negative");
        }
        // Only neighbouring rows need comparing, since each accepted row is later than all before
        // it; a repeated time is refused.
        if (!frames.empty() && !(frame.timeSeconds > frames.back().timeSeconds)) {
            fail(sourceName, lineNumber, "time_s does not increase");
        }
        frames.push_back(frame);
    }
    // Reached only for empty text, because any first line either matches the header or has already
    // thrown.
    if (!sawHeader) {
        fail(sourceName, 1, "empty file, expected the header \"" + std::string(kHeader) + "\"");
    }
    return frames;
}

std::vector<TruthFrame> readTruthCsv(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    }
    std::ostringstream text;
    // An empty file sets the fail state on text, not on in, so it passes the check below and is
    // reported by the parser as a missing header.
    text << in.rdbuf();
    if (in.bad()) {
        throw std::runtime_error("cannot read " + path);
    }
    return parseTruthCsv(text.str(), path);
}

}  // namespace qv::pitch_eval
