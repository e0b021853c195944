// SAVE, LOAD and RECOVER as a user plays them, through synthetic X input on the real
// window: the crash vault's timing, recovering what was saved, preset files through a
// dialog program (a stand-in zenity the test puts first on PATH) and without one.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "console_driver.h"
#include "editor/edit_actions.h"
#include "editor/editor.h"
#include "editor/editor_files.h"
#include "editor/layout.h"
#include "editor_fixture.h"
#include "params/parameter_table.h"
#include "persistence/crash_vault.h"
#include "persistence/preset_file.h"
#include "persistence/state_chunk.h"
#include "tests/support/surface_difference.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kSaveX = 757;
constexpr double kLoadX = 827;
constexpr double kRecoverX = 911;
constexpr double kHeaderY = 24;
constexpr double kHumanX = 166;  // HUMANIZE
constexpr double kHumanY = 550;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Mean |difference| per colour channel (0..255) of two pictures of the console at scale 1
// over the RECOVER button.
double recoverButtonDifference(const platform::Surface& a, const platform::Surface& b) {
    return qv::test::meanChannelDifference(
        a, b, static_cast<int>(editor::kRecoverButtonX), static_cast<int>(editor::kHeaderButtonY),
        static_cast<int>(editor::kRecoverButtonW), static_cast<int>(editor::kHeaderButtonH));
}

// Two pictures of the button closer than this show the same label.
constexpr double kSameLabel = 2.0;

// The console as a paint of everything draws it, with no window, for an instance whose
// vault exists and whose RECOVER countdown stands at countdown.
std::unique_ptr<platform::Surface> paintedWithCountdown(int countdown) {
    Instance reference;
    Plugin& plugin = *reference.plugin();
    plugin.editor.files.vaultExists = true;
    plugin.vault.restoredCountdown = countdown;
    const platform::Surface* frame = renderEditorFrame(plugin);
    if (frame == nullptr)
        return nullptr;
    auto copy = platform::Surface::create(frame->width(), frame->height());
    if (copy != nullptr)
        copy->copyFrom(*frame);
    return copy;
}

// A per-user folder of the test's own, and a PATH that it chooses.
class EditorFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qv_editor_files_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        const char* path = std::getenv("PATH");
        savedPath = path != nullptr ? path : "";
        setenv("PATH", (root / "bin").c_str(), 1);  // no dialog program unless a test adds one
        fs::create_directories(root / "bin");
    }
    void TearDown() override {
        setenv("PATH", savedPath.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(root);
    }

    fs::path vaultFile() const { return crashVaultPath(editor::kVaultKey); }
    // A stand-in zenity: waits a while, as a user would, then prints the answer.
    void standInZenity(const std::string& answer, int status = 0) {
        const fs::path script = root / "bin" / "zenity";
        std::ofstream(script) << "#!/bin/sh\nsleep 0.8\nprintf '%s\\n' '" << answer << "'\nexit "
                              << status << "\n";
        fs::permissions(script, fs::perms::owner_all);
        setenv("PATH", ((root / "bin").string() + ":" + savedPath).c_str(), 1);
    }

    fs::path root;
    std::string savedPath;
};

TEST_F(EditorFiles, TheVaultIsWrittenAtADragsEndAndAfterOtherEditsHaveSettled) {
    ConsoleDriver console;
    ASSERT_TRUE(console.ready());
    console.settle(1700);  // the construction's pending edit, written at a tick after 1.501 s
    ASSERT_TRUE(fs::exists(vaultFile()));
    fs::remove(vaultFile());

    console.drag(kHumanX, kHumanY, kHumanY - 60);
    ASSERT_TRUE(fs::exists(vaultFile())) << "a drag's end writes at once";
    EXPECT_EQ(readFile(vaultFile()), buildStateChunk(*console.plugin()));
    fs::remove(vaultFile());

    // Taken before the wheel: the editor handles it while the driver settles, so the edit
    // is no earlier than this, and the write no earlier than 1.5 s after it.
    const auto wheeled = Clock::now();
    console.wheel(kHumanX, kHumanY, true);
    console.settle(1300);
    EXPECT_FALSE(fs::exists(vaultFile())) << "not before the edits have settled";
    while (!fs::exists(vaultFile()) && Clock::now() - wheeled < std::chrono::seconds(3))
        console.settle(20);
    ASSERT_TRUE(fs::exists(vaultFile()));
    EXPECT_GE(Clock::now() - wheeled, std::chrono::milliseconds(1500));
    EXPECT_EQ(readFile(vaultFile()), buildStateChunk(*console.plugin()));

    // With the editor closed nothing writes it, whatever the host automates.
    fs::remove(vaultFile());
    console.close();
    for (int i = 0; i < 20; ++i) {
        console.effect()->setParameter(console.effect(), kParamHuman, 0.05f * i);
        console.settle(100);
    }
    EXPECT_FALSE(fs::exists(vaultFile()));
}

TEST_F(EditorFiles, RecoverRestoresWhatTheLastEditedInstanceSaved) {
    ConsoleDriver first;
    ASSERT_TRUE(first.ready());
    first.drag(kHumanX, kHumanY, kHumanY - 80);
    const std::string saved = buildStateChunk(*first.plugin());
    ASSERT_EQ(readFile(vaultFile()), saved);
    EXPECT_TRUE(first.plugin()->editor.files.vaultExists) << "RECOVER is offered";
    first.close();
    {
        ConsoleDriver second;  // edits after the first: its state is the one to come back
        ASSERT_TRUE(second.ready());
        second.drag(kHumanX, kHumanY, kHumanY + 50);
        const std::string latest = buildStateChunk(*second.plugin());
        ASSERT_NE(latest, saved);
        ASSERT_EQ(readFile(vaultFile()), latest);
        second.close();
    }
    ASSERT_TRUE(first.open());
    first.effect()->setParameter(first.effect(), kParamOutGain, 0.1f);  // host, not saved
    const auto restoredPicture = paintedWithCountdown(90);
    const auto recoverPicture = paintedWithCountdown(0);
    ASSERT_TRUE(restoredPicture && recoverPicture);
    ASSERT_GT(recoverButtonDifference(*restoredPicture, *recoverPicture), 4 * kSameLabel);
    // Which of the two the window shows on the button now.
    auto shownLabel = [&]() -> std::string {
        const auto shot = first.host().capture();
        if (shot == nullptr)
            return "no capture";
        const double toRestored = recoverButtonDifference(*shot, *restoredPicture);
        const double toRecover = recoverButtonDifference(*shot, *recoverPicture);
        if (toRestored < kSameLabel)
            return "RESTORED!";
        if (toRecover < kSameLabel)
            return "RECOVER";
        return "neither (" + std::to_string(toRestored) + ", " + std::to_string(toRecover) + ")";
    };
    ASSERT_TRUE(first.plugin()->editor.files.vaultExists);
    EXPECT_EQ(shownLabel(), "RECOVER");

    const auto clicked = Clock::now();
    first.click(kRecoverX, kHeaderY);
    const std::string after = buildStateChunk(*first.plugin());
    EXPECT_EQ(after, readFile(vaultFile()));
    const auto& countdown = first.plugin()->vault.restoredCountdown;
    EXPECT_GT(countdown, 80);
    first.move(2, 670);  // off the button, whose hover look is no part of the label
    EXPECT_EQ(shownLabel(), "RESTORED!");

    // Late in the countdown a rebuild of the console (for SAVE's hover) still draws it.
    const auto deadline = clicked + std::chrono::seconds(20);
    while (countdown > 12 && Clock::now() < deadline) first.settle(20);
    first.move(kSaveX, kHeaderY);
    first.settle(30);
    ASSERT_GE(countdown, 1) << "the countdown ran out before the look";
    EXPECT_EQ(shownLabel(), "RESTORED!");
    first.move(2, 670);

    while (countdown > 0 && Clock::now() < deadline) first.settle(20);
    ASSERT_EQ(countdown, 0);
    // One tick per 25 ms at the most, so ninety of them take this long at the least.
    EXPECT_GE(Clock::now() - clicked, std::chrono::milliseconds(89 * 25));
    first.settle(60);
    EXPECT_EQ(shownLabel(), "RECOVER") << "the label stays after the countdown";
}

TEST_F(EditorFiles, RecoverWithoutAVaultChangesNothing) {
    ConsoleDriver console;
    ASSERT_TRUE(console.ready());
    console.plugin()->vault.autosavePending = false;  // no write of the construction's edit
    fs::remove(vaultFile());
    console.settle(1100);  // the editor looks for the vault once a second
    EXPECT_FALSE(console.plugin()->editor.files.vaultExists) << "RECOVER is not offered";
    const std::string before = buildStateChunk(*console.plugin());
    console.click(kRecoverX, kHeaderY);
    EXPECT_EQ(buildStateChunk(*console.plugin()), before);
    EXPECT_EQ(console.plugin()->vault.restoredCountdown, 0);
}

// With a dialog program the editor keeps running while it is open, and takes its answer
// when it ends: the file the user chose, or nothing after a cancel.
TEST_F(EditorFiles, SaveAndLoadThroughTheDialogProgram) {
    ConsoleDriver console;
    ASSERT_TRUE(console.ready());
    const fs::path chosen = root / "my sound.qvp";
    standInZenity(chosen.string());
    console.effect()->setParameter(console.effect(), kParamHuman, 0.123456f);
    const int ticksBefore = console.plugin()->editor.paintCount;
    console.click(kSaveX, kHeaderY);
    EXPECT_FALSE(fs::exists(chosen)) << "the dialog is still open";
    console.settle(150);
    EXPECT_GT(console.plugin()->editor.paintCount, ticksBefore) << "the editor kept painting";
    console.click(kSaveX, kHeaderY);  // a second press while the dialog is open: nothing
    const auto start = Clock::now();
    while (!fs::exists(chosen) && Clock::now() - start < std::chrono::seconds(3))
        console.settle(20);
    ASSERT_TRUE(fs::exists(chosen));
    EXPECT_EQ(console.plugin()->editor.files.dialog, nullptr) << "only one dialog was opened";
    EXPECT_EQ(readFile(chosen), presetText(*console.plugin()));

    console.effect()->setParameter(console.effect(), kParamHuman, 0.9f);
    console.click(kLoadX, kHeaderY);
    console.settle(1200);
    EXPECT_NEAR(console.plugin()->params.get(kParamHuman), 0.123456f, 5e-7)
        << console.plugin()->editor.files.status;

    // A name typed without ".qvp" whose ".qvp" file exists: the dialog asked about
    // another file, so the one there stays and the preset goes beside it.
    standInZenity((root / "my sound").string());
    const std::string before = readFile(chosen);
    console.effect()->setParameter(console.effect(), kParamHuman, 0.6f);
    console.click(kSaveX, kHeaderY);
    console.settle(1200);
    EXPECT_EQ(readFile(chosen), before);
    EXPECT_TRUE(fs::exists(root / "my sound 2.qvp"));

    standInZenity("", 1);  // cancelled
    console.effect()->setParameter(console.effect(), kParamHuman, 0.5f);
    console.click(kLoadX, kHeaderY);
    console.settle(1200);
    EXPECT_FLOAT_EQ(console.plugin()->params.get(kParamHuman), 0.5f);
}

// Without one, SAVE writes into the presets folder under the program's name, a second
// save beside it, and LOAD lists the folder in the editor.
TEST_F(EditorFiles, WithoutADialogProgramSaveNamesTheFileAndLoadListsTheFolder) {
    ConsoleDriver console;
    ASSERT_TRUE(console.ready());
    const std::string name = console.plugin()->programName;
    console.effect()->setParameter(console.effect(), kParamHuman, 0.25f);
    console.click(kSaveX, kHeaderY);
    const fs::path folder = presetsFolder(false);
    ASSERT_TRUE(fs::exists(fs::path(folder) / (name + ".qvp")));
    EXPECT_NE(console.plugin()->editor.files.status.find(name + ".qvp"), std::string::npos);
    console.effect()->setParameter(console.effect(), kParamHuman, 0.75f);
    console.click(kSaveX, kHeaderY);
    ASSERT_TRUE(fs::exists(fs::path(folder) / (name + " 2.qvp")));

    console.click(kLoadX, kHeaderY);
    ASSERT_TRUE(console.plugin()->editor.files.presetListOpen);
    ASSERT_EQ(console.plugin()->editor.files.presetFiles.size(), 2u);
    console.click(555, 46 + 11);  // the first row: the first save
    EXPECT_FALSE(console.plugin()->editor.files.presetListOpen);
    EXPECT_FLOAT_EQ(console.plugin()->params.get(kParamHuman), 0.25f);
}

}  // namespace
}  // namespace qv::test
