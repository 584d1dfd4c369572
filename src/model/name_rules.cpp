// Implements name_rules.h.
// Layer model; it may use base.

#include "model/name_rules.h"

#include "base/exceptions.h"
#include "base/text.h"
#include "base/trace.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>

namespace {

// Five digits hold 00000 to 99999, so get_safe_name tries this many numbered candidates.
constexpr unsigned safe_name_numbers = 100000;

} // namespace

void udb_out_of_range(std::size_t pos, std::size_t size)
{
    throw std::out_of_range("Position " + std::to_string(pos) + " is outside a list of " + std::to_string(size) +
                            " items.");
}

std::u16string udb_utf16_prefix(std::u16string_view text, std::size_t max_units)
{
    if (text.size() <= max_units)
        return std::u16string(text);
    std::size_t end = max_units;
    // A lead surrogate whose trail would be cut off goes with it.
    if (end > 0 && text[end - 1] >= 0xD800 && text[end - 1] <= 0xDBFF && text[end] >= 0xDC00 && text[end] <= 0xDFFF)
        --end;
    return std::u16string(text.substr(0, end));
}

// ---------------------------------------------------------------- validator

udb_validator::udb_validator(unsigned max_length) : m_max_length(max_length) { tk_trace(2, "udb_validator::ctor"); }

bool udb_validator::is_acceptable(const std::u16string& name) const
{
    tk_wtrace(1, u"udb_validator::is_acceptable(%ls)", name.c_str());
    // Length is counted in UTF-16 code units, so a character beyond U+FFFF counts twice.
    if (m_max_length != 0 && name.size() > m_max_length) {
        tk_trace(1, "The name is too long");
        return false;
    }
    // Restricted names are matched through their case-free keys, so any letter case of a
    // restricted name is refused.
    if (!m_restricted_keys.empty() && m_restricted_keys.count(tk_nocase_key(name)) != 0) {
        tk_trace(1, "The name is restricted");
        return false;
    }
    for (const char16_t c : m_illegal) {
        if (name.find(c) != std::u16string::npos) {
            tk_wtrace(1, u"The name contains illegal: %lc", static_cast<wint_t>(c));
            return false;
        }
    }
    return true;
}

bool udb_validator::is_duplicated(const std::u16string& name) const
{
    tk_wtrace(2, u"udb_validator::is_duplicated(%ls)", name.c_str());
    // Skipping the empty set saves building a key for each name.
    return !m_used_keys.empty() && m_used_keys.count(tk_nocase_key(name)) != 0;
}

void udb_validator::add_restricted_name(std::u16string name)
{
    // The key set serves lookups; the list keeps the name as given, in the order added.
    m_restricted_keys.insert(tk_nocase_key(name));
    m_restricted.push_back(std::move(name));
}

void udb_validator::add_used_name(std::u16string name)
{
    m_used_keys.insert(tk_nocase_key(name));
    m_used.push_back(std::move(name));
}

std::u16string udb_validator::replace_illegal(std::u16string name) const
{
    for (char16_t& c : name) {
        // Each illegal unit becomes '_', keeping the length unchanged.
        if (std::find(m_illegal.begin(), m_illegal.end(), c) != m_illegal.end())
            c = u'_';
    }
    return name;
}

std::u16string udb_validator::get_safe_name(const std::u16string& name) const
{
    tk_wtrace(2, u"udb_validator::get_safe_name(%ls)", name.c_str());
    const std::size_t limit = m_max_length;

    // Cut to one less than the limit, so that room is left for what the
    // destination may append.
    std::u16string base = (limit != 0 && name.size() > limit) ? udb_utf16_prefix(name, limit - 1) : name;
    base = replace_illegal(std::move(base));
    if (is_usable(base))
        return base;

    // Numbered candidates: the five digits must fit within the limit.
    if (limit != 0 && base.size() + 5 > limit)
        base = udb_utf16_prefix(base, limit > 6 ? limit - 6 : 0);
    for (unsigned number = 0; number < safe_name_numbers; ++number) {
        char digits[8];
        std::snprintf(digits, std::size(digits), "%05u", number);
        std::u16string candidate = base + std::u16string(digits, digits + 5);
        if (is_usable(candidate))
            return candidate;
    }
    // Reached only when all 100 000 numbered candidates are unusable.
    TK_MAIL_ASSERT();
}

// ---------------------------------------------------------------- names map

void t_names_map::add(const std::u16string& source, const std::u16string& generated)
{
    tk_wtrace(1, u"t_names_map::add(%ls,%ls)", source.c_str(), generated.c_str());
    // emplace leaves an existing entry for the same source name untouched.
    m_map.emplace(source, generated);
}

std::u16string t_names_map::get_mapped_name(const std::u16string& name, bool exact) const
{
    tk_wtrace(1, u"t_names_map::get_mapped_name(%ls)", name.c_str());
    if (exact) {
        const auto it = m_map.find(name);
        if (it != m_map.end() && it->first == name) {
            tk_wtrace(1, u"Got mapped name: %ls", it->second.c_str());
            return it->second;
        }
        return name;
    }
    // Case-insensitive lookup cannot use the map's order, so every entry is scanned in UTF-16 key
    // order and the first match wins.
    for (const auto& [source, generated] : m_map) {
        if (tk_equal_nocase(source, name)) {
            tk_wtrace(1, u"Got mapped name: %ls", generated.c_str());
            return generated;
        }
    }
    return name;
}
