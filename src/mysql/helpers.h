// Small helpers of the MySQL source: result ownership, MySQL TIME texts and
// the reader of CREATE TABLE statements.
// Layer mysql; it may use base and model.
#pragma once

#include <mysql.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct sql_result_free {
    void operator()(MYSQL_RES* result) const noexcept { mysql_free_result(result); }
};
// Owns a buffered result (mysql_list_dbs, mysql_list_tables).
using sql_result_ptr = std::unique_ptr<MYSQL_RES, sql_result_free>;

// A MySQL TIME text ("[-]H+:MM:SS[.frac]") that is a time of day: not
// negative and under 24 hours. Longer and negative durations are not.
bool sql_is_time_of_day(std::string_view text);

// Splits a CREATE TABLE statement into its lines. Foreign keys are not
// carried over to the destination; the lines are only traced.
class sql_fk_parser {
public:
    explicit sql_fk_parser(const std::string& create_statement);
    const std::vector<std::string>& lines() const { return m_lines; }

private:
    std::vector<std::string> m_lines;
};
