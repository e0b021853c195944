// The updater launcher against updaters that are small shell scripts, signed here with a key
// pair made for the test. Each script writes its arguments to a file named after where it
// lies, so a test can tell which candidate ran and with what. The page opener is a stand-in
// xdg-open first on PATH that records its argument the same way. Every test has its own
// temporary HOME, XDG_CONFIG_HOME and XDG_DATA_HOME; nothing goes to the network.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "update/updater_launch.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUpdaterUrl = "https://downloads.example.invalid/QuorviUpdater";
constexpr const char* kPageUrl = "https://example.invalid/releases";

struct KeyPair {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    std::string hex() const {
        char out[2 * crypto_sign_PUBLICKEYBYTES + 1];
        sodium_bin2hex(out, sizeof out, pk, sizeof pk);
        return out;
    }
};

KeyPair makeKeys() {
    KeyPair k;
    if (sodium_init() < 0)
        throw std::runtime_error("no libsodium");
    crypto_sign_keypair(k.pk, k.sk);
    return k;
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

void sign(const std::string& path, const KeyPair& keys) {
    const std::string body = readText(path);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(body.data()),
                         body.size(), keys.sk);
    writeText(path + ".sig", std::string(reinterpret_cast<const char*>(sig), sizeof sig));
}

// Waits for a child the launcher started, so that what it recorded is complete.
void waitFor(pid_t pid) {
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

std::string selfExe() {
    return fs::read_symlink("/proc/self/exe").string();
}

class Env {
public:
    Env() {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "PATH"}) {
            const char* v = getenv(name);
            saved_.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
        }
        std::string pattern = testing::TempDir() + "qv_updater_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("no temporary folder");
        root = pattern;
        records = root + "/records";
        for (const std::string& d : {records, root + "/bin", root + "/data", root + "/config"})
            fs::create_directories(d);
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        const std::string path = saved_.back().second.value_or("/usr/bin:/bin");
        setenv("PATH", (root + "/bin:" + path).c_str(), 1);
        writeScript(root + "/bin/xdg-open", "page");
        dataFolder = root + "/data/QuorviAudio";
    }
    ~Env() {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    Env(const Env&) = delete;
    Env& operator=(const Env&) = delete;

    // A script that records its arguments, one a line, in records/<tag>, all at once.
    void writeScript(const std::string& path, const std::string& tag) const {
        fs::create_directories(fs::path(path).parent_path());
        const std::string out = records + "/" + tag;
        writeText(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out + ".tmp' && mv '" + out +
                            ".tmp' '" + out + "'\n");
        fs::permissions(path, fs::perms::owner_all);
    }
    std::vector<std::string> recorded(const std::string& tag) const {
        return lines(readText(records + "/" + tag));
    }
    bool ran(const std::string& tag) const { return fs::exists(records + "/" + tag); }

    std::string root;
    std::string records;
    std::string dataFolder;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// How a candidate lies in its folder.
enum class Sig { absent, valid, none, otherKey, changedAfterSigning, symlink };

struct Case {
    const char* name;
    const char* ownFolder;  // the plug-in's folder, under the test's root
    Sig own;
    Sig data;         // in the per-user data folder
    Sig download;     // what the download function delivers; absent: the download fails
    const char* ran;  // "own", "data", "download", or nullptr: the release page opens
};

const Case kCases[] = {
    {"signed beside the plug-in", "vst", Sig::valid, Sig::valid, Sig::valid, "own"},
    {"Dev folder is passed over", "QuorviDev", Sig::valid, Sig::valid, Sig::valid, "data"},
    {"Dev folder, nothing else", "buildDev", Sig::valid, Sig::absent, Sig::absent, nullptr},
    {"unsigned beside the plug-in", "vst", Sig::none, Sig::valid, Sig::absent, "data"},
    {"other key beside the plug-in", "vst", Sig::otherKey, Sig::valid, Sig::absent, "data"},
    {"changed beside the plug-in", "vst", Sig::changedAfterSigning, Sig::valid, Sig::absent,
     "data"},
    {"symlink beside the plug-in", "vst", Sig::symlink, Sig::absent, Sig::absent, nullptr},
    {"symlink in the data folder", "vst", Sig::absent, Sig::symlink, Sig::valid, "download"},
    {"unsigned in the data folder", "vst", Sig::absent, Sig::none, Sig::valid, "download"},
    {"other key in the data folder", "vst", Sig::absent, Sig::otherKey, Sig::absent, nullptr},
    {"changed in the data folder", "vst", Sig::none, Sig::changedAfterSigning, Sig::absent,
     nullptr},
    {"downloaded and signed", "vst", Sig::absent, Sig::absent, Sig::valid, "download"},
    {"downloaded, other key", "vst", Sig::absent, Sig::absent, Sig::otherKey, nullptr},
    {"downloaded, changed", "vst", Sig::absent, Sig::absent, Sig::changedAfterSigning, nullptr},
    {"downloaded without signature", "vst", Sig::absent, Sig::absent, Sig::none, nullptr},
    {"no download", "vst", Sig::absent, Sig::absent, Sig::absent, nullptr},
};

// Names the case in failure messages instead of its bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class UpdaterCandidates : public testing::TestWithParam<Case> {};

// Puts a candidate at folder/QuorviUpdater as sig says, tagged with tag.
void place(const Env& env, const std::string& folder, Sig sig, const std::string& tag,
           const KeyPair& keys, const KeyPair& other) {
    const std::string path = folder + "/QuorviUpdater";
    switch (sig) {
        case Sig::absent:
            return;
        case Sig::symlink: {
            // The link points at a file signed correctly, so only the link can be the reason.
            const std::string target = env.root + "/elsewhere/" + tag;
            env.writeScript(target, tag);
            sign(target, keys);
            fs::create_directories(folder);
            fs::create_symlink(target, path);
            fs::create_symlink(target + ".sig", path + ".sig");
            return;
        }
        default:
            env.writeScript(path, tag);
            if (sig == Sig::valid || sig == Sig::changedAfterSigning)
                sign(path, keys);
            if (sig == Sig::otherKey)
                sign(path, other);
            if (sig == Sig::changedAfterSigning)
                std::ofstream(path, std::ios::app) << "true\n";
            return;
    }
}

TEST_P(UpdaterCandidates, OnlyASignedRegularFileRuns) {
    const Case& c = GetParam();
    Env env;
    const KeyPair keys = makeKeys();
    const KeyPair other = makeKeys();
    const std::string own = env.root + "/" + c.ownFolder;
    fs::create_directories(own);
    place(env, own, c.own, "own", keys, other);
    place(env, env.dataFolder, c.data, "data", keys, other);

    // The download stages the file the case asks for, then copies it to where it is asked.
    const std::string staged = env.root + "/server/QuorviUpdater";
    place(env, fs::path(staged).parent_path().string(), c.download, "download", keys, other);
    std::vector<std::string> asked;
    UpdaterLaunchRequest request{own, kUpdaterUrl, kPageUrl, keys.hex(),
                                 [&](const std::string& url, const std::string& path) {
                                     asked.push_back(url);
                                     const std::string from =
                                         url == kUpdaterUrl ? staged : staged + ".sig";
                                     std::error_code ec;
                                     return fs::copy_file(from, path, ec) && !ec;
                                 }};

    const UpdaterLaunchResult result = launchUpdater(request);
    waitFor(result.pid);

    const std::string ran = c.ran != nullptr ? c.ran : "";
    for (const char* tag : {"own", "data", "download"}) {
        if (tag != ran) {
            EXPECT_FALSE(env.ran(tag)) << tag;
        }
    }
    if (!ran.empty()) {
        EXPECT_EQ(result.outcome, UpdaterOutcome::ranUpdater);
        const std::string seed = ran == "own" ? own : env.dataFolder;
        EXPECT_EQ(result.updaterPath, seed + "/QuorviUpdater");
        EXPECT_EQ(env.recorded(ran),
                  (std::vector<std::string>{"--seed-dir", seed, "--relaunch", selfExe()}));
        EXPECT_FALSE(env.ran("page"));
    } else {
        EXPECT_EQ(result.outcome, UpdaterOutcome::openedPage);
        EXPECT_EQ(env.recorded("page"), std::vector<std::string>{kPageUrl});
    }
    // A download that did not verify leaves neither file behind.
    if (!asked.empty() && ran != "download") {
        EXPECT_FALSE(fs::exists(fs::symlink_status(env.dataFolder + "/QuorviUpdater")));
        EXPECT_FALSE(fs::exists(fs::symlink_status(env.dataFolder + "/QuorviUpdater.sig")));
    }
    // A candidate that verified on disk needs no download.
    if (ran == "own" || ran == "data") {
        EXPECT_TRUE(asked.empty());
    }
}

std::string caseName(const testing::TestParamInfo<Case>& param) {
    std::string name;
    for (const char* p = param.param.name; *p != '\0'; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, UpdaterCandidates, testing::ValuesIn(kCases), caseName);
TEST(UpdaterLaunch, WithoutAKeyNoUpdaterRunsAndThePageOpens) {
    Env env;
    const KeyPair keys = makeKeys();
    const std::string own = env.root + "/vst";
    place(env, own, Sig::valid, "own", keys, keys);
    place(env, env.dataFolder, Sig::valid, "data", keys, keys);
    bool asked = false;
    const UpdaterLaunchResult result =
        launchUpdater({own, kUpdaterUrl, kPageUrl, "", [&](const std::string&, const std::string&) {
                           asked = true;
                           return false;
                       }});
    waitFor(result.pid);
    EXPECT_EQ(result.outcome, UpdaterOutcome::openedPage);
    EXPECT_EQ(env.recorded("page"), std::vector<std::string>{kPageUrl});
    EXPECT_FALSE(env.ran("own"));
    EXPECT_FALSE(env.ran("data"));
    EXPECT_FALSE(asked);
}

TEST(UpdaterLaunch, OnlyWebPagesAreHandedToTheBrowser) {
    Env env;
    for (const char* url :
         {"file:///etc/passwd", "javascript:alert(1)", "--help", "http://", "https:///path",
          "https://example.invalid/a b", "https://example.invalid/\n--x"})
        EXPECT_EQ(openWebPage(url), -1) << url;
    EXPECT_EQ(launchUpdater({"", "", "ftp://example.invalid/", "", {}}).outcome,
              UpdaterOutcome::failed);
    EXPECT_EQ(launchUpdater({"", "", "", "", {}}).outcome, UpdaterOutcome::nothing);
    EXPECT_FALSE(env.ran("page"));
    EXPECT_TRUE(isWebPageUrl("HTTPS://example.invalid/releases?tab=latest"));
}

// The bytes that were verified are the ones that run, even when the file is replaced
// between the check and the start.
TEST(UpdaterLaunch, AFileSwappedAfterVerificationDoesNotRun) {
    Env env;
    const KeyPair keys = makeKeys();
    const std::string path = env.root + "/vst/QuorviUpdater";
    place(env, env.root + "/vst", Sig::valid, "verified", keys, keys);
    std::optional<VerifiedUpdater> verified = verifyUpdater(path, keys.hex());
    ASSERT_TRUE(verified);
    fs::remove(path);
    env.writeScript(path, "swapped");
    waitFor(spawnVerifiedUpdater(*verified, env.root + "/vst"));
    EXPECT_TRUE(env.ran("verified"));
    EXPECT_FALSE(env.ran("swapped"));
    reapLaunchedChildren();
}

// The updater reads nothing from the host's stdin and inherits none of its files or sockets.
TEST(UpdaterLaunch, TheUpdaterGetsNoDescriptorOfTheHost) {
    Env env;
    const KeyPair keys = makeKeys();
    const std::string folder = env.root + "/vst";
    const std::string path = folder + "/QuorviUpdater";
    // Deliberately not close-on-exec, and above the descriptors the child has reason to use.
    const int zero = open("/dev/zero", O_RDONLY);
    ASSERT_GE(zero, 0);
    const int hostFd = fcntl(zero, F_DUPFD, 50);
    close(zero);
    ASSERT_GE(hostFd, 50);
    fs::create_directories(folder);
    const std::string out = env.records + "/fds";
    writeText(path, "#!/bin/sh\n{ readlink /proc/$$/fd/0; [ -e /proc/$$/fd/" +
                        std::to_string(hostFd) + " ] && echo inherited || :; } > '" + out +
                        ".tmp' && mv '" + out + ".tmp' '" + out + "'\n");
    sign(path, keys);
    const UpdaterLaunchResult result = launchUpdater({folder, "", "", keys.hex(), {}});
    waitFor(result.pid);
    close(hostFd);
    EXPECT_EQ(env.recorded("fds"), std::vector<std::string>{"/dev/null"});
}

TEST(UpdaterLaunch, PluginFolderAndDataFolder) {
    Env env;
    EXPECT_EQ(pluginFolderOf("/home/u/.vst/QuorviVoice.so"), "/home/u/.vst");
    EXPECT_EQ(pluginFolderOf("QuorviVoice.so"), "");
    EXPECT_EQ(updaterDataFolder(false), env.dataFolder);
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(updaterDataFolder(false), env.root + "/.local/share/QuorviAudio");
    // A relative value would be resolved against the host's current folder.
    setenv("XDG_DATA_HOME", "data", 1);
    setenv("HOME", "home", 1);
    EXPECT_EQ(updaterDataFolder(true), "");
}

}  // namespace
}  // namespace qv
