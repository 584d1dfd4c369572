// Name validation for destinations, the map of generated names, and the two
// ways this layer compares names.
//
// Lookups by name (tables, fields, indexes, validators) ignore letter case
// with the one locale-independent comparison of the toolkit (tk_equal_nocase). Ordered
// maps of names order them by UTF-16 code units (udb_utf16_less), the order
// the selected items have always been converted in.
#pragma once

#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// Compares two wide texts by the UTF-16 code units they encode to: a
// character beyond U+FFFF sorts by its lead surrogate, so before U+E000..
// U+FFFF, unlike plain code-point order. Returns <0, 0 or >0.
int udb_utf16_compare(std::wstring_view a, std::wstring_view b);

// Strict weak ordering by UTF-16 code units, for ordered containers.
struct udb_utf16_less {
    using is_transparent = void;
    bool operator()(std::wstring_view a, std::wstring_view b) const { return udb_utf16_compare(a, b) < 0; }
};

// Length of a wide text in UTF-16 code units.
std::size_t udb_utf16_length(std::wstring_view text);

// The longest leading part of text that takes at most max_units UTF-16 code
// units; a character beyond U+FFFF is never split.
std::wstring udb_utf16_prefix(std::wstring_view text, std::size_t max_units);

// Positional access of this layer's lists: a position out of range raises
// std::out_of_range naming the position and the list's size.
template <class Vector>
auto& udb_at(Vector& items, std::size_t pos)
{
    if (pos >= items.size())
        throw std::out_of_range("Position " + std::to_string(pos) + " is outside a list of " +
                                std::to_string(items.size()) + " items.");
    return items[pos];
}

// Base of the destinations' name validators: decides whether a name may be
// used and makes a usable one from any name. Lengths count UTF-16 code units,
// as the destination formats count them.
class udb_validator {
public:
    // max_length 0 means no length limit.
    explicit udb_validator(unsigned max_length = 0);

    virtual bool is_acceptable(const std::wstring& name) const;
    virtual bool is_duplicated(const std::wstring& name) const;
    // A name that is acceptable and not yet used. It is not added to the used
    // names: the caller does that once it really gives the name out.
    virtual std::wstring get_safe_name(const std::wstring& name) const;

    virtual ~udb_validator() = default;

    unsigned get_max_length() const { return m_max_length; }

    void add_illegal_char(wchar_t c) { m_illegal.push_back(c); }
    void add_restricted_name(std::wstring name);
    void add_used_name(std::wstring name);

    const std::vector<wchar_t>& get_illegal_chars() const { return m_illegal; }
    const std::vector<std::wstring>& get_restricted_names() const { return m_restricted; }
    const std::vector<std::wstring>& get_used_names() const { return m_used; }

protected:
    bool is_usable(const std::wstring& name) const { return is_acceptable(name) && !is_duplicated(name); }
    std::wstring replace_illegal(std::wstring name) const;

    unsigned m_max_length;
    std::vector<wchar_t> m_illegal;
    std::vector<std::wstring> m_restricted;
    std::vector<std::wstring> m_used;
    // The same names by their letter-case-free keys: a list of 100 000
    // selected tables is checked in linear time, not name against name.
    std::unordered_set<std::wstring> m_restricted_keys;
    std::unordered_set<std::wstring> m_used_keys;
};

// Which source name was given which generated name. One entry per changed
// name; the first generated name recorded for a source name stays.
class t_names_map {
public:
    using map_type = std::map<std::wstring, std::wstring, udb_utf16_less>;

    void add(const std::wstring& source, const std::wstring& generated);

    // The generated name of name, or name itself when it was never changed.
    // exact compares the source names as they are, otherwise case is ignored;
    // the entries are searched in key order, the first match wins.
    std::wstring get_mapped_name(const std::wstring& name, bool exact) const;

    std::size_t size() const { return m_map.size(); }
    bool empty() const { return m_map.empty(); }
    map_type::const_iterator begin() const { return m_map.begin(); }
    map_type::const_iterator end() const { return m_map.end(); }

private:
    map_type m_map;
};
