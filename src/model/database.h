// The interfaces through which the converter reads a source and writes a
// destination without knowing which product either is: an engine opens
// databases, a database hands out recordsets, a recordset walks records.
//
// Ownership: databases and recordsets handed out belong to the caller, who
// destroys every recordset before its database. A record obtained from a
// recordset belongs to the recordset and stays valid until its next move.
// Layer model; it may use base.
#pragma once

#include "model/indexes.h"
#include "model/schema.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class udb_database;
class udb_recordset;

// A kind of database. Not deleted through this interface: its owner destroys
// it as its concrete type.
class udb_engine {
public:
    virtual std::unique_ptr<udb_database> create_db(const std::u16string& name) = 0;
    virtual std::unique_ptr<udb_database> open_db(const std::u16string& name, int mode) = 0;
    // Deletes the file of that name; a failure raises tk_exception_ex.
    virtual void db_delete(const std::u16string& name);
    // Whether a file of that name can be opened for reading.
    virtual bool is_db_exist(const std::u16string& name);

protected:
    udb_engine() = default;
    udb_engine(const udb_engine&) = default;
    udb_engine& operator=(const udb_engine&) = default;
    ~udb_engine() = default;
};

class udb_database {
public:
    // case_sensitive: whether table names are compared as they are (off for
    // MySQL and the workbook, which ignore case).
    udb_database(const std::u16string& name, int mode, bool case_sensitive);
    udb_database(const udb_database&) = delete;
    udb_database& operator=(const udb_database&) = delete;
    virtual ~udb_database();

    virtual std::unique_ptr<udb_recordset> create_table(const std::u16string& name, const udb_schema& schema,
                                                        const udb_indexes& indexes) = 0;
    // Removes the name from the table list; a name not in the list is an
    // internal error.
    virtual bool delete_tab(const std::u16string& name);
    virtual std::unique_ptr<udb_recordset> get_table(const std::u16string& name, int mode) = 0;
    virtual std::unique_ptr<udb_recordset> get_query(const std::u16string& name, const std::u16string& sql,
                                                     int mode) = 0;
    // Whether the statement is accepted.
    virtual bool test_query(const std::u16string& sql) = 0;
    // All rows of a statement in memory; not offered by the base (internal
    // error).
    virtual std::unique_ptr<udb_recordset> query(const std::u16string& sql);
    virtual bool is_table_exist(const std::u16string& name) const;
    // The tables about to be read, in the order they will be read: a source
    // may ask for what it needs of several of them at once. A hint only; the
    // base ignores it.
    virtual void plan_tables(const std::vector<std::u16string>& names);

    int get_mode() const { return m_mode; }
    const std::u16string& get_name() const { return m_name; }
    bool is_case_sensitive() const { return m_case_sensitive; }
    const std::vector<std::u16string>& get_table_names() const { return m_tables; }

protected:
    // Position of the first table name that matches name, or the list's size.
    std::size_t find_table(const std::u16string& name) const;

    int m_mode;
    std::u16string m_name;
    bool m_case_sensitive;
    std::vector<std::u16string> m_tables;
};

// One table or query. The base reads nothing: it is at its end at once.
class udb_recordset {
public:
    // sql is empty for a table. owns_fields: whether the schema deletes its
    // field definitions.
    udb_recordset(const std::u16string& name, const std::u16string& sql, bool owns_fields);
    udb_recordset(const udb_recordset&) = delete;
    udb_recordset& operator=(const udb_recordset&) = delete;
    virtual ~udb_recordset();

    virtual void append_record(udb_record& record) = 0;
    // The current record, owned by the recordset; null when there is none.
    virtual udb_record* get_record();
    virtual bool is_eof() const;
    virtual bool is_query() const;
    virtual void move_next();
    virtual void move_prev();
    virtual void move_first();

    // Converts each value of record in place to the kind of the schema field
    // at the same position; a value that cannot be converted raises
    // ole_type_exception.
    void convert_record(udb_record& record) const;

    const std::u16string& get_name() const { return m_name; }
    const std::u16string& get_sql() const { return m_sql; }
    std::int32_t get_row_count() const { return m_row_count; }
    udb_schema& get_schema() { return m_schema; }
    const udb_schema& get_schema() const { return m_schema; }
    udb_indexes& get_indexes() { return m_indexes; }
    const udb_indexes& get_indexes() const { return m_indexes; }

protected:
    std::u16string m_name;
    std::u16string m_sql;
    std::int32_t m_row_count = 0;
    udb_schema m_schema;
    udb_indexes m_indexes;
};
