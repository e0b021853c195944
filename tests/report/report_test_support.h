// What the report tests share: a temporary folder of their own and whole-file reads and
// writes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace qv::report {

namespace fs = std::filesystem;

class ScratchFolder {
public:
    ScratchFolder() {
        // mkdtemp overwrites the six X's in place, so it needs the string's own writable buffer;
        // afterwards pattern holds the real name.
        std::string pattern = testing::TempDir() + "qv_report_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("no temporary folder");
        path_ = pattern;
    }
    ~ScratchFolder() {
        // A failed removal lands in ec and is dropped; an exception leaving a destructor would end
        // the test program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // A copy would remove the folder while the other object still names it.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

inline void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so a read that follows finds the
    // whole text.
    std::ofstream(path, std::ios::binary) << text;
}

inline std::vector<std::uint8_t> readBytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A missing file reads as an empty string, not as an error.
inline std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace qv::report
