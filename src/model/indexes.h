// A table's indexes, as the server lists them (read for the trace; no
// destination of this program carries them over). Names compare without
// regard to case.
// Layer model; it may use base.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class udb_index {
public:
    udb_index(std::u16string name, bool unique, bool primary, std::vector<std::u16string> columns = {});

    const std::u16string& get_name() const { return m_name; }
    bool is_unique() const { return m_unique; }
    bool is_primary() const { return m_primary; }
    const std::vector<std::u16string>& get_columns() const { return m_columns; }
    void add_column(std::u16string column) { m_columns.push_back(std::move(column)); }

private:
    std::u16string m_name;
    bool m_unique;
    bool m_primary;
    std::vector<std::u16string> m_columns;
};

class udb_indexes {
public:
    // True when no index has that name yet.
    bool is_acceptable_name(const std::u16string& name) const;
    // The first index of that name; there must be one.
    udb_index& get_index(const std::u16string& name);
    const udb_index& get_index(const std::u16string& name) const;

    void add(udb_index index) { m_indexes.push_back(std::move(index)); }
    std::size_t size() const { return m_indexes.size(); }
    bool empty() const { return m_indexes.empty(); }
    // Out of range raises std::out_of_range.
    udb_index& at(std::size_t pos);
    const udb_index& at(std::size_t pos) const;

private:
    const udb_index* find(const std::u16string& name) const;

    std::vector<udb_index> m_indexes;
};
