// The crash vault on disk: where it lives, what counts as present, and that a write
// replaces the whole file or nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "persistence/crash_vault.h"
#include "persistence/user_folder.h"
#include "user_env.h"
#include "vault_files.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::UserEnv;

// Drives the vault's write, read and presence check against real files. Each test constructs a
// UserEnv before its first vault call, so that the path resolves inside a fresh temporary folder,
// or to nothing when the environment names none. Results are checked twice where it matters:
// through the vault's own functions and by looking at the folder, where test::vaultTemporaries
// lists files left over from writes.
constexpr const char* kKey = "QuorviVoice";

// The size counts the 15-character header, and a smaller size cuts into it: 1 gives "Q", 17 gives
// the header and two fill characters.
std::string stateText(char fill, std::size_t size) {
    std::string text = "QUORVIVOICE_V4:";
    text.resize(size, fill);
    return text;
}

TEST(CrashVault, RoundTripCreatesTheFolders) {
    UserEnv env;
    ASSERT_FALSE(fs::exists(env.userFolder()));
    const std::string text = stateText('a', 300);

    ASSERT_TRUE(writeCrashVault(kKey, text));

    // Spelled out rather than built from crashVaultPath, so that a change of folder or file name
    // shows up here.
    const std::string path = env.userFolder() + "/CrashVault/QuorviVoice_session.chnk";
    EXPECT_EQ(crashVaultPath(kKey), path);
    EXPECT_EQ(fs::file_size(path), text.size());
    EXPECT_TRUE(crashVaultExists(kKey));
    EXPECT_EQ(readCrashVault(kKey), text);
    EXPECT_TRUE(test::vaultTemporaries(path).empty());
}

TEST(CrashVault, HomeFallbackCreatesDotConfig) {
    UserEnv env(UserEnv::Vars::homeOnly);
    EXPECT_EQ(crashVaultPath(kKey),
              env.root() + "/.config/QuorviAudio/CrashVault/QuorviVoice_session.chnk");
    // No write has happened: the crashVaultPath call above is what created the folders.
    EXPECT_TRUE(fs::is_directory(env.root() + "/.config/QuorviAudio/CrashVault"));
}

TEST(CrashVault, SixteenBytesOrLessCountsAsAbsent) {
    struct Case {
        std::size_t size;
        bool exists;
    };
    for (const Case c : {Case{1, false}, Case{16, false}, Case{17, true}}) {
        // A new folder for each size, so a larger vault from another case cannot answer for this
        // one.
        UserEnv env;
        const std::string text = stateText('b', c.size);
        ASSERT_TRUE(writeCrashVault(kKey, text));
        EXPECT_EQ(crashVaultExists(kKey), c.exists) << c.size << " bytes";
        // The size limit applies to presence only; even the one-byte text is read back unchanged.
        EXPECT_EQ(readCrashVault(kKey), text);
    }
}

TEST(CrashVault, NothingWithoutAUserFolder) {
    for (const auto vars : {UserEnv::Vars::unset, UserEnv::Vars::empty}) {
        UserEnv env(vars);
        EXPECT_EQ(userFolder(true), "");
        EXPECT_EQ(crashVaultPath(kKey), "");
        EXPECT_FALSE(writeCrashVault(kKey, stateText('c', 100)));
        EXPECT_FALSE(crashVaultExists(kKey));
        EXPECT_EQ(readCrashVault(kKey), "");
    }
}

TEST(CrashVault, EmptyKeyOrTextWritesNothing) {
    UserEnv env;
    EXPECT_FALSE(writeCrashVault("", stateText('d', 100)));
    EXPECT_FALSE(writeCrashVault(kKey, ""));
    EXPECT_FALSE(crashVaultExists(kKey));
    EXPECT_EQ(readCrashVault(kKey), "");
}

// The fault a truncate-and-rewrite would hide: a shorter text must not keep the old tail.
TEST(CrashVault, ShorterTextReplacesTheWholeFile) {
    UserEnv env;
    ASSERT_TRUE(writeCrashVault(kKey, stateText('e', 4000)));
    const std::string shorter = stateText('f', 40);
    ASSERT_TRUE(writeCrashVault(kKey, shorter));
    EXPECT_EQ(readCrashVault(kKey), shorter);
}

TEST(CrashVault, TwoWritersTheLastOneWins) {
    UserEnv env;
    const std::string a = stateText('A', 20000);
    const std::string b = stateText('B', 30000);
    const auto writeMany = [](const std::string& text) {
        for (int i = 0; i < 50; ++i) EXPECT_TRUE(writeCrashVault(kKey, text));
    };
    std::thread first(writeMany, a);
    std::thread second(writeMany, b);
    first.join();
    second.join();
    // Either text may win the race, but lengths and fill bytes differ, so a blend of the two
    // equals neither.
    const std::string racedTo = readCrashVault(kKey);
    EXPECT_TRUE(racedTo == a || racedTo == b) << "mixed file of " << racedTo.size() << " bytes";

    ASSERT_TRUE(writeCrashVault(kKey, a));
    EXPECT_EQ(readCrashVault(kKey), a);
    // A leftover from the race would be too young for the last write to clear, so an empty list
    // means the racing writes removed their own.
    EXPECT_TRUE(test::vaultTemporaries(crashVaultPath(kKey)).empty());
}

// A folder where the vault should be makes the rename fail after the text was written.
TEST(CrashVault, FailedWriteLeavesNoTemporaryFile) {
    UserEnv env;
    const std::string path = crashVaultPath(kKey);
    // Creates one level only, so it relies on the crashVaultPath call above having made the parent
    // folder.
    fs::create_directory(path);
    EXPECT_FALSE(writeCrashVault(kKey, stateText('g', 100)));
    EXPECT_FALSE(crashVaultExists(kKey));
    EXPECT_EQ(readCrashVault(kKey), "");
    EXPECT_TRUE(test::vaultTemporaries(path).empty());
}

TEST(CrashVault, WriteRemovesOnlyStaleTemporaries) {
    UserEnv env;
    const std::string path = crashVaultPath(kKey);
    const std::string folder = fs::path(path).parent_path().string();
    const std::string stale = path + ".old123";
    const std::string young = path + ".new456";
    const std::string other = folder + "/notes.txt";
    // All three files start with the current time; the next two lines age two of them, which
    // leaves the young one recent.
    for (const std::string& p : {stale, young, other}) std::ofstream(p) << "partial";
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::minutes(2));
    // Aged like the stale file, so that only its name, which lacks the vault's file name as a
    // prefix, can be what spares it.
    fs::last_write_time(other, fs::file_time_type::clock::now() - std::chrono::minutes(2));

    ASSERT_TRUE(writeCrashVault(kKey, stateText('h', 100)));

    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(young));
    EXPECT_TRUE(fs::exists(other));
}

}  // namespace
}  // namespace qv
