// What the shield's tests do inside their forked children: give a verdict by exit status,
// and keep the shield's log in a configuration folder of the child's own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qv::test {

// A child's verdict: a message and exit status 1, or exit status 0.
[[noreturn]] inline void fail(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::fflush(stderr);
    _exit(1);
}

inline void check(bool ok, const std::string& why) {
    if (!ok)
        fail(why);
}

inline std::string freshConfigDir(const std::string& name) {
    const std::string dir =
        testing::TempDir() + "qv_shield_" + name + "_" + std::to_string(getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    return dir;
}

inline std::string logOf(const std::string& dir) {
    std::ifstream in(dir + "/QuorviAudio/CrashReports/host_shield_log.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace qv::test
