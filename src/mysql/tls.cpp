// Implements tls.h.
// Layer mysql; it may use base and model.

#include "mysql/tls.h"

#include "base/trace.h"

namespace {

// An empty text is no setting: the library takes a given empty path as a
// file to open.
void set_path(MYSQL* mysql, mysql_option option, const std::string& value)
{
    if (!value.empty())
        mysql_optionsv(mysql, option, value.c_str());
}

} // namespace

void sql_connect_options::apply(MYSQL* mysql) const
{
    tk_trace(1, "sql_connect_options::apply(require=%d, verify=%d)", require_tls ? 1 : 0, verify_server_cert ? 1 : 0);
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
