// The MySQL option files (my.cnf) as the MySQL command-line clients read
// them: which files, in which order, and the settings of the groups that a
// client reads.
//
// The files, later ones winning: /etc/my.cnf, /etc/mysql/my.cnf,
// $MARIADB_HOME/my.cnf (else $MYSQL_HOME/my.cnf), the file of
// --defaults-extra-file=, ~/.my.cnf. --defaults-file= reads that file only,
// --no-defaults none. A missing default file is skipped; a file the user
// named that cannot be read is an error. "!include FILE" and "!includedir
// DIR" (its *.cnf files, in name order) are followed; one that cannot be
// read is skipped, as the clients do.
//
// Lines: "[group]", "key=value", a bare "key", comments after '#' or ';' at
// the start of a line (and after '#' preceded by a space in a value), a value
// in single or double quotes with the clients' escapes (\n, \t, \\, \s ...).
// A key has '_' read as '-', the prefix "loose-" dropped, and "skip-" and
// "disable-" read as the value 0 (skip-ssl is ssl=0).
// Layer mysql; it may use base and model.
#pragma once

#include <map>
#include <string>
#include <vector>

// Which files are read (the options of the same names).
struct sql_option_files {
    bool none = false; // --no-defaults
    std::string only; // --defaults-file=
    std::string extra; // --defaults-extra-file=

    bool operator==(const sql_option_files&) const = default;
};

// Key -> value of the groups read; a bare key has the value "".
using sql_option_values = std::map<std::string, std::string>;

// The files read, in order, that exist (the default ones) or were named.
std::vector<std::string> sql_option_file_list(const sql_option_files& files);

// The settings of the groups [client], [client-server], [client-mariadb]
// and `group` in the files. A file the user named (--defaults-file=,
// --defaults-extra-file=) that cannot be read raises a level-1 tk_exception
// naming it.
sql_option_values sql_read_option_files(const sql_option_files& files, const std::string& group);

// One file's text, for the groups given (exposed for tests and fuzzing);
// `folder` is the file's own, against which a relative !include is read.
void sql_parse_option_text(const std::string& text, const std::vector<std::string>& groups, const std::string& folder,
                           sql_option_values& values, int depth = 0);
