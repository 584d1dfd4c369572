// The connection: connecting, errors and their codes, the option group,
// listing and opening databases, quoting.
#include "mysql_test_env.h"

#include "base/text.h"
#include "base/trace.h"
#include "mysql/connection.h"
#include "mysql/source_database.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

int connect_error_code(const std::string& host, const std::string& user, const std::string& password, int port)
{
    sql_engine engine;
    try {
        engine.connect(host, user, password, port);
    } catch (const sql_exception& e) {
        EXPECT_FALSE(engine.is_connected());
        EXPECT_EQ(e.level(), tk_level_item);
        return e.code();
    }
    ADD_FAILURE() << "connecting succeeded";
    return 0;
}

// A loopback port on which nothing listens.
int closed_port()
{
    const sql_test::server_settings s = sql_test::settings();
    return static_cast<int>(s.port == 1 ? 2 : 1);
}

TEST(sql_engine, connects_and_reads_the_server_version)
{
    sql_engine engine;
    EXPECT_FALSE(engine.is_connected());
    EXPECT_EQ(engine.get_version(), 0u);
    EXPECT_EQ(&sql_engine::instance(), &engine);
    EXPECT_THROW(sql_engine second, tk_mail_assertion) << "one engine at a time";
    sql_test::connect(engine);
    EXPECT_TRUE(engine.is_connected());

    unsigned major = 0, minor = 0, release = 0;
    ASSERT_EQ(std::sscanf(mysql_get_server_info(engine.handle()), "%u.%u.%u", &major, &minor, &release), 3);
    EXPECT_EQ(engine.get_version(), major << 16 | minor << 8 | release);
    EXPECT_TRUE(engine.has_foreign_keys());

    // Text travels as utf8mb4; the server's timeouts are its own, so a
    // stopped client does not hold the server's locks for long.
    sql_test::admin_connection admin;
    MYSQL* const mysql = engine.handle();
    auto scalar = [mysql](const char* sql) {
        EXPECT_EQ(mysql_query(mysql, sql), 0) << mysql_error(mysql);
        MYSQL_RES* res = mysql_store_result(mysql);
        std::string value = mysql_fetch_row(res)[0];
        mysql_free_result(res);
        return value;
    };
    EXPECT_EQ(scalar("SELECT @@character_set_results"), "utf8mb4");
    EXPECT_EQ(scalar("SELECT @@SESSION.net_write_timeout = @@GLOBAL.net_write_timeout"), "1");
    EXPECT_EQ(scalar("SELECT @@SESSION.wait_timeout = @@GLOBAL.wait_timeout"), "1");
    EXPECT_EQ(scalar("SELECT @@SESSION.foreign_key_checks"), "0");
}

TEST(sql_engine, connection_failures_carry_the_mysql_code)
{
    const sql_test::server_settings s = sql_test::settings();
    EXPECT_EQ(connect_error_code(s.host, s.user2, s.password2 + "x", static_cast<int>(s.port)), 0x400000 + 1045);
    EXPECT_EQ(connect_error_code("127.0.0.1", s.user2, s.password2, closed_port()), 0x400000 + 2003);
}

TEST(sql_engine, connecting_twice_closes_the_first_connection)
{
    sql_engine engine;
    sql_test::connect(engine);
    const unsigned long first = mysql_thread_id(engine.handle());
    const sql_test::server_settings s = sql_test::settings();
    engine.connect(s.host, s.user2, s.password2, static_cast<int>(s.port));
    EXPECT_TRUE(engine.is_connected());
    EXPECT_NE(mysql_thread_id(engine.handle()), first);

    sql_test::admin_connection admin;
    // The server notices the first connection's end on its own time.
    std::string left = "1";
    for (int i = 0; i < 100 && left != "0"; ++i) {
        left = admin.scalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + std::to_string(first));
        if (left != "0")
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(left, "0") << "the first connection is still open";

    // A failed second connect leaves the engine unconnected.
    EXPECT_THROW(engine.connect(s.host, s.user2, s.password2 + "x", static_cast<int>(s.port)), sql_exception);
    EXPECT_FALSE(engine.is_connected());
    engine.connect(s.host, s.user2, s.password2, static_cast<int>(s.port));
    EXPECT_TRUE(engine.is_connected());
}

TEST(sql_engine, quote_name_doubles_backquotes)
{
    sql_engine engine;
    sql_test::connect(engine);
    const struct {
        const char16_t* name;
        const char16_t* quoted;
    } cases[] = {
        {u"orders", u"`orders`"},
        {u"odd `name", u"`odd ``name`"},
        {u"`; DROP DATABASE x; --", u"```; DROP DATABASE x; --`"},
        {u"``", u"``````"},
        {u"", u"``"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine.quote_name(c.name), c.quoted) << "name " << testing::PrintToString(std::u16string(c.name));
}

// A server that reports no version, or one before 4.1, gets names quoted
// all the same: unquoted, a table name could carry SQL of its own.
TEST(sql_engine, quote_name_quotes_whatever_the_server_version)
{
    sql_engine engine;
    ASSERT_EQ(engine.get_version(), 0u);
    EXPECT_EQ(engine.quote_name(u"t INTO OUTFILE '/tmp/x'"), u"`t INTO OUTFILE '/tmp/x'`");
}

// A connection the server dropped while it waited (its idle timeout, an
// administrator) is made again before a run; one that answers is kept.
TEST(sql_engine, a_dropped_connection_is_made_again_before_a_run)
{
    sql_engine engine;
    sql_test::connect(engine);
    auto connection_id = [&engine] {
        EXPECT_EQ(mysql_query(engine.handle(), "SELECT CONNECTION_ID()"), 0) << mysql_error(engine.handle());
        MYSQL_RES* res = mysql_store_result(engine.handle());
        std::string id = res ? mysql_fetch_row(res)[0] : "";
        mysql_free_result(res);
        return id;
    };
    const std::string first = connection_id();
    engine.reconnect_if_lost();
    EXPECT_EQ(connection_id(), first);
    sql_test::admin_connection admin;
    admin.run("KILL " + first);
    engine.reconnect_if_lost();
    const std::string second = connection_id();
    EXPECT_FALSE(second.empty());
    EXPECT_NE(second, first);
}

// The wizard's user may pause the run in a dialog: its sessions wait that
// long for a client that stops reading, the agent's keep the server's value.
TEST(sql_engine, client_pause_sets_the_write_timeout_of_the_session)
{
    sql_engine engine;
    engine.set_client_pause(3600);
    sql_test::connect(engine);
    MYSQL* const mysql = engine.handle();
    ASSERT_EQ(mysql_query(mysql, "SELECT @@SESSION.net_write_timeout"), 0);
    MYSQL_RES* res = mysql_store_result(mysql);
    EXPECT_STREQ(mysql_fetch_row(res)[0], "3600");
    mysql_free_result(res);
}

TEST(sql_engine, lists_checks_and_opens_databases)
{
    sql_test::scratch_database scratch("sql_source.sql");
    sql_test::scratch_database empty;
    sql_engine engine;
    sql_test::connect(engine);

    const std::vector<std::u16string> names = engine.get_contents();
    EXPECT_NE(std::find(names.begin(), names.end(), scratch.wname()), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), u"mysql"), names.end());

    EXPECT_TRUE(engine.is_db_exist(scratch.wname()));
    EXPECT_FALSE(engine.is_db_exist(u"tablyra_no_such_database"));

    const std::unique_ptr<udb_database> db = engine.open_db(scratch.wname(), 1);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->get_name(), scratch.wname());
    EXPECT_EQ(db->get_mode(), 1);
    for (const char16_t* table :
         {u"all_types", u"durations", u"faithful", u"keyed", u"odd `name", u"rows_0", u"rows_5000"})
        EXPECT_TRUE(db->is_table_exist(table)) << testing::PrintToString(std::u16string(table));
    EXPECT_TRUE(db->is_table_exist(u"ALL_TYPES"));
    EXPECT_EQ(db->get_table_names().size(), 9u);

    EXPECT_TRUE(engine.open_db(empty.wname(), 1)->get_table_names().empty());

    try {
        engine.open_db(u"tablyra_no_such_database", 1);
        ADD_FAILURE() << "opening a missing database succeeded";
    } catch (const sql_exception& e) {
        EXPECT_EQ(e.code(), 0x400000 + 1049);
    }
}

// A version text is the server's input: parsed when it begins with three
// numbers, refused otherwise (the engine then reports an ordinary error).
TEST(sql_parse_version, reads_three_numbers_and_refuses_anything_else)
{
    struct version_case {
        const char* text;
        bool parsed;
        std::uint32_t version;
    };
    const version_case cases[] = {
        {"5.0.22", true, 0x050016},
        {"10.11.6-MariaDB-0+deb12u1", true, 0x0A0B06},
        {"3.23.44-log", true, 0x03172C},
        {"5.0", false, 0},
        {"", false, 0},
        {"MariaDB", false, 0},
        {"5.-1.2", false, 0},
        {nullptr, false, 0},
    };
    for (const version_case& c : cases) {
        SCOPED_TRACE(c.text == nullptr ? "(null)" : c.text);
        std::uint32_t version = 0;
        EXPECT_EQ(sql_parse_version(c.text, version), c.parsed);
        if (c.parsed) {
            EXPECT_EQ(version, c.version);
        }
    }
}

// The tests' own helpers make and drop a database whose name needs quoting.
TEST(sql_engine, test_helpers_create_and_drop_a_database_with_a_quoted_name)
{
    sql_test::admin_connection admin;
    sql_engine engine;
    sql_test::connect(engine);
    const std::u16string name = u"tablyra_sqlt_`made_" + tk_to_u16string(::getpid());
    const std::string utf8(name.begin(), name.end());
    sql_test::create_database(engine, name);
    {
        const std::unique_ptr<udb_database> db = engine.open_db(name, 1);
        EXPECT_TRUE(db->get_table_names().empty());
    }
    EXPECT_EQ(admin.scalar("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '" + utf8 + "'"), "1");
    sql_test::drop_database(engine, name);
    EXPECT_EQ(admin.scalar("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '" + utf8 + "'"), "0");
}

// The source is only read: asked to create or delete a database, the engine
// refuses with a readable error and the server's databases stay as they were.
TEST(sql_engine, refuses_to_create_or_delete_a_database)
{
    sql_test::admin_connection admin;
    sql_engine engine;
    sql_test::connect(engine);
    const std::u16string name = u"tablyra_sqlt_kept_" + tk_to_u16string(::getpid());
    const std::string utf8(name.begin(), name.end());
    const std::string count_sql = "SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '" + utf8 + "'";
    try {
        (void)engine.create_db(name);
        ADD_FAILURE() << "create_db came back";
    } catch (const tk_exception& e) {
        EXPECT_EQ(e.level(), tk_level_fatal);
        EXPECT_EQ(e.message(), "The MySQL source is only read: no database is created on the server.");
    }
    EXPECT_EQ(admin.scalar(count_sql), "0");

    sql_test::create_database(engine, name);
    try {
        engine.db_delete(name);
        ADD_FAILURE() << "db_delete came back";
    } catch (const tk_exception& e) {
        EXPECT_EQ(e.level(), tk_level_fatal);
        EXPECT_EQ(e.message(), "The MySQL source is only read: no database is deleted on the server.");
    }
    EXPECT_EQ(admin.scalar(count_sql), "1");
    sql_test::drop_database(engine, name);
}

// The password never reaches the trace file, whatever the level.
TEST(sql_engine, trace_masks_the_password)
{
    const fs::path log = fs::temp_directory_path() / ("tablyra_sql_trace_" + std::to_string(::getpid()) + ".log");
    {
        tk_trace_log trace(log.string(), true, 1, false);
        sql_engine engine;
        sql_test::connect(engine);
        const sql_test::server_settings s = sql_test::settings();
        EXPECT_THROW(engine.connect(s.host, s.user, s.password + "zz", static_cast<int>(s.port)), sql_exception);
    }
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(log);
    EXPECT_NE(text.find("sql_engine::connect("), std::string::npos) << "nothing was traced";
    EXPECT_EQ(text.find(sql_test::settings().password), std::string::npos) << "the password was traced";
}

// The client library looks for $MYSQL_HOME/my.cnf, but learns MYSQL_HOME
// once per process, at its first use: the folder is set before main and
// stays empty except while the option-group test writes its file there.
struct option_folder {
    option_folder() : path(fs::temp_directory_path() / ("tablyra_sql_home_" + std::to_string(::getpid())))
    {
        fs::create_directories(path);
        ::setenv("MYSQL_HOME", path.c_str(), 1);
    }
    ~option_folder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    const fs::path path;
};
const option_folder option_home;

// The option group "Velmora MySQL Lib" of the client library's option files
// applies at connect time: a password, a socket or a port kept there work
// without being given to the program.
TEST(sql_engine, option_group_settings_apply)
{
    const sql_test::server_settings s = sql_test::settings();
    const fs::path file = option_home.path / "my.cnf";
    auto write_options = [&](const std::string& text) {
        std::ofstream(file) << text;
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    };

    // Password and socket from the group; no host, no password, no port given.
    write_options("[Velmora MySQL Lib]\npassword=" + s.password2 + "\nsocket=" + s.socket + "\n");
    {
        sql_engine engine;
        engine.connect("", s.user2, "", 0);
        EXPECT_TRUE(engine.is_connected());
        EXPECT_NE(std::string(mysql_get_host_info(engine.handle())).find("socket"), std::string::npos)
            << mysql_get_host_info(engine.handle());
    }
    // The same over TCP, with the port from the group.
    write_options("[Velmora MySQL Lib]\npassword=" + s.password2 + "\nport=" + std::to_string(s.port) + "\n");
    {
        sql_engine engine;
        engine.connect(s.host, s.user2, "", 0);
        EXPECT_TRUE(engine.is_connected());
    }
    // A password given to the program wins over the group's.
    {
        sql_engine engine;
        EXPECT_THROW(engine.connect(s.host, s.user2, s.password2 + "x", 0), sql_exception);
    }
    // Another group does not count.
    write_options("[Other Program]\npassword=" + s.password2 + "\nport=" + std::to_string(s.port) + "\n");
    EXPECT_NE(connect_error_code(s.host, s.user2, "", static_cast<int>(s.port)), 0);
    fs::remove(file);
}

} // namespace
