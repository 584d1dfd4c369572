// Implements helpers.h.
// Layer mysql; it may use base and model.

#include "mysql/helpers.h"

#include "base/trace.h"

#include <cctype>

bool sql_is_time_of_day(std::string_view text)
{
    std::size_t pos = 0;
    unsigned hours = 0;
    std::size_t digits = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        hours = hours * 10 + static_cast<unsigned>(text[pos] - '0');
        if (++digits > 3)
            return false;
        ++pos;
    }
    // A sign (negative duration) or anything else before the colon fails here.
    return digits > 0 && pos < text.size() && text[pos] == ':' && hours < 24;
}

sql_fk_parser::sql_fk_parser(const std::string& create_statement)
{
    tk_trace(1, "sql_fk_parser::ctor(%s)", create_statement.c_str());
    std::size_t start = 0;
    while (start <= create_statement.size()) {
        const std::size_t end = create_statement.find('\n', start);
        if (end == std::string::npos) {
            m_lines.push_back(create_statement.substr(start));
            break;
        }
        m_lines.push_back(create_statement.substr(start, end - start));
        start = end + 1;
    }
}
