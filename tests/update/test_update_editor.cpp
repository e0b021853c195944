// The update check and panel in the editor on an X display. The plug-in is loaded by
// quorvi-editor as a host loads it, in a process of its own per run (the settings file is
// read once per process), against a loopback server that counts every connection made to
// it, TLS or not: the plug-in trusts only the system's CAs, so its handshakes with the
// test certificate fail, but a connection it opens is seen. The update panel is then
// checked on the real window at twice the console's size.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console_driver.h"
#include "editor/interaction.h"
#include "editor/update_panel.h"
#include "persistence/settings_file.h"
#include "platform/canvas.h"
#include "tests/support/surface_difference.h"
#include "update_test_support.h"

namespace qv::test {
namespace {

using Clock = std::chrono::steady_clock;

// Console coordinates of the version badge.
constexpr int kBadgeX = 1081;
constexpr int kBadgeY = 24;

// Everything of this process's environment but what a run sets for itself.
std::vector<std::string> environmentWith(const std::vector<std::string>& own) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (name != "HOME" && name != "XDG_CONFIG_HOME" && name != "XDG_DATA_HOME" &&
            name != "QV_EDITOR_SCALE" && name != "LSAN_OPTIONS")
            env.push_back(text);
    }
    env.insert(env.end(), own.begin(), own.end());
    return env;
}

// Opens the plug-in's editor in quorvi-editor with settings as the user's settings file,
// clicks the version badge when asked, and closes it about three seconds later.
int runEditor(const fs::path& folder, const std::string& settings, bool clickBadge) {
    fs::create_directories(folder / "config" / "QuorviAudio");
    writeFile(folder / "config" / "QuorviAudio" / "settings.ini", settings);
    // Fontconfig's caches live until the process ends; a sanitizer build would call them
    // leaks and fail the run.
    writeFile(folder / "lsan.supp", "leak:libfontconfig.so\n");
    const std::vector<std::string> env = environmentWith({
        "HOME=" + folder.string(),
        "XDG_CONFIG_HOME=" + (folder / "config").string(),
        "XDG_DATA_HOME=" + (folder / "data").string(),
        "LSAN_OPTIONS=suppressions=" + (folder / "lsan.supp").string(),
    });
    std::vector<std::string> args = {QV_EDITOR_TOOL, "--plugin", QV_PLUGIN_PATH, "--quit-after-ms",
                                     "2500"};
    if (clickBadge) {
        writeFile(folder / "badge.txt", "wait 500\nclick left " + std::to_string(kBadgeX) + " " +
                                            std::to_string(kBadgeY) + "\n");
        args.insert(args.end(), {"--script", (folder / "badge.txt").string()});
    }
    return runToEnd(args, &env);
}

// Whether a host is configured and AutoCheck is on decides whether opening the editor
// asks it; a click on the badge is the user asking and is answered even with AutoCheck
// off; with no release host nothing is ever asked, though every other address points at
// the server. The runs that ask show that a request would be seen.
TEST(UpdateCheckFromTheEditor, OpeningAsksOnlyAConfiguredHostWithAutomaticChecksOn) {
    const fs::path home = makeTempDir("editor");
    fs::create_directories(home / "tls");
    ASSERT_TRUE(makeTestCertificate(home / "tls"));
    fs::create_directories(home / "www");
    const TestServer server(home / "www", home / "tls", {});
    ASSERT_TRUE(server.running());

    const std::string host =
        "[Updates]\nReleaseHost = 127.0.0.1:" + std::to_string(server.port()) + "\n";
    const std::string everythingButTheHost =
        "[Updates]\nManifestPath = /version_manifest.json\n"
        "UpdaterUrl = " +
        server.url("QuorviUpdater") + "\nReleasePage = " + server.url("portal") +
        "\nRepositoryPage = " + server.url("repository") + "\n";
    struct Run {
        const char* name;
        std::string settings;
        bool clickBadge;
        bool asks;
    };
    const std::vector<Run> runs = {
        {"a release host", host, false, true},
        {"a release host, AutoCheck = 0", host + "AutoCheck = 0\n", false, false},
        {"a release host, AutoCheck = 0, the badge clicked", host + "AutoCheck = 0\n", true, true},
        {"no release host, the badge clicked", everythingButTheHost, true, false},
    };
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Run& run = runs[i];
        SCOPED_TRACE(run.name);
        const int before = server.connections();
        ASSERT_EQ(runEditor(home / ("run" + std::to_string(i)), run.settings, run.clickBadge), 0)
            << "quorvi-editor failed";
        if (run.asks) {
            EXPECT_GT(server.connections(), before);
        } else {
            EXPECT_EQ(server.connections(), before);
        }
    }
    fs::remove_all(home);
}

// Mean |difference| per colour channel (0..255) of two 1180 x 680 pictures over the panel.
double panelDifference(const platform::Surface& a, const platform::Surface& b) {
    return qv::test::meanChannelDifference(
        a, b, static_cast<int>(editor::kPanelX), static_cast<int>(editor::kPanelY),
        static_cast<int>(editor::kPanelW), static_cast<int>(editor::kPanelH));
}

// The release portal's button, in console coordinates.
constexpr double kPortalX = editor::kPanelX + 300;
constexpr double kPortalY = editor::kPanelY + 288;

// At scale 2 the panel is the scale-1 panel at twice the detail, and its buttons answer
// the pointer where they are drawn: the portal button is hovered and chosen at twice its
// console coordinates, which are no button at all in window pixels.
TEST(UpdatePanelAtScaleTwo, IsTheScaleOnePanelAtTwiceTheDetailAndAnswersWhereItIsDrawn) {
    const fs::path home = makeTempDir("panel");
    fs::create_directories(home / "config" / "QuorviAudio");
    const fs::path opened = home / "opened.txt";
    const std::string savedPath = standInXdgOpenOnPath(home / "bin", opened);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    writeFile(home / "config" / "QuorviAudio" / "settings.ini",
              "[Updates]\nReleasePage = https://releases.example/quorvivoice\n");
    reloadSettingsForTests();

    editor::UpdatePanelData data;
    data.installedVersion = "4.3.1";
    data.installedBuild = 20261128;
    data.manifestVersion = "4.4.0";
    data.manifestBuild = 20270115;
    data.manifestNotes = "Faster pitch tracking, a natural voice mode, and fixes.";
    data.shownState = 3;

    // The host window's picture with the panel open and the portal button hovered, reduced
    // to console size. At scale 2 the portal is then chosen with a click.
    auto panelPicture = [&](const char* scale) -> std::unique_ptr<platform::Surface> {
        setenv("QV_EDITOR_SCALE", scale, 1);
        ConsoleDriver console;
        unsetenv("QV_EDITOR_SCALE");
        EXPECT_TRUE(console.ready());
        if (!console.ready())
            return nullptr;
        editor::openUpdatePanel(*console.plugin(), data);
        console.move(kPortalX, kPortalY);
        EXPECT_EQ(console.plugin()->editor.updatePanel.hover, 1) << "scale " << scale;
        console.settle(150);
        const auto shot = console.host().capture();
        EXPECT_NE(shot, nullptr);
        if (shot == nullptr)
            return nullptr;
        EXPECT_EQ(shot->width(), static_cast<int>(std::lround(1180 * std::atof(scale))));
        auto reduced = platform::Surface::create(1180, 680);
        {
            platform::Canvas canvas(*reduced);
            canvas.drawImageScaled(*shot, {0, 0, 1180, 680});
        }
        if (std::string(scale) == "2") {
            console.click(editor::kPanelX + 120, editor::kPanelY + 200);  // the notes
            EXPECT_TRUE(console.plugin()->editor.updatePanel.open) << "no button there";
            console.click(kPortalX, kPortalY);
            EXPECT_FALSE(console.plugin()->editor.updatePanel.open);
            const auto deadline = Clock::now() + std::chrono::seconds(10);
            while (!fs::exists(opened) && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(readFile(opened), "https://releases.example/quorvivoice");
        }
        return reduced;
    };
    const auto single = panelPicture("1");
    const auto twice = panelPicture("2");
    setenv("PATH", savedPath.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    reloadSettingsForTests();
    fs::remove_all(home);
    ASSERT_TRUE(single && twice);

    const double mean = panelDifference(*twice, *single);
    std::printf("the panel at scale 2 against scale 1: mean difference %.2f per channel\n", mean);
    EXPECT_LT(mean, 4.0) << "mean difference per channel";
}

}  // namespace
}  // namespace qv::test
