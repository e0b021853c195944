// Reading and writing the numbers and fields of the plug-in's text formats.
//
// The formats are plain ASCII in the classic locale whatever locale the host process
// runs in, so nothing here goes through printf, iostreams or strtod: numbers are written
// with std::to_chars and read with std::from_chars, which never consult the locale.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qv::text {

// Splits a text into fields at a separator, one at a time. A separator at the very end
// leaves one empty field; no text left means no field.
class FieldReader {
public:
    FieldReader(std::string_view text, char separator) noexcept : rest_(text), sep_(separator) {}
    std::optional<std::string_view> next() noexcept;

private:
    std::optional<std::string_view> rest_;
    char sep_;
};

// Leading spaces and a sign are allowed, trailing characters ignored. Digits that do not
// fit saturate; no digits at all gives nothing.
std::optional<long long> parseInteger(std::string_view field) noexcept;
// The same rules for a decimal floating-point number stored as a 32-bit float. A value
// that is not finite as a float (nan, inf, or beyond the float range) counts as no number.
std::optional<float> parseNumber(std::string_view field) noexcept;

inline long long integerOr0(std::string_view field) noexcept {
    return parseInteger(field).value_or(0);
}
inline float numberOr0(std::string_view field) noexcept {
    return parseNumber(field).value_or(0.f);
}

// Appends v in fixed notation with the given number of decimals ("0.850000", "-0.7200").
void appendFixed(std::string& out, double v, int decimals);
void appendInteger(std::string& out, long long v);

}  // namespace qv::text
