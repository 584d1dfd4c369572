// Implements command_line.h.
// Layer base; it uses no other layer.

#include "base/command_line.h"
#include "base/exceptions.h"

#include <cstring>

namespace {

// The option's name without its '=': the length to compare.
std::size_t name_length(const char* text)
{
    const std::size_t length = std::strlen(text);
    // The length excludes a trailing '=': "--dest=" gives 6, and so does "--help".
    return length > 0 && text[length - 1] == '=' ? length - 1 : length;
}

// This is true exactly when the option's text ends in '='.
bool takes_value(const char* text) { return name_length(text) != std::strlen(text); }

// "--read-timeout" and "--read_timeout" name one option.
bool same_name(const char* argument, const char* text, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        const char a = argument[i] == '_' ? '-' : argument[i];
        const char t = text[i] == '_' ? '-' : text[i];
        // The first two characters must match as they are, so "__help" never matches "--help";
        // only later underscores and dashes are interchangeable.
        if (a != t || (i < 2 && argument[i] != text[i]))
            return false;
    }
    return true;
}

} // namespace

tk_cmdli::tk_cmdli(int argc, const char* const* argv, const tk_cmdli_option* options)
    : m_options(options), m_cursor(argv ? argv + 1 : nullptr), m_remaining(argc - 1)
{
    TK_ASSERT(argc >= 0);
    TK_ASSERT(options != nullptr);
    TK_ASSERT(argv != nullptr || argc == 0);
    // With argc 0, argc - 1 is -1, which is clamped here so nothing is read.
    if (m_remaining < 0)
        m_remaining = 0;
    // The first argument is classified at once, so option_id and option_value answer before any
    // next().
    if (is_valid())
        classify();
}

void tk_cmdli::classify()
{
    TK_ASSERT(is_valid());
    const char* const argument = *m_cursor;
    TK_ASSERT(argument != nullptr);
    m_extra = 0;
    m_has_value = false;
    m_value_missing = false;
    // "--" alone and "-" alone are neither long nor short, so they end up unrecognised.
    const bool is_long = argument[0] == '-' && argument[1] == '-' && argument[2] != '\0';
    const bool is_short = argument[0] == '-' && argument[1] != '\0' && argument[1] != '-';
    if ((is_long && classify_long(argument)) || (is_short && classify_short(argument)))
        return;
    m_id = unrecognised_id;
    // An unrecognised argument's value is the whole argument, so the caller can name it.
    m_value = argument;
    // The first ones are kept to be named; the rest are only counted.
    if (m_unrecognised_count < max_unrecognised)
        m_unrecognised[m_unrecognised_count] = argument;
    // The count keeps growing past max_unrecognised, so the total stays exact even when not all
    // are stored.
    ++m_unrecognised_count;
}

bool tk_cmdli::classify_long(const char* argument)
{
    const char* const equals = std::strchr(argument, '=');
    // The name ends at the first '=': "--dest=a=b" has the name "--dest" and the value "a=b".
    const std::size_t length = equals != nullptr ? static_cast<std::size_t>(equals - argument) : std::strlen(argument);
    for (const tk_cmdli_option* entry = m_options; entry->text[0] != '\0'; ++entry) {
        // The lengths must be equal, so "--helpme" does not match "--help" as a prefix would.
        if (name_length(entry->text) != length || !same_name(argument, entry->text, length))
            continue;
        if (equals != nullptr)
            recognise(*entry, equals + 1, true);
        else {
            recognise(*entry, "", false);
            // "--dest out" takes "out" as its value; options without '=' never use up the next
            // argument.
            if (takes_value(entry->text) && !entry->value_optional)
                take_next_as_value();
        }
        return true;
    }
    return false;
}

bool tk_cmdli::classify_short(const char* argument)
{
    for (const tk_cmdli_option* entry = m_options; entry->text[0] != '\0'; ++entry) {
        // Options whose short_name is '\0' have no short form and are skipped.
        if (entry->short_name == '\0' || entry->short_name != argument[1])
            continue;
        const char* const attached = argument + 2;
        if (!takes_value(entry->text)) {
            // Short options without a value are not bundled (-sw).
            if (*attached != '\0')
                return false;
            recognise(*entry, "", false);
            return true;
        }
        if (*attached != '\0')
            recognise(*entry, attached, true);
        else {
            recognise(*entry, "", false);
            if (!entry->value_optional)
                take_next_as_value();
        }
        return true;
    }
    return false;
}

void tk_cmdli::recognise(const tk_cmdli_option& entry, const char* value, bool has_value)
{
    m_id = entry.id;
    m_value = value;
    m_has_value = has_value;
}

void tk_cmdli::take_next_as_value()
{
    // m_remaining includes the current argument, so a value needs at least 2; otherwise the value
    // stays "" and is flagged as missing.
    if (m_remaining < 2) {
        m_value_missing = true;
        return;
    }
    m_value = m_cursor[1];
    m_has_value = true;
    // m_extra makes next() step over the consumed value as well as the option.
    m_extra = 1;
}

void tk_cmdli::next()
{
    TK_ASSERT(is_valid());
    m_cursor += 1 + m_extra;
    m_remaining -= 1 + m_extra;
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

bool tk_cmdli::has_value() const
{
    TK_ASSERT(is_valid());
    return m_has_value;
}

bool tk_cmdli::value_missing() const
{
    TK_ASSERT(is_valid());
    return m_value_missing;
}

const char* tk_cmdli::argument() const
{
    TK_ASSERT(is_valid());
    return *m_cursor;
}

const char* tk_cmdli::unrecognised(std::size_t index) const
{
    // Only the first max_unrecognised arguments are stored; later ones are only counted.
    TK_ASSERT(index < m_unrecognised_count && index < max_unrecognised);
    return m_unrecognised[index];
}
