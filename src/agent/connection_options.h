// The agent's options for the socket file and the encrypted connection,
// named and meant as in the MySQL command-line clients. They act in the
// order given, like every option: a profile loaded after them may change
// them, one loaded before them is changed by them.
// Layer agent; it may use base, model, mysql, xls/cfb, xls and convert.
#pragma once

#include "mysql/tls.h"

#include <string_view>

// Applies one such option (its text as in the option table, "--ssl-ca=",
// and its value); false when the text is none of them.
bool agent_connect_option(std::string_view option, const char* value, sql_connect_options& options);
