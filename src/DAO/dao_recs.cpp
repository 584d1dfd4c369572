/*
 * Writes rows to a sheet and defines a new sheet's columns through DAO. dao_recordset reads the
 * record count and column definitions from its TableDef, unquoting each default and turning it
 * into a value of the column's kind. append_record then converts a record to the schema's kinds,
 * adds a row, and puts each value through put_Collect keyed by column name. dao_schema_initializer
 * renames columns the validator rejects, recording old/new pairs, and initialize creates, appends
 * and sets up each DAO field. Values reach DAO as VARIANTs built by transitional_variant or
 * date_variant, and unsigned and 64-bit integers first pass through dao_get_valid_variant.
 */
#include "DAO/dao_recs.h"

#include "DAO/dao_bstr.h"
#include "DAO/dao_engi.h"
#include "DAO/dao_db_vali.h"
#include "DAO/dao_rec.h"
#include "OLE/ole_date.h"
#include "OLE/ole_misc.h"
#include "TK/tk_trace.h"
#include "TK/tk_utils.h"
#include "platform/jet/jet_dao_types.h"
#include "platform/jet/jet_errors.h"

#include <cstring>
#include <new>

namespace {

// A default the driver handed back, without the #...# of a date or the
// quotation marks of a text.
std::wstring unquote_default(std::wstring text)
{
    // Only a matching pair at both ends is removed. For example, #x# gives x, while a lone # has
    // size 1 and is returned as it is.
    if (text.size() >= 2 && text.front() == L'#' && text.back() == L'#') {
        TK_TRACE(1, "Got date/time def.value");
        return text.substr(1, text.size() - 2);
    }
    if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"') {
        TK_TRACE(1, "Got string def.value");
        return text.substr(1, text.size() - 2);
    }
    return text;
}

std::wstring replace_all(std::wstring text, std::wstring_view from, std::wstring_view to)
{
    // The search resumes past the text just inserted, so a replacement that contains the pattern
    // does not loop. Doubling quotes turns a"b into a""b, and the search continues after the pair.
    for (auto pos = text.find(from); pos != std::wstring::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
    return text;
}

// The column kinds whose default put_default stores as quoted text.
bool is_text_like(VARTYPE kind) { return kind == VT_BSTR || kind == VT_DATE; }

// A date value as the sheet takes it, straight from its calendar fields and
// the fraction of its second cut to the millisecond: a sheet shows at most
// milliseconds and rounds what lies beyond, so a cell holding 23:59:59.999999
// would show the next second, or the next day. A time of day is on the day
// 1899-12-30 (the day of date number 0). False for anything out of the
// ordinary, which goes the long way through its text.
bool date_variant(const ole_datetime& in, unsigned microseconds, VARIANT& out)
{
    ole_datetime day = in;
    // The microseconds come from the separate argument and are added after the whole-second serial
    // is built.
    day.microsecond = 0;
    // An all-zero date means a time of day alone, which is placed on day 0.
    if (day.year == 0 && day.month == 0 && day.day == 0) {
        day.year = 1899;
        day.month = 12;
        day.day = 30;
    }
    // Fields outside these bounds make the function return false, which sends set_value down the
    // text path.
    if (day.year < 1899 || day.year > 9999 || day.month < 1 || day.month > 12 || day.day < 1 || day.day > 31 ||
        day.hour > 23 || day.minute > 59 || day.second > 59)
        return false;
    VariantInit(&out);
    double number = 0;
    if (!ole_date_serial(day, number))
        return false;
    out.vt = VT_DATE;
    // Microseconds are cut to whole milliseconds and added as a fraction of a day, and a count of
    // a million or more adds nothing. For example, 12:00:00 with 999999 microseconds gives serial
    // + 0.5 + 999/86400000.
    out.date = number + (microseconds < 1000000 ? microseconds / 1000 : 0) / 86400000.0;
    return true;
}

// TRANSITIONAL: the driver still takes its values as VARIANTs. This makes
// the one a value stood for before the value type became plain, and goes
// when the writer takes plain values.
class transitional_variant {
public:
    explicit transitional_variant(const ole_variant& value);
    ~transitional_variant();
    transitional_variant(const transitional_variant&) = delete;
    transitional_variant& operator=(const transitional_variant&) = delete;
    const VARIANT& get() const noexcept { return m_var; }

private:
    // Owned by this object and released in the destructor.
    VARIANT m_var;
};

transitional_variant::transitional_variant(const ole_variant& value)
{
    VariantInit(&m_var);
    const VARTYPE kind = value.get_vt();
    switch (kind) {
    case VT_BOOL: m_var.boolVal = value.get_i8() != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_I1: m_var.cVal = static_cast<CHAR>(value.get_i8()); break;
    case VT_UI1: m_var.bVal = static_cast<BYTE>(value.get_ui8()); break;
    case VT_I2: m_var.iVal = static_cast<SHORT>(value.get_i8()); break;
    case VT_UI2: m_var.uiVal = static_cast<USHORT>(value.get_ui8()); break;
    case VT_I4: case VT_INT: m_var.lVal = static_cast<LONG>(value.get_i8()); break;
    case VT_UI4: case VT_UINT: m_var.ulVal = static_cast<ULONG>(value.get_ui8()); break;
    case VT_I8: m_var.llVal = value.get_i8(); break;
    case VT_UI8: m_var.ullVal = value.get_ui8(); break;
    case VT_R4: m_var.fltVal = static_cast<float>(value.get_real()); break;
    case VT_R8: m_var.dblVal = value.get_real(); break;
    // The raw 64-bit integer of the currency value is copied into the CY.
    case VT_CY: m_var.cyVal.int64 = value.get_currency().units; break;
    case VT_DECIMAL: {
        const ole_decimal d = value.get_decimal();
        m_var.decVal.scale = d.scale;
        m_var.decVal.sign = d.negative ? DECIMAL_NEG : 0;
        // The mantissa is split: its bits 64 to 95 go into Hi32 and its low 64 bits into Lo64.
        m_var.decVal.Hi32 = static_cast<ULONG>(d.mantissa >> 64);
        m_var.decVal.Lo64 = static_cast<ULONGLONG>(d.mantissa);
        break;
    }
    case VT_DATE: {
        // The date number with the fraction of the second, away from day 0.
        const ole_datetime day = value.get_date();
        double number = 0;
        if (ole_date_serial(day, number)) {
            // The fraction is added away from zero, so for a negative serial it also moves further
            // from day 0. It is added in two steps: 1234 microseconds add 1/86400000 of a day,
            // then 234/86400000000.
            const double side = number < 0 ? -1.0 : 1.0;
            m_var.date = number + side * (day.microsecond / 1000) / 86400000.0;
            m_var.date += side * (day.microsecond % 1000) / 86400000000.0;
        }
        break;
    }
    case VT_BSTR: {
        const std::u16string_view text = value.text_view();
        // A length-based allocation that also handles an empty text; a null result means memory
        // ran out.
        m_var.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (!m_var.bstrVal)
            throw std::bad_alloc();
        break;
    }
    case VT_UI1_ARRAY: {
        const std::vector<std::uint8_t>& bytes = value.get_binary();
        // A zero-based, one-dimensional byte array. An empty vector gives zero elements, and the
        // copy is skipped.
        m_var.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
        if (!m_var.parray)
            throw std::bad_alloc();
        if (!bytes.empty())
            std::memcpy(m_var.parray->pvData, bytes.data(), bytes.size());
        break;
    }
    default:
        break;
    }
    // Set after the switch; a kind with no case keeps its own vt over a union the switch never
    // wrote.
    m_var.vt = kind;
}

transitional_variant::~transitional_variant()
{
    // The array first: the plain array code is not one VariantClear knows.
    if (m_var.vt == VT_UI1_ARRAY) {
        SafeArrayDestroy(m_var.parray);
        // Resetting vt makes the VariantClear below do nothing more with the destroyed array.
        m_var.vt = VT_EMPTY;
    }
    VariantClear(&m_var);
}

} // namespace

// The DAO type a new column of this kind and size is created with. Smaller integer kinds go up one
// size: VT_I1 becomes Integer, VT_UI2 becomes Long, and VT_UI4 and the 64-bit kinds become Double.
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
        // A detail of 1 gives a timestamp and 3 a time; any other detail gives a date.
        return detail == 1 ? dbTimeStamp : detail == 3 ? dbTime : dbDate;
    case VT_BSTR:
        // Sizes 1 to 255 give Text. A size of 0, a negative size or anything longer, such as 256,
        // gives Memo.
        return size >= 1 && size <= 255 ? dbText : dbMemo;
    case VT_BOOL:
        return dbBoolean;
    case VT_UI1:
        return dbByte;
    case VT_BLOB:
    case VT_BLOB_OBJECT:
    case VT_UI1_ARRAY:
        // The same size split as text: 1 to 255 gives Binary, and anything else gives LongBinary.
        return size >= 1 && size <= 255 ? dbBinary : dbLongBinary;
    default:
        // A kind with no DAO type throws here; in initialize this happens before any field for
        // that column is created.
        throw ole_type_exception();
    }
}

ole_variant dao_get_valid_variant(const ole_variant& value)
{
    const char* trace = nullptr;
    switch (value.get_vt()) {
    case VT_I1:
        trace = "Converting VT_I1 value to short";
        break;
    case VT_UI2:
        trace = "Converting VT_UI2 value to integer";
        break;
    case VT_UI4:
        trace = "Converting VT_UI4 value to double";
        break;
    case VT_I8:
    case VT_UI8:
        trace = "Converting BIGINT value to double";
        break;
    default:
        // A value of any other kind comes back unchanged.
        return value;
    }
    TK_TRACE(1, "%s", trace);
    // Straight from the number: every source kind here fits its target
    // exactly, except a 64-bit one, which becomes the nearest double (ties
    // to even), as its decimal text would.
    ole_variant result;
    switch (value.get_vt()) {
    case VT_I1:
        result = ole_variant(static_cast<short>(value.get_i8()));
        break;
    case VT_UI2:
        result = ole_variant(static_cast<int>(value.get_ui8()));
        break;
    case VT_UI4:
        // The cast to 32 bits drops anything above them before the value is widened.
        result = ole_variant(static_cast<double>(static_cast<std::uint32_t>(value.get_ui8())));
        break;
    case VT_I8:
        // Values beyond 2^53 round; for example, 9007199254740993 becomes 9007199254740992.
        result = ole_variant(static_cast<double>(value.get_i8()));
        break;
    default:
        // Only VT_UI8 reaches this case, since the first switch returned for every other kind.
        result = ole_variant(static_cast<double>(value.get_ui8()));
        break;
    }
    TK_TRACE(1, ">>> %s", result.to_string().c_str());
    return result;
}

std::wstring quote_def_value(const std::wstring& text)
{
    // Every quote inside is doubled and the whole text is wrapped in quotes, so a"b becomes
    // "a""b".
    return L"\"" + replace_all(text, L"\"", L"\"\"") + L"\"";
}

// ---------------------------------------------------------------- recordset

dao_recordset::dao_recordset(const std::wstring& name, ole_com_ptr<DAORecordset> recordset,
                             ole_com_ptr<DAOTableDef> tabledef)
    : udb_recordset(name, L"", true), m_recordset(std::move(recordset)), m_tabledef(std::move(tabledef))
{
    TK_WTRACE(2, L"dao_recordset::dao_recordset(%s)", name.c_str());
    TK_ASSERT(m_recordset);
    long count = 0;
    // The count comes from the TableDef; append_record adds one for each row it writes.
    dao_exception::check(m_tabledef->get_RecordCount(&count));
    m_row_count = static_cast<std::int32_t>(count);
    TK_TRACE(1, "Got records count: %d", m_row_count);
    // Fills m_schema and m_items, which append_record and put index by column number.
    init_schema();
    TK_TRACE(2, "dao_recordset::init_indexes");
    TK_TRACE(1, "Got %d indexes", 0);
    VARIANT_BOOL eof = VARIANT_TRUE;
    dao_exception::check(m_recordset->get_EOF(&eof));
    // Records whether the freshly opened recordset has no row at its position.
    m_eof = eof != VARIANT_FALSE;
}

dao_recordset::~dao_recordset()
{
    try {
        close();
    } catch (const std::exception& e) {
        TK_TRACE(2, "Failed to close the recordset: %s", e.what());
    }
}

void dao_recordset::close()
{
    if (m_closed || !m_recordset)
        return;
    // Set before Close, so a failing Close is not tried again by the destructor.
    m_closed = true;
    dao_exception::check(m_recordset->Close());
}

void dao_recordset::init_schema()
{
    TK_TRACE(2, "dao_recordset::init_schema");
    TK_ASSERT(m_tabledef);
    ole_com_ptr<DAOFields> fields;
    dao_exception::check(m_tabledef->get_Fields(fields.out()));
    TK_ASSERT(fields);
    short count = 0;
    dao_exception::check(fields->get_Count(&count));
    for (short i = 0; i < count; ++i) {
        ole_com_ptr<DAOField> field;
        dao_exception::check(fields->get_Item(dao_arg_short(i), field.out()));
        TK_ASSERT(field);
        short type = 0;
        dao_exception::check(field->get_Type(&type));
        VARIANT raw;
        VariantInit(&raw);
        // Only a text default is used. The VARIANT is cleared right after, before any later call
        // can throw.
        dao_exception::check(field->get_DefaultValue(&raw));
        std::wstring text;
        if (raw.vt == VT_BSTR)
            text = bstr_to_wstring(raw.bstrVal);
        VariantClear(&raw);
        TK_WTRACE(1, L"Field #%d: DAO type=%d, default value=%s", static_cast<int>(i), static_cast<int>(type),
                  text.c_str());
        text = unquote_default(std::move(text));
        // An empty text, whether no default or a non-text one, gives an empty value. Otherwise the
        // text becomes a value of the kind dao_kind_of gives for the field's DAO type.
        const ole_variant default_value =
            text.empty() ? ole_variant() : ole_variant::from_wstring(text, dao_kind_of(type));
        auto column = std::make_unique<dao_field>(field.get(), default_value);
        // The column's name, in column order; put passes it as the column key to put_Collect.
        m_items.emplace_back(column->get_name());
        m_schema.add_field(std::move(column));
    }
    TK_TRACE(2, "End of dao_recordset::init_schema");
}

void dao_recordset::append_record(udb_record& record)
{
    TK_TRACE(1, "dao_recordset::append_record");
    TK_ASSERT(!m_closed);
    // Checked before the values are converted: a longer record has values
    // without a column to take their kind from.
    if (record.size() != m_schema.size())
        throw tk_exception("The structures of data source does not conform to the destination table.",
                           tk_level_item);
    // A text in a date column is what its writer could not make a date of,
    // in a number column (a sheet's numbers are doubles) possibly the digits
    // of an integer a double cannot hold, which the sheet keeps as text; a
    // cell holds text whatever its column, and the driver reads a number
    // from any other.
    for (std::size_t i = 0; i < record.size(); ++i) {
        const VARTYPE type = m_schema.at(i).get_type();
        // A text in a date or double column is left as text. Every other value is converted to its
        // column's kind; for example, an integer in a VT_R8 column becomes a double.
        if (!(record.at(i).get_vt() == VT_BSTR && (type == VT_DATE || type == VT_R8)))
            record.at(i).change_type(type);
    }
    // AddNew opens a blank row, the values fill its buffer, and Update writes it.
    dao_exception::check(m_recordset->AddNew());
    TK_TRACE(1, "\tAdd blank DAO record");
    for (std::size_t i = 0; i < record.size(); ++i)
        set_value(i, m_schema.at(i), record.at(i));
    // A regular update with Force set to false.
    dao_exception::check(m_recordset->Update(dbUpdateRegular, VARIANT_FALSE));
    // Counted once the row is really in the sheet.
    ++m_row_count;
    TK_TRACE(1, "Commit new record into database");
}

void dao_recordset::set_value(std::size_t column, const udb_schema_field& field, udb_field& value)
{
    const VARTYPE kind = value.get_vt();
    TK_WTRACE(1, L"\tAdd field '%s', type=%08X (value=%s)", field.get_name().c_str(), static_cast<unsigned>(kind),
              value.to_wstring().c_str());
    // An empty or null value in a not-null column is written as the column's kind made from an
    // empty text.
    if (field.is_not_null() && (kind == VT_EMPTY || kind == VT_NULL)) {
        TK_TRACE(1, "Got NULL value for not null field");
        put(column, transitional_variant(ole_variant::from_wstring(L"", field.get_type())).get());
        return;
    }
    if (kind == VT_DATE) {
        VARIANT day;
        // A date within date_variant's bounds is written as a serial directly; any other date is
        // written from its text.
        if (date_variant(value.get_date(), value.get_date_microseconds(), day)) {
            put(column, day);
            return;
        }
        std::wstring text = value.to_wstring();
        // An all-zero date part is replaced by day 0 before the text is parsed.
        if (text.find(L"0000-00-00") != std::wstring::npos) {
            TK_TRACE(1, "Null date has been found");
            text = replace_all(std::move(text), L"0000-00-00", L"1899-12-30");
        }
        put(column, transitional_variant(ole_variant::from_wstring(text, VT_DATE)).get());
        return;
    }
    // These five kinds are converted by dao_get_valid_variant first.
    if (kind == VT_I1 || kind == VT_UI2 || kind == VT_UI4 || kind == VT_I8 || kind == VT_UI8) {
        put(column, transitional_variant(dao_get_valid_variant(value)).get());
        return;
    }
    put(column, transitional_variant(value).get());
}

void dao_recordset::put(std::size_t column, const VARIANT& value)
{
    // The column is addressed by its name.
    if (SUCCEEDED(m_recordset->put_Collect(m_items[column].variant(), value)))
        return;
    try {
        // raise always throws. Only a dao_exception carrying record_too_large is absorbed; any
        // other dao_exception is rethrown, and a fatal tk_exception passes through the catch
        // untouched.
        dao_exception::raise();
    } catch (const dao_exception& e) {
        if (e.number() != jet::err::record_too_large)
            throw;
        TK_TRACE(2, "%s", e.what());
    }
    VARIANT empty;
    VariantInit(&empty);
    // The column is written empty instead, so the row is kept without that value. A failure of
    // this second write raises.
    dao_exception::check(m_recordset->put_Collect(m_items[column].variant(), empty));
}

// ---------------------------------------------------------------- columns

dao_schema_initializer::dao_schema_initializer(DAOTableDef* tabledef, const udb_schema& fields)
    : m_tabledef(tabledef)
{
    TK_TRACE(2, "dao_schema_initializer::ctor");
    // The validator is built from the whole input schema.
    dao_fn_validator validator(fields);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const udb_schema_field& in = fields.at(i);
        const std::wstring& old_name = in.get_name();
        // An accepted name is kept. A rejected one gets a generated name, which is marked used and
        // recorded in m_names as an old/new pair.
        const bool keep = validator.is_acceptable(old_name);
        const std::wstring name = keep ? old_name : validator.get_safe_name(old_name);
        auto column = std::make_unique<udb_schema_field>(in.get_size(), name, in.get_type(), in.is_not_null(),
                                                         in.is_auto_increment(), in.get_default(),
                                                         in.get_type_detail());
        // The copy also carries the column's number format.
        column->set_number_format(in.get_number_format());
        m_schema.add_field(std::move(column));
        if (!keep) {
            TK_WTRACE(2, L"Store generated column name '%s'", name.c_str());
            validator.add_used_name(name);
            m_names.add(old_name, name);
        }
        // Each final name, kept or generated, is registered as restricted before the next column
        // is checked.
        validator.add_restricted_name(name);
    }
}

void dao_schema_initializer::initialize()
{
    TK_TRACE(2, "dao_schema_initializer::initialize");
    TK_ASSERT(m_tabledef != nullptr);
    ole_com_ptr<DAOFields> fields;
    dao_exception::check(m_tabledef->get_Fields(fields.out()));
    TK_ASSERT(fields);
    // Sums the declared sizes for the trace only; nothing is limited by it.
    std::int64_t total = 0;
    for (std::size_t i = 0; i < m_schema.size(); ++i) {
        const udb_schema_field& column = m_schema.at(i);
        const short type = dao_type_of(column.get_type(), column.get_size(), column.get_type_detail());
        total += column.get_size();
        TK_TRACE(1, "Field #%d, type=%d, size=%d, total size=%lld", static_cast<int>(i),
                 static_cast<int>(column.get_type()), column.get_size(), static_cast<long long>(total));
        const dao_bstr name(column.get_name());
        ole_com_ptr<DAOField> field;
        dao_exception::check(m_tabledef->CreateField(name.variant(), dao_arg_long(type),
                                                     dao_arg_long(column.get_size()), field.out()));
        if (!field)
            throw tk_exception("Unknown exception", tk_level_fatal);
        // The field is appended to Fields before Required, AllowZeroLength, Format and the default
        // are set on it.
        dao_exception::check(fields->Append(field.get()));
        dao_exception::check(field->put_Required(column.is_not_null() ? VARIANT_TRUE : VARIANT_FALSE));
        // Empty texts are allowed in every column, so an empty text is stored as such instead of
        // failing.
        dao_exception::check(field->put_AllowZeroLength(VARIANT_TRUE));
        if (!column.get_number_format().empty()) {
            const dao_bstr format(tk_ansi_to_wide(column.get_number_format()));
            dao_exception::check(field->put_Format(format.get()));
        }
        put_default(*field, column);
        // Auto-increment is set only on Long fields. The bit is OR'd into the current attributes
        // so the other bits stay.
        if (type == dbLong && column.is_auto_increment()) {
            long attributes = 0;
            dao_exception::check(field->get_Attributes(&attributes));
            dao_exception::check(field->put_Attributes(attributes | dbAutoIncrField));
        }
    }
}

void dao_schema_initializer::put_default(DAOField& field, const udb_schema_field& column)
{
    const ole_variant& value = column.get_default();
    const VARTYPE kind = value.get_vt();
    // No default, or a default whose text is empty, leaves the field without one.
    if (kind == VT_EMPTY || kind == VT_NULL)
        return;
    std::wstring text = value.to_wstring();
    if (text.empty())
        return;
    TK_WTRACE(1, L"Putting default value: (%d, %s)", static_cast<int>(column.get_type()), text.c_str());
    // Unsigned and 64-bit defaults are converted the way row values are.
    if (kind == VT_I1 || kind == VT_UI2 || kind == VT_UI4 || kind == VT_I8 || kind == VT_UI8) {
        dao_exception::check(field.put_DefaultValue(transitional_variant(dao_get_valid_variant(value)).get()));
        return;
    }
    // Columns that are neither text nor date take the default value itself.
    if (!is_text_like(column.get_type())) {
        dao_exception::check(field.put_DefaultValue(transitional_variant(value).get()));
        return;
    }
    if (column.get_type() == VT_DATE) {
        TK_TRACE(1, "Got DATE def value");
        // A date default is rewritten in ole_date's text form. One that ole_date does not accept
        // is dropped, leaving no default.
        text = ole_date(text).is_valid() ? ole_date(text).to_wstring() : std::wstring();
        TK_WTRACE(1, L"After canonization: %s", text.c_str());
        if (text.empty())
            return;
    }
    // Text and date defaults are stored quoted with inner quotes doubled; unquote_default removes
    // the outer pair when the definition is read back.
    const dao_bstr quoted(quote_def_value(text));
    dao_exception::check(field.put_DefaultValue(quoted.variant()));
}
