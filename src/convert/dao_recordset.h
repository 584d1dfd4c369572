// dao_recordset: a sheet opened for appending rows, and
// dao_schema_initializer, which makes a new sheet's columns.
// Layer convert; it may use base, model, mysql, xls/cfb and xls.
#pragma once

#include "model/database.h"
#include "model/name_rules.h"
#include "model/value.h"
#include "xls/workbook.h"

#include <memory>
#include <string>
#include <vector>

// The DAO type a column of this kind and size is created with: texts of 1 to
// 255 characters as Text, other texts as Memo, 64-bit and unsigned 32-bit
// integers and decimals as Double, and so on. A kind without a column type
// raises ole_type_exception.
// detail: the column's kind detail; a VT_DATE column of date and time (1)
// becomes Timestamp, of TIME (3) Time, any other Date/Time.
short dao_type_of(VARTYPE kind, std::int32_t size, std::int32_t detail = 0);

// A value as a cell of a column of that DAO type holds it: numbers of any
// width as doubles, VT_I8 and VT_UI8 as the nearest one; a date as its date
// number cut to the millisecond, MySQL's zero date as day 0; in a date
// column a text as text (what could not be made a date); in a number column
// the digits of an integer no double holds exactly as text. Returns 0, or
// the DAO error number that keeps the value out of its column: 3421 (no
// conversion), 3349 (beyond the column's range). Whether a cell holds it
// (its length, its date) is the workbook's check.
int dao_cell_value(const ole_variant& value, short dao_type, xls::cell_value& out);

class dao_recordset : public udb_recordset {
public:
    // The sheet at `index` of the workbook; its columns and row count.
    // read_only: rows cannot be appended.
    dao_recordset(const std::u16string& name, std::shared_ptr<xls::workbook> book, std::size_t index, bool read_only);
    ~dao_recordset() override;

    // Appends one row: every value converted to its column's kind, then to
    // its cell, in column order. A record whose number of values is not the
    // number of columns raises a level-0 tk_exception; a value refused
    // raises dao_exception, except "Record is too large." on one value,
    // which leaves that cell empty and keeps the row; a full sheet raises
    // 3434.
    void append_record(udb_record& record) override;
    bool is_eof() const override { return m_eof; }

    // Lets the sheet go. Later calls do nothing.
    void close() noexcept;

private:
    void init_schema();

    std::shared_ptr<xls::workbook> m_book;
    xls::sheet* m_sheet;
    bool m_read_only;
    bool m_eof;
    // The row being made, kept for its texts' buffers.
    std::vector<xls::cell_value> m_cells;
};

// The columns of a new sheet. The names are made acceptable first
// (dao_fn_validator); names that had to change are in names().
class dao_schema_initializer {
public:
    explicit dao_schema_initializer(const udb_schema& fields);

    // The sheet's column definitions, in order; a kind without a column
    // type raises ole_type_exception.
    std::vector<xls::column_def> columns() const;

    const udb_schema& schema() const { return m_schema; }
    const t_names_map& names() const { return m_names; }

private:
    udb_schema m_schema{true};
    t_names_map m_names;
};
