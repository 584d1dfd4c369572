// The sheet writer: the run's workbooks (xls::workbook_set), the sheets
// added to them and the rows appended to those sheets, each value made the
// cell its column shows; and sheet_error, which carries the writer's error
// numbers and texts to the user.
//
// A workbook reaches its file only when it is flushed, so whoever hands the
// file to anything else (the format pass, the rename into place) flushes
// first. Used by one thread at a time (see workbook_set.h).
// Layer convert; it may use base, model, mysql, xls/cfb and xls.
#pragma once

#include "base/exceptions.h"
#include "model/schema.h"
#include "model/value.h"
#include "xls/workbook_set.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// An error of the writer: level 0, its text as message, code 0x10000 |
// number (the numbers and texts are in xls/errors.h).
class sheet_error : public tk_exception {
public:
    explicit sheet_error(int number, std::string_view subject = {});

    int number() const noexcept { return m_number; }

private:
    int m_number;
};

// What a column makes of its values: the kind a value is changed to first,
// and the cell that kind becomes.
struct cell_column {
    enum cells_t : std::uint8_t { text, boolean, byte, int16, int32, number, date, time, date_time };
    VARTYPE kind = VT_BSTR;
    cells_t cells = text;
};

// The column for a value kind: texts and binaries as text, integers that a
// double holds exactly as integers of their range (VT_I1 and VT_I2 16 bits,
// VT_UI2 and VT_I4 32 bits, VT_UI1 a byte), every other number as a double;
// a date by what its column holds (detail 1 date and time, 3 time, any
// other a date). A kind without a cell raises ole_type_exception.
cell_column cell_column_of(VARTYPE kind, std::int32_t detail);

// A value as a cell of that column holds it: a date as its date number cut
// to the millisecond, MySQL's zero date as day 0; in a date column a text as
// text (what could not be made a date); in a number column the digits of an
// integer no double holds exactly as text. Returns 0, or the error number
// that keeps the value out of its column: 3421 (no conversion), 3349
// (beyond the column's range). Whether a cell holds it (its length, its
// date) is the workbook's check.
int cell_of(const ole_variant& value, cell_column::cells_t cells, xls::cell_value& out);

class sheet_writer;

// One sheet of a workbook, open for appending rows.
class sheet_rows {
public:
    sheet_rows(std::shared_ptr<xls::workbook> book, xls::sheet& sheet, std::vector<cell_column> columns);
    sheet_rows(const sheet_rows&) = delete;
    sheet_rows& operator=(const sheet_rows&) = delete;

    // Appends one row: every value changed to its column's kind, then made
    // its cell, in column order. A record whose number of values is not the
    // number of columns raises a level-0 tk_exception; a value refused
    // raises sheet_error, except "Record is too large." on one value, which
    // leaves that cell empty and keeps the row; a full sheet raises 3434.
    void append(udb_record& record);

    // Data rows in the sheet (the header not counted).
    std::int32_t rows() const noexcept { return m_rows; }

    // Lets the sheet go. Later calls do nothing.
    void close() noexcept;

private:
    std::shared_ptr<xls::workbook> m_book;
    xls::sheet* m_sheet;
    std::vector<cell_column> m_columns;
    std::int32_t m_rows = 0;
    // The row being made, kept for its texts' buffers.
    std::vector<xls::cell_value> m_cells;
};

class sheet_writer {
public:
    sheet_writer() = default;
    // Writes what is pending; a failure there is only traced (call flush()
    // to hear about it).
    ~sheet_writer();
    sheet_writer(const sheet_writer&) = delete;
    sheet_writer& operator=(const sheet_writer&) = delete;

    // The workbook at path in that format: the one this writer has open, the
    // file there read back, or a new one, made on disk when it is flushed.
    // Errors (sheet_error): 3044 (no such folder or not a path), 3051
    // (cannot be written), 3274 (not a workbook of that format).
    std::shared_ptr<xls::workbook> open(const std::u16string& path, xls::biff_version format);

    // A new sheet of the workbook with these columns (their names made
    // acceptable first: an empty one, or one taken already, letter case
    // aside, gets a name of its own), ready for appending. Errors
    // (sheet_error): 3010 (the name is taken), 3125 (a name Excel refuses),
    // 3190 (too many columns), 3026 (no temporary row file); a kind without
    // a cell raises ole_type_exception.
    std::unique_ptr<sheet_rows> add_sheet(std::shared_ptr<xls::workbook> book, const std::u16string& name,
                                          const udb_schema& columns);

    // Writes every workbook with pending changes to its file; a failure (a
    // full disk, a folder gone) raises sheet_error.
    void flush();
    // Writes the one workbook at path and lets it go once no sheet uses it
    // (see workbook_set::flush); a failure raises sheet_error.
    void flush(const std::u16string& path);
    // Forgets the pending workbook at path without writing it (a conversion
    // that did not finish).
    void discard(const std::u16string& path) noexcept;
    // An Excel 5.0 workbook as it was last written at path: the code page
    // it declares and, per sheet (by name), how many characters of its
    // texts that code page lacks. False when this writer wrote none there.
    bool written_code_page(const std::u16string& path, xls::code_page_report& out) const;

private:
    xls::workbook_set m_books;
};
