// QVLAGENT as a user runs it: a process with options, its two console
// streams and its exit status, against the throwaway server, with every
// workbook read back by xlrd.
#include "base/error_messages.h"
#include "integration/agent/agent_process.h"
#include "integration/mysql/mysql_test_env.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The shell sees exit(-1) as 255 because only the low 8 bits of the status reach the parent. Usage
// note 4 gives 255 as "nothing converted", and line_case uses this value as its default status.
constexpr int stopped = 255; // exit(-1) as the shell sees it
// Usage note 4 gives status 1 as "something was not converted". The tests expect it when a
// table-names file names a table that does not exist, while the other tables are still converted.
constexpr int item_errors = 1; // finished, but not everything converted

// The program's help text, byte for byte. It is expected on standard output after --help or -?,
// and on standard error after every usage error. Any change to the program's help has to be made
// here as well, or every usage case fails.
const std::string usage = "QVLAGENT v3.1\n"
                          "Usage: QVLAGENT OPTIONS\n"
                          "An option's value follows '=' or comes as the next argument (--host db1);\n"
                          "a short option's value may also be attached (-hdb1).\n"
                          "\n"
                          "   --blob2text    convert BLOB to text\n"
                          "   --date2str     convert dates into strings\n"
                          "   -D, --database=... the same as --src=\n"
                          "   --defaults-file=... read only this option file\n"
                          "   --defaults-extra-file=... read this option file too, before ~/.my.cnf\n"
                          "   --dest=...     MS Excel spreadsheet name; without --xls_ver a name\n"
                          "                  ending in .xlsx gives MS Excel 2007, .xls MS Excel 2000\n"
                          "   --enable-cleartext-plugin send the password in clear text when the\n"
                          "                  server asks for it over a connection without TLS\n"
                          "   -?, --help     display this help message and exit\n"
                          "   -h, --host=... MySQL server host name\n"
                          "   --logfile=...  path to the file where execution trace will be written\n"
                          "   --no-defaults  read no option file\n"
                          "   -p, --password[=...] MySQL user password; without a value it is asked\n"
                          "                  for on the terminal (-p takes only an attached value)\n"
                          "   -P, --port=... MySQL port\n"
                          "   --pswd=...     MySQL user password\n"
                          "   --read_timeout=... seconds to wait for each answer of the MySQL server\n"
                          "                  (1 to 86400, default 600); after that the table or\n"
                          "                  query being read ends with an error\n"
                          "   --silent       disable program output\n"
                          "   -S, --socket=... socket file of a local MySQL server\n"
                          "   --split        split data into multiple spreadsheets if necessary\n"
                          "   --src=...      MySQL database name\n"
                          "   --ssl          require an encrypted connection (TLS) to the MySQL server\n"
                          "   --ssl=0, --skip-ssl never encrypt the connection\n"
                          "   --ssl-mode=... DISABLED, PREFERRED (the default), REQUIRED, VERIFY_CA\n"
                          "                  (verify the certificate against --ssl-ca/--ssl-capath)\n"
                          "                  or VERIFY_IDENTITY (verify it and the host name)\n"
                          "   --ssl-ca=...   file of the certificate authorities (PEM) that the\n"
                          "                  server's certificate is verified against\n"
                          "   --ssl-capath=... folder of certificate authorities (PEM)\n"
                          "   --ssl-cert=... client certificate file (PEM)\n"
                          "   --ssl-key=...  client private key file (PEM)\n"
                          "   --ssl-verify-server-cert verify the server's certificate and host name\n"
                          "                  (implies --ssl)\n"
                          "   --tab_file=... file containing the list of tables to convert\n"
                          "                  (one table name per line)\n"
                          "   -u, --user=... MySQL user name\n"
                          "   -V, --version  display the program's version and exit\n"
                          "   --wrap         wrap text into multiple lines in a cell\n"
                          "   --xls_ver=...  format version for the destination MS Excel spreadsheet\n"
                          "                  (0 - MS Excel 5.0, 1 - MS Excel 2000,\n"
                          "                  2 - MS Excel 2007 and later (.xlsx))\n"
                          "\n"
                          "   --profile=...  path to the file to load conversion settings from\n"
                          "NOTES:\n"
                          "   1) You can omit 'host' parameter to connect local MySQL server.\n"
                          "   2) It is necessary to specify 'port' parameter only if it differs from\n"
                          "      the default MySQL port 3306.\n"
                          "   3) If you omit 'tab_file' parameter, all database tables will be converted.\n"
                          "   4) Exit status: 0 - everything converted as the server holds it;\n"
                          "      2 - everything converted, some values adapted to the format (texts\n"
                          "      cut, characters outside the code page, numbers rounded, dates kept\n"
                          "      as text) and reported; 1 - something was not converted (an item,\n"
                          "      rows, columns); 255 - nothing converted (the program could not start,\n"
                          "      stopped early, or found nothing to convert); 128+N - stopped by\n"
                          "      signal N. With 255 and 128+N an existing workbook is left as it was.\n"
                          "   5) Without --ssl the connection is encrypted when the server offers it.\n"
                          "   6) Values: CR and CRLF inside a text become LF (a line break in its\n"
                          "      cell); BIT(1) is TRUE or FALSE; integers beyond 2^53 (BIGINT, BIT(64))\n"
                          "      are text with every digit.\n"
                          "   7) Connection settings not given here are read from the groups [client]\n"
                          "      and [Velmora MySQL Lib] of the option files /etc/my.cnf,\n"
                          "      /etc/mysql/my.cnf, $MYSQL_HOME/my.cnf and ~/.my.cnf.\n";

using agent_test_util::describe;
using agent_test_util::read_all;
using agent_test_util::run_agent;
using agent_test_util::scratch_folder;
using agent_test_util::write_file;
using run_options = agent_test_util::process_options;
using run_result = agent_test_util::process_result;

// What xlrd sees (openpyxl in an .xlsx file, whose "biff" is 2007): "biff
// N", then per sheet "sheet <name> <rows> <cols>" and per cell
// "<sheet>!<row>,<col>=<value as JSON>", an empty cell "", a number as a
// float, a date as its serial, as xlrd gives them.
struct workbook_view {
    // The reader prints "biff" as a number: xlrd gives 50 or 70 for Excel 5.0 and 80 for Excel
    // 2000, and the openpyxl branch prints 2007. The value stays 0 when the reader fails, because
    // parsing never starts.
    int biff = 0;
    // Sheet names in the order the reader lists them. Tests that compare this vector to an
    // expected list therefore check the program's sheet order as well as the set of sheets.
    std::vector<std::string> sheets;
    // Row count per sheet name, with the header row included. A table of 5 records gives 6, as
    // with customers.
    std::map<std::string, int> rows;
    // Keyed by "<sheet>!<row>,<col>", both zero-based, so row 0 is the header row. The value stays
    // JSON text: strings keep their quotes ("\"name\""), and numbers show as floats such as
    // 1234567.89.
    std::map<std::string, std::string> cells;
    // Empty on success. Otherwise it holds the reader's failure together with its standard error,
    // and the other fields keep their defaults.
    std::string error;
};

// Writes a Python script next to its two output files, runs it on the workbook with python3, and
// folds its tab-separated lines into a workbook_view. A path ending in .xlsx goes through
// openpyxl. That branch turns dates into serials, integers into floats and booleans into ints, so
// that its JSON matches what xlrd gives for .xls files. An empty sheet counts 0 rows.
workbook_view read_workbook(const fs::path& path)
{
    // A folder for this call alone holds the script and the two captured streams, so calls for
    // different workbooks cannot read each other's output.
    scratch_folder io;
    const fs::path script = io / "read.py";
    write_file(script,
               "import sys, json, datetime\n"
               "if sys.argv[1].endswith('.xlsx'):\n"
               "    import openpyxl\n"
               "    from openpyxl.utils.datetime import to_excel\n"
               "    w = openpyxl.load_workbook(sys.argv[1])\n"
               "    print('biff\\t2007')\n"
               "    for s in w.worksheets:\n"
               "        n = s.max_row if s._cells else 0\n"
               "        print('sheet\\t%s\\t%d' % (s.title, n))\n"
               "        for row in s.iter_rows(min_row=1, max_row=n):\n"
               "            for c in row:\n"
               "                v = c.value\n"
               "                v = '' if v is None else to_excel(v) if isinstance(v, datetime.datetime) else v\n"
               "                v = float(v) if isinstance(v, (int, float)) and not isinstance(v, bool) else v\n"
               "                v = int(v) if isinstance(v, bool) else v\n"
               "                print('cell\\t%s!%d,%d\\t%s' % (s.title, c.row - 1, c.column - 1, "
               "json.dumps(v, ensure_ascii=False)))\n"
               "    sys.exit(0)\n"
               "import xlrd\n"
               "b = xlrd.open_workbook(sys.argv[1])\n"
               "print('biff\\t%d' % b.biff_version)\n"
               "for s in b.sheets():\n"
               "    print('sheet\\t%s\\t%d' % (s.name, s.nrows))\n"
               "    for r in range(s.nrows):\n"
               "        for c in range(s.ncols):\n"
               "            print('cell\\t%s!%d,%d\\t%s' % (s.name, r, c, json.dumps(s.cell_value(r, c), "
               "ensure_ascii=False)))\n");
    // Standard output and standard error go to files rather than a pipe. The parsing below then
    // works on the complete output after the process has ended.
    const fs::path out = io / "out";
    const fs::path err = io / "err";
    // Every path is put in single quotes, so a folder or workbook name with spaces stays one
    // argument to the shell.
    const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + path.string() + "' >'" + out.string() +
                                "' 2>'" + err.string() + "'";
    workbook_view view;
    // A nonzero status from std::system means the interpreter failed, for example when xlrd or
    // openpyxl raises on a file that is no workbook. The captured standard error explains why, so
    // it goes into the message.
    if (std::system(command.c_str()) != 0) {
        view.error = "the reader refused " + path.string() + ": " + read_all(err);
        return view;
    }
    std::istringstream lines(read_all(out));
    // Every line has the form "kind<TAB>rest". Lines of an unknown kind are skipped.
    for (std::string line; std::getline(lines, line);) {
        // With no tab, find gives npos. substr(0, npos) is then the whole line, and npos + 1 wraps
        // to 0 as an unsigned value, so rest is the whole line too.
        const auto tab = line.find('\t');
        const std::string kind = line.substr(0, tab);
        const std::string rest = line.substr(tab + 1);
        const auto tab2 = rest.find('\t');
        if (kind == "biff") {
            // For "biff\t80", rest is "80" and biff becomes 80.
            view.biff = std::stoi(rest);
        } else if (kind == "sheet") {
            // For "sheet\tcustomers\t6", the name is "customers" and the row count is 6. The name
            // is recorded both in order and as the key of rows.
            view.sheets.push_back(rest.substr(0, tab2));
            view.rows[rest.substr(0, tab2)] = std::stoi(rest.substr(tab2 + 1));
        } else if (kind == "cell") {
            // For "cell\tcustomers!3,1\t\"Kurt Gödel\"", the key is "customers!3,1" and the value
            // keeps its JSON quotes. A repeated key keeps the last value.
            view.cells[rest.substr(0, tab2)] = rest.substr(tab2 + 1);
        }
    }
    return view;
}

// Expected user text for a MySQL error number, produced by the program's own error table. The
// expectations therefore follow that table rather than a copy of its wording.
std::string mapped_text(int mysql_number)
{
    tk_error_converter map(tk_mysql_error_table_size, tk_mysql_error_table);
    std::string text = map.convert(tk_mysql_code(mysql_number));
    // The agent prints the mapped message on the line after "Error:", so line breaks inside the
    // table text are expected as spaces.
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// A loopback port where nothing listens (bound, then released).
int free_port()
{
    // Binding to port 0 (sin_port is zeroed by the value-initialisation) lets the kernel choose a
    // free loopback port. getsockname reads the chosen port back, and close releases it, so a
    // connection attempt to it is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// The sample shop in a database of its own, with an option file that holds
// the root password (group "Velmora MySQL Lib"), so that no run needs the
// password on its command line.
class agent_test : public testing::Test {
protected:
    // m_db loads the shop script into a database of its own. The body writes my.cnf into m_home,
    // and options() points the agent's MySQL home at that folder. The member order (m_db, m_home,
    // m_out) is the order of construction, so both folders exist before this body runs.
    agent_test() : m_db("../../scripts/demo-data/shop.sql")
    {
        const sql_test::server_settings s = sql_test::settings();
        // Only the password goes into the file. Host, port and user come from connection(), so a
        // test can leave them out to watch the option files act.
        write_file(m_home / "my.cnf", "[Velmora MySQL Lib]\npassword=" + s.password + "\n");
    }

    // Connection options of the test server, without the password.
    std::vector<std::string> connection() const
    {
        // Host, port and user of the test server as long options; the password stays in
        // m_home/my.cnf.
        const sql_test::server_settings s = sql_test::settings();
        return {"--host=" + s.host, "--port=" + std::to_string(s.port), "--user=" + s.user};
    }
    std::vector<std::string> with_connection(std::vector<std::string> args) const
    {
        // Connection options come first, so the caller's arguments follow them. Because options
        // act in order, a later argument such as a profile can replace them.
        std::vector<std::string> all = connection();
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
    run_options options() const
    {
        // Only the MySQL home is set. The agent then finds $MYSQL_HOME/my.cnf with the password;
        // other fields keep the defaults of process_options.
        run_options o;
        o.mysql_home = m_home.path();
        return o;
    }

    // The database name is unique to this fixture, so runs never touch another test's tables.
    std::string src() const { return "--src=" + m_db.name(); }
    // A loaded profile's connection settings replace the options, so a
    // profile that is to reach the server names it.
    static std::string server_section()
    {
        const sql_test::server_settings s = sql_test::settings();
        // Profile lines end in CRLF and the section holds host, port and user but no password. A
        // profile that loads therefore still logs in with the password from m_home/my.cnf.
        return "[MySQL settings]\r\nhost=" + s.host + "\r\nport=" + std::to_string(s.port) + "\r\nuser=" + s.user +
               "\r\n";
    }
    // Every output file lives in m_out, the fixture's own folder.
    fs::path dest(const std::string& name) const { return m_out / name; }

    std::string profile(const std::string& name, const std::string& text) const
    {
        // Used for profiles and table-names files alike. A later call with the same name, such as
        // "t.txt", replaces the earlier file.
        write_file(m_out / name, text);
        return (m_out / name).string();
    }

    // The database that src() names, loaded from the shop script: five tables, among them
    // customers with 5 records.
    sql_test::scratch_database m_db;
    // Holds my.cnf with the password; options() passes this folder as the MySQL home.
    scratch_folder m_home;
    // Destination of every workbook, profile and table-names file of a test.
    scratch_folder m_out;
};

// ------------------------------------------------------------------ command line

struct line_case {
    // Readable case name; PrintTo prints it in failure messages instead of the argument list.
    const char* name;
    // Arguments as given on the command line; run without any connection options.
    std::vector<std::string> args;
    // Expected standard output, compared whole.
    std::string out;
    // Expected standard error, compared whole.
    std::string err;
    // Defaults to 255, so only the cases that end normally (help, version) give their status, 0.
    int status = stopped;
};

// GoogleTest calls this to print a parameter. Printing only the name keeps failure reports short
// and tells which case failed.
void PrintTo(const line_case& c, std::ostream* os) { *os << c.name; }

class command_line_test : public testing::TestWithParam<line_case> {};

const std::string no_version =
    "You should specify MS Excel format version (use '--xls_ver' option: 0 for MS Excel 5.0, 1 for MS Excel 2000, 2 "
    "for MS Excel 2007 and later; or end the --dest name in .xls for MS Excel 2000, .xlsx for MS Excel 2007)\n";

// Stops before any connection: what is printed where, and the status (-1,
// or 0 for what the user asked for).
TEST_P(command_line_test, stops_with_its_message)
{
    // Default run options: no MySQL home and no option file. Every case stops before a connection
    // would need one.
    const run_result r = run_agent(GetParam().args);
    EXPECT_EQ(r.status, GetParam().status) << describe(r);
    EXPECT_EQ(r.out, GetParam().out) << describe(r);
    EXPECT_EQ(r.err, GetParam().err) << describe(r);
}

// Most errors go to standard error, with the usage text after an unknown or malformed option. The
// port, destination-folder and logfile checks print "Error:" on standard output instead. --silent
// given first silences even the unknown option. A value containing a password is masked, and
// "-pswd=secret" is read as -p with an attached value, so only the third argument is reported. Of
// the 22 unknown options, 20 are listed and the rest are counted: "and 2 more".
INSTANTIATE_TEST_SUITE_P(
    cases, command_line_test,
    testing::Values(
        line_case{"no_arguments", {}, "", usage},
        line_case{"help_after_valid_options", {"--src=db", "--dest=/tmp/x", "--xls_ver=1", "--help"}, usage, "", 0},
        line_case{"help_is_matched_by_its_whole_name", {"--helpme"}, "", "unknown option --helpme\n" + usage},
        line_case{"short_help", {"-?"}, usage, "", 0}, line_case{"short_version", {"-V"}, "QVLAGENT v3.1\n", "", 0},
        line_case{"silent_is_matched_by_its_whole_name",
                  {"--src=db", "--dest=/tmp/x", "--xls_ver=1", "--silently"},
                  "",
                  "unknown option --silently\n" + usage},
        line_case{"ssl_mode_that_is_unknown",
                  {"--src=db", "--dest=/tmp/x", "--xls_ver=1", "--ssl-mode=SOMETIMES"},
                  "",
                  "Invalid --ssl-mode SOMETIMES (use DISABLED, PREFERRED, REQUIRED, VERIFY_CA or VERIFY_IDENTITY)\n"},
        line_case{"ssl_with_a_value_other_than_0_or_1",
                  {"--src=db", "--dest=/tmp/x", "--xls_ver=1", "--ssl=yes"},
                  "",
                  "Invalid value yes of --ssl (use --ssl or --ssl=1 to require TLS, --ssl=0 or --skip-ssl to never "
                  "use it)\n"},
        line_case{"flag_with_a_value",
                  {"--src=db", "--dest=/tmp/x", "--xls_ver=1", "--split=1"},
                  "",
                  "option --split takes no value (given 1)\n" + usage},
        line_case{"value_missing_at_the_end",
                  {"--src=db", "--dest=/tmp/x", "--xls_ver=1", "--host"},
                  "",
                  "option --host needs a value\n" + usage},
        line_case{"short_value_missing_at_the_end",
                  {"--src=db", "--dest=/tmp/x", "--xls_ver=1", "-u"},
                  "",
                  "option -u needs a value\n" + usage},
        line_case{"password_asked_without_a_terminal",
                  {"--src=db", "--dest=/tmp/x", "--xls_ver=1", "-p"},
                  "",
                  "The password was asked for (-p or --password without a value), but there is no terminal to ask "
                  "on: give it in an option file (password= in [client]) instead.\n"},
        line_case{"password_after_a_space_is_no_value_of_p",
                  {"--src=db", "--dest=/tmp/x", "--xls_ver=1", "-p", "secret"},
                  "",
                  "unknown option secret\n" + usage},
        line_case{"defaults_file_that_cannot_be_read",
                  {"--src=db", "--dest=/tmp/x", "--xls_ver=1", "--defaults-file=/nonexistent/my.cnf"},
                  "",
                  "Could not open the option file /nonexistent/my.cnf: No such file or directory\n"},
        line_case{"defaults_extra_file_that_cannot_be_read",
                  {"--src=db", "--dest=/tmp/x", "--xls_ver=1", "--defaults-extra-file", "/nonexistent/extra.cnf"},
                  "",
                  "Could not open the option file /nonexistent/extra.cnf: No such file or directory\n"},
        line_case{"version_not_given_and_no_extension_that_tells", {"--src=db", "--dest=/tmp/x.csv"}, "", no_version},
        line_case{"version", {"--version"}, "QVLAGENT v3.1\n", "", 0},
        line_case{"stray_argument",
                  {"--src=db", "--dest=/tmp/x", "--xls_ver=1", "-src=x"},
                  "",
                  "unknown option -src=x\n" + usage},
        // As in the clients, the next argument is the value, whatever it is.
        line_case{"option_without_its_equals_sign_takes_the_next_argument",
                  {"--src", "--dest=/tmp/x", "--xls_ver=1"},
                  "",
                  "You should enter destination MS Excel spreadsheet name\n"},
        line_case{
            "unknown_password_option_masked", {"--xpswd=secret"}, "", "unknown option --xpswd=********\n" + usage},
        line_case{"unknown_option_after_p_masked",
                  {"-p", "-pswd=secret", "--mypassword=secret"},
                  "",
                  "unknown option --mypassword=********\n" + usage},
        line_case{"twenty_one_unknown",
                  {"--a", "--b", "--c", "--d", "--e", "--f", "--g", "--h", "--i", "--j", "--k",
                   "--l", "--m", "--n", "--o", "--p", "--q", "--r", "--s", "--t", "--u", "--v"},
                  "",
                  "unknown option --a\nunknown option --b\nunknown option --c\nunknown option --d\n"
                  "unknown option --e\nunknown option --f\nunknown option --g\nunknown option --h\n"
                  "unknown option --i\nunknown option --j\nunknown option --k\nunknown option --l\n"
                  "unknown option --m\nunknown option --n\nunknown option --o\nunknown option --p\n"
                  "unknown option --q\nunknown option --r\nunknown option --s\nunknown option --t\n"
                  "and 2 more unknown options\n" +
                      usage},
        line_case{"empty_version", {"--src=db", "--dest=/tmp/x", "--xls_ver="}, "", no_version},
        line_case{"version_that_is_no_number",
                  {"--src=db", "--dest=/tmp/x", "--xls_ver=abc"},
                  "",
                  "Unsupported MS Excel format version abc (use '--xls_ver=0' for MS Excel 5.0, '--xls_ver=1' "
                  "for MS Excel 2000 or '--xls_ver=2' for MS Excel 2007 and later)\n"},
        line_case{"read_timeout_that_is_no_number",
                  {"--src=db", "--dest=/tmp/x", "--xls_ver=1", "--read_timeout=soon"},
                  "",
                  "Invalid read timeout soon (use '--read_timeout=SECONDS', from 1 to 86400)\n"},
        line_case{"silent_then_bogus_prints_nothing", {"--silent", "--bogus"}, "", ""},
        line_case{
            "missing_source", {"--dest=/tmp/x", "--xls_ver=1"}, "", "You should enter source MySQL database name\n"},
        line_case{"missing_destination",
                  {"--src=db", "--xls_ver=1"},
                  "",
                  "You should enter destination MS Excel spreadsheet name\n"},
        line_case{"empty_destination",
                  {"--src=db", "--dest=", "--xls_ver=1"},
                  "",
                  "You should enter destination MS Excel spreadsheet name\n"},
        line_case{"missing_version", {"--src=db", "--dest=/tmp/x"}, "", no_version},
        line_case{"unsupported_version",
                  {"--src=db", "--dest=/tmp/x", "--xls_ver=3"},
                  "",
                  "Unsupported MS Excel format version 3 (use '--xls_ver=0' for MS Excel 5.0, '--xls_ver=1' for "
                  "MS Excel 2000 or '--xls_ver=2' for MS Excel 2007 and later)\n"},
        line_case{"missing_table_names_file",
                  {"--tab_file=/nonexistent/tables.txt", "--src=db", "--dest=/tmp/x", "--xls_ver=1"},
                  "",
                  "Table names file does not exist.\nPlease verify the correct path/name was given.\n"},
        line_case{"port_zero",
                  {"--src=db", "--dest=/tmp/tablyra-agent-port0", "--xls_ver=1", "--port=0"},
                  "Error:\nInvalid port number\n",
                  ""},
        line_case{"port_not_a_number",
                  {"--src=db", "--dest=/tmp/tablyra-agent-portabc", "--xls_ver=1", "--port=abc"},
                  "Error:\nInvalid port number\n",
                  ""},
        line_case{"silent_port_zero_stops_quietly",
                  {"--silent", "--src=db", "--dest=/tmp/tablyra-agent-port0", "--xls_ver=1", "--port=0"},
                  "",
                  ""},
        line_case{"destination_folder_missing",
                  {"--src=db", "--dest=/nonexistent-folder/book", "--xls_ver=1"},
                  "Error:\nDestination path does not exist. Please verify the correct path was given.\n",
                  ""},
        line_case{"logfile_folder_missing",
                  {"--logfile=/nonexistent-folder/agent.log", "--src=db", "--dest=/tmp/x", "--xls_ver=1"},
                  "Error:\nLogfile path does not exist. Please verify the correct path was given.\n",
                  ""}));

// --dest= keeps the name and folder but always ends in .xls, relative to the
// current folder; the existing file of that name is replaced.
TEST_F(agent_test, destination_gets_the_xls_extension_and_replaces_the_old_file)
{
    // Each case plants a non-workbook at the name the agent is expected to write. Only the last
    // extension is replaced: "book.xls.csv" becomes "book.xls.xls".
    const struct {
        const char* given;
        const char* written;
    } cases[] = {{"book", "book.xls"}, {"book.txt", "book.xls"}, {"book.xls.csv", "book.xls.xls"}};
    for (const auto& c : cases) {
        // The planted text cannot be read as a workbook, so a clean read afterwards proves the
        // file was replaced rather than left as it was.
        write_file(dest(c.written), "not a workbook");
        run_options o = options();
        // The agent runs in m_out, so a relative --dest= name lands where dest() looks.
        o.cwd = m_out.path();
        // The table list holds only customers, so exactly one sheet is expected.
        const run_result r = run_agent(with_connection({src(), std::string("--dest=") + c.given, "--xls_ver=1",
                                                        "--tab_file=" + profile("t.txt", "customers\n")}),
                                       o);
        ASSERT_EQ(r.status, 0) << c.given << "\n" << describe(r);
        const workbook_view book = read_workbook(dest(c.written));
        ASSERT_EQ(book.error, "") << c.given;
        EXPECT_EQ(book.sheets, std::vector<std::string>{"customers"}) << c.given;
        // No file with the name as given may appear. In these three cases the given name always
        // differs from the written one.
        EXPECT_FALSE(fs::exists(dest(c.given)) && std::string(c.given) != c.written) << c.given;
        // Removing the workbook leaves the folder to the next case's planted file, so no case sees
        // a result from an earlier one.
        fs::remove(dest(c.written));
    }
}

// With --xls_ver=2, before or after --dest=, the name ends in .xlsx instead,
// and the file is an Excel 2007 workbook.
TEST_F(agent_test, destination_gets_the_xlsx_extension_for_excel_2007)
{
    // version_first puts --xls_ver=2 before --dest= (true) or after it (false). "book.xls" and
    // "book.xlsx" both end as book.xlsx.
    const struct {
        const char* given;
        const char* written;
        bool version_first;
    } cases[] = {{"book", "book.xlsx", false},
                 {"book.xls", "book.xlsx", true},
                 {"book.txt", "book.xlsx", false},
                 {"book.xlsx", "book.xlsx", true}};
    for (const auto& c : cases) {
        write_file(dest(c.written), "not a workbook");
        run_options o = options();
        o.cwd = m_out.path();
        std::vector<std::string> a = {src(), std::string("--dest=") + c.given,
                                      "--tab_file=" + profile("t.txt", "customers\n")};
        // --xls_ver=2 goes either at the front or at the back of the arguments. with_connection
        // then puts the connection options in front of both.
        a.insert(c.version_first ? a.begin() : a.end(), "--xls_ver=2");
        const run_result r = run_agent(with_connection(a), o);
        ASSERT_EQ(r.status, 0) << c.given << "\n" << describe(r);
        const workbook_view book = read_workbook(dest(c.written));
        ASSERT_EQ(book.error, "") << c.given;
        // 2007 can only come from the openpyxl branch of the reader, so the file is an .xlsx
        // workbook that the library accepts.
        EXPECT_EQ(book.biff, 2007);
        EXPECT_EQ(book.sheets, std::vector<std::string>{"customers"}) << c.given;
        // book.xls must not appear for any case, not even when "book.xls" was the name given.
        EXPECT_FALSE(fs::exists(dest("book.xls"))) << c.given;
        fs::remove(dest(c.written));
    }
}

// The whole database into the three formats, read back by xlrd and openpyxl.
TEST_F(agent_test, converts_every_table_into_every_format)
{
    // Keyed by --xls_ver value; the comparison after the loop needs versions 1 and 2.
    std::map<int, workbook_view> views;
    for (const int version : {0, 1, 2}) {
        // Gives shop0.xls, shop1.xls and shop2.xlsx. The warning checked below names shop0.xls.
        const fs::path out = dest("shop" + std::to_string(version) + (version == 2 ? ".xlsx" : ".xls"));
        // No --tab_file, so every table of the database is converted.
        const run_result r = run_agent(
            with_connection({src(), "--dest=" + out.string(), "--xls_ver=" + std::to_string(version)}), options());
        // Excel 5.0 reports the characters its code page cannot hold (values
        // adapted to the format: status 2); Excel 2000 keeps them all.
        ASSERT_EQ(r.status, version == 0 ? 2 : 0) << describe(r);
        EXPECT_EQ(r.err, "") << describe(r);
        // The database header counts the five tables; the customers line counts its five records.
        EXPECT_NE(r.out.find("Converting database " + m_db.name() + "(5 tables)\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Converting table customers (5 records)\n"), std::string::npos) << r.out;
        if (version == 0) {
            // What the code page of an Excel 5.0 workbook cannot hold is
            // said, once for the item that has it: the Cyrillic, Japanese
            // and Polish letters that Windows-1252 lacks.
            EXPECT_NE(r.out.find("Warning:\nFilialen_Ünïcødé: 24 character(s) cannot be stored in the code page of the "
                                 "workbook shop0.xls (1252) and are shown as \"?\": the MS Excel 2000 format keeps "
                                 "them.\n"),
                      std::string::npos)
                << r.out;
            // find and rfind agree only when "Warning" appears once at most; the check above has
            // already found one.
            EXPECT_EQ(r.out.find("Warning"), r.out.rfind("Warning")) << r.out;
            EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
        }

        const workbook_view book = read_workbook(out);
        ASSERT_EQ(book.error, "");
        // xlrd tells BIFF5 files of Excel 5.0 and 95 apart by their build
        // fields; either is the Excel 5.0 format.
        if (version == 0)
            EXPECT_TRUE(book.biff == 50 || book.biff == 70) << book.biff;
        else
            EXPECT_EQ(book.biff, version == 1 ? 80 : 2007);
        // The header row is counted: customers and orders have 5 records each, products has 4.
        ASSERT_EQ(book.sheets.size(), 5u);
        EXPECT_EQ(book.rows.at("customers"), 6);
        EXPECT_EQ(book.rows.at("orders"), 6);
        EXPECT_EQ(book.rows.at("products"), 5);
        // Row 0 holds the column names, so customers!0,1 is the header of the second column.
        EXPECT_EQ(book.cells.at("customers!0,1"), "\"name\"");
        EXPECT_EQ(book.cells.at("customers!3,1"), "\"Kurt Gödel\"");
        // A number arrives as a float and its JSON has no quotes. Both readers give 1234567.89
        // here.
        EXPECT_EQ(book.cells.at("orders!4,4"), "1234567.89");
        // Without --blob2text a binary column shows this marker in each data row;
        // date_and_blob_options checks the opposite.
        EXPECT_EQ(book.cells.at("products!1,5"), "\"<Binary Field>\"");
        // The table with non-ASCII names keeps them.
        const auto branch = std::find_if(book.sheets.begin(), book.sheets.end(),
                                         [](const std::string& s) { return s.rfind("Filialen", 0) == 0; });
        ASSERT_NE(branch, book.sheets.end());
        EXPECT_EQ(book.cells.at(*branch + "!0,2"), "\"Straße\"");
        EXPECT_EQ(book.cells.at(*branch + "!1,1"), "\"München\"");
        // Excel 5.0 keeps text in one code page; the others have all of Unicode.
        if (version != 0) {
            // Only the Excel 2000 and 2007 formats are checked for Cyrillic and Japanese text. In
            // the Excel 5.0 workbook these letters are among the characters replaced, as the
            // warning says.
            EXPECT_EQ(book.cells.at(*branch + "!3,1"), "\"Москва\"");
            EXPECT_EQ(book.cells.at(*branch + "!4,1"), "\"東京\"");
        }
        views[version] = book;
    }
    // Excel 2000 and 2007 hold the same values, cell for cell, as two
    // readers see them.
    EXPECT_EQ(views[2].sheets, views[1].sheets);
    EXPECT_EQ(views[2].rows, views[1].rows);
    // Each Excel 2000 cell must exist with the same value in the 2007 workbook. The size check
    // after the loop catches cells that only the 2007 workbook has.
    for (const auto& [at, value] : views[1].cells) {
        const auto other = views[2].cells.find(at);
        EXPECT_TRUE(other != views[2].cells.end() && other->second == value)
            << at << ": " << value << " / " << (other == views[2].cells.end() ? "none" : other->second);
    }
    EXPECT_EQ(views[2].cells.size(), views[1].cells.size());
}

// --date2str and --blob2text reach the conversion: dates arrive as text,
// binary columns as their text instead of the binary marker.
TEST_F(agent_test, date_and_blob_options)
{
    // Only orders and products are converted. orders has the date column and products has the
    // binary one.
    const fs::path out = dest("o.xls");
    const run_result r =
        run_agent(with_connection({"--date2str", "--blob2text", src(), "--dest=" + out.string(), "--xls_ver=1",
                                   "--tab_file=" + profile("t.txt", "orders\nproducts\n")}),
                  options());
    ASSERT_EQ(r.status, 0) << describe(r);
    const workbook_view book = read_workbook(out);
    ASSERT_EQ(book.error, "");
    // With --date2str the date is a quoted string. Without it, both readers would give a float
    // serial.
    EXPECT_EQ(book.cells.at("orders!1,2"), "\"2024-01-05 09:30:00\"");
    // Rows 1 to 4 are the four products; row 0 is the header.
    for (int row = 1; row <= 4; ++row)
        EXPECT_NE(book.cells.at("products!" + std::to_string(row) + ",5"), "\"<Binary Field>\"") << row;
}

// --silent: a whole conversion, an unknown table included, prints nothing;
// the status still tells that not everything was converted.
TEST_F(agent_test, silent_conversion_prints_nothing)
{
    // "nosuch" does not exist and orders does, so the run converts one table and reports one
    // failure.
    const run_result r =
        run_agent(with_connection({"--silent", src(), "--dest=" + dest("s.xls").string(), "--xls_ver=1",
                                   "--tab_file=" + profile("t.txt", "nosuch\norders\n")}),
                  options());
    // --silent removes the text but not the status: 1 still tells that something was not
    // converted.
    EXPECT_EQ(r.status, item_errors) << describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // The missing table leaves no sheet, and orders is still written.
    EXPECT_EQ(read_workbook(dest("s.xls")).sheets, std::vector<std::string>{"orders"});
}

// The table-names file: with or without a byte-order mark, duplicates
// converted once, in name order, an unknown table named on standard error.
TEST_F(agent_test, table_names_file)
{
    // name labels the case; text is the whole table-names file; sheets is the expected sheet
    // order; err is the expected standard error.
    struct tab_case {
        const char* name;
        std::string text;
        std::vector<std::string> sheets;
        std::string err;
    };
    const std::string branch = "Filialen_Ünïcødé";
    // The bom case uses CRLF line ends; the duplicates case also has a blank line. Expected sheets
    // are in name order: "orders" comes before "customers" in the file but after it in the
    // workbook. The uppercase "Filialen" sorts before lowercase names.
    const tab_case cases[] = {
        {"bom", "\xEF\xBB\xBF" + branch + "\r\norders\r\n", {branch, "orders"}, ""},
        {"no_bom", branch + "\n", {branch}, ""},
        {"duplicates", "orders\ncustomers\n\norders\n", {"customers", "orders"}, ""},
        {"unknown_table", "nosuch\ncustomers\n", {"customers"}, "Table nosuch not exists\n"},
    };
    for (const tab_case& c : cases) {
        const fs::path out = dest(std::string(c.name) + ".xls");
        const run_result r = run_agent(
            with_connection({src(), "--dest=" + out.string(), "--xls_ver=1", "--tab_file=" + profile("t.txt", c.text)}),
            options());
        // A case expects status 1 exactly when it expects an error text, here the unknown table.
        ASSERT_EQ(r.status, c.err.empty() ? 0 : item_errors) << c.name << describe(r);
        EXPECT_EQ(r.err, c.err) << c.name;
        const workbook_view book = read_workbook(out);
        ASSERT_EQ(book.error, "") << c.name;
        EXPECT_EQ(book.sheets, c.sheets) << c.name;
        // In the duplicates case, customers must be converted before orders, and orders only once
        // even though the file names it twice.
        if (std::string(c.name) == "duplicates") {
            EXPECT_LT(r.out.find("Converting table customers"), r.out.find("Converting table orders")) << r.out;
            EXPECT_EQ(r.out.find("Converting table orders"), r.out.rfind("Converting table orders")) << r.out;
        }
    }
}

// The password the README tells users to keep in ~/.my.cnf is found there.
TEST_F(agent_test, password_from_the_users_option_file)
{
    // This run_options does not get m_home as the MySQL home, so the password can only come from
    // HOME/.my.cnf.
    const sql_test::server_settings s = sql_test::settings();
    scratch_folder home;
    // The file name is .my.cnf, the one read from the home folder, rather than the my.cnf read
    // from the MySQL home.
    write_file(home / ".my.cnf", "[Velmora MySQL Lib]\npassword=" + s.password + "\n");
    run_options o;
    o.env["HOME"] = home.path().string();
    const std::vector<std::string> args = with_connection(
        {src(), "--dest=" + dest("h.xls").string(), "--xls_ver=1", "--tab_file=" + profile("t.txt", "customers\n")});
    const run_result r = run_agent(args, o);
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.out.find("Error"), std::string::npos) << describe(r);
    EXPECT_EQ(read_workbook(dest("h.xls")).sheets, std::vector<std::string>{"customers"});

    // Without it the login is refused: the file was what made it work.
    fs::remove(home / ".my.cnf");
    const run_result refused = run_agent(args, o);
    // The same arguments without the file must fail with the text mapped for 1045. That shows the
    // earlier success depended on the file.
    EXPECT_EQ(refused.out, "Error:\n" + mapped_text(1045) + "\n") << describe(refused);
}

// A table-names file the reader refuses stops the program before it
// connects, with the line that is wrong.
TEST_F(agent_test, table_names_file_with_an_overlong_line_is_refused)
{
    const std::string file = profile("long.txt", "customers\n" + std::string(300, 'x') + "\n");
    const run_result r = run_agent(
        with_connection({src(), "--dest=" + dest("l.xls").string(), "--xls_ver=1", "--tab_file=" + file}), options());
    // The file is refused before connecting: status 255, nothing on standard output, and no
    // workbook created.
    EXPECT_EQ(r.status, stopped) << describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Table names file: line 2 is longer than 254 characters.\nPlease give one table name per line.\n");
    EXPECT_FALSE(fs::exists(dest("l.xls")));
}

// Connection failures are reported on standard output with their prepared
// text; nothing could be converted, so the status is 255.
TEST_F(agent_test, connection_failures_are_reported_and_end_with_status_255)
{
    const sql_test::server_settings s = sql_test::settings();
    // A wrong password that starts with the real password's first four characters. The check below
    // fails if any part of the secret shows up in the output or the trace.
    const std::string secret = "Wr0ng-" + s.password.substr(0, 4) + "-secret";
    const fs::path log = dest("agent.log");
    {
        const run_result r = run_agent(with_connection({"--logfile=" + log.string(), "--pswd=" + secret, src(),
                                                        "--dest=" + dest("a.xls").string(), "--xls_ver=1"}),
                                       options());
        EXPECT_EQ(r.status, stopped) << describe(r);
        EXPECT_EQ(r.out, "Error:\n" + mapped_text(1045) + "\n") << describe(r);
        EXPECT_EQ(r.err, "");
        const std::string trace = read_all(log);
        // The trace file holds at least the first 20 characters of the mapped message.
        EXPECT_NE(trace.find(mapped_text(1045).substr(0, 20)), std::string::npos) << trace;
        // Standard output, standard error and the trace file must all be free of the secret.
        for (const std::string& text : {r.out, r.err, trace})
            EXPECT_EQ(text.find(secret), std::string::npos) << "the password was shown";
    }
    {
        // No with_connection: host and port point at a loopback port where nothing listens, so the
        // connection is refused and 2003's text is expected.
        const run_result r = run_agent({"--host=127.0.0.1", "--port=" + std::to_string(free_port()), "--user=x", src(),
                                        "--dest=" + dest("b.xls").string(), "--xls_ver=1"},
                                       options());
        EXPECT_EQ(r.status, stopped) << describe(r);
        EXPECT_EQ(r.out, "Error:\n" + mapped_text(2003) + "\n") << describe(r);
    }
    // A failed login leaves no workbook behind.
    EXPECT_FALSE(fs::exists(dest("a.xls")));
}

// An empty --port= means 3306: a listener there sees the agent knock.
TEST_F(agent_test, empty_port_means_3306)
{
    // SO_REUSEADDR lets the bind succeed while earlier connections to 3306 are still closing. A
    // real listener on 3306 still fails the bind, which the assertion reports.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(3306);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0)
        << "port 3306 is taken on this machine; the test needs it free";
    // A backlog of 1 is enough: the agent connects once.
    ASSERT_EQ(::listen(fd, 1), 0);
    // Atomic because the listener thread writes it and the test thread reads it after join.
    std::atomic<bool> knocked{false};
    std::thread listener([&] {
        // Blocks until the agent connects, or until the shutdown below makes accept return an
        // error if it never does.
        const int client = ::accept(fd, nullptr, nullptr);
        if (client >= 0) {
            knocked = true;
            ::close(client); // hang up before the greeting
        }
    });
    const run_result r =
        run_agent({"--host=127.0.0.1", "--port=", "--user=x", src(), "--dest=" + dest("p.xls").string(), "--xls_ver=1"},
                  options());
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    // The shutdown before this join wakes accept if the agent never connected, so the join cannot
    // hang.
    listener.join();
    EXPECT_TRUE(knocked) << describe(r);
    EXPECT_EQ(r.status, stopped) << describe(r);
    // The dropped connection ends as a connection error: status 255 and "Error:" at the start of
    // standard output.
    EXPECT_EQ(r.out.rfind("Error:\n", 0), 0u) << describe(r);
}

// A profile's connection settings stand against the connection options
// around it; an unreadable profile lets the options apply.
TEST_F(agent_test, profile_and_connection_options)
{
    // The profile holds the test server's host, port and user, with no password.
    const std::string good = profile("good.qvl", server_section());
    const std::string tables = "--tab_file=" + profile("t.txt", "customers\n");
    {
        // The profile comes first and an unreachable host and port follow it. The run still
        // succeeds, so the profile's settings win even over later connection options.
        const run_result r = run_agent({"--profile=" + good, "--host=no-such-host.invalid", "--port=1", src(),
                                        "--dest=" + dest("a.xls").string(), "--xls_ver=1", tables},
                                       options());
        EXPECT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(read_workbook(dest("a.xls")).sheets, std::vector<std::string>{"customers"}) << describe(r);
    }
    {
        // The profile cannot be read: the user is told, and the options apply.
        const std::string missing = (m_out / "missing.qvl").string();
        // with_connection supplies the server, and the missing profile's warning is expected at
        // the very start of standard error.
        const run_result r = run_agent(
            with_connection({"--profile=" + missing, src(), "--dest=" + dest("b.xls").string(), "--xls_ver=1", tables}),
            options());
        EXPECT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(r.err.rfind("Warning: profile " + missing + " not loaded", 0), 0u) << describe(r);
        EXPECT_EQ(read_workbook(dest("b.xls")).sheets, std::vector<std::string>{"customers"}) << describe(r);
    }
    {
        // A profile the reader refuses (a byte-order mark, a line over the
        // limit) is not half applied: the user is told, the options apply.
        const std::string refused[] = {
            profile("bom.qvl", "\xEF\xBB\xBF" + server_section()),
            profile("long.qvl", "[Generic settings]\r\nsrc=" + std::string(5000, 'x') + "\r\n" + server_section())};
        // Neither the profile with a leading byte-order mark nor the one with a 5000-character src
        // line may apply its server section. The run succeeds on the connection options alone.
        for (const std::string& p : refused) {
            const run_result r = run_agent(
                with_connection({"--profile=" + p, src(), "--dest=" + dest("d.xls").string(), "--xls_ver=1", tables}),
                options());
            EXPECT_EQ(r.status, 0) << describe(r);
            EXPECT_EQ(r.err.rfind("Warning: profile " + p + " not loaded: ", 0), 0u) << describe(r);
            EXPECT_EQ(read_workbook(dest("d.xls")).sheets, std::vector<std::string>{"customers"}) << describe(r);
        }
    }
    {
        // Read, but with a host that the options would have corrected.
        const std::string wrong =
            profile("wrong.qvl", "[MySQL settings]\r\nhost=127.0.0.1\r\nport=" + std::to_string(free_port()) + "\r\n");
        // The profile is read and its host and port replace the connection options, so the agent
        // tries a port where nothing listens and fails with 2003's text.
        const run_result r =
            run_agent(with_connection({"--profile=" + wrong, src(), "--dest=" + dest("c.xls").string(), "--xls_ver=1"}),
                      options());
        EXPECT_EQ(r.status, stopped) << describe(r);
        EXPECT_EQ(r.out, "Error:\n" + mapped_text(2003) + "\n") << describe(r);
    }
}

// Options act in order: the later of --src= and a profile's src wins.
TEST_F(agent_test, profile_and_source_in_either_order)
{
    // A second database with one table only_here; the profile's src names it.
    sql_test::scratch_database other;
    other.admin().run("CREATE TABLE `" + other.name() + "`.only_here (id INT)");
    const std::string p = profile("src.qvl", "[Generic settings]\r\nsrc=" + other.name() + "\r\n" + server_section());
    {
        // --src= comes after the profile and wins, so all five tables of m_db are converted.
        const run_result r = run_agent(
            with_connection({"--profile=" + p, src(), "--dest=" + dest("a.xls").string(), "--xls_ver=1"}), options());
        ASSERT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(read_workbook(dest("a.xls")).sheets.size(), 5u);
    }
    {
        // The profile comes after --src= and wins, so only only_here is converted.
        const run_result r = run_agent(
            with_connection({src(), "--profile=" + p, "--dest=" + dest("b.xls").string(), "--xls_ver=1"}), options());
        ASSERT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(read_workbook(dest("b.xls")).sheets, std::vector<std::string>{"only_here"});
    }
}

// A profile that selects only a query leaves the table list empty, so every
// table of the database is converted as well as the query.
TEST_F(agent_test, query_only_profile)
{
    // format version=1 stands in for --xls_ver, and there is no --tab_file. The profile selects a
    // query but no table.
    const std::string p =
        profile("q.qvl", "[Selected Tables]\r\ntop2=SELECT id, name FROM customers ORDER BY id LIMIT 2\r\n"
                         "[MS Excel settings]\r\nformat version=1\r\n" +
                             server_section());
    const run_result r =
        run_agent(with_connection({"--profile=" + p, src(), "--dest=" + dest("q.xls").string()}), options());
    ASSERT_EQ(r.status, 0) << describe(r);
    const workbook_view book = read_workbook(dest("q.xls"));
    ASSERT_EQ(book.error, "");
    // All five tables plus the query's sheet, listed last.
    EXPECT_EQ(book.sheets,
              (std::vector<std::string>{"Filialen_Ünïcødé", "customers", "order_lines", "orders", "products", "top2"}));
    // The table count in the header shows the tables were converted as tables, not only the query.
    EXPECT_NE(r.out.find("(5 tables)"), std::string::npos) << describe(r);
    // The header row plus the two rows from LIMIT 2.
    EXPECT_EQ(book.rows.at("top2"), 3);
    // Row 2 is the second customer by id.
    EXPECT_EQ(book.cells.at("top2!2,1"), "\"Grace Hopper\"");
}

// An empty table-names file (a generated list that came out empty) stops
// the run with 255 instead of converting every table.
TEST_F(agent_test, an_empty_table_names_file_converts_nothing)
{
    // Only empty lines: no table is named. An empty file is not read as "convert every table".
    const std::string empty = profile("empty.txt", "\n\n");
    const run_result r = run_agent(
        with_connection({src(), "--dest=" + dest("e.xls").string(), "--xls_ver=1", "--tab_file=" + empty}), options());
    // Status 255 with the message on standard error, and no workbook created.
    EXPECT_EQ(r.status, stopped) << describe(r);
    EXPECT_NE(r.err.find("The table-names file names no table"), std::string::npos) << describe(r);
    EXPECT_FALSE(fs::exists(dest("e.xls")));
}

// --tab_file= after a profile replaces the profile's tables, as every later
// option replaces what came before; the profile's queries stay.
TEST_F(agent_test, a_table_names_file_after_a_profile_replaces_its_tables)
{
    // The profile selects customers and orders as tables, plus the query top2.
    const std::string p = profile("t.qvl", "[Selected Tables]\r\ncustomers=\r\norders=\r\n"
                                           "top2=SELECT id, name FROM customers ORDER BY id LIMIT 2\r\n" +
                                               server_section());
    const run_result r = run_agent(with_connection({"--profile=" + p, src(), "--dest=" + dest("t.xls").string(),
                                                    "--xls_ver=1", "--tab_file=" + profile("t.txt", "products\n")}),
                                   options());
    ASSERT_EQ(r.status, 0) << describe(r);
    const workbook_view book = read_workbook(dest("t.xls"));
    ASSERT_EQ(book.error, "");
    // --tab_file replaced the profile's two tables with products; the query stays.
    EXPECT_EQ(book.sheets, (std::vector<std::string>{"products", "top2"}));
}

// An existing destination that the user may not write is refused before
// anything is deleted or written. Root may write anything, so the agent runs
// as nobody then.
TEST_F(agent_test, read_only_destination_is_refused)
{
    const fs::path book = dest("ro.xls");
    // The planted file can be read but not written by anyone.
    write_file(book, "keep me", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // The folder gets mode 755, so only the owner may write into it.
    fs::permissions(m_out.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    run_options o = options();
    // Running as root (effective uid 0) would pass the write check, so the agent runs as nobody.
    // The MySQL home is cleared then, and the run uses no option file.
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        o.uid = nobody->pw_uid;
        o.mysql_home.clear();
    }
    // No connection options: the refusal is expected before a login would matter.
    const run_result r = run_agent({src(), "--dest=" + book.string(), "--xls_ver=1"}, o);
    EXPECT_EQ(r.status, stopped) << describe(r);
    EXPECT_EQ(r.out.rfind("Error:\n", 0), 0u) << describe(r);
    EXPECT_NE(r.out.find("read-only"), std::string::npos) << describe(r);
    // The file's content is unchanged, so nothing was deleted or written.
    EXPECT_EQ(read_all(book), "keep me");
}

// ------------------------------------------------------------------ options as the MySQL clients read them

// The option files' connection settings apply where the command line gives
// none: the host and the port too, from [client] as from the program's
// own group.
TEST_F(agent_test, host_and_port_from_the_option_files)
{
    const sql_test::server_settings s = sql_test::settings();
    // The group is first [client], then the program's own group. The file also checks spaces
    // around '=', a quoted password and a trailing comment.
    for (const std::string group : {"client", "Velmora MySQL Lib"}) {
        scratch_folder home;
        write_file(home / "my.cnf", "[" + group + "]\nhost = " + s.host + "\nport=" + std::to_string(s.port) +
                                        "\nuser=" + s.user + "\npassword=\"" + s.password + "\"  # the root's\n");
        run_options o;
        // The file is my.cnf in the MySQL home; the HOME folder has no .my.cnf.
        o.mysql_home = home.path();
        o.env["HOME"] = home.path().string();
        // The first six letters of the group name differ between the two groups, so each case
        // writes its own workbook.
        const fs::path book = dest(group.substr(0, 6) + ".xls");
        const run_result r = run_agent(
            {src(), "--dest=" + book.string(), "--xls_ver=1", "--tab_file=" + profile("t.txt", "customers\n")}, o);
        EXPECT_EQ(r.status, 0) << group << "\n" << describe(r);
        EXPECT_EQ(read_workbook(book).sheets, std::vector<std::string>{"customers"}) << group;
    }
}

// Which files are read, as in the clients: --defaults-file= that one only,
// --defaults-extra-file= after $MYSQL_HOME/my.cnf and before ~/.my.cnf,
// --no-defaults none; and the command line wins over every file.
TEST_F(agent_test, which_option_files_are_read)
{
    const sql_test::server_settings s = sql_test::settings();
    const std::string port = std::to_string(s.port);
    // A loopback port where nothing listens. A file that supplies it makes the run fail unless a
    // later source replaces the port.
    const std::string wrong_port = "port=" + std::to_string(free_port()) + "\n";
    const std::string good = profile("good.cnf", "[client]\nhost=" + s.host + "\nport=" + port + "\nuser=" + s.user +
                                                     "\npassword=" + s.password + "\n");
    // wrong_user_file adds a .my.cnf with the wrong port. status is 0 when the good file's port or
    // the command line's port won, and 255 otherwise.
    const struct {
        const char* name;
        std::vector<std::string> args;
        bool wrong_user_file; // ~/.my.cnf names a port where nothing listens
        int status;
    } cases[] = {
        {"mysql_home_alone_has_the_wrong_port", {}, false, stopped},
        {"defaults_file", {"--defaults-file=" + good}, true, 0},
        {"extra_file_after_mysql_home", {"--defaults-extra-file=" + good}, false, 0},
        {"user_file_after_the_extra_file", {"--defaults-extra-file=" + good}, true, stopped},
        {"command_line_over_every_file", {"--defaults-extra-file=" + good, "-P", port}, true, 0},
        {"no_defaults",
         {"--no-defaults", "--defaults-file=" + good, "-h", s.host, "-P", port, "-u", s.user},
         false,
         stopped},
    };
    for (const auto& c : cases) {
        scratch_folder home;
        // The MySQL home's my.cnf gives host and user from [client], the wrong port, and the
        // password in the program's group. Alone, it fails.
        write_file(home / "my.cnf", "[client]\nhost=" + s.host + "\nuser=" + s.user + "\n" + wrong_port +
                                        "[Velmora MySQL Lib]\npassword=" + s.password + "\n");
        if (c.wrong_user_file)
            write_file(home / ".my.cnf", "[client]\n" + wrong_port);
        run_options o;
        o.mysql_home = home.path();
        o.env["HOME"] = home.path().string();
        std::vector<std::string> args = {src(), "--dest=" + dest(std::string(c.name) + ".xls").string(), "--xls_ver=1",
                                         "--tab_file=" + profile("t.txt", "customers\n")};
        // Each case's own options go after the common ones.
        args.insert(args.end(), c.args.begin(), c.args.end());
        const run_result r = run_agent(args, o);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << describe(r);
        // With --no-defaults not even --defaults-file is read, so the password is missing and the
        // login is refused with 1045's text.
        if (std::string(c.name) == "no_defaults") {
            EXPECT_EQ(r.out, "Error:\n" + mapped_text(1045) + "\n") << describe(r);
        }
    }
}

// The clients' short options, values after a space, --database for --src,
// '-' for '_' in a long name, and the password attached to -p.
TEST_F(agent_test, short_options_and_values_after_a_space)
{
    const sql_test::server_settings s = sql_test::settings();
    const std::string port = std::to_string(s.port);
    // One table-names file for all cases: each workbook holds only customers.
    const std::string tables = profile("t.txt", "customers\n");
    const struct {
        const char* name;
        std::vector<std::string> args;
        bool password_in_file;
    } cases[] = {
        {"short", {"-h", s.host, "-P", port, "-u", s.user, "-D", m_db.name(), "--dest", dest("short").string()}, true},
        {"attached",
         {"-h" + s.host, "-P" + port, "-u" + s.user, "-D" + m_db.name(), "--dest=" + dest("attached").string(),
          "-p" + s.password},
         false},
        {"long_after_a_space",
         {"--host", s.host, "--port", port, "--user", s.user, "--database", m_db.name(), "--dest",
          dest("long_after_a_space").string(), "--password=" + s.password},
         false},
    };
    for (const auto& c : cases) {
        // "--xls-ver" and "--tab-file" are added with '-' for '_' and the value as the next
        // argument.
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--xls-ver", "1", "--tab-file", tables});
        run_options o;
        // HOME points at an empty folder, so no ~/.my.cnf supplies a password.
        scratch_folder empty;
        o.env["HOME"] = empty.path().string();
        // Replacing o drops the empty HOME. The password then comes from m_home/my.cnf through the
        // MySQL home.
        if (c.password_in_file)
            o = options();
        const run_result r = run_agent(args, o);
        EXPECT_EQ(r.status, 0) << c.name << "\n" << describe(r);
        // Each --dest name was given without an extension and gains .xls, since --xls_ver is 1.
        EXPECT_EQ(read_workbook(dest(std::string(c.name) + ".xls")).sheets, std::vector<std::string>{"customers"})
            << c.name;
    }
}

// Without --xls_ver the extension --dest= was given with chooses the format;
// --xls_ver, before or after, wins over it.
TEST_F(agent_test, the_destinations_extension_chooses_the_format_without_xls_ver)
{
    // The extension is matched without regard to case and written in lowercase. --xls_ver=0 wins
    // over ".xlsx", and the name becomes w.xls.
    const struct {
        const char* given;
        std::vector<std::string> more;
        const char* written;
        int biff;
    } cases[] = {
        {"x.xlsx", {}, "x.xlsx", 2007},
        {"y.XLS", {}, "y.xls", 80},
        {"z.XLSX", {}, "z.xlsx", 2007},
        {"w.xlsx", {"--xls_ver=0"}, "w.xls", 50},
    };
    for (const auto& c : cases) {
        // No --xls_ver among the common arguments; only w.xlsx adds one.
        std::vector<std::string> args = {src(), "--dest=" + dest(c.given).string(),
                                         "--tab_file=" + profile("t.txt", "customers\n")};
        args.insert(args.end(), c.more.begin(), c.more.end());
        const run_result r = run_agent(with_connection(args), options());
        EXPECT_EQ(r.status, 0) << c.given << "\n" << describe(r);
        const workbook_view book = read_workbook(dest(c.written));
        EXPECT_EQ(book.error, "") << c.given;
        // biff 50 stands for the Excel 5.0 format. xlrd may also report 70 for such a file, so
        // both are accepted.
        if (c.biff == 50) {
            EXPECT_TRUE(book.biff == 50 || book.biff == 70) << c.given << " " << book.biff;
        } else {
            EXPECT_EQ(book.biff, c.biff) << c.given;
        }
    }
}

} // namespace
