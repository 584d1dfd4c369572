// What describes a table beyond its fields: its indexes and the foreign-key
// relationships between tables. Names compare without regard to case.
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

    // True when the leading columns of the index are names, in that order.
    bool consists_of_fields(const std::vector<std::u16string>& names) const;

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
    // True when some index leads with the columns names, in that order.
    bool has_index_on_fields(const std::vector<std::u16string>& names) const;
    // True when some index lists that column.
    bool is_idx_field(const std::u16string& name) const;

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

// One foreign key: the child table's columns refer to the parent table's.
struct udb_relationship {
    std::u16string name;
    std::u16string second_text;  // carried along, no use in this program
    std::u16string child_table;
    std::u16string parent_table;
    std::u16string further_text; // carried along, no use in this program
    std::vector<std::u16string> child_columns;
    std::vector<std::u16string> parent_columns;
};

class udb_relationships {
public:
    // True when no relationship has that name yet.
    bool is_acceptable_name(const std::u16string& name) const;
    // A name for relationship that no relationship of the list has yet:
    // FK_<parent>_<child>, lengthened until it is free.
    std::u16string gen_relship_name(const udb_relationship& relationship) const;

    void add(udb_relationship relationship) { m_items.push_back(std::move(relationship)); }
    std::size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    // Out of range raises std::out_of_range.
    const udb_relationship& at(std::size_t pos) const;

private:
    std::vector<udb_relationship> m_items;
};
