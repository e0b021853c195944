// The report upload against a loopback relay the tests start themselves: a small HTTP
// server on a thread that records every request byte for byte and answers with a status
// of the test's choosing. Every test has temporary user folders of its own, and nothing but
// loopback is ever contacted.
//
// Run with the single argument --print-machine-identifier, the program prints
// machineIdentifier() and ends; the tests run it so to see the identifier of another
// process.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/instance.h"
#include "editor/feedback_panel.h"
#include "loopback_relay.h"
#include "persistence/settings_file.h"
#include "report/feedback_flow.h"
#include "report/report_upload.h"
#include "report_test_support.h"

extern char** environ;

namespace qv::report {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kPrintIdentifierArgument = "--print-machine-identifier";

UploadParams sampleParams() {
    UploadParams params;
    params.productName = "QuorviVoice";
    params.version = "4.3.1";
    params.hostLabel = "QuorviVoice VST2";
    params.machineId = "55ac6d9f12033cc82203f641";
    params.reportId = "QuorviVoice_20260105_142233";
    params.escapedLogTail = R"([14:22:31] Fault at \"lead\" recovered\n[14:22:32] C:\\path)";
    params.sendAllowed = true;
    return params;
}

// sampleParams() as the relay must receive it, written out by hand.
constexpr std::string_view kSampleBody =
    R"({"id":"QuorviVoice_20260105_142233","machine_id":"55ac6d9f12033cc82203f641",)"
    R"("plugin":"QuorviVoice","version":"4.3.1","category":"BUG REPORT",)"
    R"("host":"QuorviVoice VST2","message":"In-Plugin Diagnostic Snapshot | Shield: )"
    R"([14:22:31] Fault at \"lead\" recovered\n[14:22:32] C:\\path"})";

// A tail of printable characters and escapes, as escapeForJson makes them, escapedLength
// characters long.
std::string longEscapedTail(std::size_t escapedLength) {
    std::string tail;
    while (tail.size() < escapedLength) {
        tail += tail.size() % 50 == 48 ? "\\n" : "x";
    }
    tail.resize(escapedLength);
    return tail;
}

int waitForOutcome(const std::atomic<int>& outcome, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (outcome.load() == static_cast<int>(UploadOutcome::Pending) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return outcome.load();
}

// Runs this program with args and returns what it printed, or nullopt when it failed.
std::optional<std::string> runSelf(const std::vector<std::string>& args) {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return std::nullopt;
    }
    std::vector<std::string> all = {std::string(self, static_cast<std::size_t>(length))};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : all) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    char buffer[256];
    for (ssize_t n; spawned == 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return out;
}

bool isLowercaseHex(const std::string& text) {
    return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Every test gets user folders of its own, removed afterwards.
class ReportUploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qv-upload-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        home_ = pattern;
        setenv("HOME", home_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
        reloadSettingsForTests();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(home_, ec);
        reloadSettingsForTests();
    }

    fs::path configFolder() const { return home_ / "config" / "QuorviAudio"; }

    fs::path home_;
};

TEST_F(ReportUploadTest, PostsTheMessageToTheFeedbackPathOfTheRelayHost) {
    LoopbackRelay relay;
    ASSERT_TRUE(relay.running());
    EXPECT_EQ(uploadBody(sampleParams()), kSampleBody);
    const std::string port = std::to_string(relay.port());

    // Whatever path, query or user the address carries, only its host and port count.
    const std::vector<std::string> addresses = {
        relay.base(),
        relay.base() + "/",
        relay.base() + "/base/path/",
        relay.base() + "/base/path/feedback.php?key=1#part",
        "http://reporter:secret@127.0.0.1:" + port + "/base",
        "HTTP://localhost:" + port,
    };
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        SCOPED_TRACE(addresses[i]);
        ASSERT_TRUE(postReport(addresses[i], std::string(kUploadPath), std::string(kSampleBody)));
        const auto requests = relay.requests();
        ASSERT_EQ(requests.size(), i + 1);
        const Request request = parseRequest(requests.back());
        EXPECT_EQ(request.requestLine, "POST /v1/feedback HTTP/1.1");
        const bool byName = addresses[i].find("localhost") != std::string::npos;
        EXPECT_TRUE(request.hasHeader("Host: " + std::string(byName ? "localhost" : "127.0.0.1") +
                                      ":" + port));
        EXPECT_TRUE(request.hasHeader("Content-Type: application/json"));
        EXPECT_TRUE(request.hasHeader("X-Quorvi-Client: QuorviAudioSuite"));
        EXPECT_TRUE(request.hasHeader("User-Agent: QuorviAudioSuite/1.0"));
        EXPECT_TRUE(request.hasHeader("Content-Length: " + std::to_string(kSampleBody.size())));
        for (const char* absent :
             {"Expect", "Accept-Encoding", "Authorization", "Transfer-Encoding", "Cookie"}) {
            EXPECT_FALSE(request.hasHeaderNamed(absent)) << absent;
        }
        EXPECT_EQ(request.body, kSampleBody);
    }
    EXPECT_EQ(relay.connections(), static_cast<int>(addresses.size()));

    // A body this large is where curl would otherwise ask for "100 Continue" first and wait.
    const std::string large = "{\"pad\":\"" + std::string(3u << 20, 'p') + "\"}";
    ASSERT_TRUE(postReport(relay.base(), std::string(kUploadPath), large));
    const Request request = parseRequest(relay.requests().back());
    EXPECT_FALSE(request.hasHeaderNamed("Expect"));
    EXPECT_TRUE(request.hasHeader("Content-Length: " + std::to_string(large.size())));
    EXPECT_EQ(request.body, large);
}

TEST_F(ReportUploadTest, OnlyA2xxAnswerCountsAndNothingIsFollowedOrRetried) {
    struct Case {
        int status;
        bool sent;
    };
    for (const Case c : {Case{200, true}, Case{201, true}, Case{204, true}, Case{302, false},
                         Case{404, false}, Case{500, false}, Case{503, false}}) {
        SCOPED_TRACE(c.status);
        // A redirect to the relay itself would show up as a second connection.
        LoopbackRelay relay(c.status, AF_INET, "Location: /v1/elsewhere\r\n");
        ASSERT_TRUE(relay.running());
        EXPECT_EQ(postReport(relay.base(), std::string(kUploadPath), "{}"), c.sent);
        EXPECT_EQ(relay.connections(), 1);
    }
}

TEST_F(ReportUploadTest, AnIpv6LiteralHostIsReached) {
    LoopbackRelay relay(200, AF_INET6);
    if (!relay.running()) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    ASSERT_TRUE(postReport(relay.base() + "/base/", std::string(kUploadPath), "{}"));
    const auto requests = relay.requests();
    ASSERT_EQ(requests.size(), 1u);
    const Request request = parseRequest(requests.front());
    EXPECT_EQ(request.requestLine, "POST /v1/feedback HTTP/1.1");
    EXPECT_TRUE(request.hasHeader("Host: [::1]:" + std::to_string(relay.port())));
    EXPECT_EQ(request.body, "{}");
}

TEST_F(ReportUploadTest, AnAddressThatCannotBeSplitSendsNothing) {
    LoopbackRelay relay;
    ASSERT_TRUE(relay.running());
    const std::string port = std::to_string(relay.port());
    // Each names the relay's port where it names one, so anything sent would be counted.
    const std::vector<std::string> addresses = {std::string(),
                                                "127.0.0.1:80",
                                                "ftp://x/",
                                                "http://",
                                                "https://",
                                                "127.0.0.1:" + port,
                                                "localhost:" + port,
                                                "//127.0.0.1:" + port + "/",
                                                "ftp://127.0.0.1:" + port + "/",
                                                "gopher://127.0.0.1:" + port,
                                                "http://127.0.0.1:" + port + "0000/",
                                                "http://127.0.0.1:-" + port,
                                                "http://[::1/"};
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(postReport(address, std::string(kUploadPath), std::string(kSampleBody)));
    }
    EXPECT_EQ(relay.connections(), 0);
}

TEST_F(ReportUploadTest, MessageIsCutToItsLengthWithoutBreakingAnEscape) {
    ASSERT_EQ(kUploadMessagePrefix.size(), 40u);
    const std::size_t room = kUploadMessageChars - kUploadMessagePrefix.size();  // 860
    struct Case {
        const char* what;
        std::string tail;
        std::string expectedEnd;
        std::size_t expectedSize;
    };
    const std::vector<Case> cases = {
        {"short tail, whole", R"(Fault \"x\"\n)", R"(Shield: Fault \"x\"\n)", 40 + 13},
        {"no log", "None (Zero Faults)", "Shield: None (Zero Faults)", 58},
        {"1200 characters", std::string(1200, 'a'), std::string(20, 'a'), 900},
        {"exactly full", std::string(room, 'b'), "bbbb", 900},
        {"cut inside \\n", std::string(room - 1, 'c') + "\\n tail", "ccc", 899},
        {"cut after \\\\", std::string(room - 2, 'd') + "\\\\ tail", "dd\\\\", 900},
        {"cut inside \\\" after \\\\", std::string(room - 3, 'e') + "\\\\\\\" tail", "e\\\\", 899},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string message = uploadMessage(c.tail);
        EXPECT_EQ(message.size(), c.expectedSize);
        EXPECT_TRUE(message.starts_with(kUploadMessagePrefix));
        EXPECT_TRUE(message.ends_with(c.expectedEnd)) << message.substr(message.size() - 10);
        // The message must stay a JSON string body.
        EXPECT_TRUE(nlohmann::json::accept("\"" + message + "\""));
    }
}

TEST_F(ReportUploadTest, UploadThreadStoresWhatBecameOfTheReport) {
    struct Case {
        const char* what;
        bool withRelay;
        bool sendAllowed;
        int status;
        UploadOutcome outcome;
        int connections;
    };
    const Case cases[] = {
        {"sent", true, true, 200, UploadOutcome::Sent, 1},
        {"relay refuses", true, true, 500, UploadOutcome::Failed, 1},
        {"no relay", false, true, 200, UploadOutcome::NotSent, 0},
        {"cooldown", true, false, 200, UploadOutcome::NotSent, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackRelay relay(c.status);
        ASSERT_TRUE(relay.running());
        UploadParams params = sampleParams();
        params.escapedLogTail = longEscapedTail(1200);
        params.relayUrl = c.withRelay ? relay.base() + "/base/" : "";
        params.sendAllowed = c.sendAllowed;
        const std::string expectedBody = uploadBody(params);

        auto outcome = std::make_shared<std::atomic<int>>(-1);
        const std::weak_ptr<std::atomic<int>> watch = outcome;
        ASSERT_TRUE(startUpload(params, outcome));
        params = {};  // the thread has copies of its own
        EXPECT_EQ(waitForOutcome(*outcome, std::chrono::seconds(20)), static_cast<int>(c.outcome));
        EXPECT_EQ(relay.connections(), c.connections);
        const auto requests = relay.requests();
        if (c.connections == 1 && requests.size() == 1) {
            const Request request = parseRequest(requests.front());
            EXPECT_EQ(request.requestLine, "POST /v1/feedback HTTP/1.1");
            EXPECT_EQ(request.body, expectedBody);
            // 900 characters as sent, the prefix included; the body stays JSON.
            constexpr std::string_view kKey = "\"message\":\"";
            const auto from = request.body.find(kKey) + kKey.size();
            const std::string sent = request.body.substr(from, request.body.size() - 2 - from);
            EXPECT_EQ(sent.size(), kUploadMessageChars);
            EXPECT_TRUE(sent.starts_with(kUploadMessagePrefix));
            EXPECT_TRUE(request.body.ends_with("\"}"));
            const auto json = nlohmann::json::parse(request.body, nullptr, false);
            ASSERT_FALSE(json.is_discarded());
            EXPECT_TRUE(json.at("message").get<std::string>().starts_with(kUploadMessagePrefix));
        }

        // The caller may let go at any time; the thread then drops the last share.
        outcome.reset();
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (!watch.expired() && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(watch.expired()) << "the upload thread kept the outcome";
    }
}

TEST_F(ReportUploadTest, CooldownAllowsOneReportEvery12Hours) {
    const fs::path folder = configFolder();  // does not exist yet
    const fs::path file = folder / "feedback_cooldown.dat";
    constexpr long long t0 = 1767622953;  // 2026-01-05 14:22:33 UTC
    struct Step {
        const char* what;
        std::optional<std::string> fileBefore;  // written first when set
        long long now;
        bool allowed;
        long long secondsLeft;
        std::string fileAfter;
    };
    const std::string stamp0 = std::to_string(t0) + "\n";
    const std::vector<Step> steps = {
        {"first report", std::nullopt, t0, true, 0, stamp0},
        {"11 h 59 min later", std::nullopt, t0 + 11 * 3600 + 59 * 60, false, 60, stamp0},
        {"one second before", std::nullopt, t0 + 43199, false, 1, stamp0},
        {"exactly 12 h later", std::nullopt, t0 + 43200, true, 0,
         std::to_string(t0 + 43200) + "\n"},
        {"clock set back", std::nullopt, t0 + 3600, true, 0, std::to_string(t0 + 3600) + "\n"},
        {"zero stored", "0", t0, true, 0, stamp0},
        {"garbage stored", "garbage", t0, true, 0, stamp0},
        {"empty file", "", t0, true, 0, stamp0},
        {"number among text", "last=" + std::to_string(t0 - 100) + " s\n7", t0, false, 43100,
         "last=" + std::to_string(t0 - 100) + " s\n7"},
        {"huge number stored", "99999999999999999999999", t0, true, 0, stamp0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.fileBefore) {
            writeText(file, *step.fileBefore);
        }
        const Cooldown cooldown = checkCooldown(folder, step.now);
        EXPECT_EQ(cooldown.allowed, step.allowed);
        EXPECT_EQ(cooldown.secondsLeft, step.secondsLeft);
        EXPECT_EQ(readText(file), step.fileAfter);
        // Nothing but the file itself is left in the folder: no temporary survives.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    }

    const Cooldown unknown = checkCooldown(fs::path(), t0);
    EXPECT_TRUE(unknown.allowed);
    EXPECT_EQ(unknown.secondsLeft, 0);
    fs::remove_all(folder);
    EXPECT_TRUE(checkCooldown(fs::path(), t0).allowed);
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(ReportUploadTest, CooldownOfTheUserFolderAndTheClock) {
    ASSERT_FALSE(fs::exists(configFolder()));
    EXPECT_TRUE(checkCooldown().allowed);
    const std::string stored = readText(configFolder() / "feedback_cooldown.dat");
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.back(), '\n');
    const Cooldown second = checkCooldown();
    EXPECT_FALSE(second.allowed);
    EXPECT_GT(second.secondsLeft, 0);
    EXPECT_LE(second.secondsLeft, kCooldownSeconds);
    EXPECT_EQ(readText(configFolder() / "feedback_cooldown.dat"), stored);

    // Without any user folder there is nothing to keep the time in: always allowed.
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("HOME");
    EXPECT_TRUE(checkCooldown().allowed);
    EXPECT_TRUE(checkCooldown().allowed);
}

TEST_F(ReportUploadTest, RelayUrlComesFromTheSettingsFile) {
    struct Case {
        const char* what;
        std::optional<std::string> settings;
        std::string expected;
    };
    const std::string longUrl = "https://relay.example/" + std::string(600, 'p');
    const std::vector<Case> cases = {
        {"no settings file", std::nullopt, ""},
        {"other section", "[Updates]\nRelayUrl = https://wrong.example\n", ""},
        {"set", "[Feedback]\r\nrelayurl =  https://relay.example:8443/base/ \t\r\n",
         "https://relay.example:8443/base/"},
        {"too long", "[Feedback]\nRelayUrl=" + longUrl + "\n", longUrl.substr(0, 511)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove(configFolder() / "settings.ini", ec);
        if (c.settings) {
            writeText(configFolder() / "settings.ini", *c.settings);
        }
        reloadSettingsForTests();
        EXPECT_EQ(resolveRelayUrl(), c.expected);
    }
}

TEST_F(ReportUploadTest, MachineIdentifierHidesItsInputsAndStaysTheSame) {
    // Expected values from an implementation of the hashes of its own, outside this code.
    const std::string id = "0123456789abcdef0123456789abcdef";
    const std::string uuid = "0b5c7e2a-55d1-4c1e-9f5e-2d7a3c9e1f00";
    EXPECT_EQ(machineIdentifierFrom("", ""), "9191d96b323b47d5d5e3acff");
    EXPECT_EQ(machineIdentifierFrom(id, ""), "25ba3283d25c7ffc50e65194");
    EXPECT_EQ(machineIdentifierFrom(id, uuid), "55ac6d9f12033cc82203f641");
    EXPECT_EQ(machineIdentifierFrom("", uuid), "e61e190943c90b7c8d04186f");

    // Any change of either input changes the identifier; what lies past the first 127
    // characters of the machine id does not count.
    const std::string withUuid = machineIdentifierFrom(id, uuid);
    std::string otherId = id;
    otherId.back() = 'e';
    EXPECT_NE(machineIdentifierFrom(otherId, uuid), withUuid);
    EXPECT_NE(machineIdentifierFrom(id, uuid.substr(1)), withUuid);
    EXPECT_NE(machineIdentifierFrom(id, ""), withUuid);
    const std::string long127(127, 'm');
    EXPECT_EQ(machineIdentifierFrom(long127 + "tail", uuid), machineIdentifierFrom(long127, uuid));
    EXPECT_NE(machineIdentifierFrom(long127.substr(1), uuid), machineIdentifierFrom(long127, uuid));

    // This machine's.
    const std::string mine = machineIdentifier();
    ASSERT_EQ(mine.size(), 24u);
    EXPECT_TRUE(isLowercaseHex(mine)) << mine;
    EXPECT_EQ(mine, machineIdentifierFrom(systemMachineId(), rootFileSystemUuid()));
    for (const std::string& secret : {systemMachineId(), rootFileSystemUuid()}) {
        if (!secret.empty()) {
            EXPECT_EQ(mine.find(secret), std::string::npos);
            EXPECT_EQ(secret.find(mine), std::string::npos);
        }
    }
    for (int run = 0; run < 2; ++run) {
        const auto printed = runSelf({std::string(kPrintIdentifierArgument)});
        ASSERT_TRUE(printed.has_value()) << "the helper run failed";
        EXPECT_EQ(*printed, mine + "\n");
    }
}

// The FEEDBACK button with a relay configured: the panel says the ping is on its way, and
// once the relay has answered, that it went; the relay gets the report's id.
TEST_F(ReportUploadTest, TheButtonsUploadEndsInThePanelsStatusLine) {
    LoopbackRelay relay;
    ASSERT_TRUE(relay.running());
    writeText(configFolder() / "settings.ini",
              "[Feedback]\nRelayUrl = " + relay.base() + "/base/\n");
    reloadSettingsForTests();
    Instance plugin;
    plugin.feedback = makeFeedbackService(std::string(kHostLabel));
    plugin.feedback->makeReport(plugin);
    const editor::FeedbackPanel& panel = plugin.editor.feedbackPanel;
    ASSERT_TRUE(panel.open);
    EXPECT_TRUE(panel.data.status.text.starts_with("Sending the diagnostic ping"))
        << panel.data.status.text;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (panel.data.status.mark == editor::FeedbackMark::Note && Clock::now() < deadline) {
        plugin.feedback->timerTick(plugin);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(panel.data.status.mark, editor::FeedbackMark::Done);
    EXPECT_EQ(panel.data.status.text,
              "Diagnostic ping sent privately to Quorvi Audio Engineering (12h rate-limited).");
    const auto requests = relay.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto body = nlohmann::json::parse(parseRequest(requests.front()).body);
    EXPECT_EQ(body.at("id"), panel.data.reportId);
    EXPECT_EQ(body.at("machine_id"), machineIdentifier());
    EXPECT_EQ(body.at("host"), "QuorviVoice VST2");

    // Within the cooldown the next report goes nowhere.
    plugin.feedback->makeReport(plugin);
    EXPECT_TRUE(panel.data.status.text.starts_with("Remote Telemetry Cooldown: Active"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(relay.connections(), 1);
}

}  // namespace
}  // namespace qv::report

int main(int argc, char** argv) {
    if (argc == 2 && argv[1] == qv::report::kPrintIdentifierArgument) {
        std::printf("%s\n", qv::report::machineIdentifier().c_str());
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
