// Implements connection.h.
// Layer mysql; it may use base and model.

#include "mysql/connection.h"

#include "base/text.h"
#include "base/trace.h"
#include "mysql/helpers.h"
#include "mysql/source_database.h"

#include <errmsg.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void wipe(std::string& secret) noexcept
{
    if (!secret.empty())
        explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

} // namespace

namespace {

// The error of a connection that was made: over TLS the library reports a
// read that timed out, or a connection cut, as a TLS error. It is the same
// lost connection as over the plain protocol.
unsigned error_number(MYSQL* mysql)
{
    const unsigned number = mysql_errno(mysql);
    return number == CR_SSL_CONNECTION_ERROR ? CR_SERVER_LOST : number;
}

// A lost connection is most often a server that did not answer in time: the
// user is told so, with the time waited.
std::string error_text(MYSQL* mysql)
{
    const unsigned number = error_number(mysql);
    if ((number == CR_SERVER_LOST || number == CR_SERVER_GONE_ERROR) && sql_engine::exists())
        return "The MySQL server did not answer within " + std::to_string(sql_engine::instance().read_timeout()) +
               " seconds, or the connection to it was lost (" + mysql_error(mysql) + ").";
    return mysql_error(mysql);
}

} // namespace

sql_exception::sql_exception(MYSQL* mysql) : sql_exception(error_number(mysql), error_text(mysql)) {}

sql_exception::sql_exception(unsigned error_number, const std::string& message)
    : tk_exception(tk_printable(message), tk_mysql_code(static_cast<int>(error_number)), tk_level_item)
{
    tk_trace(2, "sql_exception::sql_exception( msg=%s)", message.c_str());
    tk_trace(2, "Got MySQL error code=%d", code());
}

sql_auth_not_supported_exception::sql_auth_not_supported_exception()
    : tk_exception("The program does not support authentication protocol requested by server. "
                   "See 'Troubleshooting' article of the product documentation.",
                   0, tk_level_fatal)
{
}

sql_engine::sql_engine()
{
    tk_trace(2, "sql_engine::sql_engine");
    initialize();
}

sql_engine::~sql_engine()
{
    tk_trace(2, "sql_engine::~sql_engine");
    if (m_connected)
        try_execute("SET FOREIGN_KEY_CHECKS = 1", "Cannot turn ON foreign key check: %s");
    close_handle();
    wipe(m_password);
}

void sql_engine::initialize()
{
    tk_trace(1, "sql_engine::initialize");
    TK_ASSERT(mysql_init(&m_mysql) != nullptr);
    tk_trace(1, "sql_engine::initialize - 1");
    // The option files are read by the engine itself (take_option_files),
    // so that what the program was given wins over them, as in the clients.
    tk_trace(1, "sql_engine::initialize - 2");
    const unsigned timeout = connect_timeout_seconds;
    mysql_options(&m_mysql, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_options(&m_mysql, MYSQL_OPT_READ_TIMEOUT, &m_read_timeout);
    mysql_options(&m_mysql, MYSQL_OPT_WRITE_TIMEOUT, &m_read_timeout);
    m_effective.apply(&m_mysql);
    tk_trace(1, "sql_engine::initialize - END");
}

void sql_engine::set_read_timeout(unsigned seconds)
{
    m_read_timeout = seconds;
    if (!m_handle_used) {
        mysql_options(&m_mysql, MYSQL_OPT_READ_TIMEOUT, &m_read_timeout);
        mysql_options(&m_mysql, MYSQL_OPT_WRITE_TIMEOUT, &m_read_timeout);
    }
}

void sql_engine::close_handle() noexcept
{
    // Also frees the options of a handle that never connected.
    mysql_close(&m_mysql);
    m_connected = false;
    m_handle_used = false;
}

void sql_engine::connect(const std::string& host, const std::string& user, const std::string& password, int port)
{
    tk_trace(2, "sql_engine::connect(%s,%s,%s)", host.c_str(), user.c_str(), tk_password_mask(password));
    if (m_connected)
        tk_trace(2, "Connection was established already - disconnecting...");
    m_version = 0;
    m_foreign_keys = 0;
    m_lost = false;
    m_current_db.clear();
    m_host = host;
    m_user = user;
    wipe(m_password);
    m_password = password;
    m_port = port;
    take_option_files();
    // Afresh with the current options: a handle keeps the TLS files of an
    // earlier setting otherwise.
    close_handle();
    initialize();

    tk_trace(3, "Connecting to MySQL server...");
    real_connect();
    prepare_session();
    read_version();
    if (m_version == 0)
        return;
    if (m_version >= sql_version_foreign_keys)
        m_foreign_keys = 1;
    if (m_version == sql_version_quoting && !m_password.empty())
        throw sql_auth_not_supported_exception();
    try_execute("SET FOREIGN_KEY_CHECKS = 0", "Cannot turn off foreign key check: %s");
}

void sql_engine::take_option_files()
{
    const sql_option_values files = sql_read_option_files(m_option_files, option_group);
    const auto file = [&files](const char* key) {
        const auto found = files.find(key);
        return found != files.end() ? found->second : std::string();
    };
    if (m_host.empty())
        m_host = file("host");
    if (m_user.empty())
        m_user = file("user");
    if (m_password.empty())
        m_password = file("password");
    if (m_port == 0) {
        // A port the file gives wrongly is left to the library's default.
        const std::string text = file("port");
        if (!text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos &&
            std::stoi(text) <= 65535)
            m_port = std::stoi(text);
    }
    m_effective = sql_with_option_files(m_options, files);
    if (m_effective.verify_ca && !m_effective.disable_tls && m_effective.ssl_ca.empty() &&
        m_effective.ssl_capath.empty())
        throw tk_exception("--ssl-mode=VERIFY_CA needs the certificate authorities that the server's certificate is "
                           "verified against (--ssl-ca= or --ssl-capath=).",
                           tk_level_fatal);
}

void sql_engine::real_connect()
{
    m_handle_used = true;
    // A null password (not an empty one) lets the option group's password
    // apply, so users can keep it out of the program's settings.
    const char* const password = m_password.empty() ? nullptr : m_password.c_str();
    const char* const socket = m_effective.socket.empty() ? nullptr : m_effective.socket.c_str();
    if (mysql_real_connect(&m_mysql, m_host.c_str(), m_user.c_str(), password, nullptr, static_cast<unsigned>(m_port),
                           socket, 0) == nullptr) {
        // This client library reports every failure to reach a server as
        // 2002, over TCP too; the program's messages know such a failure
        // as 2003 ("Can't connect to the MySQL server").
        const unsigned number = mysql_errno(&m_mysql);
        // The program's own refusals say all there is to say.
        if (std::strcmp(mysql_error(&m_mysql), sql_tls_not_offered_text) == 0 ||
            std::strcmp(mysql_error(&m_mysql), sql_cleartext_refused_text) == 0)
            throw sql_exception(number, mysql_error(&m_mysql));
        if (number == CR_SSL_CONNECTION_ERROR)
            throw sql_exception(number, sql_tls_failure_text(&m_mysql, m_effective));
        throw sql_exception(number == CR_CONNECTION_ERROR ? CR_CONN_HOST_ERROR : number, mysql_error(&m_mysql));
    }
    m_connected = true;
    m_connection_id.store(mysql_thread_id(&m_mysql), std::memory_order_relaxed);
    // The library lets a server that offers no TLS go on in plain even when
    // TLS is enforced: a requirement the connection does not meet ends it
    // here, before a statement is sent.
    if (m_effective.tls_required() && tls_cipher().empty()) {
        close_handle();
        initialize();
        throw sql_exception(CR_SSL_CONNECTION_ERROR,
                            "The MySQL server does not offer an encrypted connection (TLS), and one was required.");
    }
    tk_trace(3, "Connection: %s", sql_tls_state_text(mysql_get_ssl_cipher(&m_mysql)).c_str());
}

std::string sql_engine::tls_cipher()
{
    if (!m_connected)
        return {};
    const char* const cipher = mysql_get_ssl_cipher(&m_mysql);
    return cipher != nullptr ? cipher : "";
}

void sql_engine::prepare_session()
{
    tk_trace(3, "Setting UTF-8 collation...");
    // utf8mb4 first: "utf8" is the three-byte subset on current servers and
    // would turn every 4-byte character into '?'. Servers before 5.5.3 know
    // only "utf8".
    if (mysql_query(&m_mysql, "SET NAMES utf8mb4") != 0) {
        tk_trace(2, "Cannot set utf8mb4: %s", mysql_error(&m_mysql));
        if (mysql_query(&m_mysql, "SET NAMES UTF8") != 0) {
            tk_trace(3, "Failed");
            tk_trace(2, "Cannot set UTF-8 collation: %s", mysql_error(&m_mysql));
        }
    }
    // A streamed result stays open while the destination writes. The
    // agent reads on at once; a front end whose user may leave a dialog open
    // in the middle of a table asks the server to wait that long, and no
    // longer: a stopped client must not hold the server's locks for ever.
    if (m_client_pause != 0) {
        const std::string pause = "SET SESSION net_write_timeout = " + std::to_string(m_client_pause);
        try_execute(pause.c_str(), "Cannot set the session's write timeout: %s");
    }
}

void sql_engine::read_version()
{
    const char* const text = mysql_get_server_info(&m_mysql);
    if (text == nullptr || *text == '\0')
        return;
    tk_trace(2, "Got MySQL server version: %s", text);
    // What the server says is input: a text that does not parse is the
    // server's fault, reported as such.
    if (!sql_parse_version(text, m_version)) {
        tk_trace(3, "Invalid MySQL version: %s", text);
        throw tk_exception("The MySQL server reports a version that cannot be read: \"" + tk_printable(text) + "\".",
                           tk_level_fatal);
    }
    tk_trace(1, "Hex version: %08X", m_version);
}

bool sql_parse_version(const char* text, std::uint32_t& version)
{
    int major = 0;
    int minor = 0;
    int release = 0;
    if (text == nullptr || std::sscanf(text, "%d.%d.%d", &major, &minor, &release) < 3 || major < 0 || minor < 0 ||
        release < 0)
        return false;
    version = (static_cast<std::uint32_t>(major & 0xFF) << 16) | (static_cast<std::uint32_t>(minor & 0xFF) << 8) |
              static_cast<std::uint32_t>(release & 0xFF);
    return true;
}

bool sql_engine::try_execute(const char* sql, const char* failure_trace)
{
    if (mysql_query(&m_mysql, sql) == 0)
        return true;
    tk_trace(2, failure_trace, mysql_error(&m_mysql));
    return false;
}

std::vector<std::u16string> sql_engine::get_contents()
{
    tk_trace(2, "sql_engine::get_contents");
    const sql_result_ptr result(mysql_list_dbs(&m_mysql, nullptr));
    if (!result)
        throw sql_exception(&m_mysql);
    std::vector<std::u16string> names;
    while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
        const unsigned long* const lengths = mysql_fetch_lengths(result.get());
        if (row[0] != nullptr)
            names.push_back(tk_utf8_to_u16(std::string_view(row[0], lengths[0])));
    }
    if (mysql_errno(&m_mysql) != 0)
        throw sql_exception(&m_mysql);
    return names;
}

void sql_engine::select_db(const std::string& name)
{
    if (mysql_select_db(&m_mysql, name.c_str()) != 0)
        throw sql_exception(&m_mysql);
    m_current_db = name;
}

std::unique_ptr<udb_database> sql_engine::open_db(const std::u16string& name, int mode)
{
    TK_WTRACE(2, u"sql_engine::open_db (%s)", name.c_str());
    TK_WTRACE(3, u"Opening MySQL database '%s'", tk_printable(name).c_str());
    select_db(tk_u16_to_utf8(name));
    return std::make_unique<sql_database>(name, *this, mode);
}

bool sql_engine::is_db_exist(const std::u16string& name)
{
    TK_WTRACE(1, u"sql_engine::is_db_exist(%s)", name.c_str());
    const std::string utf8 = tk_u16_to_utf8(name);
    if (mysql_select_db(&m_mysql, utf8.c_str()) != 0)
        return false;
    m_current_db = utf8;
    return true;
}

std::unique_ptr<udb_database> sql_engine::create_db(const std::u16string& name)
{
    TK_WTRACE(2, u"sql_engine::create_db (%s)", name.c_str());
    throw tk_exception("The MySQL source is only read: no database is created on the server.", tk_level_fatal);
}

void sql_engine::db_delete(const std::u16string& name)
{
    TK_WTRACE(2, u"sql_engine::db_delete(%s)", name.c_str());
    // Overridden so that the engine interface's file deletion never applies
    // to a database name.
    throw tk_exception("The MySQL source is only read: no database is deleted on the server.", tk_level_fatal);
}

std::u16string sql_engine::quote_name(const std::u16string& name) const
{
    // A backquote inside the name is doubled, so no name can end the quoted
    // identifier and add SQL of its own.
    std::u16string quoted;
    quoted.reserve(name.size() + 2);
    quoted += u'`';
    for (const char16_t c : name) {
        if (c == u'`')
            quoted += u'`';
        quoted += c;
    }
    quoted += u'`';
    return quoted;
}

void sql_engine::execute(const std::u16string& sql) { execute_utf8(tk_u16_to_utf8(sql)); }

void sql_engine::execute_utf8(const std::string& sql)
{
    // With its length, so a NUL in the text cannot cut the statement short.
    if (mysql_real_query(&m_mysql, sql.data(), sql.size()) != 0) {
        const unsigned number = error_number(&m_mysql);
        if (number == CR_SERVER_LOST || number == CR_SERVER_GONE_ERROR)
            m_lost_suspected = true;
        throw sql_exception(&m_mysql);
    }
}

void sql_engine::reconnect_after_loss()
{
    if (!m_lost_suspected)
        return;
    m_lost_suspected = false;
    reconnect_if_lost();
}

void sql_engine::reconnect_if_lost()
{
    // A connection lost before and not made again since (an earlier attempt
    // failed) is tried again too: a retry must really connect.
    if (m_connected ? mysql_ping(&m_mysql) == 0 : !m_lost)
        return;
    tk_trace(3, "The MySQL server closed the connection: connecting again...");
    mysql_close(&m_mysql);
    m_connected = false;
    m_lost = true;
    initialize();
    real_connect();
    m_lost = false;
    prepare_session();
    if (m_foreign_keys != 0)
        try_execute("SET FOREIGN_KEY_CHECKS = 0", "Cannot turn off foreign key check: %s");
    if (!m_current_db.empty())
        select_db(m_current_db);
}

void sql_engine::abandon_result(MYSQL_RES* result) noexcept
{
    tk_trace(2, "sql_engine::abandon_result");
    // Freeing a streamed result reads every row still to come; closing the
    // connection first makes the server stop sending instead.
    mysql_close(&m_mysql);
    m_connected = false;
    m_lost = true;
    if (result != nullptr)
        mysql_free_result(result);
    try {
        initialize();
        real_connect();
        m_lost = false;
        prepare_session();
        if (m_foreign_keys != 0)
            try_execute("SET FOREIGN_KEY_CHECKS = 0", "Cannot turn off foreign key check: %s");
        if (!m_current_db.empty())
            select_db(m_current_db);
    } catch (const std::exception& e) {
        tk_trace(3, "Cannot connect to the MySQL server again: %s", e.what());
    }
}
