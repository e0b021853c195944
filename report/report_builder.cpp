// The report's texts are assembled by concatenation rather than by a JSON library so that
// their layout (member order, indent, one member per line) is exactly the fixed one that
// readers of old reports expect; the library is used only to decide whether a state text
// is JSON and to quote one that is not.
#include "report/report_builder.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/canvas.h"

namespace qv::report {

namespace {

// strftime returns 0 when the result does not fit the buffer, which gives an empty string here.
// The two formats used in this file need 15 and 19 characters for a four-digit year.
std::string formatTime(const char* format, const std::tm& localTime) {
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, format, &localTime);
    return std::string(text, n);
}

// The error_code overload reports a failed lookup as false instead of throwing, so an id whose
// path cannot be examined counts as free and the search in uniqueReportId ends.
bool fileExists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// The comma is written unconditionally, so another member has to follow each call. The key goes in
// unescaped and must therefore be a plain literal.
void appendMember(std::string& out, std::string_view key, std::string_view value) {
    out += "  \"";
    out += key;
    out += "\": \"";
    // Values that are printable ASCII, as every id, name and version here is, come out
    // unchanged; anything else must not be able to break the JSON.
    out += escapeForJson(value);
    out += "\",\n";
}

void putLe16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void putLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    // The lowest byte goes first whatever the machine's own byte order, as BMP requires: 54
    // becomes 36 00 00 00 in hex.
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>((v >> shift) & 0xFF));
}

// File header plus info header. The sum is also the offset at which the pixel rows start, so
// bmpFile must write exactly this many bytes before them.
constexpr std::uint32_t kBmpHeadersBytes = 14 + 40;

}  // namespace

std::string reportIdBase(std::string_view productName, const std::tm& localTime) {
    std::string id(productName);
    id += '_';
    id += formatTime("%Y%m%d_%H%M%S", localTime);
    return id;
}

std::string timeStampText(const std::tm& localTime) {
    return formatTime("%Y-%m-%d %H:%M:%S", localTime);
}

std::string uniqueReportId(std::string_view base,
                           const std::function<bool(const std::string&)>& taken) {
    std::string id(base);
    for (int n = 2; taken(id); ++n) {
        // Each candidate is rebuilt from base; appending to the previous one would give base_2_3
        // instead of base_3.
        id = base;
        id += '_';
        id += std::to_string(n);
    }
    return id;
}

std::string uniqueReportIdIn(const std::filesystem::path& feedbackFolder, std::string_view base) {
    return uniqueReportId(base, [&](const std::string& id) {
        return fileExists(reportFilePath(feedbackFolder, id)) ||
               fileExists(screenshotFilePath(feedbackFolder, id));
    });
}

std::filesystem::path reportFilePath(const std::filesystem::path& feedbackFolder,
                                     std::string_view reportId) {
    // The extension is joined on as text because replace_extension would cut off whatever follows
    // a dot already in the id.
    return feedbackFolder / "reports" / (std::string(reportId) + ".json");
}

std::filesystem::path screenshotFilePath(const std::filesystem::path& feedbackFolder,
                                         std::string_view reportId) {
    return feedbackFolder / "screenshots" / (std::string(reportId) + ".bmp");
}

std::string screenshotReference(std::string_view reportId) {
    // Must stay in step with screenshotFilePath, since this is the same location relative to the
    // feedback folder. The slash is written out because the text serves as a Markdown link target.
    return "screenshots/" + std::string(reportId) + ".bmp";
}

std::string escapeForJson(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "  ";
        } else if (byte >= 0x20 && byte <= 0x7E) {
            out += c;
        }
    }
    return out;
}

std::string logTail(std::string_view logContent) {
    if (logContent.empty())
        return std::string(kNoFaults);
    // Cuts by bytes, so 1500 bytes lose their first 300 and the tail may begin in the middle of a
    // line or a UTF-8 character. In the JSON report escapeForJson drops such leftover bytes.
    if (logContent.size() > kLogTailBytes)
        logContent.remove_prefix(logContent.size() - kLogTailBytes);
    return std::string(logContent);
}

std::string readShieldLogTail(const std::filesystem::path& crashReportsFolder) {
    if (crashReportsFolder.empty())
        return std::string(kNoFolder);
    std::ifstream file(crashReportsFolder / "host_shield_log.txt", std::ios::binary);
    if (!file)
        return std::string(kNoFaults);
    // Only the tail is read, however large the log has grown.
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    // tellg gives -1 after a failed seek, so this covers an unreadable size as well as an empty
    // file.
    if (size <= 0)
        return std::string(kNoFaults);
    // A log of 5000 bytes is read from offset 3800, one of 800 bytes from 0. The comparison comes
    // first so that the subtraction cannot go below zero.
    const std::streamoff start =
        size > static_cast<std::streamoff>(kLogTailBytes) ? size - kLogTailBytes : 0;
    file.seekg(start);
    const std::string content{std::istreambuf_iterator<char>(file),
                              std::istreambuf_iterator<char>()};
    // If the log grew after its size was taken, content exceeds the limit and logTail trims it
    // again; if nothing could be read, logTail supplies the placeholder.
    return logTail(content);
}

std::string stateValueText(std::string_view stateText) {
    if (stateText.empty())
        return "{}";
    // accept checks the whole text without throwing or building a value. Valid JSON is then passed
    // on verbatim, keeping its own spacing and number formats.
    if (nlohmann::json::accept(stateText))
        return std::string(stateText);
    // The text gain=1 comes out as "gain=1" with the quotes. The replace handler matters because
    // dump's default one throws on invalid UTF-8.
    return nlohmann::json(std::string(stateText))
        .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string reportJson(const ReportInputs& in) {
    std::string out = "{\n";
    appendMember(out, "id", in.reportId);
    appendMember(out, "timestamp", in.timeStamp);
    appendMember(out, "plugin", in.productName);
    appendMember(out, "version", in.version);
    appendMember(out, "category", kCategory);
    appendMember(out, "host", in.hostLabel);
    appendMember(out, "message", kMessage);
    appendMember(out, "screenshot", in.screenshotRef);
    appendMember(out, "host_shield_log", in.logTail);
    // Written by hand because the state is a JSON value rather than a quoted string, and as the
    // last member it must have no trailing comma.
    out += "  \"state\": ";
    out += stateValueText(in.stateText);
    out += "\n}\n";
    return out;
}

std::string logRow(const ReportInputs& in) {
    const std::string shot = in.screenshotRef == kNoScreenshot
                                 ? std::string(kNoScreenshot)
                                 : "[" + in.screenshotRef + "](" + in.screenshotRef + ")";
    std::string row = "| " + in.timeStamp + " | **" + in.productName + "** v" + in.version +
                      " | `" + std::string(kCategory) + "` | Diagnostics snapshot captured | " +
                      shot + " | [View JSON](reports/" + in.reportId + ".json) |\n";
    return row;
}

std::string stateExcerpt(std::string_view stateText, std::string_view reportId) {
    if (stateText.size() <= kSummaryStateChars)
        return std::string(stateText);
    std::string out(stateText.substr(0, kSummaryStateChars));
    out += "\n... [Full JSON saved in ";
    out += reportId;
    out += ".json]";
    return out;
}

std::string clipboardSummary(const ReportInputs& in, std::string_view reportFileFullPath) {
    // Only this view is shortened; in.logTail keeps its full length for the report. A full tail of
    // 1200 bytes loses its first 960 here.
    std::string_view log = in.logTail;
    if (log.size() > kSummaryLogChars)
        log.remove_prefix(log.size() - kSummaryLogChars);
    std::string out;
    out += "### Quorvi Audio Diagnostic Report (`" + in.reportId + "`)\n";
    out += "- **Plugin**: " + in.productName + " v" + in.version + "\n";
    out += "- **Timestamp**: " + in.timeStamp + "\n";
    out += "- **Host**: " + in.hostLabel + "\n";
    out += "- **Local Report File**: `" + std::string(reportFileFullPath) + "`\n";
    out += "- **Host Shield Log**: `" + std::string(log) + "`\n\n";
    out += "**Describe what happened:**\n(Write a brief note here)\n\n";
    // The blank line after the summary tag ends the HTML block, so that Markdown renders the
    // fenced JSON inside it as code.
    out += "<details><summary>Telemetry State Snapshot</summary>\n\n```json\n";
    out += stateExcerpt(in.stateText, in.reportId);
    out += "\n```\n</details>\n";
    return out;
}

std::size_t bmpImageSize(int width, int height) noexcept {
    if (width <= 0 || height <= 0)
        return 0;
    // Rounds the row's bits up to whole 32-bit words: a width of 5 gives (120 + 31) / 32 = 4
    // words, or 16 bytes for 15 bytes of pixels. Widening before the multiplication keeps a large
    // width from overflowing int.
    const std::size_t rowBytes = (static_cast<std::size_t>(width) * 24 + 31) / 32 * 4;
    return rowBytes * static_cast<std::size_t>(height);
}

std::vector<std::uint8_t> bmpFile(const platform::Surface& surface) {
    const int width = surface.width();
    const int height = surface.height();
    const std::size_t imageSize = bmpImageSize(width, height);
    // The headers hold the sizes in 32 bits.
    if (imageSize == 0 || imageSize > std::numeric_limits<std::uint32_t>::max() - kBmpHeadersBytes)
        return {};
    // Divides without remainder, as imageSize is a whole number of rows, and height cannot be zero
    // once the size check has passed.
    const std::size_t rowBytes = imageSize / static_cast<std::size_t>(height);

    std::vector<std::uint8_t> out;
    out.reserve(kBmpHeadersBytes + imageSize);
    out.push_back('B');
    out.push_back('M');
    putLe32(out, static_cast<std::uint32_t>(kBmpHeadersBytes + imageSize));
    putLe16(out, 0);
    putLe16(out, 0);
    putLe32(out, kBmpHeadersBytes);

    putLe32(out, 40);
    putLe32(out, static_cast<std::uint32_t>(width));
    putLe32(out, static_cast<std::uint32_t>(height));  // positive: bottom-up rows
    putLe16(out, 1);
    putLe16(out, 24);
    putLe32(out, 0);  // no compression
    putLe32(out, static_cast<std::uint32_t>(imageSize));
    for (int i = 0; i < 4; ++i) putLe32(out, 0);

    // The last row is written first to match the positive height in the header; changing only one
    // of the two would turn the picture upside down.
    for (int y = height - 1; y >= 0; --y) {
        const std::size_t rowStart = out.size();
        for (int x = 0; x < width; ++x) {
            const platform::Argb p = surface.pixel(x, y);
            // BMP stores blue, green, red, which are the pixel's bytes from the lowest up:
            // 0xFF102030 is written as 30 20 10 and the top byte is left out.
            out.push_back(static_cast<std::uint8_t>(p & 0xFF));
            out.push_back(static_cast<std::uint8_t>((p >> 8) & 0xFF));
            out.push_back(static_cast<std::uint8_t>((p >> 16) & 0xFF));
        }
        // Fills the row with zero bytes up to its padded length: one byte for a width of 5, none
        // for a width of 4.
        out.resize(rowStart + rowBytes, 0);
    }
    return out;
}

bool writeBmpFile(const platform::Surface& surface, const std::filesystem::path& path) {
    const std::vector<std::uint8_t> bytes = bmpFile(surface);
    // Checked before the file is opened, so a surface that yields no bitmap does not create or
    // truncate anything at path.
    if (bytes.empty())
        return false;
    bool ok = false;
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        if (!file)
            return false;
        file.write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        // Closing explicitly flushes the buffered bytes while the result can still be checked; an
        // error such as a full disk may show only now, and the destructor would not report it.
        file.close();
        ok = !file.fail();
    }
    if (!ok) {
        // The outcome is already failure, so an error while removing the partial file is ignored.
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
    return ok;
}

}  // namespace qv::report
