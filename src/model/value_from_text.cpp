// Reading a value of a given kind from its text, as a server or a profile
// gives it: integers of each width (a number the kind cannot hold reads as
// 0), reals with either decimal mark, currency and decimal exactly, dates,
// booleans by word or number, byte arrays from hexadecimal; any other kind
// through the general change from text. A text that holds
// no value of the kind gives VT_EMPTY or 0, as the header says; only a kind
// the conversion cannot make at all raises ole_type_exception.
// Layer model; it may use base.
#include "model/value.h"

#include "base/exceptions.h"
#include "base/text.h"
#include "base/trace.h"
#include "model/dates.h"

#include <limits>

namespace {

bool leading_int_in(std::string_view text, long long lo, long long hi, long long& out)
{
    long long v = 0;
    const bool read = ole_leading_integer(text, v);
    if (read && (v < lo || v > hi)) {
        // A number the kind cannot hold is not cut to other digits: it reads
        // as a text that holds no number.
        TK_TRACE(2, "Number out of range for the kind: '%.*s'", static_cast<int>(text.size()), text.data());
        v = 0;
    }
    out = v;
    return read;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// VT_I1 to VT_UI4: the leading integer, 0 when the kind cannot hold it.
template <class T>
ole_variant small_integer(std::string_view text)
{
    long long v = 0;
    leading_int_in(text, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), v);
    return ole_variant(static_cast<T>(v));
}

ole_variant integer64(std::string_view text)
{
    long long v = 0;
    if (!ole_leading_integer(text, v))
        v = 0;
    return ole_variant(v);
}

ole_variant unsigned64(std::string_view text)
{
    unsigned long long v = 0;
    if (!ole_leading_unsigned(text, v))
        v = 0;
    return ole_variant(v);
}

// Currency and decimal texts are the server's: a point or a comma marks the
// decimals, a comma never groups thousands.
constexpr ole_number_marks server_marks{'.', ','};

ole_variant currency(const std::string& text)
{
    TK_TRACE(1, "GOT VT_CY");
    ole_exact exact;
    ole_currency cy;
    const ole_u128 limit = ole_u128{1} << 63;
    ole_u128 mag = 0;
    if (!ole_parse_number(ole_comma_to_dot(text), server_marks, exact) || !ole_scaled_integer(exact, 4, mag) ||
        mag > (exact.negative ? limit : limit - 1)) {
        TK_TRACE(3, "Not a currency amount: '%s'", text.c_str());
        return ole_variant();
    }
    cy.units = exact.negative ? static_cast<std::int64_t>(-static_cast<ole_i128>(mag)) : static_cast<std::int64_t>(mag);
    return ole_variant(cy);
}

ole_variant decimal(const std::string& text)
{
    TK_TRACE(1, "GOT VT_DECIMAL");
    ole_exact exact;
    ole_decimal dec;
    if (!ole_parse_number(ole_comma_to_dot(text), server_marks, exact) || !ole_decimal_of(exact, dec)) {
        TK_TRACE(3, "Not a decimal: '%s'", text.c_str());
        return ole_variant();
    }
    return ole_variant(dec);
}

ole_variant date(const std::string& text)
{
    TK_TRACE(1, "GOT VT_DATE");
    const ole_date date(text);
    return date.is_valid() ? ole_variant(date.get_date()) : ole_variant();
}

// "yes"/"true" and "no"/"false" in any letter case, else a number (non-zero
// is true).
ole_variant boolean(const std::string& text)
{
    const std::u16string wide = tk_ansi_to_u16(text);
    if (tk_equal_nocase(wide, u"yes") || tk_equal_nocase(wide, u"true"))
        return ole_variant(true);
    if (tk_equal_nocase(wide, u"no") || tk_equal_nocase(wide, u"false"))
        return ole_variant(false);
    long long v = 0;
    ole_leading_integer(text, v);
    return ole_variant(v != 0);
}

// Two hexadecimal digits a byte, after an optional "0x".
ole_variant bytes_from_hex(std::string_view text)
{
    if (text.size() % 2 != 0) {
        TK_TRACE(2, "Incorrect BLOB (size is odd)");
        return ole_variant();
    }
    TK_TRACE(1, "Got BLOB size: %d", static_cast<int>(text.size()));
    const std::size_t start = (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) ? 2 : 0;
    std::vector<std::uint8_t> bytes;
    bytes.reserve((text.size() - start) / 2);
    for (std::size_t i = start; i < text.size(); i += 2) {
        const int hi = hex_digit(text[i]);
        const int lo = hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0) {
            TK_TRACE(2, "Incorrect BLOB (not hexadecimal)");
            return ole_variant();
        }
        bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return ole_variant(std::move(bytes));
}

// A real with either decimal mark: the text is copied only when a comma
// has to become the point.
template <class T>
T real_with_either_mark(std::string_view text, bool (*read)(std::string_view, T&))
{
    T v = 0;
    if (text.find(',') == std::string_view::npos)
        read(text, v);
    else
        read(ole_comma_to_dot(std::string(text)), v);
    return v;
}

} // namespace

ole_variant ole_variant::from_string(std::string_view text, VARTYPE kind)
{
    TK_TRACE(1, "ole_variant::from_string('%.*s', 0x%08X)", static_cast<int>(text.size()), text.data(),
             static_cast<unsigned>(kind));
    if (text.empty()) {
        if (kind == VT_BLOB || kind == VT_UI1_ARRAY)
            TK_TRACE(1, "Empty BLOB");
        return kind == VT_BSTR ? ole_variant(std::u16string()) : ole_variant();
    }

    switch (kind) {
    case VT_I1:
        return small_integer<signed char>(text);
    case VT_UI1:
        return small_integer<unsigned char>(text);
    case VT_I2:
        return small_integer<short>(text);
    case VT_UI2:
        return small_integer<unsigned short>(text);
    case VT_I4:
        return small_integer<int>(text);
    case VT_UI4:
        return small_integer<unsigned int>(text);
    case VT_I8:
        return integer64(text);
    case VT_UI8:
        return unsigned64(text);
    case VT_R4:
        return ole_variant(real_with_either_mark<float>(text, ole_leading_float));
    case VT_R8:
        return ole_variant(real_with_either_mark<double>(text, ole_leading_double));
    case VT_CY:
        return currency(std::string(text));
    case VT_DECIMAL:
        return decimal(std::string(text));
    case VT_DATE:
        return date(std::string(text));
    case VT_BOOL:
        return boolean(std::string(text));
    case VT_BLOB:
    case VT_UI1_ARRAY:
        return bytes_from_hex(text);
    default: {
        ole_variant value{std::string(text)};
        if (kind == VT_BSTR)
            return value;
        return changed(value, kind);
    }
    }
}

ole_variant ole_variant::from_wstring(const std::u16string& text, VARTYPE kind)
{
    TK_TRACE(1, "ole_variant::from_wstring");
    if (kind == VT_BSTR)
        return ole_variant(text);
    return from_string(tk_u16_to_ansi(text), kind);
}
