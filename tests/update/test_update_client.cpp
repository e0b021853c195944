// The update check against a loopback server the tests start: a small Python server over
// TLS with a certificate made for the run and trusted through setExtraCaFile. The user's
// folders are replaced by temporary ones, and nothing but loopback is ever contacted.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/instance.h"
#include "editor/update_panel.h"
#include "persistence/settings_file.h"
#include "update/http_fetch.h"
#include "update/release_manifest.h"
#include "update/update_client.h"
#include "update/update_endpoints.h"
#include "update/update_flow.h"
#include "update_test_support.h"

namespace {

using namespace qv::test;
using qv::QuorviUpdateClient;
using Clock = std::chrono::steady_clock;

// Polls every 5 ms and gives up at the limit. A check still running then returns kChecking, so a
// caller that compares the result with an end state fails instead of hanging.
int waitWhileChecking(const QuorviUpdateClient& client, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (client.state.load() == QuorviUpdateClient::kChecking && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return client.state.load();
}

// One temporary home, certificate, web root and server are shared by the whole suite, while the
// settings file is emptied around every test. Files put into the web root stay there for later
// tests, so each test serves names of its own and counts requests relative to a number taken
// beforehand.
class UpdateClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = new fs::path(makeTempDir("home"));
        // The environment is changed before the first SetUp writes and reloads the settings, so
        // they are looked up below the temporary home from the start.
        setenv("HOME", home_->c_str(), 1);
        setenv("XDG_CONFIG_HOME", (*home_ / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (*home_ / "data").c_str(), 1);
        fs::create_directories(*home_ / "config" / "QuorviAudio");
        certDir_ = new fs::path(*home_ / "tls");
        fs::create_directories(*certDir_);
        ASSERT_TRUE(makeTestCertificate(*certDir_))
            << "openssl could not make the test certificate";
        root_ = new fs::path(*home_ / "www");
        fs::create_directories(*root_);
        TestServer::Options options;
        // slow.json serves the unload test, which needs an answer still outstanding while it
        // works. unanswered.json is held back far longer than the client's 2 s without a byte, so
        // the time-out is what ends that check.
        options.delays = {"slow.json=2000", "unanswered.json=60000"};
        options.stalls = {"stalled.json"};
        server_ = new TestServer(*root_, *certDir_, options);
        ASSERT_TRUE(server_->running());
    }
    static void TearDownTestSuite() {
        // The server goes first because it works on folders below home_. Removing home_ then takes
        // the certificate and web folders with it, and the path objects are freed after their last
        // use.
        delete server_;
        fs::remove_all(*home_);
        delete root_;
        delete certDir_;
        delete home_;
    }
    // Emptied both before and after, so a tunnel or endpoint set by one test does not reach the
    // next, even when a failed ASSERT leaves the test body early.
    void SetUp() override { setSettings(""); }
    void TearDown() override { setSettings(""); }

    // The text becomes the whole file, so a test that changes one key must pass the others it
    // still needs again. The reload puts the new text into force within this running process.
    static void setSettings(const std::string& text) {
        writeFile(*home_ / "config" / "QuorviAudio" / "settings.ini", text);
        qv::reloadSettingsForTests();
    }
    static void serve(const std::string& name, const std::string& body) {
        writeFile(*root_ / name, body);
    }
    static std::string caFile() { return (*certDir_ / "cert.pem").string(); }

    // A fresh client trusting the test certificate, checked against url to the end.
    static int checkOnce(const std::string& url, QuorviUpdateClient::Snapshot* result = nullptr) {
        QuorviUpdateClient client;
        client.setExtraCaFile(caFile());
        client.startCheck(url);
        // 20 s lies well above the client's overall cap of 8 s, so a check that ends by its own
        // rules is seen to its end.
        const int state = waitWhileChecking(client, std::chrono::seconds(20));
        if (result != nullptr) {
            *result = client.snapshot();
        }
        return state;
    }

    static fs::path* home_;
    static fs::path* certDir_;
    static fs::path* root_;
    static TestServer* server_;
};
fs::path* UpdateClientTest::home_ = nullptr;
fs::path* UpdateClientTest::certDir_ = nullptr;
fs::path* UpdateClientTest::root_ = nullptr;
TestServer* UpdateClientTest::server_ = nullptr;

// Gives one member without the outer braces, so callers can wrap it. The build is pasted in
// unquoted and the caller thereby picks its JSON type: 20261129.5 becomes a fraction, while "soon"
// passed with its own quotes becomes a string. Nothing is escaped, so version and notes must hold
// no quotes or backslashes.
std::string product(const std::string& version, const std::string& build,
                    const std::string& notes) {
    return R"("QuorviVoice": {"version": ")" + version + R"(", "build": )" + build +
           R"(, "notes": ")" + notes + R"("})";
}

// The installed release is 4.3.1 with build 20261128, and being ahead in either number is enough
// for an update. Version 4.0.0 with build 20261129 is offered for its build, 4.3.2 with build
// 20261001 for its version, and 4.3.0 with the same build for neither.
TEST_F(UpdateClientTest, ManifestsDecideTheState) {
    struct Case {
        const char* name;
        std::string body;
        // The number of the client's state: 2 is up to date, 3 is update available, and 6 is
        // expected where the manifest cannot be used.
        int state;
        std::string version;
        int build;
        std::string notes;
    };
    // The snapshot repeats the manifest's own spelling, so "v4.4" keeps its v although the
    // comparison reads it as a version. Missing fields come back as an empty string or 0, and
    // after a state of 6 nothing of the manifest shows, not even a version that could be read.
    const std::vector<Case> cases = {
        {"same release", "{" + product("4.3.1", "20261128", "n") + "}", 2, "4.3.1", 20261128, "n"},
        {"newer build, older version", "{" + product("4.0.0", "20261129", "") + "}", 3, "4.0.0",
         20261129, ""},
        {"same build, higher version", "{" + product("v4.4", "20261128", "") + "}", 3, "v4.4",
         20261128, ""},
        {"same build, lower version", "{" + product("4.3.0", "20261128", "") + "}", 2, "4.3.0",
         20261128, ""},
        {"older build, higher version", "{" + product("4.3.2", "20261001", "") + "}", 3, "4.3.2",
         20261001, ""},
        {"notes keep their commas",
         "{" + product("4.3.1", "20261128", "Faster, smaller, and, yes, better") + "}", 2, "4.3.1",
         20261128, "Faster, smaller, and, yes, better"},
        {"quoted build number", "{" + product("4.3.1", "\"20261130\"", "") + "}", 3, "4.3.1",
         20261130, ""},
        // Our object lacks notes and build; the next product's must not be borrowed.
        {"keys of another product are never used",
         R"({"QuorviVoice": {"version": "4.3.1"}, "QuorviOther": {"version": "9.0",)"
         R"( "build": 20300101, "notes": "theirs"}})",
         2, "4.3.1", 0, ""},
        {"manifest without this product", R"({"QuorviOther": {"build": 20300101}})", 2, "", 0, ""},
        {"not JSON", R"({"QuorviVoice": {"version": "4.4", "build": 20261129,)", 6, "", 0, ""},
        {"build not a number", "{" + product("4.4", "\"soon\"", "") + "}", 6, "", 0, ""},
        {"build a fraction", "{" + product("4.4", "20261129.5", "") + "}", 6, "", 0, ""},
        {"product not an object", R"({"QuorviVoice": "4.4"})", 6, "", 0, ""},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // Each case gets its own file name, so a failed write cannot let a case pass on the text
        // of the one before it.
        const std::string file = "case" + std::to_string(i) + ".json";
        serve(file, c.body);
        QuorviUpdateClient::Snapshot result;
        EXPECT_EQ(checkOnce(server_->url(file), &result), c.state);
        EXPECT_EQ(result.manifestVersion, c.version);
        EXPECT_EQ(result.manifestBuild, c.build);
        EXPECT_EQ(result.manifestNotes, c.notes);
    }
}

// The version and build checked here are the baseline for the expected states throughout this
// suite. When they change, the case table and the manifests of the other tests have to move with
// them.
TEST_F(UpdateClientTest, InstalledReleaseIsFixed) {
    const QuorviUpdateClient client;
    EXPECT_EQ(client.productName, "QuorviVoice");
    EXPECT_EQ(client.installedVersion, "4.3.1");
    EXPECT_EQ(client.installedBuild, 20261128);
    EXPECT_EQ(client.state.load(), QuorviUpdateClient::kIdle);
    EXPECT_TRUE(client.autoCheck);
    EXPECT_FALSE(client.modulePath.empty());
}

TEST_F(UpdateClientTest, AnswerOtherThan200Fails) {
    EXPECT_EQ(checkOnce(server_->url("missing.json")), QuorviUpdateClient::kCheckFailed);
    // This file exists, so the failure here comes from a body with no JSON in it and not from a
    // missing page.
    serve("empty.json", "");
    EXPECT_EQ(checkOnce(server_->url("empty.json")), QuorviUpdateClient::kCheckFailed);
}

TEST_F(UpdateClientTest, UnreachableServerFails) {
    const auto start = Clock::now();
    const std::string url = "https://127.0.0.1:" + std::to_string(closedLoopbackPort()) + "/m.json";
    EXPECT_EQ(checkOnce(url), QuorviUpdateClient::kCheckFailed);
    // The limit is below the 4 s connect time-out, so a client that waited that long instead of
    // taking the refusal would fail here.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));  // refused, no time-out waited
}

// Servers that take the connection and then fall silent: the check fails once the time-out
// covering that silence has run, and not before. The connect time-out (resolve and connect
// together, 4 s) covers a TLS handshake that never comes; "no byte moved for 2 s" covers a
// request never answered and a body that never follows its headers. The margin is for a
// loaded machine; the time-out that should have ended it comes well before the overall
// cap of 8 s.
TEST_F(UpdateClientTest, SilentServersFailAfterTheirTimeOut) {
    using std::chrono::milliseconds;
    const fs::path silentRoot = makeTempDir("silent");
    TestServer::Options silence;
    silence.silent = true;
    // A server of its own is needed because the silence applies to its connections as a whole,
    // whereas the shared server is silent for single files.
    const TestServer silent(silentRoot, *certDir_, silence);
    ASSERT_TRUE(silent.running());
    struct Case {
        const char* name;
        std::string url;
        milliseconds timeOut;
    };
    const std::vector<Case> cases = {
        {"connection taken, no handshake", silent.url("m.json"), milliseconds(4000)},
        {"request never answered", server_->url("unanswered.json"), milliseconds(2000)},
        {"headers, then no body", server_->url("stalled.json"), milliseconds(2000)},
    };
    // With the margin, the handshake case must end before 4000 + 3000 = 7000 ms and the other two
    // before 5000 ms. All of these lie below the 8 s cap, so a check ended by the cap would not
    // pass.
    constexpr milliseconds kMargin(3000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuorviUpdateClient client;
        client.setExtraCaFile(caFile());
        const auto start = Clock::now();
        client.startCheck(c.url);
        // The wait is longer than any accepted duration, so a late check is still measured and
        // reported with its real time.
        const int state = waitWhileChecking(client, std::chrono::seconds(30));
        const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        EXPECT_EQ(state, QuorviUpdateClient::kCheckFailed);
        EXPECT_GE(took, c.timeOut) << "gave up before its time-out";
        EXPECT_LT(took, c.timeOut + kMargin);
    }
    // One case uses this server, so a single connection shows that the client did not try again,
    // and zero requests show that it stopped before sending any HTTP.
    EXPECT_EQ(silent.connections(), 1);
    EXPECT_EQ(silent.requests(), 0);
    fs::remove_all(silentRoot);
}

// Every GET names the suite as its user agent; the manifest's also asks for a fresh copy,
// so that no cache on the way answers with an old release.
TEST_F(UpdateClientTest, RequestsNameTheSuiteAndAskForAFreshCopy) {
    // Collects every value under the name, so a header sent twice gives two entries and fails the
    // comparison with a single one. The lookup is case-sensitive, hence the lower-case names
    // below.
    auto valuesOf = [](const std::multimap<std::string, std::string>& fields, const char* name) {
        std::vector<std::string> values;
        const auto [first, last] = fields.equal_range(name);
        for (auto it = first; it != last; ++it) {
            values.push_back(it->second);
        }
        return values;
    };
    using Values = std::vector<std::string>;
    serve("fresh.json", "{" + product("4.3.1", "20261128", "") + "}");
    ASSERT_EQ(checkOnce(server_->url("fresh.json")), QuorviUpdateClient::kUpToDate);
    const auto manifest = server_->requestHeaders("fresh.json");
    EXPECT_EQ(valuesOf(manifest, "user-agent"), Values{"QuorviAudioSuite/1.0"});
    EXPECT_EQ(valuesOf(manifest, "cache-control"), Values{"no-cache"});
    EXPECT_EQ(valuesOf(manifest, "pragma"), Values{"no-cache"});

    // The body must be of some size: fetchToFile turns down a five-byte one in
    // FetchToFileKeepsEarlierFileOnFailure.
    serve("agent.bin", std::string(2048, 'a'));
    QuorviUpdateClient client;
    client.setExtraCaFile(caFile());
    ASSERT_TRUE(client.fetchToFile(server_->url("agent.bin"), (*home_ / "agent.bin").string()));
    EXPECT_EQ(valuesOf(server_->requestHeaders("agent.bin"), "user-agent"),
              Values{"QuorviAudioSuite/1.0"});
}

TEST_F(UpdateClientTest, UntrustedCertificateFails) {
    // The manifest itself is good and would give kUpToDate, which leaves the certificate as the
    // reason for the failure.
    serve("trusted.json", "{" + product("4.3.1", "20261128", "") + "}");
    QuorviUpdateClient client;  // no extra CA: the test certificate is nobody's
    client.startCheck(server_->url("trusted.json"));
    EXPECT_EQ(waitWhileChecking(client, std::chrono::seconds(20)),
              QuorviUpdateClient::kCheckFailed);
}

TEST_F(UpdateClientTest, TunnelFromSettingsIsAskedFirst) {
    // The two manifests differ in release and in notes, so both the state and the notes tell which
    // of them answered.
    serve("version_manifest.json", "{" + product("4.5.0", "20270101", "via tunnel") + "}");
    serve("default.json", "{" + product("4.3.1", "20261128", "default") + "}");
    setSettings("[Updates]\nTunnelUrl = " + server_->url("tunnel") + "/\n");
    QuorviUpdateClient::Snapshot result;
    EXPECT_EQ(checkOnce(server_->url("default.json"), &result),
              QuorviUpdateClient::kUpdateAvailable);
    EXPECT_EQ(result.manifestNotes, "via tunnel");

    // A tunnel that fails falls back to the default endpoint.
    setSettings("[Updates]\nTunnelUrl = https://127.0.0.1:" + std::to_string(closedLoopbackPort()) +
                "\n");
    EXPECT_EQ(checkOnce(server_->url("default.json"), &result), QuorviUpdateClient::kUpToDate);
    EXPECT_EQ(result.manifestNotes, "default");
}

// The sources are added from weakest to strongest while the earlier ones stay in place, so each
// check also shows which source wins: first the file beside the plug-in, then the one in the
// user's data folder, then the settings.
TEST_F(UpdateClientTest, TunnelFromTheUserDataFolderAndSettingsWin) {
    const fs::path folder = *home_ / "data" / "QuorviAudio";
    fs::create_directories(folder);
    // A file beside the plug-in is not read.
    fs::create_directories(*home_ / "plugins");
    writeFile(*home_ / "plugins" / "release_url.txt", "https://beside.invalid/\n");
    EXPECT_EQ(QuorviUpdateClient::resolveTunnelUrl(), "");
    // The first line alone counts, and its trailing space, tab and carriage return are cut off.
    writeFile(folder / "release_url.txt", "https://mirror.invalid/releases \t\r\n\nsecond line\n");
    EXPECT_EQ(QuorviUpdateClient::resolveTunnelUrl(), "https://mirror.invalid/releases");
    setSettings("[Updates]\nTunnelUrl = https://tunnel.invalid/base\n");
    EXPECT_EQ(QuorviUpdateClient::resolveTunnelUrl(), "https://tunnel.invalid/base");
    // TearDown resets the settings but not this file, which would otherwise give the later tests a
    // tunnel.
    fs::remove(folder / "release_url.txt");
}

TEST_F(UpdateClientTest, DefaultEndpointFromSettings) {
    serve("from_settings.json", "{" + product("4.3.1", "20261129", "") + "}");
    setSettings("[Updates]\nReleaseHost = 127.0.0.1:" + std::to_string(server_->port()) +
                "\nManifestPath = from_settings.json\n");
    // ReleaseHost may carry a port, and ManifestPath is given without a leading slash. The result
    // must equal the server's own address for the file, scheme and separator included.
    EXPECT_EQ(qv::defaultManifestUrl(), server_->url("from_settings.json"));
    EXPECT_EQ(checkOnce(qv::defaultManifestUrl()), QuorviUpdateClient::kUpdateAvailable);
}

// The editor's side of it: the check when the editor opens, the badge's flow polled from
// the timer until the panel shows the published build, and the portal choice opening the
// page through xdg-open; AutoCheck = 0 asks nothing.
TEST_F(UpdateClientTest, EditorFlowFromOpeningToThePanelsChoice) {
    serve("flow.json", "{" + product("4.4.0", "20270101", "Faster, with fixes, and more") + "}");
    const std::string endpoint =
        "[Updates]\nReleaseHost = 127.0.0.1:" + std::to_string(server_->port()) +
        "\nManifestPath = flow.json\n";
    const fs::path opened = *home_ / "opened.txt";
    // Puts another xdg-open in front on PATH, which records the address it is given in the opened
    // file. The returned text is the earlier PATH, set again at the end.
    const std::string savedPath = standInXdgOpenOnPath(*home_ / "bin", opened);

    setSettings(endpoint + "ReleasePage = https://releases.example/quorvivoice\n");
    qv::Instance plugin;
    plugin.update = qv::makeUpdateService(caFile());
    plugin.update->editorOpened();
    // This one deadline covers all three waits below, so the check, the panel and the page
    // together have 20 s.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (plugin.update->state() == QuorviUpdateClient::kChecking && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(plugin.update->state(), QuorviUpdateClient::kUpdateAvailable);

    plugin.update->badgeClicked(plugin);
    // The test plays the editor's timer here: without these ticks nothing would carry the flow on
    // from the click to the open panel.
    while (!plugin.editor.updatePanel.open && Clock::now() < deadline) {
        plugin.update->timerTick(plugin);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(plugin.editor.updatePanel.open);
    const qv::editor::UpdatePanelData& shown = plugin.editor.updatePanel.data;
    EXPECT_EQ(shown.shownState, QuorviUpdateClient::kUpdateAvailable);
    EXPECT_EQ(shown.manifestVersion, "4.4.0");
    EXPECT_EQ(shown.manifestBuild, 20270101);
    EXPECT_EQ(shown.manifestNotes, "Faster, with fixes, and more");

    plugin.update->panelChoice(plugin, qv::editor::UpdateChoice::Portal);
    // The page is opened by another process, so its file can appear some time after panelChoice
    // has returned.
    while (!fs::exists(opened) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(readFile(opened), "https://releases.example/quorvivoice");

    setSettings(endpoint + "AutoCheck = 0\n");
    const int before = server_->requests();
    qv::Instance quiet;
    quiet.update = qv::makeUpdateService(caFile());
    quiet.update->editorOpened();
    // There is no event to wait for when nothing should happen, so this pause gives an unwanted
    // worker time to reach the server and be counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(server_->requests(), before);
    EXPECT_EQ(quiet.update->state(), QuorviUpdateClient::kIdle);
    setenv("PATH", savedPath.c_str(), 1);
}

TEST_F(UpdateClientTest, NoReleaseHostMeansNoRequest) {
    // The settings are empty at this point, so a host found here comes from the build, and the
    // expectations below would not hold.
    if (!qv::updateEndpoints().releaseHost.empty()) {
        GTEST_SKIP() << "this build has a release host compiled in";
    }
    EXPECT_EQ(qv::defaultManifestUrl(), "");
    const int before = server_->requests();
    QuorviUpdateClient client;
    client.setExtraCaFile(caFile());
    client.startCheck(qv::defaultManifestUrl());
    EXPECT_EQ(client.state.load(), QuorviUpdateClient::kIdle);  // no worker was started
    // The direct entry point has to turn down the missing address as well, not just the one that
    // starts a worker.
    client.runCheckNow(qv::defaultManifestUrl());
    EXPECT_EQ(client.state.load(), QuorviUpdateClient::kIdle);
    EXPECT_EQ(server_->requests(), before);
}

TEST_F(UpdateClientTest, OnlyHttpsOrLoopbackHttpIsFetched) {
    struct Case {
        const char* url;
        bool fetchable;
    };
    for (const Case& c : std::vector<Case>{{"https://releases.example.org/m.json", true},
                                           {"http://127.0.0.1:8/m.json", true},
                                           {"http://localhost:8/m.json", true},
                                           {"http://[::1]:8/m.json", true},
                                           {"http://releases.example.org/m.json", false},
                                           {"http://127.0.0.2:8/m.json", false},
                                           {"ftp://127.0.0.1/m.json", false},
                                           {"file:///etc/hostname", false},
                                           {"releases.example.org/m.json", false},
                                           {"", false}}) {
        EXPECT_EQ(qv::isFetchableUrl(c.url), c.fetchable) << c.url;
    }

    const fs::path plainRoot = makeTempDir("plain");
    TestServer::Options plain;
    plain.plain = true;
    writeFile(plainRoot / "m.json", "{}");
    {
        const TestServer loopback(plainRoot, *certDir_, plain);
        ASSERT_TRUE(loopback.running());
        std::string body;
        EXPECT_TRUE(qv::httpGetText(loopback.url("m.json"), body, ""));
        EXPECT_EQ(body, "{}");
    }
    {
        // Plain http to another address, even one this machine answers on, is not sent.
        plain.bind = "127.0.0.2";
        const TestServer other(plainRoot, *certDir_, plain);
        if (other.running()) {
            std::string body;
            EXPECT_FALSE(qv::httpGetText(other.url("m.json"), body, ""));
            EXPECT_EQ(other.requests(), 0);
        }
    }
    fs::remove_all(plainRoot);
}

// The first download succeeds and leaves 4096 bytes at the target. A five-byte body and a missing
// file must then both report failure and leave those bytes as they were, with no partial file
// beside them.
TEST_F(UpdateClientTest, FetchToFileKeepsEarlierFileOnFailure) {
    const fs::path target = *home_ / "QuorviUpdater";
    const std::string big(4096, 'u');
    serve("updater.bin", big);
    serve("tiny.bin", "short");
    QuorviUpdateClient client;
    client.setExtraCaFile(caFile());
    ASSERT_TRUE(client.fetchToFile(server_->url("updater.bin"), target.string()));
    EXPECT_EQ(readFile(target), big);
    EXPECT_FALSE(client.fetchToFile(server_->url("tiny.bin"), target.string()));
    EXPECT_FALSE(client.fetchToFile(server_->url("missing.bin"), target.string()));
    EXPECT_EQ(readFile(target), big);
    EXPECT_FALSE(fs::exists(target.string() + ".part"));
}

// The plug-in is destroyed and unloaded while its check waits for a slow answer: the worker
// must write nothing into the freed client, and the module must stay mapped until the
// worker has ended and then go away. A worker that ran module code after its dlclose would
// crash this process.
TEST_F(UpdateClientTest, DestroyedAndUnloadedDuringCheck) {
    // The client under test lives in a separate module, so it can be unloaded here. It is reached
    // through looked-up functions alone, as a direct link would keep the module mapped.
    void* module = dlopen(QV_UPDATE_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto start =
        reinterpret_cast<void* (*)(const char*, const char*)>(dlsym(module, "qvProbeStartCheck"));
    auto stateOf = reinterpret_cast<int (*)(void*)>(dlsym(module, "qvProbeState"));
    auto destroy = reinterpret_cast<void (*)(void*)>(dlsym(module, "qvProbeDestroy"));
    ASSERT_TRUE(start && stateOf && destroy);
    serve("slow.json", "{" + product("4.4", "20261129", "late") + "}");

    const int before = server_->requests();
    void* client = start(server_->url("slow.json").c_str(), caFile().c_str());
    EXPECT_EQ(stateOf(client), QuorviUpdateClient::kChecking);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // Once the server has counted the request, the worker is known to be waiting for the answer.
    // Destroying the client earlier could catch it before it had asked and would test a different
    // moment.
    while (server_->requests() == before && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GT(server_->requests(), before) << "the worker never asked";
    destroy(client);
    // This gives back the test's own handle, so whatever keeps the module mapped from here on is
    // the worker's hold on it.
    dlclose(module);

    auto stillLoaded = [] {
        // RTLD_NOLOAD gives a handle only if the module is already mapped, and does not load it. A
        // handle obtained this way still raises the reference count, so it is closed at once;
        // otherwise the question itself would keep the module loaded.
        void* handle = dlopen(QV_UPDATE_PROBE_PATH, RTLD_NOW | RTLD_NOLOAD);
        if (handle != nullptr) {
            dlclose(handle);
        }
        return handle != nullptr;
    };
    // Asked straight after the close, while the delayed answer to slow.json is still outstanding.
    EXPECT_TRUE(stillLoaded()) << "unloaded while its worker still runs";
    // The limit leaves room for the delayed answer and for the worker to finish after it.
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (stillLoaded() && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(stillLoaded()) << "the worker never released the module";
}

}  // namespace
