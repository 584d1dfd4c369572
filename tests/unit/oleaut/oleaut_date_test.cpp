/*
 * Checks conversion between OLE date numbers and SYSTEMTIME in both directions, parsing dates from
 * text under several locales, and formatting date numbers as text. A date number counts days from
 * 1899-12-30 in its integer part and holds the time of day in its fraction. The tests pin exact
 * values, the supported years 100 to 9999, rounding to whole seconds, and the errors for invalid
 * times and text. Every result is compared as text made by show, so a wrong weekday shows up next
 * to the date and time.
 */
#include "platform/oleaut/oleaut.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Fills SYSTEMTIME in field order: year, month, day of week, day, hour, minute, second,
// millisecond. The day of week is left 0, so conversion to a date number is expected to ignore it.
SYSTEMTIME st(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0)
{
    return SYSTEMTIME{y, mo, 0, d, h, mi, s, ms};
}

// Formats a time as "YYYY-MM-DD hh:mm:ss wN", where N is wDayOfWeek; the cases give 6 for
// 1899-12-30 and 0 for 1899-12-31.
std::string show(const SYSTEMTIME& t)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u w%u", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond, t.wDayOfWeek);
    return buf;
}

// Copies each UTF-16 unit into a char, which reproduces the ASCII texts used here for SCOPED_TRACE
// labels.
std::string u8(const char16_t* s) { return std::string(s, s + std::char_traits<char16_t>::length(s)); }

} // namespace

// The date numbers OLE Automation documents, both ways.
TEST(OleautDate, DocumentedDateNumbers)
{
    // Negative numbers count whole days back from the epoch, but their fraction still runs forward
    // from that day's midnight: -2.75 is day -2 (1899-12-28) plus 0.75 of a day, which is 18:00.
    // Days 60 and 61 are 1900-02-28 and 1900-03-01, so no 29 February 1900 is counted.
    struct {
        double number;
        SYSTEMTIME time;
        const char* shown;
    } const cases[] = {
        {0.0, st(1899, 12, 30), "1899-12-30 00:00:00 w6"},
        {1.0, st(1899, 12, 31), "1899-12-31 00:00:00 w0"},
        {2.0, st(1900, 1, 1), "1900-01-01 00:00:00 w1"},
        {2.5, st(1900, 1, 1, 12), "1900-01-01 12:00:00 w1"},
        {3.25, st(1900, 1, 2, 6), "1900-01-02 06:00:00 w2"},
        {5.875, st(1900, 1, 4, 21), "1900-01-04 21:00:00 w4"},
        {-1.0, st(1899, 12, 29), "1899-12-29 00:00:00 w5"},
        {-1.25, st(1899, 12, 29, 6), "1899-12-29 06:00:00 w5"},
        {-2.75, st(1899, 12, 28, 18), "1899-12-28 18:00:00 w4"},
        {38352.0, st(2004, 12, 31), "2004-12-31 00:00:00 w5"},
        {-657434.0, st(100, 1, 1), "0100-01-01 00:00:00 w5"},
        {2958465.0, st(9999, 12, 31), "9999-12-31 00:00:00 w5"},
        {60.0, st(1900, 2, 28), "1900-02-28 00:00:00 w3"},
        {61.0, st(1900, 3, 1), "1900-03-01 00:00:00 w4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        // Starts from a value no case expects, so a call that reports success without writing
        // fails the comparison.
        double number = -1e9;
        ASSERT_TRUE(SystemTimeToVariantTime(&c.time, &number));
        EXPECT_DOUBLE_EQ(number, c.number);
        SYSTEMTIME back{};
        ASSERT_TRUE(VariantTimeToSystemTime(c.number, &back));
        EXPECT_EQ(show(back), c.shown);
    }
}

TEST(OleautDate, NoonOfTheEpochTwoWays)
{
    SYSTEMTIME a{};
    SYSTEMTIME b{};
    // 0.5 and -0.5 share the day part 0 and a fraction of size 0.5, so both give noon on
    // 1899-12-30.
    ASSERT_TRUE(VariantTimeToSystemTime(0.5, &a));
    ASSERT_TRUE(VariantTimeToSystemTime(-0.5, &b));
    EXPECT_EQ(show(a), "1899-12-30 12:00:00 w6");
    EXPECT_EQ(show(b), show(a));
}

TEST(OleautDate, LimitsAndInvalidTimes)
{
    SYSTEMTIME t{};
    EXPECT_FALSE(VariantTimeToSystemTime(-657435.0, &t));
    EXPECT_FALSE(VariantTimeToSystemTime(2958466.0, &t));
    // Just inside the lower limit: 0.99 of a day is 85536 seconds, which is 23:45:36 on day
    // -657434, 0100-01-01.
    EXPECT_TRUE(VariantTimeToSystemTime(-657434.99, &t));
    EXPECT_EQ(show(t), "0100-01-01 23:45:36 w5");
    double d = 0;
    // Each time breaks one rule: a year outside 100..9999, month 13, 29 February in a non-leap
    // year, 31 April, or an hour, minute or second of 24, 60 or 60.
    const SYSTEMTIME bad[] = {st(0, 0, 0),       st(99, 12, 31),   st(10000, 1, 1),   st(2004, 13, 1),
                              st(2003, 2, 29),   st(2004, 4, 31),  st(2004, 1, 1, 24), st(2004, 1, 1, 0, 60),
                              st(2004, 1, 1, 0, 0, 60)};
    for (const SYSTEMTIME& b : bad) {
        SCOPED_TRACE(show(b));
        EXPECT_FALSE(SystemTimeToVariantTime(&b, &d));
    }
    // 2004 is a leap year, so 29 February is accepted here, while 2003's was refused above.
    const SYSTEMTIME leap = st(2004, 2, 29);
    EXPECT_TRUE(SystemTimeToVariantTime(&leap, &d));
}

TEST(OleautDate, ResolvesToOneSecond)
{
    double d = 0;
    const SYSTEMTIME with_ms = st(1899, 12, 30, 12, 0, 0, 999);
    ASSERT_TRUE(SystemTimeToVariantTime(&with_ms, &d));
    // 12:00:00.999 converts to exactly 0.5, so the millisecond field is dropped rather than
    // rounded.
    EXPECT_EQ(d, 0.5) << "milliseconds are ignored";
    SYSTEMTIME t{};
    // 86399.6 seconds after midnight rounds to 86400, a whole day, so the date moves to 2005-01-01
    // and the weekday to 6.
    ASSERT_TRUE(VariantTimeToSystemTime(38352.0 + 86399.6 / 86400.0, &t));
    EXPECT_EQ(show(t), "2005-01-01 00:00:00 w6") << "rounded to the second, carried into the day";
    EXPECT_EQ(t.wMilliseconds, 0);
}

TEST(OleautDate, FromText)
{
    // Two-digit years use a window: 29 reads as 2029 and 30 as 1930. A first field above 12 is
    // read as the day even under a month-first locale, text with no date falls on 1899-12-30, and
    // fractional seconds round into the next day, as in the numeric conversion. Locale 0x0C0A is
    // refused with E_INVALIDARG.
    struct {
        const char16_t* text;
        LCID lcid;
        HRESULT hr;
        const char* shown;
    } const cases[] = {
        {u"2004-12-31", 1033, S_OK, "2004-12-31 00:00:00 w5"},
        {u"2004-12-31 13:14:15", 1033, S_OK, "2004-12-31 13:14:15 w5"},
        {u"2004-12-31T13:14:15", 1033, S_OK, "2004-12-31 13:14:15 w5"},
        {u"2004/2/29 1:02", 1033, S_OK, "2004-02-29 01:02:00 w0"},
        {u"2004-12-31 23:59:59.600000", 1033, S_OK, "2005-01-01 00:00:00 w6"},
        {u"12/31/2004", 1033, S_OK, "2004-12-31 00:00:00 w5"},
        {u"31/12/2004", 1033, S_OK, "2004-12-31 00:00:00 w5"},   // not a month-first date: day first
        {u"1/2/2004", 1033, S_OK, "2004-01-02 00:00:00 w5"},     // month first in en-US
        {u"1/2/2004", 2057, S_OK, "2004-02-01 00:00:00 w0"},     // day first in en-GB
        {u"31.12.2004", 1031, S_OK, "2004-12-31 00:00:00 w5"},
        {u"31.12.2004 10:11:12", 1033, S_OK, "2004-12-31 10:11:12 w5"},
        {u"12/31/04", 1033, S_OK, "2004-12-31 00:00:00 w5"},
        {u"12/31/29", 1033, S_OK, "2029-12-31 00:00:00 w1"},
        {u"1/1/30", 1033, S_OK, "1930-01-01 00:00:00 w3"},
        {u"Dec 31, 2004", 1033, S_OK, "2004-12-31 00:00:00 w5"},
        {u"31 december 2004 1:00 pm", 1033, S_OK, "2004-12-31 13:00:00 w5"},
        {u"Friday, December 31, 2004", 1033, S_OK, "2004-12-31 00:00:00 w5"},
        {u"12/31/2004 12:00:00 AM", 1033, S_OK, "2004-12-31 00:00:00 w5"},
        {u"12/31/2004 12:30 PM", 1033, S_OK, "2004-12-31 12:30:00 w5"},
        {u"12/31/2004 11:59:59 pm", 1033, S_OK, "2004-12-31 23:59:59 w5"},
        {u"10:11:12", 1033, S_OK, "1899-12-30 10:11:12 w6"},
        {u"  7:05 PM ", 1033, S_OK, "1899-12-30 19:05:00 w6"},
        {u"1899-12-29 06:00", 1033, S_OK, "1899-12-29 06:00:00 w5"},
        {u"0000-00-00", 1033, DISP_E_TYPEMISMATCH, nullptr},
        {u"0000-00-00 00:00:00", 1033, DISP_E_TYPEMISMATCH, nullptr},
        {u"2004-02-30", 1033, DISP_E_TYPEMISMATCH, nullptr},
        {u"13/13/2004", 1033, DISP_E_TYPEMISMATCH, nullptr},
        {u"0099-01-01", 1033, DISP_E_TYPEMISMATCH, nullptr},
        {u"20041231", 1033, DISP_E_TYPEMISMATCH, nullptr},
        {u"12/31", 1033, DISP_E_TYPEMISMATCH, nullptr},
        {u"13:00 PM", 1033, DISP_E_TYPEMISMATCH, nullptr},
        {u"24:00", 1033, DISP_E_TYPEMISMATCH, nullptr},
        {u"10:61", 1033, DISP_E_TYPEMISMATCH, nullptr},
        {u"1:2:3:4", 1033, DISP_E_TYPEMISMATCH, nullptr},
        {u"PM", 1033, DISP_E_TYPEMISMATCH, nullptr},
        {u"tomorrow", 1033, DISP_E_TYPEMISMATCH, nullptr},
        {u"", 1033, DISP_E_TYPEMISMATCH, nullptr},
        {u"2004-12-31", 0x0C0A, E_INVALIDARG, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(u8(c.text));
        // Failing cases have no expected text, so they skip the read back.
        DATE d = -1;
        ASSERT_EQ(VarDateFromStr(c.text, c.lcid, 0, &d), c.hr);
        if (FAILED(c.hr))
            continue;
        SYSTEMTIME t{};
        ASSERT_TRUE(VariantTimeToSystemTime(d, &t));
        EXPECT_EQ(show(t), c.shown);
    }
}

TEST(OleautDate, ValueOnlyFlags)
{
    DATE d = 0;
    ASSERT_EQ(VarDateFromStr(u"2004-12-31 18:00", 1033, VAR_DATEVALUEONLY, &d), S_OK);
    // VAR_DATEVALUEONLY drops the time and leaves day 38352. VAR_TIMEVALUEONLY keeps only 18:00,
    // which is 18 / 24 = 0.75 of a day on day 0.
    EXPECT_EQ(d, 38352.0);
    ASSERT_EQ(VarDateFromStr(u"2004-12-31 18:00", 1033, VAR_TIMEVALUEONLY, &d), S_OK);
    EXPECT_EQ(d, 0.75);
}

TEST(OleautDate, ToText)
{
    // Under 1033 a midnight time is left out, and day 0 prints as a time alone, on a 12-hour clock
    // with no leading zero on the hour. Under 2057 the day comes first, with two-digit fields and
    // a 24-hour clock. Under 1031, dots separate day, month and year.
    struct {
        double number;
        LCID lcid;
        const char16_t* text;
    } const cases[] = {
        {38352.0, 1033, u"12/31/2004"},
        {38352.75, 1033, u"12/31/2004 6:00:00 PM"},
        {0.0, 1033, u"12:00:00 AM"},
        {0.5, 1033, u"12:00:00 PM"},
        {38353.0 + 1.0 / 24, 2057, u"01/01/2005 01:00:00"},
        {38352.5, 1031, u"31.12.2004 12:00:00"},
        {-1.25, 1033, u"12/29/1899 6:00:00 AM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(u8(c.text));
        BSTR b = nullptr;
        ASSERT_EQ(VarBstrFromDate(c.number, c.lcid, 0, &b), S_OK);
        EXPECT_EQ(std::u16string(b, SysStringLen(b)), c.text);
        SysFreeString(b);
    }
    BSTR b = nullptr;
    // 3e6 lies past 2958465, the last day of 9999, so it cannot be formatted.
    EXPECT_EQ(VarBstrFromDate(3e6, 1033, 0, &b), DISP_E_OVERFLOW);
}
