// Connection settings of the throwaway test server and scratch databases on it.
//
// The server is started by scripts/test-server, which exports TABLYRA_TEST_MYSQL_*.
// Tests never skip when it is missing: they fail and say how to start it.
// Setup and teardown go through the C API directly (an "admin" connection of
// their own), so a fault in the code under test cannot hide a broken fixture.
#pragma once

#include <mysql.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace sql_test {

struct server_settings {
    std::string host;
    unsigned port = 0;
    std::string socket;
    std::string user;
    std::string password;
    std::string user2;
    std::string password2;
};

inline std::string required_env(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        throw std::runtime_error(std::string(name) +
                                 " is not set: start the test server with "
                                 "eval \"$(scripts/test-server start)\" before running these tests");
    return value;
}

inline server_settings settings()
{
    server_settings s;
    s.host = required_env("TABLYRA_TEST_MYSQL_HOST");
    s.port = static_cast<unsigned>(std::stoul(required_env("TABLYRA_TEST_MYSQL_PORT")));
    s.socket = required_env("TABLYRA_TEST_MYSQL_SOCKET");
    s.user = required_env("TABLYRA_TEST_MYSQL_USER");
    s.password = required_env("TABLYRA_TEST_MYSQL_PASSWORD");
    s.user2 = required_env("TABLYRA_TEST_MYSQL_USER2");
    s.password2 = required_env("TABLYRA_TEST_MYSQL_PASSWORD2");
    return s;
}

// A plain connection of the test itself, used to build and inspect fixtures.
class admin_connection {
public:
    admin_connection()
    {
        const server_settings s = settings();
        if (mysql_init(&m_mysql) == nullptr)
            throw std::runtime_error("mysql_init failed");
        if (mysql_real_connect(&m_mysql, s.host.c_str(), s.user.c_str(), s.password.c_str(), nullptr, s.port, nullptr,
                               CLIENT_MULTI_STATEMENTS) == nullptr) {
            const std::string error = mysql_error(&m_mysql);
            mysql_close(&m_mysql);
            throw std::runtime_error("cannot reach the test server: " + error);
        }
        run("SET NAMES utf8mb4");
    }
    ~admin_connection() { mysql_close(&m_mysql); }
    admin_connection(const admin_connection&) = delete;
    admin_connection& operator=(const admin_connection&) = delete;

    // Runs one or more statements, discarding their results.
    void run(const std::string& sql)
    {
        if (mysql_real_query(&m_mysql, sql.data(), sql.size()) != 0)
            fail(sql);
        for (;;) {
            if (MYSQL_RES* res = mysql_store_result(&m_mysql))
                mysql_free_result(res);
            else if (mysql_field_count(&m_mysql) != 0)
                fail(sql);
            const int next = mysql_next_result(&m_mysql);
            if (next > 0)
                fail(sql);
            if (next < 0)
                break;
        }
    }

    // First column of the first row, or "" for no row / NULL.
    std::string scalar(const std::string& sql)
    {
        if (mysql_real_query(&m_mysql, sql.data(), sql.size()) != 0)
            fail(sql);
        MYSQL_RES* res = mysql_store_result(&m_mysql);
        if (res == nullptr)
            fail(sql);
        std::string value;
        if (MYSQL_ROW row = mysql_fetch_row(res); row != nullptr && row[0] != nullptr)
            value.assign(row[0], mysql_fetch_lengths(res)[0]);
        mysql_free_result(res);
        return value;
    }

    MYSQL* handle() { return &m_mysql; }

private:
    [[noreturn]] void fail(const std::string& sql)
    {
        throw std::runtime_error("test setup statement failed (" + std::to_string(mysql_errno(&m_mysql)) + " " +
                                 mysql_error(&m_mysql) + "): " + sql.substr(0, 200));
    }

    MYSQL m_mysql{};
};

inline std::string read_fixture(const std::string& name)
{
    const std::string path = std::string(TABLYRA_SOURCE_DIR) + "/tests/fixtures/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open fixture " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A database that lives as long as the object: the name is unique per process
// and object, so parallel test binaries never meet. Optionally filled from a
// fixture file of tests/fixtures.
class scratch_database {
public:
    explicit scratch_database(const std::string& fixture = {}) : m_name(unique_name())
    {
        m_admin.run("DROP DATABASE IF EXISTS `" + m_name + "`");
        m_admin.run("CREATE DATABASE `" + m_name + "` CHARACTER SET utf8mb4");
        if (fixture.empty())
            return;
        m_admin.run("USE `" + m_name + "`");
        m_admin.run(read_fixture(fixture));
    }
    ~scratch_database()
    {
        try {
            m_admin.run("DROP DATABASE IF EXISTS `" + m_name + "`");
        } catch (const std::exception& e) {
            ADD_FAILURE() << "cannot drop scratch database " << m_name << ": " << e.what();
        }
    }
    scratch_database(const scratch_database&) = delete;
    scratch_database& operator=(const scratch_database&) = delete;

    const std::string& name() const { return m_name; }
    std::u16string wname() const { return std::u16string(m_name.begin(), m_name.end()); }
    admin_connection& admin() { return m_admin; }

private:
    static std::string unique_name()
    {
        static std::atomic<int> counter{0};
        return "tablyra_sqlt_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    }

    admin_connection m_admin;
    std::string m_name;
};

} // namespace sql_test

#include "mysql/connection.h"

namespace sql_test {

// Connects engine as the test server's root user over TCP.
inline void connect(sql_engine& engine)
{
    const server_settings s = settings();
    engine.connect(s.host, s.user, s.password, static_cast<int>(s.port));
}

// Creates a database through the engine's connection, the name quoted as the
// engine quotes it. Only tests make databases: the converter only reads.
inline void create_database(sql_engine& engine, const std::u16string& name)
{
    engine.execute(u"CREATE DATABASE " + engine.quote_name(name));
}

// Drops a database through the engine's connection.
inline void drop_database(sql_engine& engine, const std::u16string& name)
{
    engine.execute(u"DROP DATABASE " + engine.quote_name(name));
}

} // namespace sql_test
