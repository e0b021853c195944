#include "persistence/user_folder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace qv {
namespace {

// An environment variable's value when it names an absolute path: a relative one would
// mean whatever folder the host happens to run in.
std::string absoluteVariable(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || v[0] != '/')
        return {};
    std::string folder = v;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// $variable/QuorviAudio, else $HOME/homeFallback/QuorviAudio.
std::string quorviFolderUnder(const char* variable, const char* homeFallback, bool create) {
    std::string folder = absoluteVariable(variable);
    if (folder.empty()) {
        const std::string home = absoluteVariable("HOME");
        if (home.empty())
            return {};
        folder = home + "/" + homeFallback;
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

}  // namespace

std::string userFolder(bool create) {
    return quorviFolderUnder("XDG_CONFIG_HOME", ".config", create);
}

std::string userDataFolder(bool create) {
    return quorviFolderUnder("XDG_DATA_HOME", ".local/share", create);
}

}  // namespace qv
