// The source database: table list, testing and running statements, the
// streamed statement behind recordsets.
#include "mysql_test_env.h"

#include "mysql/connection.h"
#include "mysql/source_database.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

class sql_database_test : public testing::Test {
protected:
    sql_database_test()
    {
        sql_test::connect(engine);
        db = engine.open_db(scratch.wname(), 1);
    }

    sql_database& source() { return dynamic_cast<sql_database&>(*db); }

    std::string current_database()
    {
        const std::unique_ptr<udb_recordset> rs = db->query(u"SELECT DATABASE()");
        return rs->get_record()->at(0).to_string();
    }

    sql_test::scratch_database scratch{"sql_source.sql"};
    sql_engine engine;
    std::unique_ptr<udb_database> db;
};

TEST_F(sql_database_test, test_query_accepts_what_query_runs_as_rows_and_refuses_what_query_refuses)
{
    const struct {
        const char16_t* sql;
        bool accepted; // by test_query
        bool runs; // through query()
        int code; // of query() when refused
    } cases[] = {
        {u"SELECT 1", true, true, 0},
        {u"select * from rows_5000", true, true, 0},
        {u"SELECT * FROM `odd ``name`", true, true, 0},
        {u"SELECT 1;", true, true, 0},
        // Runs, but gives no rows to make a sheet of.
        {u"SET @x = 1", false, true, 0},
        {u"SELEC 1", false, false, 0x400000 + 1064},
        {u"SELECT * FROM no_such_table", false, false, 0x400000 + 1146},
        {u"SELECT nope FROM rows_0", false, false, 0x400000 + 1054},
        {u"", false, false, 0x400000 + 1065},
        // A placeholder is a syntax error when the text is sent as it is.
        {u"SELECT ?", false, false, 0x400000 + 1064},
        {u"SELECT 1; SELECT 2", false, false, 0x400000 + 1064},
    };
    for (const auto& c : cases) {
        const std::string label = testing::PrintToString(std::u16string(c.sql));
        EXPECT_EQ(db->test_query(c.sql), c.accepted) << label;
        if (c.runs) {
            EXPECT_NO_THROW(db->query(c.sql)) << label;
            continue;
        }
        try {
            db->query(c.sql);
            ADD_FAILURE() << "query accepted " << label;
        } catch (const sql_exception& e) {
            EXPECT_EQ(e.code(), c.code) << label;
            EXPECT_EQ(e.level(), tk_level_item);
        }
    }
    // The session is as it was: same database, the lock wait restored.
    EXPECT_EQ(current_database(), scratch.name());
    const std::unique_ptr<udb_recordset> wait =
        db->query(u"SELECT @@SESSION.lock_wait_timeout = @@GLOBAL.lock_wait_timeout");
    EXPECT_EQ(wait->get_record()->at(0).to_long(), 1);
}

// Testing a query must not run it: each of these would change the server or
// hold the connection if it ran.
TEST_F(sql_database_test, test_query_runs_nothing_it_is_given)
{
    sql_test::admin_connection& admin = scratch.admin();
    admin.run("USE `" + scratch.name() + "`");
    admin.run("CREATE TABLE effects (v INT)");
    admin.run("CREATE TABLE victim (v INT)");
    admin.run("CREATE FUNCTION record_call() RETURNS INT NOT DETERMINISTIC MODIFIES SQL DATA "
              "BEGIN INSERT INTO effects VALUES (1); RETURN 1; END");
    admin.run("CREATE FUNCTION record_call_det() RETURNS INT DETERMINISTIC "
              "BEGIN INSERT INTO effects VALUES (2); RETURN 1; END");
    admin.run("CREATE FUNCTION drop_victim() RETURNS INT NOT DETERMINISTIC MODIFIES SQL DATA "
              "BEGIN DELETE FROM victim; RETURN 1; END");
    admin.run("CREATE SEQUENCE counter");
    admin.run("INSERT INTO victim VALUES (1)");
    const std::string outfile = "/tmp/tablyra_test_query_" + scratch.name() + ".txt";
    const std::string dumpfile = outfile + ".dump";

    const struct {
        std::string sql;
        bool accepted;
    } cases[] = {
        // Returns no rows: a file would be all the server writes.
        {"SELECT * FROM victim INTO OUTFILE '" + outfile + "'", false},
        {"SELECT 1 INTO DUMPFILE '" + dumpfile + "'", false},
        {"SELECT record_call()", true},
        {"SELECT record_call_det()", true},
        {"SELECT * FROM (SELECT record_call_det()) AS d", true},
        {"SELECT v FROM victim WHERE v IN (SELECT record_call())", true},
        {"SELECT drop_victim()", true},
        {"SELECT NEXTVAL(counter)", true},
        {"SELECT SLEEP(1000)", true},
        {"SELECT (SELECT SLEEP(1000))", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(db->test_query(std::u16string(c.sql.begin(), c.sql.end())), c.accepted) << c.sql;

    // Had a SLEEP run, the test would not have got here for 1000 seconds;
    // the connection is free at once.
    EXPECT_EQ(current_database(), scratch.name());
    EXPECT_EQ(admin.scalar("SELECT COUNT(*) FROM effects"), "0");
    EXPECT_EQ(admin.scalar("SELECT COUNT(*) FROM victim"), "1");
    EXPECT_EQ(admin.scalar("SELECT next_not_cached_value FROM counter"), "1");
    EXPECT_EQ(admin.scalar("SELECT COUNT(*) FROM information_schema.processlist WHERE info LIKE '%SLEEP(1000)%' "
                           "AND id <> CONNECTION_ID()"),
              "0");
    // The server and the test share this machine's file system.
    EXPECT_NE(::access(outfile.c_str(), F_OK), 0) << outfile;
    EXPECT_NE(::access(dumpfile.c_str(), F_OK), 0) << dumpfile;
}

TEST_F(sql_database_test, query_holds_every_row_and_none_for_no_result)
{
    const std::unique_ptr<udb_recordset> rs = db->query(u"SELECT n, label FROM rows_257 ORDER BY n");
    ASSERT_NE(rs, nullptr);
    EXPECT_FALSE(rs->is_query());
    EXPECT_EQ(rs->get_row_count(), 257);
    int expected = 1;
    for (rs->move_first(); !rs->is_eof(); rs->move_next())
        EXPECT_EQ(rs->get_record()->at(0).to_long(), expected++);
    EXPECT_EQ(expected, 258);

    EXPECT_EQ(db->query(u"SET @y = 2"), nullptr);
}

TEST_F(sql_database_test, a_page_takes_256_rows_of_a_longer_statement)
{
    sql_page page;
    {
        sql_limited_query stream(source(), u"SELECT seq FROM seq_1_to_1000", true);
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

    sql_limited_query table(source(), u"rows_257", false);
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
    const std::unique_ptr<udb_recordset> rs = db->get_table(u"ROWS_256", 1);
    EXPECT_EQ(rs->get_name(), u"ROWS_256");
    EXPECT_EQ(rs->get_row_count(), 256);
    EXPECT_THROW(db->get_table(u"no_such_table", 1), tk_mail_assertion);
}

// The statements of that kind the connection has sent so far.
long sent(udb_database& db, const char16_t* counter)
{
    const std::unique_ptr<udb_recordset> rs = db.query(u"SHOW SESSION STATUS LIKE '" + std::u16string(counter) + u"'");
    return rs->is_eof() ? -1 : std::stol(rs->get_record()->at(1).to_string());
}

// The row counts of planned tables come a batch at a time: one statement
// for several tables, each count the table's own, whatever the case of the
// name or its quoting.
TEST_F(sql_database_test, planned_tables_are_counted_together)
{
    const std::vector<std::u16string> plan = {u"rows_5000", u"ROWS_0", u"odd `name", u"rows_257", u"keyed"};
    const std::int32_t expected[] = {5000, 0, 2, 257, 3};
    db->plan_tables(plan);
    const long before = sent(*db, u"Com_select");
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const std::unique_ptr<udb_recordset> rs = db->get_table(plan[i], 1);
        EXPECT_EQ(rs->get_row_count(), expected[i]) << i;
        // Read to the end: a statement given up early takes its session
        // along, and the counters with it.
        while (!rs->is_eof())
            rs->move_next();
    }
    EXPECT_EQ(sent(*db, u"Com_select"), before + 1 + static_cast<long>(plan.size()))
        << "one statement counts them all, one reads each";

    // A table read again is counted again, as it is now.
    db->query(u"INSERT INTO rows_0 VALUES (1, 'one')");
    EXPECT_EQ(db->get_table(u"rows_0", 1)->get_row_count(), 1);
}

// A table of the batch that cannot be counted any more costs the others
// nothing: each is counted alone, and the missing one raises its own error.
TEST_F(sql_database_test, a_batch_that_fails_falls_back_to_counting_alone)
{
    db->plan_tables({u"rows_256", u"durations", u"rows_257"});
    db->query(u"DROP TABLE durations");
    EXPECT_EQ(db->get_table(u"rows_256", 1)->get_row_count(), 256);
    try {
        db->get_table(u"durations", 1);
        ADD_FAILURE() << "a dropped table was opened";
    } catch (const sql_exception& e) {
        EXPECT_NE(std::string(e.what()).find("durations"), std::string::npos) << e.what();
    }
    EXPECT_EQ(db->get_table(u"rows_257", 1)->get_row_count(), 257);
}

} // namespace
