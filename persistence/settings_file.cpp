/*
 * Answers setting lookups from a process-wide map that is filled from the user's file on first
 * use. A public reader goes through lookup, which under one mutex runs load and parse if the map
 * is not filled yet, then returns a copy of the value. Names are lowered both when stored and when
 * asked for, so the two sides must keep using the same lowerCase. Failures surface as empty
 * strings, which the readers turn into their fallback.
 */
#include "persistence/settings_file.h"

#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include "persistence/text_fields.h"
#include "persistence/user_folder.h"

namespace qv {
namespace {

// Section and key, both lower case, to the trimmed value.
using Settings = std::map<std::pair<std::string, std::string>, std::string>;

// Guards the flag and the map below. It is not recursive and is held while the file loads, so
// nothing reached from load may call lookup.
std::mutex gMutex;
bool gLoaded = false;
Settings gSettings;

// ASCII only, so the host's locale cannot change which names match.
std::string lowerCase(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The result points into the caller's text, so parse copies it before storing. Dropping '\r' here
// is what makes CRLF lines work, as the file is split at '\n' alone.
std::string_view trimmed(std::string_view s) noexcept {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

Settings parse(std::string_view text) {
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.starts_with(kByteOrderMark))
        text.remove_prefix(kByteOrderMark.size());
    Settings settings;
    std::string section;
    // Keys above the first section line belong to no section anyone can ask for.
    bool inSection = false;
    text::FieldReader lines(text, '\n');
    while (const auto raw = lines.next()) {
        const std::string_view line = trimmed(*raw);
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        // A header without ']' is skipped and leaves the previous section in force. Text after ']'
        // is ignored: "[ Updates ] x" has its bracket at 10, so the 9 characters between give
        // "updates".
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            if (close == std::string_view::npos)
                continue;
            section = lowerCase(trimmed(line.substr(1, close - 1)));
            inSection = true;
            continue;
        }
        // The first '=' splits the line, so "a=b=c" stores "b=c" under "a".
        const std::size_t equals = line.find('=');
        if (!inSection || equals == std::string_view::npos)
            continue;
        const std::string_view key = trimmed(line.substr(0, equals));
        if (key.empty())
            continue;
        // emplace leaves an existing entry alone, which is what makes the first one count.
        settings.emplace(std::pair{section, lowerCase(key)},
                         std::string(trimmed(line.substr(equals + 1))));
    }
    return settings;
}

Settings load() {
    const std::string path = settingsPath();
    if (path.empty())
        return {};
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse(text);
}

// The value as the file gives it; empty for a missing key, which every caller treats
// like an empty value.
std::string lookup(std::string_view section, std::string_view key) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gLoaded) {
        gSettings = load();
        // Set even when load found no file, so a missing file is not looked for again.
        gLoaded = true;
    }
    const auto it = gSettings.find(std::pair{lowerCase(section), lowerCase(key)});
    return it == gSettings.end() ? std::string() : it->second;
}

}  // namespace

std::string settingsPath() {
    const std::string folder = userFolder(false);
    return folder.empty() ? std::string() : folder + "/settings.ini";
}

int readSettingInt(std::string_view section, std::string_view key, int fallback) {
    const std::string value = lookup(section, key);
    if (value.empty())
        return fallback;
    // Compared as long long before the cast: "3000000000" gives 2147483647 instead of wrapping.
    const long long n = text::integerOr0(value);
    if (n > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (n < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(n);
}

std::string readSettingText(std::string_view section, std::string_view key,
                            std::string_view fallback, std::size_t limit) {
    std::string value = lookup(section, key);
    if (value.empty())
        value = fallback;
    // Applied after the fallback is chosen, so "stable" with a limit of 4 comes back as "stab".
    if (value.size() > limit)
        value.resize(limit);
    return value;
}

bool automaticUpdateCheck() {
    return readSettingInt("Updates", "AutoCheck", 1) != 0;
}

void reloadSettingsForTests() {
    std::lock_guard<std::mutex> lock(gMutex);
    // Lowering the flag is what forces the new read; lookup then replaces the whole map.
    gLoaded = false;
    gSettings.clear();
}

}  // namespace qv
