// A sheet substream of a workbook read back: from its BOF to its EOF, the
// ROW records and the cell records (NUMBER, RK, MULRK, BOOLERR, LABELSST,
// LABEL) become rows of a new sheet. Row 0 holds the column names; the
// first eight rows below decide each column's DAO type. Cells must come row
// by row, as this driver writes them: a cell before one already read, or
// beyond the sheet, makes the stream "not a workbook" (3274), as does a
// record too short for its fields.
// Layer xls; it may use base and xls/cfb.
#include "xls/workbook_reader.h"

#include "xls/errors.h"

#include <algorithm>

namespace xls {

namespace {

constexpr int bad = err::not_external_format;

// Rows below the header whose values decide a column's type.

} // namespace

int sheet_loader::load(std::span<const std::uint8_t> stream, std::uint32_t pos, const std::u16string& name)
{
    if (pos >= stream.size())
        return bad;
    record_reader rd(stream, pos);
    record_view r;
    if (!rd.next(r) || r.type != rec::BOF)
        return bad;

    if (!m_book.m_rows.ok())
        return err::disk_full;
    m_sh = std::make_unique<sheet>();
    m_sh->name = name;
    m_book.m_code_pages.note_text(name, true);

    bool sheet_ended = false;
    while (rd.next(r)) {
        if (r.type == rec::EOF_) {
            sheet_ended = true;
            break;
        }
        if (const int e = read_record(r))
            return e;
    }
    if (!sheet_ended)
        return bad;
    if (m_current >= 0) {
        if (const int e = flush_row())
            return e;
        while (m_current < m_last_row_record) {
            ++m_current;
            if (const int e = flush_row())
                return e;
        }
    }
    m_book.m_sheets.push_back(std::move(m_sh));
    return 0;
}

// One record of the sheet; records other than rows and cells are passed
// over.
int sheet_loader::read_record(const record_view& r)
{
    switch (r.type) {
    case rec::ROW:
        if (r.size < 2)
            return bad;
        if (get_u16(r.body) >= max_rows(v_))
            return bad;
        m_last_row_record = std::max<long>(m_last_row_record, get_u16(r.body));
        return 0;
    case rec::NUMBER:
        if (r.size < 14)
            return bad;
        return cell_at(get_u16(r.body), get_u16(r.body + 2), number_cell(get_u16(r.body + 4), get_f64(r.body + 6)));
    case rec::RK:
        if (r.size < 10)
            return bad;
        return cell_at(get_u16(r.body), get_u16(r.body + 2),
                       number_cell(get_u16(r.body + 4), rk_decode(get_u32(r.body + 6))));
    case rec::MULRK:
        return read_mulrk(r);
    case rec::BOOLERR: {
        if (r.size < 8)
            return bad;
        if (r.body[7] != 0)
            return 0; // an error value: no cell
        cell_value c;
        c.kind = cell_value::boolean;
        c.flag = r.body[6] != 0;
        return cell_at(get_u16(r.body), get_u16(r.body + 2), c);
    }
    case rec::LABELSST: {
        if (r.size < 10)
            return bad;
        const std::uint32_t i = get_u32(r.body + 6);
        if (i >= m_globals.sst.size())
            return bad;
        cell_value c;
        c.kind = cell_value::text;
        c.str = m_globals.sst[i];
        return cell_at(get_u16(r.body), get_u16(r.body + 2), c);
    }
    case rec::LABEL:
        return read_label(r);
    default:
        return 0;
    }
}

// MULRK: numbers in consecutive columns of one row, each with its XF.
int sheet_loader::read_mulrk(const record_view& r)
{
    if (r.size < 6)
        return bad;
    const std::uint16_t row = get_u16(r.body);
    const std::uint16_t first = get_u16(r.body + 2);
    const std::size_t n = (r.size - 6) / 6;
    int e = 0;
    for (std::size_t k = 0; k < n && !e; ++k) {
        const std::uint8_t* p = r.body + 4 + 6 * k;
        e = cell_at(row, static_cast<std::uint16_t>(first + k), number_cell(get_u16(p), rk_decode(get_u32(p + 2))));
    }
    return e;
}

// LABEL: a text cell, BIFF8 as a unicode string, BIFF5 in the code page.
int sheet_loader::read_label(const record_view& r)
{
    if (r.size < 8)
        return bad;
    cell_value c;
    c.kind = cell_value::text;
    if (v_ == biff_version::biff8) {
        string_cursor sc;
        sc.add(r.body + 6, r.size - 6);
        if (!sc.read_string(c.str))
            return bad;
    } else {
        const std::size_t n = std::min<std::size_t>(get_u16(r.body + 6), r.size - 8);
        c.str = decode_code_page({reinterpret_cast<const char*>(r.body + 8), n}, m_globals.code_page);
    }
    return cell_at(get_u16(r.body), get_u16(r.body + 2), c);
}

// A number cell is a date when its XF shows one.
cell_value sheet_loader::number_cell(std::uint16_t xf, double num) const
{
    cell_value c;
    c.kind = m_globals.is_date_xf(xf) ? cell_value::date : cell_value::number;
    c.num = c.kind == cell_value::date ? ole_from_serial(num) : num;
    return c;
}

// Gathers a cell of `row`, storing the rows before it first (rows without
// cells as empty rows).
int sheet_loader::cell_at(std::uint32_t row, std::uint16_t col, cell_value value)
{
    if (static_cast<long>(row) < m_current || row >= max_rows(v_))
        return bad; // rows out of order or beyond the sheet: not a workbook we wrote
    while (m_current < static_cast<long>(row)) {
        if (m_current >= 0)
            if (const int e = flush_row())
                return e;
        ++m_current;
    }
    m_cells.push_back({col, std::move(value)});
    return 0;
}

// Stores the gathered row; row 0 gives the columns first.
int sheet_loader::flush_row()
{
    std::sort(m_cells.begin(), m_cells.end(), [](const loaded_cell& a, const loaded_cell& b) { return a.col < b.col; });
    if (m_current == 0)
        take_header(m_cells);
    std::vector<cell_value> row(m_sh->columns.size());
    for (loaded_cell& c : m_cells)
        if (c.col < row.size())
            row[c.col] = std::move(c.value);
    m_cells.clear();
    return m_book.store_row(*m_sh, row);
}

// The columns are the texts of row 0 from column 0 on, up to the first gap,
// the first cell that is not a text, or the last column a sheet has.
void sheet_loader::take_header(const std::vector<loaded_cell>& cells)
{
    for (const loaded_cell& c : cells) {
        if (c.col != m_sh->columns.size() || c.value.kind != cell_value::text || m_sh->columns.size() == max_columns)
            break;
        m_sh->columns.push_back({c.value.str, {}});
    }
    m_sh->width_chars.assign(m_sh->columns.size(), 0);
}

} // namespace xls
