// The socket file and TLS settings of the connection in a profile's
// "MySQL settings", under the option names of the MySQL command-line
// clients: "socket", "ssl", "ssl-ca", "ssl-capath", "ssl-cert", "ssl-key",
// "ssl-verify-server-cert". Texts are taken when not empty, flags are true
// only for 1; every key is written on each save.
// Layer convert; it may use base, model, mysql, xls/cfb and xls.
#pragma once

#include "mysql/tls.h"

class settings_file;
class udb_profile;

void load_connect_options(const udb_profile& profile, sql_connect_options& options);
void store_connect_options(udb_profile& profile, const sql_connect_options& options);

// The same settings in the wizard's settings file, under the same names.
// Loading takes what the file holds; false when one is missing or a flag is
// not a number.
bool load_connect_options(const settings_file& file, sql_connect_options& options);
void store_connect_options(settings_file& file, const sql_connect_options& options);
