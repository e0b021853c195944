/*
 * Starts a program with its standard output and error redirected into two scratch files, waits for
 * it to end, then reads both files back and deletes them. Because the streams go to files and not
 * to pipes, a program that writes a great deal cannot block on a full pipe while the parent sits
 * in waitpid.
 */
#include "run_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

extern char** environ;

namespace qv::test {
namespace {

// A file that cannot be opened yields an empty string.
std::string takeText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    in.close();
    std::remove(path.c_str());
    return text.str();
}

}  // namespace

ProgramResult runProgram(const std::vector<std::string>& argv, const std::string& scratchPrefix) {
    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    // The pointers refer to the strings in args, so args must stay unchanged until posix_spawn has
    // returned.
    for (std::string& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    const std::string outPath = scratchPrefix + ".stdout";
    const std::string errPath = scratchPrefix + ".stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    ProgramResult result;
    pid_t pid = 0;
    if (!pointers.empty() && pointers[0] != nullptr &&
        posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = takeText(outPath);
    result.err = takeText(errPath);
    return result;
}

}  // namespace qv::test
