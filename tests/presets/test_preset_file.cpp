/*
 * Checks saving, loading, naming and listing of preset files, with a fresh scratch folder wherever
 * a test touches the disk. Loading is tested by difference: an instance starts with known values,
 * a file or text is loaded into it, and whatever no longer matches is what the load changed. A
 * table of texts with their expected outcomes covers the line rules, and saved text is compared
 * both with presetText and with what loading it gives back. The folder tests rely on the scratch
 * folder also being the base of the user folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <locale>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "persistence/preset_file.h"
#include "scratch_folder.h"

namespace qv {
namespace {

using test::readFile;
using test::ScratchFolder;
using test::writeFile;

// A power of two, so it is exact as a float and can be compared with ==. It differs from every
// parameter value in the load cases, so a parameter that was written cannot pass for one left
// alone.
constexpr float kBaseline = 0.25f;

// An instance whose every field a load could change has a known value, with the editor's
// layers valid and no change pending, so a test sees exactly what a load touched.
std::unique_ptr<Instance> baselineInstance() {
    auto plugin = std::make_unique<Instance>();
    for (int i = 0; i < kNumParameters; ++i) plugin->params.set(i, kBaseline);
    plugin->programName = "Before";
    plugin->currentProgram = 5;
    plugin->editor.backgroundValid = true;
    plugin->editor.consoleValid = true;
    // Cleared after the parameters are set, so the flag starts out false whatever setting them
    // does to it.
    plugin->parametersChanged.store(false);
    return plugin;
}

// The values run from about 0.001234 for the first parameter to 0.980385 for index 47, each one
// different, so two swapped parameters would show.
TEST(PresetFile, SavedFileLoadsBackWithEveryValueNameAndProgram) {
    ScratchFolder scratch;
    auto source = baselineInstance();
    // Each value lies 0.0000002 above a multiple of 0.000001, clear of the halfway points
    // where the float's own rounding would add to the 6 decimals' 0.0000005.
    for (int i = 0; i < kNumParameters; ++i)
        source->params.set(i, static_cast<float>(i * 20833 + 1234) * 1e-6f + 2e-7f);
    source->programName = "Round Trip";
    source->currentProgram = 7;
    const std::string path = scratch.file("trip.qvp");
    ASSERT_TRUE(savePresetFile(path, *source));

    const std::string text = readFile(path);
    EXPECT_EQ(text, presetText(*source));
    EXPECT_TRUE(text.starts_with("QUORVIVOICE_PRESET_V1\nName=Round Trip\nProgram=7\nP0="));
    // Three lines for the header, name and program, and one for each of the 48 parameters.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 51);

    // The target starts with another name, program and set of values, so nothing can match without
    // having been loaded.
    auto target = baselineInstance();
    ASSERT_TRUE(loadPresetFile(*target, path));
    for (int i = 0; i < kNumParameters; ++i)
        EXPECT_NEAR(target->params.get(i), source->params.get(i), 0.0000005) << "P" << i;
    EXPECT_EQ(target->programName, "Round Trip");
    EXPECT_EQ(target->currentProgram, 7);
    // A load must invalidate both drawn layers and raise the change flag, or the editor would go
    // on showing the old values.
    EXPECT_FALSE(target->editor.backgroundValid);
    EXPECT_FALSE(target->editor.consoleValid);
    EXPECT_TRUE(target->parametersChanged.load());
}

// The replaced file must keep its own mode. The test uses 0640 because a file newly created under
// the common umask of 022 would have 0644 and so be told apart.
TEST(PresetFile, SaveReplacesAFileAndLeavesNothingElseInTheFolder) {
    ScratchFolder scratch;
    const std::string path = scratch.file("replace.qvp");
    writeFile(path, "old content");
    ::chmod(path.c_str(), 0640);
    auto plugin = baselineInstance();
    ASSERT_TRUE(savePresetFile(path, *plugin));
    EXPECT_EQ(readFile(path), presetText(*plugin));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // A default-made iterator marks the end, so this counts the entries. One entry means that no
    // temporary or backup file is left beside the preset.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()), {}), 1);

    EXPECT_FALSE(savePresetFile(scratch.file("no such folder/x.qvp"), *plugin));
}

TEST(PresetFile, LoadOfAMissingFileChangesNothing) {
    ScratchFolder scratch;
    auto plugin = baselineInstance();
    EXPECT_FALSE(loadPresetFile(*plugin, scratch.file("absent.qvp")));
    // The path exists but is a folder, so the load must fail on more than a missing name.
    EXPECT_FALSE(loadPresetFile(*plugin, scratch.path()));
    EXPECT_EQ(plugin->programName, "Before");
    EXPECT_TRUE(plugin->editor.consoleValid);
    EXPECT_FALSE(plugin->parametersChanged.load());
}

// One text to load into a baseline instance and the state expected after it. Parameters not listed
// in the map must still hold the baseline.
struct LoadCase {
    const char* what;
    std::string text;
    std::string name;              // the name afterwards
    int program;                   // the program afterwards
    std::map<int, float> changed;  // parameters that differ from the baseline afterwards
};

std::vector<LoadCase> loadCases() {
    const std::string longName(80, 'n');
    // A line of 300 characters is read as a piece of 255 and one of 45; the second one
    // starts with a parameter.
    const std::string longLine = std::string(255, 'X') + "P7=0.125" + std::string(37, 'Y');
    // Most texts have no header line and still load, so the header is not required. In the long
    // line the first piece is all X and is ignored, and the second gives 0.125 because the number
    // ends at the first Y. The value 1e50 is too large for a float and loads as 0, just as nan and
    // the infinities do.
    return {
        {"CRLF line ends",
         "QUORVIVOICE_PRESET_V1\r\nName=Crlf\r\nProgram=3\r\nP0=0.5\r\nP47=0.75\r\n",
         "Crlf",
         3,
         {{0, 0.5f}, {47, 0.75f}}},
        {"an 80-character name keeps 63", "Name=" + longName + "\n", longName.substr(0, 63), 5, {}},
        {"an empty name", "Name=\nP1=0.5", "", 5, {{1, 0.5f}}},
        {"indices outside 0..47", "P48=0.9\nP-1=0.9\nP100=0.9\n", "Before", 5, {}},
        {"one line without a line end", "P3=0.9", "Before", 5, {{3, 0.9f}}},
        {"values unclamped", "P5=1.5\nP6=-0.25\n", "Before", 5, {{5, 1.5f}, {6, -0.25f}}},
        {"non-finite values",
         "P1=nan\nP2=inf\nP3=-INFINITY\nP4=1e50\n",
         "Before",
         5,
         {{1, 0.f}, {2, 0.f}, {3, 0.f}, {4, 0.f}}},
        {"malformed parameter lines", "P8=\nP9 =0.5\nP10=x\nP=0.5\nPx=1\n", "Before", 5, {}},
        {"spaces the conversions skip", "P 11= 0.5\n", "Before", 5, {{11, 0.5f}}},
        {"a program line without a number repeats the last",
         "Program=9\nProgram=none\n",
         "Before",
         9,
         {}},
        {"a program line without any number before is 0", "Program=\n", "Before", 0, {}},
        {"a 300-character line in pieces", longLine + "\n", "Before", 5, {{7, 0.125f}}},
        {"order and unknown lines do not matter",
         "P2=0.1\nhello\nProgram=4\n# P3=0.9\nName=Late\nQUORVIVOICE_PRESET_V1\n",
         "Late",
         4,
         {{2, 0.1f}}},
    };
}

TEST(PresetFile, LoadReadsWhatEachLineSays) {
    for (const LoadCase& c : loadCases()) {
        SCOPED_TRACE(c.what);
        auto plugin = baselineInstance();
        // The load reports success even for texts with nothing usable in them, such as the one
        // with only indices out of range.
        EXPECT_TRUE(loadPresetText(*plugin, c.text));
        EXPECT_EQ(plugin->programName, c.name);
        EXPECT_EQ(plugin->currentProgram, c.program);
        for (int i = 0; i < kNumParameters; ++i) {
            const auto it = c.changed.find(i);
            EXPECT_EQ(plugin->params.get(i), it == c.changed.end() ? kBaseline : it->second)
                << "P" << i;
        }
        // Holds for every case, including those that change no parameter, so the flag means that a
        // load took place and not that a value differs.
        EXPECT_TRUE(plugin->parametersChanged.load());
        EXPECT_FALSE(plugin->editor.consoleValid);
    }
}

// Under a locale with a decimal comma, the usual number conversions would write 0,500000 and stop
// reading 0.5 at the point. The file format must not follow the locale.
TEST(PresetFile, DecimalCommaLocaleWritesAndReadsPoints) {
    const char* kLocale = "de_DE.UTF-8";
    try {
        // Throws if the system lacks the locale, which makes this a skipped test and not a failed
        // one.
        std::locale::global(std::locale(kLocale));
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << kLocale << " is not installed";
    }
    ASSERT_NE(std::setlocale(LC_ALL, kLocale), nullptr);

    auto source = baselineInstance();
    source->params.set(0, 0.5f);
    source->params.set(1, 0.123456f);
    const std::string text = presetText(*source);
    auto target = baselineInstance();
    loadPresetText(*target, text);

    // The locale belongs to the whole process, so both the C++ and the C setting go back before
    // the results are checked and before later tests run.
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, "C");
    EXPECT_NE(text.find("\nP0=0.500000\nP1=0.123456\n"), std::string::npos);
    EXPECT_EQ(text.find(','), std::string::npos);
    EXPECT_EQ(target->params.get(0), 0.5f);
    EXPECT_NEAR(target->params.get(1), 0.123456f, 0.0000005);
}

// Asking with false only names the folder. Asking with true also has to create QuorviAudio, the
// parent, since the scratch folder starts empty.
TEST(PresetFile, PresetsFolderIsInTheUserFolderAndMadeOnRequest) {
    ScratchFolder scratch;
    const std::string expected = scratch.path() + "/QuorviAudio/Presets";
    EXPECT_EQ(presetsFolder(false), expected);
    EXPECT_FALSE(std::filesystem::exists(expected));
    EXPECT_EQ(presetsFolder(true), expected);
    EXPECT_TRUE(std::filesystem::is_directory(expected));
}

TEST(PresetFile, UnusedPathNumbersTakenNames) {
    ScratchFolder scratch;
    const std::string folder = scratch.path();
    EXPECT_EQ(unusedPresetPath(folder, "Voice"), folder + "/Voice.qvp");
    // The function only proposes a path, so the test creates the file itself to make the name
    // taken. Numbering then starts at 2.
    writeFile(folder + "/Voice.qvp", "");
    EXPECT_EQ(unusedPresetPath(folder, "Voice"), folder + "/Voice 2.qvp");
    writeFile(folder + "/Voice 2.qvp", "");
    EXPECT_EQ(unusedPresetPath(folder, "Voice"), folder + "/Voice 3.qvp");
}

// Slashes and control characters, DEL among them, become underscores, an empty name becomes
// Preset, and the bytes of non-ASCII letters stay as they are. No file is created, so no number is
// ever added.
TEST(PresetFile, UnusedPathMakesTheNameFitForAFile) {
    const struct {
        std::string name;
        std::string file;
    } cases[] = {
        {"a/b", "a_b.qvp"},      {"tab\there", "tab_here.qvp"},    {"", "Preset.qvp"},
        {"del\x7f", "del_.qvp"}, {"Ünïcode ok", "Ünïcode ok.qvp"},
    };
    ScratchFolder scratch;
    for (const auto& c : cases)
        EXPECT_EQ(unusedPresetPath(scratch.path(), c.name), scratch.path() + "/" + c.file);
}

// Left out are another extension, a name without a dot, a name that is only the extension, and a
// folder with a fitting name. A plain byte order would put Zed before alpha2. Alpha comes before
// alpha2 because the point sorts before the digit 2.
TEST(PresetFile, FilesInAFolderComeSortedIgnoringCase) {
    ScratchFolder scratch;
    for (const char* name :
         {"beta.qvp", "Zed.qvp", "alpha2.qvp", "Alpha.qvp", "notes.txt", "qvp", ".qvp"})
        writeFile(scratch.file(name), "");
    std::filesystem::create_directory(scratch.file("folder.qvp"));

    const std::vector<std::string> expected{scratch.file("Alpha.qvp"), scratch.file("alpha2.qvp"),
                                            scratch.file("beta.qvp"), scratch.file("Zed.qvp")};
    EXPECT_EQ(presetFilesIn(scratch.path()), expected);
    EXPECT_TRUE(presetFilesIn(scratch.file("absent")).empty());
}

}  // namespace
}  // namespace qv
