// A writer killed at any moment leaves the crash vault whole: a child process rewrites the
// vault with two long texts in turn and is killed at random moments; after every kill
// the vault must be exactly one of the two texts. A killed writer may leave its
// temporary file behind, never more than one, and the next write clears it away once it
// is old enough (here it is aged by hand).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "persistence/crash_vault.h"
#include "user_env.h"
#include "vault_files.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKey = "QuorviVoice";
constexpr int kKills = 200;

// Long enough that a write takes a while; different lengths and bytes, so that a torn or
// mixed file cannot pass for either.
std::string stateText(char fill, std::size_t size) {
    std::string text = "QUORVIVOICE_V4:";
    text.resize(size, fill);
    return text;
}

// The child's life: one whole write, a sign to the parent, then writes until killed.
[[noreturn]] void writeUntilKilled(int readyFd, const std::string& first,
                                   const std::string& second) {
    if (!writeCrashVault(kKey, first))
        _exit(2);
    const char sign = 1;
    if (write(readyFd, &sign, 1) != 1)
        _exit(3);
    for (;;) {
        if (!writeCrashVault(kKey, second) || !writeCrashVault(kKey, first))
            _exit(4);
    }
}

TEST(CrashVaultKill, VaultIsAlwaysOneWholeText) {
    test::UserEnv env;
    const std::string a = stateText('A', 40000);
    const std::string b = stateText('B', 41000);
    const std::string path = crashVaultPath(kKey);
    ASSERT_FALSE(path.empty());

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayUs(0, 3000);
    std::set<fs::path> leftovers;
    int sawA = 0;
    int sawB = 0;

    for (int kill = 0; kill < kKills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill) + ", seed " + std::to_string(seed));
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            // Each child starts with the other text, so both are seen whatever the timing.
            if (kill % 2 == 0)
                writeUntilKilled(ready[1], a, b);
            writeUntilKilled(ready[1], b, a);
        }
        close(ready[1]);
        char sign = 0;
        const bool childReady = read(ready[0], &sign, 1) == 1;
        close(ready[0]);
        if (childReady)
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(childReady && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the writer failed on its own, status " << status;

        const std::string vault = readCrashVault(kKey);
        ASSERT_TRUE(vault == a || vault == b)
            << "torn or mixed vault of " << vault.size() << " bytes";
        (vault == a ? sawA : sawB) += 1;

        int fresh = 0;
        for (const fs::path& p : test::vaultTemporaries(path)) {
            if (leftovers.insert(p).second) {
                ++fresh;
                fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(2));
            }
        }
        ASSERT_LE(fresh, 1) << "one killed writer left several temporary files";
    }

    std::printf(
        "%d kills (seed %u): vault held A %d times, B %d times; %zu temporary files "
        "left by killed writers\n",
        kKills, seed, sawA, sawB, leftovers.size());
    EXPECT_GT(sawA, 0);
    EXPECT_GT(sawB, 0);
    ASSERT_TRUE(writeCrashVault(kKey, a));
    EXPECT_EQ(readCrashVault(kKey), a);
    EXPECT_TRUE(test::vaultTemporaries(path).empty());
}

}  // namespace
}  // namespace qv
