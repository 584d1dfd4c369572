// The MySQL database being converted: its table list, the recordsets over
// its tables and queries, and the two helpers that read results.
// Layer mysql; it may use base and model.
#pragma once

#include "model/database.h"
#include "mysql/column_values.h"
#include "mysql/query_check.h"

#include <mysql.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class sql_engine;

// Records handed on at a time: a reader never holds more than one page.
constexpr std::size_t sql_page_size = 256;
// A page also ends once its rows hold this many bytes (as received, at
// least one row a page): pages of wide rows stay small, so what is in
// flight between the server and the sheet is bounded by bytes, not rows.
constexpr std::size_t sql_page_bytes = 4u << 20;
using sql_page = std::array<std::unique_ptr<sql_record>, sql_page_size>;

class sql_database : public udb_database {
public:
    // Lists the tables of the current database of the engine's connection.
    sql_database(const std::u16string& name, sql_engine& engine, int mode);
    ~sql_database() override;

    // Not offered by a source database (internal error).
    std::unique_ptr<udb_recordset> create_table(const std::u16string& name, const udb_schema& schema,
                                                const udb_indexes& indexes) override;
    bool delete_tab(const std::u16string& name) override;

    // A table that is not in the list is an internal error.
    std::unique_ptr<udb_recordset> get_table(const std::u16string& name, int mode) override;
    std::unique_ptr<udb_recordset> get_query(const std::u16string& name, const std::u16string& sql, int mode) override;
    // Whether the server accepts the statement as one query that returns
    // rows, judged without running it (query_check.h); never raises.
    bool test_query(const std::u16string& sql) override;
    // The same judgement with its reason (the server's error for a refused
    // statement).
    sql_query_verdict judge_query(const std::u16string& sql, sql_refusal& refusal);
    // Every row of the statement, in memory; null for a statement without a
    // result. A refused statement raises sql_exception.
    std::unique_ptr<udb_recordset> query(const std::u16string& sql) override;

    // Remembers the order; the rows of the planned tables are counted a
    // batch at a time, in one statement (planned_count).
    void plan_tables(const std::vector<std::u16string>& names) override;
    // The row count of a planned table (the name as the server spells it),
    // counted with the next tables of the plan; none for a table not
    // planned, a view, or when the batch's statement was refused: the table
    // is then counted alone (count_rows).
    std::optional<std::int32_t> planned_count(const std::u16string& server_name);
    // A count is a progress hint and is never worth an item: it is bounded
    // in time and in lock wait on the server's side (a table locked by
    // another session, a slow view), a view is not counted (that would run
    // it twice), and a count that fails leaves the connection as the items
    // need it (made again when it was lost). -1 when there is no count.
    std::int32_t count_rows(const std::u16string& server_name);
    // Whether the name is a view's (as the server listed it).
    bool is_view(const std::u16string& server_name);
    // The statement bounded as a count is (on a MariaDB server, which has
    // per-statement limits; as it is on others).
    std::u16string bounded_count(const std::u16string& sql) const;
    // Tables counted by one statement at most.
    static constexpr std::size_t count_batch_tables = 32;
    // The longest a count may take or wait for a lock (and at most half the
    // read timeout).
    static constexpr unsigned count_time_limit_seconds = 10;

    sql_engine& get_engine() const { return m_engine; }
    MYSQL* handle() const;

    // Records a statement fetched on this thread has done with, kept for the
    // next statement's rows (a table of a few pages after another then
    // makes no records). At most two pages' worth; records of another
    // number of columns are let go.
    void keep_spare(std::unique_ptr<sql_record> record) noexcept;
    // A kept record of n_fields columns, or null.
    std::unique_ptr<sql_record> take_spare(unsigned n_fields);

    // The table's name as the server spells it; the name itself when the
    // list has no such table.
    std::u16string server_name(const std::u16string& name) const;

private:
    void count_batch(std::size_t first);
    // A count that failed: the connection is made again if it was lost.
    void after_failed_count() noexcept;

    sql_engine& m_engine;
    std::vector<std::unique_ptr<sql_record>> m_spare;
    // Planned tables in order (server names), how far they have been
    // counted, and the counts not yet asked for.
    std::vector<std::u16string> m_plan;
    std::size_t m_plan_counted = 0;
    std::unordered_map<std::u16string, std::int32_t> m_counts;
    std::optional<std::vector<std::u16string>> m_views;
};

// One streamed statement: "SELECT * FROM <table>" or the user's query text
// as it is. Its rows are fetched one page at a time (store_to); the
// statement is sent once, whatever the number of pages. While it lives no
// other statement can go over the connection. Destroying it before the
// rows ran out gives the rest up without reading it (sql_engine::
// abandon_result).
class sql_limited_query {
public:
    sql_limited_query(sql_database& database, const std::u16string& text, bool is_query);
    ~sql_limited_query();
    sql_limited_query(const sql_limited_query&) = delete;
    sql_limited_query& operator=(const sql_limited_query&) = delete;

    // Fills slots 0, 1, ... with the next rows until they run out or the
    // page is full (sql_page_size rows or sql_page_bytes), and empties the
    // slots after them; returns the number of rows stored. Fewer rows than
    // a page holds is no end: at_end() tells. Records this statement stored before are filled again,
    // not made anew. A connection lost in the middle raises sql_exception. With
    // stop set (from another thread) it returns before the next row. With
    // `spares` (on the thread that owns the database, never a reader's) the
    // records emptied out go to the database's spares, and new ones come
    // from there first.
    std::size_t store_to(sql_page* page, const std::atomic<bool>* stop = nullptr, bool spares = false);
    // The bytes of the rows the last store_to stored, as received.
    std::size_t bytes_stored() const { return m_bytes_stored; }
    // The connection was shut down under the stream (sql_page_reader::
    // stop): its rest is given up, even if its last row had come.
    void abandon() { m_at_end = false; }
    MYSQL* handle() const;

    // False for a statement without a result set (no columns, no rows).
    bool has_result() const { return m_result != nullptr; }
    // True once the statement's last row has been fetched.
    bool at_end() const { return m_at_end; }
    unsigned num_fields() const { return m_n_fields; }
    const MYSQL_FIELD* fields() const { return m_fields; }
    sql_columns& columns() { return m_columns; }

private:
    bool made_here(const sql_record* record) const;
    void start_query(const std::string& sql);
    void end_read_only() noexcept;

    sql_database& m_database;
    const bool m_blob_as_text;
    MYSQL_RES* m_result = nullptr;
    unsigned m_n_fields = 0;
    const MYSQL_FIELD* m_fields = nullptr;
    sql_columns m_columns;
    bool m_at_end = false;
    // The stream ended in an error (a connection lost or killed): no rows
    // come any more, and the connection is made again when it goes.
    bool m_broken = false;
    // A user's query runs in a read-only transaction, ended when it goes.
    bool m_read_only = false;
    std::size_t m_bytes_stored = 0;
};

// A small result held whole in memory: catalogue answers, counts, query().
class sql_tmp_recordset : public udb_recordset {
public:
    // Takes the result over, reads every row and frees it. A missing result
    // is an internal error.
    sql_tmp_recordset(MYSQL* mysql, MYSQL_RES* result, bool blob_as_text);
    ~sql_tmp_recordset() override;

    // Internal error: nothing is written through this recordset.
    void append_record(udb_record& record) override;
    udb_record* get_record() override;
    bool is_eof() const override;
    bool is_query() const override { return false; }
    void move_next() override { ++m_position; }
    void move_prev() override {}
    void move_first() override { m_position = 0; }

    std::size_t get_field_count() const { return m_n_fields; }

private:
    std::vector<std::unique_ptr<sql_record>> m_records;
    std::size_t m_position = 0;
    std::size_t m_n_fields = 0;
};
