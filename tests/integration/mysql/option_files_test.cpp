// The option files as the MySQL clients read them: the lines of one file,
// which files in which order, and what their TLS settings add to the
// program's own. No server is needed.
#include "base/exceptions.h"
#include "mysql/option_files.h"
#include "mysql/tls.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The sections whose keys are taken; the cases below show that [mysqld] and [mysql] sections are
// skipped while both of these are read.
const std::vector<std::string> groups = {"client", "Velmora MySQL Lib"};

// Each call fills a fresh values object, so every case starts empty and sees only what its own
// text yields.
sql_option_values parse(const std::string& text)
{
    sql_option_values values;
    sql_parse_option_text(text, groups, "/nonexistent", values);
    return values;
}

// A folder of the test's own, set as HOME and MYSQL_HOME while it lives.
class option_home {
public:
    // The folder name depends only on the process id, so two live option_home objects in one
    // process would share one folder; each test makes just one. MARIADB_HOME is unset so that only
    // the two homes set here are in the environment.
    option_home() : m_path(fs::temp_directory_path() / ("tablyra_option_files_" + std::to_string(::getpid())))
    {
        fs::create_directories(m_path);
        ::setenv("HOME", m_path.c_str(), 1);
        ::setenv("MYSQL_HOME", (m_path / "mysql").c_str(), 1);
        ::unsetenv("MARIADB_HOME");
        fs::create_directories(m_path / "mysql");
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor. HOME and
    // MYSQL_HOME are not restored.
    ~option_home()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    // Parent folders are made first so that names such as "conf.d/b.cnf" work. The full path is
    // returned for use in !include lines or in files.extra.
    fs::path write(const std::string& name, const std::string& text) const
    {
        const fs::path path = m_path / name;
        fs::create_directories(path.parent_path());
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before anything reads it.
        std::ofstream(path) << text;
        return path;
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

} // namespace

// The lines of one file: groups, comments, quotes and escapes, bare keys,
// '_' as '-', and the loose-, skip-, disable- and enable- prefixes.
TEST(sql_option_files, lines_of_a_file)
{
    // The repeated-port case shows that a later value wins, even across a second [client] section.
    // A key before any section header is dropped.
    const struct {
        const char* text;
        sql_option_values expected;
    } cases[] = {
        {"[client]\nhost = db1 \nport=3307\n", {{"host", "db1"}, {"port", "3307"}}},
        {"[mysqld]\nport=1\n[client]\nuser=me\n[mysql]\nuser=other\n", {{"user", "me"}}},
        {"[Velmora MySQL Lib]\r\npassword=pa ss\r\n", {{"password", "pa ss"}}},
        {"[client]\n# comment\n; comment\npassword=abc # the password\n", {{"password", "abc"}}},
        {"[client]\npassword=\"a#b c\"\nuser='x\\'y'\n", {{"password", "a#b c"}, {"user", "x'y"}}},
        {"[client]\npassword=a\\sb\\\\c\\td\n", {{"password", "a b\\c\td"}}},
        {"[client]\nssl\nssl_verify_server_cert\n", {{"ssl", ""}, {"ssl-verify-server-cert", ""}}},
        {"[client]\nskip-ssl\nloose-ssl-ca=/ca.pem\nenable-compress\ndisable_ssl_verify_server_cert\n",
         {{"ssl", "0"}, {"ssl-ca", "/ca.pem"}, {"enable-compress", ""}, {"ssl-verify-server-cert", "0"}}},
        {"[client]\nport=1\nport=2\n[client]\nport=3\n", {{"port", "3"}}},
        {"host=before any group\n", {}},
        {"[ client ]\n  user  =  me  \n", {{"user", "me"}}},
        {"", {}},
    };
    // Streaming the text names the failing case in the report.
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.text), c.expected) << c.text;
}

// Which files, in which order, later ones winning; --defaults-file= only
// that one, --no-defaults none, !include and !includedir followed.
TEST(sql_option_files, files_and_their_order)
{
    const option_home home;
    home.write("mysql/my.cnf", "[client]\nhost=from-mysql-home\nport=1\nuser=home-user\n");
    const fs::path extra = home.write("extra.cnf", "[client]\nport=2\nsocket=/extra.sock\n");
    home.write(".my.cnf", "[client]\nport=3\n!include " + (home.path() / "inc.cnf").string() + "\n!includedir " +
                              (home.path() / "conf.d").string() + "\n");
    home.write("inc.cnf", "[client]\nuser=included\n");
    home.write("conf.d/b.cnf", "[client]\nsocket=/b.sock\n");
    home.write("conf.d/a.cnf", "[client]\nsocket=/a.sock\npassword=from-a\n");
    home.write("conf.d/c.txt", "[client]\npassword=not-a-cnf\n");

    // A default sql_option_files reads the default list: the MYSQL_HOME file first, then HOME's
    // .my.cnf.
    sql_option_files files;
    sql_option_values values = sql_read_option_files(files, "Velmora MySQL Lib");
    EXPECT_EQ(values["host"], "from-mysql-home");
    // Port 3 comes from .my.cnf, read after mysql/my.cnf. User "included" comes from inc.cnf,
    // included by .my.cnf, which overrides home-user.
    EXPECT_EQ(values["port"], "3");
    EXPECT_EQ(values["user"], "included");
    // conf.d is read in name order, a.cnf before b.cnf, so b's socket wins. a's password stays,
    // and c.txt is skipped because it is not a .cnf file.
    EXPECT_EQ(values["socket"], "/b.sock");
    EXPECT_EQ(values["password"], "from-a");

    files.extra = extra.string();
    const std::vector<std::string> list = sql_option_file_list(files);
    // Only the last three entries are checked, since the list may start with other files. The
    // extra file sits between the MYSQL_HOME file and HOME's file.
    ASSERT_GE(list.size(), 3u);
    EXPECT_EQ(list[list.size() - 3], (home.path() / "mysql/my.cnf").string());
    EXPECT_EQ(list[list.size() - 2], extra.string());
    EXPECT_EQ(list[list.size() - 1], (home.path() / ".my.cnf").string());

    // Resetting to {} clears extra. With only set, just that one file is read.
    files = {};
    files.only = extra.string();
    values = sql_read_option_files(files, "Velmora MySQL Lib");
    EXPECT_EQ(values, (sql_option_values{{"port", "2"}, {"socket", "/extra.sock"}}));

    // Here none is true while only is still set, and nothing is read.
    files.none = true;
    EXPECT_TRUE(sql_read_option_files(files, "Velmora MySQL Lib").empty());

    // A file the user named must be there; a default one may be missing.
    files = {};
    files.only = (home.path() / "missing.cnf").string();
    EXPECT_THROW(sql_read_option_files(files, "Velmora MySQL Lib"), tk_exception);
    files = {};
    files.extra = (home.path() / "missing.cnf").string();
    EXPECT_THROW(sql_read_option_files(files, "Velmora MySQL Lib"), tk_exception);
}

// A file that includes itself ends.
TEST(sql_option_files, an_include_of_itself_ends)
{
    const option_home home;
    const fs::path self = home.path() / "self.cnf";
    // The file includes itself, yet reading ends and port 7 is kept.
    home.write("self.cnf", "[client]\nport=7\n!include " + self.string() + "\n");
    sql_option_files files;
    files.only = self.string();
    EXPECT_EQ(sql_read_option_files(files, "Velmora MySQL Lib")["port"], "7");
}

// The files' TLS settings fill what the program leaves unset; a mode the
// program chose stands.
TEST(sql_option_files, tls_settings_fill_what_is_unset)
{
    sql_connect_options none;
    // ssl-mode verify_identity both turns on certificate verification and makes TLS required.
    const sql_connect_options from_file =
        sql_with_option_files(none, {{"ssl-ca", "/f.pem"}, {"ssl-mode", "verify_identity"}, {"socket", "/f.sock"}});
    EXPECT_EQ(from_file.ssl_ca, "/f.pem");
    EXPECT_EQ(from_file.socket, "/f.sock");
    EXPECT_TRUE(from_file.verify_server_cert);
    EXPECT_TRUE(from_file.tls_required());

    sql_connect_options given;
    given.ssl_ca = "/given.pem";
    // The program picks PREFERRED itself, so the file's ssl=1 below does not make TLS required,
    // and its own CA path is kept.
    ASSERT_TRUE(sql_set_tls_mode(given, "PREFERRED"));
    const sql_connect_options kept = sql_with_option_files(given, {{"ssl-ca", "/f.pem"}, {"ssl", "1"}});
    EXPECT_EQ(kept.ssl_ca, "/given.pem");
    EXPECT_FALSE(kept.tls_required());

    EXPECT_TRUE(sql_with_option_files(none, {{"ssl", "0"}}).disable_tls);
    EXPECT_TRUE(sql_with_option_files(none, {{"enable-cleartext-plugin", ""}}).enable_cleartext_plugin);
    EXPECT_FALSE(sql_with_option_files(none, {{"enable-cleartext-plugin", "0"}}).enable_cleartext_plugin);
    // A bare "ssl" key, with an empty value, requires TLS. Turning verification off does not.
    EXPECT_TRUE(sql_with_option_files(none, {{"ssl", ""}}).tls_required());
    EXPECT_FALSE(sql_with_option_files(none, {{"ssl-verify-server-cert", "0"}}).tls_required());
    // An unknown mode is refused with false and leaves given as it was, still PREFERRED. The mode
    // name is matched regardless of case.
    EXPECT_FALSE(sql_set_tls_mode(given, "SOMETIMES"));
    EXPECT_FALSE(given.tls_required());
    ASSERT_TRUE(sql_set_tls_mode(given, "disabled"));
    EXPECT_TRUE(given.disable_tls);
    EXPECT_FALSE(given.tls_required());
}
