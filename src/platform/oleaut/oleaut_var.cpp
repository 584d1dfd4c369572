// VARIANT life cycle and VariantChangeType(Ex), with the Var* conversions
// built on the same paths.
#include "platform/oleaut/oleaut_impl.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

using namespace oleaut_detail;

namespace {

// Used only for the rule that True becomes every bit set in an unsigned target.
bool is_unsigned_integer(VARTYPE vt) { return vt == VT_UI1 || vt == VT_UI2 || vt == VT_UI4 || vt == VT_UINT || vt == VT_UI8; }

bool is_integer(VARTYPE vt)
{
    switch (vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4:
    case VT_INT: case VT_UINT: case VT_I8: case VT_UI8:
        return true;
    default:
        return false;
    }
}

// The kinds VariantChangeType converts between.
bool is_scalar(VARTYPE vt)
{
    // VT_EMPTY counts only as a source; convert refuses it as a target.
    return is_integer(vt) || vt == VT_EMPTY || vt == VT_R4 || vt == VT_R8 || vt == VT_CY ||
           vt == VT_DATE || vt == VT_BSTR || vt == VT_BOOL || vt == VT_DECIMAL;
}

// The kinds a VARIANT may hold at all here.
bool is_known(VARTYPE vt)
{
    // By-reference values are left to the callers, which test VT_BYREF themselves.
    if (vt & VT_BYREF)
        return false;
    if (vt & VT_ARRAY)
        return (vt & ~VT_ARRAY) != 0 && (vt & VT_VECTOR) == 0;
    return is_scalar(vt) || vt == VT_NULL || vt == VT_ERROR || vt == VT_UNKNOWN || vt == VT_DISPATCH;
}

void integer_range(VARTYPE vt, __int128& lo, __int128& hi)
{
    // __int128 holds both INT64_MIN and UINT64_MAX; the default branch serves VT_UI8, the only
    // other integer kind.
    switch (vt) {
    case VT_I1: lo = INT8_MIN; hi = INT8_MAX; break;
    case VT_UI1: lo = 0; hi = UINT8_MAX; break;
    case VT_I2: lo = INT16_MIN; hi = INT16_MAX; break;
    case VT_UI2: lo = 0; hi = UINT16_MAX; break;
    case VT_I4: case VT_INT: lo = INT32_MIN; hi = INT32_MAX; break;
    case VT_UI4: case VT_UINT: lo = 0; hi = UINT32_MAX; break;
    case VT_I8: lo = INT64_MIN; hi = INT64_MAX; break;
    default: lo = 0; hi = UINT64_MAX; break;
    }
}

// Narrows n without checks; callers pass a value already inside integer_range.
void store_integer(VARIANT& v, VARTYPE vt, __int128 n)
{
    v.vt = vt;
    switch (vt) {
    case VT_I1: v.cVal = static_cast<CHAR>(n); break;
    case VT_UI1: v.bVal = static_cast<BYTE>(n); break;
    case VT_I2: v.iVal = static_cast<SHORT>(n); break;
    case VT_UI2: v.uiVal = static_cast<USHORT>(n); break;
    case VT_I4: case VT_INT: v.lVal = static_cast<LONG>(n); break;
    case VT_UI4: case VT_UINT: v.ulVal = static_cast<ULONG>(n); break;
    case VT_I8: v.llVal = static_cast<LONGLONG>(n); break;
    default: v.ullVal = static_cast<ULONGLONG>(n); break;
    }
}

// A number on its way between kinds: exact (integers, booleans, currency,
// decimals, numeric texts) or floating point (R4, R8, DATE) with the
// significant digits it is printed with.
struct number {
    // Selects value when true and exact when false.
    bool real = false;
    double value = 0.0;
    // The digits kept when a floating-point value becomes a DECIMAL: 15 by default, and 7 set for
    // R4.
    int significant = 15;
    decimal_text exact;
};

HRESULT read_number(const VARIANT& src, const locale_info& loc, number& out)
{
    switch (src.vt) {
    case VT_EMPTY: out.exact = {}; return S_OK;
    case VT_I1: out.exact = from_magnitude(src.cVal < 0, static_cast<u128>(std::abs(int{src.cVal})), 0); return S_OK;
    case VT_UI1: out.exact = from_magnitude(false, src.bVal, 0); return S_OK;
    case VT_I2: out.exact = from_magnitude(src.iVal < 0, static_cast<u128>(std::abs(int{src.iVal})), 0); return S_OK;
    // VT_BOOL True is -1, so it reads as the exact number -1.
    case VT_BOOL: out.exact = from_magnitude(src.boolVal < 0, static_cast<u128>(std::abs(int{src.boolVal})), 0); return S_OK;
    case VT_UI2: out.exact = from_magnitude(false, src.uiVal, 0); return S_OK;
    case VT_I4:
    case VT_INT: out.exact = from_magnitude(src.lVal < 0, static_cast<u128>(std::abs(static_cast<long long>(src.lVal))), 0); return S_OK;
    case VT_UI4:
    case VT_UINT: out.exact = from_magnitude(false, src.ulVal, 0); return S_OK;
    case VT_I8: {
        const bool neg = src.llVal < 0;
        // The magnitude goes through __int128, so INT64_MIN gives 2^63 instead of overflowing.
        const u128 mag = neg ? u128{0} - static_cast<u128>(static_cast<__int128>(src.llVal)) : static_cast<u128>(src.llVal);
        out.exact = from_magnitude(neg, mag, 0);
        return S_OK;
    }
    case VT_UI8: out.exact = from_magnitude(false, src.ullVal, 0); return S_OK;
    case VT_CY: {
        const bool neg = src.cyVal.int64 < 0;
        const u128 mag = neg ? u128{0} - static_cast<u128>(static_cast<__int128>(src.cyVal.int64)) : static_cast<u128>(src.cyVal.int64);
        // A currency is a count of ten-thousandths: an int64 of 12345 reads as 1.2345.
        out.exact = from_magnitude(neg, mag, 4);
        return S_OK;
    }
    case VT_DECIMAL: return text_from_decimal(src.decVal, out.exact);
    case VT_R4: out.real = true; out.value = src.fltVal; out.significant = 7; return S_OK;
    case VT_R8: out.real = true; out.value = src.dblVal; return S_OK;
    case VT_DATE: out.real = true; out.value = src.date; return S_OK;
    // A text is read up to its first NUL, and a null BSTR parses as an empty text, which is a
    // mismatch.
    case VT_BSTR: return parse_number(src.bstrVal ? std::u16string_view(src.bstrVal) : std::u16string_view(), loc, out.exact);
    // VT_NULL, VT_ERROR, interfaces and arrays have no number.
    default: return DISP_E_TYPEMISMATCH;
    }
}

HRESULT to_integer(const number& n, VARTYPE vt, VARIANT& out)
{
    __int128 lo = 0;
    __int128 hi = 0;
    integer_range(vt, lo, hi);
    __int128 value = 0;
    if (n.real) {
        if (!std::isfinite(n.value))
            return DISP_E_OVERFLOW;
        // nearbyint rounds half to even in the default rounding mode.
        const long double r = std::nearbyint(static_cast<long double>(n.value));
        // The range is checked on the rounded value: 255.4 still fits VT_UI1, while 255.5 rounds
        // to 256 and overflows; 254.5 rounds to 254.
        if (r < static_cast<long double>(lo) || r > static_cast<long double>(hi))
            return DISP_E_OVERFLOW;
        value = static_cast<__int128>(r);
    } else {
        u128 mag = 0;
        // Exact values round half to even at scale 0; a magnitude up to 2^64 passes here so that
        // INT64_MIN can be formed before the range test.
        if (!scaled_integer(n.exact, 0, mag) || mag > static_cast<u128>(UINT64_MAX) + 1)
            return DISP_E_OVERFLOW;
        value = n.exact.neg ? -static_cast<__int128>(mag) : static_cast<__int128>(mag);
        if (value < lo || value > hi)
            return DISP_E_OVERFLOW;
    }
    store_integer(out, vt, value);
    return S_OK;
}

HRESULT to_double(const number& n, double& out)
{
    if (n.real) {
        out = n.value;
        return S_OK;
    }
    // Only an exact value too large for a double fails; a tiny one becomes zero.
    return double_from_text(n.exact, out) ? S_OK : DISP_E_OVERFLOW;
}

HRESULT to_currency(const number& n, CY& out)
{
    constexpr long double lo = static_cast<long double>(INT64_MIN);
    constexpr long double hi = static_cast<long double>(INT64_MAX);
    if (n.real) {
        if (!std::isfinite(n.value))
            return DISP_E_OVERFLOW;
        // The scaling multiply happens in long double, before rounding half to even to whole
        // ten-thousandths.
        const long double scaled = std::nearbyint(static_cast<long double>(n.value) * 10000.0L);
        if (scaled < lo || scaled > hi)
            return DISP_E_OVERFLOW;
        out.int64 = static_cast<LONGLONG>(scaled);
        return S_OK;
    }
    u128 mag = 0;
    if (!scaled_integer(n.exact, 4, mag))
        return DISP_E_OVERFLOW;
    // The negative limit is one larger, so -922337203685477.5808 is the lowest currency.
    const u128 limit = n.exact.neg ? u128{1} << 63 : (u128{1} << 63) - 1;
    if (mag > limit)
        return DISP_E_OVERFLOW;
    out.int64 = n.exact.neg ? static_cast<LONGLONG>(-static_cast<__int128>(mag)) : static_cast<LONGLONG>(mag);
    return S_OK;
}

// A floating-point number becomes a decimal through its printed digits, so
// 0.1 is 0.1 and not the binary fraction nearest to it.
HRESULT to_decimal(const number& n, DECIMAL& out)
{
    if (!n.real)
        return decimal_from_text(n.exact, out);
    if (!std::isfinite(n.value))
        return DISP_E_OVERFLOW;
    // Example: the float 0.1 at 7 digits gives digits 1 and exp10 -1, so the DECIMAL has mantissa
    // 1 and scale 1.
    return decimal_from_text(text_from_double(n.value, n.significant), out);
}

HRESULT text_of(const VARIANT& src, const locale_info& loc, USHORT flags, std::u16string& out)
{
    number n;
    switch (src.vt) {
    case VT_EMPTY:
        out.clear();
        return S_OK;
    case VT_BOOL:
        // Any nonzero boolVal counts as true; with VARIANT_ALPHABOOL or VARIANT_LOCALBOOL the
        // words are English in every locale, and otherwise the text is -1 or 0.
        if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL))
            out = src.boolVal ? u"True" : u"False";
        else
            out = src.boolVal ? u"-1" : u"0";
        return S_OK;
    case VT_R4:
        // Infinity and NaN have no text.
        if (!std::isfinite(src.fltVal))
            return DISP_E_OVERFLOW;
        out = format_double(src.fltVal, 7, loc);
        return S_OK;
    case VT_R8:
        if (!std::isfinite(src.dblVal))
            return DISP_E_OVERFLOW;
        out = format_double(src.dblVal, 15, loc);
        return S_OK;
    case VT_DATE:
        // Dates are printed with flags 0 here, while bstr_from passes the caller's flags instead.
        return format_date(src.date, loc, 0, out);
    default: {
        const HRESULT hr = read_number(src, loc, n);
        if (FAILED(hr))
            return hr;
        // Integers, currency, DECIMALs and texts print in exact fixed notation; a text source is
        // parsed again, so 1,000.50 in a US locale becomes 1000.5.
        out = format_fixed(n.exact, loc);
        return S_OK;
    }
    }
}

bool text_is(std::u16string_view text, std::u16string_view word)
{
    if (text.size() != word.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only ASCII letters of text are raised to upper case, so word must already be in upper
        // case.
        const char16_t c = (text[i] >= u'a' && text[i] <= u'z') ? static_cast<char16_t>(text[i] - 32) : text[i];
        if (c != word[i])
            return false;
    }
    return true;
}

std::u16string_view trimmed(std::u16string_view s)
{
    // Only spaces and tabs go here; parse_number then strips its own wider set of blanks.
    while (!s.empty() && (s.front() == u' ' || s.front() == u'\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == u' ' || s.back() == u'\t'))
        s.remove_suffix(1);
    return s;
}

// "True"/"False" in any case (also "#TRUE#"/"#FALSE#"), else any number.
HRESULT bool_from_text(std::u16string_view text, const locale_info& loc, VARIANT_BOOL& out)
{
    const std::u16string_view t = trimmed(text);
    if (text_is(t, u"TRUE") || text_is(t, u"#TRUE#")) {
        out = VARIANT_TRUE;
        return S_OK;
    }
    if (text_is(t, u"FALSE") || text_is(t, u"#FALSE#")) {
        out = VARIANT_FALSE;
        return S_OK;
    }
    decimal_text d;
    const HRESULT hr = parse_number(t, loc, d);
    if (FAILED(hr))
        return hr;
    // Any nonzero number is True: 2 and -0.5 both are, 0.00 is not.
    out = d.digits.empty() ? VARIANT_FALSE : VARIANT_TRUE;
    return S_OK;
}

std::u16string_view text_view(const VARIANT& v)
{
    // A text ends at its first NUL when it is read as a number or a date.
    return v.bstrVal ? std::u16string_view(v.bstrVal) : std::u16string_view();
}

// The conversion proper, into a fresh VARIANT; src is left alone.
HRESULT convert(const VARIANT& src, const locale_info& loc, USHORT flags, VARTYPE vt, VARIANT& out)
{
    // out starts empty, so each failure leaves nothing in it to free.
    VariantInit(&out);
    // Nothing becomes empty, null or an error value; those only copy.
    if (!is_scalar(src.vt) || vt == VT_EMPTY || vt == VT_NULL || vt == VT_ERROR)
        return DISP_E_TYPEMISMATCH;

    // Every scalar source can become text; this is tested before any case that depends on the
    // source.
    if (vt == VT_BSTR) {
        std::u16string text;
        const HRESULT hr = text_of(src, loc, flags, text);
        if (FAILED(hr))
            return hr;
        out.bstrVal = alloc_bstr(text);
        if (!out.bstrVal)
            return E_OUTOFMEMORY;
        out.vt = VT_BSTR;
        return S_OK;
    }
    if (src.vt == VT_BSTR && vt == VT_DATE) {
        DATE d = 0;
        const HRESULT hr = parse_date(text_view(src), loc, 0, d);
        if (FAILED(hr))
            return hr;
        out.vt = VT_DATE;
        out.date = d;
        return S_OK;
    }
    if (src.vt == VT_BSTR && vt == VT_BOOL) {
        VARIANT_BOOL b = 0;
        const HRESULT hr = bool_from_text(text_view(src), loc, b);
        if (FAILED(hr))
            return hr;
        out.vt = VT_BOOL;
        out.boolVal = b;
        return S_OK;
    }
    // True is all bits set, also in an unsigned kind (255 as a byte).
    if (src.vt == VT_BOOL && is_unsigned_integer(vt)) {
        // Example: VARIANT_TRUE to VT_UI2 gives 65535, while a signed target goes through
        // read_number and gets -1.
        __int128 lo = 0;
        __int128 hi = 0;
        integer_range(vt, lo, hi);
        store_integer(out, vt, src.boolVal ? hi : 0);
        return S_OK;
    }

    number n;
    // Every remaining path, text sources included, goes through one number.
    HRESULT hr = read_number(src, loc, n);
    if (FAILED(hr))
        return hr;
    if (is_integer(vt))
        return to_integer(n, vt, out);
    switch (vt) {
    case VT_R8:
    case VT_DATE: {
        double d = 0;
        hr = to_double(n, d);
        if (FAILED(hr))
            return hr;
        // A double outside the date range is an overflow, as date_in_range decides.
        if (vt == VT_DATE && !date_in_range(d))
            return DISP_E_OVERFLOW;
        out.vt = vt;
        out.dblVal = d;
        return S_OK;
    }
    case VT_R4: {
        double d = 0;
        hr = to_double(n, d);
        if (FAILED(hr))
            return hr;
        // Doubles above FLT_MAX that the float conversion rounds down to FLT_MAX are kept, and
        // those that become infinity fail; values too small for a float become zero or subnormal.
        if (std::isfinite(d) && std::fabs(d) > FLT_MAX) {
            // Beyond FLT_MAX only what rounds back to it is still a float.
            if (static_cast<float>(d) == std::numeric_limits<float>::infinity() ||
                static_cast<float>(d) == -std::numeric_limits<float>::infinity())
                return DISP_E_OVERFLOW;
        }
        out.vt = VT_R4;
        out.fltVal = static_cast<float>(d);
        return S_OK;
    }
    case VT_CY:
        // to_currency writes cyVal only on success, and vt stays VT_EMPTY on failure.
        hr = to_currency(n, out.cyVal);
        if (SUCCEEDED(hr))
            out.vt = VT_CY;
        return hr;
    case VT_DECIMAL: {
        DECIMAL dec{};
        hr = to_decimal(n, dec);
        if (FAILED(hr))
            return hr;
        // vt must be set after decVal, because decVal's wReserved shares its storage; in the other
        // order the copy would overwrite the tag.
        out.decVal = dec;
        out.vt = VT_DECIMAL; // overlays decVal.wReserved
        return S_OK;
    }
    case VT_BOOL:
        out.vt = VT_BOOL;
        // A NaN compares unequal to zero and so becomes True.
        out.boolVal = (n.real ? n.value != 0.0 : !n.exact.digits.empty()) ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

HRESULT convert_to(const VARIANT& src, VARTYPE vt, VARIANT& out)
{
    locale_info loc;
    // LOCALE_USER_DEFAULT always resolves; the locale matters only for text, which none of
    // convert_scalar's sources or targets are.
    resolve_locale(LOCALE_USER_DEFAULT, loc);
    return convert(src, loc, 0, vt, out);
}

VARIANT variant_of_decimal(const DECIMAL& dec)
{
    VARIANT v;
    // decVal goes first and vt second, for the same shared storage as in convert.
    v.decVal = dec;
    v.vt = VT_DECIMAL;
    return v;
}

VARIANT variant_of_cy(CY cy)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_CY;
    v.cyVal = cy;
    return v;
}

VARIANT variant_of_r8(double d)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = d;
    return v;
}

} // namespace

// ---- life cycle -------------------------------------------------------------

void VariantInit(VARIANTARG* pvarg)
{
    if (!pvarg)
        return;
    // Every byte is zeroed, not only vt, so no stale pointer survives.
    std::memset(pvarg, 0, sizeof *pvarg);
    pvarg->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* pvarg)
{
    if (!pvarg)
        return E_INVALIDARG;
    const VARTYPE vt = pvarg->vt;
    // An unknown kind fails before anything changes; by-reference values are not owned, so they
    // are only reset.
    if (!(vt & VT_BYREF) && !is_known(vt))
        return DISP_E_BADVARTYPE;
    if (!(vt & VT_BYREF)) {
        if (vt & VT_ARRAY) {
            // A locked array makes the clear fail, and the VARIANT keeps the array.
            const HRESULT hr = SafeArrayDestroy(pvarg->parray);
            if (FAILED(hr))
                return hr;
        } else if (vt == VT_BSTR) {
            SysFreeString(pvarg->bstrVal);
        } else if ((vt == VT_UNKNOWN || vt == VT_DISPATCH) && pvarg->punkVal) {
            pvarg->punkVal->Release();
        }
    }
    VariantInit(pvarg);
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc)
{
    if (!pvargDest || !pvargSrc)
        return E_INVALIDARG;
    // Copying onto itself must not clear the source first.
    if (pvargDest == pvargSrc)
        return S_OK;
    const VARTYPE vt = pvargSrc->vt;
    if (!(vt & VT_BYREF) && !is_known(vt))
        return DISP_E_BADVARTYPE;
    // The destination is cleared before the source is duplicated; if the duplication then fails,
    // the destination is left empty.
    HRESULT hr = VariantClear(pvargDest);
    if (FAILED(hr))
        return hr;
    // A bitwise copy comes first, and owned parts are then replaced or referenced; by-reference
    // values share the pointer.
    VARIANT copy = *pvargSrc;
    if (!(vt & VT_BYREF)) {
        if (vt & VT_ARRAY) {
            hr = SafeArrayCopy(pvargSrc->parray, &copy.parray);
            if (FAILED(hr))
                return hr;
        } else if (vt == VT_BSTR && pvargSrc->bstrVal) {
            // The length is passed, so embedded NULs survive; a null BSTR stays null.
            copy.bstrVal = SysAllocStringLen(pvargSrc->bstrVal, SysStringLen(pvargSrc->bstrVal));
            if (!copy.bstrVal)
                return E_OUTOFMEMORY;
        } else if ((vt == VT_UNKNOWN || vt == VT_DISPATCH) && copy.punkVal) {
            copy.punkVal->AddRef();
        }
    }
    *pvargDest = copy;
    return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt)
{
    return VariantChangeTypeEx(pvargDest, pvarSrc, LOCALE_USER_DEFAULT, wFlags, vt);
}

namespace {

bool exact_double(const VARIANT& v, double& out)
{
    switch (v.vt) {
    // Each integer kind here has at most 32 bits, so every value is an exact double; 64-bit kinds,
    // currency and texts take the full path.
    case VT_I1: out = v.cVal; return true;
    case VT_UI1: out = v.bVal; return true;
    case VT_I2: out = v.iVal; return true;
    case VT_UI2: out = v.uiVal; return true;
    case VT_I4: out = v.lVal; return true;
    case VT_UI4: out = v.ulVal; return true;
    case VT_INT: out = v.intVal; return true;
    case VT_UINT: out = v.uintVal; return true;
    case VT_DECIMAL: return double_from_small_decimal(v.decVal, out);
    default: return false;
    }
}

} // namespace

HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID lcid, USHORT wFlags,
                            VARTYPE vt)
{
    if (!pvargDest || !pvarSrc)
        return E_INVALIDARG;
    // VT_NULL is accepted as a target only so that a null source can be copied; convert refuses
    // it.
    if (!is_known(vt) && vt != VT_NULL)
        return DISP_E_BADVARTYPE;
    // A number a double holds exactly, or a DECIMAL of few digits, needs no
    // locale, nor its text, to become a double (the user's locale is always
    // known; any other is still checked below).
    double number = 0;
    // Applies only when the language id is LOCALE_USER_DEFAULT; the value is read before the
    // destination is cleared, which matters when both are the same VARIANT.
    if (vt == VT_R8 && (lcid & 0xFFFF) == LOCALE_USER_DEFAULT && exact_double(*pvarSrc, number)) {
        if (const HRESULT cleared = VariantClear(pvargDest); FAILED(cleared))
            return cleared;
        pvargDest->vt = VT_R8;
        pvargDest->dblVal = number;
        return S_OK;
    }
    locale_info loc;
    // An unknown locale fails even when the conversion would not need it.
    if (!resolve_locale(lcid, loc))
        return E_INVALIDARG;
    VARIANT result;
    HRESULT hr = S_OK;
    // A request for the same kind is a copy, with no conversion and no use of the locale.
    if (pvarSrc->vt == vt) {
        VariantInit(&result);
        hr = VariantCopy(&result, pvarSrc);
    } else {
        hr = convert(*pvarSrc, loc, wFlags, vt, result);
    }
    if (FAILED(hr))
        return hr;
    // The source may be the destination: it is cleared only now.
    hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        // result is freed so that its BSTR, array or interface does not leak.
        VariantClear(&result);
        return hr;
    }
    *pvargDest = result;
    return S_OK;
}

// ---- Var* functions ---------------------------------------------------------

namespace {

HRESULT parse_with(LPCOLESTR strIn, LCID lcid, decimal_text& out)
{
    if (!strIn)
        return E_INVALIDARG;
    locale_info loc;
    if (!resolve_locale(lcid, loc))
        return E_INVALIDARG;
    return parse_number(strIn, loc, out);
}

} // namespace

HRESULT VarCyFromStr(LPCOLESTR strIn, LCID lcid, ULONG, CY* pcyOut)
{
    if (!pcyOut)
        return E_INVALIDARG;
    // The flags argument of these parse functions is not read; only the text and the locale
    // matter.
    number n;
    const HRESULT hr = parse_with(strIn, lcid, n.exact);
    return FAILED(hr) ? hr : to_currency(n, *pcyOut);
}

HRESULT VarDecFromStr(LPCOLESTR strIn, LCID lcid, ULONG, DECIMAL* pdecOut)
{
    if (!pdecOut)
        return E_INVALIDARG;
    number n;
    const HRESULT hr = parse_with(strIn, lcid, n.exact);
    return FAILED(hr) ? hr : to_decimal(n, *pdecOut);
}

HRESULT VarR8FromStr(LPCOLESTR strIn, LCID lcid, ULONG, DOUBLE* pdblOut)
{
    if (!pdblOut)
        return E_INVALIDARG;
    number n;
    const HRESULT hr = parse_with(strIn, lcid, n.exact);
    return FAILED(hr) ? hr : to_double(n, *pdblOut);
}

HRESULT VarI4FromStr(LPCOLESTR strIn, LCID lcid, ULONG, LONG* plOut)
{
    if (!plOut)
        return E_INVALIDARG;
    number n;
    HRESULT hr = parse_with(strIn, lcid, n.exact);
    if (FAILED(hr))
        return hr;
    VARIANT v;
    // The conversion goes into a temporary VARIANT, and only lVal is taken from it.
    hr = to_integer(n, VT_I4, v);
    if (SUCCEEDED(hr))
        *plOut = v.lVal;
    return hr;
}

HRESULT VarDateFromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, DATE* pdateOut)
{
    if (!strIn || !pdateOut)
        return E_INVALIDARG;
    locale_info loc;
    if (!resolve_locale(lcid, loc))
        return E_INVALIDARG;
    // Unlike the number parsers, the date parser receives dwFlags.
    return parse_date(strIn, loc, dwFlags, *pdateOut);
}

namespace {

HRESULT bstr_from(const VARIANT& v, LCID lcid, ULONG dwFlags, BSTR* pbstrOut)
{
    if (!pbstrOut)
        return E_INVALIDARG;
    locale_info loc;
    if (!resolve_locale(lcid, loc))
        return E_INVALIDARG;
    std::u16string text;
    // Only dates use dwFlags; everything else prints with flags 0, so a flag such as
    // VARIANT_ALPHABOOL has no effect here.
    const HRESULT hr = v.vt == VT_DATE ? format_date(v.date, loc, dwFlags, text) : text_of(v, loc, 0, text);
    if (FAILED(hr))
        return hr;
    *pbstrOut = alloc_bstr(text);
    return *pbstrOut ? S_OK : E_OUTOFMEMORY;
}

} // namespace

HRESULT VarBstrFromDec(const DECIMAL* pdecIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut)
{
    if (!pdecIn)
        return E_INVALIDARG;
    // An invalid DECIMAL fails in read_number with E_INVALIDARG.
    return bstr_from(variant_of_decimal(*pdecIn), lcid, dwFlags, pbstrOut);
}

HRESULT VarBstrFromCy(CY cyIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut)
{
    return bstr_from(variant_of_cy(cyIn), lcid, dwFlags, pbstrOut);
}

HRESULT VarBstrFromR8(DOUBLE dblIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut)
{
    return bstr_from(variant_of_r8(dblIn), lcid, dwFlags, pbstrOut);
}

HRESULT VarBstrFromDate(DATE dateIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut)
{
    // DATE and dblVal are both doubles in the VARIANT union, so changing the tag keeps the value.
    VARIANT v = variant_of_r8(dateIn);
    v.vt = VT_DATE;
    return bstr_from(v, lcid, dwFlags, pbstrOut);
}

namespace {

template <typename T, typename Member>
HRESULT convert_scalar(const VARIANT& src, VARTYPE vt, T* out, Member member)
{
    // out is written only on success; the member pointer picks the union field that matches vt.
    if (!out)
        return E_INVALIDARG;
    VARIANT v;
    const HRESULT hr = convert_to(src, vt, v);
    if (SUCCEEDED(hr))
        *out = v.*member;
    return hr;
}

HRESULT check_decimal(const DECIMAL* pdecIn)
{
    // A null or malformed DECIMAL fails here, before callers dereference or convert it.
    if (!pdecIn)
        return E_INVALIDARG;
    decimal_text d;
    return text_from_decimal(*pdecIn, d);
}

} // namespace

HRESULT VarI4FromDec(const DECIMAL* pdecIn, LONG* plOut)
{
    const HRESULT hr = check_decimal(pdecIn);
    return FAILED(hr) ? hr : convert_scalar(variant_of_decimal(*pdecIn), VT_I4, plOut, &VARIANT::lVal);
}

HRESULT VarI4FromR8(DOUBLE dblIn, LONG* plOut)
{
    return convert_scalar(variant_of_r8(dblIn), VT_I4, plOut, &VARIANT::lVal);
}

HRESULT VarI4FromCy(CY cyIn, LONG* plOut) { return convert_scalar(variant_of_cy(cyIn), VT_I4, plOut, &VARIANT::lVal); }

HRESULT VarI8FromDec(const DECIMAL* pdecIn, LONGLONG* pi64Out)
{
    const HRESULT hr = check_decimal(pdecIn);
    return FAILED(hr) ? hr : convert_scalar(variant_of_decimal(*pdecIn), VT_I8, pi64Out, &VARIANT::llVal);
}

HRESULT VarR8FromDec(const DECIMAL* pdecIn, DOUBLE* pdblOut)
{
    const HRESULT hr = check_decimal(pdecIn);
    // A small DECIMAL takes one exact division; a null pdblOut skips this, and convert_scalar then
    // returns E_INVALIDARG.
    if (SUCCEEDED(hr) && pdblOut && double_from_small_decimal(*pdecIn, *pdblOut))
        return S_OK;
    return FAILED(hr) ? hr : convert_scalar(variant_of_decimal(*pdecIn), VT_R8, pdblOut, &VARIANT::dblVal);
}

HRESULT VarR8FromCy(CY cyIn, DOUBLE* pdblOut) { return convert_scalar(variant_of_cy(cyIn), VT_R8, pdblOut, &VARIANT::dblVal); }

HRESULT VarDecFromCy(CY cyIn, DECIMAL* pdecOut)
{
    // The decVal copied out of the VARIANT carries the VT_DECIMAL tag in wReserved, which is
    // cleared below.
    const HRESULT hr = convert_scalar(variant_of_cy(cyIn), VT_DECIMAL, pdecOut, &VARIANT::decVal);
    // The DECIMAL stands alone here, outside a VARIANT.
    if (SUCCEEDED(hr))
        pdecOut->wReserved = 0;
    return hr;
}

HRESULT VarDecFromR8(DOUBLE dblIn, DECIMAL* pdecOut)
{
    // Example: 0.1 keeps 15 digits, which trim to 1, so the DECIMAL has mantissa 1 and scale 1.
    const HRESULT hr = convert_scalar(variant_of_r8(dblIn), VT_DECIMAL, pdecOut, &VARIANT::decVal);
    if (SUCCEEDED(hr))
        pdecOut->wReserved = 0;
    return hr;
}

HRESULT VarDecFromI8(LONGLONG i64In, DECIMAL* pdecOut)
{
    VARIANT v;
    VariantInit(&v);
    // INT64_MIN works, because its magnitude 2^63 fits in 96 bits at scale 0.
    v.vt = VT_I8;
    v.llVal = i64In;
    const HRESULT hr = convert_scalar(v, VT_DECIMAL, pdecOut, &VARIANT::decVal);
    if (SUCCEEDED(hr))
        pdecOut->wReserved = 0;
    return hr;
}

HRESULT VarDecFromUI8(ULONGLONG ui64In, DECIMAL* pdecOut)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UI8;
    v.ullVal = ui64In;
    const HRESULT hr = convert_scalar(v, VT_DECIMAL, pdecOut, &VARIANT::decVal);
    if (SUCCEEDED(hr))
        pdecOut->wReserved = 0;
    return hr;
}

HRESULT VarCyFromDec(const DECIMAL* pdecIn, CY* pcyOut)
{
    const HRESULT hr = check_decimal(pdecIn);
    // DECIMAL values round half to even at four fraction digits.
    return FAILED(hr) ? hr : convert_scalar(variant_of_decimal(*pdecIn), VT_CY, pcyOut, &VARIANT::cyVal);
}

HRESULT VarCyFromR8(DOUBLE dblIn, CY* pcyOut) { return convert_scalar(variant_of_r8(dblIn), VT_CY, pcyOut, &VARIANT::cyVal); }

HRESULT VarCyFromI8(LONGLONG i64In, CY* pcyOut)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I8;
    v.llVal = i64In;
    // The value is multiplied by 10^4, so any magnitude above 922337203685477 overflows.
    return convert_scalar(v, VT_CY, pcyOut, &VARIANT::cyVal);
}
