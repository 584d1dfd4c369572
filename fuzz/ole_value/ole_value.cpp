// Column values as the server sends them: the first byte picks the kind the
// text is read as and the kind it is then changed to, the rest is the text.
// Every reader of value texts (numbers, currency, decimals, dates, hex) and
// every change of kind must take any text without crashing.
#include "model/dates.h"
#include "model/decimal.h"
#include "model/value.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

constexpr VARTYPE kinds[] = {VT_I1,      VT_UI1,  VT_I2,        VT_UI2, VT_I4,   VT_UI4,        VT_I8,
                             VT_UI8,     VT_R4,   VT_R8,        VT_CY,  VT_DATE, VT_BSTR,       VT_BOOL,
                             VT_DECIMAL, VT_BLOB, VT_UI1_ARRAY, VT_INT, VT_UINT, VT_BLOB_OBJECT};
constexpr std::size_t kind_count = sizeof kinds / sizeof kinds[0];

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const VARTYPE from = kinds[data[0] % kind_count];
    const VARTYPE to = kinds[(data[0] / kind_count) % kind_count];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        ole_variant value = ole_variant::from_string(text, from);
        value.to_string();
        value.to_wstring();
        ole_variant copy(value);
        copy.change_type(to);
        copy.to_string();
    } catch (const tk_exception&) {
        // A kind the text cannot become: reported, not a fault.
    }
    const ole_date date(text);
    date.is_valid();
    date.to_string();
    ole_exact exact;
    ole_decimal dec;
    if (ole_parse_number(text, ole_locale_marks(), exact) && ole_decimal_of(exact, dec))
        ole_fixed_text(ole_exact_of(dec));
    return 0;
}
