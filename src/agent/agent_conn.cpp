/*
 * Maps one connection option's text onto the matching field of sql_connect_options. The --ssl and
 * --ssl-verify-server-cert flags set a boolean; the valued options copy value into their string
 * field. Unknown text returns false and leaves options untouched, while a match is traced with its
 * value passed through tk_printable.
 */
#include "agent/agent_conn.h"

#include "TK/tk_trace.h"
#include "TK/tk_utils.h"

bool agent_connect_option(std::string_view option, const char* value, sql_connect_options& options)
{
    // Valued options match only with their trailing '=', the form they take in the option table.
    if (option == "--ssl")
        options.require_tls = true;
    else if (option == "--ssl-verify-server-cert")
        options.verify_server_cert = true;
    else if (option == "--ssl-ca=")
        options.ssl_ca = value;
    else if (option == "--ssl-capath=")
        options.ssl_capath = value;
    else if (option == "--ssl-cert=")
        options.ssl_cert = value;
    else if (option == "--ssl-key=")
        options.ssl_key = value;
    else if (option == "--socket=")
        options.socket = value;
    else
        return false;
    TK_TRACE(2, "\tconnection option %s%s", std::string(option).c_str(),
             value != nullptr ? tk_printable(value).c_str() : "");
    return true;
}
