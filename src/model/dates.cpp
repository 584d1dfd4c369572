// Implements dates.h.
// Layer model; it may use base.

#include "model/dates.h"

#include "base/exceptions.h"
#include "base/text.h"
#include "base/trace.h"
#include "model/value_helpers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <langinfo.h>
#include <optional>
#include <string_view>
#include <vector>

namespace {

// A small reader for patterns such as "%d-%d-%d %d:%d:%s": 'd' reads a
// decimal integer after optional blanks (as scanf does), 's' the rest of the
// non-blank characters, a blank matches any run of blanks, every other
// character itself. Returns how many items were read before the first
// mismatch. Numbers are kept in -99999..99999 so that nothing overflows;
// anything that large is refused by the checks later anyway.
struct scanned {
    // Items read so far; callers compare it with the pattern's item count to tell a full match
    // from a partial one.
    int count = 0;
    // The 'd' items in pattern order; five slots suffice because no pattern passed to scan in this
    // file has more than five 'd'.
    long n[5] = {};
    // The single 's' item, such as "15.250" for seconds with a fraction.
    std::string rest;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Walks pattern and text together with one text index. Example: "10:30:15.5" against "d:d:s" reads
// 10 and 30, then "15.5" as rest, count 3; against "d-d-d d:d:s" it stops at the ':' after 10 with
// count 1.
scanned scan(const std::string& text, const char* pattern)
{
    scanned out;
    std::size_t i = 0;
    int numbers = 0;
    for (const char* p = pattern; *p; ++p) {
        if (*p == ' ') {
            while (i < text.size() && is_blank(text[i]))
                ++i;
            continue;
        }
        if (*p == 'd') {
            while (i < text.size() && is_blank(text[i]))
                ++i;
            bool neg = false;
            if (i < text.size() && (text[i] == '-' || text[i] == '+'))
                neg = text[i++] == '-';
            const std::size_t start = i;
            long v = 0;
            for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
                v = std::min(v * 10 + (text[i] - '0'), 99999L);
            // Text that ends before a 'd' also stops here, which is how "2004-12-31" against
            // "d-d-d d:d:s" returns at the fourth 'd' with count 3.
            if (i == start)
                return out;
            out.n[numbers++] = neg ? -v : v;
            ++out.count;
            continue;
        }
        if (*p == 's') {
            while (i < text.size() && is_blank(text[i]))
                ++i;
            const std::size_t start = i;
            while (i < text.size() && !is_blank(text[i]))
                ++i;
            if (i == start)
                return out;
            out.rest = text.substr(start, i - start);
            ++out.count;
            continue;
        }
        // A literal pattern character must match exactly; running out of text stops the scan as
        // well.
        if (i >= text.size() || text[i] != *p)
            return out;
        ++i;
    }
    return out;
}

bool all_digits(const std::string& text)
{
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::uint16_t field(const std::string& text, std::size_t pos, std::size_t len)
{
    // Callers check all_digits first and pass runs of at most four characters, so std::stoi sees
    // only digits and cannot throw here.
    return static_cast<std::uint16_t>(std::stoi(text.substr(pos, len)));
}

// A number read from the text as a date field. Negative numbers and numbers
// beyond a WORD cannot be a field: they become a value every check refuses.
std::uint16_t as_field(long v) { return (v < 0 || v > 0xFFFF) ? std::uint16_t{0xFFFF} : static_cast<std::uint16_t>(v); }

std::size_t first_meridiem(const std::string& text)
{
    // Earliest position of any of the four markers; npos is the largest size_t, so std::min keeps
    // it only when none is found.
    std::size_t best = std::string::npos;
    for (const char* marker : {"AM", "PM", "am", "pm"})
        best = std::min(best, text.find(marker));
    return best;
}

// ---- the calendar -------------------------------------------------------------

constexpr long long seconds_per_day = 86400;
// Day numbers of the proleptic Gregorian calendar, counted from 1970-01-01.
constexpr long long serial_epoch = -25569; // 1899-12-30
// A date number lies strictly between these: 0100-01-01 00:00 and the end of
// 9999-12-31.
constexpr double min_serial = -657435.0;
constexpr double max_serial = 2958466.0;

long long days_from_civil(long long y, unsigned m, unsigned d)
{
    // The year is shifted to start in March so the leap day falls last, 400-year eras of 146097
    // days are split off, and the day within the March-based year comes from (153 * month + 2) /
    // 5. Example: 1899-12-30 gives -25569, which is serial_epoch.
    y -= m <= 2;
    // Floor division for negative years, so years before 0 land in the right era.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(long long z, long long& y, unsigned& m, unsigned& d)
{
    // The inverse of days_from_civil: era and day of era are split off, the year of era is
    // recovered with the leap-day corrections, and the March-based month is mapped back to 1..12,
    // with the year bumped for January and February.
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
    return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

bool valid_date(long long y, unsigned m, unsigned d)
{
    // The month is range-checked before days_in_month indexes its table, so the order of the &&
    // terms matters. The 100..9999 year range matches min_serial and max_serial.
    return y >= 100 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= days_in_month(y, m);
}

// Whole days and a time of day in seconds (with fraction) as a date number.
double make_serial(long long day, double seconds)
{
    const double t = seconds / static_cast<double>(seconds_per_day);
    // The time of day moves away from zero: day 2 at 06:00 is 2.25 and day -2 at 06:00 is -2.25,
    // so the whole part is the day and the fraction's size is the time.
    return day >= 0 ? static_cast<double>(day) + t : static_cast<double>(day) - t;
}

// ---- the free-form reader ---------------------------------------------------------
// Dates as a user writes them: a date of three numbers, a time, or both, in
// either order, ISO's "T" between them; an English month name with two
// numbers; an AM/PM marker. Three numbers whose first has three or more
// digits are year, month, day; other three follow the order of the user's
// locale, and the other of day-first and month-first when that is no date.
// Two-digit years are 1930..2029; a time alone is on 1899-12-30.

enum class date_order { mdy, dmy, ymd };

struct locale_dates {
    // Defaults used when nl_langinfo gives no usable answer: month first, '/' and '.'.
    date_order order = date_order::mdy;
    char separator = '/';
    char decimal = '.';
};

// The order and separator of the short date format of LC_TIME, the decimal
// mark of LC_NUMERIC.
locale_dates user_locale_dates()
{
    locale_dates loc;
    const char* radix = nl_langinfo(RADIXCHAR);
    // A decimal mark whose first byte has the high bit set is ignored, since tokens compare the
    // mark as one char.
    if (radix && *radix && (static_cast<unsigned char>(*radix) & 0x80) == 0)
        loc.decimal = *radix;
    const char* dfmt = nl_langinfo(D_FMT);
    const char* d = dfmt ? std::strstr(dfmt, "%d") : nullptr;
    const char* m = dfmt ? std::strstr(dfmt, "%m") : nullptr;
    const char* y = dfmt ? std::strpbrk(dfmt, "yY") : nullptr;
    // Examples: "%d.%m.%Y" gives dmy and '.', "%Y-%m-%d" gives ymd and '-', "%m/%d/%y" gives mdy
    // and '/'. y points at the letter after '%', hence y - 1; first[2] is the character after the
    // earliest field.
    if (d && m && y) {
        if (y < m && m < d)
            loc.order = date_order::ymd;
        else if (d < m)
            loc.order = date_order::dmy;
        else
            loc.order = date_order::mdy;
        const char* first = std::min({d, m, y - 1});
        const char sep = first[2];
        if (sep == '/' || sep == '-' || sep == '.')
            loc.separator = sep;
    }
    return loc;
}

struct token {
    enum class kind { number, word, punct } type;
    std::string text; // upper-cased for words
    // Set for number tokens; their text keeps the digits too, as the digit count matters for years
    // and fractions.
    long long value = 0;
};

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// A blank, or a no-break space in UTF-8 (its length).
std::size_t space_at(std::string_view s, std::size_t i)
{
    if (s[i] == ' ' || s[i] == '\t')
        return 1;
    if (static_cast<unsigned char>(s[i]) == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xA0)
        return 2;
    return 0;
}

// Blanks become one " " token, so that "12 31" and "12.31" stay apart. A
// character beyond ASCII is one punctuation token, which no date takes.
bool tokenize(std::string_view text, std::vector<token>& out)
{
    // Example: "31-Dec-04 10:30" becomes 31, "-", "DEC", "-", 04, " ", 10, ":", 30.
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (is_digit(c)) {
            token t{token::kind::number, {}, 0};
            for (; i < text.size() && is_digit(text[i]); ++i) {
                t.text.push_back(text[i]);
                // More than nine digits refuses the whole text, which keeps value far below
                // overflow.
                if (t.text.size() > 9)
                    return false;
                t.value = t.value * 10 + (text[i] - '0');
            }
            out.push_back(std::move(t));
        } else if (is_letter(c)) {
            token t{token::kind::word, {}, 0};
            for (; i < text.size() && is_letter(text[i]); ++i)
                t.text.push_back(text[i] >= 'a' && text[i] <= 'z' ? static_cast<char>(text[i] - 32) : text[i]);
            out.push_back(std::move(t));
        } else if (space_at(text, i) != 0) {
            for (std::size_t n; i < text.size() && (n = space_at(text, i)) != 0;)
                i += n;
            out.push_back(token{token::kind::punct, " ", 0});
        } else {
            std::size_t n = 1;
            // A UTF-8 lead byte takes its continuation bytes with it, so one non-ASCII character
            // is one token; its length above one makes the separator check in parse_free_date
            // refuse it.
            if ((static_cast<unsigned char>(c) & 0xC0) == 0xC0)
                while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80)
                    ++n;
            out.push_back(token{token::kind::punct, std::string(text.substr(i, n)), 0});
            i += n;
        }
    }
    return true;
}

int month_of(const std::string& word)
{
    // A full English name or its three-letter prefix, in upper case, or SEPT; 0 when the word
    // names no month.
    static constexpr const char* names[] = {"JANUARY", "FEBRUARY", "MARCH",     "APRIL",   "MAY",      "JUNE",
                                            "JULY",    "AUGUST",   "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};
    for (int i = 0; i < 12; ++i) {
        const std::string_view name = names[i];
        if (word == name || (word.size() == 3 && name.substr(0, 3) == word) || (i == 8 && word == "SEPT"))
            return i + 1;
    }
    return 0;
}

bool is_weekday(const std::string& word)
{
    static constexpr const char* names[] = {"SUNDAY",   "MONDAY", "TUESDAY", "WEDNESDAY",
                                            "THURSDAY", "FRIDAY", "SATURDAY"};
    for (const std::string_view name : names)
        if (word == name || (word.size() == 3 && name.substr(0, 3) == word))
            return true;
    return false;
}

bool is_punct(const token& t, char c) { return t.type == token::kind::punct && t.text.size() == 1 && t.text[0] == c; }

struct time_part {
    long long hour = 0, minute = 0, second = 0;
    double fraction = 0.0;
};

// H:MM, H:MM:SS or H:MM:SS.fff; the tokens used are erased. False for a
// fourth field.
bool take_time(std::vector<token>& tokens, const locale_dates& loc, std::optional<time_part>& out)
{
    // Finds the first number ':' number run anywhere among the tokens. Example: "10:30:15.25"
    // gives 10, 30, 15 and 0.25, the fraction scaled by its digit count, so "15.05" gives 0.05.
    // Finding no time is not an error: out stays empty and true is returned.
    for (std::size_t i = 0; i + 2 < tokens.size(); ++i) {
        if (tokens[i].type != token::kind::number || !is_punct(tokens[i + 1], ':') ||
            tokens[i + 2].type != token::kind::number)
            continue;
        time_part t;
        t.hour = tokens[i].value;
        t.minute = tokens[i + 2].value;
        std::size_t end = i + 3;
        if (end + 1 < tokens.size() && is_punct(tokens[end], ':') && tokens[end + 1].type == token::kind::number) {
            t.second = tokens[end + 1].value;
            end += 2;
            // The fraction mark is '.' or the locale's decimal mark, as ',' in "10:30:15,5".
            if (end + 1 < tokens.size() && (is_punct(tokens[end], '.') || is_punct(tokens[end], loc.decimal)) &&
                tokens[end + 1].type == token::kind::number) {
                t.fraction = std::pow(10.0, -static_cast<double>(tokens[end + 1].text.size())) *
                             static_cast<double>(tokens[end + 1].value);
                end += 2;
            }
        }
        // A ':' right after the last field read, as in "1:2:3:4", refuses the text.
        if (end < tokens.size() && is_punct(tokens[end], ':'))
            return false;
        // Erased so that the date reading below sees only date tokens.
        tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(i),
                     tokens.begin() + static_cast<std::ptrdiff_t>(end));
        out = t;
        return true;
    }
    return true;
}

long long full_year(const token& t)
{
    // Up to two digits pivot at 30: "04" is 2004 and "30" is 1930. Three or more digits are taken
    // as written, so "004" is year 4, which valid_date refuses.
    if (t.text.size() > 2)
        return t.value;
    return t.value < 30 ? 2000 + t.value : 1900 + t.value;
}

struct ymd {
    long long y;
    unsigned m, d;
};

bool try_order(date_order o, const token& a, const token& b, const token& c, ymd& out)
{
    const token* y = nullptr;
    const token* m = nullptr;
    const token* d = nullptr;
    switch (o) {
    case date_order::mdy:
        m = &a;
        d = &b;
        y = &c;
        break;
    case date_order::dmy:
        d = &a;
        m = &b;
        y = &c;
        break;
    case date_order::ymd:
        y = &a;
        m = &b;
        d = &c;
        break;
    }
    // Refuses early, before the calendar check: "31/12/04" read month first fails here, letting
    // the caller try day first.
    if (m->value > 12 || d->value > 31)
        return false;
    const ymd r{full_year(*y), static_cast<unsigned>(m->value), static_cast<unsigned>(d->value)};
    if (!valid_date(r.y, r.m, r.d))
        return false;
    out = r;
    return true;
}

bool read_day(const std::vector<token>& numbers, int month, const locale_dates& loc, ymd& out)
{
    // With a month name exactly two numbers are needed, and the year comes first only when written
    // with three or more digits: "Dec 31 2004", "2004 Dec 31" and "31 Dec 04" all give 2004-12-31.
    if (month != 0) {
        if (numbers.size() != 2)
            return false;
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
        return try_order(date_order::ymd, numbers[0], numbers[1], numbers[2], out);
    const date_order first = loc.order == date_order::dmy ? date_order::dmy : date_order::mdy;
    const date_order second = first == date_order::dmy ? date_order::mdy : date_order::dmy;
    // A ymd locale tries ymd first, then month-first and day-first. Example in a day-first locale:
    // "12/31/04" fails as dmy (month 31) and succeeds as mdy.
    if (loc.order == date_order::ymd && try_order(date_order::ymd, numbers[0], numbers[1], numbers[2], out))
        return true;
    return try_order(first, numbers[0], numbers[1], numbers[2], out) ||
           try_order(second, numbers[0], numbers[1], numbers[2], out);
}

// The text as a date number; false when it holds no date or time.
bool parse_free_date(std::string_view text, double& out)
{
    // A text is read up to its first NUL.
    text = text.substr(0, text.find('\0'));
    const locale_dates loc = user_locale_dates();
    std::vector<token> tokens;
    if (!tokenize(text, tokens))
        return false;
    // Each AM or PM word, or the letters A and P, is taken once and replaced by a blank token; a
    // second marker refuses the text.
    int meridiem = 0; // 1 AM, 2 PM
    for (token& t : tokens) {
        if (t.type != token::kind::word)
            continue;
        const int which = (t.text == "AM" || t.text == "A") ? 1 : (t.text == "PM" || t.text == "P") ? 2 : 0;
        if (which == 0)
            continue;
        if (meridiem != 0)
            return false;
        meridiem = which;
        t = token{token::kind::punct, " ", 0};
    }
    // A "T" between two numbers, as in "2004-12-31T10:30", becomes a blank so date and time
    // separate as in "2004-12-31 10:30".
    for (std::size_t i = 1; i + 1 < tokens.size(); ++i)
        if (tokens[i].type == token::kind::word && tokens[i].text == "T" && tokens[i - 1].type == token::kind::number &&
            tokens[i + 1].type == token::kind::number)
            tokens[i] = token{token::kind::punct, " ", 0};

    std::optional<time_part> time;
    if (!take_time(tokens, loc, time))
        return false;

    std::vector<token> numbers;
    int month = 0;
    // With the time gone, numbers collect in order, one month name is taken, weekday names are
    // skipped, and only single-character blanks, '-', '/', '.', ',' or the locale separator may
    // remain; anything else, such as a stray ':', refuses the text.
    for (const token& t : tokens) {
        if (t.type == token::kind::number) {
            numbers.push_back(t);
        } else if (t.type == token::kind::word) {
            const int m = month_of(t.text);
            if (m != 0 && month == 0)
                month = m;
            else if (!is_weekday(t.text))
                return false;
        } else if (t.text.size() != 1 ||
                   (t.text.find_first_of(" -/.,") == std::string::npos && t.text[0] != loc.separator)) {
            return false;
        }
    }

    // The date for a text that holds only a time: day 0 of the date numbers.
    ymd date{1899, 12, 30};
    const bool has_date = !numbers.empty() || month != 0;
    if (has_date && !read_day(numbers, month, loc, date))
        return false;
    if (!has_date && !time)
        return false;
    time_part t = time.value_or(time_part{});
    // 12 AM becomes hour 0, 1..11 PM gain 12 and 12 PM stays 12; a marker without a time, or with
    // an hour above 12, refuses the text.
    if (meridiem != 0) {
        if (!time || t.hour > 12)
            return false;
        if (meridiem == 2 && t.hour < 12)
            t.hour += 12;
        else if (meridiem == 1 && t.hour == 12)
            t.hour = 0;
    }
    if (t.hour > 23 || t.minute > 59 || t.second > 59)
        return false;
    const long long day = days_from_civil(date.y, date.m, date.d) - serial_epoch;
    // Example: 1899-12-30 10:30 is day 0 and 37800 seconds, giving 0.4375.
    out = make_serial(day, static_cast<double>(t.hour * 3600 + t.minute * 60 + t.second) + t.fraction);
    return true;
}

} // namespace

bool ole_date_is_valid(const ole_datetime& st)
{
    return valid_date(st.year, st.month, st.day) && st.hour <= 23 && st.minute <= 59 && st.second <= 59;
}

bool ole_date_serial(const ole_datetime& st, double& serial)
{
    // Only whole seconds enter the number; the microsecond field is not read.
    if (!ole_date_is_valid(st))
        return false;
    const long long day = days_from_civil(st.year, st.month, st.day) - serial_epoch;
    serial = make_serial(day, st.hour * 3600.0 + st.minute * 60.0 + st.second);
    return true;
}

bool ole_date_of_serial(double serial, ole_datetime& st)
{
    // Written as a negated test so that NaN, which fails both comparisons, is refused too.
    if (!(serial > min_serial && serial < max_serial))
        return false;
    // Truncation toward zero pairs with make_serial: for -2.25 the day is -2 and the fraction 0.25
    // gives 21600 seconds, 06:00.
    long long day = static_cast<long long>(std::trunc(serial));
    const double frac = std::fabs(serial - static_cast<double>(day));
    long long secs = std::llround(frac * static_cast<double>(seconds_per_day));
    // Example: 1.9999999 rounds to 86400 seconds, which becomes 00:00 of day 2.
    if (secs >= seconds_per_day) { // rounded up to the next midnight
        secs -= seconds_per_day;
        ++day;
    }
    long long y = 0;
    unsigned m = 0;
    unsigned d = 0;
    civil_from_days(day + serial_epoch, y, m, d);
    // Carrying into the next day can move the last moments of 9999-12-31 into year 10000, which
    // this refuses.
    if (y < 100 || y > 9999)
        return false;
    st = ole_datetime{};
    st.year = static_cast<std::uint16_t>(y);
    st.month = static_cast<std::uint16_t>(m);
    st.day = static_cast<std::uint16_t>(d);
    st.hour = static_cast<std::uint16_t>(secs / 3600);
    st.minute = static_cast<std::uint16_t>(secs / 60 % 60);
    st.second = static_cast<std::uint16_t>(secs % 60);
    return true;
}

ole_date::ole_date(const ole_datetime& date) : m_kind(kind_date_time), m_date(date)
{
    tk_trace(1, "ole_date::ole_date(ole_datetime)");
    // Starts as a date and time; refine_type narrows it to a date at midnight or to a time when no
    // date is set.
    refine_type();
}

ole_date::ole_date(const std::string& text) { parse(text); }

ole_date::ole_date(const std::u16string& text) { parse(tk_u16_to_ansi(text)); }

void ole_date::clear()
{
    // The invalid kind with every field zero is the state each failed reading returns to.
    m_date = ole_datetime{};
    m_kind = kind_invalid;
}

void ole_date::parse(const std::string& input)
{
    tk_trace(1, "ole_date::ole_date('%s')", input.c_str());
    // Starting from the cleared state means every early return leaves the date invalid.
    clear();
    std::string text = tk_trim(input);
    tk_trace(1, "After tk_trim: %s", text.c_str());
    // What follows an AM/PM marker is dropped; the marker itself is applied
    // below, once the hour is known.
    const std::size_t marker = first_meridiem(text);
    if (marker != std::string::npos)
        text = tk_trim(text.substr(0, marker));
    tk_trace(1, "Again buf1=%s", text.c_str());
    // Texts under five characters are left invalid; "1:30 PM", cut to "1:30", is one of them.
    if (text.size() < 5) {
        tk_trace(2, "Invalid date/time format: '%s'", text.c_str());
        return;
    }
    import_from_string(text);

    // A day-first text read year first (31.12.2004): day and year swap.
    if ((m_kind == kind_date_time || m_kind == kind_date) && m_date.day > 31 && m_date.year < 32)
        std::swap(m_date.day, m_date.year);
    // "12:30 AM" keeps its 12: only a PM marker moves the hour.
    const bool pm = input.find("PM") != std::string::npos || input.find("pm") != std::string::npos;
    if (pm && m_date.hour < 12)
        m_date.hour = static_cast<std::uint16_t>(m_date.hour + 12);
}

void ole_date::import_from_string(const std::string& text)
{
    tk_trace(1, "ole_date::import_from_string");
    // The first reader to succeed decides; a text none accepts is cleared back to invalid.
    if (try_timestamp(text) || try_pure_time(text) || try_platform(text) || try_formats(text))
        return;
    clear();
    tk_trace(2, "Invalid date/time format: '%s'", text.c_str());
}

// MySQL's compact TIMESTAMP forms: YYYYMMDDhhmmss and YYYYMMDD.
bool ole_date::try_timestamp(const std::string& text)
{
    // Example: "20041231235959" gives 2004-12-31 23:59:59 and "20041231" gives 2004-12-31; the
    // fields are not range-checked here.
    if (text.size() == 14) {
        tk_trace(1, "Trying timestamp format (1)...");
        if (all_digits(text)) {
            m_date.year = field(text, 0, 4);
            m_date.month = field(text, 4, 2);
            m_date.day = field(text, 6, 2);
            m_date.hour = field(text, 8, 2);
            m_date.minute = field(text, 10, 2);
            m_date.second = field(text, 12, 2);
            m_kind = kind_date_time;
            return true;
        }
        clear();
    }
    if (text.size() == 8) {
        tk_trace(1, "Trying timestamp format (2)...");
        if (all_digits(text)) {
            m_date.year = field(text, 0, 4);
            m_date.month = field(text, 4, 2);
            m_date.day = field(text, 6, 2);
            m_kind = kind_date;
            return true;
        }
        clear();
    }
    return false;
}

bool ole_date::try_pure_time(const std::string& text)
{
    tk_trace(1, "Trying pure time format...");
    // Example: "10:30:15.5" reads hour 10 and minute 30 and hands "15.5" on as seconds; "10:30"
    // reads only two items and fails. The date fields stay zero, which is_valid treats as a pure
    // time.
    const scanned s = scan(text, "d:d:s");
    if (s.count != 3) {
        clear();
        return false;
    }
    m_date.hour = as_field(s.n[0]);
    m_date.minute = as_field(s.n[1]);
    m_kind = kind_time;
    process_milliseconds(s.rest.c_str());
    return true;
}

bool ole_date::try_platform(const std::string& text)
{
    double serial = 0;
    ole_datetime st{};
    // The round trip through a date number validates the date and time and brings them to one
    // datetime. A time-only text lands on 1899-12-30, so refine_type keeps it a date and time.
    if (!parse_free_date(text, serial) || !ole_date_of_serial(serial, st))
        return false;
    tk_trace(1, "Got datetime using the free-form reader");
    m_date = st;
    m_kind = kind_date_time;
    refine_type();
    return true;
}

bool ole_date::try_formats(const std::string& text)
{
    // Year first, with '-', '/' or '.' between the date fields, and an optional time whose seconds
    // go through process_milliseconds.
    static constexpr const char* patterns[] = {"d-d-d d:d:s", "d/d/d d:d:s", "d.d.d d:d:s"};
    for (int i = 0; i < 3; ++i) {
        tk_trace(1, "Trying datetime format #%d", i);
        clear();
        const scanned s = scan(text, patterns[i]);
        // Three items is a date alone and six a date with a full time; four or five mean a partial
        // time, and the next pattern is tried.
        if (s.count != 3 && s.count != 6)
            continue;
        m_date.year = as_field(s.n[0]);
        m_date.month = as_field(s.n[1]);
        m_date.day = as_field(s.n[2]);
        if (s.count == 3) {
            tk_trace(1, "Format #%d succeeded (3 items)", i);
            m_kind = kind_date;
        } else {
            tk_trace(1, "Format #%d succeeded (6 items)", i);
            m_date.hour = as_field(s.n[3]);
            m_date.minute = as_field(s.n[4]);
            m_kind = kind_date_time;
        }
        // is_valid lets a day above 31 pass when the year is at most 31, which parse then swaps.
        if (!is_valid())
            continue;
        if (s.count == 6) {
            process_milliseconds(s.rest.c_str());
            refine_type();
        }
        return true;
    }
    clear();
    return false;
}

void ole_date::process_milliseconds(const char* seconds)
{
    tk_trace(1, "ole_date::process_milliseconds");
    TK_ASSERT(seconds != nullptr);
    tk_trace(1, "Got row sec: '%s'", seconds);
    double s = 0;
    // Example: "15.5" keeps second 15 and msec 500. microsecond stores milliseconds times 1000, so
    // anything below a millisecond is dropped.
    ole_leading_double(seconds, s);
    // A second that no WORD holds is kept as one that every check refuses.
    const bool usable = std::isfinite(s) && s >= 0 && s < 65535;
    const double whole = usable ? std::trunc(s) : 65535;
    const int msec = usable ? static_cast<int>((s - whole) * 1000) : 0;
    m_date.second = static_cast<std::uint16_t>(whole);
    m_date.microsecond = static_cast<std::uint32_t>(msec) * 1000;
    tk_trace(1, "Got sec: %d", m_date.second);
    tk_trace(1, "Got msec: %d", msec);
    // Rounded to the nearest second within the day: the last second of a
    // day does not round up into the next day (or back to the start of its
    // own, which is where the hour would wrap to).
    const bool last_second = m_date.hour == 23 && m_date.minute == 59 && m_date.second == 59;
    // Example: 10:59:59.7 rounds to second 60 and carries into 11:00:00.
    if (msec >= 500 && !last_second)
        ++m_date.second;
    if (m_date.second >= 60) {
        m_date.second = static_cast<std::uint16_t>(m_date.second - 60);
        ++m_date.minute;
    }
    if (m_date.minute >= 60) {
        m_date.minute = static_cast<std::uint16_t>(m_date.minute - 60);
        ++m_date.hour;
    }
    if (m_date.hour >= 24)
        m_date.hour = static_cast<std::uint16_t>(m_date.hour - 24);
    tk_trace(1, "After processing: %02d:%02d:%02d", m_date.hour, m_date.minute, m_date.second);
}

void ole_date::refine_type()
{
    tk_trace(1, "ole_date::refine_type(%d,%d,%d,%d,%d,%d)", m_date.year, m_date.month, m_date.day, m_date.hour,
             m_date.minute, m_date.second);
    // Only an all-zero date becomes a time, and only a full date at midnight becomes a date; any
    // other mix keeps the kind it had.
    const bool no_date = m_date.day == 0 && m_date.month == 0 && m_date.year == 0;
    const bool full_date = m_date.day != 0 && m_date.month != 0 && m_date.year != 0;
    const bool midnight = m_date.hour == 0 && m_date.minute == 0 && m_date.second == 0;
    if (no_date)
        m_kind = kind_time;
    else if (midnight && full_date)
        m_kind = kind_date;
}

bool ole_date::is_valid() const
{
    tk_trace(1, "ole_date::is_valid");
    if (m_kind == kind_invalid)
        return false;
    // An all-zero date is a pure time and skips the date checks.
    if (m_date.day == 0 && m_date.month == 0 && m_date.year == 0) {
        tk_trace(1, "DATETIME is a pute time");
    } else {
        if (m_date.month == 0 || m_date.month > 12) {
            tk_trace(1, "Invalid month");
            return false;
        }
        // One of day and year may exceed 31, so a year-first reading of a day-first text survives
        // until parse swaps them; both above 31 is refused.
        if (m_date.day == 0 || m_date.year == 0 || (m_date.year > 31 && m_date.day > 31)) {
            tk_trace(1, "Invalid day and/or year");
            return false;
        }
    }
    if (m_date.hour > 60 || m_date.minute > 60 || m_date.second > 60) {
        tk_trace(1, "Invalid time");
        return false;
    }
    return true;
}

std::string ole_date::to_string() const
{
    tk_trace(1, "ole_date::to_string");
    char buf[64];
    const ole_datetime& d = m_date;
    const bool midnight = d.hour == 0 && d.minute == 0 && d.second == 0;
    // Examples: a date and time at midnight prints "2004-12-31", otherwise "2004-12-31 10:30:00";
    // a time prints "0000-00-00 10:30:00"; an invalid date prints an empty string.
    switch (m_kind) {
    case kind_date_time:
        tk_trace(1, "printing datetime...");
        if (midnight)
            std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
        else
            std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour, d.minute,
                          d.second);
        return buf;
    case kind_date:
        tk_trace(1, "printing date...");
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
        return buf;
    case kind_time:
        tk_trace(1, "printing time...");
        std::snprintf(buf, sizeof buf, "0000-00-00 %02d:%02d:%02d", d.hour, d.minute, d.second);
        return buf;
    default:
        return {};
    }
}

std::u16string ole_date::to_wstring() const
{
    tk_trace(1, "ole_date::to_wstring");
    const std::string text = to_string();
    // Digits, dashes, colons and a blank: the same in every code page.
    return std::u16string(text.begin(), text.end());
}
