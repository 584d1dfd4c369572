// Implements decimal.h.
// Layer model; it may use base.

#include "model/decimal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <langinfo.h>

namespace {

// Bounds ole_scaled_integer: a result of more than 38 digits is refused, so the 128-bit magnitude
// never has to hold a 39th digit.
constexpr int max_digits = 38; // every 38-digit number fits 128 bits
// Caps each step of reading an exponent in parse_plain, so a long run of exponent digits cannot
// overflow the long long; e.g. "1e99999999999" reads as 1e100000.
constexpr int exponent_cap = 100000;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A no-break space (U+00A0) counts as a blank around a number, in the
// locale's code page as in UTF-8.
std::size_t blank_at(std::string_view s, std::size_t i)
{
    // Returns how many bytes the blank at i takes: 1 for an ASCII blank, 2 for the UTF-8 pair C2
    // A0, 0 otherwise; i must be below s.size().
    if (is_blank(s[i]))
        return 1;
    if (static_cast<unsigned char>(s[i]) == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xA0)
        return 2;
    return 0;
}

std::string_view trim_blanks(std::string_view s)
{
    for (std::size_t n; !s.empty() && (n = blank_at(s, 0)) != 0;)
        s.remove_prefix(n);
    // The tail is checked by hand because blank_at only looks forward, so a trailing two-byte
    // no-break space has to be matched from its last byte.
    while (!s.empty()) {
        if (is_blank(s.back())) {
            s.remove_suffix(1);
        } else if (s.size() >= 2 && static_cast<unsigned char>(s[s.size() - 2]) == 0xC2 &&
                   static_cast<unsigned char>(s.back()) == 0xA0) {
            s.remove_suffix(2);
        } else {
            break;
        }
    }
    return s;
}

void strip_leading_zeros(std::string& digits)
{
    // Digits that are all zeros become empty, the ole_exact form of zero; e.g. "0012" becomes "12"
    // and "000" becomes "".
    const std::size_t first = digits.find_first_not_of('0');
    digits.erase(0, first == std::string::npos ? digits.size() : first);
}

std::string digits_of(ole_u128 mag)
{
    std::string s;
    // Each remainder is prepended, so 305 gives "305"; zero gives an empty string, matching
    // ole_exact's zero.
    while (mag != 0) {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(mag % 10)));
        mag /= 10;
    }
    return s;
}

int hex_value(char c)
{
    if (is_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// &H1F / &O17: an unsigned integer of at most 64 bits.
bool parse_radix(std::string_view body, ole_exact& out)
{
    // The caller has already checked that body starts with '&' and a radix letter; digits begin at
    // index 2.
    const unsigned radix = (body[1] == 'H' || body[1] == 'h') ? 16 : 8;
    std::size_t i = 2;
    unsigned long long value = 0;
    for (; i < body.size(); ++i) {
        const int v = hex_value(body[i]);
        if (v < 0 || static_cast<unsigned>(v) >= radix)
            break;
        // Refuses a step that would pass 64 bits: &HFFFFFFFFFFFFFFFF is read, one more digit
        // returns false.
        if (value > (~0ULL - static_cast<unsigned>(v)) / radix)
            return false;
        value = value * radix + static_cast<unsigned>(v);
    }
    // No digits at all ("&H") or a character outside the radix after them ("&H1G", or an 8 in
    // octal) fails.
    if (i == 2 || i != body.size())
        return false;
    out.digits = digits_of(value);
    out.exp10 = 0;
    return true;
}

// Digits are gathered without their marks and each fraction digit lowers exp10; e.g. "1,234.50"
// gives digits "123450" and exp10 -2. A separator counts only after a digit and before the mark,
// and its grouping is not checked, so "1,2,3" reads as 123.
bool parse_plain(std::string_view body, ole_number_marks marks, ole_exact& out)
{
    std::size_t i = 0;
    bool any_digit = false;
    bool in_fraction = false;
    long long exp10 = 0;
    std::string digits;
    for (; i < body.size(); ++i) {
        const char c = body[i];
        if (is_digit(c)) {
            digits.push_back(c);
            any_digit = true;
            if (in_fraction)
                --exp10;
        } else if (c == marks.decimal && !in_fraction) {
            in_fraction = true;
        } else if (c == marks.thousands && !in_fraction && any_digit) {
            continue;
        } else {
            break;
        }
    }
    if (!any_digit)
        return false;
    // An exponent needs at least one digit after its optional sign, so "1e" and "1e+" fail.
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        bool exp_neg = false;
        if (i < body.size() && (body[i] == '+' || body[i] == '-'))
            exp_neg = body[i++] == '-';
        const std::size_t start = i;
        long long e = 0;
        for (; i < body.size() && is_digit(body[i]); ++i)
            e = std::min<long long>(e * 10 + (body[i] - '0'), exponent_cap);
        if (i == start)
            return false;
        exp10 += exp_neg ? -e : e;
    }
    // Anything left over, such as a currency sign or a second decimal mark, fails the whole text.
    if (i != body.size())
        return false;
    strip_leading_zeros(digits);
    out.digits = std::move(digits);
    // The fraction count and the exponent together are clamped to ±200000 so that exp10 fits an
    // int.
    out.exp10 = static_cast<int>(std::clamp<long long>(exp10, -2 * exponent_cap, 2 * exponent_cap));
    return true;
}

char ascii_mark(const char* s, char fallback)
{
    // Only a single-byte ASCII mark is taken; an empty or multibyte mark falls back to the
    // default.
    return (s && *s && (static_cast<unsigned char>(*s) & 0x80) == 0) ? *s : fallback;
}

} // namespace

ole_number_marks ole_locale_marks()
{
    ole_number_marks marks;
    marks.decimal = ascii_mark(nl_langinfo(RADIXCHAR), '.');
    marks.thousands = ascii_mark(nl_langinfo(THOUSEP), ',');
    // With both marks the same, parse_plain would always read the character as the decimal mark,
    // so the separator is moved to whichever of ',' and '.' the decimal mark is not.
    if (marks.thousands == marks.decimal)
        marks.thousands = marks.decimal == ',' ? '.' : ',';
    return marks;
}

bool ole_parse_number(std::string_view text, ole_number_marks marks, ole_exact& out)
{
    // On failure out is left as zero.
    out = ole_exact{};
    // A text is read up to its first NUL, as the server's C strings end.
    text = text.substr(0, text.find('\0'));
    std::string_view body = trim_blanks(text);
    int signs = 0;
    bool neg = false;
    // "(12)" reads as -12; parentheses together with a sign, as in "(-12)", or two signs, as in
    // "-12-", count more than one sign and fail.
    if (body.size() >= 2 && body.front() == '(' && body.back() == ')') {
        body = body.substr(1, body.size() - 2);
        neg = true;
        ++signs;
    }
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        neg = body.front() == '-';
        body.remove_prefix(1);
        ++signs;
    }
    if (!body.empty() && (body.back() == '+' || body.back() == '-')) {
        neg = body.back() == '-';
        body.remove_suffix(1);
        ++signs;
    }
    if (signs > 1 || body.empty())
        return false;
    const bool radix =
        body.size() >= 2 && body[0] == '&' && (body[1] == 'H' || body[1] == 'h' || body[1] == 'O' || body[1] == 'o');
    if (!(radix ? parse_radix(body, out) : parse_plain(body, marks, out)))
        return false;
    // Zero has no digits, so "-0" is stored as a positive zero.
    out.negative = neg && !out.digits.empty();
    return true;
}

ole_exact ole_exact_of_integer(bool negative, ole_u128 magnitude, int scale)
{
    ole_exact d;
    // Trailing zeros are kept: magnitude 1200 at scale 2 gives digits "1200" with exp10 -2, i.e.
    // 12.00.
    d.digits = digits_of(magnitude);
    d.negative = negative && magnitude != 0;
    d.exp10 = -scale;
    return d;
}

ole_exact ole_exact_of(const ole_decimal& value)
{
    return ole_exact_of_integer(value.negative, value.mantissa, value.scale);
}

ole_exact ole_exact_of_double(double value, int significant)
{
    ole_exact d;
    // Zero, infinity and NaN all give the zero number.
    if (value == 0.0 || !std::isfinite(value))
        return d;
    // 17 significant digits are enough to tell any two doubles apart.
    significant = std::clamp(significant, 1, 17);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*e", significant - 1, std::fabs(value));
    // buf is "d.ddddde[+-]xx"
    std::string digits;
    const char* p = buf;
    for (; *p && *p != 'e'; ++p)
        if (is_digit(*p))
            digits.push_back(*p);
    const int exp = std::atoi(p + 1);
    // Trailing zeros of the rounded digits carry no information.
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    d.negative = value < 0;
    // Traced for 0.1 at 15 digits: buf is "1.00000000000000e-01", exp is -1, the zeros go, leaving
    // "1" and exp10 -1 - 1 + 1 = -1.
    d.exp10 = exp - static_cast<int>(digits.size()) + 1;
    d.digits = std::move(digits);
    return d;
}

bool ole_scaled_integer(const ole_exact& d, int scale, ole_u128& mag)
{
    mag = 0;
    if (d.digits.empty())
        return true;
    // shift is where the rounding point falls: positive appends zeros, negative drops that many
    // trailing digits.
    const long long shift = static_cast<long long>(d.exp10) + scale;
    const long long len = static_cast<long long>(d.digits.size());
    if (shift >= 0) {
        if (len + shift > max_digits)
            return false;
        for (const char c : d.digits)
            mag = mag * 10 + static_cast<unsigned>(c - '0');
        for (long long k = 0; k < shift; ++k)
            mag *= 10;
        return true;
    }
    const long long keep = len + shift; // digits before the rounding point
    if (keep > max_digits)
        return false;
    for (long long k = 0; k < keep; ++k)
        mag = mag * 10 + static_cast<unsigned>(d.digits[static_cast<std::size_t>(k)] - '0');
    if (keep < 0)
        return true; // below half a unit: the first dropped digit is a zero
    // Half to even: above half rounds up, exactly half to the even neighbour.
    const char first = d.digits[static_cast<std::size_t>(keep)];
    const bool rest_nonzero = d.digits.find_first_not_of('0', static_cast<std::size_t>(keep) + 1) != std::string::npos;
    const bool up = first > '5' || (first == '5' && (rest_nonzero || (mag & 1) != 0));
    if (up)
        ++mag;
    // Rounding up can carry into a 39th digit, as 38 nines do, and that is refused like any other
    // overflow.
    return !(up && digits_of(mag).size() > static_cast<std::size_t>(max_digits));
}

bool ole_decimal_of(const ole_exact& d, ole_decimal& out)
{
    // Starts at the number's own decimals, capped at 28; each lower scale is rounded again from
    // the exact digits, never from the previous rounded mantissa.
    int scale = d.exp10 < 0 ? std::min(-d.exp10, ole_decimal_max_scale) : 0;
    ole_u128 mag = 0;
    for (;;) {
        if (ole_scaled_integer(d, scale, mag) && mag <= ole_decimal_max_mantissa)
            break;
        if (scale == 0)
            return false;
        --scale;
    }
    // A value that rounds to zero is stored as positive.
    out = ole_decimal{mag, static_cast<std::uint8_t>(scale), d.negative && mag != 0};
    return true;
}

bool ole_double_of(const ole_exact& d, double& out)
{
    if (d.digits.empty()) {
        out = 0.0;
        return true;
    }
    // strtod does the rounding from the exact digits; a value too small for a double comes back as
    // zero or a subnormal and still succeeds.
    const std::string text = d.digits + "e" + std::to_string(d.exp10);
    const double v = std::strtod(text.c_str(), nullptr);
    if (std::isinf(v))
        return false;
    out = d.negative ? -v : v;
    return true;
}

bool ole_small_decimal_double(const ole_decimal& value, double& out)
{
    static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    constexpr ole_u128 exact_limit = ole_u128{1} << 53;
    // Below 2^53 the mantissa is exact in a double, and 10^0 to 10^22 are exact too, so the one
    // division below is correctly rounded; anything larger returns false.
    if (value.mantissa >= exact_limit || value.scale >= std::size(powers))
        return false;
    if (value.mantissa == 0) {
        out = 0.0;
        return true;
    }
    const double v = static_cast<double>(static_cast<std::uint64_t>(value.mantissa)) / powers[value.scale];
    out = value.negative ? -v : v;
    return true;
}

std::string ole_fixed_text(const ole_exact& d, char decimal_mark)
{
    if (d.digits.empty())
        return "0";
    std::string whole;
    std::string frac;
    if (d.exp10 >= 0) {
        whole = d.digits + std::string(static_cast<std::size_t>(d.exp10), '0');
    } else {
        const std::size_t nfrac = static_cast<std::size_t>(-static_cast<long long>(d.exp10));
        std::string padded = d.digits;
        // Zeros are padded in front so the whole part has at least one digit; e.g. "5" with exp10
        // -3 becomes "0005", then "0" and "005", giving "0.005".
        if (padded.size() <= nfrac)
            padded.insert(0, nfrac - padded.size() + 1, '0');
        whole = padded.substr(0, padded.size() - nfrac);
        frac = padded.substr(padded.size() - nfrac);
        // Fraction zeros carry no value: "1200" with exp10 -2 prints as "12".
        while (!frac.empty() && frac.back() == '0')
            frac.pop_back();
    }
    std::string out = d.negative ? "-" : "";
    out += whole;
    if (!frac.empty()) {
        out.push_back(decimal_mark);
        out += frac;
    }
    return out;
}

std::string ole_real_text(double value, int significant, char decimal_mark)
{
    if (value == 0.0)
        return "0";
    const ole_exact d = ole_exact_of_double(value, significant);
    // The exponent of the first digit; e.g. 1.5e20 at 15 digits gives digits "15", exp10 19 and
    // exponent 20, which is past 14, so it prints as "1.5E+20".
    const int exponent = d.exp10 + static_cast<int>(d.digits.size()) - 1;
    // 0.0001 (exponent -4) still prints fixed as "0.0001", while 0.00001 becomes "1E-05".
    if (exponent >= -4 && exponent < significant)
        return ole_fixed_text(d, decimal_mark);
    std::string out = d.negative ? "-" : "";
    out.push_back(d.digits[0]);
    if (d.digits.size() > 1) {
        out.push_back(decimal_mark);
        out.append(d.digits.begin() + 1, d.digits.end());
    }
    char buf[16];
    // %02d pads the exponent to at least two digits.
    std::snprintf(buf, sizeof buf, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return out + buf;
}
