// Exact decimal arithmetic behind the currency, decimal and integer
// conversions: numbers travel as digit strings, so rounding happens once, half
// to even, on the exact value.
#include "platform/oleaut/oleaut_impl.h"
#include "TK/tk_assert.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace oleaut_detail {
namespace {

// The largest magnitude a DECIMAL can hold: its mantissa is 96 bits, stored below as Hi32 and
// Lo64.
constexpr u128 max_mantissa = (u128{1} << 96) - 1;
constexpr int max_digits = 38; // every 38-digit number fits 128 bits
// Bounds the exponent read after E, so a long run of exponent digits cannot overflow;
// parse_decimal then clamps the final exp10 to twice this.
constexpr int exponent_cap = 100000;

// The no-break space counts as a blank only at the ends of a text; inside a number it can still be
// the thousands separator of a locale that uses it.
bool is_blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\u00A0' || c == u'\r' || c == u'\n'; }
bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }

// An all-zero string becomes empty, which is how decimal_text writes zero.
void strip_leading_zeros(std::string& digits)
{
    const std::size_t first = digits.find_first_not_of('0');
    digits.erase(0, first == std::string::npos ? digits.size() : first);
}

// Zero gives the empty string, as decimal_text expects; 120 gives "120" by taking off the last
// digit in each round.
std::string digits_of(u128 mag)
{
    std::string s;
    while (mag != 0) {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(mag % 10)));
        mag /= 10;
    }
    return s;
}

// Returns -1 for anything that is not a hexadecimal digit; the caller also rejects digits at or
// above its radix, so an 8 or an F ends an octal number.
int hex_value(char16_t c)
{
    if (is_digit(c))
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// &H1F / &O17: an unsigned integer of at most 64 bits.
HRESULT parse_radix(std::u16string_view body, decimal_text& out)
{
    // The caller has already checked that body starts with & and H or O, so body[1] exists; any
    // letter other than H or h means octal.
    const char16_t kind = body[1];
    const unsigned radix = (kind == u'H' || kind == u'h') ? 16 : 8;
    std::size_t i = 2;
    unsigned long long value = 0;
    const std::size_t start = i;
    for (; i < body.size(); ++i) {
        const int v = hex_value(body[i]);
        if (v < 0 || static_cast<unsigned>(v) >= radix)
            break;
        // Rejects the step before it wraps: value > (max - v) / radix is the same as value * radix
        // + v > max, so &HFFFFFFFFFFFFFFFF is accepted and one more digit is an overflow.
        if (value > (~0ULL - static_cast<unsigned>(v)) / radix)
            return DISP_E_OVERFLOW;
        value = value * radix + static_cast<unsigned>(v);
    }
    // No digit after the prefix, or any character that is not a digit of the radix, makes the
    // whole text a mismatch.
    if (i == start || i != body.size())
        return DISP_E_TYPEMISMATCH;
    out.digits = digits_of(value);
    out.exp10 = 0;
    return S_OK;
}

// Digits, thousands separators, a decimal separator and an exponent.
HRESULT parse_decimal(std::u16string_view body, const locale_info& loc, decimal_text& out)
{
    // Every digit is kept, with leading zeros removed only at the end, and each fraction digit
    // lowers exp10 by one: in a US locale, 1,234.50 gives digits 123450 and exp10 -2.
    std::size_t i = 0;
    bool any_digit = false;
    bool in_fraction = false;
    long long exp10 = 0;
    std::string digits;
    for (; i < body.size(); ++i) {
        const char16_t c = body[i];
        if (is_digit(c)) {
            digits.push_back(static_cast<char>(c));
            any_digit = true;
            if (in_fraction)
                --exp10;
        } else if (c == loc.decimal && !in_fraction) {
            // A second decimal separator fails the test above, ends the loop and then fails the
            // end-of-text check.
            in_fraction = true;
        } else if (c == loc.thousands && !in_fraction && any_digit) {
            // A thousands separator is skipped anywhere after the first digit and before the
            // decimal separator, wherever it falls; one at the very start ends the loop.
            continue;
        } else {
            break;
        }
    }
    // Both .5 and 5. pass here; a lone separator does not.
    if (!any_digit)
        return DISP_E_TYPEMISMATCH;
    // An exponent needs at least one digit after E and its optional sign, so 1E+ is a mismatch.
    if (i < body.size() && (body[i] == u'e' || body[i] == u'E')) {
        ++i;
        bool exp_neg = false;
        if (i < body.size() && (body[i] == u'+' || body[i] == u'-'))
            exp_neg = body[i++] == u'-';
        const std::size_t start = i;
        long long e = 0;
        for (; i < body.size() && is_digit(body[i]); ++i)
            e = std::min<long long>(e * 10 + (body[i] - u'0'), exponent_cap);
        if (i == start)
            return DISP_E_TYPEMISMATCH;
        exp10 += exp_neg ? -e : e;
    }
    if (i != body.size())
        return DISP_E_TYPEMISMATCH;
    // Leading zeros go only now, and trailing ones stay: 0.00 ends with empty digits and exp10 -2,
    // and 1.50 keeps its two fraction digits.
    strip_leading_zeros(digits);
    out.digits = std::move(digits);
    // Many fraction digits can also push exp10 far; the clamp keeps it within an int.
    out.exp10 = static_cast<int>(std::clamp<long long>(exp10, -2 * exponent_cap, 2 * exponent_cap));
    return S_OK;
}

} // namespace

HRESULT parse_number(std::u16string_view text, const locale_info& loc, decimal_text& out)
{
    // Resets out so that a failed parse leaves zero behind.
    out = decimal_text{};
    std::size_t b = 0;
    std::size_t e = text.size();
    // Blanks are trimmed before signs are looked at, so " -5 " is read as -5.
    while (b < e && is_blank(text[b]))
        ++b;
    while (e > b && is_blank(text[e - 1]))
        --e;
    std::u16string_view body = text.substr(b, e - b);

    // One sign at most: leading, trailing or parentheses.
    int signs = 0;
    // Each form of sign adds one to signs, so (-5), -5- and +5+ are all mismatches; parentheses
    // are peeled first, then a sign at either end of what is left.
    bool neg = false;
    if (body.size() >= 2 && body.front() == u'(' && body.back() == u')') {
        body = body.substr(1, body.size() - 2);
        neg = true;
        ++signs;
    }
    if (!body.empty() && (body.front() == u'+' || body.front() == u'-')) {
        neg = body.front() == u'-';
        body.remove_prefix(1);
        ++signs;
    }
    if (!body.empty() && (body.back() == u'+' || body.back() == u'-')) {
        neg = body.back() == u'-';
        body.remove_suffix(1);
        ++signs;
    }
    // A text made only of blanks, or only of a sign, leaves body empty.
    if (signs > 1 || body.empty())
        return DISP_E_TYPEMISMATCH;

    // The radix prefix is tested after the signs are removed, so -&H10 reads as -16.
    const bool radix = body.size() >= 2 && body[0] == u'&' &&
                       (body[1] == u'H' || body[1] == u'h' || body[1] == u'O' || body[1] == u'o');
    const HRESULT hr = radix ? parse_radix(body, out) : parse_decimal(body, loc, out);
    if (FAILED(hr))
        return hr;
    // Negative zero is not kept: -0 and (0.00) both come out with neg false.
    out.neg = neg && !out.digits.empty();
    return S_OK;
}

// Example: (true, 12345, 4) gives digits 12345 and exp10 -4, which is -1.2345; trailing zeros of
// mag stay, so a currency of 1 keeps scale 4.
decimal_text from_magnitude(bool neg, u128 mag, int scale)
{
    decimal_text d;
    d.digits = digits_of(mag);
    d.neg = neg && mag != 0;
    d.exp10 = -scale;
    return d;
}

bool scaled_integer(const decimal_text& d, int scale, u128& mag)
{
    mag = 0;
    if (d.digits.empty())
        return true;
    // shift is how many places the digits move left to become a count of 10^-scale.
    const long long shift = static_cast<long long>(d.exp10) + scale;
    const long long len = static_cast<long long>(d.digits.size());
    if (shift >= 0) {
        // For a whole result, shift zeros are appended; a length of at most 38 digits guarantees
        // that the product fits in 128 bits.
        if (len + shift > max_digits)
            return false;
        for (const char c : d.digits)
            mag = mag * 10 + static_cast<unsigned>(c - '0');
        for (long long k = 0; k < shift; ++k)
            mag *= 10;
        return true;
    }
    // Example: 2.5 is digits 25 with exp10 -1; at scale 0 that gives shift -1, keep 1 and mag 2,
    // and the first dropped digit is 5 with nothing after it and mag is even, so the result stays
    // 2; 3.5 gives 4.
    const long long keep = len + shift; // digits before the rounding point
    if (keep > max_digits)
        return false;
    // When keep is 0 rounding still happens: 0.6 at scale 0 has mag 0 and first dropped digit 6,
    // giving 1.
    for (long long k = 0; k < keep; ++k)
        mag = mag * 10 + static_cast<unsigned>(d.digits[static_cast<std::size_t>(k)] - '0');
    if (keep < 0)
        return true; // below half a unit: the first dropped digit is a zero
    // Half to even: above half rounds up, exactly half rounds to the even neighbour.
    const char first = d.digits[static_cast<std::size_t>(keep)];
    // Any nonzero digit after the first dropped one makes the remainder more than half.
    const bool rest_nonzero =
        d.digits.find_first_not_of('0', static_cast<std::size_t>(keep) + 1) != std::string::npos;
    const bool up = first > '5' || (first == '5' && (rest_nonzero || (mag & 1) != 0));
    if (up)
        ++mag;
    // Rounding 38 nines up gives 39 digits, which no longer counts as fitting.
    if (up && digits_of(mag).size() > static_cast<std::size_t>(max_digits))
        return false;
    return true;
}

HRESULT decimal_from_text(const decimal_text& d, DECIMAL& out)
{
    // Starts from the text's own count of fraction digits, at most 28; any beyond that are rounded
    // away on the first try.
    int scale = d.exp10 < 0 ? std::min(-d.exp10, int{DECIMAL_MAX_SCALE}) : 0;
    u128 mag = 0;
    // Too many digits for 96 bits: give up fraction digits, rounding each time
    // from the exact value, until it fits; a whole part that does not fit is an
    // overflow.
    for (;;) {
        // Example: a text with 30 significant digits, 29 of them after the point, first tries
        // scale 28; each failed try drops one more fraction digit and rounds again from the exact
        // digits, never from the previous rounding.
        if (scaled_integer(d, scale, mag) && mag <= max_mantissa)
            break;
        if (scale == 0)
            return DISP_E_OVERFLOW;
        --scale;
    }
    out = DECIMAL{};
    out.scale = static_cast<BYTE>(scale);
    // A value that rounds to zero, such as 1E-40, comes out as unsigned zero at scale 28.
    out.sign = (d.neg && mag != 0) ? DECIMAL_NEG : 0;
    out.Hi32 = static_cast<ULONG>(mag >> 64);
    out.Lo64 = static_cast<ULONGLONG>(mag);
    return S_OK;
}

HRESULT text_from_decimal(const DECIMAL& dec, decimal_text& out)
{
    // A scale above 28, or any sign bit other than DECIMAL_NEG, is rejected; the mantissa needs no
    // check, because 96 bits always fit in a u128.
    if (dec.scale > DECIMAL_MAX_SCALE || (dec.sign & ~DECIMAL_NEG) != 0)
        return E_INVALIDARG;
    const u128 mag = (u128{dec.Hi32} << 64) | dec.Lo64;
    out = from_magnitude(dec.sign == DECIMAL_NEG, mag, dec.scale);
    return S_OK;
}

bool double_from_text(const decimal_text& d, double& out)
{
    if (d.digits.empty()) {
        out = 0.0;
        return true;
    }
    // strtod reads the full digit string with its exponent, so the nearest double comes from the
    // exact value with a single rounding.
    const std::string text = d.digits + "e" + std::to_string(d.exp10);
    errno = 0;
    const double v = std::strtod(text.c_str(), nullptr);
    // Underflow to zero is accepted; only infinity counts as out of range.
    if (std::isinf(v))
        return false;
    out = d.neg ? -v : v;
    return true;
}

bool double_from_small_decimal(const DECIMAL& dec, double& out)
{
    static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    // Integers below 2^53 and powers of ten up to 1e22 are exact doubles, so the division is one
    // correctly rounded operation; scales 23 to 28 are left to the text path.
    constexpr std::uint64_t exact_limit = std::uint64_t{1} << 53;
    if (dec.Hi32 != 0 || dec.Lo64 >= exact_limit || dec.scale >= std::size(powers) ||
        (dec.sign & ~DECIMAL_NEG) != 0)
        return false;
    // Zero returns +0.0 even when DECIMAL_NEG is set.
    if (dec.Lo64 == 0) {
        out = 0.0;
        return true;
    }
    const double v = static_cast<double>(dec.Lo64) / powers[dec.scale];
    out = dec.sign == DECIMAL_NEG ? -v : v;
    return true;
}

decimal_text text_from_double(double value, int significant)
{
    TK_INVARIANT(std::isfinite(value) && significant > 0 && significant <= 17);
    decimal_text d;
    if (value == 0.0)
        return d;
    char buf[64];
    // %.*e rounds to exactly `significant` digits: 0.1 with 15 prints 1.00000000000000e-01.
    std::snprintf(buf, sizeof buf, "%.*e", significant - 1, std::fabs(value));
    // buf is "d.ddddde[+-]xx"
    std::string digits;
    const char* p = buf;
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9')
            digits.push_back(*p);
    // The loop stopped at the e, so atoi reads the signed exponent after it.
    const int exp = std::atoi(p + 1);
    // Trailing zeros of the rounded digits carry no information.
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    d.neg = value < 0;
    // exp10 moves the exponent from after the first digit to after the last: 1234.5 with 7 digits
    // prints 1.234500e+03, trims to 12345, and exp10 = 3 - 5 + 1 = -1.
    d.exp10 = exp - static_cast<int>(digits.size()) + 1;
    d.digits = std::move(digits);
    return d;
}

std::u16string format_fixed(const decimal_text& d, const locale_info& loc)
{
    // Empty digits print as 0, with no sign.
    if (d.digits.empty())
        return u"0";
    std::string whole;
    std::string frac;
    if (d.exp10 >= 0) {
        // Digits 12 with exp10 2 print as 1200; no thousands separators are inserted.
        whole = d.digits + std::string(static_cast<std::size_t>(d.exp10), '0');
    } else {
        const std::size_t nfrac = static_cast<std::size_t>(-static_cast<long long>(d.exp10));
        std::string padded = d.digits;
        // Padding leaves at least one whole digit: digits 5 with exp10 -3 become 0005, whole 0 and
        // fraction 005, printed as 0.005.
        if (padded.size() <= nfrac)
            padded.insert(0, nfrac - padded.size() + 1, '0');
        whole = padded.substr(0, padded.size() - nfrac);
        frac = padded.substr(padded.size() - nfrac);
        // A DECIMAL of 1.50 prints as 1.5, since its kept scale zeros are dropped here.
        while (!frac.empty() && frac.back() == '0')
            frac.pop_back();
    }
    std::u16string out;
    if (d.neg)
        out.push_back(u'-');
    out.append(whole.begin(), whole.end());
    if (!frac.empty()) {
        out.push_back(loc.decimal);
        out.append(frac.begin(), frac.end());
    }
    return out;
}

// Fixed notation while the decimal exponent is from -4 to significant-1, as
// printf's %G decides; beyond that "1.5E+20" / "1E-07".
std::u16string format_double(double value, int significant, const locale_info& loc)
{
    if (value == 0.0)
        return u"0";
    const decimal_text d = text_from_double(value, significant);
    // This is the exponent of the first digit after rounding: 999999999999999.9 at 15 digits
    // rounds to digits 1 with exp10 15, so it prints as 1E+15, as %G would.
    const int exponent = d.exp10 + static_cast<int>(d.digits.size()) - 1;
    if (exponent >= -4 && exponent < significant)
        return format_fixed(d, loc);
    std::u16string out;
    if (d.neg)
        out.push_back(u'-');
    out.push_back(static_cast<char16_t>(d.digits[0]));
    if (d.digits.size() > 1) {
        out.push_back(loc.decimal);
        out.append(d.digits.begin() + 1, d.digits.end());
    }
    char buf[16];
    // The exponent has at least two digits and three above 99: 1e-7 prints as 1E-07.
    std::snprintf(buf, sizeof buf, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    for (const char* p = buf; *p; ++p)
        out.push_back(static_cast<char16_t>(*p));
    return out;
}

BSTR alloc_bstr(std::u16string_view text)
{
    // The length is passed, so a text with an embedded NUL is kept whole; a null result means
    // allocation failed, which callers turn into E_OUTOFMEMORY.
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

} // namespace oleaut_detail
