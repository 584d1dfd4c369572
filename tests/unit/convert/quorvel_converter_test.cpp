// The product converter without a server: its agent defaults, the MySQL
// settings, the port rule and profiles saved and loaded again.
#include "convert/quorvel_converter.h"

#include "model/profile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The process id in the name keeps parallel test runs from sharing files.
fs::path scratch_file(const char* name)
{
    return fs::temp_directory_path() / (std::string("tablyra_qvl_") + std::to_string(::getpid()) + "_" + name);
}

TEST(quorvel_converter, agent_starts_from_fixed_defaults)
{
    const quorvel_converter c(quorvel_front_end::agent);
    EXPECT_EQ(c.format_version(), quorvel_converter::no_format_version);
    EXPECT_FALSE(c.blob_to_text());
    EXPECT_FALSE(c.dates_to_strings());
    EXPECT_FALSE(c.open_on_exit());
    EXPECT_FALSE(c.split_data());
    EXPECT_FALSE(c.wrap_text());
    EXPECT_FALSE(c.silent());
    EXPECT_FALSE(c.finished());
    EXPECT_EQ(c.port(), "3306");
    EXPECT_EQ(c.host(), "");
    EXPECT_EQ(c.user(), "");
    EXPECT_EQ(c.password(), "");
    EXPECT_TRUE(c.source_name().empty());
    EXPECT_TRUE(c.destination().empty());
    EXPECT_TRUE(c.table_list().empty());
    // exists is true while an instance lives; c is still in scope here.
    EXPECT_TRUE(quorvel_converter::exists());
}

TEST(quorvel_converter, is_a_single_instance)
{
    const quorvel_converter first(quorvel_front_end::agent);
    // Constructing a second instance while the first lives throws; instance() still returns the
    // first.
    EXPECT_THROW(quorvel_converter second(quorvel_front_end::agent), tk_mail_assertion);
    EXPECT_EQ(&quorvel_converter::instance(), &first);
}

// An empty port stays empty: the option files' port, else 3306, applies
// when connecting.
TEST(quorvel_converter, store_mysql_settings_trims_and_leaves_an_empty_port_empty)
{
    quorvel_converter c(quorvel_front_end::agent);
    // Each value is trimmed, and a port of only blanks ends up empty.
    c.store_mysql_settings("  db1 ", " me", "pw with spaces  ", "   ");
    EXPECT_EQ(c.host(), "db1");
    EXPECT_EQ(c.user(), "me");
    EXPECT_EQ(c.password(), "pw with spaces");
    EXPECT_EQ(c.port(), "");
    c.store_mysql_settings("", "", "", " 3307 ");
    EXPECT_EQ(c.port(), "3307");
}

TEST(quorvel_converter, port_numbers)
{
    const struct {
        const char* text;
        int number;
    } cases[] = {
        {"3306", 3306}, {"1", 1}, {"65535", 65535}, {"3306abc", 3306}, {"0", 0},
        {"abc", 0},     {"", 0},  {"-5", 0},        {"65536", 0},      {"99999999999999999999", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mysql_converter_impl::port_number(c.text), c.number) << c.text;
}

TEST(quorvel_converter, a_port_of_zero_is_refused_before_connecting)
{
    quorvel_converter c(quorvel_front_end::agent);
    // Each of these ports gives 0 from port_number, so the connection is refused with a fatal
    // "Invalid port number" before any server is contacted.
    for (const char* port : {"0", "abc", "70000"}) {
        c.set_port(port);
        try {
            c.connect_mysql_server();
            ADD_FAILURE() << port << " was accepted";
        } catch (const tk_exception& e) {
            EXPECT_EQ(e.message(), "Invalid port number");
            EXPECT_EQ(e.level(), tk_level_fatal);
        }
        EXPECT_FALSE(c.get_sql_engine().is_connected());
    }
}

// Every setting a profile carries, set away from its default.
void set_everything(quorvel_converter& c)
{
    // Non-ASCII text checks that names survive the file's encoding.
    c.set_source_name(u"shöp");
    c.set_destination(u"/tmp/out/book.xls");
    c.set_mode(7);
    c.set_only_definitions(true);
    c.set_skip_indexes(true);
    c.table_list() = {u"orders", u"customers"};
    c.selected_items()[u"top10"] = u"SELECT * FROM orders LIMIT 10";
    // A query holding '=' and quotes must come back whole from a key=value file.
    c.available_queries()[u"all cities"] = u"SELECT city FROM customers WHERE a = 'x=y'";
    c.set_format_version(xls_ver_80);
    c.set_split_data(true);
    c.set_wrap_text(true);
    c.set_dates_to_strings(true);
    c.set_blob_to_text(true);
    // set_host keeps the leading blank, unlike store_mysql_settings; the loaded host shows it.
    c.set_host(" db1");
    c.set_user("üser");
    c.set_password("p=w ö");
    c.set_port("3307");
    // Each dump setting is set away from its default.
    auto& d = c.dump();
    d.line_break = 1;
    d.new_version = false;
    d.add_lock_to_insert = false;
    d.insert_comments = false;
    d.create_database = true;
    d.create_table = false;
}

TEST(quorvel_converter, profiles_round_trip_every_setting)
{
    const fs::path file = scratch_file("round.qvl");
    // Removes a file left by an earlier run.
    fs::remove(file);
    {
        quorvel_converter c(quorvel_front_end::agent);
        set_everything(c);
        udb_profile profile;
        ASSERT_TRUE(c.store_profile(profile));
        ASSERT_TRUE(profile.write(file.u16string())) << profile.last_error();
    }
    // The file holds the password: only its owner may read it.
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Only the owner's read and write bits may be set.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    quorvel_converter c(quorvel_front_end::agent);
    udb_profile profile;
    ASSERT_TRUE(profile.read(file.u16string())) << profile.last_error();
    ASSERT_TRUE(c.load_profile(profile));
    EXPECT_EQ(c.source_name(), u"shöp");
    EXPECT_EQ(c.destination(), u"/tmp/out/book.xls");
    EXPECT_EQ(c.mode(), 7);
    EXPECT_TRUE(c.only_definitions());
    EXPECT_TRUE(c.skip_indexes());
    // Tables come back in name order.
    EXPECT_EQ(c.table_list(), (std::vector<std::u16string>{u"customers", u"orders"}));
    // Three items: top10 plus one per selected table, each table mapped to empty text.
    EXPECT_EQ(c.selected_items().size(), 3u);
    EXPECT_EQ(c.selected_items().at(u"top10"), u"SELECT * FROM orders LIMIT 10");
    EXPECT_EQ(c.selected_items().at(u"orders"), u"");
    EXPECT_EQ(c.available_queries().size(), 1u);
    EXPECT_EQ(c.available_queries().at(u"all cities"), u"SELECT city FROM customers WHERE a = 'x=y'");
    EXPECT_EQ(c.format_version(), xls_ver_80);
    EXPECT_TRUE(c.split_data());
    EXPECT_TRUE(c.wrap_text());
    EXPECT_TRUE(c.dates_to_strings());
    EXPECT_TRUE(c.blob_to_text());
    EXPECT_EQ(c.host(), " db1");
    EXPECT_EQ(c.user(), "üser");
    EXPECT_EQ(c.password(), "p=w ö");
    EXPECT_EQ(c.port(), "3307");
    // The initializer follows the field order: line_break, new_version, add_lock_to_insert,
    // insert_comments, create_database, create_table.
    const mysql_converter_impl::dump_settings expected{1, false, false, false, true, false};
    EXPECT_TRUE(c.dump() == expected);
    fs::remove(file);
}

TEST(quorvel_converter, a_saved_profile_has_the_sections_in_order)
{
    quorvel_converter c(quorvel_front_end::agent);
    c.set_format_version(xls_ver_50);
    udb_profile profile;
    ASSERT_TRUE(c.store_profile(profile));
    std::string bytes;
    ASSERT_TRUE(profile.format(bytes));
    std::vector<std::string> headers;
    std::istringstream lines(bytes);
    // The profile's lines end in CR LF and getline strips only the LF, so each header keeps its
    // '\r'.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] == '[')
            headers.push_back(line);
    // The sections come out in name order.
    const std::vector<std::string> expected{"[Available Queries]\r", "[Generic settings]\r", "[MS Excel settings]\r",
                                            "[MySQL settings]\r", "[Selected Tables]\r"};
    EXPECT_EQ(headers, expected);
    // Excel 5.0 is written as 0, and the defaults write BLOB to text as 0 and dump new version as
    // 1.
    EXPECT_NE(bytes.find("format version=0\r\n"), std::string::npos);
    EXPECT_NE(bytes.find("BLOB to text=0\r\n"), std::string::npos);
    EXPECT_NE(bytes.find("dump new version=1\r\n"), std::string::npos);
}

TEST(quorvel_converter, profile_flags_follow_their_rules)
{
    quorvel_converter c(quorvel_front_end::agent);
    // Non-default values are set first, so the test can see the profile overwrite them.
    c.set_blob_to_text(true);
    c.dump().new_version = true;
    udb_profile profile;
    // Only numbers count as flags: "yes" reads as false, line break 5 becomes 0, the blank after
    // "host =" stays in the value, and an empty password leaves the current one.
    ASSERT_TRUE(profile.parse("[MS Excel settings]\nformat version=3\nBLOB to text=yes\n"
                              "[MySQL settings]\nhost = db1\ndump new version=yes\ndump line break=5\n"
                              "password=\n"));
    c.set_password("kept");
    ASSERT_TRUE(c.load_profile(profile));
    EXPECT_EQ(c.format_version(), xls_ver_50);
    EXPECT_FALSE(c.blob_to_text());
    EXPECT_EQ(c.host(), " db1");
    EXPECT_FALSE(c.dump().new_version);
    EXPECT_EQ(c.dump().line_break, 0);
    EXPECT_EQ(c.password(), "kept");
}

// A profile's format version: 0, 1 and 2 are the three formats and are
// written back as they were read; any other value is Excel 5.0.
TEST(quorvel_converter, profile_format_versions_read_and_write_back)
{
    const struct {
        const char* stored;
        int version;
        const char* written;
    } cases[] = {{"0", xls_ver_50, "0"}, {"1", xls_ver_80, "1"},  {"2", xls_ver_2007, "2"},
                 {"3", xls_ver_50, "0"}, {"02", xls_ver_50, "0"}, {"x", xls_ver_50, "0"}};
    for (const auto& c : cases) {
        quorvel_converter conv(quorvel_front_end::agent);
        // Starting from Excel 8.0 shows that each loaded value overwrites it, even one that falls
        // back to Excel 5.0.
        conv.set_format_version(xls_ver_80);
        udb_profile in;
        ASSERT_TRUE(in.parse(std::string("[MS Excel settings]\nformat version=") + c.stored + "\n"));
        ASSERT_TRUE(conv.load_profile(in));
        EXPECT_EQ(conv.format_version(), c.version) << c.stored;
        udb_profile out;
        ASSERT_TRUE(conv.store_profile(out));
        std::string bytes;
        ASSERT_TRUE(out.format(bytes));
        // Only the exact strings 0, 1 and 2 are kept: "02" and "x" are written back as 0.
        EXPECT_NE(bytes.find(std::string("format version=") + c.written + "\r\n"), std::string::npos) << c.stored;
    }
}

// The wizard's settings live in the settings file: defaults on the first
// run, the user's values on the next one. The agent never touches it.
TEST(quorvel_converter, wizard_settings_persist_in_the_settings_file)
{
    // XDG_CONFIG_HOME points the settings file at a scratch directory and is restored at the end.
    const fs::path home = scratch_file("config");
    fs::remove_all(home);
    fs::create_directories(home);
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string saved_value = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    {
        quorvel_converter c(quorvel_front_end::wizard);
        // A first wizard run: Excel 8.0, wrapped text and opening on exit.
        EXPECT_EQ(c.format_version(), xls_ver_80);
        EXPECT_TRUE(c.wrap_text());
        EXPECT_TRUE(c.open_on_exit());
        EXPECT_FALSE(c.split_data());
        EXPECT_EQ(c.port(), "3306");
        c.set_format_version(xls_ver_50);
        c.set_wrap_text(false);
        c.set_open_on_exit(false);
        c.set_blob_to_text(true);
        c.set_dates_to_strings(true);
        c.set_split_data(true);
        c.set_source_name(u"shöp");
        c.set_destination(u"/tmp/book.xls");
        // The second wizard reads these values, so they reach the file by the time this one is
        // destroyed.
        c.store_mysql_settings("db1", "me", "pw", "3307");
    }
    {
        quorvel_converter c(quorvel_front_end::wizard);
        EXPECT_EQ(c.format_version(), xls_ver_50);
        EXPECT_FALSE(c.wrap_text());
        EXPECT_FALSE(c.open_on_exit());
        EXPECT_TRUE(c.blob_to_text());
        EXPECT_TRUE(c.dates_to_strings());
        EXPECT_TRUE(c.split_data());
        EXPECT_EQ(c.source_name(), u"shöp");
        EXPECT_EQ(c.destination(), u"/tmp/book.xls");
        EXPECT_EQ(c.host(), "db1");
        EXPECT_EQ(c.user(), "me");
        EXPECT_EQ(c.password(), "pw");
        EXPECT_EQ(c.port(), "3307");
        EXPECT_TRUE(c.serialize(false));
    }
    // The settings file lives under the Velmora directory of the configuration home.
    EXPECT_TRUE(fs::exists(home / "Velmora" / "Tablyra.conf"));
    // Every file of the store is its owner's alone.
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
        if (!entry.is_regular_file())
            continue;
        ++files;
        // Each regular file must carry the owner's read and write bits and nothing else.
        EXPECT_EQ(entry.status().permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
            << entry.path();
    }
    EXPECT_GT(files, 0u);
    {
        // The agent starts from its own defaults whatever the store holds.
        const quorvel_converter c(quorvel_front_end::agent);
        // The agent's defaults hold whatever the wizard stored.
        EXPECT_EQ(c.format_version(), quorvel_converter::no_format_version);
        EXPECT_EQ(c.host(), "");
    }
    // Restores the variable, or unsets it if it was unset before.
    if (saved)
        ::setenv("XDG_CONFIG_HOME", saved_value.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(home);
}

// What a user may find in the file: a damaged one, a value of the wrong kind
// (edited by hand). Either way the wizard starts with a new user's defaults
// where nothing sound is stored, and says so.
TEST(quorvel_converter, wizard_takes_the_defaults_where_the_file_holds_nothing_sound)
{
    const fs::path home = scratch_file("config_bad");
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string saved_value = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    const struct {
        const char* what;
        const char* bytes;
        bool said;
    } cases[] = {
        {"damaged", "engine=0\nwrap text=0\n", true},
        {"wrong kinds", "[Wizard settings]\nengine=Excel 5\nwrap text=no\nport=3310\n", false},
    };
    for (const auto& c : cases) {
        fs::remove_all(home);
        fs::create_directories(home / "Velmora");
        // The file is written and closed before the wizard reads it.
        std::ofstream(home / "Velmora" / "Tablyra.conf") << c.bytes;
        ::testing::internal::CaptureStderr();
        {
            quorvel_converter conv(quorvel_front_end::wizard);
            EXPECT_EQ(conv.format_version(), xls_ver_80) << c.what;
            EXPECT_TRUE(conv.wrap_text()) << c.what;
            EXPECT_TRUE(conv.open_on_exit()) << c.what;
            // serialize(false) fails for both files.
            EXPECT_FALSE(conv.serialize(false)) << c.what;
            const std::string said = ::testing::internal::GetCapturedStderr();
            // The message must begin exactly with this text, and only for the damaged file.
            EXPECT_EQ(said.find("The settings could not be read (") == 0, c.said) << c.what << ": " << said;
            // This value is stored when conv is destroyed, so the next wizard finds it.
            conv.set_format_version(xls_ver_50);
        }
        // The store at the end puts sound values in the file.
        const quorvel_converter next(quorvel_front_end::wizard);
        // The stored value is read back, so the bad file has been replaced.
        EXPECT_EQ(next.format_version(), xls_ver_50) << c.what;
    }
    if (saved)
        ::setenv("XDG_CONFIG_HOME", saved_value.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    // Removes the scratch configuration home with every file the cases wrote.
    fs::remove_all(home);
}

} // namespace
