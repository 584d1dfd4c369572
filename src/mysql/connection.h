// The program's one connection to a MySQL server, made through the MySQL C
// client library, and the exceptions that carry the library's errors.
//
// Every statement the source sends goes through the engine. The engine also
// owns what keeps a long read safe and bounded: a read timeout (default ten
// minutes) so that a frozen server or a dead network ends the item instead of
// hanging the program; the server's own timeouts are left as they are, except
// that a front end whose user may pause the run in a dialog can ask for a
// longer wait while it reads (set_client_pause); and a streamed result whose
// rest is not wanted is given up by closing the connection and connecting
// again with the same settings, instead of reading every remaining row
// (abandon_result).
// Layer mysql; it may use base and model.
#pragma once

#include "base/exceptions.h"
#include "base/singleton.h"
#include "model/database.h"
#include "mysql/tls.h"

#include <mysql.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// An error the client library or the server reported: level 0, code
// 0x400000 | (error number & 0xFFFF), message the library's text.
class sql_exception : public tk_exception {
public:
    // From the last error on the connection.
    explicit sql_exception(MYSQL* mysql);
    sql_exception(unsigned error_number, const std::string& message);
};

// The server asks for the 4.1.0 authentication, which the program does not
// speak: level 1, code 0.
class sql_auth_not_supported_exception : public tk_exception {
public:
    sql_auth_not_supported_exception();
};

// The version number of a server's version text ("5.0.22-log" gives
// 0x050016); false when the text does not begin with three numbers.
bool sql_parse_version(const char* text, std::uint32_t& version);

// Server versions are major << 16 | minor << 8 | release.
constexpr std::uint32_t sql_version_foreign_keys = 0x3172C; // 3.23.44
constexpr std::uint32_t sql_version_quoting = 0x40100; // 4.1.0

class sql_engine : public udb_engine, public tk_singleton<sql_engine> {
public:
    // The option files' group of this program, read at connect time beside
    // the clients' groups ([client] ...).
    static constexpr const char* option_group = "Velmora MySQL Lib";
    static constexpr unsigned connect_timeout_seconds = 10;
    static constexpr unsigned default_read_timeout_seconds = 600;

    sql_engine();
    virtual ~sql_engine();

    void initialize();
    // What is left empty (port 0) is taken from the option files, as are
    // the socket and TLS settings that set_connect_options leaves unset;
    // else the library's defaults apply. An option file the user named that
    // cannot be read, and VERIFY_CA without a CA, raise level-1 errors.
    void connect(const std::string& host, const std::string& user, const std::string& password, int port);

    std::vector<std::u16string> get_contents();

    // Operations of the engine interface that a source does not offer: the
    // converter only reads, so both refuse (level 1, nothing is sent to the
    // server). Tests make their scratch databases with their own helpers.
    [[noreturn]] std::unique_ptr<udb_database> create_db(const std::u16string& name) override;
    [[noreturn]] void db_delete(const std::u16string& name) override;

    std::unique_ptr<udb_database> open_db(const std::u16string& name, int mode) override;
    // Whether the server accepts the name as the current database; it stays
    // current when it does.
    bool is_db_exist(const std::u16string& name) override;

    // The identifier as it goes into SQL: in backquotes, backquotes inside
    // doubled, whatever version the server reports (an unquoted name could
    // carry SQL of its own).
    std::u16string quote_name(const std::u16string& name) const;

    // How long a read or a write on the connection may wait for the
    // server; applies to the next connection (and the current handle).
    void set_read_timeout(unsigned seconds);
    unsigned read_timeout() const { return m_read_timeout; }
    // How long the server is to wait for a client that stops reading in the
    // middle of a result (net_write_timeout); 0 keeps the server's own.
    // For the next connection.
    void set_client_pause(unsigned seconds) { m_client_pause = seconds; }

    // The socket file and TLS settings; for the next connection.
    void set_connect_options(const sql_connect_options& options) { m_options = options; }
    const sql_connect_options& connect_options() const { return m_options; }
    // Which option files connecting reads; for the next connection.
    void set_option_files(const sql_option_files& files) { m_option_files = files; }
    const sql_option_files& option_files() const { return m_option_files; }
    // The cipher of an encrypted connection; empty when the connection is
    // plain or not made.
    std::string tls_cipher();

    bool is_connected() const { return m_connected; }
    // The server's id of the connection last made (0 before any), readable
    // from any thread: another connection can stop the statement this one
    // waits for (KILL QUERY) when the user leaves during a slow query.
    unsigned long connection_id() const noexcept { return m_connection_id.load(std::memory_order_relaxed); }
    std::uint32_t get_version() const { return m_version; }
    bool has_foreign_keys() const { return m_foreign_keys != 0; }
    bool get_blob_as_text() const { return m_blob_as_text; }
    void set_blob_as_text(bool on) { m_blob_as_text = on; }
    MYSQL* handle() { return &m_mysql; }

    // Sends one statement, given as UTF-16 and sent as UTF-8; a refusal
    // raises sql_exception. The caller takes any result.
    void execute(const std::u16string& sql);
    void execute_utf8(const std::string& sql);

    // Gives up a streamed (mysql_use_result) result without reading its
    // remaining rows: the connection is closed, the result freed and the
    // connection made again with the same settings and current database.
    // When connecting again fails the engine is left not connected, and
    // the next statement fails with the library's error.
    void abandon_result(MYSQL_RES* result) noexcept;

    // Connects again with the same settings when the server has dropped an
    // idle connection (its wait_timeout is left as it is, so a wizard left
    // open between its pages for hours finds its connection gone). Nothing
    // when the connection answers or was never made; a failure to connect
    // again raises sql_exception, and the next call tries again.
    void reconnect_if_lost();
    // The same, only after a statement found the connection lost (a table
    // locked past the read timeout): the next item starts on a connection
    // that works, at no cost when nothing was lost.
    void reconnect_after_loss();

private:
    void close_handle() noexcept;
    // The option files' values for what the caller left empty.
    void take_option_files();
    void real_connect();
    void prepare_session();
    void read_version();
    void select_db(const std::string& name);
    // Sends a statement whose refusal is only traced; true when accepted.
    bool try_execute(const char* sql, const char* failure_trace);

    bool m_connected = false;
    // Connected once, then lost, and not made again since.
    bool m_lost = false;
    std::atomic<unsigned long> m_connection_id{0};
    bool m_blob_as_text = false;
    std::uint32_t m_version = 0;
    MYSQL m_mysql{};
    std::int32_t m_foreign_keys = 0;

    // What connecting again needs. The password is kept only for that and
    // wiped when the engine goes.
    std::string m_host;
    std::string m_user;
    std::string m_password;
    int m_port = 0;
    unsigned m_read_timeout = default_read_timeout_seconds;
    unsigned m_client_pause = 0;
    std::string m_current_db;
    bool m_handle_used = false;
    bool m_lost_suspected = false;
    sql_connect_options m_options;
    // m_options completed with the option files' settings at connect.
    sql_connect_options m_effective;
    sql_option_files m_option_files;
};
