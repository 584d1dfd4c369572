/*
 * Builds records from rows of the MySQL text protocol. For each column, sql_field_flags normalises
 * the flags, sql_get_vartype picks a value kind from the type and flags, and get_variant turns the
 * column's bytes into an ole_variant that becomes one sql_field. Whether BLOB columns are read as
 * text comes from the caller; when the caller does not pass it, the setting is read from the
 * engine instance on each call. sql_describe_columns lets a reader decode column names once per
 * result. Its TIME-as-text marks start all false and are the caller's to set before rows are
 * built.
 */
#include "SQL/sql_rec.h"

#include "SQL/sql_engi.h"
#include "SQL/sql_util.h"
#include "TK/tk_trace.h"
#include "TK/tk_utils.h"

#include <cstring>
#include <vector>

namespace {

// Relies on the four BLOB type codes from TINY_BLOB to BLOB being consecutive in the enum, as
// mysql.h defines them; VARCHAR and STRING fall outside the range.
bool is_blob_type(int type)
{
    return type >= MYSQL_TYPE_TINY_BLOB && type <= MYSQL_TYPE_BLOB;
}

// With no engine instance yet, BLOB columns are taken as binary.
bool engine_blob_as_text()
{
    const sql_engine* const engine = sql_engine::instance_if_any();
    return engine != nullptr && engine->get_blob_as_text();
}

// Text from the server is UTF-8 whatever the locale; it is read up to its
// first NUL, as a C string would be.
std::wstring decode_text(const char* data, unsigned long length)
{
    // Example: bytes "ab\0cd" with length 5 find the NUL at offset 2, so only "ab" is decoded;
    // with no NUL, all length bytes are used.
    const void* const nul = std::memchr(data, '\0', length);
    const std::size_t size = nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - data) : length;
    return tk_utf8_to_wide(std::string_view(data, size));
}

// A TIME that is not a time of day (negative, or 24 hours and more) cannot
// be a date value without losing days or its sign; it travels as the text
// the server sent, so the sheet shows what the server holds. (Readers of a
// table or query find such columns beforehand and read them as text
// throughout; this covers a value that came since.)
ole_variant read_time(const char* data, unsigned long length)
{
    const std::string_view text(data, length);
    // A time of day goes through the narrow-text VT_DATE conversion; anything else is decoded as
    // UTF-8 and kept as a string.
    if (sql_is_time_of_day(text))
        return get_variant(VT_DATE, std::string(text));
    TK_TRACE(1, "TIME beyond a day kept as text: %s", data);
    return get_variant(VT_BSTR, decode_text(data, length));
}

} // namespace

unsigned sql_field_flags(const MYSQL_FIELD& field)
{
    constexpr unsigned binary_charset = 63;
    // Only the BINARY bit is cleared; UNSIGNED, NOT NULL and the other bits pass through
    // unchanged.
    return field.charsetnr == binary_charset ? field.flags : field.flags & ~sql_flag_binary;
}

VARTYPE sql_get_vartype(int type, unsigned flags)
{
    // Reads the engine setting on each call, so a change to it affects the next column mapped.
    return sql_get_vartype(type, flags, engine_blob_as_text());
}

VARTYPE sql_get_vartype(int type, unsigned flags, bool blob_as_text)
{
    const bool is_unsigned = (flags & 0xFF & sql_flag_unsigned) != 0;
    switch (type) {
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
        return VT_DECIMAL;
    case MYSQL_TYPE_TINY:
        return is_unsigned ? VT_UI1 : VT_I1;
    case MYSQL_TYPE_SHORT:
        return is_unsigned ? VT_UI2 : VT_I2;
    case MYSQL_TYPE_LONG:
        return is_unsigned ? VT_UI4 : VT_I4;
    case MYSQL_TYPE_FLOAT:
        return VT_R4;
    case MYSQL_TYPE_DOUBLE:
        return VT_R8;
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_DATETIME:
        return VT_DATE;
    case MYSQL_TYPE_LONGLONG:
        return is_unsigned ? VT_UI8 : VT_I8;
    // INT24 ignores UNSIGNED: an unsigned 24-bit value still fits VT_I4.
    case MYSQL_TYPE_INT24:
        return VT_I4;
    case MYSQL_TYPE_YEAR:
        return VT_UI2;
    // BIT gives VT_BOOL; get_variant's narrow-text path makes it true when the first byte received
    // is nonzero.
    case MYSQL_TYPE_BIT:
        return VT_BOOL;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
        return blob_as_text ? VT_BSTR : VT_BLOB;
    default:
        // NULL, NEWDATE, VARCHAR, ENUM, SET, VAR_STRING, STRING, GEOMETRY
        // and anything newer.
        return VT_BSTR;
    }
}

ole_variant get_variant(int type, unsigned long length, unsigned flags, const char* data, bool blob_as_text)
{
    TK_TRACE(1, "get_variant(2), type=%d, lenght=%lu", type, length);
    // SQL NULL is checked first, so every type, TIME and BLOB included, gives an empty variant for
    // it.
    if (data == nullptr) {
        TK_TRACE(1, "process NULL-values");
        return ole_variant();
    }
    if (!is_blob_type(type)) {
        // TIME is handled before the kind lookup because sql_get_vartype would send every TIME
        // value to VT_DATE, durations included.
        if (type == MYSQL_TYPE_TIME)
            return read_time(data, length);
        const VARTYPE kind = sql_get_vartype(type, flags, blob_as_text);
        // Text kinds are decoded from UTF-8 and cut at a NUL; numeric, date and decimal kinds pass
        // the raw narrow text to the kind's string conversion.
        if (kind == VT_BSTR)
            return get_variant(VT_BSTR, decode_text(data, length));
        return get_variant(kind, std::string(data, length));
    }
    // Only BLOB types reach here. Raw bytes are kept only when the column is binary and BLOBs are
    // not read as text, so a BLOB-typed column without the BINARY flag yields a string even where
    // sql_get_vartype reports VT_BLOB.
    if ((flags & sql_flag_binary) != 0 && !blob_as_text) {
        TK_TRACE(1, "Extract BINARY value");
        ole_variant value;
        value.attach_binary(std::vector<unsigned char>(data, data + length));
        return value;
    }
    TK_TRACE(1, "Extract TEXT value");
    return get_variant(VT_BSTR, decode_text(data, length));
}

ole_variant get_variant(VARTYPE kind, const std::string& text)
{
    TK_TRACE(1, "get_variant(char)");
    TK_TRACE(1, "Type=%d, src=%s", kind, text.c_str());
    // True when the text is non-empty and its first character is not NUL, so a BIT byte of 0x01
    // gives true and 0x00 gives false.
    if (kind == VT_BOOL)
        return ole_variant(!text.empty() && text[0] != '\0');
    return ole_variant::from_string(text, kind);
}

ole_variant get_variant(VARTYPE kind, const std::wstring& text)
{
    TK_TRACE(1, "get_variant(wchar_t)");
    TK_WTRACE(1, L"Type=%d, src=%s", kind, text.c_str());
    // Same rule as the narrow overload, applied to the first wide character.
    if (kind == VT_BOOL)
        return ole_variant(!text.empty() && text[0] != L'\0');
    return ole_variant::from_wstring(text, kind);
}

sql_field::sql_field(const std::wstring& name, std::int32_t size, ole_variant&& value)
    : udb_field(name, size, std::move(value), false, false)
{
}

// Takes the BLOB setting from the engine at construction, decodes names for each row and reads no
// TIME column as text.
sql_record::sql_record(unsigned n_fields, const MYSQL_FIELD* fields, const unsigned long* lengths, MYSQL_ROW row)
    : sql_record(n_fields, fields, lengths, row, engine_blob_as_text())
{
}

sql_columns sql_describe_columns(unsigned n_fields, const MYSQL_FIELD* fields)
{
    sql_columns columns;
    columns.names.reserve(n_fields);
    for (unsigned i = 0; i < n_fields; ++i)
        columns.names.push_back(tk_utf8_to_wide(std::string_view(fields[i].name, fields[i].name_length)));
    // All false here; a reader that finds TIME columns holding durations sets their entries before
    // building records.
    columns.time_as_text.assign(n_fields, false);
    return columns;
}

sql_record::sql_record(unsigned n_fields, const MYSQL_FIELD* fields, const unsigned long* lengths, MYSQL_ROW row,
                       bool blob_as_text, const sql_columns* columns)
{
    TK_TRACE(1, "sql_record::ctor (n_fields=%d)", n_fields);
    TK_ASSERT(fields != nullptr || n_fields == 0);
    TK_ASSERT(row != nullptr && lengths != nullptr);
    // The precomputed columns must describe exactly n_fields columns, since names and marks are
    // indexed by column.
    TK_ASSERT(columns == nullptr || (columns->names.size() == n_fields && columns->time_as_text.size() == n_fields));
    for (unsigned i = 0; i < n_fields; ++i) {
        const MYSQL_FIELD& field = fields[i];
        const int type = static_cast<int>(field.type);
        TK_TRACE(1, "field #%d has type %d", i, type);
        const unsigned flags = sql_field_flags(field);
        TK_TRACE(1, "BINARY FLAG=%d", static_cast<int>(flags & sql_flag_binary));
        const std::wstring name =
            columns != nullptr ? columns->names[i] : tk_utf8_to_wide(std::string_view(field.name, field.name_length));
        const char* const data = row[i];
        // A NULL column gets size 0, whatever lengths holds for it.
        const std::int32_t size = data != nullptr ? static_cast<std::int32_t>(lengths[i]) : 0;
        // This branch only picks the trace message; the value is built below the same way in both
        // cases.
        if (data != nullptr && (type == MYSQL_TYPE_VAR_STRING || type == MYSQL_TYPE_STRING ||
                                (is_blob_type(type) && ((flags & sql_flag_binary) == 0 || blob_as_text)))) {
            TK_TRACE(1, "Extract as Unicode");
            TK_WTRACE(1, L"sql_field::ctor1(%s,%d,%d)", name.c_str(), type, size);
        } else {
            TK_TRACE(1, "Extract as ANSI");
            TK_WTRACE(1, L"sql_field::ctor2(%s,%d,%d)", name.c_str(), type, size);
        }
        // A column marked as TIME text is decoded as a string for every non-NULL value, whatever
        // its type; NULL still goes through get_variant and becomes empty.
        if (data != nullptr && columns != nullptr && columns->time_as_text[i])
            add_field(std::make_unique<sql_field>(name, size, get_variant(VT_BSTR, decode_text(data, lengths[i]))));
        else
            add_field(std::make_unique<sql_field>(name, size, get_variant(type, lengths[i], flags, data, blob_as_text)));
    }
}
