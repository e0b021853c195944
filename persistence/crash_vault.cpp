#include "persistence/crash_vault.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "persistence/user_folder.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRandomPart = "XXXXXX";  // what mkostemp replaces
// A write takes milliseconds; a temporary file older than this has lost its writer.
constexpr auto kStaleAfter = std::chrono::minutes(1);

bool writeAll(int fd, std::string_view text) noexcept {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool syncFile(int fd) noexcept {
    int r;
    do {
        r = ::fsync(fd);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

// Makes the rename itself survive a power loss. Best effort: the new text is already in
// place for every reader, and some file systems refuse to sync a folder.
void syncFolder(const std::string& folder) noexcept {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    syncFile(fd);
    ::close(fd);
}

// Leftovers of writers that were killed between creating and renaming their file. Only
// old ones go: a young one may belong to a write in progress in another instance.
void removeStaleTemporaries(const fs::path& vault) {
    const std::string prefix = vault.filename().string() + ".";
    const auto now = fs::file_time_type::clock::now();
    std::error_code ec;
    for (fs::directory_iterator it(vault.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() != prefix.size() + kRandomPart.size() || !name.starts_with(prefix))
            continue;
        std::error_code timeEc;
        const auto written = it->last_write_time(timeEc);
        if (!timeEc && now - written > kStaleAfter)
            fs::remove(it->path(), timeEc);
    }
}

}  // namespace

std::string crashVaultPath(std::string_view key) {
    const std::string user = userFolder(true);
    if (user.empty())
        return {};
    const std::string folder = user + "/CrashVault";
    std::error_code ec;
    fs::create_directory(folder, ec);
    if (!fs::is_directory(folder, ec))
        return {};
    std::string path = folder + "/";
    path += key;
    path += "_session.chnk";
    return path;
}

bool writeCrashVault(std::string_view key, std::string_view text) {
    if (key.empty() || text.empty())
        return false;
    const std::string path = crashVaultPath(key);
    if (path.empty())
        return false;
    removeStaleTemporaries(path);

    std::string temporary = path + "." + std::string(kRandomPart);
    // Close-on-exec, so that a child the host starts meanwhile holds no copy of the file.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, text) && syncFile(fd);
    ok = ::close(fd) == 0 && ok;
    ok = ok && std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    syncFolder(fs::path(path).parent_path().string());
    return true;
}

bool crashVaultExists(std::string_view key) {
    const std::string path = crashVaultPath(key);
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           st.st_size > 16;
}

std::string readCrashVault(std::string_view key) {
    const std::string path = crashVaultPath(key);
    if (path.empty())
        return {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            text.clear();
            break;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

}  // namespace qv
