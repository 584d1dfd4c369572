// QVLAGENT: one unattended conversion of a MySQL database into an MS Excel
// workbook, driven by command-line options and, optionally, a profile.
//
// Options act in the order given; a later one overrides an earlier one for
// the same setting. The program prints its progress on standard output, the
// usage text and messages about a wrong command line on standard error, and
// ends with status 0, or -1 (255 in the shell) for every early stop.
#include "TK/tk_cmdli.h"
#include "TK/tk_errco.h"
#include "TK/tk_except.h"
#include "TK/tk_fname.h"
#include "TK/tk_trace.h"
#include "TK/tk_utils.h"
#include "UDB/udb_conv.h"
#include "agent/agent_tab.h"
#include "converter/error_handler.h"
#include "converter/quorvel_converter.h"

#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr int version_major = 3;
constexpr int version_minor = 1;
constexpr int status_stopped = -1;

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
};

// Matching order matters: the first option whose text starts the argument
// wins.
constexpr tk_cmdli_option option_table[] = {
    {opt_blob2text, "--blob2text"},
    {opt_date2str, "--date2str"},
    {opt_dest, "--dest="},
    {opt_help, "--help"},
    {opt_logfile, "--logfile="},
    {opt_host, "--host="},
    {opt_port, "--port="},
    {opt_pswd, "--pswd="},
    {opt_silent, "--silent"},
    {opt_split, "--split"},
    {opt_src, "--src="},
    {opt_tab_file, "--tab_file="},
    {opt_user, "--user="},
    {opt_wrap, "--wrap"},
    {opt_xls_ver, "--xls_ver="},
    {opt_profile, "--profile="},
    {0, ""},
};

constexpr const char* usage_template =
    "QVLAGENT v%d.%d\n"
    "Usage: QVLAGENT.EXE OPTIONS\n"
    "\n"
    "   --blob2text    convert BLOB to text\n"
    "   --date2str     convert dates into strings\n"
    "   --dest=...     MS Excel spreadsheet name\n"
    "   --help         display this help message and exit\n"
    "   --logfile=...  path to the file where execution trace will be written\n"
    "   --port=...     MySQL port\n"
    "   --pswd=...     MySQL user password\n"
    "   --silent       disable program output\n"
    "   --split        split data into multiple spreadsheets if necessary\n"
    "   --src=...      MySQL database name\n"
    "   --tab_file=... file containing the list of tables to convert\n"
    "                  (one table name per line)\n"
    "   --user=...     MySQL user name\n"
    "   --wrap         wrap text into multiple lines in a cell\n"
    "   --xls_ver=...  format version for the destination MS Excel spreadsheet\n"
    "                  (0 - MS Excel 5.0, 1 - MS Excel 2000)\n"
    "\n"
    "   --profile=...  path to the file to load conversion settings from\n"
    "NOTES:\n"
    "   1) You can omit 'host' parameter to connect local MySQL server.\n"
    "   2) It is necessary to specify 'port' parameter only if it deffers from\n"
    "      the default MySQL port 3306.\n"
    "   3) If you omit 'tab_file' parameter, all database tables will be converted.\n";

constexpr const char* no_source_message = "You should enter source MySQL database name";
constexpr const char* no_dest_message = "You should enter destination MS Excel spredsheet name";
constexpr const char* no_version_message = "You should specify MS Excel format version (use '--xls_ver' option)";

std::string usage_text()
{
    char buffer[2048];
    std::snprintf(buffer, sizeof buffer, usage_template, version_major, version_minor);
    return buffer;
}

// Whether the console is to stay quiet: --silent processed.
bool console_silent()
{
    return quorvel_converter::exists() && quorvel_converter::instance().silent();
}

// Writes the message on standard error (unless silent) and stops with -1.
// The usage text ends in a line feed of its own.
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
    std::abort(); // not reached
}

// The locale's text as wide text; nothing when some byte sequence has no
// character (the name would be another one).
std::optional<std::wstring> ansi_to_wide_exact(std::string_view text)
{
    std::wstring wide = tk_ansi_to_wide(text);
    std::string back;
    if (!tk_wide_to_ansi_exact(wide, back) || back != text)
        return std::nullopt;
    return wide;
}

// The decimal value of the text as the C runtime reads it: leading blanks and
// a sign allowed, digits up to the first other character, 0 for none.
int decimal_value(const char* text)
{
    errno = 0;
    const long value = std::strtol(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

struct connection_options {
    std::string host;
    std::string port;
    std::string password;
    std::string user;
};

class agent {
public:
    explicit agent(quorvel_converter& converter, error_handler& handler) : m_conv(converter), m_handler(handler) {}

    bool parse_cmd_line(int argc, const char* const* argv);
    void check_dest(const std::wstring& dest);

private:
    void process_option(int id, const char* value);
    void set_dest(const char* value);
    void set_src(const char* value);
    void load_profile(const char* value);

    quorvel_converter& m_conv;
    error_handler& m_handler;
    connection_options m_connection;
    bool m_profile_loaded = false;
};

// An argument as a trace line may show it: whatever follows "pswd=" is
// masked, also in a mistyped option such as -pswd=.
std::string traceable_argument(const char* argument)
{
    const std::string_view text(argument);
    constexpr std::string_view pswd = "pswd=";
    const std::size_t at = text.find(pswd);
    if (at == std::string_view::npos)
        return std::string(text);
    const std::size_t value = at + pswd.size();
    return std::string(text.substr(0, value)) + tk_password_mask(argument + value);
}

bool agent::parse_cmd_line(int argc, const char* const* argv)
{
    tk_trace(2, "parse_cmd_line");
    if (tk_trace_enabled(1)) {
        for (int i = 0; i < argc; ++i)
            tk_trace(1, "parameter #%d: %s", i, traceable_argument(argv[i]).c_str());
    }
    {
        tk_cmdli parser(argc, argv, option_table);
        for (; parser.is_valid(); parser.next())
            process_option(parser.option_id(), parser.option_value());
        if (parser.unrecognised_count() != 0)
            return false;
    }
    if (m_conv.source_name().empty())
        fatal_message(no_source_message);
    if (m_conv.destination().empty())
        fatal_message(no_dest_message);
    const int version = m_conv.format_version();
    if (version == quorvel_converter::no_format_version)
        fatal_message(no_version_message);
    if (version != xls_ver_50 && version != xls_ver_80)
        fatal_message("Unsupported MS Excel format version " + std::to_string(version) +
                      " (use '--xls_ver=0' for MS Excel 5.0 or '--xls_ver=1' for MS Excel 2000)");
    if (!m_profile_loaded)
        m_conv.store_mysql_settings(m_connection.host, m_connection.user, m_connection.password,
                                    m_connection.port);
    return true;
}

void agent::process_option(int id, const char* value)
{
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
        fatal_message(usage_text());
    case opt_logfile:
        TK_TRACE(1, "parse_cmd_line - got logfile %s", value);
        m_conv.set_logfile(value);
        break;
    case opt_host:
        m_connection.host = value;
        break;
    case opt_port:
        m_connection.port = value;
        break;
    case opt_pswd:
        m_connection.password = value;
        break;
    case opt_silent:
        tk_trace(1, "parse_cmd_line - silent mode is ON");
        m_conv.set_silent(true);
        m_handler.set_silent(true);
        // "disable program output": the per-table lines too.
        m_conv.set_console_output(false);
        break;
    case opt_split:
        m_conv.set_split_data(true);
        tk_trace(2, "\tsplit data into multiple files if necessary");
        break;
    case opt_src:
        set_src(value);
        break;
    case opt_tab_file:
        TK_TRACE(2, "\tparse_cmd_line - got tab_file %s", value);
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
        TK_TRACE(2, "\tgot format version: %s", value);
        m_conv.set_format_version(decimal_value(value));
        break;
    case opt_profile:
        load_profile(value);
        break;
    default:
        // Unrecognised: refused after the loop, with the usage text.
        break;
    }
}

void agent::set_dest(const char* value)
{
    const std::optional<std::wstring> wide = ansi_to_wide_exact(value);
    if (!wide)
        return;
    TK_TRACE(2, "\tgot dest %s", value);
    // Without a file name the folder (or the program's folder, for an empty
    // value) would receive a hidden ".xls": treated as no destination.
    if (wide->empty() || wide->back() == L'/')
        return;
    tk_file_wname name;
    name.initialize(wide->c_str());
    if (name.file_name().empty())
        return;
    name.set_extension(L"xls");
    m_conv.set_destination(name.full_path());
}

void agent::set_src(const char* value)
{
    const std::optional<std::wstring> wide = ansi_to_wide_exact(value);
    if (!wide)
        return;
    m_conv.set_source_name(*wide);
    TK_TRACE(2, "\tparse_cmd_line - got src %s", value);
}

void agent::load_profile(const char* value)
{
    TK_TRACE(1, "parse_cmd_line - got profile %s", value);
    const std::optional<std::wstring> path = ansi_to_wide_exact(value);
    udb_profile profile;
    m_profile_loaded = path && profile.read(*path) && m_conv.load_profile(profile);
    if (m_profile_loaded)
        return;
    // The connection options apply instead; the user learns why.
    const std::string reason = path ? profile.last_error() : std::string("the name has no form in this locale");
    const std::string message = std::string("Warning: profile ") + value + " not loaded: " + reason;
    tk_trace(3, "%s", message.c_str());
    if (!console_silent()) {
        std::fprintf(stderr, "%s\n", message.c_str());
        std::fflush(stderr);
    }
}

void agent::check_dest(const std::wstring& dest)
{
    TK_WTRACE(1, L"check_dest(%s)", dest.c_str());
    common_check_dest(dest);
    if (!tk_is_file_exist(dest.c_str(), tk_file_exists))
        return;
    tk_trace(1, "Destination already exists");
    if (::unlink(tk_wide_to_ansi(dest).c_str()) != 0)
        throw tk_exception_ex();
}

int run_agent(int argc, char** argv)
{
    tk_trace_log log(std::nullopt, false, 3, false);
    error_handler handler(tk_dao_error_table_size, tk_dao_error_table,
                          std::make_unique<console_error_front_end>(stdout));
    handler.load_err_map(tk_mysql_error_table_size, tk_mysql_error_table);
    handler.load_err_map(tk_date_error_table_size, tk_date_error_table);
    quorvel_converter converter(quorvel_front_end::agent);

    try {
        agent program(converter, handler);
        if (argc < 2 || !program.parse_cmd_line(argc, argv))
            fatal_message(usage_text());
        program.check_dest(converter.destination());
        converter.connect_mysql_server();
        converter();
    } catch (const tk_final_exception&) {
        // The handler has reported the error already.
        return status_stopped;
    } catch (const tk_exception& e) {
        // 1- and 2-level errors end the process inside the handler.
        handler.handle(e, false);
    } catch (const std::exception& e) {
        fatal_message(e.what());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    try {
        return run_agent(argc, argv);
    } catch (const std::exception& e) {
        // Only start-up can get here: nothing is reported yet.
        std::fprintf(stderr, "%s\n", e.what());
        return status_stopped;
    }
}
