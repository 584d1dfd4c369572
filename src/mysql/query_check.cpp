// Implements query_check.h.
// Layer mysql; it may use base and model.

#include "mysql/query_check.h"

#include "base/trace.h"

namespace {

// Sends a statement that returns nothing; true when the server took it.
bool run_quiet(MYSQL* mysql, const std::string& sql)
{
    if (mysql_real_query(mysql, sql.data(), sql.size()) != 0) {
        tk_trace(1, "sql_check_query: %s refused: %s", sql.c_str(), mysql_error(mysql));
        return false;
    }
    if (MYSQL_RES* const result = mysql_store_result(mysql))
        mysql_free_result(result);
    return true;
}

// Frees the prepared statement on every path.
class statement {
public:
    explicit statement(MYSQL* mysql) : m_stmt(mysql_stmt_init(mysql)) {}
    ~statement()
    {
        if (m_stmt != nullptr)
            mysql_stmt_close(m_stmt);
    }
    statement(const statement&) = delete;
    statement& operator=(const statement&) = delete;

    MYSQL_STMT* get() const { return m_stmt; }

private:
    MYSQL_STMT* const m_stmt;
};

} // namespace

bool sql_check_query(MYSQL* mysql, const std::string& text, unsigned time_limit_seconds) noexcept
{
    sql_refusal ignored;
    return sql_judge_query(mysql, text, time_limit_seconds, ignored) == sql_query_verdict::accepted;
}

sql_query_verdict sql_judge_query(MYSQL* mysql, const std::string& text, unsigned time_limit_seconds,
                                  sql_refusal& refusal) noexcept
{
    tk_trace(1, "sql_check_query");
    try {
        // Preparing takes the tables' metadata locks; a table being altered
        // by another session must not hold the dialog for the server's
        // default wait of a year.
        const bool limited = run_quiet(mysql, "SET @tablyra_lock_wait = @@SESSION.lock_wait_timeout, "
                                              "SESSION lock_wait_timeout = " +
                                                  std::to_string(time_limit_seconds));
        sql_query_verdict verdict = sql_query_verdict::refused;
        {
            const statement stmt(mysql);
            if (stmt.get() == nullptr) {
                tk_trace(1, "sql_check_query: no statement handle");
                refusal = {mysql_errno(mysql), mysql_error(mysql)};
            } else if (mysql_stmt_prepare(stmt.get(), text.data(), text.size()) != 0) {
                tk_trace(1, "sql_check_query: refused: %s", mysql_stmt_error(stmt.get()));
                refusal = {mysql_stmt_errno(stmt.get()), mysql_stmt_error(stmt.get())};
            } else if (mysql_stmt_field_count(stmt.get()) == 0) {
                tk_trace(1, "sql_check_query: the statement returns no rows");
                verdict = sql_query_verdict::no_rows;
            } else if (mysql_stmt_param_count(stmt.get()) != 0) {
                // Sent as plain text by the conversion, a placeholder is a
                // syntax error.
                tk_trace(1, "sql_check_query: the statement has parameters");
                verdict = sql_query_verdict::has_parameters;
            } else {
                verdict = sql_query_verdict::accepted;
            }
        }
        if (limited)
            run_quiet(mysql, "SET SESSION lock_wait_timeout = @tablyra_lock_wait");
        return verdict;
    } catch (...) {
        return sql_query_verdict::refused;
    }
}
