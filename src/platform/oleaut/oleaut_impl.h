// Pieces shared by the stand-in's units; not for callers outside oleaut.
#pragma once

#include "platform/oleaut/oleaut.h"

#include <string>
#include <string_view>

namespace oleaut_detail {

// What a locale contributes to reading and printing numbers and dates.
struct locale_info {
    enum class order { mdy, dmy, ymd };

    char16_t decimal = u'.';
    char16_t thousands = u',';
    order date_order = order::mdy;
    char16_t date_sep = u'/';
    bool leading_zeros = false; // "05/07/2004" rather than "5/7/2004"
    bool clock24 = false;       // "13:05:00" rather than "1:05:00 PM"
};

// False for an LCID the stand-in does not know.
bool resolve_locale(LCID lcid, locale_info& out);

// An exact decimal number: digits (no leading zeros; empty for zero) times
// 10^exp10. Trailing zeros are kept so that a DECIMAL keeps its scale.
struct decimal_text {
    bool neg = false;
    std::string digits;
    int exp10 = 0;
};

using u128 = unsigned __int128;

// The text as a number in the locale's notation: blanks around it, a leading
// or trailing sign or parentheses, thousands separators in the whole part, a
// decimal separator, an exponent (E), or &H / &O for hexadecimal and octal.
// The whole text must be the number, else DISP_E_TYPEMISMATCH.
HRESULT parse_number(std::u16string_view text, const locale_info& loc, decimal_text& out);

decimal_text from_magnitude(bool neg, u128 mag, int scale);
// The value rounded half to even to `scale` fraction digits, as an integer
// count of 10^-scale; false when it needs more than 38 digits.
bool scaled_integer(const decimal_text& d, int scale, u128& mag);
HRESULT decimal_from_text(const decimal_text& d, DECIMAL& out);
HRESULT text_from_decimal(const DECIMAL& dec, decimal_text& out);
// Nearest double; false when the magnitude is beyond the double range.
bool double_from_text(const decimal_text& d, double& out);
// The double nearest a DECIMAL when both its digits and its power of ten
// are exact doubles (one division then rounds once: the same double as
// reading its digits). False for any other DECIMAL.
bool double_from_small_decimal(const DECIMAL& dec, double& out);
// The significant digits of a double, as OLE Automation keeps them when it
// turns a floating-point number into a decimal one (15 for R8, 7 for R4).
decimal_text text_from_double(double value, int significant);

// Printing. Fraction zeros are dropped; the locale gives the separator.
std::u16string format_fixed(const decimal_text& d, const locale_info& loc);
std::u16string format_double(double value, int significant, const locale_info& loc);

// Dates (oleaut_date.cpp).
bool date_in_range(double date);
HRESULT parse_date(std::u16string_view text, const locale_info& loc, ULONG flags, DATE& out);
HRESULT format_date(DATE date, const locale_info& loc, ULONG flags, std::u16string& out);

BSTR alloc_bstr(std::u16string_view text);

} // namespace oleaut_detail
