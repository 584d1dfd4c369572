// Implements value.h.
// Layer model; it may use base.

#include "model/value.h"

#include "base/exceptions.h"
#include "base/text.h"
#include "base/text_service.h"
#include "base/trace.h"

#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// to_string prints at most this many bytes of a binary value: a cell cannot
// show more, and the text of a large BLOB would otherwise cost twice its size.
constexpr std::size_t hex_cap = 0x50000;

using i128 = ole_i128;

bool is_binary_kind(VARTYPE vt) { return vt == VT_BLOB || vt == VT_BLOB_OBJECT || vt == VT_UI1_ARRAY; }

bool is_unsigned_kind(VARTYPE vt)
{
    return vt == VT_UI1 || vt == VT_UI2 || vt == VT_UI4 || vt == VT_UINT || vt == VT_UI8;
}

bool is_integer_kind(VARTYPE vt)
{
    switch (vt) {
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
        return true;
    default:
        return false;
    }
}

// The kinds a change between kinds reads and makes.
bool is_scalar_kind(VARTYPE vt)
{
    return is_integer_kind(vt) || vt == VT_EMPTY || vt == VT_R4 || vt == VT_R8 || vt == VT_CY || vt == VT_DATE ||
           vt == VT_BSTR || vt == VT_BOOL || vt == VT_DECIMAL;
}

// The kinds a value may be asked to become at all; any other is a kind
// error even where the change is a copy.
bool is_known_kind(VARTYPE vt)
{
    if (vt & VT_BYREF)
        return false;
    if (vt & VT_ARRAY)
        return (vt & ~VT_ARRAY) != 0 && (vt & VT_VECTOR) == 0;
    return is_scalar_kind(vt) || vt == VT_NULL || vt == VT_ERROR || vt == VT_UNKNOWN || vt == VT_DISPATCH;
}

void integer_range(VARTYPE vt, i128& lo, i128& hi)
{
    switch (vt) {
    case VT_I1:
        lo = INT8_MIN;
        hi = INT8_MAX;
        break;
    case VT_UI1:
        lo = 0;
        hi = UINT8_MAX;
        break;
    case VT_I2:
        lo = INT16_MIN;
        hi = INT16_MAX;
        break;
    case VT_UI2:
        lo = 0;
        hi = UINT16_MAX;
        break;
    case VT_I4:
    case VT_INT:
        lo = INT32_MIN;
        hi = INT32_MAX;
        break;
    case VT_UI4:
    case VT_UINT:
        lo = 0;
        hi = UINT32_MAX;
        break;
    case VT_I8:
        lo = INT64_MIN;
        hi = INT64_MAX;
        break;
    default:
        lo = 0;
        hi = UINT64_MAX;
        break;
    }
}

[[noreturn]] void type_error() { throw ole_type_exception(); }

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...)
{
    char buf[64];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

std::u16string ascii_units(const std::string& text) { return std::u16string(text.begin(), text.end()); }

ole_exact exact_of_signed(std::int64_t v, int scale)
{
    const bool neg = v < 0;
    const ole_u128 mag = neg ? ole_u128{0} - static_cast<ole_u128>(static_cast<i128>(v)) : static_cast<ole_u128>(v);
    return ole_exact_of_integer(neg, mag, scale);
}

// A number on its way from one kind to another: exact digits, or a real
// with the digits it is good for.
struct number {
    bool real = false;
    double value = 0.0;
    int significant = 15;
    ole_exact exact;
};

template <class Alt>
const Alt* payload_of(const auto& value)
{
    return std::get_if<Alt>(&value);
}

std::u16string_view units_until_nul(std::u16string_view text) { return text.substr(0, text.find(u'\0')); }

// The ASCII of a text read as a number; anything beyond ASCII is never part
// of a number (the marks are ASCII), so it stays a character that stops it.
std::string number_text(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char16_t c : units_until_nul(text))
        out.push_back(c == u'\u00A0' ? ' ' : c < 0x80 ? static_cast<char>(c) : '\x7F');
    return out;
}

// "True"/"False" in any case (also "#TRUE#"/"#FALSE#"), blanks and tabs
// around them, else any number.
bool bool_from_text(std::u16string_view text, ole_number_marks marks, bool& out)
{
    text = units_until_nul(text);
    while (!text.empty() && (text.front() == u' ' || text.front() == u'\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == u' ' || text.back() == u'\t'))
        text.remove_suffix(1);
    std::u16string upper(text);
    for (char16_t& c : upper)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - 32);
    if (upper == u"TRUE" || upper == u"#TRUE#") {
        out = true;
        return true;
    }
    if (upper == u"FALSE" || upper == u"#FALSE#") {
        out = false;
        return true;
    }
    ole_exact d;
    if (!ole_parse_number(number_text(text), marks, d))
        return false;
    out = !d.digits.empty();
    return true;
}

} // namespace

// ---- construction ---------------------------------------------------------------

ole_variant::ole_variant(const char16_t* text) : ole_variant(std::u16string(text ? text : u"")) {}

ole_variant::ole_variant(const std::string& text) : ole_variant(tk_ansi_to_u16(text)) {}

ole_variant ole_variant::from_utf8(std::string_view text)
{
    ole_variant value;
    value.assign_utf8(text);
    return value;
}

void ole_variant::assign_utf8(std::string_view text)
{
    // A text already held gives its buffer; anything else is let go first.
    if (m_kind != VT_BSTR || !std::holds_alternative<std::u16string>(m_value)) {
        m_kind = VT_BSTR;
        m_value = std::u16string();
    }
    std::u16string& units = std::get<std::u16string>(m_value);
    // Most texts are ASCII: each byte is its own UTF-16 unit.
    if (ole_is_ascii(text)) {
        units.assign(text.begin(), text.end());
        return;
    }
    win32_utf8_to_utf16(text, units, win32_text_errors::substitute);
}

std::u16string_view ole_variant::text_view() const noexcept
{
    const auto* text = payload_of<std::u16string>(m_value);
    return text && m_kind == VT_BSTR ? std::u16string_view(*text) : std::u16string_view();
}

void ole_variant::attach_binary(const std::uint8_t* data, std::size_t size)
{
    TK_ASSERT(data != nullptr || size == 0);
    *this = ole_variant(std::vector<std::uint8_t>(data, data + size));
}

// ---- payloads -----------------------------------------------------------------------

std::int64_t ole_variant::get_i8() const noexcept
{
    if (const auto* v = payload_of<std::int64_t>(m_value))
        return *v;
    if (const auto* b = payload_of<bool>(m_value))
        return *b ? -1 : 0;
    return 0;
}

std::uint64_t ole_variant::get_ui8() const noexcept
{
    const auto* v = payload_of<std::uint64_t>(m_value);
    return v ? *v : 0;
}

double ole_variant::get_real() const noexcept
{
    const auto* v = payload_of<double>(m_value);
    return v ? *v : 0.0;
}

ole_currency ole_variant::get_currency() const noexcept
{
    const auto* v = payload_of<ole_currency>(m_value);
    return v ? *v : ole_currency{};
}

ole_decimal ole_variant::get_decimal() const noexcept
{
    const auto* v = payload_of<ole_decimal>(m_value);
    return v ? *v : ole_decimal{};
}

ole_datetime ole_variant::get_date() const noexcept
{
    const auto* v = payload_of<ole_datetime>(m_value);
    return v ? *v : ole_datetime{};
}

const std::vector<std::uint8_t>& ole_variant::get_binary() const noexcept
{
    static const std::vector<std::uint8_t> none;
    const auto* v = payload_of<std::vector<std::uint8_t>>(m_value);
    return v ? *v : none;
}

// ---- reading ------------------------------------------------------------------------

std::string ole_variant::to_string() const
{
    TK_TRACE(1, "ole_variant::to_string (vt=%08X)", static_cast<unsigned>(m_kind));
    switch (m_kind) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
        return format("%" PRId64, get_i8());
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
        return format("%" PRIu64, get_ui8());
    case VT_R4:
        return format("%.6e", get_real());
    case VT_R8:
        return format("%.15e", get_real());
    case VT_BOOL:
        return get_i8() != 0 ? "1" : "0";
    case VT_CY:
        return ole_fixed_text(exact_of_signed(get_currency().units, 4));
    case VT_DECIMAL:
        return ole_fixed_text(ole_exact_of(get_decimal()));
    case VT_DATE:
        return ole_date(get_date()).to_string();
    case VT_BSTR:
        return tk_u16_to_ansi(text_view());
    case VT_UI1_ARRAY: {
        const std::vector<std::uint8_t>& bytes = get_binary();
        return ole_hex_text(bytes.data(), bytes.size(), hex_cap);
    }
    default:
        // VT_INT and VT_UINT included: those kinds have no text of their own.
        return {};
    }
}

// A text keeps every character of its explicit length, embedded NULs
// included: a value read from the server loses nothing on its way.
std::u16string ole_variant::to_wstring() const
{
    if (m_kind == VT_BSTR)
        return std::u16string(text_view());
    return tk_ansi_to_u16(to_string());
}

namespace {

// A decimal as a 32-bit integer, rounded half to even; nothing when it is
// beyond.
bool decimal_to_long(const ole_decimal& d, std::int32_t& out)
{
    const ole_exact e = ole_exact_of(d);
    ole_u128 mag = 0;
    if (!ole_scaled_integer(e, 0, mag) || mag > ole_u128{1} << 31)
        return false;
    const i128 v = e.negative ? -static_cast<i128>(mag) : static_cast<i128>(mag);
    if (v > INT32_MAX)
        return false;
    out = static_cast<std::int32_t>(v);
    return true;
}

} // namespace

std::int32_t ole_variant::to_long() const
{
    TK_TRACE(1, "ole_variant::to_long(vt=%08X)", static_cast<unsigned>(m_kind));
    switch (m_kind) {
    case VT_EMPTY:
    case VT_NULL:
        return 0;
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_BOOL:
        return static_cast<std::int32_t>(get_i8());
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(get_ui8()));
    case VT_R4:
    case VT_R8: {
        const double d = get_real();
        // Beyond the range the nearest end, not an undefined conversion.
        if (std::isnan(d))
            return 0;
        if (d >= 2147483647.0)
            return std::numeric_limits<std::int32_t>::max();
        if (d <= -2147483648.0)
            return std::numeric_limits<std::int32_t>::min();
        return static_cast<std::int32_t>(d);
    }
    case VT_DECIMAL: {
        std::int32_t v = 0;
        return decimal_to_long(get_decimal(), v) ? v : 0;
    }
    case VT_I8:
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(get_i8()));
    case VT_UI8:
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(get_ui8()));
    default:
        TK_MAIL_ASSERT();
    }
}

bool ole_variant::to_bool() const
{
    TK_TRACE(1, "ole_variant::to_bool(vt=%08X)", static_cast<unsigned>(m_kind));
    switch (m_kind) {
    case VT_EMPTY:
    case VT_NULL:
        return false;
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_BOOL:
        return get_i8() != 0;
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
        return get_ui8() != 0;
    case VT_R4:
    case VT_R8:
        return get_real() != 0.0;
    case VT_DECIMAL:
        return to_long() != 0;
    default:
        TK_MAIL_ASSERT();
    }
}

// ---- change of kind -----------------------------------------------------------------

namespace {

// The value as a number, for a change to a number kind or to text.
bool read_number(const ole_variant& v, ole_number_marks marks, number& out)
{
    switch (v.get_vt()) {
    case VT_EMPTY:
        out.exact = {};
        return true;
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_INT:
    case VT_I8:
    case VT_BOOL:
        out.exact = exact_of_signed(v.get_i8(), 0);
        return true;
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UINT:
    case VT_UI8:
        out.exact = ole_exact_of_integer(false, v.get_ui8(), 0);
        return true;
    case VT_CY:
        out.exact = exact_of_signed(v.get_currency().units, 4);
        return true;
    case VT_DECIMAL:
        out.exact = ole_exact_of(v.get_decimal());
        return true;
    case VT_R4:
        out.real = true;
        out.value = v.get_real();
        out.significant = 7;
        return true;
    case VT_R8:
        out.real = true;
        out.value = v.get_real();
        return true;
    case VT_BSTR:
        return ole_parse_number(number_text(v.text_view()), marks, out.exact);
    default:
        return false;
    }
}

bool to_currency(const number& n, ole_currency& out)
{
    constexpr long double lo = static_cast<long double>(INT64_MIN);
    constexpr long double hi = static_cast<long double>(INT64_MAX);
    if (n.real) {
        if (!std::isfinite(n.value))
            return false;
        const long double scaled = std::nearbyint(static_cast<long double>(n.value) * 10000.0L);
        if (scaled < lo || scaled > hi)
            return false;
        out.units = static_cast<std::int64_t>(scaled);
        return true;
    }
    ole_u128 mag = 0;
    if (!ole_scaled_integer(n.exact, 4, mag))
        return false;
    const ole_u128 limit = n.exact.negative ? ole_u128{1} << 63 : (ole_u128{1} << 63) - 1;
    if (mag > limit)
        return false;
    out.units = n.exact.negative ? static_cast<std::int64_t>(-static_cast<i128>(mag)) : static_cast<std::int64_t>(mag);
    return true;
}

bool to_decimal(const number& n, ole_decimal& out)
{
    if (!n.real)
        return ole_decimal_of(n.exact, out);
    if (!std::isfinite(n.value))
        return false;
    return ole_decimal_of(ole_exact_of_double(n.value, n.significant), out);
}

bool to_double(const number& n, double& out)
{
    if (n.real) {
        out = n.value;
        return true;
    }
    return ole_double_of(n.exact, out);
}

// The value of an integer kind, or nothing when the kind cannot hold it.
bool to_integer(const number& n, VARTYPE vt, i128& out)
{
    i128 lo = 0;
    i128 hi = 0;
    integer_range(vt, lo, hi);
    if (n.real) {
        if (!std::isfinite(n.value))
            return false;
        // nearbyint rounds half to even in the default rounding mode.
        const long double r = std::nearbyint(static_cast<long double>(n.value));
        if (r < static_cast<long double>(lo) || r > static_cast<long double>(hi))
            return false;
        out = static_cast<i128>(r);
        return true;
    }
    ole_u128 mag = 0;
    if (!ole_scaled_integer(n.exact, 0, mag) || mag > static_cast<ole_u128>(UINT64_MAX) + 1)
        return false;
    out = n.exact.negative ? -static_cast<i128>(mag) : static_cast<i128>(mag);
    return out >= lo && out <= hi;
}

// A number of a whole double, exactly: no locale and no text between.
bool exact_double(const ole_variant& v, double& out)
{
    switch (v.get_vt()) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_INT:
        out = static_cast<double>(v.get_i8());
        return true;
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UINT:
        out = static_cast<double>(v.get_ui8());
        return true;
    case VT_DECIMAL:
        return ole_small_decimal_double(v.get_decimal(), out);
    default:
        return false;
    }
}

// The text of a value where it becomes text by a change of kind: reals in
// the digits they are good for ("1.5E+20"), true as "-1", the user's
// decimal mark.
bool change_text(const ole_variant& v, ole_number_marks marks, std::u16string& out)
{
    switch (v.get_vt()) {
    case VT_EMPTY:
        out.clear();
        return true;
    case VT_BOOL:
        out = v.get_i8() != 0 ? u"-1" : u"0";
        return true;
    case VT_R4:
    case VT_R8: {
        const double d = v.get_real();
        if (!std::isfinite(d))
            return false;
        out = ascii_units(ole_real_text(d, v.get_vt() == VT_R4 ? 7 : 15, marks.decimal));
        return true;
    }
    default: {
        number n;
        if (!read_number(v, marks, n))
            return false;
        out = ascii_units(ole_fixed_text(n.exact, marks.decimal));
        return true;
    }
    }
}

} // namespace

ole_variant ole_variant::integer_of_kind(VARTYPE vt, ole_i128 n)
{
    if (is_unsigned_kind(vt))
        return ole_variant(vt, static_cast<std::uint64_t>(n));
    return ole_variant(vt, static_cast<std::int64_t>(n));
}

// The general change between number kinds, text and truth values; throws
// when the value does not become the kind.
ole_variant ole_variant::changed(const ole_variant& src, VARTYPE vt)
{
    const std::u16string_view text = src.text_view();
    const VARTYPE from = src.get_vt();
    if (!is_known_kind(vt) && vt != VT_NULL)
        type_error();
    double real = 0;
    if (vt == VT_R8 && exact_double(src, real))
        return ole_variant(real);
    if (from == vt)
        return src;
    if (!is_scalar_kind(from) || vt == VT_EMPTY || vt == VT_NULL || vt == VT_ERROR)
        type_error();
    const ole_number_marks marks = ole_locale_marks();
    if (vt == VT_BSTR) {
        std::u16string out;
        if (!change_text(src, marks, out))
            type_error();
        return ole_variant(std::move(out));
    }
    if (from == VT_BSTR && vt == VT_BOOL) {
        bool b = false;
        if (!bool_from_text(text, marks, b))
            type_error();
        return ole_variant(b);
    }
    // True is all bits set, also in an unsigned kind (255 as a byte).
    if (from == VT_BOOL && is_unsigned_kind(vt)) {
        i128 lo = 0;
        i128 hi = 0;
        integer_range(vt, lo, hi);
        return integer_of_kind(vt, src.get_i8() != 0 ? hi : 0);
    }
    number n;
    if (!read_number(src, marks, n))
        type_error();
    if (is_integer_kind(vt)) {
        i128 v = 0;
        if (!to_integer(n, vt, v))
            type_error();
        return integer_of_kind(vt, v);
    }
    switch (vt) {
    case VT_R8: {
        double d = 0;
        if (!to_double(n, d))
            type_error();
        return ole_variant(d);
    }
    case VT_R4: {
        double d = 0;
        if (!to_double(n, d))
            type_error();
        // Beyond FLT_MAX only what rounds back to it is still a float.
        if (std::isfinite(d) && std::fabs(d) > FLT_MAX && std::isinf(static_cast<float>(d)))
            type_error();
        return ole_variant(static_cast<float>(d));
    }
    case VT_CY: {
        ole_currency cy;
        if (!to_currency(n, cy))
            type_error();
        return ole_variant(cy);
    }
    case VT_DECIMAL: {
        ole_decimal dec;
        if (!to_decimal(n, dec))
            type_error();
        return ole_variant(dec);
    }
    case VT_BOOL:
        return ole_variant(n.real ? n.value != 0.0 : !n.exact.digits.empty());
    default:
        type_error();
    }
}

void ole_variant::change_type(VARTYPE kind)
{
    const VARTYPE vt = m_kind;
    if (vt == kind || vt == VT_EMPTY || vt == VT_NULL)
        return;
    if (is_binary_kind(kind) && is_binary_kind(vt))
        return;
    if (vt == VT_I8 || vt == VT_UI8) {
        change_from_64(kind);
        return;
    }
    if (vt == VT_DATE) {
        if (kind != VT_BSTR)
            type_error();
        *this = ole_variant(ole_date(get_date()).to_wstring());
        return;
    }
    if (kind == VT_I8 || kind == VT_UI8) {
        change_to_64(kind);
        return;
    }
    if (is_binary_kind(kind)) {
        set_binary_kind_from_payload();
        return;
    }
    if (kind == VT_DATE) {
        if (vt != VT_BSTR || text_view().size() != 19)
            type_error();
        *this = from_wstring(std::u16string(text_view()), VT_DATE);
        return;
    }
    *this = changed(*this, kind);
}

// From a 64-bit number: narrower kinds take it only when it fits, so that no
// value turns silently into another one.
void ole_variant::change_from_64(VARTYPE kind)
{
    const bool is_signed = m_kind == VT_I8;
    const std::int64_t s = get_i8();
    const std::uint64_t u = get_ui8();
    // The number as a 128-bit value, exact for both kinds.
    const i128 n = is_signed ? static_cast<i128>(s) : static_cast<i128>(u);
    auto fits = [n](i128 lo, i128 hi) { return n >= lo && n <= hi; };

    ole_variant result;
    switch (kind) {
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_INT:
    case VT_I8:
    case VT_UI8: {
        i128 lo = 0;
        i128 hi = 0;
        integer_range(kind, lo, hi);
        if (!fits(lo, hi))
            type_error();
        result = integer_of_kind(kind, n);
        break;
    }
    case VT_UI4:
    case VT_UINT:
        // Both become the machine's unsigned int.
        if (!fits(0, UINT32_MAX))
            type_error();
        result = integer_of_kind(VT_UINT, n);
        break;
    case VT_BOOL:
        result = ole_variant(n != 0);
        break;
    case VT_R4:
        result = ole_variant(is_signed ? static_cast<float>(s) : static_cast<float>(u));
        break;
    case VT_R8:
        result = ole_variant(is_signed ? static_cast<double>(s) : static_cast<double>(u));
        break;
    case VT_CY: {
        constexpr i128 cy_units = 10000;
        if (!fits(INT64_MIN / cy_units, INT64_MAX / cy_units))
            type_error();
        result = ole_variant(ole_currency{static_cast<std::int64_t>(n * cy_units)});
        break;
    }
    case VT_DECIMAL: {
        ole_decimal dec;
        const ole_exact e = is_signed ? exact_of_signed(s, 0) : ole_exact_of_integer(false, u, 0);
        if (!ole_decimal_of(e, dec))
            type_error();
        result = ole_variant(dec);
        break;
    }
    case VT_BSTR:
        result = ole_variant(ascii_units(is_signed ? format("%" PRId64, s) : format("%" PRIu64, u)));
        break;
    default:
        if (is_binary_kind(kind)) {
            set_binary_kind_from_payload();
            return;
        }
        type_error();
    }
    *this = std::move(result);
}

void ole_variant::change_to_64(VARTYPE kind)
{
    const VARTYPE vt = m_kind;
    i128 n = 0;
    switch (vt) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_INT:
    case VT_BOOL:
        n = get_i8();
        break;
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UINT:
        n = get_ui8();
        break;
    case VT_R4:
    case VT_R8: {
        const double d = get_real();
        // 2^64 and beyond (or NaN) fit neither kind.
        if (!(std::fabs(d) < 18446744073709551616.0))
            type_error();
        n = static_cast<i128>(std::trunc(d));
        break;
    }
    case VT_CY:
    case VT_DECIMAL: {
        ole_currency cy = get_currency();
        if (vt == VT_DECIMAL) {
            number exact;
            exact.exact = ole_exact_of(get_decimal());
            if (!to_currency(exact, cy))
                type_error();
        }
        // Whole amount, half a unit and more away from zero, alike on both
        // sides of zero.
        const i128 whole = cy.units / 10000;
        const int first_decimal = static_cast<int>((cy.units % 10000) / 1000);
        n = whole + (first_decimal >= 5 ? 1 : first_decimal <= -5 ? -1 : 0);
        break;
    }
    default:
        type_error();
    }
    if (kind == VT_I8) {
        if (n < INT64_MIN || n > INT64_MAX)
            type_error();
        *this = ole_variant(static_cast<long long>(n));
    } else {
        if (n < 0 || n > static_cast<i128>(UINT64_MAX))
            type_error();
        *this = ole_variant(static_cast<unsigned long long>(n));
    }
}

// The bytes of the number, little-endian in the width of its kind, become a
// byte array.
void ole_variant::set_binary_kind_from_payload()
{
    std::uint8_t buffer[16] = {};
    std::size_t size = 0;
    const auto put = [&buffer](std::size_t at, std::uint64_t v, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i)
            buffer[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    switch (m_kind) {
    case VT_I1:
    case VT_UI1:
        size = 1;
        break;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        size = 2;
        break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
        size = m_kind == VT_I8 || m_kind == VT_UI8 ? 8 : 4;
        break;
    case VT_R4: {
        const float f = static_cast<float>(get_real());
        std::uint32_t bits = 0;
        std::memcpy(&bits, &f, 4);
        put(0, bits, 4);
        attach_binary(buffer, 4);
        return;
    }
    case VT_R8:
    case VT_CY: {
        std::uint64_t bits = 0;
        if (m_kind == VT_R8) {
            const double d = get_real();
            std::memcpy(&bits, &d, 8);
        } else {
            bits = static_cast<std::uint64_t>(get_currency().units);
        }
        put(0, bits, 8);
        attach_binary(buffer, 8);
        return;
    }
    case VT_DECIMAL: {
        // The layout a decimal has in memory where these bytes come from: its
        // kind, scale, sign, then the high 32 and low 64 bits.
        const ole_decimal d = get_decimal();
        put(0, VT_DECIMAL, 2);
        buffer[2] = d.scale;
        buffer[3] = d.negative ? 0x80 : 0;
        put(4, static_cast<std::uint64_t>(d.mantissa >> 64), 4);
        put(8, static_cast<std::uint64_t>(d.mantissa), 8);
        attach_binary(buffer, 16);
        return;
    }
    default:
        // Texts, errors and anything outside the number kinds have no
        // payload to give.
        type_error();
    }
    const std::uint64_t bits = is_unsigned_kind(m_kind) ? get_ui8() : static_cast<std::uint64_t>(get_i8());
    put(0, bits, size);
    attach_binary(buffer, size);
}
