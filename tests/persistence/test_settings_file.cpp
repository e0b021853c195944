// The settings file as users and installers write it: what each key reads as, and the
// defaults whenever the file, the key or the whole per-user folder is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "persistence/settings_file.h"
#include "user_env.h"

namespace qv {
namespace {

using test::UserEnv;

// Writes settings.ini into a temporary per-user folder and checks what the text and integer
// lookups return. Settings are held after the first lookup, so the order matters: UserEnv drops
// what was held, writeSettings puts the file in place, and only then does a test look anything up.
// Two tables cover the file format, one for text and one for integers, and the remaining tests
// cover a missing folder, the path and the single read.
constexpr std::size_t kVstDirLimit = 259;
// Like the limit above, this is the most characters a lookup may return; a longer value is cut,
// not refused.
constexpr std::size_t kUrlLimit = 511;

// Needs a UserEnv built with Vars::xdg, since userFolder() names that layout only. Binary mode
// keeps "\r\n" and the byte order mark exactly as given, and the stream closes at the end of the
// statement, so the content is on disk on return. It does not reload settings.
void writeSettings(const UserEnv& env, const std::string& content) {
    std::filesystem::create_directories(env.userFolder());
    std::ofstream(env.userFolder() + "/settings.ini", std::ios::binary) << content;
}

// The name becomes part of a gtest name, so it must be unique in the table and hold only letters,
// digits or underscores. An absent file differs from an empty one: nothing is written for it, not
// even the folder.
struct TextCase {
    const char* name;                 // the test's name
    std::optional<std::string> file;  // none: no settings file at all
    const char* section;
    const char* key;
    std::size_t limit;
    std::string expected;
};

const TextCase kTextCases[] = {
    {"NoFile", std::nullopt, "Updates", "VstDir", kVstDirLimit, ""},
    {"BlanksAroundEqualsAndAfterValue", "[Updates]\nVstDir   =   /opt/vst  \t\n", "Updates",
     "VstDir", kVstDirLimit, "/opt/vst"},
    {"FirstDuplicateWins", "[Updates]\nVstDir=/first\nVstDir=/second\n", "Updates", "VstDir",
     kVstDirLimit, "/first"},
    {"RepeatedSectionAddsKeys",
     "[Updates]\nVstDir=/first\n[Feedback]\n[UPDATES]\nTunnelUrl=https://t\nVstDir=/second\n",
     "Updates", "TunnelUrl", kUrlLimit, "https://t"},
    {"NamesInAnyCase", "[uPdAtEs]\nvstdir=/x\n", "UPDATES", "VSTDIR", kVstDirLimit, "/x"},
    {"CrlfAndByteOrderMark", "\xEF\xBB\xBF[Feedback]\r\nRelayUrl = https://r/x \r\n", "Feedback",
     "RelayUrl", kUrlLimit, "https://r/x"},
    {"ByteOrderMarkBeforeFirstSection", "\xEF\xBB\xBF[Updates]\r\nVstDir=/bom\r\n", "Updates",
     "VstDir", kVstDirLimit, "/bom"},
    {"CommentLines", "[Updates]\n; VstDir=/semicolon\n  # VstDir=/hash\nVstDir=/real\n", "Updates",
     "VstDir", kVstDirLimit, "/real"},
    {"EqualsSignsInsideTheValue", "[Feedback]\nRelayUrl=https://r/?a=1&b=2\n", "Feedback",
     "RelayUrl", kUrlLimit, "https://r/?a=1&b=2"},
    {"KeysAboveEverySectionBelongToNone", "VstDir=/nowhere\n[Updates]\n", "Updates", "VstDir",
     kVstDirLimit, ""},
    {"KeyInAnotherSection", "[Feedback]\nVstDir=/wrong\n", "Updates", "VstDir", kVstDirLimit, ""},
    {"OverLongValueCutAtTheLimit", "[Updates]\nVstDir=" + std::string(300, 'v') + "\n", "Updates",
     "VstDir", kVstDirLimit, std::string(kVstDirLimit, 'v')},
    {"NoLineEndAtTheEnd", "[Updates]\nTunnelUrl=https://t", "Updates", "TunnelUrl", kUrlLimit,
     "https://t"},
};

class SettingsText : public testing::TestWithParam<TextCase> {};

TEST_P(SettingsText, Reads) {
    const TextCase& c = GetParam();
    UserEnv env;
    if (c.file)
        writeSettings(env, *c.file);
    // The fallback is empty, so a row expecting "" means the key was not found, as when VstDir
    // stands above the first section.
    EXPECT_EQ(readSettingText(c.section, c.key, "", c.limit), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsText, testing::ValuesIn(kTextCases),
                         [](const auto& p) { return std::string(p.param.name); });

struct IntCase {
    std::optional<std::string> autoCheckLine;  // under [Updates]; none: no settings file
    int value;                                 // read with fallback 1
    bool automaticCheck;
};

// A leading number is enough: "12abc" gives 12, while "abc" gives 0. An empty value or a missing
// key gives the fallback 1, and 99999999999 stops at the largest 32-bit int. The automatic check
// is off only for 0, so -3 leaves it on. The row ending in "\r" becomes a CRLF line once the test
// adds "\n".
const IntCase kIntCases[] = {
    {std::nullopt, 1, true},
    {"AutoCheck=0", 0, false},
    {"AutoCheck=1", 1, true},
    {"AutoCheck = 0  ", 0, false},
    {"autocheck=0\r", 0, false},
    {"AutoCheck=abc", 0, false},
    {"AutoCheck=12abc", 12, true},
    {"AutoCheck=-3", -3, true},
    {"AutoCheck=+7", 7, true},
    {"AutoCheck=", 1, true},
    {"AutoCheck=99999999999", 2147483647, true},
    {"VstDir=/x", 1, true},
};

TEST(SettingsInt, AutoCheckTable) {
    for (const IntCase& c : kIntCases) {
        // Built anew for each row because its constructor reloads the settings; otherwise the
        // first row's values would answer for the later ones.
        UserEnv env;
        if (c.autoCheckLine)
            writeSettings(env, "[Updates]\n" + *c.autoCheckLine + "\n");
        const std::string label = c.autoCheckLine.value_or("NoFile");
        EXPECT_EQ(readSettingInt("Updates", "AutoCheck", 1), c.value) << label;
        EXPECT_EQ(automaticUpdateCheck(), c.automaticCheck) << label;
    }
}

TEST(SettingsFile, DefaultsWithoutAUserFolder) {
    for (const auto vars : {UserEnv::Vars::unset, UserEnv::Vars::empty}) {
        UserEnv env(vars);
        EXPECT_EQ(settingsPath(), "");
        EXPECT_TRUE(automaticUpdateCheck());
        EXPECT_EQ(readSettingText("Updates", "VstDir", "", kVstDirLimit), "");
        // The limit cuts the fallback as well: four characters of "fallback" leave "fall".
        EXPECT_EQ(readSettingText("Updates", "VstDir", "fallback", 4), "fall");
    }
}

TEST(SettingsFile, PathUnderTheUserFolderAndNothingCreated) {
    UserEnv env;
    EXPECT_EQ(settingsPath(), env.userFolder() + "/settings.ini");
    EXPECT_TRUE(automaticUpdateCheck());
    // Checked last, so that a folder created by either the path query or the lookup would be
    // noticed.
    EXPECT_FALSE(std::filesystem::exists(env.userFolder()));
}

// Read once per process: edits show only after a reload, and the first lookups may come
// from several threads at once.
TEST(SettingsFile, ReadOnceAndShared) {
    UserEnv env;
    writeSettings(env, "[Updates]\nAutoCheck=0\n");
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        // No lookup comes before these threads, so they compete to do the first read after
        // UserEnv's reload.
        readers.emplace_back([] { EXPECT_FALSE(automaticUpdateCheck()); });
    }
    for (auto& t : readers) t.join();

    writeSettings(env, "[Updates]\nAutoCheck=1\n");
    // The file now says 1, but the value held since the threads' lookups still answers.
    EXPECT_FALSE(automaticUpdateCheck());
    reloadSettingsForTests();
    EXPECT_TRUE(automaticUpdateCheck());
}

}  // namespace
}  // namespace qv
