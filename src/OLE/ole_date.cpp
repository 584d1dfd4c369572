/*
 * Turns date and time text into a SYSTEMTIME plus a kind (date, time, date and time, or invalid)
 * and prints it back as year-month-day text. parse trims the input, cuts off an AM/PM marker,
 * refuses texts under five characters, then import_from_string tries compact timestamps, a pure
 * time, the platform parser and three separator patterns in that order, stopping at the first
 * success. parse starts from clear(), and a failed attempt leaves the date as clear() set it or as
 * it was. After a parse, day and year may be swapped and a PM marker applied. process_milliseconds
 * rounds the seconds and carries into minute and hour; refine_type narrows the kind from which
 * fields are zero.
 */
#include "OLE/ole_date.h"

#include "OLE/ole_misc.h"
#include "TK/tk_except.h"
#include "TK/tk_trace.h"
#include "TK/tk_utils.h"

#include <cmath>
#include <cstdio>

namespace {

// A small reader for patterns such as "%d-%d-%d %d:%d:%s": 'd' reads a
// decimal integer after optional blanks (as scanf does), 's' the rest of the
// non-blank characters, a blank matches any run of blanks, every other
// character itself. Returns how many items were read before the first
// mismatch. Numbers are kept in -99999..99999 so that nothing overflows;
// anything that large is refused by the checks later anyway.
struct scanned {
    // How many pattern items matched; callers compare it with 3 or 6 to tell which form the text
    // had.
    int count = 0;
    // Numbers in the order read; the longest pattern has five 'd' items, so five slots are enough.
    long n[5] = {};
    // The text of the 's' item, for example "30.5".
    std::string rest;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Example: "2004-12-31 10:20:30.5" against "d-d-d d:d:s" gives n = 2004, 12, 31, 10, 20, rest
// "30.5" and count 6; "2004-12-31" alone stops at the fourth 'd' with count 3.
scanned scan(const std::string& text, const char* pattern)
{
    scanned out;
    std::size_t i = 0;
    int numbers = 0;
    for (const char* p = pattern; *p; ++p) {
        // A blank in the pattern also matches no blanks, so it never ends the scan.
        if (*p == ' ') {
            while (i < text.size() && is_blank(text[i]))
                ++i;
            continue;
        }
        if (*p == 'd') {
            while (i < text.size() && is_blank(text[i]))
                ++i;
            bool neg = false;
            // A sign is taken; "-5" is read as -5, which as_field later turns into a refused
            // value.
            if (i < text.size() && (text[i] == '-' || text[i] == '+'))
                neg = text[i++] == '-';
            const std::size_t start = i;
            long v = 0;
            for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
                v = std::min(v * 10 + (text[i] - '0'), 99999L);
            // No digit here ends the scan; count keeps the items already read.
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
        // Any other pattern character must appear literally; the end of the text also counts as a
        // mismatch.
        if (i >= text.size() || text[i] != *p)
            return out;
        ++i;
    }
    return out;
}

// An empty text counts as all digits; the only callers check lengths of 14 and 8 first.
bool all_digits(const std::string& text)
{
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Callers pass only digit runs of at most four characters, so std::stoi gets a number no larger
// than 9999, which a WORD holds.
WORD field(const std::string& text, std::size_t pos, std::size_t len)
{
    return static_cast<WORD>(std::stoi(text.substr(pos, len)));
}

// A number read from the text as a date field. Negative numbers and numbers
// beyond a WORD cannot be a field: they become a value every check refuses.
WORD as_field(long v) { return (v < 0 || v > 0xFFFF) ? WORD{0xFFFF} : static_cast<WORD>(v); }

// Position of the earliest of the four markers, or npos if none appears; mixed case such as "Pm"
// is not found. "10:30 PM" gives 6.
std::size_t first_meridiem(const std::string& text)
{
    std::size_t best = std::string::npos;
    for (const char* marker : {"AM", "PM", "am", "pm"})
        best = std::min(best, text.find(marker));
    return best;
}

} // namespace

// The kind starts as date and time and refine_type narrows it from the fields.
ole_date::ole_date(const SYSTEMTIME& date) : m_kind(kind_date_time), m_date(date)
{
    tk_trace(1, "ole_date::ole_date(SYSTEMTIME)");
    refine_type();
}

ole_date::ole_date(const std::string& text) { parse(text); }

// Wide text is converted to ANSI and parsed the same way.
ole_date::ole_date(const std::wstring& text) { parse(tk_wide_to_ansi(text)); }

// Zeroes every field and marks the date invalid; each parse attempt relies on starting from this.
void ole_date::clear()
{
    m_date = SYSTEMTIME{};
    m_kind = kind_invalid;
}

void ole_date::parse(const std::string& input)
{
    tk_trace(1, "ole_date::ole_date('%s')", input.c_str());
    clear();
    std::string text = tk_trim(input);
    tk_trace(1, "After tk_trim: %s", text.c_str());
    // What follows an AM/PM marker is dropped; the marker itself is applied
    // below, once the hour is known.
    const std::size_t marker = first_meridiem(text);
    // "10:30:00 PM" becomes "10:30:00".
    if (marker != std::string::npos)
        text = tk_trim(text.substr(0, marker));
    tk_trace(1, "Again buf1=%s", text.c_str());
    // After trimming and cutting, a text such as "1:30" (four characters) is refused and the kind
    // stays invalid.
    if (text.size() < 5) {
        tk_trace(2, "Invalid date/time format: '%s'", text.c_str());
        return;
    }
    import_from_string(text);

    // A day-first text read year first (31.12.2004): day and year swap.
    if ((m_kind == kind_date_time || m_kind == kind_date) && m_date.wDay > 31 && m_date.wYear < 32)
        std::swap(m_date.wDay, m_date.wYear);
    // "12:30 AM" keeps its 12: only a PM marker moves the hour.
    const bool pm = input.find("PM") != std::string::npos || input.find("pm") != std::string::npos;
    // Applied whatever form succeeded: "3:15:00 PM" ends with hour 15, and an hour of 12 or more
    // is left alone.
    if (pm && m_date.wHour < 12)
        m_date.wHour = static_cast<WORD>(m_date.wHour + 12);
}

void ole_date::import_from_string(const std::string& text)
{
    tk_trace(1, "ole_date::import_from_string");
    // The attempts short-circuit, so the platform parser, which is tried before the fixed
    // patterns, decides any text it accepts.
    if (try_timestamp(text) || try_pure_time(text) || try_platform(text) || try_formats(text))
        return;
    clear();
    tk_trace(2, "Invalid date/time format: '%s'", text.c_str());
}

// MySQL's compact TIMESTAMP forms: YYYYMMDDhhmmss and YYYYMMDD.
bool ole_date::try_timestamp(const std::string& text)
{
    // "20041231235959" gives 2004-12-31 23:59:59; the fields are not range-checked here.
    if (text.size() == 14) {
        tk_trace(1, "Trying timestamp format (1)...");
        if (all_digits(text)) {
            m_date.wYear = field(text, 0, 4);
            m_date.wMonth = field(text, 4, 2);
            m_date.wDay = field(text, 6, 2);
            m_date.wHour = field(text, 8, 2);
            m_date.wMinute = field(text, 10, 2);
            m_date.wSecond = field(text, 12, 2);
            m_kind = kind_date_time;
            return true;
        }
        clear();
    }
    // "20041231" gives 2004-12-31 as a date only.
    if (text.size() == 8) {
        tk_trace(1, "Trying timestamp format (2)...");
        if (all_digits(text)) {
            m_date.wYear = field(text, 0, 4);
            m_date.wMonth = field(text, 4, 2);
            m_date.wDay = field(text, 6, 2);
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
    // Needs hour, minute and a seconds token: "10:20" alone reaches count 2 and fails, and a text
    // starting with a date fails because its first number is followed by a separator rather than
    // ':'.
    const scanned s = scan(text, "d:d:s");
    if (s.count != 3) {
        clear();
        return false;
    }
    m_date.wHour = as_field(s.n[0]);
    m_date.wMinute = as_field(s.n[1]);
    m_kind = kind_time;
    // The seconds token may carry a fraction; "30.6" becomes second 31.
    process_milliseconds(s.rest.c_str());
    return true;
}

bool ole_date::try_platform(const std::string& text)
{
    // VarDateFromStr takes UTF-16 and reads the text by the system default locale.
    const std::u16string wide = wstring_to_u16(tk_ansi_to_wide(text));
    DATE date = 0;
    if (FAILED(VarDateFromStr(wide.c_str(), LOCALE_SYSTEM_DEFAULT, 0, &date)))
        return false;
    SYSTEMTIME st{};
    // A failed conversion returns before m_date is touched.
    if (!VariantTimeToSystemTime(date, &st))
        return false;
    tk_trace(1, "Got datetime using Microsoft API");
    m_date = st;
    m_kind = kind_date_time;
    refine_type();
    return true;
}

bool ole_date::try_formats(const std::string& text)
{
    // The three patterns differ only in the date separator.
    static constexpr const char* patterns[] = {"d-d-d d:d:s", "d/d/d d:d:s", "d.d.d d:d:s"};
    for (int i = 0; i < 3; ++i) {
        tk_trace(1, "Trying datetime format #%d", i);
        clear();
        const scanned s = scan(text, patterns[i]);
        // Counts of 4 or 5, a date with a partial time such as "2004-12-31 10:20", are refused and
        // the next pattern is tried.
        if (s.count != 3 && s.count != 6)
            continue;
        m_date.wYear = as_field(s.n[0]);
        m_date.wMonth = as_field(s.n[1]);
        m_date.wDay = as_field(s.n[2]);
        if (s.count == 3) {
            tk_trace(1, "Format #%d succeeded (3 items)", i);
            m_kind = kind_date;
        } else {
            tk_trace(1, "Format #%d succeeded (6 items)", i);
            m_date.wHour = as_field(s.n[3]);
            m_date.wMinute = as_field(s.n[4]);
            m_kind = kind_date_time;
        }
        // A date that is read but out of range, such as month 13, also moves on to the next
        // pattern.
        if (!is_valid())
            continue;
        // Only the six-item form has seconds; "2004-12-31 00:00:00" then narrows to a date.
        if (s.count == 6) {
            process_milliseconds(s.rest.c_str());
            refine_type();
        }
        return true;
    }
    clear();
    return false;
}

// Example: "59.7" at 10:20 gives second 59 and 700 ms, rounds up to 60, and carries to 10:21:00.
void ole_date::process_milliseconds(const char* seconds)
{
    tk_trace(1, "ole_date::process_milliseconds");
    TK_ASSERT(seconds != nullptr);
    tk_trace(1, "Got row sec: '%s'", seconds);
    double s = 0;
    ole_leading_double(seconds, s);
    // A second that no WORD holds is kept as one that every check refuses.
    const bool usable = std::isfinite(s) && s >= 0 && s < 65535;
    // An unusable value becomes 65535 seconds, which is then passed on unrounded.
    const double whole = usable ? std::trunc(s) : 65535;
    // The fraction is truncated to whole milliseconds: 30.25 gives 250.
    const int msec = usable ? static_cast<int>((s - whole) * 1000) : 0;
    m_date.wSecond = static_cast<WORD>(whole);
    m_date.wMilliseconds = static_cast<WORD>(msec);
    tk_trace(1, "Got sec: %d", m_date.wSecond);
    tk_trace(1, "Got msec: %d", msec);
    // Rounded to the nearest second within the day: the last second of a
    // day does not round up into the next day (or back to the start of its
    // own, which is where the hour would wrap to).
    const bool last_second = m_date.wHour == 23 && m_date.wMinute == 59 && m_date.wSecond == 59;
    if (msec >= 500 && !last_second)
        ++m_date.wSecond;
    if (m_date.wSecond >= 60) {
        m_date.wSecond = static_cast<WORD>(m_date.wSecond - 60);
        ++m_date.wMinute;
    }
    if (m_date.wMinute >= 60) {
        m_date.wMinute = static_cast<WORD>(m_date.wMinute - 60);
        ++m_date.wHour;
    }
    // The hour wraps instead of carrying into the date, so 23:59:59.6 would become 00:00:00 of the
    // same day, which is why the last second is not rounded up.
    if (m_date.wHour >= 24)
        m_date.wHour = static_cast<WORD>(m_date.wHour - 24);
    tk_trace(1, "After processing: %02d:%02d:%02d", m_date.wHour, m_date.wMinute, m_date.wSecond);
}

void ole_date::refine_type()
{
    tk_trace(1, "ole_date::refine_type(%d,%d,%d,%d,%d,%d)", m_date.wYear, m_date.wMonth, m_date.wDay, m_date.wHour,
             m_date.wMinute, m_date.wSecond);
    // A date of all zeros becomes a pure time; a full date at midnight becomes a date only; a
    // partial date or any other time keeps the kind it had.
    const bool no_date = m_date.wDay == 0 && m_date.wMonth == 0 && m_date.wYear == 0;
    const bool full_date = m_date.wDay != 0 && m_date.wMonth != 0 && m_date.wYear != 0;
    const bool midnight = m_date.wHour == 0 && m_date.wMinute == 0 && m_date.wSecond == 0;
    if (no_date)
        m_kind = kind_time;
    else if (midnight && full_date)
        m_kind = kind_date;
}

// An all-zero date is accepted as a pure time; otherwise the month must be 1 to 12, day and year
// non-zero, and they may not both exceed 31, so either order passes for parse to swap later.
bool ole_date::is_valid() const
{
    tk_trace(1, "ole_date::is_valid");
    if (m_kind == kind_invalid)
        return false;
    if (m_date.wDay == 0 && m_date.wMonth == 0 && m_date.wYear == 0) {
        tk_trace(1, "DATETIME is a pute time");
    } else {
        if (m_date.wMonth == 0 || m_date.wMonth > 12) {
            tk_trace(1, "Invalid month");
            return false;
        }
        if (m_date.wDay == 0 || m_date.wYear == 0 || (m_date.wYear > 31 && m_date.wDay > 31)) {
            tk_trace(1, "Invalid day and/or year");
            return false;
        }
    }
    if (m_date.wHour > 60 || m_date.wMinute > 60 || m_date.wSecond > 60) {
        tk_trace(1, "Invalid time");
        return false;
    }
    return true;
}

std::string ole_date::to_string() const
{
    tk_trace(1, "ole_date::to_string");
    char buf[64];
    const SYSTEMTIME& d = m_date;
    // A date and time at midnight prints as the date only, the same text as a date.
    const bool midnight = d.wHour == 0 && d.wMinute == 0 && d.wSecond == 0;
    switch (m_kind) {
    case kind_date_time:
        tk_trace(1, "printing datetime...");
        if (midnight)
            std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.wYear, d.wMonth, d.wDay);
        else
            std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.wYear, d.wMonth, d.wDay, d.wHour,
                          d.wMinute, d.wSecond);
        return buf;
    case kind_date:
        tk_trace(1, "printing date...");
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.wYear, d.wMonth, d.wDay);
        return buf;
    case kind_time:
        tk_trace(1, "printing time...");
        // A pure time prints with a zero date, for example "0000-00-00 10:20:30".
        std::snprintf(buf, sizeof buf, "0000-00-00 %02d:%02d:%02d", d.wHour, d.wMinute, d.wSecond);
        return buf;
    default:
        // An invalid date prints as an empty string.
        return {};
    }
}

std::wstring ole_date::to_wstring() const
{
    tk_trace(1, "ole_date::to_wstring");
    const std::string text = to_string();
    // Digits, dashes, colons and a blank: the same in every code page.
    return std::wstring(text.begin(), text.end());
}
