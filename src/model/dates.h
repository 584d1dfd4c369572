// Date and time texts: read in the forms a MySQL server and a user write,
// checked, and printed in one form, "YYYY-MM-DD hh:mm:ss".
// Layer model; it may use base.
#pragma once

#include <cstdint>
#include <string>

// A calendar date and time of day as the server gives it, to the
// microsecond. All zeros is MySQL's zero date; a time of day alone has a
// zero year, month and day.
struct ole_datetime {
    std::uint16_t year = 0;
    std::uint16_t month = 0;
    std::uint16_t day = 0;
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    std::uint32_t microsecond = 0; // 0 to 999 999

    bool operator==(const ole_datetime&) const = default;
};

// The date number a workbook stores: days since 1899-12-30, the time of day
// as the fraction (before that day the whole part counts back while the
// fraction still adds). To the second: the fraction of the second is not
// carried. False for a day that is no calendar day of the years 100 to 9999
// or a time beyond the day.
bool ole_date_serial(const ole_datetime& date, double& serial);
// Whether ole_date_serial can make a date number of the date, without
// making it.
bool ole_date_is_valid(const ole_datetime& date);
// The calendar fields of a date number, rounded to the second.
bool ole_date_of_serial(double serial, ole_datetime& date);

class ole_date {
public:
    enum kind_type : int { kind_invalid = 0, kind_date_time = 1, kind_date = 2, kind_time = 3 };

    explicit ole_date(const ole_datetime& date);
    explicit ole_date(const std::string& text);
    // The text is narrowed to the locale's code page first.
    explicit ole_date(const std::u16string& text);

    bool is_valid() const;
    std::string to_string() const;
    std::u16string to_wstring() const;

    int get_kind() const { return m_kind; }
    const ole_datetime& get_date() const { return m_date; }

private:
    void parse(const std::string& text);
    void import_from_string(const std::string& text);
    bool try_timestamp(const std::string& text);
    bool try_pure_time(const std::string& text);
    bool try_platform(const std::string& text);
    bool try_formats(const std::string& text);
    void process_milliseconds(const char* seconds);
    void refine_type();
    void clear();

    int m_kind = kind_invalid;
    ole_datetime m_date{};
};
