// User preset files.
//
// The reader behaves like the line-buffer reader the format was first read with: text is
// cut into the pieces a 256-byte buffer takes in text mode (CR LF is one LF, a longer line
// comes in 255-character pieces and each piece counts as a line), and each piece is
// matched by its start, so files edited by hand, written on another system or damaged
// still load what they can. Numbers go through from_chars/to_chars, which never consult the
// process locale: a host running in a decimal-comma locale reads and writes the same files.
//
// Writing goes to a temporary file beside the target that then replaces it by rename, so a
// full disk or a crash mid-write cannot leave a half-written preset in place of a good one.
#include "persistence/preset_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>

#include "editor/editor.h"
#include "persistence/text_fields.h"
#include "persistence/user_folder.h"

namespace qv {
namespace {

constexpr std::string_view kTag = "QUORVIVOICE_PRESET_V1";
constexpr std::string_view kExtension = ".qvp";
constexpr std::size_t kPieceLength = 255;  // what a 256-byte line buffer holds
constexpr std::size_t kMaxNameLength = 63;

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isCSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// What scanf's conversions skip before a number.
std::string_view skipSpace(std::string_view s) noexcept {
    std::size_t i = 0;
    while (i < s.size() && isCSpace(s[i])) ++i;
    return s.substr(i);
}

// "%d": the integer and what follows it; nothing when no digits start the text. Values
// beyond int saturate rather than wrap.
std::optional<std::pair<int, std::string_view>> scanInt(std::string_view s) noexcept {
    s = skipSpace(s);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s[0] < '0' || s[0] > '9')
        return std::nullopt;
    long long magnitude = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    constexpr long long kIntMax = std::numeric_limits<int>::max();
    if (ec == std::errc::result_out_of_range || magnitude > kIntMax)
        magnitude = kIntMax + (negative ? 1 : 0);
    const long long value = negative ? -magnitude : magnitude;
    return std::pair{static_cast<int>(value), s.substr(static_cast<std::size_t>(ptr - s.data()))};
}

// "%f": the number as a float; nothing when no number starts the text. A value a float
// cannot hold finitely (nan, inf, beyond the float range) reads as 0, as state chunks do.
std::optional<float> scanFloat(std::string_view s) noexcept {
    s = skipSpace(s);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (!s.empty() && (s[0] == '+' || s[0] == '-'))
        return std::nullopt;
    float value = 0.f;
    const char* const end = s.data() + s.size();
    std::from_chars_result r{s.data(), std::errc::invalid_argument};
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        r = std::from_chars(s.data() + 2, end, value, std::chars_format::hex);
    if (r.ec == std::errc::invalid_argument)
        r = std::from_chars(s.data(), end, value, std::chars_format::general);
    if (r.ec == std::errc::invalid_argument)
        return std::nullopt;
    if (r.ec != std::errc{} || !std::isfinite(value))
        return 0.f;
    return negative ? -value : value;
}

// Cuts a text into the pieces a 256-byte line buffer reads in text mode; fed in chunks,
// so a file never has to be held whole.
class PieceCutter {
public:
    template <class OnPiece>
    void feed(std::string_view chunk, OnPiece&& onPiece) {
        for (const char c : chunk) {
            if (pendingCr_) {
                pendingCr_ = false;
                if (c == '\n') {
                    push('\n', onPiece);
                    continue;
                }
                push('\r', onPiece);
            }
            if (c == '\r') {
                pendingCr_ = true;
            } else {
                push(c, onPiece);
            }
        }
    }

    template <class OnPiece>
    void finish(OnPiece&& onPiece) {
        if (pendingCr_)
            push('\r', onPiece);
        pendingCr_ = false;
        if (!piece_.empty())
            onPiece(std::string_view(piece_));
        piece_.clear();
    }

private:
    template <class OnPiece>
    void push(char c, OnPiece& onPiece) {
        piece_ += c;
        if (c == '\n' || piece_.size() == kPieceLength) {
            onPiece(std::string_view(piece_));
            piece_.clear();
        }
    }

    std::string piece_;
    bool pendingCr_ = false;
};

class PresetReader {
public:
    explicit PresetReader(Instance& plugin) noexcept : plugin_(plugin) {}

    void operator()(std::string_view piece) {
        // The buffer was a C string: a zero byte ends what the matching sees.
        piece = piece.substr(0, piece.find('\0'));
        if (piece.starts_with("Name=")) {
            std::string_view name = piece.substr(5);
            name = name.substr(0, std::min(name.find_first_of("\r\n"), kMaxNameLength));
            plugin_.programName.assign(name);
        } else if (piece.starts_with("Program=")) {
            if (const auto number = scanInt(piece.substr(8)))
                lastProgram_ = number->first;
            // A line without a number repeats the last one this file gave.
            plugin_.currentProgram = lastProgram_;
        } else if (piece.starts_with('P')) {
            const auto index = scanInt(piece.substr(1));
            if (!index || !index->second.starts_with('='))
                return;
            const auto value = scanFloat(index->second.substr(1));
            if (value && ParameterStore::isValidIndex(index->first))
                plugin_.params.set(index->first, *value);
        }
    }

private:
    Instance& plugin_;
    int lastProgram_ = 0;
};

void announceLoadedPreset(Instance& plugin) noexcept {
    plugin.editor.backgroundValid = false;
    plugin.editor.consoleValid = false;
    plugin.parametersChanged.exchange(true, std::memory_order_acq_rel);
    requestEditorRepaint(plugin);
}

bool writeAll(int fd, std::string_view data) noexcept {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string joinPath(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += name;
    return path;
}

// Cuts at most max bytes off the front without splitting a UTF-8 sequence.
std::string_view utf8Prefix(std::string_view s, std::size_t max) noexcept {
    if (s.size() <= max)
        return s;
    std::size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

int compareIgnoringCase(std::string_view a, std::string_view b) noexcept {
    const auto lower = [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const auto ca = static_cast<unsigned char>(lower(a[i]));
        const auto cb = static_cast<unsigned char>(lower(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

std::string presetText(const Instance& plugin) {
    std::string out;
    out.reserve(64 + 16 * kNumParameters + plugin.programName.size());
    out += kTag;
    out += "\nName=";
    // The name went out through "%s": it ends at a zero byte.
    const std::string_view name = plugin.programName;
    out += name.substr(0, name.find('\0'));
    out += "\nProgram=";
    text::appendInteger(out, plugin.currentProgram);
    out += '\n';
    for (int i = 0; i < kNumParameters; ++i) {
        out += 'P';
        text::appendInteger(out, i);
        out += '=';
        text::appendFixed(out, static_cast<double>(plugin.params.get(i)), 6);
        out += '\n';
    }
    return out;
}

bool savePresetFile(const std::string& path, const Instance& plugin) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    if (path.empty() || slash + 1 == path.size())
        return false;
    const std::string text = presetText(plugin);

    // A short hidden name: the target's own name may already be as long as a name can be.
    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp =
            joinPath(folder, ".qvp-save-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(counter.fetch_add(1, std::memory_order_relaxed)));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;

    // Replacing a preset keeps the permissions its owner gave it.
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        ::fchmod(fd, old.st_mode & 07777);

    bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

bool loadPresetText(Instance& plugin, std::string_view text) {
    PresetReader reader(plugin);
    PieceCutter cutter;
    cutter.feed(text, reader);
    cutter.finish(reader);
    announceLoadedPreset(plugin);
    return true;
}

bool loadPresetFile(Instance& plugin, const std::string& path) {
    // Non-blocking open, and regular files only: a FIFO or device picked through "All
    // Files" would otherwise hang the host's UI thread.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    PresetReader reader(plugin);
    PieceCutter cutter;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;  // a read error ends the file, as it would for a line reader
        cutter.feed(std::string_view(buffer, static_cast<std::size_t>(n)), reader);
    }
    ::close(fd);
    cutter.finish(reader);
    announceLoadedPreset(plugin);
    return true;
}

std::string presetsFolder(bool create) {
    const std::string base = userFolder(create);
    if (base.empty())
        return {};
    std::string folder = base + "/Presets";
    if (create && ::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
        return {};
    if (create && !isDirectory(folder))
        return {};
    return folder;
}

std::string unusedPresetPath(const std::string& folder, std::string_view programName) {
    // Room for " 9999" and the extension within the 255 bytes a file name may have.
    std::string name(utf8Prefix(programName, 200));
    for (char& c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || u < 0x20 || u == 0x7F)
            c = '_';
    }
    if (name.empty())
        name = "Preset";

    const auto taken = [](const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0;
    };
    std::string path = joinPath(folder, name + std::string(kExtension));
    for (int n = 2; taken(path) && n < 10000; ++n)
        path = joinPath(folder, name + " " + std::to_string(n) + std::string(kExtension));
    return path;
}

std::vector<std::string> presetFilesIn(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return {};
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.size() <= kExtension.size() || !name.ends_with(kExtension))
            continue;
        struct stat st {};
        if (::stat(joinPath(folder, name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names.emplace_back(name);
    }
    ::closedir(dir);
    // By the name without ".qvp", so that "Lead.qvp" comes before "Lead 2.qvp".
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const std::string_view sa(a.data(), a.size() - kExtension.size());
        const std::string_view sb(b.data(), b.size() - kExtension.size());
        const int c = compareIgnoringCase(sa, sb);
        return c != 0 ? c < 0 : a < b;
    });
    for (std::string& name : names) name = joinPath(folder, name);
    return names;
}

}  // namespace qv
