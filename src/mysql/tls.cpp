// Implements tls.h.
// Layer mysql; it may use base and model.

#include "mysql/tls.h"

#include "base/trace.h"

#include <errmsg.h>
#include <mysql/plugin_auth.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>

namespace {

// The layout of the client library's authentication plugin, whose header
// (mysql/client_plugin.h) cannot be included on its own.
constexpr int authentication_plugin_type = 2;
constexpr unsigned authentication_plugin_interface = 0x0100;

struct authentication_plugin {
    MYSQL_CLIENT_PLUGIN_HEADER
    int (*authenticate_user)(MYSQL_PLUGIN_VIO* vio, MYSQL* mysql);
};

constexpr const char* tls_first_plugin_name = "tablyra_tls_first";

// What each handle allows, read by the plugins during its connect.
std::mutex policies_mutex;
std::map<const MYSQL*, bool> cleartext_policies;

bool cleartext_allowed(const MYSQL* mysql)
{
    const std::lock_guard<std::mutex> lock(policies_mutex);
    const auto found = cleartext_policies.find(mysql);
    return found != cleartext_policies.end() && found->second;
}

// Sets the handle's error, as a plugin that refuses does.
int refuse(MYSQL* mysql, unsigned number, const char* text)
{
    mysql->net.last_errno = number;
    std::strncpy(mysql->net.last_error, text, sizeof mysql->net.last_error - 1);
    mysql->net.last_error[sizeof mysql->net.last_error - 1] = '\0';
    std::memcpy(mysql->net.sqlstate, "HY000", sizeof "HY000");
    static_assert(sizeof mysql->net.sqlstate >= sizeof "HY000");
    return CR_ERROR;
}

// The first step of a login that requires TLS. Called after the server's
// greeting and before the client has written a byte: the greeting says
// whether the server offers TLS. The reply it writes is sent after the
// library has set TLS up; it carries no secret, and the server answers it by
// naming the account's own plugin, which then logs in over TLS.
int tls_first(MYSQL_PLUGIN_VIO* vio, MYSQL* mysql)
{
    if ((mysql->server_capabilities & CLIENT_SSL) == 0) {
        tk_trace(3, "The server offers no TLS: nothing is sent");
        return refuse(mysql, CR_SSL_CONNECTION_ERROR, sql_tls_not_offered_text);
    }
    static const unsigned char nothing = 0;
    return vio->write_packet(vio, &nothing, 0) != 0 ? CR_ERROR : CR_OK;
}

// The clear-text password, sent only over TLS or when the user allows it.
int clear_password(MYSQL_PLUGIN_VIO* vio, MYSQL* mysql)
{
    const bool encrypted = mysql_get_ssl_cipher(mysql) != nullptr;
    if (!encrypted && !cleartext_allowed(mysql)) {
        tk_trace(3, "The server asked for the password in clear text without TLS: refused");
        return refuse(mysql, CR_PLUGIN_NOT_ALLOWED, sql_cleartext_refused_text);
    }
    const char* const password = mysql->passwd != nullptr ? mysql->passwd : "";
    return vio->write_packet(vio, reinterpret_cast<const unsigned char*>(password), std::strlen(password) + 1) != 0
               ? CR_ERROR
               : CR_OK;
}

authentication_plugin tls_first_plugin = {authentication_plugin_type,
                                          authentication_plugin_interface,
                                          tls_first_plugin_name,
                                          "Velmora",
                                          "Refuses a server without TLS before anything is sent",
                                          {1, 0, 0},
                                          "GPL",
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          tls_first};

authentication_plugin clear_password_plugin = {authentication_plugin_type,
                                               authentication_plugin_interface,
                                               "mysql_clear_password",
                                               "Velmora",
                                               "Clear-text password, only over TLS unless allowed",
                                               {1, 0, 0},
                                               "GPL",
                                               nullptr,
                                               nullptr,
                                               nullptr,
                                               nullptr,
                                               clear_password};

// Once per process, before the library could load its own clear-text plugin.
void register_plugins(MYSQL* mysql)
{
    static std::once_flag once;
    std::call_once(once, [mysql] {
        for (authentication_plugin* plugin : {&tls_first_plugin, &clear_password_plugin})
            if (mysql_client_register_plugin(mysql, reinterpret_cast<st_mysql_client_plugin*>(plugin)) == nullptr)
                tk_trace(3, "Cannot register the authentication plugin %s: %s", plugin->name, mysql_error(mysql));
    });
}

// An empty text is no setting: the library takes a given empty path as a
// file to open.
void set_path(MYSQL* mysql, mysql_option option, const std::string& value)
{
    if (!value.empty())
        mysql_optionsv(mysql, option, value.c_str());
}

} // namespace

void sql_connect_options::apply_tls(MYSQL* mysql) const
{
    // This client library speaks plain unless asked for TLS; with TLS asked
    // for (and not enforced) it still connects in plain to a server that
    // offers none. That is the "preferred" of the command-line clients.
    mysql_ssl_set(mysql, nullptr, nullptr, nullptr, nullptr, nullptr);
    set_path(mysql, MYSQL_OPT_SSL_CA, ssl_ca);
    set_path(mysql, MYSQL_OPT_SSL_CAPATH, ssl_capath);
    set_path(mysql, MYSQL_OPT_SSL_CERT, ssl_cert);
    set_path(mysql, MYSQL_OPT_SSL_KEY, ssl_key);
    // Enforcing is also what switches TLS on and off in this library: set
    // only to require, never to 0 (that would turn the "preferred" TLS off).
    if (tls_required()) {
        const my_bool enforce = 1;
        mysql_optionsv(mysql, MYSQL_OPT_SSL_ENFORCE, &enforce);
    }
    const my_bool verify = verify_server_cert ? 1 : 0;
    mysql_optionsv(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
}

void sql_connect_options::apply(MYSQL* mysql) const
{
    tk_trace(1, "sql_connect_options::apply(require=%d, verify=%d, disable=%d, cleartext=%d)", require_tls ? 1 : 0,
             verify_server_cert ? 1 : 0, disable_tls ? 1 : 0, enable_cleartext_plugin ? 1 : 0);
    for (const auto& [option, value] : library_settings)
        mysql_optionsv(mysql, static_cast<mysql_option>(option), value.c_str());
    // A fresh handle speaks plain: DISABLED asks for nothing of TLS.
    if (!disable_tls)
        apply_tls(mysql);
    register_plugins(mysql);
    {
        const std::lock_guard<std::mutex> lock(policies_mutex);
        cleartext_policies[mysql] = enable_cleartext_plugin;
    }
    // The login starts with the program's own step, which refuses a server
    // that offers no TLS before the library writes anything.
    if (tls_required())
        mysql_optionsv(mysql, MYSQL_DEFAULT_AUTH, tls_first_plugin_name);
}

namespace {

bool same_letters(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// An option file's flag: a bare key, 1, ON, TRUE are on.
bool flag_on(const std::string& value)
{
    return value.empty() || value == "1" || same_letters(value, "ON") || same_letters(value, "TRUE");
}

void take_path(std::string& given, const sql_option_values& files, const char* key)
{
    if (given.empty())
        if (const auto found = files.find(key); found != files.end())
            given = found->second;
}

// The file's TLS mode, when it names one.
void take_tls_mode(sql_connect_options& options, const sql_option_values& files)
{
    if (const auto mode = files.find("ssl-mode"); mode != files.end()) {
        sql_set_tls_mode(options, mode->second);
        return;
    }
    if (const auto verify = files.find("ssl-verify-server-cert"); verify != files.end() && flag_on(verify->second))
        options.verify_server_cert = true;
    if (const auto ssl = files.find("ssl"); ssl != files.end()) {
        if (flag_on(ssl->second))
            options.require_tls = true;
        else if (!options.verify_server_cert)
            options.disable_tls = true;
    }
}

} // namespace

bool sql_set_tls_mode(sql_connect_options& options, std::string_view name)
{
    static constexpr std::string_view names[] = {"DISABLED", "PREFERRED", "REQUIRED", "VERIFY_CA", "VERIFY_IDENTITY"};
    const auto known =
        std::find_if(std::begin(names), std::end(names), [name](std::string_view n) { return same_letters(n, name); });
    if (known == std::end(names))
        return false;
    const auto index = known - std::begin(names);
    options.disable_tls = index == 0;
    options.require_tls = index >= 2;
    options.verify_ca = index == 3;
    options.verify_server_cert = index == 4;
    options.tls_mode_given = true;
    return true;
}

sql_connect_options sql_with_option_files(sql_connect_options given, const sql_option_values& files)
{
    take_path(given.socket, files, "socket");
    take_path(given.ssl_ca, files, "ssl-ca");
    take_path(given.ssl_capath, files, "ssl-capath");
    take_path(given.ssl_cert, files, "ssl-cert");
    take_path(given.ssl_key, files, "ssl-key");
    if (!given.has_tls_mode())
        take_tls_mode(given, files);
    if (const auto cleartext = files.find("enable-cleartext-plugin"); cleartext != files.end())
        given.enable_cleartext_plugin = given.enable_cleartext_plugin || flag_on(cleartext->second);
    static constexpr std::pair<const char*, mysql_option> passed_on[] = {
        {"ssl-cipher", MYSQL_OPT_SSL_CIPHER},   {"ssl-crl", MYSQL_OPT_SSL_CRL},
        {"ssl-crlpath", MYSQL_OPT_SSL_CRLPATH}, {"tls-version", MARIADB_OPT_TLS_VERSION},
        {"plugin-dir", MYSQL_PLUGIN_DIR},       {"default-auth", MYSQL_DEFAULT_AUTH},
    };
    for (const auto& [key, option] : passed_on)
        if (const auto found = files.find(key); found != files.end() && !found->second.empty())
            given.library_settings.emplace_back(option, found->second);
    return given;
}

std::string sql_tls_failure_text(MYSQL* mysql, const sql_connect_options& options)
{
    const char* const text = mysql_error(mysql);
    const std::string detail = text != nullptr ? text : "";
    // Verification may also have been asked for by an option file, which
    // the library reads and forgets within the failed connect: its
    // verification errors all speak of the certificate.
    if (options.verify_server_cert || detail.find("certificate") != std::string::npos)
        return "The MySQL server's certificate failed verification (" + detail +
               "). Check the certificate authority (CA) file or folder that it is verified against.";
    return "The encrypted connection (TLS) to the MySQL server could not be set up (" + detail + ").";
}

std::string sql_tls_state_text(const char* cipher)
{
    if (cipher == nullptr || *cipher == '\0')
        return "Not encrypted";
    return std::string("Encrypted (TLS, ") + cipher + ")";
}
