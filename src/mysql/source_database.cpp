// Implements source_database.h.
// Layer mysql; it may use base and model.

#include "mysql/source_database.h"

#include "base/text.h"
#include "base/trace.h"
#include "model/query_text.h"
#include "mysql/connection.h"
#include "mysql/query_check.h"
#include "mysql/recordset.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <new>

namespace {

// A CALL answers with its result sets and then a status: the connection
// carries nothing else until every one of them has been read.
void drain_results(MYSQL* mysql) noexcept
{
    while (mysql_more_results(mysql) && mysql_next_result(mysql) == 0) {
        MYSQL_RES* const rest = mysql_use_result(mysql);
        if (rest != nullptr)
            mysql_free_result(rest);
    }
}

// The server takes a statement with a trailing ';' only where several may
// be sent at once; what the user typed runs without it.
std::u16string without_trailing_semicolons(std::u16string text)
{
    while (!text.empty() && (text.back() == u';' || std::iswspace(static_cast<wint_t>(text.back()))))
        text.pop_back();
    return text;
}

} // namespace

sql_database::sql_database(const std::u16string& name, sql_engine& engine, int mode)
    : udb_database(name, mode, false), m_engine(engine)
{
    TK_WTRACE(2, u"sql_database::sql_database(%s, mode=%d)", name.c_str(), mode);
    // With each name's type: a view is never run only to be counted.
    m_engine.execute_utf8("SHOW FULL TABLES");
    MYSQL_RES* const result = mysql_store_result(handle());
    if (result == nullptr)
        throw sql_exception(handle());
    sql_tmp_recordset tables(handle(), result, false);
    m_views.emplace();
    for (tables.move_first(); !tables.is_eof(); tables.move_next()) {
        const udb_record& row = *tables.get_record();
        m_tables.push_back(row.at(0).to_wstring());
        if (row.size() > 1 && row.at(1).to_wstring() == u"VIEW")
            m_views->push_back(m_tables.back());
    }
}

sql_database::~sql_database() { tk_trace(2, "sql_database::~sql_database"); }

MYSQL* sql_database::handle() const { return m_engine.handle(); }

// The names of a kept record still point into the statement that let it go:
// nothing reads them before adopt() names the fields again.
void sql_database::keep_spare(std::unique_ptr<sql_record> record) noexcept
{
    if (!record || record->size() == 0)
        return;
    if (!m_spare.empty() && m_spare.back()->size() != record->size())
        m_spare.clear();
    if (m_spare.size() >= 2 * sql_page_size)
        return;
    try {
        m_spare.push_back(std::move(record));
    } catch (const std::bad_alloc&) {
        // Not kept: let go of here.
    }
}

std::unique_ptr<sql_record> sql_database::take_spare(unsigned n_fields)
{
    if (m_spare.empty() || n_fields == 0 || m_spare.back()->size() != n_fields)
        return nullptr;
    std::unique_ptr<sql_record> record = std::move(m_spare.back());
    m_spare.pop_back();
    return record;
}

std::unique_ptr<udb_recordset> sql_database::create_table(const std::u16string&, const udb_schema&, const udb_indexes&)
{
    // The MySQL source is never written to.
    TK_MAIL_ASSERT();
}

bool sql_database::delete_tab(const std::u16string&) { TK_MAIL_ASSERT(); }

std::unique_ptr<udb_recordset> sql_database::get_table(const std::u16string& name, int)
{
    TK_WTRACE(2, u"sql_database::get_table (%s)", name.c_str());
    TK_ASSERT(is_table_exist(name));
    return std::make_unique<sql_recordset>(*this, name, server_name(name), sql_recordset::table_tag{});
}

// The server compares table names as its file system does (with case on
// Linux): the statements use the name as the server lists it.
std::u16string sql_database::server_name(const std::u16string& name) const
{
    if (std::find(m_tables.begin(), m_tables.end(), name) != m_tables.end())
        return name;
    const std::size_t pos = find_table(name);
    return pos < m_tables.size() ? m_tables[pos] : name;
}

void sql_database::plan_tables(const std::vector<std::u16string>& names)
{
    m_plan.clear();
    m_counts.clear();
    m_plan_counted = 0;
    for (const std::u16string& name : names)
        if (is_table_exist(name))
            m_plan.push_back(server_name(name));
}

std::optional<std::int32_t> sql_database::planned_count(const std::u16string& server_name)
{
    auto counted = m_counts.find(server_name);
    if (counted == m_counts.end()) {
        // Counted with the tables after it, unless it is not planned or was
        // in a batch already.
        const auto planned =
            std::find(m_plan.begin() + static_cast<std::ptrdiff_t>(m_plan_counted), m_plan.end(), server_name);
        if (planned == m_plan.end())
            return std::nullopt;
        count_batch(static_cast<std::size_t>(planned - m_plan.begin()));
        counted = m_counts.find(server_name);
        if (counted == m_counts.end())
            return std::nullopt;
    }
    const std::int32_t count = counted->second;
    // Asked for once: a table read again is counted again.
    m_counts.erase(counted);
    return count;
}

// One statement counts the rows of the next tables of the plan. Counts are
// progress hints (the rows are read until the statement's rows end), so a
// count taken a few tables ahead serves as well as one taken just before.
void sql_database::count_batch(std::size_t first)
{
    const std::size_t end = std::min(m_plan.size(), first + count_batch_tables);
    m_plan_counted = end;
    std::vector<std::size_t> counted;
    for (std::size_t i = first; i < end; ++i)
        if (!is_view(m_plan[i]))
            counted.push_back(i);
    if (counted.size() < 2)
        return; // one table is counted alone, by its recordset
    std::u16string sql;
    for (const std::size_t i : counted) {
        if (!sql.empty())
            sql += u" UNION ALL ";
        sql += u"SELECT " + tk_to_u16string(i - first) + u", COUNT(*) FROM " + m_engine.quote_name(m_plan[i]);
    }
    std::unique_ptr<udb_recordset> result;
    try {
        result = query(bounded_count(sql));
    } catch (const sql_exception& e) {
        // A table of the batch cannot be counted (dropped since it was
        // listed, not readable, locked by another session): each is counted
        // alone.
        tk_trace(1, "Counting %zu tables at once refused: %s", counted.size(), e.what());
        after_failed_count();
        return;
    }
    if (!result)
        return;
    for (result->move_first(); !result->is_eof(); result->move_next()) {
        const udb_record& row = *result->get_record();
        if (row.size() < 2)
            continue;
        const long position = row.at(0).to_long();
        if (position >= 0 && static_cast<std::size_t>(position) < end - first)
            m_counts[m_plan[first + static_cast<std::size_t>(position)]] =
                static_cast<std::int32_t>(row.at(1).to_long());
    }
}

std::int32_t sql_database::count_rows(const std::u16string& server_name)
{
    if (const std::optional<std::int32_t> planned = planned_count(server_name))
        return *planned;
    if (is_view(server_name))
        return -1;
    try {
        const std::unique_ptr<udb_recordset> result =
            query(bounded_count(u"SELECT COUNT(*) FROM " + m_engine.quote_name(server_name)));
        if (!result || result->is_eof() || result->get_record()->size() == 0)
            return -1;
        return result->get_record()->at(0).to_long();
    } catch (const sql_exception& e) {
        tk_trace(1, "Counting the rows refused: %s", e.what());
        after_failed_count();
        return -1;
    }
}

void sql_database::after_failed_count() noexcept
{
    try {
        m_engine.reconnect_if_lost();
    } catch (const std::exception& e) {
        // The item's own statement then reports the lost server.
        tk_trace(1, "Cannot connect again after a count: %s", e.what());
    }
}

bool sql_database::is_view(const std::u16string& server_name)
{
    return m_views && std::find(m_views->begin(), m_views->end(), server_name) != m_views->end();
}

std::u16string sql_database::bounded_count(const std::u16string& sql) const
{
    // MariaDB 10.1.2 and later limit one statement's time and lock wait;
    // the bound stays well under the client's read timeout, so the server
    // answers (with an error) before the client gives the connection up.
    const char* const text = mysql_get_server_info(handle());
    const bool mariadb = text != nullptr && std::strstr(text, "MariaDB") != nullptr;
    if (!mariadb || m_engine.get_version() < 0x0A0102)
        return sql;
    const unsigned bound = std::clamp(m_engine.read_timeout() / 2, 1u, count_time_limit_seconds);
    const std::u16string seconds = tk_to_u16string(static_cast<int>(bound));
    return u"SET STATEMENT max_statement_time = " + seconds + u", lock_wait_timeout = " + seconds + u" FOR " + sql;
}

std::unique_ptr<udb_recordset> sql_database::get_query(const std::u16string& name, const std::u16string& sql, int)
{
    TK_WTRACE(2, u"sql_database::get_query (%s)", name.c_str());
    return std::make_unique<sql_recordset>(*this, name, sql);
}

bool sql_database::test_query(const std::u16string& sql)
{
    TK_WTRACE(2, u"sql_database::query(%s)", sql.c_str());
    // Judged without running it, as the conversion would send it: a query
    // may have effects on the server. Only a query is sent at all.
    if (!udb_is_query_text(std::u16string_view(sql)))
        return false;
    return sql_check_query(handle(), tk_u16_to_utf8(without_trailing_semicolons(sql)), sql_check_time_limit_seconds);
}

sql_query_verdict sql_database::judge_query(const std::u16string& sql, sql_refusal& refusal)
{
    return sql_judge_query(handle(), tk_u16_to_utf8(without_trailing_semicolons(sql)), sql_check_time_limit_seconds,
                           refusal);
}

std::unique_ptr<udb_recordset> sql_database::query(const std::u16string& sql)
{
    TK_WTRACE(2, u"sql_database::query(%s)", sql.c_str());
    m_engine.execute(sql);
    MYSQL_RES* const result = mysql_use_result(handle());
    if (mysql_errno(handle()) != 0)
        throw sql_exception(handle());
    if (result == nullptr) {
        drain_results(handle());
        return nullptr;
    }
    auto records = std::make_unique<sql_tmp_recordset>(handle(), result, m_engine.get_blob_as_text());
    drain_results(handle());
    return records;
}

sql_limited_query::sql_limited_query(sql_database& database, const std::u16string& text, bool is_query)
    : m_database(database), m_blob_as_text(database.get_engine().get_blob_as_text())
{
    tk_trace(1, "sql_database::sql_limited_query::sql_limited_query");
    sql_engine& engine = database.get_engine();
    // The whole table in one statement: its rows stream in as they are
    // fetched, page by page, and the server scans the table once.
    if (is_query) {
        start_query(tk_u16_to_utf8(without_trailing_semicolons(text)));
    } else {
        engine.execute(u"SELECT * FROM " + engine.quote_name(text));
    }
    m_result = mysql_use_result(database.handle());
    if (m_result == nullptr) {
        if (mysql_errno(database.handle()) != 0) {
            const sql_exception error(database.handle());
            end_read_only();
            throw error;
        }
        m_at_end = true;
        return;
    }
    m_n_fields = mysql_num_fields(m_result);
    m_fields = mysql_fetch_fields(m_result);
    m_columns = sql_describe_columns(m_n_fields, m_fields);
}

// A user's query is judged before it runs: one that gives no result set
// (an UPDATE, SELECT ... INTO OUTFILE, CALL) is refused unrun, as the
// wizard's Test Query refuses it. What runs runs in a read-only
// transaction, so a function it calls cannot change the server's data.
void sql_limited_query::start_query(const std::string& sql)
{
    // A statement that only looks like a query to the server (OPTIMIZE
    // TABLE returns rows) is refused before the server sees it.
    if (!udb_is_query_text(std::string_view(sql)))
        throw tk_exception(tk_u16_to_utf8(udb_not_a_query_text()), tk_level_item);
    MYSQL* const mysql = m_database.handle();
    sql_refusal refusal;
    switch (sql_judge_query(mysql, sql, sql_check_time_limit_seconds, refusal)) {
    case sql_query_verdict::accepted:
        break;
    case sql_query_verdict::refused:
        // As running it would have said.
        throw sql_exception(refusal.number, refusal.message);
    case sql_query_verdict::no_rows:
        throw tk_exception("The query gives no rows to convert (only a query with a result set, such as SELECT, "
                           "makes a sheet); it was not run.",
                           tk_level_item);
    case sql_query_verdict::has_parameters:
        throw tk_exception("The query has parameters (?); it was not run.", tk_level_item);
    }
    sql_engine& engine = m_database.get_engine();
    engine.execute_utf8("START TRANSACTION READ ONLY");
    m_read_only = true;
    try {
        engine.execute_utf8(sql);
    } catch (...) {
        end_read_only();
        throw;
    }
}

void sql_limited_query::end_read_only() noexcept
{
    if (!m_read_only)
        return;
    m_read_only = false;
    drain_results(m_database.handle());
    if (mysql_query(m_database.handle(), "ROLLBACK") != 0)
        tk_trace(1, "ROLLBACK refused: %s", mysql_error(m_database.handle()));
}

sql_limited_query::~sql_limited_query()
{
    if (m_result == nullptr) {
        drain_results(m_database.handle());
        end_read_only();
        return;
    }
    if (m_at_end && !m_broken) {
        mysql_free_result(m_result);
        drain_results(m_database.handle());
        end_read_only();
    } else {
        // The connection is made anew: its transaction went with it.
        m_read_only = false;
        m_database.get_engine().abandon_result(m_result);
    }
}

std::size_t sql_limited_query::store_to(sql_page* page, const std::atomic<bool>* stop, bool spares)
{
    TK_TRACE(1, "sql_database::sql_limited_query::store_to");
    TK_ASSERT(page != nullptr);
    m_bytes_stored = 0;
    std::size_t stored = 0;
    // Slots past the rows stored are emptied, whichever way this ends.
    struct empty_rest {
        sql_page& page;
        const std::size_t& stored;
        sql_database* keeper;
        ~empty_rest()
        {
            for (std::size_t i = stored; i < page.size(); ++i) {
                if (keeper != nullptr && page[i])
                    keeper->keep_spare(std::move(page[i]));
                page[i].reset();
            }
        }
    } rest{*page, stored, spares ? &m_database : nullptr};
    if (m_result == nullptr || m_at_end)
        return 0;
    while (stored < page->size() && m_bytes_stored < sql_page_bytes) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed))
            break;
        const MYSQL_ROW row = mysql_fetch_row(m_result);
        if (row == nullptr) {
            m_at_end = true;
            // The end of the rows and a broken stream look alike here; only
            // the error number tells them apart.
            if (mysql_errno(m_database.handle()) != 0) {
                // The items after this one need the connection: it is made
                // again when this statement goes, not left broken for them.
                m_broken = true;
                throw sql_exception(m_database.handle());
            }
            break;
        }
        const unsigned long* const lengths = mysql_fetch_lengths(m_result);
        for (unsigned i = 0; i < m_n_fields; ++i)
            m_bytes_stored += lengths[i];
        std::unique_ptr<sql_record>& slot = (*page)[stored++];
        // A record this statement made is filled again instead of made anew;
        // so is one an earlier statement let go of, once adopted.
        if (spares && !made_here(slot.get())) {
            if (slot && m_n_fields > 0 && slot->size() == m_n_fields) {
                slot->adopt(m_columns);
            } else if (std::unique_ptr<sql_record> spare = m_database.take_spare(m_n_fields)) {
                spare->adopt(m_columns);
                slot = std::move(spare);
            }
        }
        if (made_here(slot.get()))
            slot->refill(m_n_fields, m_fields, lengths, row, m_blob_as_text);
        else
            slot = std::make_unique<sql_record>(m_n_fields, m_fields, lengths, row, m_blob_as_text, &m_columns);
    }
    return stored;
}

bool sql_limited_query::made_here(const sql_record* record) const
{
    // Its fields are named by this statement's column list.
    return record != nullptr && record->size() == m_n_fields && m_n_fields > 0 &&
           &record->at(0).get_name() == &m_columns.names[0];
}

MYSQL* sql_limited_query::handle() const { return m_database.handle(); }

sql_tmp_recordset::sql_tmp_recordset(MYSQL* mysql, MYSQL_RES* result, bool blob_as_text) : udb_recordset(u"", u"", true)
{
    tk_trace(1, "sql_tmp_recordset::sql_tmp_recordset");
    tk_trace(1, "sql_tmp_recordset::initialize");
    TK_ASSERT(result != nullptr);
    const unsigned n_fields = mysql_num_fields(result);
    const MYSQL_FIELD* const fields = mysql_fetch_fields(result);
    m_n_fields = n_fields;
    try {
        while (const MYSQL_ROW row = mysql_fetch_row(result)) {
            m_records.push_back(
                std::make_unique<sql_record>(n_fields, fields, mysql_fetch_lengths(result), row, blob_as_text));
            ++m_row_count;
        }
    } catch (...) {
        mysql_free_result(result);
        throw;
    }
    if (mysql_errno(mysql) != 0) {
        const sql_exception error(mysql);
        mysql_free_result(result);
        throw error;
    }
    mysql_free_result(result);
}

sql_tmp_recordset::~sql_tmp_recordset() = default;

void sql_tmp_recordset::append_record(udb_record&) { TK_MAIL_ASSERT(); }

udb_record* sql_tmp_recordset::get_record()
{
    TK_ASSERT(!is_eof());
    return m_records[m_position].get();
}

bool sql_tmp_recordset::is_eof() const { return m_position >= m_records.size(); }
