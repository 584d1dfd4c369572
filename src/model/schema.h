// Fields, schemas and records: how a table travels between source and
// destination. A schema lists the column definitions, a record one row of
// named values; positions in a schema and in the records of the same table
// correspond one to one. Names compare without regard to case (the first of
// two names that differ only in case wins every lookup).
// Layer model; it may use base.
#pragma once

#include "model/value.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Raises std::out_of_range naming the position and the list's size: the
// positional access of this layer's lists, out of range.
[[noreturn]] void udb_out_of_range(std::size_t pos, std::size_t size);

// A named value: the value of one column in one row.
class udb_field : public ole_variant {
public:
    udb_field();
    udb_field(const std::u16string& name, std::int32_t size, const ole_variant& value, bool not_null,
              bool auto_increment);
    // Takes the value over without copying it (large texts and binaries).
    udb_field(const std::u16string& name, std::int32_t size, ole_variant&& value, bool not_null, bool auto_increment);
    // The name is not copied: it is held once, by whoever describes the
    // columns of the rows (a result's column list), and must outlive the
    // field. A reader of many rows makes its fields this way.
    udb_field(const std::u16string* held_name, std::int32_t size, ole_variant&& value);

    udb_field(const udb_field&) = default;
    udb_field& operator=(const udb_field&) = default;
    ~udb_field() override = default;

    // The kind of the value (its VARTYPE code).
    virtual VARTYPE get_type() const;

    const std::u16string& get_name() const { return m_held_name != nullptr ? *m_held_name : m_name; }
    // Names the field by a name held elsewhere (which must outlive it).
    void hold_name(const std::u16string* name) { m_held_name = name; }
    // Replaces the value, keeping name, size and flags (a row adapted in
    // place for its destination).
    void set_value(ole_variant&& value) { ole_variant::operator=(std::move(value)); }
    // Replaces value and size, keeping name and flags (a reader filling a
    // record again with the next row).
    void set_value(ole_variant&& value, std::int32_t size)
    {
        ole_variant::operator=(std::move(value));
        m_size = size;
    }
    // For a value read from MySQL, its length in bytes as the server sent it.
    std::int32_t get_size() const { return m_size; }
    void set_size(std::int32_t size) { m_size = size; }
    bool is_not_null() const { return m_not_null; }
    bool is_auto_increment() const { return m_auto_increment; }

private:
    std::int32_t m_size = 0;
    std::u16string m_name;
    const std::u16string* m_held_name = nullptr;
    bool m_not_null = false;
    bool m_auto_increment = false;
};

// One column definition.
class udb_schema_field {
public:
    // type_detail: for VT_DATE 1 date and time, 2 date only, 3 time only, 0 any
    // other; for VT_DECIMAL the scale in bits 0-7 and the precision in bits
    // 8-15; for VT_I8/VT_UI8 1 signed, 2 unsigned; otherwise 0. An integer
    // column shown with leading zeros (ZEROFILL) has its width in bits 8-15.
    udb_schema_field(std::int32_t size, const std::u16string& name, VARTYPE type, bool not_null, bool auto_increment,
                     std::int32_t type_detail);
    // Name, size and flags from field, the kind from its value.
    udb_schema_field(const udb_field& field, std::int32_t type_detail);

    std::int32_t get_size() const { return m_size; }
    const std::u16string& get_name() const { return m_name; }
    VARTYPE get_type() const { return m_type; }
    bool is_auto_increment() const { return m_auto_increment; }
    bool is_not_null() const { return m_not_null; }
    std::int32_t get_type_detail() const { return m_type_detail; }

    // The source refines a definition from the catalogue after building it.
    void set_size(std::int32_t size) { m_size = size; }
    void set_type(VARTYPE type) { m_type = type; }
    void set_type_detail(std::int32_t detail) { m_type_detail = detail; }

    // How a destination shows the column's numbers and dates (a spreadsheet
    // number format, "0.00"); empty: its own way.
    const std::string& get_number_format() const { return m_number_format; }
    void set_number_format(std::string format) { m_number_format = std::move(format); }

private:
    void trace_got_field() const;

    std::int32_t m_size;
    std::u16string m_name;
    VARTYPE m_type;
    bool m_auto_increment;
    bool m_not_null;
    std::int32_t m_type_detail;
    std::string m_number_format;
};

// The ordered column definitions of a table. An owning schema deletes its
// definitions when it is destroyed; a non-owning one only forgets them.
class udb_schema {
public:
    explicit udb_schema(bool owns_fields);
    udb_schema(const udb_schema&) = delete;
    udb_schema& operator=(const udb_schema&) = delete;
    virtual ~udb_schema();

    bool owns_fields() const { return m_owns; }

    // Appends field; an owning schema takes it over. A null field is an
    // internal error.
    void add_field(udb_schema_field* field);
    // For owning schemas only (an internal error otherwise).
    void add_field(std::unique_ptr<udb_schema_field> field);

    std::size_t size() const { return m_fields.size(); }
    // Out of range raises std::out_of_range.
    udb_schema_field& at(std::size_t pos) const
    {
        if (pos >= m_fields.size()) [[unlikely]]
            udb_out_of_range(pos, m_fields.size());
        return *m_fields[pos];
    }

    // Whether a field of that name exists.
    bool find_field(const std::u16string& name) const;
    // The field of that name; a name not in the schema is an internal error.
    udb_schema_field& get_field(const std::u16string& name) const;
    std::int32_t get_field_size(const std::u16string& name) const;
    VARTYPE get_field_type(const std::u16string& name) const;

private:
    udb_schema_field* lookup(const std::u16string& name) const;

    std::vector<udb_schema_field*> m_fields;
    bool m_owns;
};

// One row: the ordered values of its fields, which the record owns.
class udb_record {
public:
    udb_record();
    udb_record(const udb_record&) = delete;
    udb_record& operator=(const udb_record&) = delete;
    virtual ~udb_record();

    void add_field(std::unique_ptr<udb_field> field);

    std::size_t size() const { return m_fields.size(); }
    // Out of range raises std::out_of_range.
    udb_field& at(std::size_t pos) const
    {
        if (pos >= m_fields.size()) [[unlikely]]
            udb_out_of_range(pos, m_fields.size());
        return *m_fields[pos];
    }

    // Whether a field of that name exists.
    bool find_field(const std::u16string& name) const;

private:
    std::vector<std::unique_ptr<udb_field>> m_fields;
};
