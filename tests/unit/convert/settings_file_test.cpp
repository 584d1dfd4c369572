// The wizard's settings file as a user meets it: values come back in the
// next run, the file and its folders are the owner's alone, a damaged file
// says why, two writers keep each other's values, and the binary file of
// earlier versions is taken over once.
#include "convert/settings_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each test gets its own config folder named by process id and test name, cleared first so a
// crashed earlier run leaves nothing behind; path is the text file and old the binary file of
// earlier versions.
class settings_file_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* const info = ::testing::UnitTest::GetInstance()->current_test_info();
        config = fs::temp_directory_path() / ("tablyra_settings_" + std::to_string(::getpid()) + "_" + info->name());
        fs::remove_all(config);
        fs::create_directories(config);
        path = (config / "Velmora" / "Tablyra.conf").string();
        old = (config / "winreg" / "HKEY_CURRENT_USER" / "Software" / "Velmora" / "Tablyra.key").string();
    }
    void TearDown() override
    {
        // Owner access to the config folder is added back before it is removed.
        fs::permissions(config, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(config);
    }

    // A new object on the same two paths stands for a new run of the program.
    settings_file open() { return settings_file(path, old); }

    static std::string contents(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    static void write(const std::string& file, const std::string& bytes)
    {
        fs::create_directories(fs::path(file).parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    }
    // The mask keeps only the nine read, write and run bits.
    static fs::perms mode(const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; }

    fs::path config;
    std::string path;
    std::string old;
};

// The binary file as earlier versions wrote it (type 1 text, 4 number).
std::string old_file(const std::vector<std::pair<std::string, std::string>>& texts,
                     const std::vector<std::pair<std::string, std::uint32_t>>& numbers)
{
    // The length 8 takes the literal's terminating NUL into the header.
    std::string out("TBREG1\n", 8);
    // Appends v low byte first: 258 gives the bytes 02 01 00 00.
    const auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    // The entry count comes first, before any entry.
    u32(static_cast<std::uint32_t>(texts.size() + numbers.size()));
    for (const auto& [name, text] : texts) {
        // Text entry: type 1, name length, value length, then the name and value bytes.
        u32(1);
        u32(static_cast<std::uint32_t>(name.size()));
        u32(static_cast<std::uint32_t>(text.size()));
        out += name + text;
    }
    for (const auto& [name, number] : numbers) {
        // Number entry: type 4, name length, a value length of 4, the name, then the value as four
        // bytes.
        u32(4);
        u32(static_cast<std::uint32_t>(name.size()));
        u32(4);
        out += name;
        u32(number);
    }
    // FNV-1a over every byte written so far; the sum goes last, so changing any earlier byte or
    // the sum itself breaks the match.
    std::uint32_t hash = 2166136261u;
    for (const char c : out) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    u32(hash);
    return out;
}

TEST_F(settings_file_test, values_come_back_in_the_next_run_from_a_readable_private_file)
{
    {
        settings_file first = open();
        ASSERT_TRUE(first.load()) << first.error();
        // A missing file loads as success with no values.
        EXPECT_FALSE(first.get("host")) << "a new user has no values";
        EXPECT_FALSE(fs::exists(path)) << "loading creates nothing";
        first.set("host", "db.example.org");
        first.set("dest", "/home/me/Büro/shop.xls");
        first.set("pswd", "");
        ASSERT_TRUE(first.save()) << first.error();
    }
    settings_file next = open();
    ASSERT_TRUE(next.load()) << next.error();
    EXPECT_EQ(next.get("host"), std::optional<std::string>("db.example.org"));
    EXPECT_EQ(next.get("dest"), std::optional<std::string>("/home/me/Büro/shop.xls"));
    EXPECT_EQ(next.get("pswd"), std::optional<std::string>(""));

    // Keys come out in sorted order, not in the order they were set; the empty password is written
    // as a bare "pswd=" and reads back as empty, not as absent.
    EXPECT_EQ(contents(path), "[Wizard settings]\ndest=/home/me/Büro/shop.xls\nhost=db.example.org\npswd=\n");
    EXPECT_EQ(mode(path), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(mode(config / "Velmora"), fs::perms::owner_all);
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(config / "Velmora"), fs::directory_iterator()), 1);
}

TEST_F(settings_file_test, a_folder_made_for_it_is_private_even_under_a_permissive_umask)
{
    const std::string deep = (config / "a" / "b" / "Tablyra.conf").string();
    // With umask 0 the creation modes pass unmasked, so only the code's own modes can make the
    // folders private.
    const mode_t saved = ::umask(0);
    settings_file file(deep, old);
    file.set("user", "me");
    const bool saved_ok = file.save();
    ::umask(saved);
    ASSERT_TRUE(saved_ok) << file.error();
    EXPECT_EQ(mode(config / "a"), fs::perms::owner_all);
    EXPECT_EQ(mode(config / "a" / "b"), fs::perms::owner_all);
    EXPECT_EQ(mode(deep), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(settings_file_test, a_damaged_file_says_why_and_holds_no_values)
{
    // Each case gives file bytes and a piece of text the error must contain.
    const struct {
        const char* what;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"a setting before any section", "host=x\n[Wizard settings]\n", "before the first [section] header"},
        {"not UTF-8", "[Wizard settings]\nhost=\xff\xfe\n", "is not valid UTF-8"},
        {"binary", std::string("[Wizard settings]\nho\0st=x\n", 26), "NUL"},
    };
    // Every case writes over the same path, and the save at its end must replace the damaged file
    // with one the next load accepts.
    for (const auto& c : cases) {
        write(path, c.bytes);
        settings_file file = open();
        EXPECT_FALSE(file.load()) << c.what;
        EXPECT_NE(file.error().find(path), std::string::npos) << c.what << ": " << file.error();
        EXPECT_NE(file.error().find(c.reason), std::string::npos) << c.what << ": " << file.error();
        EXPECT_FALSE(file.get("host")) << c.what;

        // The next save puts a sound file in its place.
        file.set("user", "me");
        ASSERT_TRUE(file.save()) << file.error();
        settings_file again = open();
        ASSERT_TRUE(again.load()) << c.what << ": " << again.error();
        EXPECT_EQ(again.get("user"), std::optional<std::string>("me"));
    }
}

TEST_F(settings_file_test, an_unreadable_file_says_why)
{
    // Root reads the file despite its mode, so the test would not fail to open it.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads any file";
    write(path, "[Wizard settings]\nuser=me\n");
    fs::permissions(path, fs::perms::none);
    settings_file file = open();
    EXPECT_FALSE(file.load());
    EXPECT_NE(file.error().find("cannot open " + path), std::string::npos) << file.error();
}

TEST_F(settings_file_test, no_home_folder_is_an_error_not_a_file_in_the_current_folder)
{
    // Empty paths stand for having no home folder: load and save both fail, and save leaves an
    // error text.
    settings_file file("", "");
    EXPECT_FALSE(file.load());
    file.set("user", "me");
    EXPECT_FALSE(file.save());
    EXPECT_FALSE(file.error().empty());
}

TEST_F(settings_file_test, a_value_the_format_cannot_carry_is_left_out_the_others_are_kept)
{
    settings_file file = open();
    ASSERT_TRUE(file.load());
    // A value holding a line feed, and one ending in a space, are dropped on save while the others
    // are written.
    file.set("dest", "/tmp/two\nlines.xls");
    file.set("src", "trailing ");
    file.set("user", "me");
    ASSERT_TRUE(file.save()) << file.error();
    settings_file next = open();
    ASSERT_TRUE(next.load()) << next.error();
    EXPECT_FALSE(next.get("dest"));
    EXPECT_FALSE(next.get("src"));
    EXPECT_EQ(next.get("user"), std::optional<std::string>("me"));
}

// Both objects load the same empty state; converter saves last yet the key saved by keyring
// survives, so save does not simply write out its own loaded copy. Erasing a key that was never
// set is accepted.
TEST_F(settings_file_test, two_writers_keep_each_others_values)
{
    settings_file converter = open();
    settings_file keyring = open();
    ASSERT_TRUE(converter.load());
    ASSERT_TRUE(keyring.load());
    keyring.set("remember password", "1");
    ASSERT_TRUE(keyring.save());
    converter.set("user", "me");
    converter.erase("pswd");
    ASSERT_TRUE(converter.save());
    settings_file next = open();
    ASSERT_TRUE(next.load());
    EXPECT_EQ(next.get("remember password"), std::optional<std::string>("1"));
    EXPECT_EQ(next.get("user"), std::optional<std::string>("me"));
}

TEST_F(settings_file_test, values_a_user_wrote_by_hand_are_read_and_kept)
{
    // CR LF line ends, spaces before a key, a blank line and a second section are all accepted;
    // only keys from the wizard's section are read.
    write(path, "[Wizard settings]\r\n  host=db1\r\nport=3307\r\n\r\n[Other]\r\nx=1\r\n");
    settings_file file = open();
    ASSERT_TRUE(file.load()) << file.error();
    EXPECT_EQ(file.get("host"), std::optional<std::string>("db1"));
    EXPECT_EQ(file.get("port"), std::optional<std::string>("3307"));
    EXPECT_FALSE(file.get("x")) << "only its own section";
}

TEST_F(settings_file_test, the_old_file_is_taken_over_once_then_removed)
{
    // The numbers come back as decimal text, and 0xFFFFFFFF comes back as "-1", so they are read
    // as signed 32-bit values.
    write(old, old_file({{"host", "db1"}, {"dest", "/home/me/Büro/shop.xls"}, {"pswd", "s3cret"}},
                        {{"engine", 0}, {"wrap text", 0}, {"open on exit", 1}, {"neg", 0xFFFFFFFFu}}));
    {
        settings_file file = open();
        ASSERT_TRUE(file.load()) << file.error();
        EXPECT_EQ(file.get("host"), std::optional<std::string>("db1"));
        EXPECT_EQ(file.get("engine"), std::optional<std::string>("0"));
        EXPECT_EQ(file.get("neg"), std::optional<std::string>("-1"));
    }
    // After the first load the old file and its emptied folders are gone, and the values live in a
    // new 0600 file.
    EXPECT_FALSE(fs::exists(old));
    EXPECT_FALSE(fs::exists(config / "winreg")) << "its empty folders go too";
    EXPECT_EQ(mode(path), fs::perms::owner_read | fs::perms::owner_write);

    settings_file next = open();
    ASSERT_TRUE(next.load()) << next.error();
    EXPECT_EQ(next.get("dest"), std::optional<std::string>("/home/me/Büro/shop.xls"));
    EXPECT_EQ(next.get("pswd"), std::optional<std::string>("s3cret"));
    EXPECT_EQ(next.get("wrap text"), std::optional<std::string>("0"));
    EXPECT_EQ(next.get("open on exit"), std::optional<std::string>("1"));
}

TEST_F(settings_file_test, the_old_file_stays_while_the_new_one_cannot_be_written)
{
    const std::string bytes = old_file({{"user", "me"}}, {{"engine", 0}});
    write(old, bytes);
    // A file where the folder must go stops even root.
    write((config / "Velmora").string(), "in the way");
    {
        settings_file file = open();
        ASSERT_TRUE(file.load()) << file.error();
        EXPECT_EQ(file.get("user"), std::optional<std::string>("me")) << "this run has the old values";
    }
    // The old file must stay byte for byte while the new one could not be written, so no values
    // are lost.
    EXPECT_EQ(contents(old), bytes);

    // Once the obstacle is gone, the next load finishes the move and removes the old file.
    fs::remove(config / "Velmora");
    settings_file later = open();
    ASSERT_TRUE(later.load()) << later.error();
    EXPECT_EQ(later.get("user"), std::optional<std::string>("me"));
    EXPECT_FALSE(fs::exists(old));
}

TEST_F(settings_file_test, a_damaged_old_file_is_left_alone_and_gives_no_values)
{
    std::string bytes = old_file({{"user", "me"}}, {});
    // The last byte belongs to the checksum, so flipping its low bit leaves every entry intact
    // while the sum no longer matches.
    bytes[bytes.size() - 1] ^= 1; // the checksum no longer matches
    write(old, bytes);
    settings_file file = open();
    // Load still reports success but gives no values, keeps the old file as it was, and writes no
    // new file.
    ASSERT_TRUE(file.load()) << file.error();
    EXPECT_FALSE(file.get("user"));
    EXPECT_EQ(contents(old), bytes);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(settings_file_test, an_existing_new_file_wins_over_an_old_one)
{
    write(path, "[Wizard settings]\nuser=new\n");
    write(old, old_file({{"user", "old"}}, {}));
    settings_file file = open();
    ASSERT_TRUE(file.load()) << file.error();
    // When the text file already exists, the old binary file is not read.
    EXPECT_EQ(file.get("user"), std::optional<std::string>("new"));
}

TEST(settings_file_paths, follow_xdg_config_home_else_home)
{
    const char* const saved_xdg = std::getenv("XDG_CONFIG_HOME");
    // Copied into strings before any setenv call, since setenv may invalidate the pointer getenv
    // returned.
    const std::string xdg = saved_xdg ? saved_xdg : "";
    const char* const saved_home = std::getenv("HOME");
    const std::string home = saved_home ? saved_home : "";
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(settings_file::default_path(), "/cfg/Velmora/Tablyra.conf");
    EXPECT_EQ(settings_file::old_path(), "/cfg/winreg/HKEY_CURRENT_USER/Software/Velmora/Tablyra.key");
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    ::setenv("HOME", "/home/me", 1);
    EXPECT_EQ(settings_file::default_path(), "/home/me/.config/Velmora/Tablyra.conf");
    // The caller's environment is put back, or the variable removed if it was unset, so later
    // tests see what they started with.
    if (saved_xdg)
        ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    if (saved_home)
        ::setenv("HOME", home.c_str(), 1);
    else
        ::unsetenv("HOME");
}

} // namespace
