// Implements column_values.h.
// Layer mysql; it may use base and model.

#include "mysql/column_values.h"

#include "base/text.h"
#include "base/trace.h"
#include "mysql/connection.h"
#include "mysql/helpers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

bool is_blob_type(int type) { return type >= MYSQL_TYPE_TINY_BLOB && type <= MYSQL_TYPE_BLOB; }

bool engine_blob_as_text()
{
    const sql_engine* const engine = sql_engine::instance_if_any();
    return engine != nullptr && engine->get_blob_as_text();
}

// Text from the server is UTF-8 whatever the locale; every character is
// kept, NUL characters included. Decoded once, straight into the value.
ole_variant text_variant(const char* data, unsigned long length)
{
    const std::string_view text(data, length);
    if (tk_trace_enabled(1)) {
        tk_trace(1, "get_variant(text)");
        tk_wtrace(1, u"Type=%d, src=%s", VT_BSTR, tk_utf8_to_u16(text).c_str());
    }
    return ole_variant::from_utf8(text);
}

// The bytes as "0x" and two hexadecimal digits each (of the first
// sql_hex_limit bytes: no cell shows more).
std::u16string hex_text(const char* data, unsigned long length)
{
    static constexpr char16_t digits[] = u"0123456789ABCDEF";
    const std::size_t n = std::min<std::size_t>(length, sql_hex_limit);
    std::u16string text(u"0x");
    text.reserve(2 + 2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

// Bytes of a binary column as text. A reader must tell which of the two
// forms a cell holds: it is the text the bytes spell when they are valid
// UTF-8 (the connection's character set) of printable characters (tab and
// line ends allowed) that does not begin with "0x"; otherwise it is their
// hexadecimal form "0x...". So the text "0x12" and the byte 0x12 give two
// cells, and an address held in BINARY(4) shows its bytes, not control
// characters. Never empty for bytes that are not.
std::u16string binary_as_text(const char* data, unsigned long length)
{
    std::u16string text;
    const bool readable = tk_utf8_to_u16_exact(std::string_view(data, length), text) &&
                          text.compare(0, 2, u"0x") != 0 && std::none_of(text.begin(), text.end(), [](char16_t c) {
                              return (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || c == 0x7F;
                          });
    return readable ? text : hex_text(data, length);
}

// A BIT(n) value arrives as n bits in big-endian bytes.
ole_variant read_bits(const char* data, unsigned long length)
{
    std::uint64_t value = 0;
    for (unsigned long i = 0; i < length; ++i)
        value = (value << 8) | static_cast<unsigned char>(data[i]);
    return ole_variant(value);
}

// Spatial values arrive in the server's internal binary form (a SRID and
// the well-known binary): bytes, whatever the connection's character set.
bool is_spatial_type(int type) { return type == MYSQL_TYPE_GEOMETRY; }

bool is_date_type(int type)
{
    return type == MYSQL_TYPE_DATE || type == MYSQL_TYPE_DATETIME || type == MYSQL_TYPE_TIMESTAMP;
}

// The digits at text[at, at + n) as a number; false when any is not a digit.
bool fixed_digits(std::string_view text, std::size_t at, std::size_t n, int& value)
{
    value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// The same text in whatever shape a scanner takes: one-digit fields,
// leading blanks. The fixed positions serve every text a server sends;
// this keeps any other reading as it was.
bool read_date_text(std::string_view view, int& year, int& month, int& mday, int& hour, int& minute, int& second,
                    std::string_view& rest)
{
    const std::string text(view);
    int used = 0;
    const int n = std::sscanf(text.c_str(), "%4d-%2d-%2d%n %2d:%2d:%2d%n", &year, &month, &mday, &used, &hour, &minute,
                              &second, &used);
    if (n != 3 && n != 6)
        return false;
    rest = view.substr(static_cast<std::size_t>(used));
    return true;
}

} // namespace

unsigned sql_fraction_us(std::string_view digits)
{
    // The fraction is cut, never rounded: a rounding could carry into the
    // second and from there into the next day, or out of the type's range
    // (a TIMESTAMP's last instant).
    unsigned us = 0;
    for (std::size_t i = 0; i < 6; ++i)
        us = us * 10 + (i < digits.size() && digits[i] >= '0' && digits[i] <= '9' ? unsigned(digits[i] - '0') : 0u);
    return us;
}

bool sql_read_server_date(std::string_view text, ole_datetime& day)
{
    int year = 0, month = 0, mday = 0, hour = 0, minute = 0, second = 0;
    std::string_view rest;
    const bool date_part = text.size() >= 10 && text[4] == '-' && text[7] == '-' && fixed_digits(text, 0, 4, year) &&
                           fixed_digits(text, 5, 2, month) && fixed_digits(text, 8, 2, mday);
    if (date_part && text.size() == 10) {
        rest = {};
    } else if (date_part && text.size() >= 19 && text[10] == ' ' && text[13] == ':' && text[16] == ':' &&
               fixed_digits(text, 11, 2, hour) && fixed_digits(text, 14, 2, minute) &&
               fixed_digits(text, 17, 2, second)) {
        rest = text.substr(19);
    } else {
        year = month = mday = hour = minute = second = 0;
        if (!read_date_text(text, year, month, mday, hour, minute, second, rest))
            return false;
    }
    if (month < 1 || month > 12 || mday < 1 || mday > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59)
        return false;
    if (!rest.empty() && (rest[0] != '.' || rest.find_first_not_of("0123456789", 1) != std::string_view::npos))
        return false;
    day = ole_datetime{};
    day.year = static_cast<std::uint16_t>(year);
    day.month = static_cast<std::uint16_t>(month);
    day.day = static_cast<std::uint16_t>(mday);
    day.hour = static_cast<std::uint16_t>(hour);
    day.minute = static_cast<std::uint16_t>(minute);
    day.second = static_cast<std::uint16_t>(second);
    day.microsecond = sql_fraction_us(rest.empty() ? rest : rest.substr(1));
    return true;
}

namespace {

// DATE, DATETIME and TIMESTAMP texts. The zero date ("0000-00-00", with or
// without a time) is no date: it stays the server's text, which a sheet
// writes only when dates become text (an empty cell otherwise). A date the value type cannot
// hold as a calendar day (a zero month or day, allowed by some SQL modes, or
// a day the month does not have) travels as the server's text, so the sheet
// shows what the server holds instead of another day or nothing.
ole_variant read_date(const char* data, unsigned long length)
{
    const std::string_view view(data, length);
    if (view.find_first_not_of("0-: .") == std::string_view::npos) {
        TK_TRACE(1, "Zero date kept as its text");
        return text_variant(data, length);
    }
    ole_datetime day{};
    if (sql_read_server_date(view, day) && ole_date_is_valid(day))
        return ole_variant(day);
    const std::string text(view);
    // Older servers send a TIMESTAMP as 14 digits.
    if (text.size() == 14 && text.find_first_not_of("0123456789") == std::string::npos) {
        ole_variant value = get_variant(VT_DATE, text);
        day = value.get_date();
        if (value.get_vt() == VT_DATE && day.month != 0 && day.day != 0 && ole_date_is_valid(day))
            return value;
    }
    TK_TRACE(1, "Date kept as text: %s", text.c_str());
    return text_variant(data, length);
}

// A DECIMAL holds up to 65 digits, the value type 28: a longer one becomes
// the nearest double, as a BIGINT does, rather than no value.
// The value type holds 28 digits and 28 decimals: a value with more would be
// rounded, the smallest down to 0.
bool fits_decimal_type(const std::string& text)
{
    constexpr std::size_t max_digits = 28;
    std::string_view digits(text);
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+'))
        digits.remove_prefix(1);
    const std::size_t point = digits.find('.');
    std::string_view whole = digits.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : digits.substr(point + 1);
    while (!whole.empty() && whole.front() == '0')
        whole.remove_prefix(1);
    while (!fraction.empty() && fraction.back() == '0')
        fraction.remove_suffix(1);
    return fraction.size() <= max_digits && whole.size() + fraction.size() <= max_digits;
}

ole_variant read_decimal(const char* data, unsigned long length)
{
    const std::string text(data, length);
    if (fits_decimal_type(text)) {
        ole_variant value = get_variant(VT_DECIMAL, text);
        if (value.get_vt() != VT_EMPTY || text.empty())
            return value;
    }
    TK_TRACE(1, "DECIMAL beyond the value type read as double: %s", text.c_str());
    return get_variant(VT_R8, text);
}

// A TIME that is not a time of day (negative, or 24 hours and more) cannot
// be a date value without losing days or its sign; it travels as the text
// the server sent, and the destination decides what it can show of it.
ole_variant read_time(const char* data, unsigned long length)
{
    const std::string_view text(data, length);
    if (sql_is_time_of_day(text)) {
        // The server's "hh:mm:ss[.ffffff]", with its fraction to the
        // microsecond; any other shape goes the general way.
        int hour = 0, minute = 0, second = 0;
        const bool fixed = text.size() >= 8 && text[2] == ':' && text[5] == ':' && fixed_digits(text, 0, 2, hour) &&
                           fixed_digits(text, 3, 2, minute) && fixed_digits(text, 6, 2, second) && minute < 60 &&
                           second < 60 && (text.size() == 8 || text[8] == '.');
        if (!fixed)
            return get_variant(VT_DATE, text);
        ole_datetime time{};
        time.hour = static_cast<std::uint16_t>(hour);
        time.minute = static_cast<std::uint16_t>(minute);
        time.second = static_cast<std::uint16_t>(second);
        time.microsecond = sql_fraction_us(text.size() > 9 ? text.substr(9) : std::string_view());
        return ole_variant(time);
    }
    TK_TRACE(1, "TIME beyond a day kept as text: %s", data);
    return text_variant(data, length);
}

} // namespace

bool sql_is_binary_string(int type, unsigned flags)
{
    const bool string_type = type == MYSQL_TYPE_VAR_STRING || type == MYSQL_TYPE_STRING || is_blob_type(type);
    return string_type && (flags & sql_flag_binary) != 0;
}

VARTYPE sql_column_kind(const MYSQL_FIELD& field, bool blob_as_text)
{
    const int type = static_cast<int>(field.type);
    const unsigned flags = sql_field_flags(field);
    if (type == MYSQL_TYPE_BIT && field.length > 1)
        return VT_UI8;
    if (sql_is_binary_string(type, flags) || is_spatial_type(type))
        return blob_as_text ? VT_BSTR : VT_BLOB;
    return sql_get_vartype(type, flags & 0xFF, blob_as_text);
}

ole_variant sql_read_value(const MYSQL_FIELD& field, const char* data, unsigned long length, bool blob_as_text)
{
    const int type = static_cast<int>(field.type);
    const unsigned flags = sql_field_flags(field);
    if (data != nullptr && type == MYSQL_TYPE_BIT && field.length > 1)
        return read_bits(data, length);
    if (data != nullptr && is_spatial_type(type)) {
        // Their bytes hold no text: as text they are always hexadecimal.
        if (blob_as_text)
            return ole_variant(hex_text(data, length));
        ole_variant value;
        value.attach_binary(reinterpret_cast<const std::uint8_t*>(data), length);
        return value;
    }
    if (data != nullptr && sql_is_binary_string(type, flags) && !is_blob_type(type)) {
        // BINARY and VARBINARY are bytes, as the BLOB types are.
        if (blob_as_text)
            return ole_variant(binary_as_text(data, length));
        ole_variant value;
        value.attach_binary(reinterpret_cast<const std::uint8_t*>(data), length);
        return value;
    }
    return get_variant(type, length, flags, data, blob_as_text);
}

unsigned sql_field_flags(const MYSQL_FIELD& field)
{
    constexpr unsigned binary_charset = 63;
    return field.charsetnr == binary_charset ? field.flags : field.flags & ~sql_flag_binary;
}

VARTYPE sql_get_vartype(int type, unsigned flags) { return sql_get_vartype(type, flags, engine_blob_as_text()); }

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
        // Read from the server's text, which shows the value as the client
        // does: a single-precision number widened would show other digits.
    case MYSQL_TYPE_DOUBLE:
        return VT_R8;
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_DATETIME:
        return VT_DATE;
    case MYSQL_TYPE_LONGLONG:
        return is_unsigned ? VT_UI8 : VT_I8;
    case MYSQL_TYPE_INT24:
        return VT_I4;
    case MYSQL_TYPE_YEAR:
        return VT_UI2;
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
    if (data == nullptr) {
        TK_TRACE(1, "process NULL-values");
        return ole_variant();
    }
    if (!is_blob_type(type)) {
        if (type == MYSQL_TYPE_TIME)
            return read_time(data, length);
        if (is_date_type(type))
            return read_date(data, length);
        if (type == MYSQL_TYPE_DECIMAL || type == MYSQL_TYPE_NEWDECIMAL)
            return read_decimal(data, length);
        const VARTYPE kind = sql_get_vartype(type, flags, blob_as_text);
        if (kind == VT_BSTR)
            return text_variant(data, length);
        // Read where the server's text lies, without a copy.
        return get_variant(kind, std::string_view(data, length));
    }
    if ((flags & sql_flag_binary) != 0 && !blob_as_text) {
        TK_TRACE(1, "Extract BINARY value");
        ole_variant value;
        value.attach_binary(std::vector<unsigned char>(data, data + length));
        return value;
    }
    TK_TRACE(1, "Extract TEXT value");
    if ((flags & sql_flag_binary) != 0)
        return ole_variant(binary_as_text(data, length));
    return text_variant(data, length);
}

ole_variant get_variant(VARTYPE kind, std::string_view text)
{
    TK_TRACE(1, "get_variant(char)");
    TK_TRACE(1, "Type=%d, src=%.*s", kind, static_cast<int>(text.size()), text.data());
    if (kind == VT_BOOL)
        return ole_variant(!text.empty() && text[0] != '\0');
    return ole_variant::from_string(text, kind);
}

sql_field::sql_field(const std::u16string& name, std::int32_t size, ole_variant&& value)
    : udb_field(name, size, std::move(value), false, false)
{
}

sql_field::sql_field(const std::u16string* held_name, std::int32_t size, ole_variant&& value)
    : udb_field(held_name, size, std::move(value))
{
}

sql_record::sql_record(unsigned n_fields, const MYSQL_FIELD* fields, const unsigned long* lengths, MYSQL_ROW row)
    : sql_record(n_fields, fields, lengths, row, engine_blob_as_text())
{
}

sql_columns sql_describe_columns(unsigned n_fields, const MYSQL_FIELD* fields)
{
    sql_columns columns;
    columns.names.reserve(n_fields);
    for (unsigned i = 0; i < n_fields; ++i)
        columns.names.push_back(tk_utf8_to_u16(std::string_view(fields[i].name, fields[i].name_length)));
    return columns;
}

sql_record::sql_record(unsigned n_fields, const MYSQL_FIELD* fields, const unsigned long* lengths, MYSQL_ROW row,
                       bool blob_as_text, const sql_columns* columns)
{
    TK_TRACE(1, "sql_record::ctor (n_fields=%d)", n_fields);
    TK_ASSERT(fields != nullptr || n_fields == 0);
    TK_ASSERT(row != nullptr && lengths != nullptr);
    TK_ASSERT(columns == nullptr || columns->names.size() == n_fields);
    for (unsigned i = 0; i < n_fields; ++i) {
        const MYSQL_FIELD& field = fields[i];
        const int type = static_cast<int>(field.type);
        TK_TRACE(1, "field #%d has type %d", i, type);
        const unsigned flags = sql_field_flags(field);
        TK_TRACE(1, "BINARY FLAG=%d", static_cast<int>(flags & sql_flag_binary));
        const char* const data = row[i];
        const std::int32_t size = data != nullptr ? static_cast<std::int32_t>(lengths[i]) : 0;
        if (tk_trace_enabled(1)) {
            const std::u16string name = tk_utf8_to_u16(std::string_view(field.name, field.name_length));
            if (data != nullptr && (type == MYSQL_TYPE_VAR_STRING || type == MYSQL_TYPE_STRING ||
                                    (is_blob_type(type) && ((flags & sql_flag_binary) == 0 || blob_as_text)))) {
                tk_trace(1, "Extract as Unicode");
                tk_wtrace(1, u"sql_field::ctor1(%s,%d,%d)", name.c_str(), type, size);
            } else {
                tk_trace(1, "Extract as ANSI");
                tk_wtrace(1, u"sql_field::ctor2(%s,%d,%d)", name.c_str(), type, size);
            }
        }
        ole_variant value = sql_read_value(field, data, lengths[i], blob_as_text);
        // A reader of many rows holds the names once, for all of them.
        if (columns != nullptr)
            add_field(std::make_unique<sql_field>(&columns->names[i], size, std::move(value)));
        else
            add_field(std::make_unique<sql_field>(tk_utf8_to_u16(std::string_view(field.name, field.name_length)), size,
                                                  std::move(value)));
    }
}

namespace {

// Whether every value of the column that is not NULL is read as its UTF-8
// text (whatever the value, unlike dates, times and decimals).
bool is_utf8_text_column(const MYSQL_FIELD& field, bool blob_as_text)
{
    const int type = static_cast<int>(field.type);
    const unsigned flags = sql_field_flags(field);
    if (is_blob_type(type))
        return (flags & sql_flag_binary) == 0;
    if ((type == MYSQL_TYPE_BIT && field.length > 1) || sql_is_binary_string(type, flags) || is_spatial_type(type) ||
        type == MYSQL_TYPE_TIME || is_date_type(type) || type == MYSQL_TYPE_DECIMAL || type == MYSQL_TYPE_NEWDECIMAL)
        return false;
    return sql_get_vartype(type, flags, blob_as_text) == VT_BSTR;
}

} // namespace

void sql_record::adopt(const sql_columns& columns)
{
    TK_ASSERT(columns.names.size() == size());
    for (std::size_t i = 0; i < size(); ++i)
        at(i).hold_name(&columns.names[i]);
}

void sql_record::refill(unsigned n_fields, const MYSQL_FIELD* fields, const unsigned long* lengths, MYSQL_ROW row,
                        bool blob_as_text)
{
    TK_TRACE(1, "sql_record::refill (n_fields=%d)", n_fields);
    TK_ASSERT(size() == n_fields);
    TK_ASSERT(row != nullptr && lengths != nullptr);
    // Traced, every value goes the way that traces it.
    const bool quiet = !tk_trace_enabled(1);
    for (unsigned i = 0; i < n_fields; ++i) {
        const char* const data = row[i];
        const std::int32_t size = data != nullptr ? static_cast<std::int32_t>(lengths[i]) : 0;
        udb_field& field = at(i);
        // A text replaces a text in the buffer it had.
        if (quiet && data != nullptr && field.get_vt() == VT_BSTR && is_utf8_text_column(fields[i], blob_as_text)) {
            field.assign_utf8(std::string_view(data, lengths[i]));
            field.set_size(size);
            continue;
        }
        field.set_value(sql_read_value(fields[i], data, lengths[i], blob_as_text), size);
    }
}
