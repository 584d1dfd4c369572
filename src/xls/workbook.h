// The workbook the Excel driver keeps while sheets and rows are added: its
// sheets, their columns and their rows (streamed to a temporary file as they
// come), the shared strings, and the text code page of a BIFF5 workbook.
//
// A workbook is written out as a whole (render) and read back from the bytes
// of a workbook stream (load). Errors are DAO error numbers (errors.h);
// 0 means success.
//
// One module per concern: dates (jet_book_date.*), code pages
// (jet_book_cp.*), the row store (jet_book_rows.*), the workbook and its
// rows (workbook.cpp), rendering the stream (render.cpp) and
// reading one back (jet_book_read*.cpp).
// Layer xls; it may use base and xls/cfb.
#pragma once

#include "xls/biff_records.h"
#include "xls/code_pages.h"
#include "xls/dates.h"
#include "xls/row_store.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace xls {

// One value handed to a row.
struct cell_value {
    enum kind_t : std::uint8_t { empty, number, boolean, date, text };
    kind_t kind = empty;
    double num = 0; // number; for a date the OLE date number
    bool flag = false;
    date_form form = date_form::by_value;
    std::u16string str;
};

// A value as the row store gives it back to a writer of another format: a
// date as its serial in the 1900 date system with the style it shows in.
struct stored_cell {
    std::uint16_t col = 0;
    cell_value::kind_t kind = cell_value::empty;
    double num = 0;
    bool flag = false;
    date_style style = date_style::date;
    std::u16string str;
};

struct column_def {
    std::u16string name;
    std::string format; // number format of its number and date cells; empty: the writer's own
};

struct sheet {
    std::u16string name;
    std::vector<column_def> columns;
    std::uint32_t rows = 0; // header included
    std::vector<std::uint16_t> width_chars;
    std::vector<std::uint16_t> column_xfs; // per column, the XF of its own format, or 0
    std::vector<extent> extents; // its rows in the workbook's row file
    // BIFF5: characters of its name and texts the code page of the last
    // rendering lacks (each written as '?', '_' in the name).
    std::uint64_t lost_chars = 0;
};

// Width in characters a number's column needs: one more than the number
// printed as "%.*g" with the fewest of 15, 16 or 17 digits that read back
// as the same double (so no digit a reader needs is hidden).
std::uint16_t number_width(double v);
// The most number_width can give for a number of v's magnitude.
std::uint16_t widest_number_width(double v);

class workbook {
public:
    explicit workbook(biff_version v);
    biff_version version() const { return m_version; }

    // Set when a sheet or row was added since the workbook was last written.
    bool modified = false;

    std::size_t sheet_count() const { return m_sheets.size(); }
    sheet& sheet_at(std::size_t i) { return *m_sheets[i]; }
    // Index of the sheet of that name (letter case ignored), or -1.
    long find_sheet(std::u16string_view name) const;

    // A new sheet whose row 0 holds the column names. Error numbers: 3010
    // (exists), 3125 (bad name), 3190 (too many columns), 3191 (column name
    // twice), 3264 (no columns), 3026 (temporary file).
    int add_sheet(std::u16string_view name, std::vector<column_def> columns);

    // One row after the last. `values` are in column order, one per column.
    // Errors: 3434 (sheet full), 3047 (text too long for a cell), 3349 (date
    // out of range), 3026 (temporary file).
    int append_row(sheet& sh, std::span<const cell_value> values);
    // The same for values each already passed check_value (as a recordset
    // checks them when they are set): they are not checked again.
    int append_checked_row(sheet& sh, std::span<const cell_value> values);

    // Checks a value alone, as it is assigned to a field (same errors).
    int check_value(const cell_value& v) const;

    // Code page of BIFF5 text (and of the property sets in both formats).
    std::uint16_t code_page() const;

    // Writes the whole workbook stream; false with a DAO error number when a
    // temporary file cannot be read or written.
    class sink {
    public:
        virtual ~sink() = default;
        virtual bool write(const void* data, std::size_t n) = 0;
    };
    int render(sink& out);

    // The stored rows of a sheet, header first, each as its non-empty cells
    // in column order, for a writer of another format (texts kept inline:
    // not a BIFF8 workbook, whose texts are in its shared strings). `row`
    // returns false to stop there. Errors: 3043 (the row file cannot be
    // read), 3274 (a row not stored this way).
    int read_rows(sheet& sh, const std::function<bool(std::span<const stored_cell>)>& row);

    // What an Excel 2007 writer shows beside the cells: the workbook's
    // title (the database) and whether its data cells wrap their text.
    std::u16string title;
    bool wrap_text = false;

    // Rebuilds a workbook from the bytes of its workbook stream; 3274 when
    // they are not a workbook this driver can continue.
    static int load(std::span<const std::uint8_t> stream, biff_version v, std::unique_ptr<workbook>& out);

private:
    friend class sheet_loader; // the BIFF reader stores the rows it reads

    int check_text(std::u16string_view s) const;
    std::uint32_t intern(std::u16string_view s, std::uint32_t hash);
    int store_row(sheet& sh, std::span<const cell_value> values);
    int render_cells(sheet& sh, sheet_layout& layout, std::FILE* area);

    biff_version m_version;
    row_store m_rows;
    std::string m_row_bytes; // the row being encoded, kept for its capacity
    std::vector<std::uint32_t> m_text_hashes; // per column of that row, its text's hash (BIFF8)
    std::vector<std::unique_ptr<sheet>> m_sheets;

    // BIFF8 shared strings.
    string_pool m_sst;
    std::uint32_t m_sst_refs = 0;

    // The texts counted for the code page a BIFF5 workbook declares.
    code_page_tally m_code_pages;

    // The columns' own number formats, in the order of their FORMAT
    // numbers (fmt_column_first on) and XFs (xf_count on).
    std::vector<std::string> m_column_formats;
};

} // namespace xls
