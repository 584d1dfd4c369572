// Implements command_line.h.
// Layer base; it uses no other layer.

#include "base/command_line.h"
#include "base/exceptions.h"

#include <cstring>

tk_cmdli::tk_cmdli(int argc, const char* const* argv, const tk_cmdli_option* options)
    : m_options(options), m_cursor(argv ? argv + 1 : nullptr), m_remaining(argc - 1)
{
    TK_ASSERT(argc >= 0);
    TK_ASSERT(options != nullptr);
    TK_ASSERT(argv != nullptr || argc == 0);
    if (m_remaining < 0)
        m_remaining = 0;
    if (is_valid())
        classify();
}

void tk_cmdli::classify()
{
    TK_ASSERT(is_valid());
    const char* const argument = *m_cursor;
    TK_ASSERT(argument != nullptr);
    const tk_cmdli_option* entry = m_options;
    for (;; ++entry) {
        TK_ASSERT(entry->text != nullptr);
        if (entry->text[0] == '\0' || std::strncmp(argument, entry->text, std::strlen(entry->text)) == 0)
            break;
    }
    m_value = argument + std::strlen(entry->text);
    if (entry->text[0] != '\0') {
        m_id = entry->id;
        return;
    }
    m_id = unrecognised_id;
    // The first ones are kept to be named; the rest are only counted.
    if (m_unrecognised_count < max_unrecognised)
        m_unrecognised[m_unrecognised_count] = argument;
    ++m_unrecognised_count;
}

void tk_cmdli::next()
{
    TK_ASSERT(is_valid());
    ++m_cursor;
    --m_remaining;
    if (is_valid())
        classify();
}

int tk_cmdli::option_id() const
{
    TK_ASSERT(is_valid());
    return m_id;
}

const char* tk_cmdli::option_value() const
{
    TK_ASSERT(is_valid());
    return m_value;
}

const char* tk_cmdli::unrecognised(std::size_t index) const
{
    TK_ASSERT(index < m_unrecognised_count && index < max_unrecognised);
    return m_unrecognised[index];
}
