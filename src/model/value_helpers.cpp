// Implements value_helpers.h.
// Layer model; it may use base.

#include "model/value_helpers.h"

#include "base/text.h"

#include <algorithm>
#include <charconv>
#include <limits>

ole_type_exception::ole_type_exception() : tk_exception("The operating type is not supported yet", 0, tk_level_fatal) {}

bool ole_is_ascii(std::string_view text) noexcept
{
    // The high bit clear is ASCII whether char is signed or not; an empty text counts as ASCII.
    return std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
}

std::string ole_comma_to_dot(std::string text)
{
    // The text arrives by value, so the change is made on that copy and the caller's string stays
    // as it was.
    std::replace(text.begin(), text.end(), ',', '.');
    return text;
}

std::string ole_hex_text(const std::uint8_t* data, std::size_t size, std::size_t cap)
{
    // No bytes give an empty string, not a bare "0x".
    if (size == 0 || !data)
        return {};
    static constexpr char digits[] = "0123456789ABCDEF";
    const std::size_t n = std::min(size, cap);
    // The string starts filled with '0', so only out[1] needs setting: size 3 and cap 2 give n = 2
    // and six characters, "0x" then four digits.
    std::string out(2 + 2 * n, '0');
    out[1] = 'x';
    char* p = out.data() + 2;
    for (std::size_t i = 0; i < n; ++i) {
        *p++ = digits[data[i] >> 4];
        *p++ = digits[data[i] & 0x0F];
    }
    return out;
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Blanks and a sign, as the C library's number readers skip them.
std::string_view after_blanks(std::string_view text)
{
    // Only blanks are skipped here; each caller strips its own sign.
    std::size_t i = 0;
    while (i < text.size() && is_blank(text[i]))
        ++i;
    return text.substr(i);
}

} // namespace

bool ole_leading_integer(std::string_view text, long long& value)
{
    value = 0;
    std::string_view t = after_blanks(text);
    bool neg = false;
    // The sign is taken off here because from_chars into an unsigned type reads no sign.
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        neg = t[0] == '-';
        t.remove_prefix(1);
    }
    unsigned long long mag = 0;
    const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), mag);
    if (ec != std::errc() || p == t.data())
        return false;
    constexpr unsigned long long limit = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    // "-9223372036854775808" gives mag = limit + 1, allowed only with a minus; 0 - mag wraps to
    // the same bits, which cast to the lowest long long.
    if (mag > limit + (neg ? 1 : 0))
        return false;
    value = neg ? static_cast<long long>(0 - mag) : static_cast<long long>(mag);
    return true;
}

bool ole_leading_unsigned(std::string_view text, unsigned long long& value)
{
    value = 0;
    std::string_view t = after_blanks(text);
    // A '-' stays in place, so from_chars finds no digit there and the call fails.
    if (!t.empty() && t[0] == '+')
        t.remove_prefix(1);
    const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (ec != std::errc() || p == t.data()) {
        value = 0;
        return false;
    }
    return true;
}

namespace {

template <class T>
bool leading_real(std::string_view text, T& value)
{
    value = 0;
    std::string_view t = after_blanks(text);
    if (!t.empty() && t[0] == '+')
        t.remove_prefix(1);
    // from_chars also reads "inf" and "nan"; a column value never is one, and
    // neither can be stored in a cell.
    const std::size_t first = (!t.empty() && t[0] == '-') ? 1 : 0;
    // Only a digit or '.' may follow the optional '-', so "inf", "nan" and a bare "-" are refused.
    if (t.size() <= first || !((t[first] >= '0' && t[first] <= '9') || t[first] == '.'))
        return false;
    // general takes fixed and exponent forms ("1.5e3" reads 1500); reading stops at a comma, so
    // "1,5" reads 1.
    const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), value, std::chars_format::general);
    if (ec != std::errc() || p == t.data()) {
        value = 0;
        return false;
    }
    return true;
}

} // namespace

bool ole_leading_double(std::string_view text, double& value) { return leading_real(text, value); }
bool ole_leading_float(std::string_view text, float& value) { return leading_real(text, value); }
