// The locales the stand-in knows.
#include "platform/oleaut/oleaut_impl.h"

#include <algorithm>
#include <clocale>
#include <cstring>
#include <langinfo.h>

namespace oleaut_detail {
namespace {

// The first character of a C-library locale string as UTF-16; multi-byte
// separators (a narrow no-break space in UTF-8, for one) map to what they are.
char16_t first_char(const char* s, char16_t fallback)
{
    if (!s || !*s)
        return fallback;
    const auto* u = reinterpret_cast<const unsigned char*>(s);
    if (u[0] < 0x80)
        return u[0];
    if ((u[0] & 0xE0) == 0xC0 && (u[1] & 0xC0) == 0x80)
        return static_cast<char16_t>(((u[0] & 0x1F) << 6) | (u[1] & 0x3F));
    if ((u[0] & 0xF0) == 0xE0 && (u[1] & 0xC0) == 0x80 && (u[2] & 0xC0) == 0x80)
        return static_cast<char16_t>(((u[0] & 0x0F) << 12) | ((u[1] & 0x3F) << 6) | (u[2] & 0x3F));
    return fallback;
}

// The process locale: separators from LC_NUMERIC, the date order and separator
// from the short date format of LC_TIME, the clock from its time format.
locale_info process_locale()
{
    locale_info loc;
    loc.decimal = first_char(nl_langinfo(RADIXCHAR), u'.');
    loc.thousands = first_char(nl_langinfo(THOUSEP), u',');
    if (loc.thousands == loc.decimal)
        loc.thousands = loc.decimal == u',' ? u'.' : u',';

    const char* dfmt = nl_langinfo(D_FMT);
    const char* d = dfmt ? std::strstr(dfmt, "%d") : nullptr;
    const char* m = dfmt ? std::strstr(dfmt, "%m") : nullptr;
    const char* y = dfmt ? std::strpbrk(dfmt, "yY") : nullptr;
    if (d && m && y) {
        if (y < m && m < d)
            loc.date_order = locale_info::order::ymd;
        else if (d < m)
            loc.date_order = locale_info::order::dmy;
        else
            loc.date_order = locale_info::order::mdy;
        // The separator is what follows the first field.
        const char* first = std::min({d, m, y - 1});
        const char sep = first[2];
        if (sep == '/' || sep == '-' || sep == '.')
            loc.date_sep = static_cast<char16_t>(sep);
        loc.leading_zeros = true;
    }
    const char* tfmt = nl_langinfo(T_FMT);
    loc.clock24 = tfmt && (std::strstr(tfmt, "%H") || std::strstr(tfmt, "%T") || std::strstr(tfmt, "%R"));
    return loc;
}

} // namespace

bool resolve_locale(LCID lcid, locale_info& out)
{
    // The sort-order bits above the language id do not change any of this.
    switch (lcid & 0xFFFF) {
    case LOCALE_NEUTRAL:
    case LOCALE_USER_DEFAULT:
    case LOCALE_SYSTEM_DEFAULT:
        out = process_locale();
        return true;
    case LOCALE_INVARIANT:
        out = locale_info{u'.', u',', locale_info::order::mdy, u'/', true, true};
        return true;
    case 1033: // English, United States
        out = locale_info{u'.', u',', locale_info::order::mdy, u'/', false, false};
        return true;
    case 2057: // English, United Kingdom
        out = locale_info{u'.', u',', locale_info::order::dmy, u'/', true, true};
        return true;
    case 1031: // German, Germany
        out = locale_info{u',', u'.', locale_info::order::dmy, u'.', true, true};
        return true;
    case 1036: // French, France
        out = locale_info{u',', u'\u00A0', locale_info::order::dmy, u'/', true, true};
        return true;
    default:
        return false;
    }
}

} // namespace oleaut_detail
