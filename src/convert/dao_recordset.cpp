// Implements dao_recordset.h.
// Layer convert; it may use base, model, mysql, xls/cfb and xls.

#include "convert/dao_recordset.h"

#include "base/text.h"
#include "base/text_service.h"
#include "base/trace.h"
#include "convert/dao_engine.h"
#include "convert/dao_field.h"
#include "convert/sheet_name_rules.h"
#include "model/value_helpers.h"
#include "xls/errors.h"
#include "xls/field_types.h"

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

bool fits(short type, double d)
{
    switch (type) {
    case dbByte:
        return d >= 0 && d <= 255;
    case dbInteger:
        return d >= -32768 && d <= 32767;
    case dbLong:
        return d >= -2147483648.0 && d <= 2147483647.0;
    default:
        return std::isfinite(d);
    }
}

} // namespace

short dao_type_of(VARTYPE kind, std::int32_t size, std::int32_t detail)
{
    switch (kind) {
    case VT_I2:
    case VT_I1:
        return dbInteger;
    case VT_I4:
    case VT_UI2:
        return dbLong;
    case VT_R4:
        return dbSingle;
    case VT_R8:
    case VT_DECIMAL:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
        return dbDouble;
    case VT_CY:
        return dbCurrency;
    case VT_DATE:
        return detail == 1 ? dbTimeStamp : detail == 3 ? dbTime : dbDate;
    case VT_BSTR:
        return size >= 1 && size <= 255 ? dbText : dbMemo;
    case VT_BOOL:
        return dbBoolean;
    case VT_UI1:
        return dbByte;
    case VT_BLOB:
    case VT_BLOB_OBJECT:
    case VT_UI1_ARRAY:
        return size >= 1 && size <= 255 ? dbBinary : dbLongBinary;
    default:
        throw ole_type_exception();
    }
}

// The one place where a source value becomes a cell value.
int dao_cell_value(const ole_variant& value, short dao_type, xls::cell_value& out)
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
    switch (dao_type) {
    case dbText:
    case dbMemo:
    case dbBinary:
    case dbLongBinary:
        return as_text(v);
    case dbBoolean: {
        ole_variant b;
        if (!change(VT_BOOL, b))
            return xls::err::conversion_error;
        out.kind = xls::cell_value::boolean;
        out.flag = b.to_bool();
        return 0;
    }
    case dbDate:
    case dbTime:
    case dbTimeStamp: {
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
        out.form = dao_type == dbTimeStamp ? xls::date_form::date_time
                   : dao_type == dbTime    ? xls::date_form::elapsed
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
        if (!fits(dao_type, number))
            return xls::err::numeric_overflow;
        out.kind = xls::cell_value::number;
        out.num = number;
        return 0;
    }
    }
}

// ---------------------------------------------------------------- recordset

dao_recordset::dao_recordset(const std::u16string& name, std::shared_ptr<xls::workbook> book, std::size_t index,
                             bool read_only)
    : udb_recordset(name, u"", true), m_book(std::move(book)), m_sheet(nullptr), m_read_only(read_only), m_eof(true)
{
    TK_WTRACE(2, u"dao_recordset::dao_recordset(%s)", name.c_str());
    TK_ASSERT(m_book != nullptr && index < m_book->sheet_count());
    // Sheets are never removed from a workbook: the sheet stays where it is
    // while the workbook is held.
    m_sheet = &m_book->sheet_at(index);
    m_row_count = m_sheet->rows ? static_cast<std::int32_t>(m_sheet->rows - 1) : 0;
    TK_TRACE(1, "Got records count: %d", m_row_count);
    init_schema();
    // A sheet opened for appending shows no records; one opened to read
    // begins on its first data row, if there is one.
    m_eof = !m_read_only || m_sheet->rows <= 1;
}

dao_recordset::~dao_recordset() { close(); }

void dao_recordset::close() noexcept
{
    m_sheet = nullptr;
    m_book.reset();
    m_cells.clear();
}

void dao_recordset::init_schema()
{
    TK_TRACE(2, "dao_recordset::init_schema");
    for (std::size_t i = 0; i < m_sheet->columns.size(); ++i) {
        const xls::column_def& column = m_sheet->columns[i];
        TK_TRACE(1, "Field #%d: DAO type=%d", static_cast<int>(i), static_cast<int>(column.dao_type));
        m_schema.add_field(std::make_unique<dao_field>(column));
    }
    TK_TRACE(2, "End of dao_recordset::init_schema");
}

void dao_recordset::append_record(udb_record& record)
{
    TK_TRACE(1, "dao_recordset::append_record");
    TK_ASSERT(m_sheet != nullptr);
    // Checked before the values are converted: a longer record has values
    // without a column to take their kind from.
    if (record.size() != m_schema.size())
        throw tk_exception("The structures of data source does not conform to the destination table.", tk_level_item);
    // A text in a date column is what its writer could not make a date of,
    // in a number column (a sheet's numbers are doubles) possibly the digits
    // of an integer a double cannot hold, which the sheet keeps as text; a
    // cell holds text whatever its column, and a number is read from any
    // other.
    for (std::size_t i = 0; i < record.size(); ++i) {
        const VARTYPE type = m_schema.at(i).get_type();
        if (!(record.at(i).get_vt() == VT_BSTR && (type == VT_DATE || type == VT_R8)))
            record.at(i).change_type(type);
    }
    if (m_read_only)
        throw dao_exception::of(xls::err::read_only);
    m_cells.resize(record.size());
    for (std::size_t i = 0; i < record.size(); ++i) {
        const udb_field& value = record.at(i);
        TK_WTRACE(1, u"\tAdd field '%s', type=%08X (value=%s)", m_schema.at(i).get_name().c_str(),
                  static_cast<unsigned>(value.get_vt()), value.to_wstring().c_str());
        xls::cell_value& cell = m_cells[i];
        int e = dao_cell_value(value, m_sheet->columns[i].dao_type, cell);
        if (e == 0)
            e = m_book->check_value(cell);
        if (e == 0)
            continue;
        // A value refused leaves its cell empty; only one too large for a
        // cell keeps the rest of the row.
        cell.kind = xls::cell_value::empty;
        const dao_exception error = dao_exception::of(e);
        if (e != xls::err::record_too_large)
            throw error;
        TK_TRACE(2, "%s", error.what());
    }
    // Each value was checked above.
    if (const int e = m_book->append_checked_row(*m_sheet, m_cells)) {
        std::string subject;
        if (e == xls::err::sheet_full)
            (void)win32_utf16_to_utf8(m_sheet->name, subject, win32_text_errors::substitute);
        throw dao_exception::of(e, subject);
    }
    // Counted once the row is really in the sheet.
    ++m_row_count;
    TK_TRACE(1, "Commit new record into database");
}

// ---------------------------------------------------------------- columns

dao_schema_initializer::dao_schema_initializer(const udb_schema& fields)
{
    TK_TRACE(2, "dao_schema_initializer::ctor");
    dao_fn_validator validator(fields);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const udb_schema_field& in = fields.at(i);
        const std::u16string& old_name = in.get_name();
        const bool keep = validator.is_acceptable(old_name);
        const std::u16string name = keep ? old_name : validator.get_safe_name(old_name);
        auto column = std::make_unique<udb_schema_field>(in.get_size(), name, in.get_type(), in.is_not_null(),
                                                         in.is_auto_increment(), in.get_type_detail());
        column->set_number_format(in.get_number_format());
        m_schema.add_field(std::move(column));
        if (!keep) {
            TK_WTRACE(2, u"Store generated column name '%s'", name.c_str());
            validator.add_used_name(name);
            m_names.add(old_name, name);
        }
        validator.add_restricted_name(name);
    }
}

std::vector<xls::column_def> dao_schema_initializer::columns() const
{
    TK_TRACE(2, "dao_schema_initializer::columns");
    std::vector<xls::column_def> out;
    out.reserve(m_schema.size());
    std::int64_t total = 0;
    for (std::size_t i = 0; i < m_schema.size(); ++i) {
        const udb_schema_field& column = m_schema.at(i);
        const short type = dao_type_of(column.get_type(), column.get_size(), column.get_type_detail());
        total += column.get_size();
        TK_TRACE(1, "Field #%d, type=%d, size=%d, total size=%lld", static_cast<int>(i),
                 static_cast<int>(column.get_type()), column.get_size(), static_cast<long long>(total));
        xls::column_def def;
        def.name = column.get_name();
        def.dao_type = type;
        def.size = column.get_size();
        // The format code comes in the locale's code page; a column keeps UTF-8.
        def.format = tk_ansi_to_utf8(column.get_number_format());
        out.push_back(std::move(def));
    }
    return out;
}
