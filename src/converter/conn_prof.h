// The socket file and TLS settings of the connection in a profile's
// "MySQL settings", under the option names of the MySQL command-line
// clients: "socket", "ssl", "ssl-ca", "ssl-capath", "ssl-cert", "ssl-key",
// "ssl-verify-server-cert". Texts are taken when not empty, flags are true
// only for 1; every key is written on each save.
#pragma once

#include "SQL/sql_tls.h"

class tk_reg_key;
class udb_profile;

void load_connect_options(const udb_profile& profile, sql_connect_options& options);
void store_connect_options(udb_profile& profile, const sql_connect_options& options);

// The same settings in the wizard's settings store, under the same names:
// stored, or loaded where the store holds them. False when one could not be
// exchanged.
bool exchange_connect_options(tk_reg_key& key, sql_connect_options& options, bool store);
