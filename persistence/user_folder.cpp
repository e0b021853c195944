#include "persistence/user_folder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace qv {

std::string userFolder(bool create) {
    std::string folder;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] != '\0') {
        folder = config;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] == '\0')
            return {};
        folder = std::string(home) + "/.config";
    }
    folder += "/QuorviAudio";
    if (create) {
        // What counts is that a folder is there afterwards, whoever made it: another
        // instance or process may be creating the same folders at this moment.
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (!std::filesystem::is_directory(folder, ec))
            return {};
    }
    return folder;
}

}  // namespace qv
