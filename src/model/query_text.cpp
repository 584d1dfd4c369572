// Implements query_text.h.
// Layer model; it may use base.

#include "model/query_text.h"

#include <cstddef>
#include <type_traits>

namespace {

// The rule reads only ASCII: a letter beyond it is never a keyword's, and
// every character counts as one unit whether the text is UTF-8 or UTF-16.
template <class Char>
class query_scanner {
public:
    explicit query_scanner(std::basic_string_view<Char> text) : m_text(text) {}

    bool is_query()
    {
        skip_blanks_and_comments();
        if (starts_with_keyword("SELECT") || starts_with_keyword("WITH") || starts_with_keyword("VALUES") ||
            starts_with_keyword("TABLE"))
            return true;
        // A parenthesised SELECT, nested as deep as the user likes.
        bool opened = false;
        while (at() == '(') {
            opened = true;
            ++m_pos;
            skip_blanks_and_comments();
        }
        return opened && starts_with_keyword("SELECT");
    }

private:
    // The character at the current position, 0 past the end.
    char32_t at(std::size_t ahead = 0) const
    {
        if (m_pos + ahead >= m_text.size())
            return 0;
        // A UTF-8 byte above 0x7F reads as a unit above 0x7F, never as a
        // keyword's letter.
        using unit = std::make_unsigned_t<Char>;
        return static_cast<unit>(m_text[m_pos + ahead]);
    }

    static bool is_blank(char32_t c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    }

    // Part of an unquoted name: letters, digits, '_', '$' and every
    // character beyond ASCII.
    static bool is_name_char(char32_t c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
               c >= 0x80;
    }

    void skip_blanks_and_comments()
    {
        for (;;) {
            if (is_blank(at()))
                ++m_pos;
            else if (at() == '#')
                skip_line();
            // "--" starts a comment only when a blank or a control
            // character (or the end) follows it.
            else if (at() == '-' && at(1) == '-' && (at(2) == 0 || at(2) <= ' '))
                skip_line();
            else if (at() == '/' && at(1) == '*' && at(2) != '!' && !(at(2) == 'M' && at(3) == '!'))
                skip_block();
            else
                return;
        }
    }

    void skip_line()
    {
        while (m_pos < m_text.size() && at() != '\n')
            ++m_pos;
    }

    // An unclosed comment runs to the end, which leaves nothing to run.
    void skip_block()
    {
        m_pos += 2;
        while (m_pos < m_text.size() && !(at() == '*' && at(1) == '/'))
            ++m_pos;
        m_pos = m_pos < m_text.size() ? m_pos + 2 : m_text.size();
    }

    bool starts_with_keyword(std::string_view keyword) const
    {
        for (std::size_t i = 0; i < keyword.size(); ++i) {
            char32_t c = at(i);
            if (c >= 'a' && c <= 'z')
                c -= 'a' - 'A';
            if (c != static_cast<char32_t>(keyword[i]))
                return false;
        }
        return !is_name_char(at(keyword.size()));
    }

    std::basic_string_view<Char> m_text;
    std::size_t m_pos = 0;
};

} // namespace

bool udb_is_query_text(std::u16string_view text) { return query_scanner<char16_t>(text).is_query(); }

bool udb_is_query_text(std::string_view utf8) { return query_scanner<char>(utf8).is_query(); }

std::u16string udb_not_a_query_text()
{
    return u"Only a query is converted: it must begin with SELECT, WITH, VALUES, TABLE or a SELECT in parentheses "
           u"(after blanks and comments). The statement was not run.";
}
