// From MySQL rows to records: which value kind each MySQL column type
// becomes, and how one column value of the text protocol is read.
// Layer mysql; it may use base and model.
#pragma once

#include "model/schema.h"

#include <mysql.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Column flags of the result metadata that the source reads.
constexpr unsigned sql_flag_not_null = 0x1;
constexpr unsigned sql_flag_unsigned = 0x20;
constexpr unsigned sql_flag_zerofill = 0x40;
constexpr unsigned sql_flag_binary = 0x80;
constexpr unsigned sql_flag_auto_increment = 0x200;

// The column's flags, with the BINARY flag only for columns of the binary
// character set: servers also set it for text in a binary collation
// (utf8mb4_bin, JSON), which is text all the same.
unsigned sql_field_flags(const MYSQL_FIELD& field);

// The kind a column of MySQL type `type` gets; flags are the column's flags
// (only the UNSIGNED bit counts). The BLOB types give VT_BLOB, or VT_BSTR
// while the engine reads BLOBs as text.
VARTYPE sql_get_vartype(int type, unsigned flags);
VARTYPE sql_get_vartype(int type, unsigned flags, bool blob_as_text);

// A binary column turned into text shows at most this many bytes as hex.
constexpr std::size_t sql_hex_limit = 0x50000;

// True for the string and BLOB types of the binary character set (BINARY,
// VARBINARY, the BLOBs): bytes, not text.
bool sql_is_binary_string(int type, unsigned flags);
// The kind of a column from its whole description: BIT(n) with n > 1 is a
// number (VT_UI8), BIT(1) a boolean; binary strings are VT_BLOB (VT_BSTR
// while BLOBs are read as text); every other type as sql_get_vartype.
VARTYPE sql_column_kind(const MYSQL_FIELD& field, bool blob_as_text);
// One value of a column with that description; data is null for NULL.
ole_variant sql_read_value(const MYSQL_FIELD& field, const char* data, unsigned long length, bool blob_as_text);

// The server's own text of a DATE, DATETIME or TIMESTAMP value,
// "YYYY-MM-DD[ hh:mm:ss[.ffffff]]", read into a calendar day by its fixed
// positions (any other shape is left to the general reading); false for a
// month, day or time out of range. A fraction is kept to the microsecond:
// its milliseconds in wMilliseconds, the microseconds beyond them in
// extra_microseconds when asked for.
bool sql_read_server_date(std::string_view text, ole_datetime& day);
// The microseconds of the digits after a second's point ("5" is 500 000,
// "999999" is 999 999); digits beyond the sixth are cut.
unsigned sql_fraction_us(std::string_view digits);

// One column value as the server sent it: data is null for an SQL NULL.
ole_variant get_variant(int type, unsigned long length, unsigned flags, const char* data, bool blob_as_text);
// One text read as one kind.
ole_variant get_variant(VARTYPE kind, std::string_view text);

// What a reader of many rows of one result works out once.
struct sql_columns {
    // The columns' names, decoded from UTF-8.
    std::vector<std::u16string> names;
};
sql_columns sql_describe_columns(unsigned n_fields, const MYSQL_FIELD* fields);

// One column value of one row: name, byte length as received (0 for NULL),
// the value.
class sql_field : public udb_field {
public:
    sql_field(const std::u16string& name, std::int32_t size, ole_variant&& value);
    // The name held by the result's column list (sql_columns), not copied.
    sql_field(const std::u16string* held_name, std::int32_t size, ole_variant&& value);
};

// One row of a result, one sql_field per column in column order.
class sql_record : public udb_record {
public:
    // fields: the result's column descriptions (must be present); lengths
    // and row as mysql_fetch_lengths / mysql_fetch_row give them.
    sql_record(unsigned n_fields, const MYSQL_FIELD* fields, const unsigned long* lengths, MYSQL_ROW row);
    // columns: what the caller worked out once for all rows of the result
    // (null: names decoded here); the fields then use its names, which must
    // outlive the record.
    sql_record(unsigned n_fields, const MYSQL_FIELD* fields, const unsigned long* lengths, MYSQL_ROW row,
               bool blob_as_text, const sql_columns* columns = nullptr);

    // Fills the record again with another row of the same result, reusing
    // its fields (a reader of many rows allocates its records once).
    void refill(unsigned n_fields, const MYSQL_FIELD* fields, const unsigned long* lengths, MYSQL_ROW row,
                bool blob_as_text);
    // Takes the record over for another result of as many columns: its
    // fields are named by `columns` from now on (then refill it).
    void adopt(const sql_columns& columns);
};
