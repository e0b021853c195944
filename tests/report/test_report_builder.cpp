/*
 * Checks the pieces a feedback report is put together from, one at a time and mostly against exact
 * text or bytes. An id is derived from product and time and numbered until it is free; it then
 * names the JSON file, the bitmap and the links in the log row. The texts are built from one
 * ReportInputs, which sampleInputs fills and a test alters in the field it is about. Log and state
 * are treated differently: the log is cut and stripped of awkward bytes, while the state is
 * carried whole into the JSON and shortened for the clipboard. The bitmap tests read the bytes
 * back with small decoders of their own, so that an error in the writer is not repeated in the
 * check.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/canvas.h"
#include "report/report_builder.h"
#include "report_test_support.h"

namespace qv::report {
namespace {

// tm_year counts from 1900 and tm_mon from 0, so this is 5 January 2026, 14:22:33. The broken-down
// time is passed on directly, and no time zone comes into it.
std::tm sampleTime() {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 5;
    t.tm_hour = 14;
    t.tm_min = 22;
    t.tm_sec = 33;
    return t;
}

ReportInputs sampleInputs() {
    ReportInputs in;
    in.reportId = "QuorviVoice_20260105_142233";
    in.timeStamp = "2026-01-05 14:22:33";
    in.productName = "QuorviVoice";
    in.version = "4.3.1";
    // Derived from the id once. A test that changes reportId afterwards keeps this reference
    // unless it sets it again.
    in.screenshotRef = screenshotReference(in.reportId);
    in.logTail = "None (Zero Faults)";
    in.stateText = "{}";
    return in;
}

// Puts a little-endian number together byte by byte, whatever the machine's own order. The top
// byte is widened to unsigned first, since shifting a value such as 0xFF left by 24 would not fit
// a signed int. The caller makes sure that at + 3 is inside the vector.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// A log of the given size whose bytes tell their position, so a tail can be checked.
std::string numberedLog(std::size_t bytes) {
    // The letters repeat every 26 bytes, so a tail that starts one byte off begins with the wrong
    // letter. In a 5000-byte log the last 1200 bytes start at 3800, and 3800 % 26 = 4 gives 'e'.
    std::string log;
    for (std::size_t i = 0; i < bytes; ++i) log += static_cast<char>('a' + i % 26);
    return log;
}

TEST(ReportId, FollowsProductAndLocalTime) {
    EXPECT_EQ(reportIdBase("QuorviVoice", sampleTime()), "QuorviVoice_20260105_142233");
    EXPECT_EQ(timeStampText(sampleTime()), "2026-01-05 14:22:33");
}

TEST(ReportId, UnchangedWhenFree) {
    ScratchFolder folder;
    EXPECT_EQ(uniqueReportIdIn(folder.path(), "QuorviVoice_20260105_142233"),
              "QuorviVoice_20260105_142233");
    // A feedback folder that does not exist yet counts as having no ids taken; it is not an error.
    EXPECT_EQ(uniqueReportIdIn(folder.path() / "absent", "X_1"), "X_1");
}

TEST(ReportId, SecondReportInTheSameSecondGetsANumberAndItsOwnFile) {
    ScratchFolder folder;
    const std::string base = reportIdBase("QuorviVoice", sampleTime());
    ReportInputs in = sampleInputs();

    const std::string first = uniqueReportIdIn(folder.path(), base);
    in.reportId = first;
    // The written file is what makes the id count as taken for the next request.
    writeText(reportFilePath(folder.path(), first), reportJson(in));

    const std::string second = uniqueReportIdIn(folder.path(), base);
    EXPECT_EQ(second, base + "_2");
    in.reportId = second;
    writeText(reportFilePath(folder.path(), second), reportJson(in));

    EXPECT_EQ(uniqueReportIdIn(folder.path(), base), base + "_3");
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder.path() / "reports")) {
        (void)entry;
        ++files;
    }
    // Two files after three requests: asking for the "_3" id did not create a report by itself.
    EXPECT_EQ(files, 2u);
    EXPECT_EQ(nlohmann::json::parse(readBytes(reportFilePath(folder.path(), first)))["id"], first);
    EXPECT_EQ(nlohmann::json::parse(readBytes(reportFilePath(folder.path(), second)))["id"],
              second);
}

// An id names two files, so it is free only if neither exists. The number is added to the whole
// base, which makes "P_1_2" out of "P_1" and not "P_2".
TEST(ReportId, AScreenshotAloneAlsoTakesTheId) {
    ScratchFolder folder;
    writeText(screenshotFilePath(folder.path(), "P_1"), "BM");
    EXPECT_EQ(uniqueReportIdIn(folder.path(), "P_1"), "P_1_2");
}

TEST(ReportId, SkipsEveryTakenNumber) {
    // The test for taken ids is passed in, so the numbering can be checked without files. The
    // unnumbered id counts as the first, hence the suffixes begin at _2.
    const auto taken = [](const std::string& id) {
        return id == "A" || id == "A_2" || id == "A_3";
    };
    EXPECT_EQ(uniqueReportId("A", taken), "A_4");
}

TEST(ReportPaths, UnderTheFeedbackFolder) {
    EXPECT_EQ(reportFilePath("/f", "Q_1"), fs::path("/f/reports/Q_1.json"));
    EXPECT_EQ(screenshotFilePath("/f", "Q_1"), fs::path("/f/screenshots/Q_1.bmp"));
    EXPECT_EQ(screenshotReference("Q_1"), "screenshots/Q_1.bmp");
}

TEST(EscapeForJson, QuotesBackslashesAndLineFeeds) {
    EXPECT_EQ(escapeForJson("say \"hi\"\\ok\nnext"), "say \\\"hi\\\"\\\\ok\\nnext");
}

// The input is split into several literals because a hex escape takes in every hex digit that
// follows: \xA9 directly before d would be read as one longer escape. Of the control characters,
// the tab turns into blanks and the line feed into \n, while 0x01 and 0x7F vanish.
TEST(EscapeForJson, TabsBecomeTwoBlanksCarriageReturnsAndNonAsciiBytesAreDropped) {
    EXPECT_EQ(escapeForJson("a\tb\r\nc\xC3\xA9"
                            "d\x01\x7F"
                            "e\xFF"),
              "a  b\\ncde");
}

TEST(LogTail, LastBytesOfTheFile) {
    ScratchFolder folder;
    // An empty path gives plain "None", which differs from the text for a folder whose log is
    // absent or empty.
    EXPECT_EQ(readShieldLogTail({}), "None");
    EXPECT_EQ(readShieldLogTail(folder.path()), "None (Zero Faults)");
    writeText(folder.path() / "host_shield_log.txt", "");
    EXPECT_EQ(readShieldLogTail(folder.path()), "None (Zero Faults)");
    const std::string log = numberedLog(5000);
    writeText(folder.path() / "host_shield_log.txt", log);
    // 5000 - 1200 = 3800, so the tail is the last 1200 bytes; the shorter log below comes back
    // whole, with its line feed.
    EXPECT_EQ(readShieldLogTail(folder.path()), log.substr(5000 - 1200));
    writeText(folder.path() / "host_shield_log.txt", "short\n");
    EXPECT_EQ(readShieldLogTail(folder.path()), "short\n");
}

// Pins the order of the fields, the indentation and the final line feed. Parsing alone would
// accept the same content in another layout.
TEST(ReportJson, ExactLayout) {
    const std::string expected =
        "{\n"
        "  \"id\": \"QuorviVoice_20260105_142233\",\n"
        "  \"timestamp\": \"2026-01-05 14:22:33\",\n"
        "  \"plugin\": \"QuorviVoice\",\n"
        "  \"version\": \"4.3.1\",\n"
        "  \"category\": \"BUG REPORT\",\n"
        "  \"host\": \"QuorviVoice VST2\",\n"
        "  \"message\": \"Diagnostics snapshot captured from in-plugin FEEDBACK button\",\n"
        "  \"screenshot\": \"screenshots/QuorviVoice_20260105_142233.bmp\",\n"
        "  \"host_shield_log\": \"None (Zero Faults)\",\n"
        "  \"state\": {}\n"
        "}\n";
    const std::string text = reportJson(sampleInputs());
    EXPECT_EQ(text, expected);
    EXPECT_TRUE(nlohmann::json::parse(text).is_object());
}

TEST(ReportJson, NoScreenshotAndEmptyState) {
    ReportInputs in = sampleInputs();
    in.screenshotRef = std::string(kNoScreenshot);
    // An empty state text has to become an empty object, since nothing after the "state" key would
    // make the whole report invalid JSON.
    in.stateText.clear();
    const nlohmann::json j = nlohmann::json::parse(reportJson(in));
    EXPECT_EQ(j["screenshot"], "None");
    EXPECT_TRUE(j["state"].is_object());
    EXPECT_TRUE(j["state"].empty());
}

TEST(ReportJson, LongLogCarriesTheLast1200BytesEscaped) {
    ScratchFolder folder;
    const std::string log = numberedLog(5000);
    writeText(folder.path() / "host_shield_log.txt", log);
    ReportInputs in = sampleInputs();
    in.logTail = readShieldLogTail(folder.path());
    const nlohmann::json j = nlohmann::json::parse(reportJson(in));
    const std::string carried = j["host_shield_log"];
    // The log consists of letters, which escaping leaves as they are, so the carried size equals
    // the size of the tail.
    EXPECT_EQ(carried.size(), 1200u);
    EXPECT_EQ(carried, log.substr(5000 - 1200));
}

TEST(ReportJson, LogWithTabsCarriageReturnsNonAsciiQuotesAndBackslashesStaysValid) {
    ReportInputs in = sampleInputs();
    // In the result the tab is two blanks, the carriage return is gone and the line feed stays.
    // The three-byte check mark and the two bytes after it are dropped, but the blanks around them
    // are kept, which is why three blanks stand before "end".
    in.logTail = "[fault]\tcode=\"0xC0000005\"\r\npath C:\\x \xE2\x9C\x93 \xFF\x80 end\x07";
    const std::string text = reportJson(in);
    EXPECT_NE(
        text.find(
            "\"host_shield_log\": \"[fault]  code=\\\"0xC0000005\\\"\\npath C:\\\\x   end\",\n"),
        std::string::npos)
        << text;
    const nlohmann::json j = nlohmann::json::parse(text);
    EXPECT_EQ(j["host_shield_log"], "[fault]  code=\"0xC0000005\"\npath C:\\x   end");
}

TEST(ReportJson, LogOfQuotesOnlyDoublesInLength) {
    ReportInputs in = sampleInputs();
    // The cut to 1200 bytes comes before the escaping, so 1200 quotes become 2400 characters in
    // the file and parse back to 1200. Cut afterwards, the same limit would leave 600 of them.
    in.logTail = logTail(std::string(5000, '"'));
    const std::string text = reportJson(in);
    const nlohmann::json j = nlohmann::json::parse(text);
    EXPECT_EQ(j["host_shield_log"], std::string(1200, '"'));
    EXPECT_NE(text.find(escapeForJson(std::string(1200, '"'))), std::string::npos);
}

TEST(ReportJson, ValidStateIsInsertedAsItIs) {
    ReportInputs in = sampleInputs();
    in.stateText = "{\"gain\": 0.5, \"list\": [1, 2, 3]}";
    const std::string text = reportJson(in);
    // The blanks inside the state are part of the expected text: it is inserted as written and not
    // parsed and printed anew.
    EXPECT_NE(text.find("  \"state\": {\"gain\": 0.5, \"list\": [1, 2, 3]}\n}\n"),
              std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(text)["state"]["gain"], 0.5);
    // A bare number is a complete JSON value too, so it must come back as the number 42 and not as
    // a string.
    in.stateText = "42";
    EXPECT_EQ(nlohmann::json::parse(reportJson(in))["state"], 42);
}

TEST(ReportJson, StateThatIsNotJsonBecomesAString) {
    ReportInputs in = sampleInputs();
    // "{} {}" begins with a valid value but has more behind it, so it does not count as JSON. The
    // fourth text has a tab, a carriage return and a two-byte letter that must survive here,
    // although the log's escaping would alter or drop them.
    for (const std::string& state : {std::string("not json"), std::string("{\"open\": "),
                                     std::string("{} {}"), std::string("a\tb\r\n\"c\"\\ \xC3\xA9"),
                                     std::string("bad utf8 \xFF\xFE"), std::string("\x01\x02")}) {
        in.stateText = state;
        const std::string text = reportJson(in);
        nlohmann::json j;
        ASSERT_NO_THROW(j = nlohmann::json::parse(text)) << text;
        ASSERT_TRUE(j["state"].is_string());
        // Bytes that are not valid UTF-8 cannot come back unchanged from JSON, so for that text it
        // is enough that the result is a string and parses.
        if (state.find('\xFF') == std::string::npos) {
            EXPECT_EQ(j["state"], state);
        }
    }
}

TEST(ReportJson, StateOf2000CharactersIsCarriedWhole) {
    ReportInputs in = sampleInputs();
    // The wrapping takes 12 characters, ten before the blob and two after it, so 1988 letters
    // bring the text to exactly 2000.
    in.stateText = "{\"blob\": \"" + std::string(2000 - 12, 'x') + "\"}";
    ASSERT_EQ(in.stateText.size(), 2000u);
    const std::string text = reportJson(in);
    EXPECT_NE(text.find(in.stateText), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(text)["state"]["blob"].get<std::string>().size(), 1988u);
    // Not JSON, and just as long: carried whole as a string.
    in.stateText = std::string(2000, 'y');
    EXPECT_EQ(nlohmann::json::parse(reportJson(in))["state"], std::string(2000, 'y'));
}

TEST(LogRow, WithAndWithoutScreenshot) {
    ReportInputs in = sampleInputs();
    EXPECT_EQ(logRow(in),
              "| 2026-01-05 14:22:33 | **QuorviVoice** v4.3.1 | `BUG REPORT` | Diagnostics "
              "snapshot captured | [screenshots/QuorviVoice_20260105_142233.bmp](screenshots/"
              "QuorviVoice_20260105_142233.bmp) | [View JSON](reports/"
              "QuorviVoice_20260105_142233.json) |\n");
    // Without a picture the cell holds the bare word, not a link that would lead nowhere.
    in.screenshotRef = "None";
    EXPECT_EQ(logRow(in),
              "| 2026-01-05 14:22:33 | **QuorviVoice** v4.3.1 | `BUG REPORT` | Diagnostics "
              "snapshot captured | None | [View JSON](reports/"
              "QuorviVoice_20260105_142233.json) |\n");
}

TEST(ClipboardSummary, ExactText) {
    const std::string expected =
        "### Quorvi Audio Diagnostic Report (`QuorviVoice_20260105_142233`)\n"
        "- **Plugin**: QuorviVoice v4.3.1\n"
        "- **Timestamp**: 2026-01-05 14:22:33\n"
        "- **Host**: QuorviVoice VST2\n"
        "- **Local Report File**: `/r/QuorviVoice_20260105_142233.json`\n"
        "- **Host Shield Log**: `None (Zero Faults)`\n\n"
        "**Describe what happened:**\n(Write a brief note here)\n\n"
        "<details><summary>Telemetry State Snapshot</summary>\n\n```json\n"
        "{}\n```\n</details>\n";
    // The report path is printed as it is passed in, independent of the id, and the empty state
    // object goes into the JSON block unchanged.
    EXPECT_EQ(clipboardSummary(sampleInputs(), "/r/QuorviVoice_20260105_142233.json"), expected);
}

TEST(ClipboardSummary, LongLogShowsItsLast240CharactersUnescaped) {
    ReportInputs in = sampleInputs();
    std::string log = numberedLog(5000);
    // Position 4900 is inside the last 240 characters, which start at 4760. The quote must
    // therefore appear in the summary without a backslash, unlike in the JSON file.
    log[4900] = '"';
    in.logTail = logTail(log);
    const std::string summary = clipboardSummary(in, "/r/x.json");
    EXPECT_NE(summary.find("- **Host Shield Log**: `" + log.substr(5000 - 240) + "`\n\n"),
              std::string::npos);
    // One character more than the limit must not be found, which proves that the cut is at 240 and
    // not merely somewhere before it.
    EXPECT_EQ(summary.find(log.substr(5000 - 241)), std::string::npos);
}

TEST(ClipboardSummary, StateOf2000CharactersIsCutTo1400) {
    ReportInputs in = sampleInputs();
    in.stateText = std::string(2000, 's');
    const std::string summary = clipboardSummary(in, "/r/x.json");
    // The note after the cut names the JSON file by the report id, so a reader of the pasted text
    // knows where the rest is.
    EXPECT_NE(summary.find("```json\n" + std::string(1400, 's') +
                           "\n... [Full JSON saved in QuorviVoice_20260105_142233.json]\n```\n"),
              std::string::npos);
    EXPECT_EQ(summary.find(std::string(1401, 's')), std::string::npos);
    // Exactly 1400 characters is still short enough: the text comes back without the note.
    EXPECT_EQ(stateExcerpt(std::string(1400, 's'), "id"), std::string(1400, 's'));
}

TEST(Bmp, ImageSizePadsRowsToFourBytes) {
    // A pixel takes three bytes and a row is filled up to a multiple of four: 1 pixel gives 3 and
    // so 4, 3 pixels give 9 and so 12, 5 give 15 and so 16. Rows of 4 and of 1180 pixels, 12 and
    // 3540 bytes, need no filling.
    EXPECT_EQ(bmpImageSize(1, 1), 4u);
    EXPECT_EQ(bmpImageSize(3, 2), 2u * 12u);
    EXPECT_EQ(bmpImageSize(4, 1), 12u);
    EXPECT_EQ(bmpImageSize(5, 1), 16u);
    EXPECT_EQ(bmpImageSize(1180, 680), 680u * 3540u);
    EXPECT_EQ(bmpImageSize(0, 10), 0u);
}

void checkHeaders(const std::vector<std::uint8_t>& b, int width, int height) {
    const std::uint32_t image = static_cast<std::uint32_t>(bmpImageSize(width, height));
    // Comes first because the reads below index the vector without a check. A failure here leaves
    // this helper alone; the calling test goes on.
    ASSERT_EQ(b.size(), 54u + image);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(le32(b, 2), 54u + image);
    EXPECT_EQ(le16(b, 6), 0);
    EXPECT_EQ(le16(b, 8), 0);
    // The pixels start after the 14-byte file header and the 40-byte info header, 54 in all.
    EXPECT_EQ(le32(b, 10), 54u);
    EXPECT_EQ(le32(b, 14), 40u);
    EXPECT_EQ(static_cast<std::int32_t>(le32(b, 18)), width);
    // A positive height means that the rows are stored from the bottom up, the order bmpPixel and
    // the row checks below depend on.
    EXPECT_EQ(static_cast<std::int32_t>(le32(b, 22)), height);
    EXPECT_EQ(le16(b, 26), 1);
    EXPECT_EQ(le16(b, 28), 24);
    EXPECT_EQ(le32(b, 30), 0u);
    EXPECT_EQ(le32(b, 34), image);
    // The last four fields of the info header, resolution and palette counts, are zero.
    for (std::size_t at = 38; at < 54; at += 4) EXPECT_EQ(le32(b, at), 0u);
}

// (B, G, R) of surface pixel (x, y) in the file, counting rows from the bottom.
platform::Argb bmpPixel(const std::vector<std::uint8_t>& b, int width, int height, int x, int y) {
    // Integer division rounds the row up to a multiple of four: for width 3, (9 + 3) / 4 * 4 = 12.
    const std::size_t row = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
    // In a picture of 1180 by 680, the pixel (0, 679) is at 54 and (0, 0) at 54 + 3540 * 679 =
    // 2403714.
    const std::size_t at = 54 + row * static_cast<std::size_t>(height - 1 - y) + 3u * x;
    // The file stores blue, green, red and no alpha, so the result is given a full alpha to
    // compare with opaque colours.
    return 0xFF000000u | (b[at + 2] << 16) | (b[at + 1] << 8) | b[at];
}

TEST(Bmp, SmallSurfaceHeadersPaddingAndBottomUpRows) {
    auto surface = platform::Surface::create(3, 2);
    ASSERT_TRUE(surface);
    {
        // The inner block ends the canvas before bmpFile reads the surface.
        platform::Canvas canvas(*surface);
        canvas.clear(0xFF102030);
        canvas.fillRect({0, 0, 1, 1}, platform::Brush::solid(0xFFFF0000));
        canvas.fillRect({2, 1, 1, 1}, platform::Brush::solid(0xFF0000FF));
    }
    const std::vector<std::uint8_t> b = bmpFile(*surface);
    checkHeaders(b, 3, 2);
    // The first row in the file is the surface's bottom row.
    const std::vector<std::uint8_t> bottom = {0x30, 0x20, 0x10, 0x30, 0x20, 0x10,
                                              0xFF, 0x00, 0x00, 0,    0,    0};
    const std::vector<std::uint8_t> top = {0x00, 0x00, 0xFF, 0x30, 0x20, 0x10,
                                           0x30, 0x20, 0x10, 0,    0,    0};
    // One row is 3 * 3 = 9 bytes and three of filling, so the bottom row covers bytes 54 to 65 and
    // the top row begins at 66.
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 54, b.begin() + 66), bottom);
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 66, b.end()), top);
}

TEST(Bmp, EditorSizedSurface) {
    constexpr int kW = 1180;
    constexpr int kH = 680;
    auto surface = platform::Surface::create(kW, kH);
    ASSERT_TRUE(surface);
    {
        platform::Canvas canvas(*surface);
        canvas.clear(0xFF000000);
        // Three corners get different colours and the fourth stays black, so a flip in either
        // direction puts a wrong colour into at least one of them.
        canvas.fillRect({0, 0, 10, 10}, platform::Brush::solid(0xFFFF0000));
        canvas.fillRect({kW - 10, 0, 10, 10}, platform::Brush::solid(0xFF00FF00));
        canvas.fillRect({0, kH - 10, 10, 10}, platform::Brush::solid(0xFF0000FF));
        canvas.fillRect({600, 300, 20, 20}, platform::Brush::solid(0xFF806040));
    }
    const std::vector<std::uint8_t> b = bmpFile(*surface);
    checkHeaders(b, kW, kH);
    for (const auto& [x, y] :
         {std::pair{0, 0}, {kW - 1, 0}, {0, kH - 1}, {kW - 1, kH - 1}, {605, 305}, {500, 500}}) {
        EXPECT_EQ(bmpPixel(b, kW, kH, x, y), surface->pixel(x, y) | 0xFF000000u) << x << "," << y;
    }
    // Comparing with fixed colours as well catches the case where surface->pixel and the file
    // agree on the same wrong position.
    EXPECT_EQ(bmpPixel(b, kW, kH, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(bmpPixel(b, kW, kH, kW - 1, 0), 0xFF00FF00u);
    EXPECT_EQ(bmpPixel(b, kW, kH, 0, kH - 1), 0xFF0000FFu);
    EXPECT_EQ(bmpPixel(b, kW, kH, kW - 1, kH - 1), 0xFF000000u);
    EXPECT_EQ(bmpPixel(b, kW, kH, 605, 305), 0xFF806040u);
    // The file's first bytes of pixels are the surface's bottom-left corner: blue.
    EXPECT_EQ(b[54], 0xFF);
    EXPECT_EQ(b[55], 0x00);
    EXPECT_EQ(b[56], 0x00);
}

TEST(Bmp, WriteFile) {
    ScratchFolder folder;
    auto surface = platform::Surface::create(5, 3);
    ASSERT_TRUE(surface);
    const fs::path path = screenshotFilePath(folder.path(), "Q_1");
    // writeBmpFile does not make folders, as the second half of this test shows.
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(writeBmpFile(*surface, path));
    EXPECT_EQ(readBytes(path), bmpFile(*surface));
    // Five pixels take 15 bytes, filled up to 16; three rows and the headers make 54 + 48 = 102
    // bytes.
    EXPECT_EQ(fs::file_size(path), 54u + bmpImageSize(5, 3));
    const fs::path nowhere = folder.path() / "missing" / "x.bmp";
    EXPECT_FALSE(writeBmpFile(*surface, nowhere));
    EXPECT_FALSE(fs::exists(nowhere));
}

}  // namespace
}  // namespace qv::report
