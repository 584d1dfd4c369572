/*
 * Checks how ole_date reads dates and times from narrow and wide text in several layouts and from
 * a SYSTEMTIME, judging each result by the kind it reports, its printed form and its validity.
 * Reading and validity are separate: a text can yield a date that prints, yet is_valid refuses it.
 * Each table case runs under SCOPED_TRACE, so a failure names its input.
 */
#include "OLE/ole_date.h"

#include <gtest/gtest.h>

namespace {

// Fills SYSTEMTIME in field order: year, month, day of week (0), day, hour, minute, second,
// milliseconds (0).
SYSTEMTIME st(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0)
{
    return SYSTEMTIME{y, mo, 0, d, h, mi, s, 0};
}

} // namespace

// Fractional seconds round half up, so .5 goes up and .499 goes down. 12 AM and 12 PM both stay
// 12. The compact digit form takes month 13 and day 99, while the dashed form refuses month 13.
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
        {"23:59:59.7", ole_date::kind_time, "0000-00-00 23:59:59"},  // rounds within the day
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ole_date d{std::string(c.text)};
        EXPECT_EQ(d.get_kind(), c.kind);
        EXPECT_EQ(d.to_string(), c.printed);
    }
}

// Validity is judged apart from reading: 20041399 reads but is not valid, and the all-zero date is
// valid while year 0 with a real month and day is not.
TEST(OleDate, Validity)
{
    struct {
        const char* text;
        bool valid;
    } const cases[] = {
        {"2004-12-31 10:11:12", true}, {"0000-00-00", true},     {"10:11:12", true},
        {"20041399", false},           {"20040031", false},      {"00001231", false},
        {"838:59:59", false},          {"99:99:99", false},      {"garbage text", false},
        {"2004-12-31 10:11:75", true}, // the surplus seconds carry into the minute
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
    EXPECT_EQ(d.get_date().wYear, 2004);
    EXPECT_EQ(d.get_date().wMonth, 12);
    EXPECT_EQ(d.get_date().wDay, 31);
    // The platform's reader refuses 75 seconds, so the dotted pattern reads
    // this one, year first, and the swap puts it right.
    const ole_date late{std::string("31.12.2004 10:11:75")};
    // 75 seconds carry as 1 minute 15 seconds, so 10:11:75 prints as 10:12:15.
    EXPECT_EQ(late.to_string(), "2004-12-31 10:12:15");
}

TEST(OleDate, FromWideText)
{
    const ole_date d{std::wstring(L"2004-12-31 10:11:12")};
    // Wide text reads and prints like narrow text.
    EXPECT_EQ(d.to_wstring(), L"2004-12-31 10:11:12");
}

// The kind follows which parts are zero. A zero date gives kind_time, even with a zero time, and a
// full date with a zero time gives kind_date. 2004-00-31, missing only its month, reports
// kind_date_time yet prints no time.
TEST(OleDate, PrintsFromBrokenDownDate)
{
    struct {
        SYSTEMTIME date;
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
