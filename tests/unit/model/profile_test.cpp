// Tests of model/profile.h.
#include "model/profile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Returns text repeated times times, used to build long lines of multi-byte characters.
std::string repeat(const char* text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

struct expected_value {
    const char16_t* section;
    const char16_t* key;
    const char16_t* value;
};

struct parse_case {
    const char* name;
    std::string bytes;
    std::vector<expected_value> values;
};

// Gives gtest the case name to print, instead of the raw bytes, when a parameter is shown.
void PrintTo(const parse_case& c, std::ostream* os) { *os << c.name; }

class profile_parse_test : public testing::TestWithParam<parse_case> {};

TEST_P(profile_parse_test, reads_keys_as_the_format_says)
{
    udb_profile profile;
    // Parsing must succeed with last_error cleared. Every listed get must then match, with ""
    // standing for an absent key.
    ASSERT_TRUE(profile.parse(GetParam().bytes)) << profile.last_error();
    EXPECT_EQ(profile.last_error(), "");
    for (const expected_value& v : GetParam().values)
        EXPECT_EQ(profile.get(v.section, v.key), v.value)
            << "[" << testing::PrintToString(v.section) << "] " << testing::PrintToString(v.key);
}

// Spaces are trimmed around keys and at the end of values, but a space after '=' stays. The value
// runs to the end of the line, later '=' included. A line without '=' is a key with an empty
// value. A last line without a line end is still read. The first value of a key wins, even when
// its section header comes again. Tabs are not trimmed. A lone CR stays in the value, while CRLF
// ends the line.
INSTANTIATE_TEST_SUITE_P(
    cases, profile_parse_test,
    testing::Values(
        parse_case{"only_src",
                   "[Generic settings]\r\nsrc=shop\r\n",
                   {{u"Generic settings", u"src", u"shop"}, {u"Generic settings", u"dest", u""}}},
        parse_case{
            "space_after_equals_stays", "[MySQL settings]\nhost = db1\n", {{u"MySQL settings", u"host", u" db1"}}},
        parse_case{"value_keeps_later_equals",
                   "[Available Queries]\nq = SELECT a=b FROM t  \n",
                   {{u"Available Queries", u"q", u" SELECT a=b FROM t"}}},
        parse_case{
            "bare_key_and_query",
            "[Selected Tables]\norders\ntop10=SELECT * FROM orders LIMIT 10",
            {{u"Selected Tables", u"orders", u""}, {u"Selected Tables", u"top10", u"SELECT * FROM orders LIMIT 10"}}},
        parse_case{"first_value_wins_across_headers",
                   "[S]\nk=1\nk=2\n[T]\nk=9\n[S]\nk=3\nj=4\n",
                   {{u"S", u"k", u"1"}, {u"S", u"j", u"4"}, {u"T", u"k", u"9"}}},
        parse_case{"only_spaces_are_trimmed", "  [S]  \r\n\tk = v\t\r\n", {{u"S", u"\tk", u" v\t"}, {u"S", u"k", u""}}},
        parse_case{"utf8_names_and_values",
                   "[Se\xC3\xA7\xC3\xA3o]\n\xE6\x97\xA5=\xF0\x9F\x98\x80\n",
                   {{u"Se\u00E7\u00E3o", u"\u65E5", u"\U0001F600"}}},
        parse_case{"empty_file", "", {{u"Generic settings", u"src", u""}}},
        parse_case{"lone_cr_is_part_of_the_line", "[S]\nk=a\rb\r\n", {{u"S", u"k", u"a\rb"}}}),
    [](const testing::TestParamInfo<parse_case>& info) { return std::string(info.param.name); });

struct refused_case {
    const char* name;
    std::string bytes;
    const char* reason; // part of last_error()
};

void PrintTo(const refused_case& c, std::ostream* os) { *os << c.name; }

class profile_refused_test : public testing::TestWithParam<refused_case> {};

// A refused file changes nothing: not even the sections before the fault.
TEST_P(profile_refused_test, leaves_the_object_unchanged)
{
    udb_profile profile;
    profile.set(u"Generic settings", u"src", u"kept");
    // The snapshot holds the preset key and the default sections; parse must leave all of it
    // untouched on failure.
    const udb_profile::section_map before = profile.sections();
    EXPECT_FALSE(profile.parse(GetParam().bytes));
    EXPECT_NE(profile.last_error().find(GetParam().reason), std::string::npos) << profile.last_error();
    EXPECT_EQ(profile.sections(), before);
}

INSTANTIATE_TEST_SUITE_P(
    cases, profile_refused_test,
    testing::Values(
        refused_case{"key_before_section", "\nk=v\n[S]\n", "line 2 holds a setting before the first [section]"},
        refused_case{"bom_before_header", "\xEF\xBB\xBF[Generic settings]\r\nsrc=shop\r\n",
                     "line 1 starts with a byte-order mark"},
        refused_case{"invalid_utf8_late", "[Generic settings]\nsrc=shop\nhost=\xFF\xFE\n", "line 3 is not valid UTF-8"},
        refused_case{"overlong_utf8", "[S]\nk=\xC0\xAF\n", "line 2 is not valid UTF-8"},
        refused_case{"nul_byte", std::string("[S]\nk=a\0b\n", 10), "line 2 holds a NUL character"},
        refused_case{"line_of_4095", "[S]\nk=" + std::string(4093, 'a') + "\n",
                     "line 2 is longer than 4094 characters"},
        refused_case{"wide_line_of_4095", "[S]\n" + repeat("\xC3\xA9", 4095), "line 2 is longer than 4094 characters"},
        refused_case{"no_line_end_at_all", std::string(100000, 'x'), "line 1 is longer than 4094"}),
    [](const testing::TestParamInfo<refused_case>& info) { return std::string(info.param.name); });

TEST(udb_profile, line_limit_counts_characters_not_bytes)
{
    udb_profile profile;
    // "k=" plus 4092 é is exactly 4094 characters, though 8186 bytes, and the CRLF is not counted,
    // so the line is accepted.
    ASSERT_TRUE(profile.parse("[S]\nk=" + repeat("\xC3\xA9", 4092) + "\r\n")) << profile.last_error();
    EXPECT_EQ(profile.get(u"S", u"k").size(), 4092u);
}

TEST(udb_profile, new_object_has_the_three_sections_and_first_set_wins)
{
    // A new profile already holds the three default sections, empty and in code-unit order.
    udb_profile profile;
    std::vector<std::u16string> names;
    for (const auto& [name, keys] : profile.sections()) {
        names.push_back(name);
        EXPECT_TRUE(keys.empty());
    }
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Available Queries", u"Generic settings", u"Selected Tables"}));
    profile.set(u"MySQL settings", u"host", u"a");
    profile.set(u"MySQL settings", u"host", u"b");
    // set keeps the first value given for a key, and get from a section that is absent gives "".
    EXPECT_EQ(profile.get(u"MySQL settings", u"host"), u"a");
    EXPECT_EQ(profile.get(u"No section", u"host"), u"");
}

TEST(udb_profile, writes_sections_and_keys_in_code_unit_order_with_crlf)
{
    // The output sorts sections and keys by code units: "MS" before "My", and "Top" before
    // "orders". An empty value is written as a bare key in Selected Tables but as "q=" in
    // Available Queries. Each section ends with a blank line, every line ends in CRLF, and a
    // leading space in a value is kept.
    udb_profile profile;
    profile.set(u"MySQL settings", u"port", u"3306");
    profile.set(u"MS Excel settings", u"wrap text", u"1");
    profile.set(u"Selected Tables", u"orders", u"");
    profile.set(u"Selected Tables", u"Top", u"SELECT 1");
    profile.set(u"Available Queries", u"q", u"");
    profile.set(u"Generic settings", u"src", u" shop");
    std::string bytes;
    ASSERT_TRUE(profile.format(bytes)) << profile.last_error();
    EXPECT_EQ(bytes, "[Available Queries]\r\nq=\r\n\r\n"
                     "[Generic settings]\r\nsrc= shop\r\n\r\n"
                     "[MS Excel settings]\r\nwrap text=1\r\n\r\n"
                     "[MySQL settings]\r\nport=3306\r\n\r\n"
                     "[Selected Tables]\r\nTop=SELECT 1\r\norders\r\n\r\n");
}

struct unwritable_case {
    const char* name;
    std::u16string section;
    std::u16string key;
    std::u16string value;
};

void PrintTo(const unwritable_case& c, std::ostream* os) { *os << c.name; }

class profile_unwritable_test : public testing::TestWithParam<unwritable_case> {};

// Settings whose line would read back differently are refused, not saved
// into a profile that loads something else.
TEST_P(profile_unwritable_test, is_refused_before_writing)
{
    udb_profile profile;
    // Each case is a setting that parse would read back differently, or not at all: a line break,
    // an '=' or outer spaces in a key, a line that looks like a header, an empty bare key, a lone
    // surrogate, or "k=" plus 4093 units, which is past 4094.
    profile.set(GetParam().section, GetParam().key, GetParam().value);
    std::string bytes = "untouched";
    EXPECT_FALSE(profile.format(bytes));
    EXPECT_FALSE(profile.last_error().empty());
}

INSTANTIATE_TEST_SUITE_P(
    cases, profile_unwritable_test,
    testing::Values(unwritable_case{"line_break_in_query", u"Available Queries", u"q", u"SELECT *\nFROM t"},
                    unwritable_case{"cr_in_value", u"Available Queries", u"q", u"a\rb"},
                    unwritable_case{"equals_in_key", u"Available Queries", u"a=b", u"x"},
                    unwritable_case{"outer_space_in_key", u"Available Queries", u" q", u"x"},
                    unwritable_case{"bare_key_like_header", u"Selected Tables", u"[x]", u""},
                    unwritable_case{"key_and_value_like_header", u"S", u"[x", u"y]"},
                    unwritable_case{"empty_bare_key", u"Selected Tables", u"", u""},
                    unwritable_case{"line_break_in_section", u"a\nb", u"k", u"v"},
                    unwritable_case{"lone_surrogate", u"S", u"k", std::u16string(1, char16_t(0xD800))},
                    unwritable_case{"line_over_limit", u"S", u"k", std::u16string(4093, u'x')}),
    [](const testing::TestParamInfo<unwritable_case>& info) { return std::string(info.param.name); });

// mkdtemp makes a fresh directory for each test, and TearDown removes it with everything inside.
class profile_file_test : public testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/udb_conv_test.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::u16string path(const char* name) const { return (m_dir / name).u16string(); }
    // Reads the whole file as raw bytes so that line ends can be compared exactly.
    static std::string content(const std::u16string& path)
    {
        std::ifstream in(fs::path(path), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    fs::path m_dir;
};

TEST_F(profile_file_test, round_trip_through_a_file_readable_by_its_owner_only)
{
    udb_profile written;
    written.set(u"MySQL settings", u"password", u"s\u00E9cret = x");
    written.set(u"Selected Tables", u"orders", u"");
    written.set(u"Selected Tables", u"top10", u"SELECT * FROM orders LIMIT 10");
    written.set(u"Generic settings", u"src", u"shop");
    const std::u16string file = path("a.qvl");
    // write must create the file readable and writable by its owner only (0600). The file must
    // read back to equal sections, and it must be the directory's only entry, so no temporary is
    // left behind.
    ASSERT_TRUE(written.write(file)) << written.last_error();

    struct stat info {};
    ASSERT_EQ(stat(fs::path(file).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    udb_profile read;
    ASSERT_TRUE(read.read(file)) << read.last_error();
    EXPECT_EQ(read.sections(), written.sections());
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1) << "no temporary left";
}

TEST_F(profile_file_test, failed_save_keeps_the_old_profile)
{
    const std::u16string file = path("a.qvl");
    std::ofstream(fs::path(file), std::ios::binary) << "[Generic settings]\r\nsrc=old\r\n";
    udb_profile refused;
    refused.set(u"Available Queries", u"q", u"SELECT 1\nFROM t");
    // A profile that format refuses is never written, so the old bytes stay as they were.
    EXPECT_FALSE(refused.write(file));
    EXPECT_EQ(content(file), "[Generic settings]\r\nsrc=old\r\n");

    udb_profile good;
    // A missing parent directory or a target that is a directory fails, and the error names the
    // missing part. In both cases nothing is left behind, so the one file remains the only entry.
    EXPECT_FALSE(good.write(path("missing/a.qvl")));
    EXPECT_NE(good.last_error().find("missing"), std::string::npos) << good.last_error();
    EXPECT_FALSE(good.write(m_dir.u16string()));
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1) << "no temporary left";
}

TEST_F(profile_file_test, read_failures_say_why_and_keep_the_object)
{
    udb_profile profile;
    profile.set(u"S", u"k", u"v");
    const udb_profile::section_map before = profile.sections();

    // A missing file reports "cannot open". A directory, or a path holding a lone surrogate, fails
    // as well.
    EXPECT_FALSE(profile.read(path("missing.qvl")));
    EXPECT_NE(profile.last_error().find("cannot open"), std::string::npos) << profile.last_error();
    EXPECT_FALSE(profile.read(m_dir.u16string()));
    EXPECT_FALSE(profile.read(std::u16string(1, char16_t(0xD800))));

    const std::u16string binary = path("binary.qvl");
    std::ofstream(fs::path(binary), std::ios::binary) << "[S]\nj=1\n" << std::string("\x7F\x45\x4C\x46\x02\x00\xFF", 7);
    EXPECT_FALSE(profile.read(binary));
    EXPECT_EQ(profile.sections(), before);

    const std::u16string lf_only = path("lf.qvl");
    std::ofstream(fs::path(lf_only), std::ios::binary) << "[S]\nj=1\nk=2";
    // read merges into the existing object with first-set-wins: j is added, k keeps "v", and the
    // last line without a line end still counts.
    ASSERT_TRUE(profile.read(lf_only)) << profile.last_error();
    EXPECT_EQ(profile.get(u"S", u"j"), u"1");
    EXPECT_EQ(profile.get(u"S", u"k"), u"v") << "an existing key keeps its value";
}

// A line end that falls on the reader's chunk boundary must not split a line.
TEST_F(profile_file_test, long_files_are_read_whole)
{
    // About twenty thousand lines of several hundred kilobytes in all, so the file is read in many
    // pieces. Every key and the count must survive.
    std::string bytes = "[Available Queries]\r\n";
    for (int i = 0; i < 20000; ++i)
        bytes += "q" + std::to_string(i) + "=SELECT " + std::to_string(i) + "\r\n";
    const std::u16string file = path("long.qvl");
    std::ofstream(fs::path(file), std::ios::binary) << bytes;
    udb_profile profile;
    ASSERT_TRUE(profile.read(file)) << profile.last_error();
    const auto& queries = profile.sections().at(u"Available Queries");
    EXPECT_EQ(queries.size(), 20000u);
    EXPECT_EQ(profile.get(u"Available Queries", u"q12345"), u"SELECT 12345");
}

} // namespace
