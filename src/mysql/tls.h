// How the client reaches the server beyond host, port, user and password:
// the local socket file and the encrypted connection (TLS), with the
// meaning the MySQL command-line clients give their options of the same
// names.
//
// Without any setting TLS is used when the server offers it and the plain
// protocol otherwise, and the server's certificate is not checked (the
// clients' "preferred"). `require` refuses a server that does not encrypt;
// `verify_server_cert` checks the certificate against the CA file or folder
// (else the system's authorities) and the host name, and implies `require`.
// When TLS is required nothing is sent before it is up: the library itself
// goes on in plain with a server that offers no TLS and only notices after
// the login (with its password) has gone out, so the program's own first
// authentication step looks at the server's greeting and refuses before
// anything is written.
//
// Without TLS the clear-text password plugin (mysql_clear_password, which a
// server or a man in the middle may ask for at any time) gets no password
// unless enable_cleartext_plugin is set: the program answers for that plugin
// itself.
//
// The option files (option_files.h) give what the program's own settings
// leave unset (sql_with_option_files): a CA file, a TLS mode.
// Layer mysql; it may use base and model.
#pragma once

#include "mysql/option_files.h"

#include <mysql.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sql_connect_options {
    bool require_tls = false;
    bool verify_server_cert = false;
    // Whether the password may be sent in clear text over a connection that
    // is not encrypted, when the server asks for it (mysql_clear_password).
    bool enable_cleartext_plugin = false;
    std::string ssl_ca;
    std::string ssl_capath;
    std::string ssl_cert;
    std::string ssl_key;
    // The local server's socket file; used when the host is empty or
    // "localhost".
    std::string socket;
    // --ssl-mode=DISABLED (--ssl=0, --skip-ssl): never TLS.
    bool disable_tls = false;
    // VERIFY_CA: TLS required and the server's certificate checked against
    // the CA file or folder, which must then be given; not its host name.
    bool verify_ca = false;
    // The program chose a TLS mode, also PREFERRED: an option file's mode
    // does not apply then.
    bool tls_mode_given = false;
    // Settings of the option files that the program passes on to the
    // library as they are (ssl-cipher, tls-version, plugin-dir ...).
    std::vector<std::pair<int, std::string>> library_settings;

    bool operator==(const sql_connect_options&) const = default;

    // Whether a connection without TLS is to be refused.
    bool tls_required() const noexcept { return !disable_tls && (require_tls || verify_server_cert || verify_ca); }
    // Whether any setting chooses the TLS mode.
    bool has_tls_mode() const noexcept { return tls_mode_given || disable_tls || tls_required(); }

    // Puts the settings on a handle that has not connected yet.
    void apply(MYSQL* mysql) const;

private:
    void apply_tls(MYSQL* mysql) const;
};

// The refusals of the program's own authentication steps (the handle's
// error number is CR_SSL_CONNECTION_ERROR and CR_PLUGIN_NOT_ALLOWED).
inline constexpr const char* sql_tls_not_offered_text =
    "The MySQL server does not offer an encrypted connection (TLS), and one was required: nothing was sent to it.";
inline constexpr const char* sql_cleartext_refused_text =
    "The MySQL server asked for the password in clear text (mysql_clear_password) over a connection that is not "
    "encrypted; the password was not sent. Use an encrypted connection (TLS), or allow the clear-text password "
    "(--enable-cleartext-plugin, or enable-cleartext-plugin=1 in a profile or the settings) if the network is "
    "trusted.";
// Sets the TLS mode by the name the clients' --ssl-mode= takes (DISABLED,
// PREFERRED, REQUIRED, VERIFY_CA, VERIFY_IDENTITY; any letter case); false
// for another name, the options unchanged.
bool sql_set_tls_mode(sql_connect_options& options, std::string_view name);

// The settings given, completed with the option files' for what they leave
// unset: the socket, the TLS files, the TLS mode (ssl-mode=, ssl, skip-ssl,
// ssl-verify-server-cert), enable-cleartext-plugin and the library
// settings.
sql_connect_options sql_with_option_files(sql_connect_options given, const sql_option_values& files);

// The message for a connection that the client library refused while
// setting up TLS (CR_SSL_CONNECTION_ERROR) on the handle: says that the
// certificate could not be verified when verification was asked for, by the
// program or by an option file.
std::string sql_tls_failure_text(MYSQL* mysql, const sql_connect_options& options);

// What a user is told of a connection that was made: "Encrypted (TLS,
// <cipher>)" or "Not encrypted".
std::string sql_tls_state_text(const char* cipher);
