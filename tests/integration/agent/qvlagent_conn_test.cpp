// QVLAGENT as a user of a hosted or local server runs it: encrypted
// connections (an account that requires TLS, a certificate that fails
// verification, TLS by default), the local socket file, and the live
// progress line on a terminal, seen through a pseudo-terminal.
#include "integration/agent/agent_process.h"
#include "integration/mysql/fake_login_server.h"
#include "integration/mysql/mysql_test_env.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int stopped = 255;

using agent_test_util::describe;
using agent_test_util::read_all;
using agent_test_util::run_agent;
using agent_test_util::scratch_folder;
using agent_test_util::write_file;
using run_options = agent_test_util::process_options;
using run_result = agent_test_util::process_result;

std::string env(const char* name) { return sql_test::required_env(name); }

// Rows of each sheet as xlrd reads them, "name=rows;..."; the error when it
// refuses the file.
std::string sheet_rows(const fs::path& workbook)
{
    scratch_folder io;
    const std::string command = "/usr/bin/python3 -c \"import sys, xlrd; b = xlrd.open_workbook(sys.argv[1]); "
                                "print(';'.join('%s=%d' % (s.name, s.nrows) for s in b.sheets()))\" '" +
                                workbook.string() + "' >'" + (io / "out").string() + "' 2>&1";
    const int status = std::system(command.c_str());
    std::string out = read_all(io / "out");
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return status == 0 ? out : "xlrd refused: " + out;
}

// A small database of two tables, reached as the account that the server
// accepts only over TLS (its password in the option file's group).
class agent_tls_test : public testing::Test {
protected:
    agent_tls_test()
    {
        m_db.admin().run("USE `" + m_db.name() + "`");
        m_db.admin().run("CREATE TABLE t (id INT PRIMARY KEY, name VARCHAR(20))");
        m_db.admin().run("INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, 'three')");
        write_file(m_home / "my.cnf", "[Velmora MySQL Lib]\npassword=" + env("TABLYRA_TEST_MYSQL_PASSWORD_TLS") + "\n");
    }

    std::vector<std::string> args(const std::string& dest, std::vector<std::string> more) const
    {
        const sql_test::server_settings s = sql_test::settings();
        std::vector<std::string> all = {
            "--host=" + s.host,     "--port=" + std::to_string(s.port),  "--user=" + env("TABLYRA_TEST_MYSQL_USER_TLS"),
            "--src=" + m_db.name(), "--dest=" + (m_out / dest).string(), "--xls_ver=1"};
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }
    run_options options() const
    {
        run_options o;
        o.mysql_home = m_home.path();
        // No user option file of the machine's may add settings.
        o.env["HOME"] = m_home.path().string();
        return o;
    }

    sql_test::scratch_database m_db;
    scratch_folder m_home;
    scratch_folder m_out;
};

struct tls_case {
    const char* name;
    std::vector<std::string> options;
};

class agent_tls_accepted : public agent_tls_test, public testing::WithParamInterface<tls_case> {};

// The REQUIRE SSL account converts however TLS is asked for; with no TLS
// option at all too, since the server offers it.
TEST_P(agent_tls_accepted, converts_over_tls)
{
    std::vector<std::string> more;
    for (const std::string& option : GetParam().options)
        more.push_back(option == "CA" ? "--ssl-ca=" + env("TABLYRA_TEST_MYSQL_SSL_CA") : option);
    const fs::path log = m_out / "agent.log";
    more.push_back("--logfile=" + log.string());
    const run_result r = run_agent(args("book", more), options());
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(sheet_rows(m_out / "book.xls"), "t=4");
    EXPECT_NE(read_all(log).find("Connection: Encrypted (TLS, "), std::string::npos) << read_all(log);
}

INSTANTIATE_TEST_SUITE_P(tls, agent_tls_accepted,
                         testing::Values(tls_case{"no_tls_option", {}}, tls_case{"ssl", {"--ssl"}},
                                         tls_case{"ca_file", {"CA"}}, tls_case{"ssl_and_ca_file", {"--ssl", "CA"}},
                                         tls_case{"verified_against_the_ca", {"CA", "--ssl-verify-server-cert"}}),
                         [](const testing::TestParamInfo<tls_case>& info) { return std::string(info.param.name); });

// The CA as a folder, and the account that requires a client certificate
// (the same password): refused without the certificate, accepted with it.
TEST_F(agent_tls_test, ca_folder_and_client_certificate)
{
    const run_result folder =
        run_agent(args("folder", {"--ssl-capath=" + env("TABLYRA_TEST_MYSQL_SSL_CAPATH"), "--ssl-verify-server-cert"}),
                  options());
    EXPECT_EQ(folder.status, 0) << describe(folder);
    EXPECT_EQ(sheet_rows(m_out / "folder.xls"), "t=4");

    const auto x509 = [&](const std::string& dest, std::vector<std::string> more) {
        std::vector<std::string> all = args(dest, std::move(more));
        for (std::string& a : all) {
            if (a.rfind("--user=", 0) == 0)
                a = "--user=" + env("TABLYRA_TEST_MYSQL_USER_X509");
        }
        return run_agent(all, options());
    };
    const run_result without = x509("without", {"--ssl"});
    EXPECT_EQ(without.status, stopped) << describe(without);
    EXPECT_FALSE(fs::exists(m_out / "without.xls"));
    const run_result with = x509("with", {"--ssl-cert=" + env("TABLYRA_TEST_MYSQL_SSL_CERT"),
                                          "--ssl-key=" + env("TABLYRA_TEST_MYSQL_SSL_KEY"),
                                          "--ssl-ca=" + env("TABLYRA_TEST_MYSQL_SSL_CA"), "--ssl-verify-server-cert"});
    EXPECT_EQ(with.status, 0) << describe(with);
    EXPECT_EQ(sheet_rows(m_out / "with.xls"), "t=4");
}

// Verification asked for against a CA that did not sign the server's
// certificate: refused, said so, nothing written.
TEST_F(agent_tls_test, a_certificate_that_fails_verification_stops_with_255)
{
    for (const std::vector<std::string>& more :
         {std::vector<std::string>{"--ssl-ca=" + env("TABLYRA_TEST_MYSQL_SSL_OTHER_CA"), "--ssl-verify-server-cert"},
          std::vector<std::string>{"--ssl-verify-server-cert", "--ssl-ca=" + env("TABLYRA_TEST_MYSQL_SSL_OTHER_CA"),
                                   "--ssl"}}) {
        const run_result r = run_agent(args("book", more), options());
        EXPECT_EQ(r.status, stopped) << describe(r);
        EXPECT_NE(r.out.find("Error:\nThe MySQL server's certificate failed verification ("), std::string::npos)
            << describe(r);
        EXPECT_FALSE(fs::exists(m_out / "book.xls"));
    }
}

// The same settings from a profile's [MySQL settings] and from the option
// files' [client] group.
TEST_F(agent_tls_test, settings_from_a_profile_and_from_the_option_file)
{
    const sql_test::server_settings s = sql_test::settings();
    const auto profile = [&](const std::string& ca) {
        const fs::path path = m_out / "p.qvl";
        write_file(path, "[MySQL settings]\r\nhost=" + s.host + "\r\nport=" + std::to_string(s.port) +
                             "\r\nuser=" + env("TABLYRA_TEST_MYSQL_USER_TLS") + "\r\nssl=1\r\nssl-ca=" + ca +
                             "\r\nssl-verify-server-cert=1\r\n");
        return "--profile=" + path.string();
    };
    const run_result good = run_agent(args("good", {profile(env("TABLYRA_TEST_MYSQL_SSL_CA"))}), options());
    EXPECT_EQ(good.status, 0) << describe(good);
    EXPECT_EQ(sheet_rows(m_out / "good.xls"), "t=4");
    const run_result bad = run_agent(args("bad", {profile(env("TABLYRA_TEST_MYSQL_SSL_OTHER_CA"))}), options());
    EXPECT_EQ(bad.status, stopped) << describe(bad);
    EXPECT_NE(bad.out.find("certificate failed verification"), std::string::npos) << describe(bad);

    // [client] of the user's option file: the library reads it as well.
    write_file(m_home / ".my.cnf",
               "[client]\nssl-ca=" + env("TABLYRA_TEST_MYSQL_SSL_OTHER_CA") + "\nssl-verify-server-cert\n");
    const run_result from_file = run_agent(args("file", {}), options());
    EXPECT_EQ(from_file.status, stopped) << describe(from_file);
    EXPECT_NE(from_file.out.find("certificate failed verification"), std::string::npos) << describe(from_file);
    write_file(m_home / ".my.cnf",
               "[client]\nssl-ca=" + env("TABLYRA_TEST_MYSQL_SSL_CA") + "\nssl-verify-server-cert\n");
    const run_result trusted = run_agent(args("file", {}), options());
    EXPECT_EQ(trusted.status, 0) << describe(trusted);
}

// The password never travels in clear: against a server that offers no TLS
// and asks for the clear-text password, --ssl (or a profile's ssl=1) sends
// nothing at all, and without TLS the password goes out only when the user
// allows it (--enable-cleartext-plugin, or the profile's key).
TEST(agent_login, the_password_never_leaves_in_clear_unless_allowed)
{
    const std::string secret = "Agent-pw-n0t-f0r-the-w1re";
    scratch_folder home;
    scratch_folder out;
    const struct {
        const char* name;
        std::vector<std::string> options;
        const char* profile_lines; // a profile's [MySQL settings] that also names the server
        bool anything_sent;
        bool password_sent;
        const char* message;
    } cases[] = {
        {"ssl", {"--ssl"}, nullptr, false, false, "does not offer an encrypted connection (TLS)"},
        {"profile_ssl", {}, "ssl=1", false, false, "does not offer an encrypted connection (TLS)"},
        {"plain", {}, nullptr, true, false, "asked for the password in clear text"},
        {"allowed", {"--enable-cleartext-plugin"}, nullptr, true, true, nullptr},
        {"profile_allowed", {}, "enable-cleartext-plugin=1", true, true, nullptr},
    };
    for (const auto& c : cases) {
        fake_login::server server;
        std::vector<std::string> args = {
            "--host=127.0.0.1", "--port=" + std::to_string(server.port()), "--user=someone", "--pswd=" + secret,
            "--src=shop",       "--dest=" + (out / c.name).string(),       "--xls_ver=1",    "--read_timeout=5"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        if (c.profile_lines != nullptr) {
            const fs::path path = out / "p.qvl";
            write_file(path, "[MySQL settings]\r\nhost=127.0.0.1\r\nport=" + std::to_string(server.port()) +
                                 "\r\nuser=someone\r\npassword=" + secret + "\r\n" + c.profile_lines + "\r\n");
            args.push_back("--profile=" + path.string());
        }
        run_options o;
        o.mysql_home = home.path();
        o.env["HOME"] = home.path().string();
        const run_result r = run_agent(args, o);
        const std::string& received = server.received();
        EXPECT_EQ(!received.empty(), c.anything_sent) << c.name << "\n" << describe(r);
        EXPECT_EQ(received.find(secret) != std::string::npos, c.password_sent) << c.name;
        if (c.message != nullptr) {
            EXPECT_EQ(r.status, stopped) << c.name << "\n" << describe(r);
            EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name << "\n" << describe(r);
        }
    }
}

// --ssl-mode= as the clients take it, --ssl=0 and --skip-ssl, from the
// command line and from an option file; the command line wins. The account
// is one that may connect either way; the log tells how it did.
TEST_F(agent_tls_test, ssl_modes)
{
    const sql_test::server_settings s = sql_test::settings();
    const std::string ca = "--ssl-ca=" + env("TABLYRA_TEST_MYSQL_SSL_CA");
    const std::string other_ca = env("TABLYRA_TEST_MYSQL_SSL_OTHER_CA");
    constexpr const char* plain = "Connection: Not encrypted";
    constexpr const char* encrypted = "Connection: Encrypted (TLS, ";
    const struct {
        const char* name;
        std::vector<std::string> more;
        std::string user_file; // ~/.my.cnf
        int status;
        std::string expected; // in the log, or on standard output when stopped
    } cases[] = {
        {"disabled", {"--ssl-mode=DISABLED"}, "", 0, plain},
        {"ssl_0", {"--ssl=0"}, "", 0, plain},
        {"skip_ssl", {"--skip-ssl"}, "", 0, plain},
        {"preferred_in_small_letters", {"--ssl-mode=preferred"}, "", 0, encrypted},
        {"required", {"--ssl-mode", "REQUIRED"}, "", 0, encrypted},
        {"ssl_1", {"--ssl=1"}, "", 0, encrypted},
        {"verify_ca", {"--ssl-mode=VERIFY_CA", ca}, "", 0, encrypted},
        {"verify_identity", {"--ssl-mode=VERIFY_IDENTITY", ca}, "", 0, encrypted},
        {"verify_ca_against_another_ca",
         {"--ssl-mode=VERIFY_CA", "--ssl-ca=" + other_ca},
         "",
         stopped,
         "The MySQL server's certificate failed verification ("},
        {"verify_ca_without_a_ca",
         {"--ssl-mode=VERIFY_CA"},
         "",
         stopped,
         "Error:\n--ssl-mode=VERIFY_CA needs the certificate authorities that the server's certificate is verified "
         "against (--ssl-ca= or --ssl-capath=).\n"},
        {"disabled_in_the_option_file", {}, "[client]\nssl-mode=DISABLED\n", 0, plain},
        {"skip_ssl_in_the_option_file", {}, "[client]\nskip-ssl\n", 0, plain},
        {"command_line_over_the_file_mode", {"--ssl"}, "[client]\nssl_mode = disabled\n", 0, encrypted},
        {"command_line_over_the_file_ca",
         {ca},
         "[client]\nssl-ca=" + other_ca + "\nssl-verify-server-cert\n",
         0,
         encrypted},
    };
    for (const auto& c : cases) {
        scratch_folder home;
        if (!c.user_file.empty())
            write_file(home / ".my.cnf", c.user_file);
        run_options o;
        o.env["HOME"] = home.path().string();
        const fs::path log = m_out / (std::string(c.name) + ".log");
        std::vector<std::string> args = {"--host=" + s.host,     "--port=" + std::to_string(s.port),
                                         "--user=" + s.user,     "--password=" + s.password,
                                         "--src=" + m_db.name(), "--dest=" + (m_out / c.name).string(),
                                         "--xls_ver=1",          "--logfile=" + log.string()};
        args.insert(args.end(), c.more.begin(), c.more.end());
        const run_result r = run_agent(args, o);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << describe(r);
        if (c.status == 0) {
            EXPECT_NE(read_all(log).find(c.expected), std::string::npos) << c.name << "\n" << read_all(log);
        } else {
            EXPECT_NE(r.out.find(c.expected), std::string::npos) << c.name << "\n" << describe(r);
        }
    }
}

// --socket= reaches the local server by its socket file when no host is
// given; a socket file where no server listens is a failure to connect.
TEST_F(agent_tls_test, socket_file_of_a_local_server)
{
    const sql_test::server_settings s = sql_test::settings();
    write_file(m_home / "my.cnf", "[Velmora MySQL Lib]\npassword=" + s.password + "\n");
    const std::vector<std::string> base = {"--user=" + s.user, "--src=" + m_db.name(), "--xls_ver=0"};
    std::vector<std::string> good = base;
    good.push_back("--socket=" + s.socket);
    good.push_back("--dest=" + (m_out / "sock").string());
    const run_result r = run_agent(good, options());
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(sheet_rows(m_out / "sock.xls"), "t=4");

    std::vector<std::string> bad = base;
    bad.push_back("--socket=" + (m_out / "nothing.sock").string());
    bad.push_back("--dest=" + (m_out / "none").string());
    const run_result refused = run_agent(bad, options());
    EXPECT_EQ(refused.status, stopped) << describe(refused);
    EXPECT_EQ(refused.out.rfind("Error:\n", 0), 0u) << describe(refused);
    EXPECT_FALSE(fs::exists(m_out / "none.xls"));
}

// ------------------------------------------------------------------ terminal

struct terminal_result {
    int status = -1;
    std::string screen; // every byte written to the terminal
};

// Runs the agent on a pseudo-terminal of 100 columns, as a user at a
// terminal would, and collects what it writes there.
terminal_result run_on_terminal(const std::vector<std::string>& args, const fs::path& mysql_home,
                                std::string interrupt_at = {}, std::string answer_at = {},
                                const std::string& answer = {})
{
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 30;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0)
        throw std::runtime_error("forkpty failed");
    if (pid == 0) {
        ::setenv("MYSQL_HOME", mysql_home.c_str(), 1);
        ::setenv("HOME", mysql_home.c_str(), 1);
        std::vector<char*> argv;
        std::string program = QVLAGENT_PATH;
        argv.push_back(program.data());
        std::vector<std::string> copies = args;
        for (std::string& a : copies)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(123);
    }
    terminal_result result;
    char buffer[4096];
    for (;;) {
        // A run that waits for ever (for an answer that never comes) fails
        // the test instead of hanging it.
        pollfd ready{master, POLLIN, 0};
        if (::poll(&ready, 1, 120000) == 0) {
            ::kill(pid, SIGKILL);
            result.screen += "\n[no output for two minutes: killed]";
            break;
        }
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // EIO once the agent has closed the terminal
        result.screen.append(buffer, static_cast<std::size_t>(n));
        // The answer typed once the question is on the screen.
        if (!answer_at.empty() && result.screen.find(answer_at) != std::string::npos) {
            if (::write(master, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size()))
                break;
            answer_at.clear();
        }
        // Ctrl+C once the text is on the screen.
        if (!interrupt_at.empty() && result.screen.find(interrupt_at) != std::string::npos) {
            ::kill(pid, SIGINT);
            interrupt_at.clear();
        }
    }
    ::close(master);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1000 + WTERMSIG(wstatus);
    return result;
}

// The terminal's text without the live lines: every line drawn after a
// carriage return and erased again is dropped, as the screen drops it.
std::string without_live_lines(const std::string& screen)
{
    std::string text;
    std::string line;
    for (std::size_t i = 0; i < screen.size(); ++i) {
        if (screen.compare(i, 4, "\r\033[K") == 0) {
            line.clear();
            i += 3;
        } else if (screen[i] == '\r' && i + 1 < screen.size() && screen[i + 1] == '\n') {
            // The terminal's own line end for '\n'.
        } else {
            line += screen[i];
            if (screen[i] == '\n') {
                text += line;
                line.clear();
            }
        }
    }
    return text + line;
}

class agent_terminal_test : public testing::Test {
protected:
    // Rows enough for a table to take several redraws (more than a sheet
    // holds: it goes on in companion workbooks, --split).
    static constexpr int rows = 200000;

    agent_terminal_test()
    {
        const sql_test::server_settings s = sql_test::settings();
        m_db.admin().run("USE `" + m_db.name() + "`");
        m_db.admin().run("CREATE TABLE big (id INT PRIMARY KEY, a VARCHAR(60), b VARCHAR(60), c DOUBLE, d DATETIME)");
        m_db.admin().run("INSERT INTO big SELECT seq, CONCAT('first text of row ', seq), "
                         "CONCAT('second text of row ', seq * 7), seq / 3, "
                         "'2020-01-01' + INTERVAL seq MINUTE FROM seq_1_to_" +
                         std::to_string(rows));
        write_file(m_home / "my.cnf", "[Velmora MySQL Lib]\npassword=" + s.password + "\n");
    }
    std::vector<std::string> args(const std::string& dest, std::vector<std::string> more = {}) const
    {
        const sql_test::server_settings s = sql_test::settings();
        std::vector<std::string> all = {"--host=" + s.host,
                                        "--port=" + std::to_string(s.port),
                                        "--user=" + s.user,
                                        "--src=" + m_db.name(),
                                        "--dest=" + (m_out / dest).string(),
                                        "--xls_ver=1",
                                        "--split"};
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }

    sql_test::scratch_database m_db;
    scratch_folder m_home;
    scratch_folder m_out;
};

TEST_F(agent_terminal_test, live_line_on_a_terminal_only)
{
    run_options o;
    o.mysql_home = m_home.path();
    const run_result piped = run_agent(args("piped"), o);
    ASSERT_EQ(piped.status, 0) << describe(piped);
    EXPECT_EQ(piped.out.find("rows/s"), std::string::npos) << piped.out;
    EXPECT_EQ(piped.out.find('\r'), std::string::npos) << piped.out;

    const auto start = std::chrono::steady_clock::now();
    const terminal_result tty = run_on_terminal(args("tty"), m_home.path());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(tty.status, 0) << tty.screen;
    // What stays on the screen is exactly what a pipe gets: every live line
    // was erased before the program's next line and at the end.
    EXPECT_EQ(without_live_lines(tty.screen), piped.out) << tty.screen;
    const std::string expected = " of " + std::to_string(rows) + " rows, ";
    const std::size_t live = tty.screen.find("\r\033[Kbig: ");
    if (seconds < 0.6 && live == std::string::npos)
        GTEST_SKIP() << "the run took " << seconds << " s, less than two redraws";
    ASSERT_NE(live, std::string::npos) << tty.screen;
    const std::string line = tty.screen.substr(live + 4, tty.screen.find('\r', live + 1) - live - 4);
    EXPECT_NE(line.find(expected), std::string::npos) << line;
    EXPECT_NE(line.find(" rows/s, 0:0"), std::string::npos) << line;
    EXPECT_LT(line.size(), 100u) << line;

    const terminal_result silent = run_on_terminal(args("silent", {"--silent"}), m_home.path());
    EXPECT_EQ(silent.status, 0);
    EXPECT_EQ(silent.screen, "");
}

// -p without a value asks for the password on the terminal, without
// showing what is typed; the conversion then logs in with it.
TEST_F(agent_terminal_test, password_asked_on_the_terminal)
{
    const sql_test::server_settings s = sql_test::settings();
    scratch_folder no_files;
    m_db.admin().run("CREATE TABLE `" + m_db.name() + "`.small (id INT PRIMARY KEY)");
    const std::string tables = (m_out / "t.txt").string();
    write_file(tables, "small\n");
    for (const std::string option : {"-p", "--password"}) {
        const terminal_result tty = run_on_terminal(args("asked", {option, "--tab_file=" + tables}), no_files.path(),
                                                    {}, "Enter password: ", s.password + "\n");
        EXPECT_EQ(tty.status, 0) << option << "\n" << tty.screen;
        EXPECT_EQ(tty.screen.rfind("Enter password: ", 0), 0u) << tty.screen;
        EXPECT_EQ(tty.screen.find(s.password), std::string::npos) << tty.screen;
        EXPECT_NE(tty.screen.find("Converting table small"), std::string::npos) << tty.screen;
    }
}

// A signal in the middle of an item: the message of the stop is on the
// terminal, on a line of its own (the live line erased first), nothing of
// the workbook stays.
TEST_F(agent_terminal_test, a_signal_erases_the_live_line_before_its_message)
{
    const terminal_result tty = run_on_terminal(args("stopped"), m_home.path(), " rows/s, ");
    if (tty.status == 0)
        GTEST_SKIP() << "the run ended before its live line was seen";
    EXPECT_EQ(tty.status, 128 + SIGINT) << tty.screen;
    EXPECT_NE(tty.screen.find("\r\033[KStopped by signal 2.\r\n"), std::string::npos) << tty.screen;
    EXPECT_FALSE(fs::exists(m_out / "stopped.xls"));
}

} // namespace
