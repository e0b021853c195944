/*
 * Splits text into fields and converts numbers to and from text for the plug-in's formats. A
 * FieldReader hands out views into the caller's text without copying, so that text must outlive
 * them. Both parsers share numberStart and report failure as an empty optional, never by throwing.
 */
#include "persistence/text_fields.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace qv::text {
namespace {

// Skips leading blanks and a '+' that from_chars does not take; the '-' stays.
std::string_view numberStart(std::string_view s) noexcept {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    s.remove_prefix(i);
    if (!s.empty() && s[0] == '+')
        s.remove_prefix(1);
    return s;
}

}  // namespace

std::optional<std::string_view> FieldReader::next() noexcept {
    if (!rest_)
        return std::nullopt;
    const std::string_view s = *rest_;
    const std::size_t at = s.find(sep_);
    if (at == std::string_view::npos) {
        rest_.reset();
        return s;
    }
    // With the separator last, this leaves an empty but present view: "a;b;" split at ';' gives
    // "a", "b", "", then nothing.
    rest_ = s.substr(at + 1);
    return s.substr(0, at);
}

std::optional<long long> parseInteger(std::string_view field) noexcept {
    const std::string_view s = numberStart(field);
    long long value = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // from_chars leaves value untouched on overflow, so the sign character picks the limit.
    if (ec == std::errc::result_out_of_range) {
        return (!s.empty() && s[0] == '-') ? std::numeric_limits<long long>::min()
                                           : std::numeric_limits<long long>::max();
    }
    if (ec != std::errc{})
        return std::nullopt;
    return value;
}

std::optional<float> parseNumber(std::string_view field) noexcept {
    const std::string_view s = numberStart(field);
    double value = 0.0;
    const auto [ptr, ec] =
        std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    if (ec != std::errc{})
        return std::nullopt;
    // from_chars accepts "inf" and "nan", and 1e39 fits a double but not a float; the check
    // precedes the cast because converting an out-of-range double is undefined.
    if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max()) {
        return std::nullopt;
    }
    return static_cast<float>(value);
}

void appendFixed(std::string& out, double v, int decimals) {
    char buf[400];  // the largest float in fixed notation has 39 digits
    const auto [ptr, ec] =
        std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (ec == std::errc{})
        out.append(buf, ptr);
}

void appendInteger(std::string& out, long long v) {
    // The longest value, the minimum long long, takes 20 characters.
    char buf[24];
    const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
    if (ec == std::errc{})
        out.append(buf, ptr);
}

}  // namespace qv::text
