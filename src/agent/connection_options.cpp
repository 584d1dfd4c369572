// Implements connection_options.h.
// Layer agent; it may use base, model, mysql, xls/cfb, xls and convert.

#include "agent/connection_options.h"

#include "base/text.h"
#include "base/trace.h"
#include "convert/settings_table.h"

// Matches option against one setting's option text after another. The flag settings set a boolean
// and ignore value; the other settings copy value into their string field.
bool agent_connect_option(std::string_view option, const char* value, sql_connect_options& options)
{
    // is compares the whole text, so --ssl never matches --ssl-ca= and the order of the checks
    // does not change the result.
    const auto is = [option](setting_id id) { return option == setting(id).option; };
    if (is(setting_id::ssl))
        options.require_tls = true;
    else if (is(setting_id::ssl_verify_server_cert))
        options.verify_server_cert = true;
    else if (is(setting_id::enable_cleartext_plugin))
        options.enable_cleartext_plugin = true;
    else if (is(setting_id::ssl_ca))
        options.ssl_ca = value;
    else if (is(setting_id::ssl_capath))
        options.ssl_capath = value;
    else if (is(setting_id::ssl_cert))
        options.ssl_cert = value;
    else if (is(setting_id::ssl_key))
        options.ssl_key = value;
    else if (is(setting_id::socket))
        options.socket = value;
    else
        return false;
    // Reached only on a match; a flag with a null value traces just its option text.
    TK_TRACE(2, "\tconnection option %s%s", std::string(option).c_str(),
             value != nullptr ? tk_printable(value).c_str() : "");
    return true;
}
