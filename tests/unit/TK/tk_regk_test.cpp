/*
 * Tests tk_reg_key against the file-backed store that SetUp roots in a fresh temporary
 * XDG_CONFIG_HOME. That store lives under winreg/<root>/<key path>.key. A key must be created
 * before exchange, get_value or set_value is used. exchange(name, value, store) saves when store
 * is true and loads otherwise, and it returns whether it succeeded.
 */
#include "TK/tk_regk.h"
#include "TK/tk_except.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

const char* const key_path = "Software\\Velmora\\Tablyra";

class tk_reg_key_store : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Pins the C locale so that no conversion depends on the locale the tests happen to run
        // under.
        std::setlocale(LC_ALL, "C");
        // mkdtemp rewrites the trailing XXXXXX in place, so it needs the string's writable buffer.
        std::string pattern = (fs::temp_directory_path() / "tk-regk-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        // The 1 overwrites any XDG_CONFIG_HOME already set, so no test touches the user's real
        // settings.
        setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string m_dir;
};

// One field for each value kind the store handles: signed and unsigned 32-bit numbers, a flag, a
// narrow string and a wide string.
struct settings {
    std::int32_t format = 0;
    std::uint32_t port = 0;
    bool wrap = false;
    std::string host;
    std::wstring dest;

    // Saving and loading go through the same calls, so a field missed on one side shows up as a
    // failed round trip.
    void exchange(tk_reg_key& key, bool store)
    {
        EXPECT_TRUE(key.exchange("Format", format, store));
        EXPECT_TRUE(key.exchange("Port", port, store));
        EXPECT_TRUE(key.exchange("Wrap", wrap, store));
        EXPECT_TRUE(key.exchange("Host", host, store));
        EXPECT_TRUE(key.exchange("Dest", dest, store));
    }
};

} // namespace

TEST_F(tk_reg_key_store, settings_round_trip)
{
    // The wide path carries non-ASCII characters, including one outside Latin-1, to test how wide
    // text is encoded in the file.
    settings stored{-5, 3306, true, "db.local", L"/home/u/Stra\u00DFe \u65E5.xls"};
    {
        // The inner scope destroys the writing key before a second key is opened, so the load has
        // to come from what was stored.
        tk_reg_key key(key_path);
        ASSERT_EQ(key.create(HKEY_CURRENT_USER, KEY_ALL_ACCESS), ERROR_SUCCESS);
        stored.exchange(key, true);
    }
    settings loaded;
    tk_reg_key key(key_path);
    ASSERT_EQ(key.create(HKEY_CURRENT_USER, KEY_ALL_ACCESS), ERROR_SUCCESS);
    loaded.exchange(key, false);
    EXPECT_EQ(loaded.format, -5);
    EXPECT_EQ(loaded.port, 3306u);
    EXPECT_TRUE(loaded.wrap);
    EXPECT_EQ(loaded.host, "db.local");
    EXPECT_EQ(loaded.dest, stored.dest);
}

TEST_F(tk_reg_key_store, failed_loads_leave_the_setting_alone)
{
    tk_reg_key key(key_path);
    std::string host = "before";
    std::uint32_t number = 17;
    // No open key: nothing happens, nothing is raised.
    EXPECT_FALSE(key.exchange("Host", host, false));
    // Without an open key even a store returns false, and it raises nothing.
    EXPECT_FALSE(key.exchange("Host", host, true));
    EXPECT_EQ(host, "before");

    ASSERT_EQ(key.create(HKEY_CURRENT_USER, KEY_ALL_ACCESS), ERROR_SUCCESS);
    EXPECT_FALSE(key.exchange("Missing", host, false));
    EXPECT_FALSE(key.exchange("Missing", number, false));
    EXPECT_EQ(host, "before");
    EXPECT_EQ(number, 17u);

    // A text where a number is expected does not fit and is refused.
    ASSERT_TRUE(key.exchange("Host", host, true));
    // "Host" now holds text, so loading it into a number fails and number keeps 17.
    EXPECT_FALSE(key.exchange("Host", number, false));
    EXPECT_EQ(number, 17u);

    // Any non-zero number loads as a set flag.
    std::uint32_t seven = 7;
    ASSERT_TRUE(key.exchange("Flag", seven, true));
    bool flag = false;
    ASSERT_TRUE(key.exchange("Flag", flag, false));
    EXPECT_TRUE(flag);
}

TEST_F(tk_reg_key_store, damaged_store_reads_as_missing_values)
{
    std::string host = "db.local";
    {
        tk_reg_key key(key_path);
        ASSERT_EQ(key.create(HKEY_CURRENT_USER, KEY_ALL_ACCESS), ERROR_SUCCESS);
        ASSERT_TRUE(key.exchange("Host", host, true));
    }
    {
        // Overwrites the key's file with bytes that are not a store. The load below then fails
        // quietly instead of throwing, and a later store writes a fresh file that can be read
        // back.
        std::ofstream out(fs::path(m_dir) / "winreg/HKEY_CURRENT_USER/Software/Velmora/Tablyra.key",
                          std::ios::binary | std::ios::trunc);
        out << "\x01\x02 not a store file";
    }
    tk_reg_key key(key_path);
    ASSERT_EQ(key.create(HKEY_CURRENT_USER, KEY_ALL_ACCESS), ERROR_SUCCESS);
    std::string loaded = "default";
    EXPECT_FALSE(key.exchange("Host", loaded, false));
    EXPECT_EQ(loaded, "default");
    ASSERT_TRUE(key.exchange("Host", host, true));
    ASSERT_TRUE(key.exchange("Host", loaded, false));
    EXPECT_EQ(loaded, "db.local");
}

TEST_F(tk_reg_key_store, misuse_is_an_internal_error)
{
    tk_reg_key key(key_path);
    // A null root, or set_value before any create, is misuse and raises tk_mail_assertion.
    EXPECT_THROW(key.create(nullptr, KEY_ALL_ACCESS), tk_mail_assertion);
    EXPECT_THROW(key.set_value("Host", std::string("x")), tk_mail_assertion);
    ASSERT_EQ(key.create(HKEY_CURRENT_USER, KEY_ALL_ACCESS), ERROR_SUCCESS);
    std::string text;
    // A null value name is misuse as well, even on an open key.
    EXPECT_THROW(key.get_value(nullptr, text), tk_mail_assertion);
    // A key that cannot be made reports the system's status, not an exception.
    EXPECT_EQ(key.create(HKEY_CURRENT_USER, "Software\\..\\x", KEY_ALL_ACCESS),
              ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(key.is_open()); // the earlier key stays open
}
