// Table and query recordsets: the schema from metadata and catalogue,
// paging, row order, the end of the rows, stopping early.
#include "mysql_test_env.h"

#include "base/error_messages.h"
#include "base/text.h"
#include "base/trace.h"
#include "model/query_text.h"
#include "mysql/connection.h"
#include "mysql/recordset.h"
#include "mysql/source_database.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include <unistd.h>

namespace {

class sql_recordset_test : public testing::Test {
protected:
    sql_recordset_test()
    {
        sql_test::connect(engine);
        db = engine.open_db(scratch.wname(), 1);
    }

    // The first column of every row, as the destination would walk them.
    static std::vector<long> walk(udb_recordset& rs)
    {
        std::vector<long> values;
        for (rs.move_first(); !rs.is_eof(); rs.move_next())
            values.push_back(rs.get_record()->at(0).to_long());
        return values;
    }

    static std::vector<long> range(long from, long to, long step = 1)
    {
        std::vector<long> values;
        for (long v = from; step > 0 ? v <= to : v >= to; v += step)
            values.push_back(v);
        return values;
    }

    std::string current_database()
    {
        const std::unique_ptr<udb_recordset> rs = db->query(u"SELECT DATABASE()");
        return rs->get_record()->at(0).to_string();
    }

    sql_test::scratch_database scratch{"sql_source.sql"};
    sql_engine engine;
    std::unique_ptr<udb_database> db;
};

TEST_F(sql_recordset_test, schema_comes_from_metadata_and_catalogue)
{
    const std::unique_ptr<udb_recordset> rs = db->get_table(u"all_types", 1);
    const udb_schema& schema = rs->get_schema();
    ASSERT_EQ(schema.size(), 39u);
    const struct {
        const char16_t* name;
        VARTYPE kind;
        std::int32_t detail;
    } cases[] = {
        {u"ti", VT_I1, 0},
        {u"tiu", VT_UI1, 0},
        {u"miu", VT_I4, 0},
        {u"bi", VT_I8, 1},
        {u"biu", VT_UI8, 2},
        {u"f", VT_R8, 0},
        {u"f72", VT_DECIMAL, 0x0702},
        {u"d", VT_R8, 0},
        {u"dec102", VT_DECIMAL, 0x0A02},
        {u"dec100", VT_DECIMAL, 0x0A00},
        {u"dtm", VT_DATE, 1},
        {u"dt", VT_DATE, 2},
        {u"tm", VT_DATE, 3},
        /* a duration too: still TIME */ {u"ts", VT_DATE, 1},
        /* four digits, 0000 too */ {u"yr", VT_UI2, 0x0400},
        {u"b1", VT_BOOL, 0},
        {u"b16", VT_UI8, 0},
        {u"ch", VT_BSTR, 0},
        {u"vc", VT_BSTR, 0},
        {u"vb", VT_BLOB, 0},
        {u"tt", VT_BSTR, 0},
        {u"tx", VT_BSTR, 0},
        {u"mt", VT_BSTR, 0},
        {u"lt", VT_BSTR, 0},
        {u"tb", VT_BLOB, 0},
        {u"bl", VT_BLOB, 0},
        {u"mb", VT_BLOB, 0},
        {u"lb", VT_BLOB, 0},
        {u"en", VT_BSTR, 0},
        {u"st", VT_BSTR, 0},
        {u"js", VT_BSTR, 0},
        {u"geo", VT_BLOB, 0},
    };
    for (const auto& c : cases) {
        const std::string label = testing::PrintToString(std::u16string(c.name));
        ASSERT_TRUE(schema.find_field(c.name)) << label;
        const udb_schema_field& field = schema.get_field(c.name);
        EXPECT_EQ(field.get_type(), c.kind) << label;
        EXPECT_EQ(field.get_type_detail(), c.detail) << label;
    }
    // VARCHAR(100) in utf8mb4 is 400 bytes of the result; declared, 100.
    EXPECT_EQ(schema.get_field(u"vc").get_size(), 100);
    EXPECT_EQ(schema.get_field(u"ch").get_size(), 40) << "CHAR keeps the reported length";
    EXPECT_TRUE(schema.get_field(u"id").is_not_null());
    EXPECT_FALSE(schema.get_field(u"ti").is_not_null());
    EXPECT_EQ(schema.at(0).get_name(), u"id") << "column order";
    EXPECT_EQ(schema.at(38).get_name(), u"geo");
}

TEST_F(sql_recordset_test, blob_as_text_makes_every_blob_a_text_column)
{
    engine.set_blob_as_text(true);
    const std::unique_ptr<udb_recordset> rs = db->get_table(u"all_types", 1);
    for (const char16_t* name : {u"tb", u"bl", u"mb", u"lb", u"tx"})
        EXPECT_EQ(rs->get_schema().get_field(name).get_type(), VT_BSTR) << testing::PrintToString(std::u16string(name));
}

// The statements of that kind the connection has sent so far.
long sent(udb_database& db, const char16_t* counter)
{
    const std::unique_ptr<udb_recordset> rs = db.query(u"SHOW SESSION STATUS LIKE '" + std::u16string(counter) + u"'");
    return rs->is_eof() ? -1 : std::stol(rs->get_record()->at(1).to_string());
}

// Indexes are read for the trace alone: no conversion carries them over.
TEST_F(sql_recordset_test, indexes_are_asked_for_only_when_traced)
{
    const long before = sent(*db, u"Com_show_keys");
    ASSERT_GE(before, 0);
    const std::unique_ptr<udb_recordset> rs = db->get_table(u"keyed", 1);
    EXPECT_TRUE(rs->get_indexes().empty());
    EXPECT_EQ(sent(*db, u"Com_show_keys"), before);
}

// Declared sizes come from the result's metadata, with no catalogue
// statement per table; the server's own catalogue is the reference.
TEST_F(sql_recordset_test, declared_sizes_agree_with_the_catalogue)
{
    db->query(u"CREATE TABLE sizes (v1 VARCHAR(30) CHARACTER SET latin1, v2 VARCHAR(7) CHARACTER SET utf8mb4, "
              u"v3 VARCHAR(300) CHARACTER SET utf8mb3, v4 VARCHAR(1) CHARACTER SET ucs2, "
              u"v5 VARCHAR(20000) CHARACTER SET latin1, vb VARBINARY(9), fl FLOAT(7,3), "
              u"fu FLOAT(6,2) UNSIGNED ZEROFILL, f50 FLOAT(5,0), fp FLOAT, dbl DOUBLE(8,2), ch CHAR(5), "
              u"en ENUM('a','bb'))");
    db->query(u"CREATE VIEW sizes_view AS SELECT CONCAT(v1, 'xyz') AS cv, fl, v2, LEFT(v3, 4) AS lv FROM sizes");
    const std::unique_ptr<udb_database> fresh = engine.open_db(scratch.wname(), 1);
    int varchars = 0;
    int decimals = 0;
    for (const char16_t* table : {u"sizes", u"sizes_view"}) {
        const long before = sent(*fresh, u"Com_show_fields");
        const std::unique_ptr<udb_recordset> rs = fresh->get_table(table, 1);
        EXPECT_EQ(sent(*fresh, u"Com_show_fields"), before) << "no catalogue statement per table";
        const udb_schema& schema = rs->get_schema();
        const std::unique_ptr<udb_recordset> catalogue = fresh->query(u"SHOW COLUMNS FROM " + std::u16string(table));
        for (catalogue->move_first(); !catalogue->is_eof(); catalogue->move_next()) {
            const std::u16string name = catalogue->get_record()->at(0).to_wstring();
            const std::string type = catalogue->get_record()->at(1).to_string();
            const std::string label = tk_u16_to_utf8(name) + " " + type;
            ASSERT_TRUE(schema.find_field(name)) << label;
            const udb_schema_field& field = schema.get_field(name);
            int size = 0;
            int m = 0;
            int d = 0;
            if (std::sscanf(type.c_str(), "varchar(%d)", &size) == 1) {
                EXPECT_EQ(field.get_size(), size) << label;
                ++varchars;
            } else if (std::sscanf(type.c_str(), "float(%d,%d)", &m, &d) == 2 && d != 0 && d < m) {
                EXPECT_EQ(field.get_type(), VT_DECIMAL) << label;
                EXPECT_EQ(field.get_type_detail(), d | (m << 8)) << label;
                ++decimals;
            } else if (type.rfind("float", 0) == 0 || type.rfind("double", 0) == 0) {
                EXPECT_EQ(field.get_type(), VT_R8) << label;
            }
        }
    }
    EXPECT_EQ(varchars, 8) << "every VARCHAR of the table and the view was compared";
    EXPECT_EQ(decimals, 3);
}

TEST_F(sql_recordset_test, sizes_and_keys_from_the_catalogue)
{
    // With the trace on, as a user who sends one would have it.
    const std::string trace_path = testing::TempDir() + "sql_recs_trace_" + std::to_string(::getpid()) + ".log";
    struct remover {
        std::string path;
        ~remover() { std::remove(path.c_str()); }
    } remove_trace{trace_path};
    const tk_trace_log trace(trace_path, true, 2, false);
    const std::unique_ptr<udb_recordset> rs = db->get_table(u"keyed", 1);
    const udb_schema& schema = rs->get_schema();
    // The catalogue's declared length, not the result's byte length.
    EXPECT_EQ(schema.get_field(u"note").get_size(), 30);

    const udb_indexes& indexes = rs->get_indexes();
    ASSERT_EQ(indexes.size(), 3u);
    const struct {
        const char16_t* name;
        bool primary;
        bool unique;
        std::vector<std::u16string> columns;
    } cases[] = {
        {u"PRIMARY", true, true, {u"a", u"b"}},
        {u"uq_c", false, true, {u"c"}},
        {u"ix_note_qty", false, false, {u"note", u"qty"}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const udb_index& index = indexes.at(i);
        EXPECT_EQ(index.get_name(), cases[i].name);
        EXPECT_EQ(index.is_primary(), cases[i].primary) << i;
        EXPECT_EQ(index.is_unique(), cases[i].unique) << i;
        EXPECT_EQ(index.get_columns(), cases[i].columns) << i;
    }
}

TEST_F(sql_recordset_test, a_name_with_a_backquote_is_read_safely)
{
    const std::unique_ptr<udb_recordset> rs = db->get_table(u"odd `name", 1);
    EXPECT_EQ(rs->get_row_count(), 2);
    EXPECT_TRUE(rs->get_schema().get_field(u"id").is_auto_increment());
    EXPECT_FALSE(rs->get_schema().get_field(u"we`ird").is_auto_increment());
    std::vector<std::u16string> texts;
    for (rs->move_first(); !rs->is_eof(); rs->move_next())
        texts.push_back(rs->get_record()->at(1).to_wstring());
    EXPECT_EQ(texts, (std::vector<std::u16string>{u"one", u"two"}));
}

TEST_F(sql_recordset_test, tables_are_read_whole_across_pages)
{
    const struct {
        const char16_t* table;
        long rows;
    } cases[] = {{u"rows_0", 0}, {u"rows_256", 256}, {u"rows_257", 257}, {u"rows_5000", 5000}};
    for (const auto& c : cases) {
        const std::string label = testing::PrintToString(std::u16string(c.table));
        const std::unique_ptr<udb_recordset> rs = db->get_table(c.table, 1);
        EXPECT_EQ(rs->get_row_count(), c.rows) << label;
        EXPECT_EQ(rs->get_schema().size(), 2u) << label;
        EXPECT_FALSE(rs->is_query());
        EXPECT_EQ(walk(*rs), range(1, c.rows)) << label;
        EXPECT_EQ(rs->get_record(), nullptr) << label;
        // Read again from the start: the statement is sent anew.
        EXPECT_EQ(walk(*rs), range(1, c.rows)) << label;
    }
    // Nothing was left half read.
    EXPECT_EQ(current_database(), scratch.name());
}

// Wide rows come in pages bounded by bytes rather than rows: every row
// once, in order, on both sides of the pages ahead (on this thread and the
// reader's), and the text whole.
TEST_F(sql_recordset_test, wide_rows_are_read_whole_in_pages_bounded_by_bytes)
{
    const long rows = 300;
    const std::unique_ptr<udb_recordset> rs =
        db->get_query(u"Wide", u"SELECT seq, REPEAT('w', 100000) AS t FROM seq_1_to_" + tk_to_u16string(rows), 1);
    std::vector<long> seen;
    bool texts_whole = true;
    for (rs->move_first(); !rs->is_eof(); rs->move_next()) {
        seen.push_back(rs->get_record()->at(0).to_long());
        texts_whole = texts_whole && rs->get_record()->at(1).text_view().size() == 100000;
    }
    EXPECT_EQ(seen, range(1, rows));
    EXPECT_TRUE(texts_whole);
}

// Every row of a table names its fields by the one column list of the
// statement: the names are not copied per row.
TEST_F(sql_recordset_test, rows_name_their_fields_by_one_column_list)
{
    const std::unique_ptr<udb_recordset> rs = db->get_table(u"rows_5000", 1);
    rs->move_first();
    const std::u16string* const first = &rs->get_record()->at(1).get_name();
    EXPECT_EQ(*first, rs->get_schema().at(1).get_name());
    for (int i = 0; i < 700; ++i)
        rs->move_next();
    EXPECT_EQ(&rs->get_record()->at(1).get_name(), first);
}

// A table read after another of as many columns takes over the records the
// first one let go of: its rows still carry its own names, kinds and values,
// whatever the first one held in them.
TEST_F(sql_recordset_test, a_table_read_after_another_has_its_own_names_and_values)
{
    std::set<const udb_record*> seen; // every record met so far
    const udb_record* first_record = nullptr;
    const auto read_all = [&](const char16_t* table) {
        std::vector<std::u16string> rows;
        const std::unique_ptr<udb_recordset> rs = db->get_table(table, 1);
        first_record = nullptr;
        for (rs->move_first(); !rs->is_eof(); rs->move_next()) {
            std::u16string row;
            const udb_record& r = *rs->get_record();
            if (first_record == nullptr)
                first_record = &r;
            seen.insert(&r);
            for (std::size_t i = 0; i < r.size(); ++i)
                row +=
                    r.at(i).get_name() + u"=" + tk_to_u16string(r.at(i).get_vt()) + u":" + r.at(i).to_wstring() + u" ";
            rows.push_back(row);
        }
        return rows;
    };
    const std::vector<std::u16string> durations = read_all(u"durations");
    ASSERT_EQ(durations.size(), 8u);
    EXPECT_EQ(durations[0].substr(0, 3), u"id=");
    const std::vector<std::u16string> texts = read_all(u"rows_257");
    ASSERT_EQ(texts.size(), 257u);
    // Two columns each: the second reading of durations uses rows_257's
    // records, and rows_256 then uses those.
    const std::set<const udb_record*> before = seen;
    EXPECT_EQ(read_all(u"durations"), durations);
    EXPECT_TRUE(before.count(first_record)) << "a record was made, not taken over";
    const std::vector<std::u16string> again = read_all(u"rows_256");
    EXPECT_EQ(again, std::vector<std::u16string>(texts.begin(), texts.begin() + 256));
}

TEST_F(sql_recordset_test, move_prev_stays_within_the_page)
{
    const std::unique_ptr<udb_recordset> rs = db->get_table(u"rows_5000", 1);
    rs->move_first();
    rs->move_prev();
    EXPECT_EQ(rs->get_record()->at(0).to_long(), 1);
    for (int i = 0; i < 300; ++i)
        rs->move_next();
    rs->move_prev();
    EXPECT_EQ(rs->get_record()->at(0).to_long(), 300);
}

TEST_F(sql_recordset_test, a_query_gives_every_row_once_in_its_order)
{
    const std::unique_ptr<udb_recordset> rs =
        db->get_query(u"Descending", u"SELECT n, label FROM rows_5000 ORDER BY n DESC", 1);
    EXPECT_TRUE(rs->is_query());
    EXPECT_EQ(rs->get_name(), u"Descending");
    // Counting would run the query a second time: the count is unknown.
    EXPECT_EQ(rs->get_row_count(), -1);
    EXPECT_TRUE(rs->get_indexes().empty());
    EXPECT_EQ(walk(*rs), range(5000, 1, -1));

    // No query at all: refused before the server sees it.
    try {
        db->get_query(u"Bad", u"SELEC 1", 1);
        ADD_FAILURE() << "SELEC 1 was run";
    } catch (const tk_exception& e) {
        EXPECT_EQ(e.message(), tk_u16_to_utf8(udb_not_a_query_text()));
    }
    EXPECT_THROW(db->get_query(u"Bad", u"SELECT FROM", 1), sql_exception) << "refused by the server";
}

// The count said more rows than the statement gives: the end comes when the
// rows run out. sql_select_limit cuts the rows a statement returns to the
// client, but not the rows COUNT(*) counts, so the count is 5000 and the
// rows are 300.
TEST_F(sql_recordset_test, the_end_comes_when_rows_run_out)
{
    ASSERT_EQ(mysql_query(engine.handle(), "SET SESSION sql_select_limit = 300"), 0);
    for (const bool query : {false, true}) {
        const std::unique_ptr<udb_recordset> rs =
            query ? db->get_query(u"Cut", u"SELECT n FROM rows_5000 ORDER BY n", 1) : db->get_table(u"rows_5000", 1);
        ASSERT_EQ(rs->get_row_count(), query ? -1 : 5000);
        EXPECT_EQ(walk(*rs), range(1, 300)) << (query ? "query" : "table");
        EXPECT_TRUE(rs->is_eof());
        EXPECT_EQ(rs->get_record(), nullptr);
    }
}

// Rows committed after the count are read too: the count is a hint for the
// progress display, the rows end where the statement's rows end.
TEST_F(sql_recordset_test, rows_beyond_the_count_are_read)
{
    struct counted_earlier : sql_recordset {
        using sql_recordset::sql_recordset;
        void count_as(std::int32_t rows) { m_row_count = rows; }
    };
    auto& source = dynamic_cast<sql_database&>(*db);
    counted_earlier rs(source, u"rows_5000", u"rows_5000", sql_recordset::table_tag{});
    ASSERT_EQ(rs.get_row_count(), 5000);
    rs.count_as(10);
    EXPECT_EQ(walk(rs), range(1, 5000));
}

// Global bytes the server has sent to all clients.
long long bytes_sent(sql_test::admin_connection& admin)
{
    return std::stoll(
        admin.scalar("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = 'BYTES_SENT'"));
}

// A reader that stops early does not make the server send the rest: the
// view streams 100000 rows of 60000 bytes (6 GB); after the first pages the
// recordset is destroyed, and the server must have sent only a small part.
TEST_F(sql_recordset_test, stopping_early_does_not_read_the_rest)
{
    sql_test::admin_connection& admin = scratch.admin();
    admin.run("USE `" + scratch.name() + "`");
    admin.run("CREATE VIEW big AS SELECT seq, REPEAT('x', 60000) AS pad FROM seq_1_to_100000");
    const std::unique_ptr<udb_database> fresh = engine.open_db(scratch.wname(), 1);
    const long long before = bytes_sent(admin);
    const unsigned long reader = mysql_thread_id(engine.handle());
    {
        const std::unique_ptr<udb_recordset> rs = fresh->get_table(u"big", 1);
        // A view is not counted: that would run it a second time.
        EXPECT_EQ(rs->get_row_count(), -1);
        rs->move_first();
        for (int i = 0; i < 600; ++i)
            rs->move_next();
        EXPECT_EQ(rs->get_record()->at(0).to_long(), 601);
    }
    // The connection is back, on the same database.
    EXPECT_NE(mysql_thread_id(engine.handle()), reader);
    EXPECT_EQ(current_database(), scratch.name());

    // The old session ends once the server notices; then its bytes count.
    std::string left = "1";
    for (int i = 0; i < 200 && left != "0"; ++i) {
        left = admin.scalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + std::to_string(reader));
        if (left != "0")
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(left, "0") << "the server still runs the abandoned statement";
    const long long sent = bytes_sent(admin) - before;
    EXPECT_LT(sent, 1000LL * 1000 * 1000) << "the server sent " << sent << " bytes of a 6 GB result";
}

// A statement whose row k fails on the server ("Subquery returns more than 1
// row", 1242): the server streams the rows before k, then the error.
std::string failing_at(int k)
{
    return "SELECT seq AS n, IF(seq = " + std::to_string(k) +
           ", (SELECT 1 UNION SELECT 2), seq) AS x FROM seq_1_to_2000";
}

// Rows before the failing one, as a reader fetching on its own thread
// delivers them: the pages fetched whole before the page that failed.
// The reading itself, without a thread, is the reference: the test reads
// the same statement page by page with store_to and compares.
TEST_F(sql_recordset_test, a_server_error_mid_table_is_raised_at_the_page_it_cut_short)
{
    auto& source = dynamic_cast<sql_database&>(*db);
    sql_test::admin_connection& admin = scratch.admin();
    admin.run("USE `" + scratch.name() + "`");
    for (const int k : {1, 256, 257, 300, 600, 1800}) {
        const std::string label = "failing at row " + std::to_string(k);
        // Reference: the same statement read page by page on this thread.
        long reference_rows = 0;
        std::string reference_message;
        int reference_code = 0;
        {
            sql_limited_query stream(source, tk_utf8_to_u16(failing_at(k)), true);
            sql_page page;
            try {
                while (const std::size_t n = stream.store_to(&page)) {
                    if (n < sql_page_size)
                        break;
                    reference_rows += static_cast<long>(n);
                }
            } catch (const sql_exception& e) {
                reference_message = e.what();
                reference_code = e.code();
            }
        }
        ASSERT_EQ(reference_code, tk_mysql_code(1242)) << label;
        EXPECT_EQ(reference_rows, (k - 1) / 256 * 256) << label;

        // A query and a table (a view over the same statement) alike.
        const std::string view = "failing_" + std::to_string(k);
        admin.run("CREATE VIEW " + view + " AS " + failing_at(k));
        const std::unique_ptr<udb_database> fresh = engine.open_db(scratch.wname(), 1);
        for (const bool query : {true, false}) {
            std::vector<long> rows;
            std::string message;
            int code = 0;
            try {
                const std::unique_ptr<udb_recordset> rs =
                    query ? fresh->get_query(u"Failing", tk_utf8_to_u16(failing_at(k)), 1)
                          : fresh->get_table(tk_utf8_to_u16(view), 1);
                for (rs->move_first(); !rs->is_eof(); rs->move_next())
                    rows.push_back(rs->get_record()->at(0).to_long());
            } catch (const sql_exception& e) {
                message = e.what();
                code = e.code();
            }
            const std::string what = label + (query ? ", query" : ", table");
            EXPECT_EQ(code, reference_code) << what;
            EXPECT_EQ(message, reference_message) << what;
            EXPECT_EQ(rows, range(1, reference_rows)) << what;
        }
        // The connection is fit for the next item.
        EXPECT_EQ(current_database(), scratch.name()) << label;
    }
}

// A reader whose consumer stops while the server is slow to send the next
// row (it sleeps an hour before row 301) is not waited for: the fetch is
// cancelled, and the connection is made again for what follows. (Rows of a
// kilobyte, so that the server sends the first ones before it sleeps
// instead of holding them in its buffer.)
TEST_F(sql_recordset_test, stopping_while_the_server_is_slow_does_not_wait_for_it)
{
    const unsigned long reader = mysql_thread_id(engine.handle());
    {
        const std::unique_ptr<udb_recordset> rs = db->get_query(
            u"Slow", u"SELECT seq, REPEAT('x', 1000) AS pad, IF(seq > 300, SLEEP(3600), 0) AS pause FROM seq_1_to_1000",
            1);
        rs->move_first();
        for (int i = 0; i < 255; ++i)
            rs->move_next();
        EXPECT_EQ(rs->get_record()->at(0).to_long(), 256);
    }
    EXPECT_NE(mysql_thread_id(engine.handle()), reader);
    EXPECT_EQ(current_database(), scratch.name());
    // The sleeping statement is the server's to end; the test ends it,
    // unless the server has seen the connection shut down first (1094,
    // unknown thread).
    try {
        scratch.admin().run("KILL " + std::to_string(reader));
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("(1094 "), std::string::npos) << e.what();
    }
}

// A consumer that stops with rows still unread and the reader waiting for
// room: the reader ends, the rest is given up, and a table read to its end
// afterwards on the same engine is whole.
TEST_F(sql_recordset_test, stopping_early_leaves_the_connection_fit_for_the_next_table)
{
    for (const int stop_after : {0, 1, 255, 256, 700}) {
        {
            const std::unique_ptr<udb_recordset> rs = db->get_table(u"rows_5000", 1);
            rs->move_first();
            for (int i = 0; i < stop_after; ++i)
                rs->move_next();
            EXPECT_EQ(rs->get_record()->at(0).to_long(), stop_after + 1);
        }
        const std::unique_ptr<udb_recordset> next = db->get_table(u"rows_257", 1);
        EXPECT_EQ(walk(*next), range(1, 257)) << "stopped after " << stop_after;
    }
}

} // namespace
