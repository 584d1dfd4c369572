// One table or one named user query, read for the destination: its row
// count, its schema (from the result metadata, refined for a table from the
// catalogue) and its records, handed on one page of 256 at a time.
//
// The rows come from ONE streamed statement per reading pass, so the server
// works once per table and a table changing under the reader can neither
// duplicate nor skip rows. The catalogue statements are sent before that
// statement is opened: a streamed result must be the only one on the
// connection. After the first page, the rows of a query or of a table of
// more than a few pages are fetched on a thread of their own, a few pages
// ahead of the caller (page_reader.h); the records and any error of the
// fetching reach the caller as if it fetched them itself, page by page.
// Layer mysql; it may use base and model.
#pragma once

#include "mysql/page_reader.h"
#include "mysql/source_database.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class sql_recordset : public udb_recordset {
public:
    struct table_tag {};
    // Over a table of database, known to the caller as name and to the
    // server as server_name (the two differ at most in letter case).
    sql_recordset(sql_database& database, const std::u16string& name, const std::u16string& server_name, table_tag);
    // Over a user query named name.
    sql_recordset(sql_database& database, const std::u16string& name, const std::u16string& sql);
    ~sql_recordset() override;

    // Internal error: the source is read only.
    void append_record(udb_record& record) override;
    // The record at the current position, valid until the next page is
    // loaded; null at the end.
    udb_record* get_record() override;
    // At the end when the statement's rows ran out; the row count (-1 for a
    // query, which is not run twice to count it) is a progress hint only.
    bool is_eof() const override;
    bool is_query() const override { return !m_sql.empty(); }
    void move_next() override;
    // Back by one within the current page only.
    void move_prev() override;
    // Back to the first row; the statement is sent again only when rows
    // beyond the first page have been read.
    void move_first() override;

    std::int32_t get_rec_count();

    // A table of at most this many rows is read without a thread of its own.
    static constexpr std::size_t fetch_alone_rows = 4 * sql_page_size;

private:
    void initialize();
    void read_indexes();
    void read_create_statement();
    void open_stream();
    void build_schema();
    void load_page();
    // Ends the fetching thread and gives up the statement's rest.
    void close_stream() noexcept;

    sql_database& m_database;
    std::u16string m_table; // the table's name as the server spells it
    std::int32_t m_row_position = 0;
    std::size_t m_page_position = 0;
    // Rows of the current page (a page of wide rows holds fewer).
    std::size_t m_page_rows = 0;
    // The current page; null before the first and after the last.
    std::unique_ptr<sql_page> m_page;
    // The statement the rows come from, and how many pages it has given.
    std::unique_ptr<sql_limited_query> m_stream;
    std::unique_ptr<sql_page_reader> m_reader;
    std::size_t m_pages_loaded = 0;
};
