// The source database: table list, testing and running statements, the
// streamed statement behind recordsets.
#include "sql_test_env.h"

#include "SQL/sql_db.h"
#include "SQL/sql_engi.h"

#include <gtest/gtest.h>

namespace {

// Each test connects the engine and opens the scratch database before its body runs. The members
// are destroyed in reverse order of declaration, so `db` goes first, then `engine`, then the
// scratch database it was opened in.
class sql_database_test : public testing::Test {
protected:
    sql_database_test()
    {
        sql_test::connect(engine);
        db = engine.open_db(scratch.wname(), 1);
    }

    // `dynamic_cast` to a reference throws `std::bad_cast` if `db` is not a `sql_database`, so a
    // wrong engine fails the test at once.
    sql_database& source() { return dynamic_cast<sql_database&>(*db); }

    // Runs a one-row statement and reads the first field of its first record. The tests call it
    // after a stream has been given up, to show that the session still answers and still uses the
    // scratch database.
    std::string current_database()
    {
        const std::unique_ptr<udb_recordset> rs = db->query(L"SELECT DATABASE()");
        return rs->get_record()->at(0).to_string();
    }

    sql_test::scratch_database scratch{"sql_source.sql"};
    sql_engine engine;
    std::unique_ptr<udb_database> db;
};

TEST_F(sql_database_test, test_query_and_query_judge_statements_alike)
{
    // A refused case expects the error code written as a sum: 0x400000 + 1064 = 4195368. Accepted
    // cases carry 0, which is never compared.
    const struct {
        const wchar_t* sql;
        bool accepted;
        int code; // of query() when refused
    } cases[] = {
        {L"SELECT 1", true, 0},
        {L"SELECT * FROM rows_5000", true, 0},
        {L"SELECT * FROM `odd ``name`", true, 0},
        {L"SET @x = 1", true, 0},
        {L"SELEC 1", false, 0x400000 + 1064},
        {L"SELECT * FROM no_such_table", false, 0x400000 + 1146},
        {L"SELECT nope FROM rows_0", false, 0x400000 + 1054},
    };
    for (const auto& c : cases) {
        // The statement is printed with every expectation, so a failing case names itself.
        const std::string label = testing::PrintToString(std::wstring(c.sql));
        EXPECT_EQ(db->test_query(c.sql), c.accepted) << label;
        if (c.accepted) {
            EXPECT_NO_THROW(db->query(c.sql)) << label;
            continue;
        }
        // A refused statement must throw. If `query` returns, `ADD_FAILURE` records a non-fatal
        // failure and the loop goes on.
        try {
            db->query(c.sql);
            ADD_FAILURE() << "query accepted " << label;
        } catch (const sql_exception& e) {
            EXPECT_EQ(e.code(), c.code) << label;
            EXPECT_EQ(e.level(), tk_level_item);
        }
    }
    // Testing a big statement gave its rows up without breaking the session.
    EXPECT_EQ(current_database(), scratch.name());
}

TEST_F(sql_database_test, query_holds_every_row_and_none_for_no_result)
{
    // The 257 rows come back in order. After the loop `expected` has gone from 1 through 257 to
    // 258.
    const std::unique_ptr<udb_recordset> rs = db->query(L"SELECT n, label FROM rows_257 ORDER BY n");
    ASSERT_NE(rs, nullptr);
    EXPECT_FALSE(rs->is_query());
    EXPECT_EQ(rs->get_row_count(), 257);
    int expected = 1;
    for (rs->move_first(); !rs->is_eof(); rs->move_next())
        EXPECT_EQ(rs->get_record()->at(0).to_long(), expected++);
    EXPECT_EQ(expected, 258);

    // A statement with no result set gives a null pointer, not an empty recordset.
    EXPECT_EQ(db->query(L"SET @y = 2"), nullptr);
}

TEST_F(sql_database_test, a_page_takes_256_rows_of_a_longer_statement)
{
    // One page is reused. Each `store_to` fills it from index 0 again.
    sql_page page;
    {
        // The braces make `stream` end before `current_database` runs. Two pages of 256 leave 488
        // of the 1000 rows unread when it is destroyed. The last argument is true for a statement
        // and false, below, for a table name.
        sql_limited_query stream(source(), L"SELECT seq FROM seq_1_to_1000", true);
        ASSERT_TRUE(stream.has_result());
        EXPECT_EQ(stream.num_fields(), 1u);
        EXPECT_EQ(stream.store_to(&page), 256u);
        EXPECT_FALSE(stream.at_end());
        EXPECT_EQ(page[0]->at(0).to_long(), 1);
        EXPECT_EQ(page[255]->at(0).to_long(), 256);
        EXPECT_EQ(stream.store_to(&page), 256u);
        EXPECT_EQ(page[0]->at(0).to_long(), 257) << "the next page goes on where the last one ended";
    }
    // The rows left were given up and the connection works as before.
    EXPECT_EQ(current_database(), scratch.name());

    // 257 rows give a full page and then a page of 1. The slot after the last row is null, and an
    // empty page nulls slot 0.
    sql_limited_query table(source(), L"rows_257", false);
    EXPECT_EQ(table.store_to(&page), 256u);
    EXPECT_EQ(table.store_to(&page), 1u);
    EXPECT_TRUE(table.at_end());
    EXPECT_EQ(page[0]->at(0).to_long(), 257);
    EXPECT_EQ(page[1], nullptr);
    EXPECT_EQ(table.store_to(&page), 0u);
    EXPECT_EQ(page[0], nullptr);
}

TEST_F(sql_database_test, get_table_finds_names_in_any_case)
{
    // The name is kept as it was asked for. A table that does not exist throws
    // `tk_mail_assertion`.
    const std::unique_ptr<udb_recordset> rs = db->get_table(L"ROWS_256", 1);
    EXPECT_EQ(rs->get_name(), L"ROWS_256");
    EXPECT_EQ(rs->get_row_count(), 256);
    EXPECT_THROW(db->get_table(L"no_such_table", 1), tk_mail_assertion);
}

} // namespace
