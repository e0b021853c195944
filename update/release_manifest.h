// Reading the release manifest and deciding whether it describes a newer release.
//
// The manifest is a JSON object keyed by product name; each product's object carries
// "version" (text such as "4.3.2" or "v4.3.2"), "build" (a decimal number) and "notes"
// (text for the update panel), and may carry keys this plug-in does not use. It is read
// as JSON, not searched as text, so a value is only ever taken from this product's own
// object and a note keeps its commas. A key this product lacks reads as empty (version
// 0.0.0, build 0, no notes), never as a neighbour's value. A manifest that is not JSON, or
// whose values have the wrong type, counts as a failed check rather than as "up to date":
// the publisher's mistake should not hide a release.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

struct ManifestEntry {
    std::string version;
    std::int32_t build = 0;  // 0..INT32_MAX
    std::string notes;
};

enum class ManifestReading {
    kFound,           // entry filled from this product's object
    kProductMissing,  // valid manifest without this product: nothing to offer
    kInvalid,         // not JSON, not an object, or a value of the wrong type
};

// [any, not audio] Reads this product's entry; entry is left unchanged unless kFound.
// Throws nothing. Allocates.
ManifestReading readManifest(std::string_view body, std::string_view productName,
                             ManifestEntry& entry) noexcept;

// [any] Up to three dot-separated decimal numbers after leading 'v', 'V' and blanks,
// stopping at the first other character; missing numbers are 0, huge ones saturate.
std::array<std::uint32_t, 3> parseVersion(std::string_view version) noexcept;

// [any] A newer build is an update whatever its version; otherwise only a higher version
// is (so a re-published build with a bumped version counts, and 4.3.0 with our build does
// not).
bool isNewerRelease(std::string_view installedVersion, std::int32_t installedBuild,
                    const ManifestEntry& published) noexcept;

}  // namespace qv
