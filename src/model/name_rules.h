// Name validation for destinations, the map of generated names, and the two
// ways this layer compares names.
//
// Lookups by name (tables, fields, indexes, validators) ignore letter case
// with the one locale-independent comparison of the toolkit (tk_equal_nocase). Ordered
// maps of names order them by UTF-16 code units (std::less on the text), the
// order the selected items have always been converted in.
// Layer model; it may use base.
#pragma once

#include "model/schema.h"

#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// The longest leading part of text that takes at most max_units UTF-16 code
// units; a character beyond U+FFFF (a surrogate pair) is never split.
std::u16string udb_utf16_prefix(std::u16string_view text, std::size_t max_units);

// Positional access of this layer's lists: a position out of range raises
// std::out_of_range naming the position and the list's size.
template <class Vector>
auto& udb_at(Vector& items, std::size_t pos)
{
    if (pos >= items.size()) [[unlikely]]
        udb_out_of_range(pos, items.size());
    return items[pos];
}

// Base of the destinations' name validators: decides whether a name may be
// used and makes a usable one from any name. Lengths count UTF-16 code units,
// as the destination formats count them.
class udb_validator {
public:
    // max_length 0 means no length limit.
    explicit udb_validator(unsigned max_length = 0);

    virtual bool is_acceptable(const std::u16string& name) const;
    virtual bool is_duplicated(const std::u16string& name) const;
    // A name that is acceptable and not yet used. It is not added to the used
    // names: the caller does that once it really gives the name out.
    virtual std::u16string get_safe_name(const std::u16string& name) const;

    virtual ~udb_validator() = default;

    unsigned get_max_length() const { return m_max_length; }

    void add_illegal_char(char16_t c) { m_illegal.push_back(c); }
    void add_restricted_name(std::u16string name);
    void add_used_name(std::u16string name);

    const std::vector<char16_t>& get_illegal_chars() const { return m_illegal; }
    const std::vector<std::u16string>& get_restricted_names() const { return m_restricted; }
    const std::vector<std::u16string>& get_used_names() const { return m_used; }

protected:
    bool is_usable(const std::u16string& name) const { return is_acceptable(name) && !is_duplicated(name); }
    std::u16string replace_illegal(std::u16string name) const;

    unsigned m_max_length;
    std::vector<char16_t> m_illegal;
    std::vector<std::u16string> m_restricted;
    std::vector<std::u16string> m_used;
    // The same names by their letter-case-free keys: a list of 100 000
    // selected tables is checked in linear time, not name against name.
    std::unordered_set<std::u16string> m_restricted_keys;
    std::unordered_set<std::u16string> m_used_keys;
};

// Which source name was given which generated name. One entry per changed
// name; the first generated name recorded for a source name stays.
class t_names_map {
public:
    using map_type = std::map<std::u16string, std::u16string, std::less<>>;

    void add(const std::u16string& source, const std::u16string& generated);

    // The generated name of name, or name itself when it was never changed.
    // exact compares the source names as they are, otherwise case is ignored;
    // the entries are searched in key order, the first match wins.
    std::u16string get_mapped_name(const std::u16string& name, bool exact) const;

    std::size_t size() const { return m_map.size(); }
    bool empty() const { return m_map.empty(); }
    map_type::const_iterator begin() const { return m_map.begin(); }
    map_type::const_iterator end() const { return m_map.end(); }

private:
    map_type m_map;
};
