// QVLAGENT: one unattended conversion of a MySQL database into an MS Excel
// workbook, driven by command-line options and, optionally, a profile.
//
// Options act in the order given; a later one overrides an earlier one for
// the same setting. The program prints its progress on standard output, the
// usage text and messages about a wrong command line on standard error.
//
// Exit status: see convert/run_status.h. Unless the status is 0, 1 or 2
// the old workbook is left as it was.
// Layer agent; it may use base, model, mysql, xls/cfb, xls and convert.
#include "agent/connection_options.h"
#include "agent/progress.h"
#include "agent/table_names_file.h"
#include "base/command_line.h"
#include "base/error_messages.h"
#include "base/exceptions.h"
#include "base/file_names.h"
#include "base/run_files.h"
#include "base/text.h"
#include "base/trace.h"
#include "convert/error_handler.h"
#include "convert/quorvel_converter.h"
#include "convert/run_status.h"
#include "convert/safe_destination.h"
#include "convert/settings_table.h"
#include "model/profile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <termios.h>
#include <unistd.h>

namespace {

// From the project's version (CMakeLists.txt).
constexpr int version_major = TABLYRA_VERSION_MAJOR;
constexpr int version_minor = TABLYRA_VERSION_MINOR;
constexpr int status_stopped = -1;
// What the server may take to answer before the item is given up.
constexpr unsigned max_read_timeout = 86400;

enum option_id {
    opt_blob2text = 0,
    opt_date2str,
    opt_dest,
    opt_help,
    opt_logfile,
    opt_host,
    opt_port,
    opt_pswd,
    opt_silent,
    opt_split,
    opt_src,
    opt_tab_file,
    opt_user,
    opt_wrap,
    opt_xls_ver,
    opt_profile,
    opt_version,
    opt_read_timeout,
    opt_socket,
    opt_ssl,
    opt_ssl_ca,
    opt_ssl_capath,
    opt_ssl_cert,
    opt_ssl_key,
    opt_ssl_verify_server_cert,
    opt_enable_cleartext_plugin,
    opt_password,
    opt_database,
    opt_ssl_mode,
    opt_skip_ssl,
    opt_defaults_file,
    opt_defaults_extra_file,
    opt_no_defaults,
};

// Options are matched by their whole name; the short ones are those of the
// MySQL command-line clients. The options that set a conversion setting
// take their text from its table.
constexpr const char* option_of(setting_id id) { return setting(id).option; }

constexpr tk_cmdli_option option_table[] = {
    {opt_blob2text, option_of(setting_id::blob_to_text)},
    {opt_date2str, option_of(setting_id::dates_to_strings)},
    {opt_dest, option_of(setting_id::destination)},
    {opt_enable_cleartext_plugin, option_of(setting_id::enable_cleartext_plugin)},
    {opt_help, "--help", '?'},
    {opt_logfile, "--logfile="},
    {opt_host, option_of(setting_id::host), 'h'},
    {opt_port, option_of(setting_id::port), 'P'},
    {opt_pswd, option_of(setting_id::password)},
    {opt_password, "--password=", 'p', true},
    {opt_silent, "--silent"},
    {opt_socket, option_of(setting_id::socket), 'S'},
    {opt_ssl_mode, "--ssl-mode="},
    {opt_skip_ssl, "--skip-ssl"},
    {opt_ssl_ca, option_of(setting_id::ssl_ca)},
    {opt_ssl_capath, option_of(setting_id::ssl_capath)},
    {opt_ssl_cert, option_of(setting_id::ssl_cert)},
    {opt_ssl_key, option_of(setting_id::ssl_key)},
    {opt_ssl_verify_server_cert, option_of(setting_id::ssl_verify_server_cert)},
    {opt_ssl, option_of(setting_id::ssl)},
    {opt_split, option_of(setting_id::split_data)},
    {opt_src, option_of(setting_id::source)},
    {opt_database, "--database=", 'D'},
    {opt_tab_file, "--tab_file="},
    {opt_user, option_of(setting_id::user), 'u'},
    {opt_wrap, option_of(setting_id::wrap_text)},
    {opt_xls_ver, option_of(setting_id::format_version)},
    {opt_profile, "--profile="},
    {opt_version, "--version", 'V'},
    {opt_read_timeout, "--read_timeout="},
    {opt_defaults_file, "--defaults-file="},
    {opt_defaults_extra_file, "--defaults-extra-file="},
    {opt_no_defaults, "--no-defaults"},
    {0, ""},
};

const char* option_text(int id)
{
    for (const tk_cmdli_option& option : option_table) {
        if (option.id == id && *option.text != '\0')
            return option.text;
    }
    return "";
}

constexpr const char* usage_template =
    "QVLAGENT v%d.%d\n"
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

constexpr const char* no_source_message = "You should enter source MySQL database name";
constexpr const char* no_dest_message = "You should enter destination MS Excel spreadsheet name";
constexpr const char* no_version_message =
    "You should specify MS Excel format version (use '--xls_ver' option: 0 for MS Excel 5.0, 1 for MS Excel 2000, "
    "2 for MS Excel 2007 and later; or end the --dest name in .xls for MS Excel 2000, .xlsx for MS Excel 2007)";

std::string usage_text()
{
    char buffer[8192];
    std::snprintf(buffer, sizeof buffer, usage_template, version_major, version_minor);
    return buffer;
}

// Whether the console is to stay quiet: --silent processed.
bool console_silent() { return quorvel_converter::exists() && quorvel_converter::instance().silent(); }

// Writes the message on standard error (unless silent) and stops with -1
// (tk_exit_exception, returned by main). The usage text ends in a line feed
// of its own.
[[noreturn]] void fatal_message(const std::string& message)
{
    tk_trace(3, "%s", message.c_str());
    if (!console_silent()) {
        std::fputs(message.c_str(), stderr);
        if (message.empty() || message.back() != '\n')
            std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    console_error_front_end::default_exit(status_stopped);
}

// The locale's text as UTF-16; nothing when some byte sequence has no
// character (the name would be another one).
std::optional<std::u16string> ansi_to_wide_exact(std::string_view text)
{
    std::u16string wide = tk_ansi_to_u16(text);
    std::string back;
    if (!tk_u16_to_ansi_exact(wide, back) || back != text)
        return std::nullopt;
    return wide;
}

struct connection_options {
    std::string host;
    std::string port;
    std::string password;
    std::string user;
};

// Writes the text on standard output (unless silent) and ends with 0
// (tk_exit_exception, returned by main): what the user asked for (--help,
// --version) is no failure.
[[noreturn]] void answer_and_exit(const std::string& text)
{
    if (!console_silent()) {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }
    console_error_front_end::default_exit(0);
}

// A password held in a buffer, overwritten before the buffer goes.
void wipe_text(std::string& text) noexcept
{
    if (!text.empty())
        explicit_bzero(text.data(), text.size());
    text.clear();
}

// Overwrites an argument's value in the process's own argument list, so
// that other users of the machine no longer see it (ps, /proc/PID/cmdline).
void wipe_argument(const char* value)
{
    for (char* p = const_cast<char*>(value); *p != '\0'; ++p)
        *p = 'x';
}

// A text of decimal digits only, as a number; nothing for anything else.
std::optional<long> digits_value(std::string_view text)
{
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool is_compound_file(const std::string& path)
{
    static constexpr unsigned char magic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    unsigned char head[8] = {};
    std::FILE* const file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    const bool whole = std::fread(head, 1, sizeof head, file) == sizeof head;
    std::fclose(file);
    return whole && std::memcmp(head, magic, sizeof magic) == 0;
}

// The path with its folder resolved, for telling whether two names are
// one file; the name itself when the folder does not resolve.
std::string resolved(const std::string& path)
{
    std::error_code ignored;
    const std::filesystem::path p = std::filesystem::absolute(path, ignored);
    const std::filesystem::path folder = std::filesystem::weakly_canonical(p.parent_path(), ignored);
    return (folder / p.filename()).string();
}

// The destination as the workbook's file (safe_destination.h): absolute,
// with the extension of the format whatever the name had.
std::optional<std::u16string> workbook_path(const std::u16string& name, const char16_t* extension = u"xls")
{
    return xls_workbook_path(name, extension);
}

// A file name's extension in small letters ("xlsx"); empty without one.
std::string extension_of(const std::string& name)
{
    const std::filesystem::path path(name);
    std::string extension = path.extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

class agent {
public:
    explicit agent(quorvel_converter& converter, error_handler& handler) : m_conv(converter), m_handler(handler) {}

    bool parse_cmd_line(int argc, const char* const* argv);
    void check_dest(const std::u16string& dest);

private:
    void process_option(int id, const char* value, bool has_value);
    void process_flag_value(int id, const char* value);
    void set_ssl(const char* value);
    void set_tls_mode(const char* value);
    void set_connect_option(int id, const char* value);
    // The format version from the extension --dest= was given with.
    void version_from_extension();
    // -p or --password without a value: the password from the terminal.
    void ask_password();
    void set_dest(const char* value);
    void set_src(const char* value);
    void set_version(const char* value);
    void set_read_timeout(const char* value);
    void load_profile(const char* value);
    void check_logfile(const std::string& path) const;
    // Checks and opens the log that --logfile= named, with what was held
    // for it.
    void open_log();

public:
    // The run ends before the log was opened: it still gets what was said.
    void open_log_after_early_end() noexcept;

private:
    [[noreturn]] void refuse_unrecognised(const tk_cmdli& parser) const;

    quorvel_converter& m_conv;
    error_handler& m_handler;
    connection_options m_connection;
    bool m_ask_password = false;
    sql_option_files m_option_files;
    // The extension the destination was given with ("xlsx"), in small letters.
    std::string m_dest_extension;
    bool m_profile_loaded = false;
    // --xls_ver= with a value that is no number, as given.
    std::optional<std::string> m_bad_version;
    // --logfile= takes effect once the destination is known, so that a log
    // that would overwrite it is refused before anything is written.
    std::optional<std::string> m_logfile;
    // The profiles and table-names files the options named.
    std::vector<std::string> m_inputs;
};

// An argument as a trace line may show it: whatever follows "pswd=" or
// "password=" is masked, also in a mistyped option such as -pswd=, and so
// is the value attached to -p.
std::string traceable_argument(const char* argument)
{
    const std::string_view text(argument);
    if (text.size() > 2 && text[0] == '-' && text[1] == 'p' && text.find('=') == std::string_view::npos)
        return "-p" + std::string(tk_password_mask(argument + 2));
    for (const std::string_view key : {"password=", "pswd="}) {
        const std::size_t at = text.find(key);
        if (at == std::string_view::npos)
            continue;
        const std::size_t value = at + key.size();
        return tk_printable(text.substr(0, value)) + tk_password_mask(argument + value);
    }
    return tk_printable(text);
}

// Whether an argument is the one whose value comes next and is a password.
bool password_follows(std::string_view argument) { return argument == "--pswd"; }

void agent::refuse_unrecognised(const tk_cmdli& parser) const
{
    std::string message;
    const std::size_t count = parser.unrecognised_count();
    const std::size_t named = std::min(count, tk_cmdli::max_unrecognised);
    for (std::size_t i = 0; i < named; ++i) {
        const char* const argument = parser.unrecognised(i);
        // An empty argument (a variable that was not set) would leave the
        // line naming nothing.
        message += *argument == '\0' ? std::string("unknown option \"\" (an empty argument)\n")
                                     : "unknown option " + traceable_argument(argument) + "\n";
    }
    if (count > named)
        message += "and " + std::to_string(count - named) + " more unknown options\n";
    fatal_message(message + usage_text());
}

bool agent::parse_cmd_line(int argc, const char* const* argv)
{
    tk_trace(2, "parse_cmd_line");
    if (tk_trace_enabled(1)) {
        for (int i = 0; i < argc; ++i) {
            const bool secret = i > 1 && password_follows(argv[i - 1]);
            tk_trace(1, "parameter #%d: %s", i,
                     secret ? tk_password_mask(argv[i]) : traceable_argument(argv[i]).c_str());
        }
    }
    // What reading the options says (a profile not loaded, a refused
    // value) belongs in the log, which is opened only once its name has
    // been checked against the files the options name.
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]).substr(0, 10) == "--logfile=")
            tk_trace_log::instance().hold();
    {
        tk_cmdli parser(argc, argv, option_table);
        for (; parser.is_valid(); parser.next()) {
            if (parser.value_missing())
                fatal_message("option " + tk_printable(parser.argument()) + " needs a value\n" + usage_text());
            process_option(parser.option_id(), parser.option_value(), parser.has_value());
        }
        if (parser.unrecognised_count() != 0)
            refuse_unrecognised(parser);
    }
    open_log();
    if (m_conv.source_name().empty())
        fatal_message(no_source_message);
    if (m_conv.destination().empty())
        fatal_message(no_dest_message);
    version_from_extension();
    const int version = m_conv.format_version();
    if (version == quorvel_converter::no_format_version)
        fatal_message(no_version_message);
    if (version != xls_ver_50 && version != xls_ver_80 && version != xls_ver_2007) {
        const std::string given = m_bad_version ? tk_printable(*m_bad_version) : std::to_string(version);
        fatal_message("Unsupported MS Excel format version " + given +
                      " (use '--xls_ver=0' for MS Excel 5.0, '--xls_ver=1' for MS Excel 2000 or '--xls_ver=2' for "
                      "MS Excel 2007 and later)");
    }
    // The version may come after the name: the name takes its extension now.
    if (version == xls_ver_2007)
        m_conv.set_destination(
            workbook_path(m_conv.destination(), xls_extension(version)).value_or(m_conv.destination()));
    for (const std::string* named : {&m_option_files.only, &m_option_files.extra})
        if (!m_option_files.none && !named->empty() && ::access(named->c_str(), R_OK) != 0)
            fatal_message("Could not open the option file " + tk_printable(*named) + ": " + std::strerror(errno));
    m_conv.get_sql_engine().set_option_files(m_option_files);
    if (!m_profile_loaded) {
        if (m_ask_password)
            ask_password();
        m_conv.store_mysql_settings(m_connection.host, m_connection.user, m_connection.password, m_connection.port);
    }
    wipe_text(m_connection.password);
    return true;
}

void agent::version_from_extension()
{
    if (m_conv.format_version() != quorvel_converter::no_format_version || m_bad_version)
        return;
    if (m_dest_extension == "xlsx")
        m_conv.set_format_version(xls_ver_2007);
    else if (m_dest_extension == "xls")
        m_conv.set_format_version(xls_ver_80);
}

void agent::ask_password()
{
    if (::isatty(STDIN_FILENO) == 0)
        fatal_message("The password was asked for (-p or --password without a value), but there is no terminal to "
                      "ask on: give it in an option file (password= in [client]) instead.");
    // Echo off before the question shows, so that what is typed at once is
    // neither echoed nor thrown away.
    termios saved{};
    const bool quiet = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (quiet) {
        termios silent = saved;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &silent);
    }
    std::fputs("Enter password: ", stderr);
    std::fflush(stderr);
    std::string line;
    char c = 0;
    while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n')
        line += c;
    if (quiet)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    m_connection.password = std::move(line);
}

// The log must not take the place of a workbook: the destination, an
// existing workbook, or anything that is not a plain file is refused.
void agent::open_log()
{
    if (!m_logfile) {
        tk_trace_log::instance().drop_held();
        return;
    }
    const std::string path = *std::exchange(m_logfile, std::nullopt);
    try {
        check_logfile(path);
        m_conv.set_logfile(path);
    } catch (...) {
        tk_trace_log::instance().drop_held();
        throw;
    }
    // An empty --logfile= names no log: nothing more is held for one.
    if (path.empty())
        tk_trace_log::instance().drop_held();
}

void agent::open_log_after_early_end() noexcept
{
    try {
        open_log();
    } catch (...) {
        // The run ends already; a log it may not write stays unwritten.
    }
}

void agent::check_logfile(const std::string& path) const
{
    // The destination's rule: a root job that logs into /tmp must not
    // empty whatever file another user aims a link at.
    if (tk_is_foreign_link(path))
        throw tk_exception("The log file " + tk_printable(path) +
                               " is a symbolic link that another user made in a shared folder: it is not written.",
                           tk_level_fatal);
    std::error_code ignored;
    const std::filesystem::file_status status = std::filesystem::status(path, ignored);
    if (std::filesystem::is_directory(status))
        throw tk_exception("Logfile name specifies a folder.", tk_level_fatal);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        throw tk_exception("Logfile name specifies a FIFO, a device or a socket, not a file.", tk_level_fatal);
    // A profile holds the password; a table-names file is the user's list.
    for (const std::string& input : m_inputs)
        if (resolved(path) == resolved(input) || std::filesystem::equivalent(path, input, ignored))
            throw tk_exception("Logfile name specifies a file the run reads (a profile or a table-names file).",
                               tk_level_fatal);
    if (!m_conv.destination().empty()) {
        const std::string log = resolved(path);
        const std::string dest = resolved(tk_u16_to_ansi(m_conv.destination()));
        if (log == dest)
            throw tk_exception("Logfile name specifies the destination workbook.", tk_level_fatal);
    }
    if (std::filesystem::is_regular_file(status) && is_compound_file(path))
        throw tk_exception("Logfile name specifies an existing workbook.", tk_level_fatal);
}

// An option without a value written --name=value: --ssl and
// --ssl-verify-server-cert take 0 or 1, as in the clients; the others none.
void agent::process_flag_value(int id, const char* value)
{
    const std::string_view text(value);
    if (id == opt_ssl) {
        set_ssl(value);
        return;
    }
    if (id == opt_ssl_verify_server_cert && (text == "0" || text == "1")) {
        sql_connect_options options = m_conv.get_sql_engine().connect_options();
        options.verify_server_cert = text == "1";
        options.tls_mode_given = true;
        m_conv.get_sql_engine().set_connect_options(options);
        return;
    }
    fatal_message("option " + std::string(option_text(id)) + " takes no value (given " + tk_printable(value) + ")\n" +
                  usage_text());
}

void agent::process_option(int id, const char* value, bool has_value)
{
    const char* const text = option_text(id);
    if (has_value && *text != '\0' && text[std::strlen(text) - 1] != '=') {
        process_flag_value(id, value);
        return;
    }
    switch (id) {
    case opt_blob2text:
        m_conv.set_blob_to_text(true);
        tk_trace(2, "\tset blob2text -> true");
        break;
    case opt_date2str:
        m_conv.set_dates_to_strings(true);
        tk_trace(2, "\tconvert dates into strings");
        break;
    case opt_dest:
        set_dest(value);
        break;
    case opt_help:
        answer_and_exit(usage_text());
    case opt_version:
        answer_and_exit("QVLAGENT v" + std::to_string(version_major) + "." + std::to_string(version_minor) + "\n");
    case opt_logfile:
        TK_TRACE(1, "parse_cmd_line - got logfile %s", tk_printable(value).c_str());
        m_logfile = value;
        break;
    case opt_host:
        m_connection.host = value;
        break;
    case opt_port:
        m_connection.port = value;
        break;
    case opt_pswd:
        m_connection.password = value;
        m_ask_password = false;
        wipe_argument(value);
        break;
    case opt_password:
        // As the clients: without a value it is asked for; a later value
        // given wins over an earlier question and the other way round.
        m_ask_password = !has_value;
        m_connection.password = value;
        wipe_argument(value);
        break;
    case opt_silent:
        tk_trace(1, "parse_cmd_line - silent mode is ON");
        m_conv.set_silent(true);
        m_handler.set_silent(true);
        // "disable program output": the per-table lines too.
        m_conv.set_console_output(false);
        tk_run_files::set_quiet(true);
        break;
    case opt_split:
        m_conv.set_split_data(true);
        tk_trace(2, "\tsplit data into multiple files if necessary");
        break;
    case opt_src:
    case opt_database:
        set_src(value);
        break;
    case opt_ssl_mode:
        set_tls_mode(value);
        break;
    case opt_skip_ssl:
        set_ssl("0");
        break;
    case opt_defaults_file:
        m_option_files.only = value;
        break;
    case opt_defaults_extra_file:
        m_option_files.extra = value;
        break;
    case opt_no_defaults:
        m_option_files.none = true;
        break;
    case opt_tab_file:
        TK_TRACE(2, "\tparse_cmd_line - got tab_file %s", tk_printable(value).c_str());
        m_inputs.emplace_back(value);
        process_tab_file(value, m_conv, [](const std::string& message) { fatal_message(message); });
        break;
    case opt_user:
        m_connection.user = value;
        break;
    case opt_wrap:
        m_conv.set_wrap_text(true);
        tk_trace(2, "\twrap text into multiple lines in a cell");
        break;
    case opt_xls_ver:
        TK_TRACE(2, "\tgot format version: %s", tk_printable(value).c_str());
        set_version(value);
        break;
    case opt_profile:
        m_inputs.emplace_back(value);
        load_profile(value);
        break;
    case opt_read_timeout:
        set_read_timeout(value);
        break;
    case opt_ssl:
        set_ssl("1");
        break;
    case opt_socket:
    case opt_ssl_ca:
    case opt_ssl_capath:
    case opt_ssl_cert:
    case opt_ssl_key:
    case opt_ssl_verify_server_cert:
    case opt_enable_cleartext_plugin:
        set_connect_option(id, value);
        break;
    default:
        // Unrecognised: refused after the loop, naming each one.
        break;
    }
}

void agent::set_connect_option(int id, const char* value)
{
    sql_connect_options options = m_conv.get_sql_engine().connect_options();
    agent_connect_option(option_text(id), value, options);
    m_conv.get_sql_engine().set_connect_options(options);
}

// --ssl, --ssl=1: REQUIRED; --ssl=0, --skip-ssl: DISABLED.
void agent::set_ssl(const char* value)
{
    const std::string_view text(value);
    if (text != "0" && text != "1")
        fatal_message("Invalid value " + tk_printable(value) +
                      " of --ssl (use --ssl or --ssl=1 to require TLS, --ssl=0 or --skip-ssl to never use it)");
    set_tls_mode(text == "1" ? "REQUIRED" : "DISABLED");
}

void agent::set_tls_mode(const char* value)
{
    TK_TRACE(2, "\tTLS mode %s", tk_printable(value).c_str());
    sql_connect_options options = m_conv.get_sql_engine().connect_options();
    if (!sql_set_tls_mode(options, value))
        fatal_message("Invalid --ssl-mode " + tk_printable(value) +
                      " (use DISABLED, PREFERRED, REQUIRED, VERIFY_CA or VERIFY_IDENTITY)");
    m_conv.get_sql_engine().set_connect_options(options);
}

// 0 and 1 are the formats; an empty value is no version, and a text that is
// no number is remembered to be refused by name.
void agent::set_version(const char* value)
{
    m_bad_version.reset();
    if (*value == '\0') {
        m_conv.set_format_version(quorvel_converter::no_format_version);
        return;
    }
    if (const std::optional<long> number = digits_value(value)) {
        m_conv.set_format_version(static_cast<int>(*number));
        return;
    }
    m_bad_version = value;
    m_conv.set_format_version(INT_MIN);
}

void agent::set_read_timeout(const char* value)
{
    const std::optional<long> seconds = digits_value(value);
    if (!seconds || *seconds < 1 || *seconds > static_cast<long>(max_read_timeout))
        fatal_message("Invalid read timeout " + tk_printable(value) + " (use '--read_timeout=SECONDS', from 1 to " +
                      std::to_string(max_read_timeout) + ")");
    m_conv.get_sql_engine().set_read_timeout(static_cast<unsigned>(*seconds));
}

void agent::set_dest(const char* value)
{
    const std::optional<std::u16string> wide = ansi_to_wide_exact(value);
    if (!wide)
        return;
    TK_TRACE(2, "\tgot dest %s", tk_printable(value).c_str());
    if (const std::optional<std::u16string> path = workbook_path(*wide)) {
        m_conv.set_destination(*path);
        m_dest_extension = extension_of(value);
    }
}

void agent::set_src(const char* value)
{
    const std::optional<std::u16string> wide = ansi_to_wide_exact(value);
    if (!wide)
        return;
    m_conv.set_source_name(*wide);
    TK_TRACE(2, "\tparse_cmd_line - got src %s", tk_printable(value).c_str());
}

void agent::load_profile(const char* value)
{
    TK_TRACE(1, "parse_cmd_line - got profile %s", tk_printable(value).c_str());
    const std::optional<std::u16string> path = ansi_to_wide_exact(value);
    udb_profile profile;
    m_profile_loaded = path && profile.read(*path) && m_conv.load_profile(profile);
    if (m_profile_loaded) {
        // The same rule as --dest=: the profile's name gets the workbook's
        // extension.
        if (!m_conv.destination().empty()) {
            m_dest_extension = extension_of(tk_u16_to_ansi(m_conv.destination()));
            m_conv.set_destination(workbook_path(m_conv.destination()).value_or(std::u16string()));
        }
        return;
    }
    // The connection options apply instead; the user learns why.
    const std::string reason = path ? profile.last_error() : std::string("the name has no form in this locale");
    const std::string message = "Warning: profile " + tk_printable(value) + " not loaded: " + reason;
    tk_trace(3, "%s", message.c_str());
    if (!console_silent()) {
        std::fprintf(stderr, "%s\n", message.c_str());
        std::fflush(stderr);
    }
}

// The common checks, then the destination's lock for the rest of the run.
// An existing workbook is not touched here: the run replaces it only once
// the new one is complete.
void agent::check_dest(const std::u16string& dest)
{
    TK_WTRACE(1, u"check_dest(%s)", tk_printable(dest).c_str());
    common_check_dest(dest);
    if (tk_is_file_exist(dest.c_str(), tk_file_exists))
        tk_trace(1, "Destination already exists");
    m_conv.lock_destination();
}

int run_program(agent& program, quorvel_converter& converter, error_handler& handler, int argc, char** argv);

int run_agent(int argc, char** argv)
{
    tk_trace_log log(std::nullopt, false, 3, false);
    error_handler handler(tk_dao_error_table_size, tk_dao_error_table,
                          std::make_unique<console_error_front_end>(stdout));
    handler.load_err_map(tk_mysql_error_table_size, tk_mysql_error_table);
    handler.load_err_map(tk_date_error_table_size, tk_date_error_table);
    quorvel_converter converter(quorvel_front_end::agent);
    tk_run_files::install_signal_handlers();

    agent program(converter, handler);
    try {
        return run_program(program, converter, handler, argc, argv);
    } catch (const tk_exit_exception&) {
        program.open_log_after_early_end();
        throw;
    }
}

int run_program(agent& program, quorvel_converter& converter, error_handler& handler, int argc, char** argv)
{
    try {
        if (argc < 2 || !program.parse_cmd_line(argc, argv))
            fatal_message(usage_text());
        program.check_dest(converter.destination());
        converter.connect_mysql_server();
        // Not with --silent: "disable program output".
        const agent_progress progress(converter, !converter.silent());
        converter();
    } catch (const tk_final_exception&) {
        // The handler has reported the error already.
        return status_stopped;
    } catch (const tk_exception& e) {
        // 1- and 2-level errors end the process inside the handler; a
        // 0-level one here (a refused login, an unreachable server) means
        // that nothing could be converted.
        handler.handle(e, false);
        return status_stopped;
    } catch (const std::exception& e) {
        fatal_message(e.what());
    }
    if (!converter.completed())
        return status_stopped;
    return handler.finished_run_status();
}

} // namespace

int main(int argc, char** argv)
{
    tk_protect_process();
    std::setlocale(LC_ALL, "");
    try {
        return run_agent(argc, argv);
    } catch (const tk_exit_exception& e) {
        // An early end: the run's objects are gone, its staged files removed.
        return e.status();
    } catch (const std::exception& e) {
        // Only start-up can get here: nothing is reported yet.
        std::fprintf(stderr, "%s\n", e.what());
        return status_stopped;
    }
}
