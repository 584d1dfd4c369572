// Implements recordset.h.
// Layer mysql; it may use base and model.

#include "mysql/recordset.h"

#include "base/text.h"
#include "base/trace.h"
#include "mysql/connection.h"
#include "mysql/helpers.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace {

// A catalogue row too short for what is read from it.
[[noreturn]] void short_row()
{
    throw std::out_of_range("The server answered with a row that has fewer columns than asked for.");
}

// Non_unique comes as a number or as its text, depending on the server.
bool text_is_true(const std::string& text) { return !text.empty() && std::atol(text.c_str()) != 0; }

bool is_integer_type(int type)
{
    return type == MYSQL_TYPE_TINY || type == MYSQL_TYPE_SHORT || type == MYSQL_TYPE_INT24 || type == MYSQL_TYPE_LONG ||
           type == MYSQL_TYPE_LONGLONG;
}

std::int32_t type_detail(int type, unsigned flags)
{
    switch (type) {
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
        return 1;
    case MYSQL_TYPE_DATE:
        return 2;
    case MYSQL_TYPE_TIME:
        return 3;
    case MYSQL_TYPE_LONGLONG:
        return (flags & sql_flag_unsigned) != 0 ? 2 : 1;
    default:
        return 0;
    }
}

// Bytes a character of the field's text takes at most, as the server sent
// it: the result's character set, or the connection's where the client
// library does not know the set's number.
unsigned max_char_bytes(MYSQL* mysql, const MYSQL_FIELD& field)
{
    const MARIADB_CHARSET_INFO* const info = mariadb_get_charset_by_nr(field.charsetnr);
    if (info != nullptr && info->char_maxlen != 0)
        return info->char_maxlen;
    MY_CHARSET_INFO connection{};
    mysql_get_character_set_info(mysql, &connection);
    return connection.mbmaxlen != 0 ? connection.mbmaxlen : 1;
}

// The server states a column's declared size in its result metadata in its
// own units: a VARCHAR's length in bytes of the result's character set, a
// FLOAT(M,D)'s digits as length and decimals. A table's columns are given
// their declared sizes from it, as its definition reads: VARCHAR(30) holds
// 30 characters, and FLOAT(7,2) is a decimal of 7 digits with 2 decimals.
void declared_size(MYSQL* mysql, const MYSQL_FIELD& field, std::int32_t& size, VARTYPE& kind, std::int32_t& detail)
{
    constexpr unsigned binary_charset = 63;
    constexpr unsigned not_fixed_decimals = 31;
    const int type = static_cast<int>(field.type);
    if ((type == MYSQL_TYPE_VAR_STRING || type == MYSQL_TYPE_VARCHAR) && field.charsetnr != binary_charset) {
        size = static_cast<std::int32_t>(field.length / max_char_bytes(mysql, field));
        tk_trace(2, "Refining size for varchar: %d", size);
    } else if (type == MYSQL_TYPE_FLOAT && field.decimals < not_fixed_decimals) {
        const auto m = static_cast<std::int32_t>(field.length);
        const auto d = static_cast<std::int32_t>(field.decimals);
        tk_trace(2, "Refining type for FLOAT(%d,%d)", m, d);
        if (m != 0 && d != 0 && d < m) {
            kind = VT_DECIMAL;
            detail = (d & 0xFF) | ((m & 0xFF) << 8);
        }
    }
}

} // namespace

sql_recordset::sql_recordset(sql_database& database, const std::u16string& name, const std::u16string& server_name,
                             table_tag)
    : udb_recordset(name, u"", true), m_database(database), m_table(server_name)
{
    tk_trace(2, "sql_recordset::sql_recordset");
    initialize();
}

sql_recordset::sql_recordset(sql_database& database, const std::u16string& name, const std::u16string& sql)
    : udb_recordset(name, sql, true), m_database(database)
{
    tk_trace(2, "sql_recordset::sql_recordset");
    initialize();
}

sql_recordset::~sql_recordset()
{
    tk_trace(2, "sql_recordset::dtor");
    // An unfinished statement is given up here without reading its rest.
    close_stream();
}

void sql_recordset::close_stream() noexcept
{
    if (m_reader && m_reader->stop() && m_stream)
        m_stream->abandon();
    // The records name their fields by the stream's column list: they go
    // first, those fetched on this thread to the database's spares for the
    // next statement.
    if (m_page && !m_reader)
        for (std::unique_ptr<sql_record>& record : *m_page)
            m_database.keep_spare(std::move(record));
    m_page.reset();
    m_reader.reset();
    m_stream.reset();
}

void sql_recordset::initialize()
{
    tk_trace(2, "sql_recordset::initialize");
    m_database.get_engine().reconnect_after_loss();
    m_row_count = get_rec_count();
    tk_trace(1, "get_rec_count returns %d", m_row_count);
    // The catalogue first: once the rows stream, the connection carries
    // nothing else until they are read or given up.
    if (!is_query()) {
        read_indexes();
        read_create_statement();
    }
    open_stream();
    build_schema();
    load_page();
}

std::int32_t sql_recordset::get_rec_count()
{
    tk_trace(2, "sql_recordset::get_rec_count");
    // Counting a query would run it a second time: its count is unknown.
    if (is_query())
        return -1;
    return m_database.count_rows(m_table);
}

void sql_recordset::read_indexes()
{
    // No destination of this program carries indexes over (a sheet holds
    // none), so they serve the trace alone: without it they are not asked
    // for, one round trip less per table.
    if (!tk_trace_enabled(2))
        return;
    const std::unique_ptr<udb_recordset> result =
        m_database.query(u"SHOW INDEX FROM " + m_database.get_engine().quote_name(m_table));
    if (!result)
        return;
    for (result->move_first(); !result->is_eof(); result->move_next()) {
        const udb_record& row = *result->get_record();
        if (row.size() < 5)
            short_row();
        const bool unique = !text_is_true(row.at(1).to_string());
        const std::u16string name = row.at(2).to_wstring();
        const bool primary = name == u"PRIMARY";
        std::u16string column = row.at(4).to_wstring();
        TK_WTRACE(2, u"Got index '%s' (primary=%d, unique=%d)", name.c_str(), primary, unique);
        // Rows come in key order, so the columns of an index keep theirs.
        if (m_indexes.is_acceptable_name(name))
            m_indexes.add(udb_index(name, unique, primary, {std::move(column)}));
        else
            m_indexes.get_index(name).add_column(std::move(column));
    }
}

void sql_recordset::read_create_statement()
{
    sql_engine& engine = m_database.get_engine();
    if (!engine.has_foreign_keys())
        return;
    tk_trace(2, "Extracting foreign keys");
    // Foreign keys are not carried over: the relationships stay as they are,
    // and the statement's text is only traced. Without that trace its answer
    // has no use, so it is not asked for.
    if (!tk_trace_enabled(1))
        return;
    const std::unique_ptr<udb_recordset> result = m_database.query(u"SHOW CREATE TABLE " + engine.quote_name(m_table));
    if (!result)
        return;
    for (result->move_first(); !result->is_eof(); result->move_next()) {
        const udb_record& row = *result->get_record();
        if (row.size() == 0)
            short_row();
        const sql_fk_parser parser(row.at(row.size() - 1).to_string());
        tk_trace(1, "CREATE statement of %zu lines", parser.lines().size());
    }
}

void sql_recordset::open_stream()
{
    close_stream();
    m_pages_loaded = 0;
    m_stream = std::make_unique<sql_limited_query>(m_database, is_query() ? m_sql : m_table, is_query());
}

void sql_recordset::build_schema()
{
    const unsigned n_fields = m_stream->num_fields();
    const MYSQL_FIELD* const fields = m_stream->fields();
    const bool blob_as_text = m_database.get_engine().get_blob_as_text();
    for (unsigned i = 0; i < n_fields; ++i) {
        const MYSQL_FIELD& field = fields[i];
        const int type = static_cast<int>(field.type);
        tk_trace(1, "Processing field #%u", i + 1);
        tk_trace(2, "GOT FIELD: name=%s, type=%d, size=%lu", field.name, type, field.length);
        const unsigned flags = sql_field_flags(field);
        std::int32_t detail = type_detail(type, flags);
        VARTYPE kind = sql_column_kind(field, blob_as_text);
        std::int32_t size = static_cast<std::int32_t>(field.length);
        if (kind == VT_BLOB && (flags & sql_flag_binary) == 0 && type != MYSQL_TYPE_GEOMETRY) {
            tk_trace(2, "Change type from BLOB to TEXT");
            kind = VT_BSTR;
        } else if (type == MYSQL_TYPE_DECIMAL || type == MYSQL_TYPE_NEWDECIMAL) {
            tk_trace(1, "Scale/precision: (%u,%lu)", field.decimals, field.length);
            const std::int32_t precision = field.decimals != 0 ? size - 2 : size - 1;
            detail = static_cast<std::int32_t>(field.decimals & 0xFF) | ((precision & 0xFF) << 8);
        } else if ((field.flags & sql_flag_zerofill) != 0 && is_integer_type(type)) {
            // Shown with leading zeros to the declared width.
            detail |= static_cast<std::int32_t>(std::min<unsigned long>(field.length, 0xFF)) << 8;
        } else if (type == MYSQL_TYPE_YEAR) {
            // A year shows its four digits, as the server shows it: 0000 too.
            detail |= 4 << 8;
        }
        // A query's columns keep what the result says of them.
        if (!is_query())
            declared_size(m_database.handle(), field, size, kind, detail);
        m_schema.add_field(std::make_unique<udb_schema_field>(
            size, tk_utf8_to_u16(std::string_view(field.name, field.name_length)), kind,
            (field.flags & sql_flag_not_null) != 0, (field.flags & sql_flag_auto_increment) != 0, detail));
    }
}

void sql_recordset::load_page()
{
    ++m_pages_loaded;
    // The first page, and every page of a table known to be small, is
    // fetched here: handing a few pages to another thread and back costs
    // more than it saves. The rest are fetched ahead on the reader's thread,
    // which starts once the schema has been read from the statement's
    // metadata: from then on the connection is the reader's.
    const bool small = m_row_count >= 0 && m_row_count <= static_cast<std::int32_t>(fetch_alone_rows);
    if (!m_reader && (m_pages_loaded == 1 || small)) {
        if (!m_page)
            m_page = std::make_unique<sql_page>();
        // Fetched on this thread: records come from and go back to the
        // database's spares.
        m_page_rows = m_stream->store_to(m_page.get(), nullptr, true);
        if (m_page_rows == 0)
            m_page.reset();
        return;
    }
    if (!m_reader)
        m_reader = std::make_unique<sql_page_reader>(*m_stream);
    m_page_rows = m_reader->next(m_page);
    if (m_page_rows == 0)
        m_page.reset();
}

void sql_recordset::append_record(udb_record&) { TK_MAIL_ASSERT(); }

udb_record* sql_recordset::get_record()
{
    if (is_eof())
        return nullptr;
    return (*m_page)[m_page_position].get();
}

// The rows end where the statement's rows end: the count taken at opening
// is a hint for the progress display only, so rows added since are read too.
bool sql_recordset::is_eof() const { return !m_page || m_page_position >= m_page_rows; }

void sql_recordset::move_next()
{
    if (m_page_position + 1 < m_page_rows) {
        ++m_page_position;
    } else {
        load_page();
        m_page_position = 0;
    }
    ++m_row_position;
}

void sql_recordset::move_prev()
{
    if (m_row_position == 0)
        return;
    --m_row_position;
    if (m_page_position > 0)
        --m_page_position;
}

void sql_recordset::move_first()
{
    m_row_position = 0;
    m_page_position = 0;
    // The first page is still in hand: nothing to send again.
    if (m_stream && m_pages_loaded == 1)
        return;
    m_page.reset();
    open_stream();
    load_page();
}
