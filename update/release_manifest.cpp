/*
 * Turns the bytes of a downloaded manifest into one product's entry and decides whether that entry
 * beats the installed release. readManifest parses the body, picks the product's object and passes
 * its values through readBuild and readText, which report a value they cannot accept so that the
 * whole reading fails. isNewerRelease compares the builds first and falls back to parseVersion on
 * both version texts. No state is kept between calls.
 */
#include "update/release_manifest.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

namespace qv {
namespace {

using Json = nlohmann::json;

// Hand-written manifests sometimes quote the build number; a quoted run of digits is
// still unambiguous, anything else is not a build number.
bool readBuild(const Json& value, std::int32_t& build) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::int32_t>::max();
    // The JSON library stores a parsed non-negative integer as unsigned, so -1 and 2.0 miss both
    // branches and are refused at the end.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > kMax) {
            return false;
        }
        build = static_cast<std::int32_t>(number);
        return true;
    }
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        // INT32_MAX, 2147483647, has ten digits. The limit also keeps the sum below 10^10, so it
        // cannot overflow 64 bits before the range check.
        if (text.empty() || text.size() > 10) {
            return false;
        }
        std::uint64_t number = 0;
        for (char c : text) {
            if (c < '0' || c > '9') {
                return false;
            }
            number = number * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (number > kMax) {
            return false;
        }
        build = static_cast<std::int32_t>(number);
        return true;
    }
    return false;
}

// An absent key succeeds with empty text, but a present key of another type, null included, fails.
bool readText(const Json& product, const char* key, std::string& text) {
    const auto found = product.find(key);
    if (found == product.end()) {
        text.clear();
        return true;
    }
    if (!found->is_string()) {
        return false;
    }
    text = found->get<std::string>();
    return true;
}

}  // namespace

ManifestReading readManifest(std::string_view body, std::string_view productName,
                             ManifestEntry& entry) noexcept {
    // The parser is asked not to throw, and the typed reads below check first; the catch is
    // for allocation failure, which must not escape into the worker's thread function.
    try {
        const Json manifest = Json::parse(body, nullptr, /*allow_exceptions=*/false);
        if (manifest.is_discarded() || !manifest.is_object()) {
            return ManifestReading::kInvalid;
        }
        const auto product = manifest.find(std::string(productName));
        if (product == manifest.end()) {
            return ManifestReading::kProductMissing;
        }
        if (!product->is_object()) {
            return ManifestReading::kInvalid;
        }
        // Filled locally and moved out only after all three values were read, so a bad "notes"
        // cannot leave a new build in the caller's entry.
        ManifestEntry read;
        if (const auto build = product->find("build"); build != product->end()) {
            if (!readBuild(*build, read.build)) {
                return ManifestReading::kInvalid;
            }
        }
        if (!readText(*product, "version", read.version) ||
            !readText(*product, "notes", read.notes)) {
            return ManifestReading::kInvalid;
        }
        entry = std::move(read);
        return ManifestReading::kFound;
    } catch (...) {
        return ManifestReading::kInvalid;
    }
}

// "v4.3.2-beta" gives {4, 3, 2} and "4.x" gives {4, 0, 0}; text without a leading number gives {0,
// 0, 0}.
std::array<std::uint32_t, 3> parseVersion(std::string_view version) noexcept {
    std::array<std::uint32_t, 3> numbers{0, 0, 0};
    std::size_t at = 0;
    while (at < version.size() && (version[at] == 'v' || version[at] == 'V' || version[at] == ' ' ||
                                   version[at] == '\t')) {
        ++at;
    }
    for (std::size_t index = 0; index < numbers.size(); ++index) {
        if (at >= version.size() || version[at] < '0' || version[at] > '9') {
            break;
        }
        std::uint64_t number = 0;
        while (at < version.size() && version[at] >= '0' && version[at] <= '9') {
            // Clamping at every digit keeps number within 32 bits, so the next multiplication by
            // ten cannot overflow 64.
            number = std::min<std::uint64_t>(number * 10 + static_cast<unsigned>(version[at] - '0'),
                                             std::numeric_limits<std::uint32_t>::max());
            ++at;
        }
        numbers[index] = static_cast<std::uint32_t>(number);
        if (at >= version.size() || version[at] != '.') {
            break;
        }
        ++at;
    }
    return numbers;
}

bool isNewerRelease(std::string_view installedVersion, std::int32_t installedBuild,
                    const ManifestEntry& published) noexcept {
    // An equal or lower published build falls through to the versions, which compare as numbers:
    // 4.10.0 beats 4.9.9.
    if (installedBuild < published.build) {
        return true;
    }
    // Lexicographic on (major, minor, patch): the first differing number decides.
    return parseVersion(installedVersion) < parseVersion(published.version);
}

}  // namespace qv
