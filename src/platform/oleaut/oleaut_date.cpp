// The date number, its conversion to and from SYSTEMTIME, and reading and
// printing dates in a locale.
#include "platform/oleaut/oleaut_impl.h"

#include <cmath>
#include <optional>
#include <vector>

namespace oleaut_detail {
namespace {

// The date number counts days with the time of day as the fraction, so a whole day is 86400
// seconds of fraction; the conversions below round to whole seconds against this.
constexpr long long seconds_per_day = 86400;
// Day numbers of the proleptic Gregorian calendar, counted from 1970-01-01.
constexpr long long ole_epoch = -25569; // 1899-12-30
// The date number must lie strictly between these: 0100-01-01 00:00 and the
// end of 9999-12-31.
constexpr double min_date = -657435.0;
constexpr double max_date = 2958466.0;

// Maps a civil date to a day count from 1970-01-01 by starting each year in March, so a leap day
// is the year's last day and never shifts the months before it; 400-year eras of 146097 days keep
// negative years exact. Example: 1970-01-01 gives y=1969, era 4, yoe 369, doy 306, doe 135080, and
// 4*146097 + 135080 - 719468 = 0.
long long days_from_civil(long long y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Inverse of days_from_civil: the count is shifted to a 0000-03-01 origin, split into 400-year
// eras, then year of era, day of year and a March-based month are recovered; January and February
// belong to the next civil year, hence the final + (m <= 2).
void civil_from_days(long long z, long long& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

bool is_leap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(long long y, unsigned m)
{
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Callers must pass m in 1..12; valid_date checks the month before it gets here, so the table
    // index stays in range.
    return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

bool valid_date(long long y, unsigned m, unsigned d)
{
    return y >= 100 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= days_in_month(y, m);
}

// Whole days and a time of day in seconds (with fraction) as a date number:
// before the epoch the whole part counts back while the time still adds.
double make_date(long long day, double seconds)
{
    const double t = seconds / static_cast<double>(seconds_per_day);
    // Example: day -1 with 06:00 gives -1.25 (1899-12-29 06:00), while day 1 with 06:00 gives
    // 1.25.
    return day >= 0 ? static_cast<double>(day) + t : static_cast<double>(day) - t;
}

} // namespace

// Both bounds are exclusive, so min_date and max_date themselves are rejected.
bool date_in_range(double date) { return date > min_date && date < max_date; }

} // namespace oleaut_detail

using namespace oleaut_detail;

INT SystemTimeToVariantTime(const SYSTEMTIME* st, DOUBLE* pvtime)
{
    if (!st || !pvtime)
        return 0;
    if (!valid_date(st->wYear, st->wMonth, st->wDay) || st->wHour > 23 || st->wMinute > 59 ||
        st->wSecond > 59)
        return 0;
    // The date number resolves to one second: milliseconds are not carried.
    const long long day = days_from_civil(st->wYear, st->wMonth, st->wDay) - ole_epoch;
    *pvtime = make_date(day, st->wHour * 3600.0 + st->wMinute * 60.0 + st->wSecond);
    return 1;
}

INT VariantTimeToSystemTime(DOUBLE vtime, SYSTEMTIME* st)
{
    if (!st || !date_in_range(vtime))
        return 0;
    // Truncation toward zero plus the absolute fraction undoes make_date's sign rule: -1.25 gives
    // day -1 and fraction 0.25, i.e. 06:00 on 1899-12-29.
    long long day = static_cast<long long>(std::trunc(vtime));
    const double frac = std::fabs(vtime - static_cast<double>(day));
    long long secs = std::llround(frac * static_cast<double>(seconds_per_day));
    // A fraction within half a second of a whole day would otherwise print 24:00:00; it becomes
    // 00:00:00 of the day after.
    if (secs >= seconds_per_day) { // rounded up to the next midnight
        secs -= seconds_per_day;
        ++day;
    }
    long long y = 0;
    unsigned m = 0;
    unsigned d = 0;
    civil_from_days(day + ole_epoch, y, m, d);
    // The range check above is on the raw number; rounding up at the very end of 9999-12-31 can
    // still reach year 10000, which is refused here.
    if (y < 100 || y > 9999)
        return 0;
    const long long unix_day = day + ole_epoch;
    st->wYear = static_cast<WORD>(y);
    st->wMonth = static_cast<WORD>(m);
    st->wDay = static_cast<WORD>(d);
    // C++ remainder keeps the sign of a negative day, so +7 makes it non-negative before the
    // Thursday offset (Sunday is 0). Example: unix_day -1 gives (−1+7+4)%7 = 3, Wednesday.
    st->wDayOfWeek = static_cast<WORD>(((unix_day % 7) + 7 + 4) % 7); // 1970-01-01 was a Thursday
    st->wHour = static_cast<WORD>(secs / 3600);
    st->wMinute = static_cast<WORD>(secs / 60 % 60);
    st->wSecond = static_cast<WORD>(secs % 60);
    st->wMilliseconds = 0;
    return 1;
}

namespace oleaut_detail {
namespace {

// ---- reading --------------------------------------------------------------

struct token {
    enum class kind { number, word, punct } type;
    // For numbers the text keeps the digits as typed, leading zeros included; its length decides
    // two-digit years and fraction scale.
    std::u16string text; // upper-cased for words
    long long value = 0;
};

char16_t upper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }
bool is_letter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool is_space(char16_t c) { return c == u' ' || c == u'\t' || c == u'\u00A0'; }

// Blanks become one " " token, so that "12 31" and "12.31" stay apart.
bool tokenize(std::u16string_view text, std::vector<token>& out)
{
    for (std::size_t i = 0; i < text.size();) {
        const char16_t c = text[i];
        if (is_digit(c)) {
            token t{token::kind::number, {}, 0};
            for (; i < text.size() && is_digit(text[i]); ++i) {
                t.text.push_back(text[i]);
                // More than nine digits fails the whole parse, which keeps value well inside long
                // long and inside unsigned when narrowed later.
                if (t.text.size() > 9)
                    return false;
                t.value = t.value * 10 + (text[i] - u'0');
            }
            out.push_back(std::move(t));
        } else if (is_letter(c)) {
            token t{token::kind::word, {}, 0};
            for (; i < text.size() && is_letter(text[i]); ++i)
                t.text.push_back(upper(text[i]));
            out.push_back(std::move(t));
        } else if (is_space(c)) {
            for (; i < text.size() && is_space(text[i]); ++i) {
            }
            // A run of blanks of any length yields one token.
            out.push_back(token{token::kind::punct, u" ", 0});
        } else {
            out.push_back(token{token::kind::punct, std::u16string(1, c), 0});
            ++i;
        }
    }
    return true;
}

int month_of(const std::u16string& word)
{
    static constexpr const char16_t* names[] = {u"JANUARY", u"FEBRUARY", u"MARCH",     u"APRIL",
                                                u"MAY",     u"JUNE",     u"JULY",      u"AUGUST",
                                                u"SEPTEMBER", u"OCTOBER", u"NOVEMBER", u"DECEMBER"};
    for (int i = 0; i < 12; ++i) {
        const std::u16string_view name = names[i];
        // Three-letter abbreviations and the four-letter SEPT are accepted; other prefixes such as
        // JU are not.
        if (word == name || (word.size() == 3 && name.substr(0, 3) == word) ||
            (i == 8 && word == u"SEPT"))
            return i + 1;
    }
    return 0;
}

bool is_weekday(const std::u16string& word)
{
    static constexpr const char16_t* names[] = {u"SUNDAY",   u"MONDAY", u"TUESDAY", u"WEDNESDAY",
                                                u"THURSDAY", u"FRIDAY", u"SATURDAY"};
    for (const std::u16string_view name : names)
        if (word == name || (word.size() == 3 && name.substr(0, 3) == word))
            return true;
    return false;
}

bool is_punct(const token& t, char16_t c) { return t.type == token::kind::punct && t.text[0] == c; }

struct time_part {
    long long hour = 0, minute = 0, second = 0;
    double fraction = 0.0;
};

// H:MM, H:MM:SS or H:MM:SS.fff starting at tokens[i]; the tokens used are
// erased.
bool take_time(std::vector<token>& tokens, const locale_info& loc, std::optional<time_part>& out)
{
    // Only the first number-colon-number run is taken as the time; any later one is left in place
    // and later counts as date numbers and punctuation.
    for (std::size_t i = 0; i + 2 < tokens.size(); ++i) {
        if (tokens[i].type != token::kind::number || !is_punct(tokens[i + 1], u':') ||
            tokens[i + 2].type != token::kind::number)
            continue;
        time_part t;
        t.hour = tokens[i].value;
        t.minute = tokens[i + 2].value;
        std::size_t end = i + 3;
        if (end + 1 < tokens.size() && is_punct(tokens[end], u':') &&
            tokens[end + 1].type == token::kind::number) {
            t.second = tokens[end + 1].value;
            end += 2;
            if (end + 1 < tokens.size() && (is_punct(tokens[end], u'.') || is_punct(tokens[end], loc.decimal)) &&
                tokens[end + 1].type == token::kind::number) {
                // The fraction is scaled by its digit count, so ".5" gives 0.5 and ".05" gives
                // 0.05.
                t.fraction = std::pow(10.0, -static_cast<double>(tokens[end + 1].text.size())) *
                             static_cast<double>(tokens[end + 1].value);
                end += 2;
            }
        }
        if (end < tokens.size() && is_punct(tokens[end], u':'))
            return false; // a fourth field
        // Erasing the time tokens leaves only the date's numbers for read_date to count.
        tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(i),
                     tokens.begin() + static_cast<std::ptrdiff_t>(end));
        out = t;
        return true;
    }
    // No time found is still success, with out left empty.
    return true;
}

// Two digits name a year of 1930..2029; more digits are the year itself.
long long full_year(const token& t)
{
    if (t.text.size() > 2)
        return t.value;
    // Example: "05" gives 2005 and "99" gives 1999; "0099" has four digits and stays 99, which
    // valid_date then rejects.
    return t.value < 30 ? 2000 + t.value : 1900 + t.value;
}

struct ymd {
    long long y;
    unsigned m, d;
};

bool try_order(locale_info::order o, const token& a, const token& b, const token& c, ymd& out)
{
    const token* y = nullptr;
    const token* m = nullptr;
    const token* d = nullptr;
    switch (o) {
    case locale_info::order::mdy: m = &a; d = &b; y = &c; break;
    case locale_info::order::dmy: d = &a; m = &b; y = &c; break;
    case locale_info::order::ymd: y = &a; m = &b; d = &c; break;
    }
    // Month and day are bounded before the date is built, and valid_date then rejects days past
    // the month's end, such as 31 in April.
    if (m->value > 12 || d->value > 31)
        return false;
    const ymd r{full_year(*y), static_cast<unsigned>(m->value), static_cast<unsigned>(d->value)};
    if (!valid_date(r.y, r.m, r.d))
        return false;
    out = r;
    return true;
}

// The date rule:
//  - three numbers whose first has three or more digits are year, month, day
//    (2004-12-31, 2004/12/31, 2004.12.31);
//  - other three numbers are read in the locale's order (month first for
//    en-US, day first for en-GB, de-DE, fr-FR); when that is no date, the other
//    of day-first and month-first is tried, so 31/12/2004 is 31 December in
//    every locale;
//  - an English month name with two numbers: the number right after the name,
//    or the first number, is the day and the other the year, unless the first
//    number has three or more digits ("Dec 31, 2004", "31 Dec 2004",
//    "2004 Dec 31");
//  - no date at all is 1899-12-30 (a time of day alone).
// Two-digit years are 1930..2029; years must be 100..9999.
bool read_date(const std::vector<token>& numbers, int month, const locale_info& loc, ymd& out)
{
    if (month != 0) {
        if (numbers.size() != 2)
            return false;
        // Example: "Dec 31, 2004" gives numbers 31, 2004: day 31, year 2004; "2004 Dec 31" puts
        // the year first.
        const bool year_first = numbers[0].text.size() > 2;
        const token& day = year_first ? numbers[1] : numbers[0];
        const token& year = year_first ? numbers[0] : numbers[1];
        const ymd r{full_year(year), static_cast<unsigned>(month), static_cast<unsigned>(day.value)};
        if (day.value > 31 || !valid_date(r.y, r.m, r.d))
            return false;
        out = r;
        return true;
    }
    if (numbers.size() != 3)
        return false;
    if (numbers[0].text.size() > 2)
        return try_order(locale_info::order::ymd, numbers[0], numbers[1], numbers[2], out);
    using o = locale_info::order;
    // Any order other than dmy, including ymd, uses month-first as its first fallback.
    const o first = loc.date_order == o::dmy ? o::dmy : o::mdy;
    const o second = first == o::dmy ? o::mdy : o::dmy;
    if (loc.date_order == o::ymd && try_order(o::ymd, numbers[0], numbers[1], numbers[2], out))
        return true;
    // Example: 12/31/2004 in a dmy locale fails as day 12 of month 31, then month-first reads it
    // as 31 December; 01/02/2004 stays 1 February there.
    return try_order(first, numbers[0], numbers[1], numbers[2], out) ||
           try_order(second, numbers[0], numbers[1], numbers[2], out);
}

} // namespace

HRESULT parse_date(std::u16string_view text, const locale_info& loc, ULONG flags, DATE& out)
{
    std::vector<token> tokens;
    if (!tokenize(text, tokens))
        return DISP_E_TYPEMISMATCH;

    // The AM/PM marker: "AM", "PM", "A" or "P", once.
    int meridiem = 0; // 1 AM, 2 PM
    // A second marker anywhere in the text fails the parse.
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const token& t = tokens[i];
        if (t.type != token::kind::word)
            continue;
        const int which = (t.text == u"AM" || t.text == u"A") ? 1 : (t.text == u"PM" || t.text == u"P") ? 2 : 0;
        if (which == 0)
            continue;
        if (meridiem != 0)
            return DISP_E_TYPEMISMATCH;
        meridiem = which;
        // The marker is replaced with a blank so the word check below does not reject it.
        tokens[i] = token{token::kind::punct, u" ", 0};
    }
    // ISO's "T" between the date and the time.
    for (std::size_t i = 1; i + 1 < tokens.size(); ++i)
        if (tokens[i].type == token::kind::word && tokens[i].text == u"T" &&
            tokens[i - 1].type == token::kind::number && tokens[i + 1].type == token::kind::number)
            tokens[i] = token{token::kind::punct, u" ", 0};

    std::optional<time_part> time;
    if (!take_time(tokens, loc, time))
        return DISP_E_TYPEMISMATCH;

    std::vector<token> numbers;
    int month = 0;
    // Each word must be the first month name or a weekday; a second month name is not a weekday
    // and fails.
    for (const token& t : tokens) {
        if (t.type == token::kind::number) {
            numbers.push_back(t);
        } else if (t.type == token::kind::word) {
            const int m = month_of(t.text);
            if (m != 0 && month == 0)
                month = m;
            else if (!is_weekday(t.text))
                return DISP_E_TYPEMISMATCH;
        } else if (t.text.find_first_of(u" -/.,") == std::u16string::npos &&
                   t.text[0] != loc.date_sep) {
            return DISP_E_TYPEMISMATCH;
        }
    }

    // With no date tokens this date becomes day 0, so a time alone yields just the fraction.
    ymd date{1899, 12, 30};
    const bool has_date = !numbers.empty() || month != 0;
    if (has_date && !read_date(numbers, month, loc, date))
        return DISP_E_TYPEMISMATCH;
    // Text with neither date nor time, such as an empty string or only separators, is refused.
    if (!has_date && !time)
        return DISP_E_TYPEMISMATCH;

    time_part t = time.value_or(time_part{});
    if (meridiem != 0) {
        // Hours over 12 with a marker fail; 12 AM becomes 0 and 3 PM becomes 15, while 12 PM stays
        // 12.
        if (!time || t.hour > 12)
            return DISP_E_TYPEMISMATCH;
        if (meridiem == 2 && t.hour < 12)
            t.hour += 12;
        else if (meridiem == 1 && t.hour == 12)
            t.hour = 0;
    }
    if (t.hour > 23 || t.minute > 59 || t.second > 59)
        return DISP_E_TYPEMISMATCH;

    long long day = days_from_civil(date.y, date.m, date.d) - ole_epoch;
    // Unlike SystemTimeToVariantTime, parsed fractional seconds are carried into the number.
    double seconds = static_cast<double>(t.hour * 3600 + t.minute * 60 + t.second) + t.fraction;
    // The flags zero a part rather than drop it, so make_date still applies its sign rule to the
    // remaining part.
    if (flags & VAR_TIMEVALUEONLY)
        day = 0;
    if (flags & VAR_DATEVALUEONLY)
        seconds = 0.0;
    out = make_date(day, seconds);
    return S_OK;
}

// ---- printing -------------------------------------------------------------

namespace {

void append_number(std::u16string& out, unsigned value, int width)
{
    std::u16string digits;
    // The do-while emits one digit even for zero, so 0 prints as "0".
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
        value /= 10;
    } while (value != 0);
    while (static_cast<int>(digits.size()) < width)
        digits.insert(digits.begin(), u'0');
    out += digits;
}

void append_date(std::u16string& out, const SYSTEMTIME& st, const locale_info& loc)
{
    // Day and month take two digits or one by locale; the year is padded to four, so year 100
    // prints as 0100.
    const int w = loc.leading_zeros ? 2 : 1;
    switch (loc.date_order) {
    case locale_info::order::mdy:
        append_number(out, st.wMonth, w);
        out.push_back(loc.date_sep);
        append_number(out, st.wDay, w);
        out.push_back(loc.date_sep);
        append_number(out, st.wYear, 4);
        break;
    case locale_info::order::dmy:
        append_number(out, st.wDay, w);
        out.push_back(loc.date_sep);
        append_number(out, st.wMonth, w);
        out.push_back(loc.date_sep);
        append_number(out, st.wYear, 4);
        break;
    case locale_info::order::ymd:
        append_number(out, st.wYear, 4);
        out.push_back(loc.date_sep);
        append_number(out, st.wMonth, w);
        out.push_back(loc.date_sep);
        append_number(out, st.wDay, w);
        break;
    }
}

void append_time(std::u16string& out, const SYSTEMTIME& st, const locale_info& loc)
{
    if (loc.clock24) {
        append_number(out, st.wHour, 2);
    } else {
        // Hour 0 prints as 12 AM and hour 13 as 1 PM; the twelve-hour hour is not zero-padded.
        const unsigned h12 = st.wHour % 12 == 0 ? 12 : st.wHour % 12;
        append_number(out, h12, 1);
    }
    out.push_back(u':');
    append_number(out, st.wMinute, 2);
    out.push_back(u':');
    append_number(out, st.wSecond, 2);
    if (!loc.clock24)
        out += st.wHour < 12 ? u" AM" : u" PM";
}

} // namespace

// The date alone when the time is midnight, the time alone on 1899-12-30 (so
// 0.0 prints as a midnight time), both otherwise.
HRESULT format_date(DATE date, const locale_info& loc, ULONG flags, std::u16string& out)
{
    SYSTEMTIME st{};
    // A number out of range, or one that rounds into year 10000, reports overflow.
    if (!VariantTimeToSystemTime(date, &st))
        return DISP_E_OVERFLOW;
    const bool epoch_day = st.wYear == 1899 && st.wMonth == 12 && st.wDay == 30;
    const bool midnight = st.wHour == 0 && st.wMinute == 0 && st.wSecond == 0;
    bool show_date = !epoch_day;
    // Example: 0.0 is midnight on the epoch day, so it prints only the time 00:00:00 or 12:00:00
    // AM, while 1.0 prints only 1899-12-31's date.
    bool show_time = !midnight || epoch_day;
    // The date-only flag wins when both flags are set.
    if (flags & VAR_DATEVALUEONLY) {
        show_date = true;
        show_time = false;
    } else if (flags & VAR_TIMEVALUEONLY) {
        show_date = false;
        show_time = true;
    }
    out.clear();
    if (show_date)
        append_date(out, st, loc);
    if (show_date && show_time)
        out.push_back(u' ');
    if (show_time)
        append_time(out, st, loc);
    return S_OK;
}

} // namespace oleaut_detail
