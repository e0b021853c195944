// The update check against a loopback server the tests start: a small Python server over
// TLS with a certificate made for the run and trusted through setExtraCaFile. The user's
// folders are replaced by temporary ones, and nothing but loopback is ever contacted.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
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

extern char** environ;

namespace {

namespace fs = std::filesystem;
using qv::QuorviUpdateClient;
using Clock = std::chrono::steady_clock;

fs::path makeTempDir(const char* tag) {
    std::string pattern =
        (fs::temp_directory_path() / (std::string("qv-update-") + tag + "-XXXXXX"));
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        return {};
    }
    return pattern;
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs argv with stdout on a pipe (or discarded), never through a shell.
pid_t spawn(const std::vector<std::string>& args, int* stdoutRead) {
    std::vector<char*> argv;
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int fds[2] = {-1, -1};
    if (stdoutRead != nullptr) {
        if (pipe(fds) != 0) {
            return -1;
        }
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    if (stdoutRead != nullptr) {
        close(fds[1]);
        *stdoutRead = fds[0];
    }
    return pid;
}

int runToEnd(const std::vector<std::string>& args) {
    const pid_t pid = spawn(args, nullptr);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One server process serving the files of root; stopped when this goes out of scope.
class TestServer {
public:
    struct Options {
        bool plain = false;
        std::string bind = "127.0.0.1";
        std::vector<std::string> delays;  // "name=ms"
    };

    TestServer(const fs::path& root, const fs::path& certDir, const Options& options)
        : countFile_(root / "request_count") {
        std::vector<std::string> args = {
            QV_PYTHON3, QV_HTTPS_SERVER_SCRIPT, "--root",       root.string(),
            "--bind",   options.bind,           "--count-file", countFile_.string()};
        if (options.plain) {
            args.push_back("--plain");
        } else {
            args.insert(args.end(), {"--cert", (certDir / "cert.pem").string(), "--key",
                                     (certDir / "key.pem").string()});
        }
        for (const auto& delay : options.delays) {
            args.insert(args.end(), {"--delay", delay});
        }
        int out = -1;
        pid_ = spawn(args, &out);
        if (pid_ < 0) {
            return;
        }
        std::string line;
        char c = 0;
        while (read(out, &c, 1) == 1 && c != '\n') {
            line.push_back(c);
        }
        close(out);
        port_ = std::atoi(line.c_str());
        base_ =
            (options.plain ? "http://" : "https://") + options.bind + ":" + std::to_string(port_);
    }
    ~TestServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    bool running() const { return port_ > 0; }
    int port() const { return port_; }
    std::string url(const std::string& name) const { return base_ + "/" + name; }
    int requests() const { return std::atoi(readFile(countFile_).c_str()); }

private:
    fs::path countFile_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string base_;
};

// A port nobody listens on: bound once by us and released, so a connection is refused.
int closedLoopbackPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(s, reinterpret_cast<sockaddr*>(&address), length);
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    close(s);
    return ntohs(address.sin_port);
}

int waitWhileChecking(const QuorviUpdateClient& client, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (client.state.load() == QuorviUpdateClient::kChecking && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return client.state.load();
}

class UpdateClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = new fs::path(makeTempDir("home"));
        setenv("HOME", home_->c_str(), 1);
        setenv("XDG_CONFIG_HOME", (*home_ / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (*home_ / "data").c_str(), 1);
        fs::create_directories(*home_ / "config" / "QuorviAudio");
        certDir_ = new fs::path(*home_ / "tls");
        fs::create_directories(*certDir_);
        const int made = runToEnd(
            {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-days", "2", "-subj", "/CN=localhost", "-addext",
             "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout",
             (*certDir_ / "key.pem").string(), "-out", (*certDir_ / "cert.pem").string()});
        ASSERT_EQ(made, 0) << "openssl could not make the test certificate";
        root_ = new fs::path(*home_ / "www");
        fs::create_directories(*root_);
        server_ = new TestServer(*root_, *certDir_, {false, "127.0.0.1", {"slow.json=2000"}});
        ASSERT_TRUE(server_->running());
    }
    static void TearDownTestSuite() {
        delete server_;
        fs::remove_all(*home_);
        delete root_;
        delete certDir_;
        delete home_;
    }
    void SetUp() override { setSettings(""); }
    void TearDown() override { setSettings(""); }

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

std::string product(const std::string& version, const std::string& build,
                    const std::string& notes) {
    return R"("QuorviVoice": {"version": ")" + version + R"(", "build": )" + build +
           R"(, "notes": ")" + notes + R"("})";
}

TEST_F(UpdateClientTest, ManifestsDecideTheState) {
    struct Case {
        const char* name;
        std::string body;
        int state;
        std::string version;
        int build;
        std::string notes;
    };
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
        const std::string file = "case" + std::to_string(i) + ".json";
        serve(file, c.body);
        QuorviUpdateClient::Snapshot result;
        EXPECT_EQ(checkOnce(server_->url(file), &result), c.state);
        EXPECT_EQ(result.manifestVersion, c.version);
        EXPECT_EQ(result.manifestBuild, c.build);
        EXPECT_EQ(result.manifestNotes, c.notes);
    }
}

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
    serve("empty.json", "");
    EXPECT_EQ(checkOnce(server_->url("empty.json")), QuorviUpdateClient::kCheckFailed);
}

TEST_F(UpdateClientTest, UnreachableServerFails) {
    const auto start = Clock::now();
    const std::string url = "https://127.0.0.1:" + std::to_string(closedLoopbackPort()) + "/m.json";
    EXPECT_EQ(checkOnce(url), QuorviUpdateClient::kCheckFailed);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));  // refused, no time-out waited
}

TEST_F(UpdateClientTest, UntrustedCertificateFails) {
    serve("trusted.json", "{" + product("4.3.1", "20261128", "") + "}");
    QuorviUpdateClient client;  // no extra CA: the test certificate is nobody's
    client.startCheck(server_->url("trusted.json"));
    EXPECT_EQ(waitWhileChecking(client, std::chrono::seconds(20)),
              QuorviUpdateClient::kCheckFailed);
}

TEST_F(UpdateClientTest, TunnelFromSettingsIsAskedFirst) {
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

TEST_F(UpdateClientTest, TunnelFromFileBesideModuleAndSettingsWin) {
    const fs::path folder = *home_ / "plugins";
    fs::create_directories(folder);
    const std::string modulePath = (folder / "QuorviVoice.so").string();
    EXPECT_EQ(QuorviUpdateClient::resolveTunnelUrl(modulePath), "");
    writeFile(folder / "release_url.txt", "https://mirror.invalid/releases \t\r\n\nsecond line\n");
    EXPECT_EQ(QuorviUpdateClient::resolveTunnelUrl(modulePath), "https://mirror.invalid/releases");
    setSettings("[Updates]\nTunnelUrl = https://tunnel.invalid/base\n");
    EXPECT_EQ(QuorviUpdateClient::resolveTunnelUrl(modulePath), "https://tunnel.invalid/base");
    fs::remove(folder / "release_url.txt");
}

TEST_F(UpdateClientTest, DefaultEndpointFromSettings) {
    serve("from_settings.json", "{" + product("4.3.1", "20261129", "") + "}");
    setSettings("[Updates]\nReleaseHost = 127.0.0.1:" + std::to_string(server_->port()) +
                "\nManifestPath = from_settings.json\n");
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
    const fs::path bin = *home_ / "bin";
    fs::create_directories(bin);
    const fs::path opened = *home_ / "opened.txt";
    // Written beside and renamed, so the test never reads the file between its creation
    // and the write.
    writeFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.string() +
                                    ".part' && /bin/mv '" + opened.string() + ".part' '" +
                                    opened.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    const std::string savedPath = path != nullptr ? path : "";
    setenv("PATH", bin.c_str(), 1);

    setSettings(endpoint + "ReleasePage = https://releases.example/quorvivoice\n");
    qv::Instance plugin;
    plugin.update = qv::makeUpdateService(caFile());
    plugin.update->editorOpened();
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (plugin.update->state() == QuorviUpdateClient::kChecking && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(plugin.update->state(), QuorviUpdateClient::kUpdateAvailable);

    plugin.update->badgeClicked(plugin);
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
    while (!fs::exists(opened) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(readFile(opened), "https://releases.example/quorvivoice");

    setSettings(endpoint + "AutoCheck = 0\n");
    const int before = server_->requests();
    qv::Instance quiet;
    quiet.update = qv::makeUpdateService(caFile());
    quiet.update->editorOpened();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(server_->requests(), before);
    EXPECT_EQ(quiet.update->state(), QuorviUpdateClient::kIdle);
    setenv("PATH", savedPath.c_str(), 1);
}

TEST_F(UpdateClientTest, NoReleaseHostMeansNoRequest) {
    if (!qv::updateEndpoints().releaseHost.empty()) {
        GTEST_SKIP() << "this build has a release host compiled in";
    }
    EXPECT_EQ(qv::defaultManifestUrl(), "");
    const int before = server_->requests();
    QuorviUpdateClient client;
    client.setExtraCaFile(caFile());
    client.startCheck(qv::defaultManifestUrl());
    EXPECT_EQ(client.state.load(), QuorviUpdateClient::kIdle);  // no worker was started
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
    writeFile(plainRoot / "m.json", "{}");
    {
        const TestServer loopback(plainRoot, *certDir_, {true, "127.0.0.1", {}});
        ASSERT_TRUE(loopback.running());
        std::string body;
        EXPECT_TRUE(qv::httpGetText(loopback.url("m.json"), body, ""));
        EXPECT_EQ(body, "{}");
    }
    {
        // Plain http to another address, even one this machine answers on, is not sent.
        const TestServer other(plainRoot, *certDir_, {true, "127.0.0.2", {}});
        if (other.running()) {
            std::string body;
            EXPECT_FALSE(qv::httpGetText(other.url("m.json"), body, ""));
            EXPECT_EQ(other.requests(), 0);
        }
    }
    fs::remove_all(plainRoot);
}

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
    while (server_->requests() == before && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GT(server_->requests(), before) << "the worker never asked";
    destroy(client);
    dlclose(module);

    auto stillLoaded = [] {
        void* handle = dlopen(QV_UPDATE_PROBE_PATH, RTLD_NOW | RTLD_NOLOAD);
        if (handle != nullptr) {
            dlclose(handle);
        }
        return handle != nullptr;
    };
    EXPECT_TRUE(stillLoaded()) << "unloaded while its worker still runs";
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (stillLoaded() && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(stillLoaded()) << "the worker never released the module";
}

}  // namespace
