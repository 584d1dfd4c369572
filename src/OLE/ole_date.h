// Date and time texts: read in the forms a MySQL server and a user write,
// checked, and printed in one form, "YYYY-MM-DD hh:mm:ss".
#pragma once

#include "platform/oleaut/oleaut.h"

#include <string>

class ole_date {
public:
    enum kind_type : int { kind_invalid = 0, kind_date_time = 1, kind_date = 2, kind_time = 3 };

    explicit ole_date(const SYSTEMTIME& date);
    explicit ole_date(const std::string& text);
    // The text is narrowed to the locale's code page first.
    explicit ole_date(const std::wstring& text);

    bool is_valid() const;
    std::string to_string() const;
    std::wstring to_wstring() const;

    int get_kind() const { return m_kind; }
    const SYSTEMTIME& get_date() const { return m_date; }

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
    SYSTEMTIME m_date{};
};
