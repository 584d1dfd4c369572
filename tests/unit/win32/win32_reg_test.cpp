/*
 * Tests the registry layer, which keeps each key as a file under the XDG configuration folder.
 * Values persist across handles in a file private to the user, queries follow the size protocol,
 * paths and access rights are checked, a damaged file reads as an empty key, and concurrent
 * readers see only whole values. The fixture gives each test a fresh folder and records handles so
 * they are closed before the folder is removed. create and open use EXPECT, not ASSERT, because
 * gtest's fatal assertions only work in functions returning void.
 */
#include "platform/win32/win32_reg.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Relative to HKEY_CURRENT_USER; key_file gives the file this path maps to.
const char* const key_path = "Software\\Velmora\\Tablyra";

// Every test gets its own configuration folder.
class win32_reg : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The C locale makes the narrow calls use UTF-8, which the Dest check relies on.
        std::setlocale(LC_ALL, "C");
        // mkdtemp replaces the XXXXXX in place, so the buffer must be writable and afterwards
        // holds the created folder's name.
        std::string pattern = (fs::temp_directory_path() / "winreg-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        // Overwriting XDG_CONFIG_HOME sends the key files into this folder, as key_file's path
        // shows.
        setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
    }
    void TearDown() override
    {
        // Every handle recorded in m_open is closed here, so tests need not close the handles they
        // record.
        for (HKEY key : m_open)
            RegCloseKey(key);
        fs::remove_all(m_dir);
    }

    HKEY create(REGSAM access = KEY_ALL_ACCESS)
    {
        HKEY key = nullptr;
        DWORD disposition = 0;
        EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key_path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  access, nullptr, &key, &disposition),
                  ERROR_SUCCESS);
        m_open.push_back(key);
        return key;
    }

    HKEY open(REGSAM access = KEY_READ)
    {
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, key_path, 0, access, &key), ERROR_SUCCESS);
        m_open.push_back(key);
        return key;
    }

    fs::path key_file() const
    {
        // The root name becomes a folder, each backslash-separated part becomes a path segment,
        // and the last part gets .key.
        return fs::path(m_dir) / "winreg/HKEY_CURRENT_USER/Software/Velmora/Tablyra.key";
    }

    std::string m_dir;
    std::vector<HKEY> m_open;
};

LSTATUS set_dword(HKEY key, const char* name, DWORD value)
{
    return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value);
}

LSTATUS set_text(HKEY key, const char* name, const std::string& text)
{
    // The size counts the terminator, which REG_SZ data includes.
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1));
}

LSTATUS get_text(HKEY key, const char* name, std::string& text)
{
    DWORD type = 0;
    DWORD size = 0;
    // With no buffer the call only reports the size; the second call reads into a buffer of
    // exactly that size.
    LSTATUS status = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS)
        return status;
    std::vector<char> buffer(size);
    status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                              &size);
    if (status == ERROR_SUCCESS)
        text.assign(buffer.data(), strnlen(buffer.data(), size));
    return status;
}

} // namespace

TEST_F(win32_reg, values_survive_closing_and_reopening)
{
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key_path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, &disposition),
              ERROR_SUCCESS);
    // The folder is new, so the key cannot already exist.
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    ASSERT_EQ(set_dword(key, "Format", 8), ERROR_SUCCESS);
    ASSERT_EQ(set_text(key, "Host", "db.example \xC3\xA4"), ERROR_SUCCESS);
    const std::wstring wide = L"Gr\u00FC\u00DFe \U0001D11E";
    ASSERT_EQ(RegSetValueExW(key, L"Dest", 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                             static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    const BYTE blob[] = {0, 1, 2, 0xFF};
    ASSERT_EQ(RegSetValueExA(key, "Blob", 0, REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    // The key file is private to the user.
    struct stat info{};
    ASSERT_EQ(stat(key_file().c_str(), &info), 0);
    // Only the owner read and write bits may be set.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    HKEY again = open();
    DWORD number = 0, type = 0, size = sizeof number;
    ASSERT_EQ(RegQueryValueExA(again, "format", nullptr, &type, reinterpret_cast<BYTE*>(&number),
                               &size),
              ERROR_SUCCESS); // value names ignore letter case
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(number, 8u);
    std::string host;
    ASSERT_EQ(get_text(again, "Host", host), ERROR_SUCCESS);
    EXPECT_EQ(host, "db.example \xC3\xA4");

    wchar_t buffer[32] = {};
    size = sizeof buffer;
    ASSERT_EQ(RegQueryValueExW(again, L"Dest", nullptr, &type, reinterpret_cast<BYTE*>(buffer),
                               &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(buffer), wide);
    // The reported size is in bytes and includes the wide terminator.
    EXPECT_EQ(size, (wide.size() + 1) * sizeof(wchar_t));
    // The narrow reader sees the same text in the locale's code page.
    std::string dest;
    ASSERT_EQ(get_text(again, "Dest", dest), ERROR_SUCCESS);
    // Written through the wide call, read through the narrow one, it comes back as UTF-8 because
    // of the C locale.
    EXPECT_EQ(dest, "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9D\x84\x9E");

    BYTE read_blob[8] = {};
    size = sizeof read_blob;
    ASSERT_EQ(RegQueryValueExA(again, "Blob", nullptr, &type, read_blob, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    ASSERT_EQ(size, sizeof blob);
    EXPECT_EQ(std::memcmp(read_blob, blob, sizeof blob), 0);

    // A null data pointer only queries the size; an unknown name yields ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(RegQueryValueExA(again, "Missing", nullptr, &type, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(win32_reg, size_protocol_of_the_query)
{
    HKEY key = create();
    ASSERT_EQ(set_text(key, "Name", "abcdef"), ERROR_SUCCESS);
    DWORD size = 0;
    ASSERT_EQ(RegQueryValueExA(key, "Name", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    // Six characters plus the terminator.
    EXPECT_EQ(size, 7u);
    char small[3] = {'x', 'x', 'x'};
    size = sizeof small;
    EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size),
              ERROR_MORE_DATA);
    // ERROR_MORE_DATA still reports the size needed.
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(small[0], 'x'); // nothing written
}

TEST_F(win32_reg, opening_checks_the_key_and_its_rights)
{
    HKEY key = nullptr;
    // Before any create there is no key file, and the output handle stays null.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, key_path, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    // Parent and current-folder parts, forward slashes and an empty path are all rejected as
    // invalid parameters.
    for (const char* bad : {"Software\\..\\x", "Software\\.", "a/b", ""}) {
        EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, bad, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_INVALID_PARAMETER)
            << bad;
    }
    create();
    HKEY read_only = open(KEY_READ);
    // A handle opened with KEY_READ refuses writes.
    EXPECT_EQ(set_dword(read_only, "Format", 1), ERROR_ACCESS_DENIED);
    // The predefined root is not an opened key, so writing a value through it is an invalid
    // handle.
    EXPECT_EQ(set_dword(HKEY_CURRENT_USER, "Format", 1), ERROR_INVALID_HANDLE);

    // A subkey opened below an open key lands in the same tree.
    HKEY parent = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Velmora", 0, KEY_READ, &parent),
              ERROR_FILE_NOT_FOUND); // folders are not keys until created
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Velmora", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &parent, nullptr),
              ERROR_SUCCESS);
    m_open.push_back(parent);
    HKEY child = nullptr;
    ASSERT_EQ(RegOpenKeyExA(parent, "Tablyra", 0, KEY_READ, &child), ERROR_SUCCESS);
    m_open.push_back(child);
    // Opening relative to the parent resolves to the same file as the full path.
    EXPECT_EQ(win32_registry_key_file(child), key_file().string());
}

TEST_F(win32_reg, damaged_file_reads_as_a_key_without_values)
{
    HKEY key = create();
    ASSERT_EQ(set_dword(key, "Format", 8), ERROR_SUCCESS);
    ASSERT_EQ(set_text(key, "Host", "localhost"), ERROR_SUCCESS);
    std::string good;
    {
        std::ifstream in(key_file(), std::ios::binary);
        good.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Makes sure offsets 8 and 9 and the middle byte exist in the file.
    ASSERT_GT(good.size(), 20u);

    std::string flipped = good;
    // Flipping one bit in the middle keeps the size but changes the contents.
    flipped[flipped.size() / 2] ^= 0x40;
    std::string huge_count = good;
    huge_count[8] = '\xFF'; // claims far more values than the file holds
    huge_count[9] = '\xFF';
    const std::string damages[] = {
        "",
        "garbage",
        good.substr(0, good.size() - 1),
        good.substr(0, good.size() / 2),
        flipped,
        huge_count,
        good + "x",
    };
    // Each damaged form replaces the file, and a fresh handle must see neither value; the size in
    // the message tells the cases apart.
    for (const std::string& damaged : damages) {
        {
            std::ofstream out(key_file(), std::ios::binary | std::ios::trunc);
            out << damaged;
        }
        // open records each handle, so TearDown closes all of them.
        HKEY reader = open();
        DWORD number = 0;
        DWORD size = sizeof number;
        EXPECT_EQ(RegQueryValueExA(reader, "Format", nullptr, nullptr,
                                   reinterpret_cast<BYTE*>(&number), &size),
                  ERROR_FILE_NOT_FOUND)
            << damaged.size();
        std::string host;
        EXPECT_EQ(get_text(reader, "Host", host), ERROR_FILE_NOT_FOUND);
    }

    // Writing again replaces the damaged file with a sound one.
    ASSERT_EQ(set_text(key, "Host", "again"), ERROR_SUCCESS);
    std::string host;
    ASSERT_EQ(get_text(open(), "Host", host), ERROR_SUCCESS);
    EXPECT_EQ(host, "again");
}

TEST_F(win32_reg, readers_never_see_a_half_written_value)
{
    HKEY writer = create();
    // Large values of different lengths, so a torn read shows up as text equal to neither.
    const std::string first(200000, 'a');
    const std::string second(300000, 'b');
    ASSERT_EQ(set_text(writer, "Big", first), ERROR_SUCCESS);

    std::atomic<bool> done{false};
    std::atomic<int> bad_reads{0};
    std::atomic<int> reads{0};
    HKEY reader_key = open();
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            // 400000 bytes exceed either value plus its terminator, so no read needs more room.
            std::vector<char> buffer(400000);
            while (!done.load()) {
                DWORD size = static_cast<DWORD>(buffer.size());
                const LSTATUS status = RegQueryValueExA(reader_key, "Big", nullptr, nullptr,
                                                        reinterpret_cast<BYTE*>(buffer.data()), &size);
                // size counts the terminator; the guard keeps a size of 0 from wrapping below
                // zero.
                const std::string text(buffer.data(), size ? size - 1 : 0);
                ++reads;
                if (status != ERROR_SUCCESS || (text != first && text != second))
                    ++bad_reads;
            }
        });
    }
    // Sixty writes alternate, starting with second because i % 2 is 0 for even i.
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(set_text(writer, "Big", i % 2 ? first : second), ERROR_SUCCESS);
    done = true;
    for (std::thread& t : readers)
        t.join();
    // At least one read must have run, or a bad-read count of 0 would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(bad_reads.load(), 0);
}
