// Implements sheet_writer.h.
// Layer convert; it may use base, model, mysql, xls/cfb and xls.

#include "convert/sheet_writer.h"

#include "base/text.h"
#include "base/text_service.h"
#include "base/trace.h"
#include "convert/sheet_name_rules.h"
#include "model/value_helpers.h"
#include "xls/errors.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

std::u16string replace_all(std::u16string text, std::u16string_view from, std::u16string_view to)
{
    for (auto pos = text.find(from); pos != std::u16string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
    return text;
}

// An integer written in decimal digits (a sign allowed) beyond 2^53 in
// magnitude, where doubles no longer hold every integer.
bool is_inexact_integer(std::u16string_view s)
{
    if (!s.empty() && (s.front() == u'-' || s.front() == u'+'))
        s.remove_prefix(1);
    while (s.size() > 1 && s.front() == u'0')
        s.remove_prefix(1);
    if (s.empty() || s.size() < 16 || s.find_first_not_of(u"0123456789") != std::u16string_view::npos)
        return false;
    return s.size() > 16 || s > u"9007199254740992";
}

// Whether a number is within what a column of that type holds.
// A text whose number lies beyond what a double holds ("1e999"): an
// overflow for the column, not a value of the wrong kind.
bool is_number_beyond_double(const ole_variant& v)
{
    if (v.get_vt() != VT_BSTR)
        return false;
    const std::string text = v.to_string();
    char* end = nullptr;
    errno = 0;
    const double d = std::strtod(text.c_str(), &end);
    return end != text.c_str() && errno == ERANGE && std::isinf(d);
}

bool fits(cell_column::cells_t cells, double d)
{
    switch (cells) {
    case cell_column::byte:
        return d >= 0 && d <= 255;
    case cell_column::int16:
        return d >= -32768 && d <= 32767;
    case cell_column::int32:
        return d >= -2147483648.0 && d <= 2147483647.0;
    default:
        return std::isfinite(d);
    }
}

} // namespace

// ---------------------------------------------------------------- error

sheet_error::sheet_error(int number, std::string_view subject)
    : tk_exception(tk_printable(tk_utf8_to_ansi(xls::dao_description(number, subject))), tk_dao_code(number),
                   tk_level_item),
      m_number(number)
{
    // The description is UTF-8; a message is in the locale's code page.
    tk_trace(1, "Got error: %s", what());
    tk_trace(1, "Got error code: %08lX", static_cast<unsigned long>(number));
}

// ---------------------------------------------------------------- cells

cell_column cell_column_of(VARTYPE kind, std::int32_t detail)
{
    switch (kind) {
    case VT_I2:
    case VT_I1:
        return {VT_I2, cell_column::int16};
    case VT_I4:
    case VT_UI2:
        return {VT_I4, cell_column::int32};
    case VT_R4:
        return {VT_R4, cell_column::number};
    case VT_R8:
    case VT_DECIMAL:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
        return {VT_R8, cell_column::number};
    case VT_CY:
        return {VT_CY, cell_column::number};
    case VT_DATE:
        return {VT_DATE, detail == 1 ? cell_column::date_time : detail == 3 ? cell_column::time : cell_column::date};
    case VT_BSTR:
        return {VT_BSTR, cell_column::text};
    case VT_BOOL:
        return {VT_BOOL, cell_column::boolean};
    case VT_UI1:
        return {VT_UI1, cell_column::byte};
    case VT_BLOB:
    case VT_BLOB_OBJECT:
    case VT_UI1_ARRAY:
        return {VT_BLOB, cell_column::text};
    default:
        throw ole_type_exception();
    }
}

// The one place where a source value becomes a cell value.
int cell_of(const ole_variant& value, cell_column::cells_t cells, xls::cell_value& out)
{
    out.kind = xls::cell_value::empty;
    out.num = 0;
    out.flag = false;
    out.form = xls::date_form::by_value;
    out.str.clear();

    // First the value in a kind a column takes: a date as its date number,
    // integers a column has no type for widened.
    const ole_variant* in = &value;
    ole_variant changed;
    double date_number = 0;
    bool have_date_number = false;
    switch (value.get_vt()) {
    case VT_DATE: {
        // The fraction of the second is cut to the millisecond: a sheet
        // shows at most milliseconds and rounds what lies beyond, so a cell
        // holding 23:59:59.999999 would show the next second, or the next
        // day. A time of day is on the day 1899-12-30 (the day of date
        // number 0). Anything out of the ordinary goes the long way, through
        // its text.
        ole_datetime fields = value.get_date();
        const unsigned microseconds = fields.microsecond;
        fields.microsecond = 0;
        if (fields.year == 0 && fields.month == 0 && fields.day == 0) {
            fields.year = 1899;
            fields.month = 12;
            fields.day = 30;
        }
        if (fields.year >= 1899 && ole_date_serial(fields, date_number)) {
            date_number += (microseconds < 1000000 ? microseconds / 1000 : 0) / 86400000.0;
            have_date_number = true;
            break;
        }
        std::u16string text = value.to_wstring();
        if (text.find(u"0000-00-00") != std::u16string::npos) {
            TK_TRACE(1, "Null date has been found");
            text = replace_all(std::move(text), u"0000-00-00", u"1899-12-30");
        }
        changed = ole_variant::from_wstring(text, VT_DATE);
        in = &changed;
        break;
    }
    // Straight from the number: every source kind here fits its target
    // exactly, except a 64-bit one, which becomes the nearest double (ties
    // to even), as its decimal text would.
    case VT_I1:
        TK_TRACE(1, "Converting VT_I1 value to short");
        changed = ole_variant(static_cast<short>(value.get_i8()));
        in = &changed;
        break;
    case VT_UI2:
        TK_TRACE(1, "Converting VT_UI2 value to integer");
        changed = ole_variant(static_cast<int>(value.get_ui8()));
        in = &changed;
        break;
    case VT_UI4:
    case VT_UI8:
        TK_TRACE(1, "Converting unsigned value to double");
        changed = ole_variant(static_cast<double>(value.get_ui8()));
        in = &changed;
        break;
    case VT_I8:
        TK_TRACE(1, "Converting BIGINT value to double");
        changed = ole_variant(static_cast<double>(value.get_i8()));
        in = &changed;
        break;
    default:
        break;
    }
    const ole_variant& v = *in;
    if (v.get_vt() == VT_EMPTY || v.get_vt() == VT_NULL)
        return 0;

    // Then the cell its column makes of it.
    const auto as_text = [&out](const ole_variant& from) {
        out.kind = xls::cell_value::text;
        if (from.get_vt() == VT_BSTR) {
            // Into the buffer the cell already has.
            const std::u16string_view text = from.text_view();
            out.str.assign(text.data(), text.size());
            return 0;
        }
        try {
            ole_variant t = from;
            t.change_type(VT_BSTR);
            const std::u16string_view text = t.text_view();
            out.str.assign(text.data(), text.size());
        } catch (const ole_type_exception&) {
            return static_cast<int>(xls::err::conversion_error);
        }
        return 0;
    };
    // The value changed to another kind; false when it cannot be.
    const auto change = [&v](VARTYPE kind, ole_variant& to) {
        try {
            to = v;
            to.change_type(kind);
            return true;
        } catch (const ole_type_exception&) {
            return false;
        }
    };
    switch (cells) {
    case cell_column::text:
        return as_text(v);
    case cell_column::boolean: {
        ole_variant b;
        if (!change(VT_BOOL, b))
            return xls::err::conversion_error;
        out.kind = xls::cell_value::boolean;
        out.flag = b.to_bool();
        return 0;
    }
    case cell_column::date:
    case cell_column::time:
    case cell_column::date_time: {
        // A text is what the caller could not make a date of (a day before
        // the sheet's first, a negative duration): a cell holds it as text.
        if (v.get_vt() == VT_BSTR)
            return as_text(v);
        if (!have_date_number) {
            ole_variant d;
            if (!change(VT_DATE, d) || !ole_date_serial(d.get_date(), date_number))
                return xls::err::conversion_error;
        }
        out.kind = xls::cell_value::date;
        out.num = date_number;
        // The column's type, not the value, decides how a date shows: a date
        // and time column shows the time of midnight as well.
        out.form = cells == cell_column::date_time ? xls::date_form::date_time
                   : cells == cell_column::time    ? xls::date_form::elapsed
                                                   : xls::date_form::by_value;
        return 0;
    }
    default: {
        // The digits of an integer no double holds exactly stay text: as a
        // number the cell would show another integer.
        if (v.get_vt() == VT_BSTR && is_inexact_integer(v.text_view()))
            return as_text(v);
        double number = 0;
        // The kinds a double holds exactly are taken as they are; the
        // others go through the general conversion.
        switch (v.get_vt()) {
        case VT_R8:
        case VT_R4:
            number = v.get_real();
            break;
        case VT_I4:
        case VT_I2:
            number = static_cast<double>(v.get_i8());
            break;
        case VT_UI1:
            number = static_cast<double>(v.get_ui8());
            break;
        default: {
            ole_variant d;
            if (!change(VT_R8, d))
                return is_number_beyond_double(v) ? xls::err::numeric_overflow : xls::err::conversion_error;
            number = d.get_real();
        }
        }
        if (!fits(cells, number))
            return xls::err::numeric_overflow;
        out.kind = xls::cell_value::number;
        out.num = number;
        return 0;
    }
    }
}

// ---------------------------------------------------------------- rows

sheet_rows::sheet_rows(std::shared_ptr<xls::workbook> book, xls::sheet& sheet, std::vector<cell_column> columns)
    : m_book(std::move(book)), m_sheet(&sheet), m_columns(std::move(columns))
{
    TK_WTRACE(2, u"sheet_rows::sheet_rows(%s)", sheet.name.c_str());
    TK_ASSERT(m_book != nullptr && m_columns.size() == sheet.columns.size());
    m_rows = sheet.rows ? static_cast<std::int32_t>(sheet.rows - 1) : 0;
}

void sheet_rows::close() noexcept
{
    m_sheet = nullptr;
    m_book.reset();
    m_cells.clear();
}

void sheet_rows::append(udb_record& record)
{
    TK_TRACE(1, "sheet_rows::append");
    TK_ASSERT(m_sheet != nullptr);
    // Checked before the values are converted: a longer record has values
    // without a column to take their kind from.
    if (record.size() != m_columns.size())
        throw tk_exception("The structures of data source does not conform to the destination table.", tk_level_item);
    // A text in a date column is what its writer could not make a date of,
    // in a number column (a sheet's numbers are doubles) possibly the digits
    // of an integer a double cannot hold, which the sheet keeps as text; a
    // cell holds text whatever its column, and a number is read from any
    // other.
    for (std::size_t i = 0; i < record.size(); ++i) {
        const VARTYPE kind = m_columns[i].kind;
        if (!(record.at(i).get_vt() == VT_BSTR && (kind == VT_DATE || kind == VT_R8)))
            record.at(i).change_type(kind);
    }
    m_cells.resize(record.size());
    for (std::size_t i = 0; i < record.size(); ++i) {
        const udb_field& value = record.at(i);
        TK_WTRACE(1, u"\tAdd field '%s', type=%08X (value=%s)", m_sheet->columns[i].name.c_str(),
                  static_cast<unsigned>(value.get_vt()), value.to_wstring().c_str());
        xls::cell_value& cell = m_cells[i];
        int e = cell_of(value, m_columns[i].cells, cell);
        if (e == 0)
            e = m_book->check_value(cell);
        if (e == 0)
            continue;
        // A value refused leaves its cell empty; only one too large for a
        // cell keeps the rest of the row.
        cell.kind = xls::cell_value::empty;
        const sheet_error error(e);
        if (e != xls::err::record_too_large)
            throw error;
        TK_TRACE(2, "%s", error.what());
    }
    // Each value was checked above.
    if (const int e = m_book->append_checked_row(*m_sheet, m_cells)) {
        std::string subject;
        if (e == xls::err::sheet_full)
            (void)win32_utf16_to_utf8(m_sheet->name, subject, win32_text_errors::substitute);
        throw sheet_error(e, subject);
    }
    // Counted once the row is really in the sheet.
    ++m_rows;
}

// ---------------------------------------------------------------- writer

sheet_writer::~sheet_writer()
{
    tk_trace(2, "sheet_writer::dtor");
    // Pending workbooks reach the disk; a failure has nobody to go to here,
    // so a caller that must hear it flushes first.
    if (m_books.flush_all().number != 0)
        tk_trace(2, "Failed to write pending workbooks");
}

namespace {

void check(const xls::file_error& e)
{
    if (e.number != 0)
        throw sheet_error(e.number, e.subject);
}

} // namespace

std::shared_ptr<xls::workbook> sheet_writer::open(const std::u16string& path, xls::biff_version format)
{
    TK_WTRACE(2, u"sheet_writer::open(%s)", path.c_str());
    const std::string name = tk_u16_to_utf8(path);
    if (path.empty() || path.find(u'\0') != std::u16string::npos)
        throw sheet_error(xls::err::invalid_path, name);
    xls::open_workbook book;
    check(m_books.open(name, format, false, book));
    TK_ASSERT(book.book != nullptr);
    return std::move(book.book);
}

std::unique_ptr<sheet_rows> sheet_writer::add_sheet(std::shared_ptr<xls::workbook> book, const std::u16string& name,
                                                    const udb_schema& columns)
{
    TK_WTRACE(2, u"sheet_writer::add_sheet(%s)", name.c_str());
    TK_ASSERT(book != nullptr);
    // A column name is the text of its header cell: only an empty name, or
    // one an earlier column took, is made up.
    xls_fn_validator validator(columns);
    std::vector<xls::column_def> defs;
    std::vector<cell_column> cells;
    defs.reserve(columns.size());
    cells.reserve(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const udb_schema_field& column = columns.at(i);
        const std::u16string& old_name = column.get_name();
        const bool keep = validator.is_acceptable(old_name);
        xls::column_def def;
        def.name = keep ? old_name : validator.get_safe_name(old_name);
        if (!keep) {
            TK_WTRACE(2, u"Store generated column name '%s'", def.name.c_str());
            validator.add_used_name(def.name);
        }
        validator.add_restricted_name(def.name);
        cells.push_back(cell_column_of(column.get_type(), column.get_type_detail()));
        TK_TRACE(1, "Field #%d, type=%d, size=%d", static_cast<int>(i), static_cast<int>(column.get_type()),
                 column.get_size());
        // The format code comes in the locale's code page; a column keeps UTF-8.
        def.format = tk_ansi_to_utf8(column.get_number_format());
        defs.push_back(std::move(def));
    }
    if (const int e = book->add_sheet(name, std::move(defs))) {
        std::string subject;
        (void)win32_utf16_to_utf8(name, subject, win32_text_errors::substitute);
        throw sheet_error(e, subject);
    }
    xls::sheet& sheet = book->sheet_at(book->sheet_count() - 1);
    return std::make_unique<sheet_rows>(std::move(book), sheet, std::move(cells));
}

void sheet_writer::discard(const std::u16string& path) noexcept
{
    TK_WTRACE(2, u"sheet_writer::discard(%s)", path.c_str());
    try {
        m_books.discard(tk_u16_to_utf8(path));
    } catch (const std::exception&) {
        // No memory for the name: the workbook stays until its writer goes.
    }
}

bool sheet_writer::written_code_page(const std::u16string& path, xls::code_page_report& out) const
{
    return m_books.written_code_page(tk_u16_to_utf8(path), out);
}

void sheet_writer::flush(const std::u16string& path)
{
    TK_WTRACE(2, u"sheet_writer::flush(%s)", path.c_str());
    check(m_books.flush(tk_u16_to_utf8(path)));
}

void sheet_writer::flush()
{
    tk_trace(2, "sheet_writer::flush");
    check(m_books.flush_all());
}
