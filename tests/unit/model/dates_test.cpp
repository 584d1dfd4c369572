// Tests of model/dates.h.
#include "model/dates.h"

#include <gtest/gtest.h>

namespace {

// Builds a broken-down date for the tables. Parts left out are zero, and the last field,
// sub-second time, is always 0.
ole_datetime st(std::uint16_t y, std::uint16_t mo, std::uint16_t d, std::uint16_t h = 0, std::uint16_t mi = 0,
                std::uint16_t s = 0)
{
    return ole_datetime{y, mo, d, h, mi, s, 0};
}

} // namespace

TEST(OleDate, FromText)
{
    struct {
        const char* text;
        int kind;
        const char* printed;
    } const cases[] = {
        {"2004-12-31 10:11:12", ole_date::kind_date_time, "2004-12-31 10:11:12"},
        {"  2004-12-31 00:00:00 ", ole_date::kind_date, "2004-12-31"},
        {"2004-12-31", ole_date::kind_date, "2004-12-31"},
        {"20041231101112", ole_date::kind_date_time, "2004-12-31 10:11:12"},
        {"20041231", ole_date::kind_date, "2004-12-31"},
        {"10:11:12", ole_date::kind_time, "0000-00-00 10:11:12"},
        {"10:11:12.6", ole_date::kind_time, "0000-00-00 10:11:13"},
        {"10:11:12.4", ole_date::kind_time, "0000-00-00 10:11:12"},
        {"10:11:12.5", ole_date::kind_time, "0000-00-00 10:11:13"},
        {"10:11:12.499", ole_date::kind_time, "0000-00-00 10:11:12"},
        {"23:59:59.7", ole_date::kind_time, "0000-00-00 23:59:59"}, // rounds within the day
        {"838:59:59", ole_date::kind_time, "0000-00-00 814:59:59"}, // one day taken off, no more
        {"31.12.2004", ole_date::kind_date, "2004-12-31"},
        {"12/31/2004 1:14:15 PM", ole_date::kind_date_time, "2004-12-31 13:14:15"},
        {"10:11:12 pm", ole_date::kind_time, "0000-00-00 22:11:12"},
        {"12:30:00 AM", ole_date::kind_time, "0000-00-00 12:30:00"},
        {"12:30:00 PM", ole_date::kind_time, "0000-00-00 12:30:00"},
        {"0000-00-00", ole_date::kind_date, "0000-00-00"},
        {"0000-00-00 00:00:00", ole_date::kind_time, "0000-00-00 00:00:00"},
        {"2004-02-30", ole_date::kind_date, "2004-02-30"},
        {"2004/12/31 10:11:12.6", ole_date::kind_date_time, "2004-12-31 10:11:13"},
        {"1:2", ole_date::kind_invalid, ""},
        {"20041399", ole_date::kind_date, "2004-13-99"},
        {"garbage text", ole_date::kind_invalid, ""},
        {"2004-13-01", ole_date::kind_invalid, ""},
        // Free forms: ISO's T, English month and weekday names, the locale's
        // order (month first in C) and two-digit years.
        {"2004-12-31T13:14:15", ole_date::kind_date_time, "2004-12-31 13:14:15"},
        {"Dec 31, 2004", ole_date::kind_date, "2004-12-31"},
        {"Friday 31 December 2004 10:11", ole_date::kind_date_time, "2004-12-31 10:11:00"},
        {"1/2/2004", ole_date::kind_date, "2004-01-02"},
        {"31/12/04", ole_date::kind_date, "2004-12-31"},
        {"1/2/30", ole_date::kind_date, "1930-01-02"},
        {"2004-12-31 23:59:59.6", ole_date::kind_date, "2005-01-01"}, // to the second, into the next day
        {"Dec 31", ole_date::kind_invalid, ""},
        {"13/13/2004", ole_date::kind_invalid, ""},
    };
    // SCOPED_TRACE puts the input text in any failure, since the table shares one set of EXPECTs.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ole_date d{std::string(c.text)};
        EXPECT_EQ(d.get_kind(), c.kind);
        EXPECT_EQ(d.to_string(), c.printed);
    }
}

// Validity is separate from kind: "20041399" gets a kind yet is not valid. 838 hours is invalid.
// The all-zero date is valid. Seconds of 75 are accepted because they carry.
TEST(OleDate, Validity)
{
    struct {
        const char* text;
        bool valid;
    } const cases[] = {
        {"2004-12-31 10:11:12", true}, {"0000-00-00", true},          {"10:11:12", true},   {"20041399", false},
        {"20040031", false},           {"00001231", false},           {"838:59:59", false}, {"99:99:99", false},
        {"garbage text", false},       {"2004-12-31 10:11:75", true}, // the surplus seconds carry into the minute
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ole_date(std::string(c.text)).is_valid(), c.valid);
    }
}

TEST(OleDate, DayFirstTextSwapsDayAndYear)
{
    // Read as year 31, month 12, day 2004 by the dotted form; the swap makes
    // it the 31st of December 2004.
    const ole_date d{std::string("31.12.2004")};
    EXPECT_EQ(d.get_date().year, 2004);
    EXPECT_EQ(d.get_date().month, 12);
    EXPECT_EQ(d.get_date().day, 31);
    // The platform's reader refuses 75 seconds, so the dotted pattern reads
    // this one, year first, and the swap puts it right.
    const ole_date late{std::string("31.12.2004 10:11:75")};
    // 75 seconds carry as 1 minute 15 seconds, so 10:11:75 prints as 10:12:15.
    EXPECT_EQ(late.to_string(), "2004-12-31 10:12:15");
}

TEST(OleDate, FromWideText)
{
    // The UTF-16 constructor reads the same forms as the narrow one, and to_wstring prints the
    // same text.
    const ole_date d{std::u16string(u"2004-12-31 10:11:12")};
    EXPECT_EQ(d.to_wstring(), u"2004-12-31 10:11:12");
}

// The kind comes from which parts are zero: a zero date with any time is kind_time, and a date
// with zero time is kind_date. A zero month among non-zero parts is kind_date_time, yet it prints
// only the date part.
TEST(OleDate, PrintsFromBrokenDownDate)
{
    struct {
        ole_datetime date;
        int kind;
        const char* printed;
    } const cases[] = {
        {st(2004, 12, 31, 10, 11, 12), ole_date::kind_date_time, "2004-12-31 10:11:12"},
        {st(2004, 12, 31), ole_date::kind_date, "2004-12-31"},
        {st(0, 0, 0, 1, 2, 3), ole_date::kind_time, "0000-00-00 01:02:03"},
        {st(0, 0, 0), ole_date::kind_time, "0000-00-00 00:00:00"},
        {st(2004, 0, 31), ole_date::kind_date_time, "2004-00-31"}, // a part missing: neither date nor time alone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printed);
        const ole_date d(c.date);
        EXPECT_EQ(d.get_kind(), c.kind);
        EXPECT_EQ(d.to_string(), c.printed);
    }
}

// The date numbers a workbook stores, both ways: days since 1899-12-30, the
// time of day added on either side of that day.
TEST(OleDate, DateNumbers)
{
    // Worked examples: 2.5 is two days past 1899-12-30 plus half a day, which is 1900-01-01 12:00.
    // -1.25 is day -1 (12-29) with 0.25 added forward, which is 06:00 and not 18:00 of the day
    // before. 61 is 1900-03-01, so no 1900-02-29 is counted. The range runs from year 100 to 9999.
    const struct {
        double number;
        ole_datetime date;
    } cases[] = {
        {0.0, st(1899, 12, 30)},      {1.0, st(1899, 12, 31)},       {2.5, st(1900, 1, 1, 12)},
        {-1.25, st(1899, 12, 29, 6)}, {-2.75, st(1899, 12, 28, 18)}, {38352.0, st(2004, 12, 31)},
        {-657434.0, st(100, 1, 1)},   {2958465.0, st(9999, 12, 31)}, {61.0, st(1900, 3, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        // The seed is far from every expected value, so a call that reports success without
        // writing is caught.
        double number = -1e9;
        ASSERT_TRUE(ole_date_serial(c.date, number));
        EXPECT_DOUBLE_EQ(number, c.number);
        ole_datetime back{};
        ASSERT_TRUE(ole_date_of_serial(c.number, back));
        EXPECT_EQ(back, c.date);
    }
    double number = 0;
    ole_datetime with_fraction = st(1899, 12, 30, 12);
    // The microseconds are dropped, not rounded: 12:00:00.999999 gives exactly 0.5.
    with_fraction.microsecond = 999999;
    ASSERT_TRUE(ole_date_serial(with_fraction, number));
    EXPECT_EQ(number, 0.5) << "to the second";
    ole_datetime rounded{};
    // 86399.6 seconds into the last day of 2004 rounds to 86400, a whole day, which carries into
    // 2005-01-01.
    ASSERT_TRUE(ole_date_of_serial(38352.0 + 86399.6 / 86400.0, rounded));
    EXPECT_EQ(rounded, st(2005, 1, 1)) << "rounded to the second, carried into the day";
    // Refused parts: an all-zero date, years below 100 or above 9999, Feb 29 in a non-leap year,
    // April 31, and hour 24, minute 60 or second 60.
    for (const ole_datetime& bad : {st(0, 0, 0), st(99, 12, 31), st(10000, 1, 1), st(2003, 2, 29), st(2004, 4, 31),
                                    st(2004, 1, 1, 24), st(2004, 1, 1, 0, 60), st(2004, 1, 1, 0, 0, 60)})
        EXPECT_FALSE(ole_date_serial(bad, number)) << bad.year << "-" << bad.month << "-" << bad.day;
    // One day beyond each end of the 100-01-01 to 9999-12-31 range is refused in the
    // serial-to-date direction too.
    EXPECT_FALSE(ole_date_of_serial(-657435.0, rounded));
    EXPECT_FALSE(ole_date_of_serial(2958466.0, rounded));
}
