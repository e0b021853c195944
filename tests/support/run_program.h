// Runs a built tool the way a shell user would and captures what it says.
#pragma once

#include <string>
#include <vector>

namespace qv::test {

struct ProgramResult {
    int exitStatus = -1;  // -1 when the program could not start or did not exit normally
    std::string out;
    std::string err;
};

// argv[0] is the program's path. Output is captured through scratchPrefix + ".stdout" and
// ".stderr", which are removed again, so the tool's own folder stays as the tool left it.
ProgramResult runProgram(const std::vector<std::string>& argv, const std::string& scratchPrefix);

}  // namespace qv::test
