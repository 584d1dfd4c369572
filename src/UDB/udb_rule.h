// Custom conversion rules: adjustments a database destination may make to the
// values and field definitions it writes. The workbook destination consults
// none, and this program registers none, so the list stays empty; it is kept
// so that a destination that wants rules has one place to find them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class udb_conversion_rule {
public:
    virtual ~udb_conversion_rule() = default;
    // Whether the rule is about that field of that table.
    virtual bool applies_to(const std::u16string& table, const std::u16string& field) const = 0;
};

class udb_custom_conversion {
public:
    // The process-wide list.
    static const udb_custom_conversion& rules();

    std::size_t size() const { return m_rules.size(); }
    bool empty() const { return m_rules.empty(); }
    // Out of range raises std::out_of_range.
    const udb_conversion_rule& at(std::size_t pos) const;

private:
    udb_custom_conversion() = default;

    std::vector<const udb_conversion_rule*> m_rules;
};
