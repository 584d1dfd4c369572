/*
 * Implements ole_variant, a VARIANT wrapper that owns its text (a BSTR) and its byte array (a
 * one-dimensional SAFEARRAY of bytes), and keeps 64-bit integers and broken-down dates in fields
 * beside the VARIANT. Constructors start from an empty VARIANT and set a kind with its payload,
 * while the attach_ methods release what the value held before storing the new one. Copy and move
 * carry the side fields along with the VARIANT. The readers switch on the kind and take 64-bit
 * numbers and dates from the side fields. change_type converts in place: it routes 64-bit numbers,
 * dates and byte arrays through its own code and everything else through VariantChangeType, and
 * raises ole_type_exception when it cannot convert.
 */
#include "OLE/ole_var.h"

#include "OLE/ole_date.h"
#include "TK/tk_except.h"
#include "TK/tk_trace.h"
#include "TK/tk_utils.h"
#include "platform/win32/win32_text.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <new>
#include <cstring>
#include <limits>

namespace {

// to_string prints at most this many bytes of a binary value: a cell cannot
// show more, and the text of a large BLOB would otherwise cost twice its size.
constexpr std::size_t hex_cap = 0x50000;

// Kinds that all hold bytes: change_type treats a change between any two of them as nothing to do,
// and with any of them as the target it turns a number's payload bytes into a byte array.
bool is_binary_kind(VARTYPE vt) { return vt == VT_BLOB || vt == VT_BLOB_OBJECT || vt == VT_UI1_ARRAY; }

// True for any VT_ARRAY combination and for VT_SAFEARRAY itself; clear and copy_from destroy and
// copy such values as SAFEARRAYs rather than through VariantClear and VariantCopy.
bool is_array_kind(VARTYPE vt) { return (vt & VT_ARRAY) != 0 || vt == VT_SAFEARRAY; }

// The one way this file reports a conversion it cannot make; change_type and its helpers throw
// before they touch the value, so a failed change leaves it as it was.
[[noreturn]] void type_error() { throw ole_type_exception(); }

// printf into a 64-byte buffer; vsnprintf cuts anything longer at 63 characters, and every format
// used here is far shorter (the longest, %.15e, gives 23, e.g. -1.234567890123457e+300).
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

// Each char becomes one wchar_t unchanged, which keeps the text only when it is ASCII;
// change_from_64 uses it only for decimal digits and a minus sign.
std::wstring widen_ascii(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Running out of memory for a value is std::bad_alloc, as for any other
// allocation: the conversion reports it for the item, not as a failed
// internal check.
void check_allocated(const void* memory)
{
    if (memory == nullptr)
        throw std::bad_alloc();
}

// A fresh BSTR of the wide text.
BSTR make_bstr(const std::wstring& text)
{
    // A null result is turned into std::bad_alloc before any caller stores the pointer, so a
    // VT_BSTR value made here never holds a null text.
    BSTR b = bstr_from_wstring(text);
    check_allocated(b);
    return b;
}

} // namespace

// ---- construction ---------------------------------------------------------------

ole_variant::ole_variant() noexcept { VariantInit(&m_var); }

// Each typed constructor first delegates to the default one, so the VARIANT starts as VT_EMPTY; it
// then sets the kind and the matching union member.
ole_variant::ole_variant(bool value) : ole_variant()
{
    TK_TRACE(1, "ole_variant::ctor from bool (%d)", value ? 1 : 0);
    m_var.vt = VT_BOOL;
    m_var.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

ole_variant::ole_variant(char value) : ole_variant()
{
    // The cast through signed char makes the trace print -1 rather than 255 for the byte 0xFF
    // where char is unsigned.
    TK_TRACE(1, "ole_variant::ctor from char(%d)", static_cast<int>(static_cast<signed char>(value)));
    m_var.vt = VT_I1;
    m_var.cVal = value;
}

ole_variant::ole_variant(unsigned char value) : ole_variant()
{
    TK_TRACE(1, "ole_variant::ctor from byte(%d)", value);
    m_var.vt = VT_UI1;
    m_var.bVal = value;
}

ole_variant::ole_variant(short value) : ole_variant()
{
    TK_TRACE(1, "ole_variant::ctor from short(%d)", value);
    m_var.vt = VT_I2;
    m_var.iVal = value;
}

ole_variant::ole_variant(unsigned short value) : ole_variant()
{
    TK_TRACE(1, "ole_variant::ctor from ushort(%d)", value);
    m_var.vt = VT_UI2;
    m_var.uiVal = value;
}

ole_variant::ole_variant(int value) : ole_variant()
{
    TK_TRACE(1, "ole_variant::ctor from int(%d)", value);
    m_var.vt = VT_I4;
    m_var.lVal = value;
}

ole_variant::ole_variant(unsigned int value) : ole_variant()
{
    TK_TRACE(1, "ole_variant::ctor from uint(%u)", value);
    m_var.vt = VT_UI4;
    m_var.ulVal = value;
}

ole_variant::ole_variant(long long value) : ole_variant()
{
    TK_TRACE(1, "ole_variant::ctor(hyper, %lld)", value);
    // set_i8 stores the number both in m_i8, which to_string and the conversions read, and in
    // llVal, which the workbook writer reads through get_variant.
    set_i8(value);
}

ole_variant::ole_variant(unsigned long long value) : ole_variant()
{
    TK_TRACE(1, "ole_variant::ctor(uhyper, %llu)", value);
    set_ui8(value);
}

ole_variant::ole_variant(float value) : ole_variant()
{
    TK_TRACE(1, "ole_variant::ctor from float(%f)", static_cast<double>(value));
    m_var.vt = VT_R4;
    m_var.fltVal = value;
}

ole_variant::ole_variant(double value) : ole_variant()
{
    TK_TRACE(1, "ole_variant::ctor from double(%e)", value);
    m_var.vt = VT_R8;
    m_var.dblVal = value;
}

ole_variant::ole_variant(const SYSTEMTIME& value) : ole_variant()
{
    TK_TRACE(1, "Construct ole_variant from SYSTEMTIME");
    m_date = value;
    m_var.vt = VT_DATE;
    // Example: 500 ms adds 500 / 86400000, about 0.0000058 of a day, to the number
    // SystemTimeToVariantTime gives.
    double number = 0;
    // A date the platform cannot turn into a number, such as the zero date, leaves m_var.date at 0
    // while m_date still holds its fields; to_string and the date conversions read only m_date.
    if (SystemTimeToVariantTime(&m_date, &number))
        // The date number carries the milliseconds the calendar fields hold
        // (away from day 0, as the time of day adds before 1899-12-30).
        m_var.date = number + (number < 0 ? -1.0 : 1.0) * m_date.wMilliseconds / 86400000.0;
    else
        TK_TRACE(2, "Failed to convert SYSTEMTIME->VARIANT");
}

ole_variant::ole_variant(const SYSTEMTIME& value, unsigned extra_microseconds) : ole_variant(value)
{
    // Only the microseconds below one millisecond are kept, because the whole milliseconds already
    // sit in wMilliseconds: 1234 gives 234.
    m_date_micro = static_cast<std::uint16_t>(extra_microseconds % 1000);
    // The conversion is repeated only to learn the sign of the date number. Example: 234 µs adds
    // 234 / 86400000000 of a day, away from day 0 as in the delegated constructor; a date without
    // a number gets nothing added.
    double number = 0;
    if (SystemTimeToVariantTime(&m_date, &number))
        m_var.date += (number < 0 ? -1.0 : 1.0) * m_date_micro / 86400000000.0;
}

ole_variant::ole_variant(const CY& value) : ole_variant()
{
    TK_TRACE(1, "Construct ole_variant from CY");
    m_var.vt = VT_CY;
    m_var.cyVal = value;
}

ole_variant::ole_variant(const DECIMAL& value) : ole_variant()
{
    TK_TRACE(1, "Construct ole_variant from DECIMAL");
    // decVal spans the whole VARIANT, vt included, so it is written first and the kind after; the
    // reverse order would overwrite VT_DECIMAL.
    m_var.decVal = value;
    m_var.vt = VT_DECIMAL; // the DECIMAL's reserved word is the kind
}

ole_variant::ole_variant(const wchar_t* text) : ole_variant()
{
    TK_TRACE(1, "Construct ole_variant from BSTR");
    // A null pointer gives an empty text rather than a null BSTR.
    m_var.bstrVal = make_bstr(text ? std::wstring(text) : std::wstring());
    m_var.vt = VT_BSTR;
}

ole_variant::ole_variant(const OLECHAR* text) : ole_variant()
{
    TK_TRACE(1, "Construct ole_variant from BSTR");
    // OLECHAR is a 16-bit unit here, hence the u"" literal for null input; SysAllocString copies
    // up to the first NUL.
    m_var.bstrVal = SysAllocString(text ? text : u"");
    check_allocated(m_var.bstrVal);
    m_var.vt = VT_BSTR;
}

ole_variant::ole_variant(const std::string& text) : ole_variant()
{
    TK_TRACE(1, "ole_variant::ctor from string(%s)", text.c_str());
    // attach_string widens the text with tk_ansi_to_wide before it makes the BSTR.
    attach_string(text);
}

ole_variant::ole_variant(const std::wstring& text) : ole_variant()
{
    TK_WTRACE(1, L"ole_variant::ctor from wstring(%s)", text.c_str());
    attach_wstring(text);
}

// The bytes are copied into a new zero-based byte array of kind VT_UI1_ARRAY.
ole_variant::ole_variant(const std::vector<BYTE>& bytes) : ole_variant() { attach_binary(bytes); }

// ---- copy, move, destruction ------------------------------------------------------

ole_variant::ole_variant(const ole_variant& other) : ole_variant()
{
    TK_TRACE(1, "ole_variant::copy ctor");
    // The default constructor runs first so that copy_from fills an empty VARIANT; VariantCopy
    // releases whatever its destination held, and an empty one holds nothing.
    copy_from(other);
}

// The VARIANT is taken bit for bit, its BSTR or SAFEARRAY pointer included. The source is left
// VT_EMPTY with zeroed side fields, so its destructor frees nothing the new value now owns.
ole_variant::ole_variant(ole_variant&& other) noexcept
    : m_i8(other.m_i8), m_ui8(other.m_ui8), m_date(other.m_date), m_date_micro(other.m_date_micro), m_var(other.m_var)
{
    VariantInit(&other.m_var);
    other.m_i8 = 0;
    other.m_ui8 = 0;
    other.m_date = SYSTEMTIME{};
    other.m_date_micro = 0;
}

ole_variant& ole_variant::operator=(const ole_variant& other)
{
    // Self-assignment returns early; without it, clear would free the very text or array that
    // copy_from is about to read.
    if (this == &other)
        return *this;
    clear();
    copy_from(other);
    return *this;
}

ole_variant& ole_variant::operator=(ole_variant&& other) noexcept
{
    if (this == &other)
        return *this;
    // The old contents are released before the source's are taken over; nothing here allocates, so
    // the move cannot fail.
    clear();
    m_i8 = other.m_i8;
    m_ui8 = other.m_ui8;
    m_date = other.m_date;
    m_date_micro = other.m_date_micro;
    m_var = other.m_var;
    VariantInit(&other.m_var);
    other.m_i8 = 0;
    other.m_ui8 = 0;
    other.m_date = SYSTEMTIME{};
    other.m_date_micro = 0;
    return *this;
}

ole_variant::~ole_variant() { clear(); }

// The array first (VariantClear does not know the plain array code), then
// whatever else the VARIANT owns.
void ole_variant::clear() noexcept
{
    if (is_array_kind(m_var.vt)) {
        SafeArrayDestroy(m_var.parray);
        // Resetting to VT_EMPTY turns the following VariantClear into a no-op for this value, so
        // the array is freed exactly once.
        m_var.parray = nullptr;
        m_var.vt = VT_EMPTY;
    }
    VariantClear(&m_var);
    // The side fields are zeroed too, so a value given another kind later never shows a stale
    // 64-bit number or date.
    m_i8 = 0;
    m_ui8 = 0;
    m_date = SYSTEMTIME{};
    m_date_micro = 0;
}

void ole_variant::copy_from(const ole_variant& other)
{
    const VARTYPE vt = other.m_var.vt;
    // Any array kind is copied as a SAFEARRAY, and the copy is always labelled VT_UI1_ARRAY, the
    // one array kind the rest of the class reads. A failed copy yields VT_ERROR rather than an
    // exception.
    if (is_array_kind(vt)) {
        TK_TRACE(1, "Special processing for VT_SAFEARRAY");
        SAFEARRAY* copy = nullptr;
        if (FAILED(SafeArrayCopy(other.m_var.parray, &copy)) || !copy) {
            m_var.vt = VT_ERROR;
            return;
        }
        m_var.parray = copy;
        m_var.vt = VT_UI1_ARRAY;
        return;
    }
    // The destination is VT_EMPTY here (fresh, or cleared by operator=), so VariantCopy has
    // nothing of its own to release; on failure the value becomes VT_ERROR.
    if (FAILED(VariantCopy(&m_var, &other.m_var))) {
        TK_TRACE(2, "VariantCopy failed");
        VariantInit(&m_var);
        m_var.vt = VT_ERROR;
        return;
    }
    // VariantCopy knows nothing of the side fields, so a date's fields and microseconds and a
    // 64-bit number are copied by hand; without this a copied date would print from zeroed fields.
    if (vt == VT_DATE) {
        TK_TRACE(1, "Special processing for VT_DATE");
        TK_TRACE(1, "%04d-%02d-%02d %02d:%02d:%02d", other.m_date.wYear, other.m_date.wMonth, other.m_date.wDay,
                 other.m_date.wHour, other.m_date.wMinute, other.m_date.wSecond);
        m_date = other.m_date;
        m_date_micro = other.m_date_micro;
    } else if (vt == VT_I8 || vt == VT_UI8) {
        TK_TRACE(1, "Special processing for VT_(U)I8 type");
        m_i8 = other.m_i8;
        m_ui8 = other.m_ui8;
    }
}

// m_ui8 is zeroed so that only the field matching the kind carries the number; to_long and to_bool
// read m_i8 for VT_I8 and m_ui8 for VT_UI8.
void ole_variant::set_i8(std::int64_t v) noexcept
{
    m_i8 = v;
    m_ui8 = 0;
    m_var.vt = VT_I8;
    m_var.llVal = v;
}

void ole_variant::set_ui8(std::uint64_t v) noexcept
{
    m_i8 = 0;
    m_ui8 = v;
    m_var.vt = VT_UI8;
    m_var.ullVal = v;
}

// ---- storing ------------------------------------------------------------------------

void ole_variant::attach_string(const std::string& text)
{
    TK_TRACE(1, "ole_variant::attach_string('%s')", text.c_str());
    // clear runs before the new BSTR is made, so an exception from make_bstr leaves the value
    // VT_EMPTY rather than half-built.
    clear();
    m_var.bstrVal = make_bstr(tk_ansi_to_wide(text));
    m_var.vt = VT_BSTR;
}

void ole_variant::attach_wstring(const std::wstring& text)
{
    TK_WTRACE(1, L"ole_variant::attach_wstring('%s')", text.c_str());
    clear();
    m_var.bstrVal = make_bstr(text);
    m_var.vt = VT_BSTR;
}

// SysAllocStringLen takes the explicit length, so embedded NULs are kept; a null result becomes
// std::bad_alloc through check_allocated.
ole_variant ole_variant::from_utf16(std::u16string_view text)
{
    ole_variant value;
    value.m_var.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    check_allocated(value.m_var.bstrVal);
    value.m_var.vt = VT_BSTR;
    return value;
}

ole_variant ole_variant::from_utf8(std::string_view text)
{
    ole_variant value;
    value.assign_utf8(text);
    return value;
}

void ole_variant::assign_utf8(std::string_view text)
{
    // A text already held gives its buffer; anything else is let go first.
    if (m_var.vt != VT_BSTR) {
        clear();
        // With bstrVal null, the reallocation below allocates a fresh buffer instead of resizing
        // one the value does not own.
        m_var.bstrVal = nullptr;
        m_var.vt = VT_BSTR;
    }
    // Most texts are ASCII: each byte is its own UTF-16 unit.
    if (ole_is_ascii(text)) {
        // A null source makes SysReAllocStringLen size the buffer without copying, so the bytes
        // are then written straight in: "ab" gives the two units 0x61 and 0x62 and a length of 2.
        // A zero return means out of memory.
        if (SysReAllocStringLen(&m_var.bstrVal, nullptr, static_cast<UINT>(text.size())) == 0)
            throw std::bad_alloc();
        std::copy(text.begin(), text.end(), m_var.bstrVal);
        return;
    }
    std::u16string units;
    // Invalid UTF-8 becomes U+FFFD under the substitute policy, so the conversion itself does not
    // fail; the units then replace the old buffer's contents in one reallocation.
    win32_utf8_to_utf16(text, units, win32_text_errors::substitute);
    if (SysReAllocStringLen(&m_var.bstrVal, units.data(), static_cast<UINT>(units.size())) == 0)
        throw std::bad_alloc();
}

std::u16string_view ole_variant::text_view() const noexcept
{
    // The view points into the BSTR and uses its stored length, so embedded NULs are included.
    if (m_var.vt != VT_BSTR || m_var.bstrVal == nullptr)
        return {};
    return {m_var.bstrVal, SysStringLen(m_var.bstrVal)};
}

void ole_variant::attach_binary(const std::vector<BYTE>& bytes) { attach_binary(bytes.data(), bytes.size()); }

void ole_variant::attach_binary(const BYTE* data, std::size_t size)
{
    TK_TRACE(1, "ole_variant::attach_binary(1)");
    // A null pointer is allowed only with size 0; allocate_safe_array then makes an empty array
    // and nothing is copied.
    TK_ASSERT(data != nullptr || size == 0);
    allocate_safe_array(size);
    if (size != 0)
        std::memcpy(m_var.parray->pvData, data, size);
}

void ole_variant::allocate_safe_array(std::size_t n)
{
    TK_TRACE(1, "ole_variant::allocate_safe_array (size=%zu)", n);
    // SAFEARRAY bounds count in ULONG, so larger sizes are refused before the cast could wrap.
    TK_ASSERT(n <= std::numeric_limits<ULONG>::max());
    const ULONG count = static_cast<ULONG>(n);
    // The array is resized only when it has one dimension, since the bound comes from
    // rgsabound[0]; any other array falls through and is destroyed by clear.
    if (m_var.vt == VT_UI1_ARRAY && m_var.parray && SafeArrayGetDim(m_var.parray) == 1) {
        TK_TRACE(1, "Redimension array");
        const SAFEARRAYBOUND bound{count, m_var.parray->rgsabound[0].lLbound};
        TK_ASSERT(SUCCEEDED(SafeArrayRedim(m_var.parray, &bound)));
        return;
    }
    clear();
    // SafeArrayCreateVector gives a zero-based vector; a null result becomes std::bad_alloc, and
    // the value then stays VT_EMPTY from the clear above.
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, count);
    check_allocated(array);
    m_var.parray = array;
    m_var.vt = VT_UI1_ARRAY;
}

std::size_t ole_variant::array_size() const noexcept
{
    // Zero for every value that is not a one-dimensional byte array, which is how get_binary and
    // to_string give empty output for other kinds.
    if (m_var.vt != VT_UI1_ARRAY || !m_var.parray || SafeArrayGetDim(m_var.parray) != 1)
        return 0;
    return m_var.parray->rgsabound[0].cElements;
}

std::vector<BYTE> ole_variant::get_binary() const
{
    const std::size_t n = array_size();
    if (n == 0)
        return {};
    // pvData is read directly, without SafeArrayAccessData; the result is a copy that later
    // changes to the value do not affect.
    const BYTE* p = static_cast<const BYTE*>(m_var.parray->pvData);
    return std::vector<BYTE>(p, p + n);
}

// ---- reading ------------------------------------------------------------------------

std::string ole_variant::to_string() const
{
    TK_TRACE(1, "ole_variant::to_string (vt=%08X)", static_cast<unsigned>(m_var.vt));
    // Integers print in decimal, and floats in exponent form with 6 (VT_R4) or 15 (VT_R8) fraction
    // digits, e.g. 0.5 as VT_R8 gives 5.000000000000000e-01. Kinds not listed give an empty text.
    switch (m_var.vt) {
    case VT_I1:
        return format("%d", static_cast<int>(static_cast<signed char>(m_var.cVal)));
    case VT_I2:
        return format("%d", m_var.iVal);
    case VT_I4:
        return format("%ld", static_cast<long>(m_var.lVal));
    case VT_UI1:
        return format("%u", static_cast<unsigned>(m_var.bVal));
    case VT_UI2:
        return format("%u", static_cast<unsigned>(m_var.uiVal));
    case VT_UI4:
        return format("%lu", static_cast<unsigned long>(m_var.ulVal));
    case VT_I8:
        // The 64-bit kinds are read from the side fields, not from llVal or ullVal.
        return format("%" PRId64, m_i8);
    case VT_UI8:
        return format("%" PRIu64, m_ui8);
    case VT_R4:
        return format("%.6e", static_cast<double>(m_var.fltVal));
    case VT_R8:
        return format("%.15e", m_var.dblVal);
    case VT_BOOL:
        TK_TRACE(1, "to_string - bool: %d", m_var.boolVal);
        // Only VARIANT_TRUE (-1) prints 1; any other word, nonzero ones included, prints 0.
        return m_var.boolVal == VARIANT_TRUE ? "1" : "0";
    case VT_CY: {
        TK_TRACE(1, "Converting VT_CY");
        VARIANT text;
        VariantInit(&text);
        // The currency becomes text through the platform's own formatting and then passes through
        // ole_comma_to_dot; if the conversion fails, the result is an empty text.
        if (FAILED(VariantChangeType(&text, &m_var, 0, VT_BSTR)))
            return {};
        std::string out = ole_comma_to_dot(ole_bstr_to_ansi(text.bstrVal));
        VariantClear(&text);
        return out;
    }
    case VT_DECIMAL: {
        TK_TRACE(1, "Converting VT_DECIMAL");
        BSTR text = nullptr;
        if (FAILED(VarBstrFromDec(&m_var.decVal, LOCALE_USER_DEFAULT, 0, &text)))
            return {};
        // unique_bstr owns the text from here to the end of the case, also when ole_bstr_to_ansi
        // throws.
        unique_bstr owner(text);
        return ole_comma_to_dot(ole_bstr_to_ansi(text));
    }
    case VT_DATE:
        TK_TRACE(1, "Converting VT_DATE");
        // Printed from the calendar fields, so a date without an OLE number still prints;
        // m_date_micro is not passed on, so microseconds do not appear in this text.
        return ole_date(m_date).to_string();
    case VT_BSTR:
        return ole_bstr_to_ansi(m_var.bstrVal);
    case VT_UI1_ARRAY: {
        TK_TRACE(1, "Converting VT_ARRAY");
        const std::size_t n = array_size();
        // ole_hex_text writes the bytes as hex, given at most hex_cap of them.
        return n == 0 ? std::string() : ole_hex_text(static_cast<const BYTE*>(m_var.parray->pvData), n, hex_cap);
    }
    default:
        return {};
    }
}

// A text keeps every character of its explicit length, embedded NULs
// included: a value read from the server loses nothing on its way.
std::wstring ole_variant::to_wstring() const
{
    if (m_var.vt == VT_BSTR)
        return bstr_to_wstring(m_var.bstrVal);
    // Every other kind goes through the narrow text and is widened, so a VT_R8 reads as its
    // exponent form here too.
    return tk_ansi_to_wide(to_string());
}

std::int32_t ole_variant::to_long() const
{
    TK_TRACE(1, "ole_variant::to_long(vt=%08X)", static_cast<unsigned>(m_var.vt));
    switch (m_var.vt) {
    case VT_EMPTY:
    case VT_NULL:
        return 0;
    // VT_BOOL is read as a 16-bit number, so true gives -1.
    case VT_I2:
    case VT_BOOL:
        return m_var.iVal;
    case VT_I4:
        return m_var.lVal;
    case VT_UI4:
        return static_cast<std::int32_t>(m_var.ulVal);
    case VT_R4:
    case VT_R8: {
        const double d = m_var.vt == VT_R4 ? static_cast<double>(m_var.fltVal) : m_var.dblVal;
        // Beyond the range the nearest end, not an undefined conversion.
        if (std::isnan(d))
            return 0;
        // Example: 3e9 gives 2147483647 and -3e9 gives -2147483648, while 2.9 gives 2 and -2.9
        // gives -2, because the cast truncates toward zero.
        if (d >= 2147483647.0)
            return std::numeric_limits<std::int32_t>::max();
        if (d <= -2147483648.0)
            return std::numeric_limits<std::int32_t>::min();
        return static_cast<std::int32_t>(d);
    }
    case VT_DECIMAL: {
        LONG v = 0;
        const HRESULT hr = VarI4FromDec(&m_var.decVal, &v);
        TK_TRACE(1, "from DECIMAL, hr=%08X", static_cast<unsigned>(hr));
        // A DECIMAL that VarI4FromDec cannot convert, such as one outside the 32-bit range, gives
        // 0.
        return SUCCEEDED(hr) ? v : 0;
    }
    case VT_I1:
        return static_cast<signed char>(m_var.cVal);
    case VT_UI1:
        return m_var.bVal;
    case VT_UI2:
        return m_var.uiVal;
    case VT_I8:
        // Only the low 32 bits are kept, read as signed: 4294967297 gives 1 and 4294967295 gives
        // -1.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(m_i8));
    case VT_UI8:
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(m_ui8));
    default:
        // Texts, dates, currency, byte arrays and every other kind not listed end in an internal
        // error.
        TK_MAIL_ASSERT();
    }
}

bool ole_variant::to_bool() const
{
    TK_TRACE(1, "ole_variant::to_bool(vt=%08X)", static_cast<unsigned>(m_var.vt));
    switch (m_var.vt) {
    case VT_EMPTY:
    case VT_NULL:
        return false;
    case VT_I2:
        return m_var.iVal != 0;
    case VT_UI2:
        return m_var.uiVal != 0;
    case VT_I4:
        return m_var.lVal != 0;
    case VT_UI4:
        return m_var.ulVal != 0;
    case VT_R4:
        return m_var.fltVal != 0.0f;
    case VT_R8:
        return m_var.dblVal != 0.0;
    case VT_I1:
    case VT_UI1:
        // Both one-byte kinds share the union byte, so reading bVal covers VT_I1 too.
        return m_var.bVal != 0;
    case VT_BOOL:
        return m_var.boolVal == VARIANT_TRUE;
    case VT_DECIMAL:
        // Follows to_long, so a DECIMAL that VarI4FromDec cannot convert counts as false.
        return to_long() != 0;
    case VT_I8:
        return m_i8 != 0;
    case VT_UI8:
        return m_ui8 != 0;
    default:
        TK_MAIL_ASSERT();
    }
}

// ---- change of kind -----------------------------------------------------------------

void ole_variant::change_type(VARTYPE kind)
{
    const VARTYPE vt = m_var.vt;
    // The checks run in this order: no change for the same kind, VT_EMPTY or VT_NULL; none between
    // two byte kinds; then 64-bit sources, dates, 64-bit targets, byte targets and VT_DATE from
    // text. VariantChangeType gets only what remains, because it knows neither side field.
    if (vt == kind || vt == VT_EMPTY || vt == VT_NULL)
        return;
    if (is_binary_kind(kind) && is_binary_kind(vt))
        return;
    if (vt == VT_I8 || vt == VT_UI8) {
        change_from_64(kind);
        return;
    }
    if (vt == VT_DATE) {
        // A date turns only into its text form, made from the calendar fields; any other target is
        // a type error.
        if (kind != VT_BSTR)
            type_error();
        const std::wstring text = ole_date(m_date).to_wstring();
        attach_wstring(text);
        return;
    }
    if (kind == VT_I8 || kind == VT_UI8) {
        change_to_64(kind);
        return;
    }
    if (is_binary_kind(kind)) {
        set_binary_kind_from_payload(vt);
        return;
    }
    if (kind == VT_DATE) {
        // Only a text of exactly 19 units, the length of YYYY-MM-DD hh:mm:ss, is read as a date;
        // from_wstring then builds the new value, which replaces this one.
        if (vt != VT_BSTR || SysStringLen(m_var.bstrVal) != 19)
            type_error();
        *this = from_wstring(bstr_to_wstring(m_var.bstrVal), VT_DATE);
        return;
    }
    VARIANT converted;
    VariantInit(&converted);
    // The result goes to a separate VARIANT, so a failed conversion throws with this value
    // untouched; only after success are the old contents released and the new ones taken over.
    if (FAILED(VariantChangeType(&converted, &m_var, 0, kind)))
        type_error();
    clear();
    m_var = converted;
}

// From a 64-bit number: narrower kinds take it only when it fits, so that no
// value turns silently into another one.
void ole_variant::change_from_64(VARTYPE kind)
{
    const bool is_signed = m_var.vt == VT_I8;
    const std::int64_t s = m_i8;
    const std::uint64_t u = m_ui8;
    // The number as a 128-bit value, exact for both kinds.
    const __int128 n = is_signed ? static_cast<__int128>(s) : static_cast<__int128>(u);
    auto fits = [n](__int128 lo, __int128 hi) { return n >= lo && n <= hi; };

    ole_variant result;
    switch (kind) {
    case VT_I1:
        if (!fits(INT8_MIN, INT8_MAX))
            type_error();
        result = ole_variant(static_cast<char>(n));
        break;
    case VT_UI1:
        if (!fits(0, UINT8_MAX))
            type_error();
        result = ole_variant(static_cast<unsigned char>(n));
        break;
    case VT_I2:
        if (!fits(INT16_MIN, INT16_MAX))
            type_error();
        result = ole_variant(static_cast<short>(n));
        break;
    case VT_UI2:
        if (!fits(0, UINT16_MAX))
            type_error();
        result = ole_variant(static_cast<unsigned short>(n));
        break;
    case VT_BOOL:
        result = ole_variant(n != 0);
        break;
    case VT_I4:
    case VT_INT:
        // VT_INT keeps its own kind on the result, which is otherwise built as VT_I4.
        if (!fits(INT32_MIN, INT32_MAX))
            type_error();
        result = ole_variant(static_cast<int>(n));
        result.m_var.vt = kind;
        break;
    case VT_UI4:
    case VT_UINT:
        if (!fits(0, UINT32_MAX))
            type_error();
        result = ole_variant(static_cast<unsigned int>(n));
        result.m_var.vt = VT_UINT;
        break;
    case VT_R4:
        // Floating kinds take any value, rounded to the nearest one they can represent: 2^53 + 1
        // as VT_R8 becomes 2^53.
        result = ole_variant(is_signed ? static_cast<float>(s) : static_cast<float>(u));
        break;
    case VT_R8:
        result = ole_variant(is_signed ? static_cast<double>(s) : static_cast<double>(u));
        break;
    case VT_I8:
        if (!fits(INT64_MIN, INT64_MAX))
            type_error();
        result = ole_variant(static_cast<long long>(n));
        break;
    case VT_UI8:
        if (!fits(0, UINT64_MAX))
            type_error();
        result = ole_variant(static_cast<unsigned long long>(n));
        break;
    case VT_CY: {
        constexpr __int128 cy_units = 10000;
        // CY counts ten-thousandths, so the number must still fit after multiplying by 10000: 5
        // becomes 50000, and anything beyond 922337203685477 in size is refused.
        if (!fits(INT64_MIN / cy_units, INT64_MAX / cy_units))
            type_error();
        result = ole_variant(CY{static_cast<LONGLONG>(n * cy_units)});
        break;
    }
    case VT_DECIMAL: {
        DECIMAL dec{};
        const HRESULT hr = is_signed ? VarDecFromI8(s, &dec) : VarDecFromUI8(u, &dec);
        if (FAILED(hr))
            type_error();
        result = ole_variant(dec);
        break;
    }
    case VT_BSTR:
        // Decimal digits and the minus sign are ASCII, so widen_ascii is enough to make the text.
        result = ole_variant(widen_ascii(is_signed ? format("%" PRId64, s) : format("%" PRIu64, u)));
        break;
    default:
        // Any byte kind takes the 8 payload bytes of the side field, e.g. VT_I8 1 gives 01 00 00
        // 00 00 00 00 00.
        if (is_binary_kind(kind)) {
            set_binary_kind_from_payload(m_var.vt);
            return;
        }
        type_error();
    }
    *this = std::move(result);
}

void ole_variant::change_to_64(VARTYPE kind)
{
    const VARTYPE vt = m_var.vt;
    // Every source is first read into a 128-bit number, so one range check at the end serves both
    // target kinds.
    __int128 n = 0;
    switch (vt) {
    case VT_I2:
    case VT_BOOL:
        n = m_var.iVal;
        break;
    case VT_I4:
    case VT_INT:
        n = m_var.lVal;
        break;
    case VT_I1:
        n = static_cast<signed char>(m_var.cVal);
        break;
    case VT_UI1:
        n = m_var.bVal;
        break;
    case VT_UI2:
        n = m_var.uiVal;
        break;
    case VT_UI4:
    case VT_UINT:
        n = m_var.ulVal;
        break;
    case VT_R4:
    case VT_R8: {
        const double d = vt == VT_R4 ? static_cast<double>(m_var.fltVal) : m_var.dblVal;
        // 2^64 and beyond (or NaN) fit neither kind.
        if (!(std::fabs(d) < 18446744073709551616.0))
            type_error();
        // Truncated toward zero: 3.9 gives 3 and -3.9 gives -3, which VT_UI8 then refuses as
        // negative.
        n = static_cast<__int128>(std::trunc(d));
        break;
    }
    case VT_CY:
    case VT_DECIMAL: {
        // A DECIMAL is first turned into currency; if it does not fit, the change is a type error.
        CY cy = m_var.cyVal;
        if (vt == VT_DECIMAL && FAILED(VarCyFromDec(&m_var.decVal, &cy)))
            type_error();
        // Whole amount, half a unit and more away from zero, alike on both
        // sides of zero.
        const __int128 whole = cy.int64 / 10000;
        // Example: 12.5 is 125000 units, whole 12, first decimal 5, result 13; -12.5 gives -12 and
        // -5, result -13; 12.49 gives 12. Only the first decimal counts, so 12.4999 stays 12.
        const int first_decimal = static_cast<int>((cy.int64 % 10000) / 1000);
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
        if (n < 0 || n > static_cast<__int128>(UINT64_MAX))
            type_error();
        *this = ole_variant(static_cast<unsigned long long>(n));
    }
}

// The bytes of the payload, little-endian as they lie in memory, become a
// byte array.
void ole_variant::set_binary_kind_from_payload(VARTYPE from)
{
    // Sixteen bytes hold the largest payload, since SYSTEMTIME and DECIMAL are both 16 bytes.
    BYTE buffer[16];
    std::size_t size = 0;
    switch (from) {
    case VT_I1:
    case VT_UI1:
        size = 1;
        std::memcpy(buffer, &m_var.bVal, size);
        break;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        size = 2;
        std::memcpy(buffer, &m_var.iVal, size);
        break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
        size = 4;
        // lVal shares its storage with the other 4-byte members, so one copy serves the integer
        // kinds and VT_R4 alike.
        std::memcpy(buffer, &m_var.lVal, size);
        break;
    case VT_R8:
    case VT_CY:
        size = 8;
        // A VT_R8 gives the 8 bytes of its IEEE double, and a VT_CY those of its scaled integer.
        std::memcpy(buffer, &m_var.llVal, size);
        break;
    case VT_I8:
        size = 8;
        std::memcpy(buffer, &m_i8, size);
        break;
    case VT_UI8:
        size = 8;
        std::memcpy(buffer, &m_ui8, size);
        break;
    case VT_DATE:
        // A date gives its calendar fields rather than its OLE number, so the zero date still has
        // bytes.
        size = sizeof(SYSTEMTIME);
        std::memcpy(buffer, &m_date, size);
        break;
    case VT_DECIMAL:
        size = sizeof(DECIMAL);
        std::memcpy(buffer, &m_var.decVal, size);
        break;
    default:
        // Texts (8, 30, 31), objects, errors, variants, arrays and anything
        // outside the automation kinds have no payload to give.
        type_error();
    }
    // attach_binary replaces the value with a zero-based byte array of exactly size bytes.
    attach_binary(buffer, size);
}
