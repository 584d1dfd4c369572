// Judging a user's query without running it.
//
// A text that starts with SELECT can still act on the server when it runs:
// SELECT ... INTO OUTFILE writes a file, a stored function may change tables,
// SELECT SLEEP(1000) holds the connection. So the query is not run to see
// whether it works: the server prepares it (parses it, resolves its tables
// and columns, checks the user's rights) and the prepared statement is
// discarded without being executed.
// Layer mysql; it may use base and model.
#pragma once

#include <mysql.h>

#include <string>

// How long preparing may wait for the server's locks on the tables the query
// names (a table that another session is altering); beyond that the query
// counts as refused.
constexpr unsigned sql_check_time_limit_seconds = 10;

// Whether the server accepts text (UTF-8) as one statement without
// parameters that returns rows. A statement that returns no rows (SELECT ...
// INTO, SET) gives no sheet and is refused. Nothing is executed; nothing
// raises. The session's lock wait is limited to time_limit_seconds while the
// statement is prepared and restored afterwards.
bool sql_check_query(MYSQL* mysql, const std::string& text, unsigned time_limit_seconds) noexcept;

// The same judgement, with its reason.
enum class sql_query_verdict {
    accepted,
    // The server would not prepare it; its message says why.
    refused,
    // A statement without a result set (SELECT ... INTO, UPDATE, CALL).
    no_rows,
    // Placeholders ("?"), which a text sent as it is cannot fill.
    has_parameters,
};
// The server's error, for a refused statement.
struct sql_refusal {
    unsigned number = 0;
    std::string message;
};
sql_query_verdict sql_judge_query(MYSQL* mysql, const std::string& text, unsigned time_limit_seconds,
                                  sql_refusal& refusal) noexcept;
