// The texts and files of a diagnostic report, apart from any window, clipboard or network:
// the report id, the JSON report, the screenshot bitmap, the Markdown log row and the
// clipboard summary.
//
// They are plain functions of their inputs so that the FEEDBACK button's operation only
// gathers inputs and writes results, and every byte it writes can be tested here. Two
// choices keep what is written usable whatever it holds: a report made in the same second
// as an earlier one gets a numbered id instead of overwriting it, and the JSON report stays
// valid JSON whatever log or state text it carries (a state text that is not JSON goes in
// as a JSON string). For ordinary inputs the texts are byte for byte the fixed layouts.
//
// Everything here runs on the editor (UI) thread, allocates, and never throws except
// std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::platform {
class Surface;
}

namespace qv::report {

inline constexpr std::string_view kCategory = "BUG REPORT";
// The host label of the VST 2.x build; the LV2 build says "QuorviVoice LV2".
inline constexpr std::string_view kHostLabel = "QuorviVoice VST2";
inline constexpr std::string_view kLv2HostLabel = "QuorviVoice LV2";
inline constexpr std::string_view kMessage =
    "Diagnostics snapshot captured from in-plugin FEEDBACK button";
// The screenshot reference when no screenshot was written.
inline constexpr std::string_view kNoScreenshot = "None";
// Log tails that stand for "no log": an absent or empty log file, an unknown folder.
inline constexpr std::string_view kNoFaults = "None (Zero Faults)";
inline constexpr std::string_view kNoFolder = "None";

// Bytes of the end of the Host shield log that a report carries (before escaping).
inline constexpr std::size_t kLogTailBytes = 1200;
// Characters of the log tail shown in the clipboard summary (not escaped).
inline constexpr std::size_t kSummaryLogChars = 240;
// Characters of the state text shown in the clipboard summary; the report has it whole.
inline constexpr std::size_t kSummaryStateChars = 1400;

// "<product>_%Y%m%d_%H%M%S" of a local time, e.g. "QuorviVoice_20260105_142233".
std::string reportIdBase(std::string_view productName, const std::tm& localTime);
// "%Y-%m-%d %H:%M:%S" of a local time.
std::string timeStampText(const std::tm& localTime);

// base when taken(base) is false, else the first of base + "_2", base + "_3", ... that is
// not taken. taken is called with whole candidate ids.
std::string uniqueReportId(std::string_view base,
                           const std::function<bool(const std::string&)>& taken);
// uniqueReportId with an id taken when feedbackFolder/reports/<id>.json or
// feedbackFolder/screenshots/<id>.bmp exists, so that no earlier report or screenshot is
// overwritten. The folder need not exist.
std::string uniqueReportIdIn(const std::filesystem::path& feedbackFolder, std::string_view base);

// "reports/<id>.json" and "screenshots/<id>.bmp" under the feedback folder.
std::filesystem::path reportFilePath(const std::filesystem::path& feedbackFolder,
                                     std::string_view reportId);
std::filesystem::path screenshotFilePath(const std::filesystem::path& feedbackFolder,
                                         std::string_view reportId);
// "screenshots/<id>.bmp": the reference written into the report and the log row.
std::string screenshotReference(std::string_view reportId);

// A text made safe inside a JSON string: quote and backslash escaped, line feed as "\n",
// tab as two blanks; carriage returns, other control bytes and every byte above 0x7E
// dropped. The result is printable ASCII only.
std::string escapeForJson(std::string_view text);

// The last min(size, kLogTailBytes) bytes of a log file's content; kNoFaults when it is
// empty.
std::string logTail(std::string_view logContent);
// logTail of crashReportsFolder/host_shield_log.txt; kNoFaults when the file is absent or
// empty, kNoFolder when crashReportsFolder is empty (no per-user folder).
std::string readShieldLogTail(const std::filesystem::path& crashReportsFolder);

// What a report is made of. logTail is the raw tail (readShieldLogTail), unescaped.
struct ReportInputs {
    std::string reportId;
    std::string timeStamp;
    std::string productName;
    std::string version;
    std::string hostLabel = std::string(kHostLabel);  // the plug-in format that hosts it
    std::string screenshotRef;                        // screenshotReference(id), or kNoScreenshot
    std::string logTail;
    std::string stateText;  // empty stands for "{}"
};

// The state member's value: "{}" for an empty text, the text itself when it is JSON, else
// the text as a JSON string (ASCII, with "\uXXXX" escapes; invalid UTF-8 replaced).
std::string stateValueText(std::string_view stateText);

// The JSON report: "{", one member per line with a two-space indent in the order id,
// timestamp, plugin, version, category, host, message, screenshot, host_shield_log,
// state, then "}" and a line feed. Always parses as JSON.
std::string reportJson(const ReportInputs& in);

// One row of FEEDBACK_LOG.md, ending in a line feed.
std::string logRow(const ReportInputs& in);

// The state text as the clipboard shows it: cut to kSummaryStateChars with a note naming
// the report file when longer.
std::string stateExcerpt(std::string_view stateText, std::string_view reportId);
// The Markdown summary for the clipboard; reportFileFullPath is where the JSON report was
// written.
std::string clipboardSummary(const ReportInputs& in, std::string_view reportFileFullPath);

// The screenshot as a 24-bit bottom-up BMP file: 14-byte file header, 40-byte info
// header, rows padded to 4 bytes. Alpha is not kept. Empty for a surface without pixels.
std::vector<std::uint8_t> bmpFile(const platform::Surface& surface);
// Bytes of the pixel rows of a width x height 24-bit BMP; 0 for a size <= 0.
std::size_t bmpImageSize(int width, int height) noexcept;
// Writes bmpFile(surface) to path; false, with nothing left behind, on any failure.
bool writeBmpFile(const platform::Surface& surface, const std::filesystem::path& path);

}  // namespace qv::report
