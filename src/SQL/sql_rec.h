// From MySQL rows to records: which value kind each MySQL column type
// becomes, and how one column value of the text protocol is read.
#pragma once

#include "UDB/udb_sche.h"

#include <mysql.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Column flags of the result metadata that the source reads.
constexpr unsigned sql_flag_not_null = 0x1;
constexpr unsigned sql_flag_unsigned = 0x20;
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

// One column value as the server sent it: data is null for an SQL NULL.
ole_variant get_variant(int type, unsigned long length, unsigned flags, const char* data, bool blob_as_text);
// One text read as one kind.
ole_variant get_variant(VARTYPE kind, const std::string& text);
ole_variant get_variant(VARTYPE kind, const std::wstring& text);

// What a reader of many rows of one result works out once.
struct sql_columns {
    // The columns' names, decoded from UTF-8.
    std::vector<std::wstring> names;
    // TIME columns that hold durations (negative, or a day and more): every
    // value of such a column is read as the server's text, so the column is
    // text throughout. The other TIME columns hold times of day.
    std::vector<bool> time_as_text;
};
sql_columns sql_describe_columns(unsigned n_fields, const MYSQL_FIELD* fields);

// One column value of one row: name, byte length as received (0 for NULL),
// the value.
class sql_field : public udb_field {
public:
    sql_field(const std::wstring& name, std::int32_t size, ole_variant&& value);
};

// One row of a result, one sql_field per column in column order.
class sql_record : public udb_record {
public:
    // fields: the result's column descriptions (must be present); lengths
    // and row as mysql_fetch_lengths / mysql_fetch_row give them.
    sql_record(unsigned n_fields, const MYSQL_FIELD* fields, const unsigned long* lengths, MYSQL_ROW row);
    // columns: what the caller worked out once for all rows of the result
    // (null: names decoded here, no TIME column read as text).
    sql_record(unsigned n_fields, const MYSQL_FIELD* fields, const unsigned long* lengths, MYSQL_ROW row,
               bool blob_as_text, const sql_columns* columns = nullptr);
};

