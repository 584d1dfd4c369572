// Tests of agent/table_names_file.h.
#include "agent/table_names_file.h"

#include "convert/table_selection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

using names = std::vector<std::u16string>;

// Repeats a byte sequence, which the cases use to build long lines of two-byte UTF-8 characters.
std::string repeat(const char* text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// line is the 1-based line where reading failed, and 0 when the status is ok or no_names.
struct tab_case {
    const char* name;
    std::string bytes;
    agent_tab_status status;
    names expected;
    std::size_t line;
};

// Makes failure output name the case instead of dumping its bytes, which can run to 100000.
void PrintTo(const tab_case& c, std::ostream* os) { *os << c.name; }

class tab_file_test : public testing::TestWithParam<tab_case> {
protected:
    // Each case gets its own temporary directory, removed in TearDown.
    void SetUp() override
    {
        char dir[] = "/tmp/agent_tab_test.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

// The same rules hold for the bytes and for the file they are read from.
TEST_P(tab_file_test, reads_names_by_the_rules)
{
    const tab_case& c = GetParam();
    const std::string path = (m_dir / "tables.txt").string();
    // Written in binary so that CR, LF, NUL and BOM bytes reach the file exactly.
    std::ofstream(path, std::ios::binary) << c.bytes;
    // The parser of bytes in memory and the reader of a file must give the same status, names and
    // line.
    for (const agent_tab_result& result : {agent_parse_tab_file(c.bytes), agent_read_tab_file(path)}) {
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.names, c.expected);
        EXPECT_EQ(result.line, c.line);
    }
}

const std::string bom = "\xEF\xBB\xBF";

INSTANTIATE_TEST_SUITE_P(
    cases, tab_file_test,
    testing::Values(
        tab_case{
            "crlf_and_lf", "orders\r\ncustomers\nitems", agent_tab_status::ok, {u"orders", u"customers", u"items"}, 0},
        tab_case{"bom_is_dropped_and_means_utf8",
                 bom + "orders\r\nk\xC3\xB6ln\r\n",
                 agent_tab_status::ok,
                 {u"orders", u"k\u00F6ln"},
                 0},
        tab_case{"first_non_empty_line_decides", "\n\r\n" + bom + "a\n", agent_tab_status::ok, {u"a"}, 0},
        tab_case{
            "bom_on_a_later_line_is_a_character", "a\n" + bom + "b\n", agent_tab_status::ok, {u"a", u"\uFEFFb"}, 0},
        tab_case{"line_of_only_the_bom_is_skipped", bom + "\r\nx\r\n", agent_tab_status::ok, {u"x"}, 0},
        tab_case{"nothing_is_trimmed", " a \n\tb\n", agent_tab_status::ok, {u" a ", u"\tb"}, 0},
        tab_case{"duplicates_stay_in_file_order", "b\na\nb\n", agent_tab_status::ok, {u"b", u"a", u"b"}, 0},
        tab_case{"only_empty_lines", "\n\r\n\n", agent_tab_status::no_names, {}, 0},
        tab_case{"empty_file", "", agent_tab_status::no_names, {}, 0},
        tab_case{"line_of_254", std::string(254, 'x') + "\r\n", agent_tab_status::ok, {std::u16string(254, u'x')}, 0},
        tab_case{"line_of_254_wide",
                 bom + repeat("\xC3\xA9", 254) + "\r\n",
                 agent_tab_status::ok,
                 {std::u16string(254, u'\u00E9')},
                 0},
        tab_case{"line_of_255", "a\n" + std::string(255, 'x') + "\nb\n", agent_tab_status::line_too_long, {}, 2},
        tab_case{"line_of_255_wide", bom + repeat("\xC3\xA9", 255), agent_tab_status::line_too_long, {}, 1},
        tab_case{"no_line_end_at_all", std::string(100000, 'x'), agent_tab_status::line_too_long, {}, 1},
        tab_case{"nul_byte", std::string("a\nb\0c\n", 6), agent_tab_status::nul_character, {}, 2}),
    [](const testing::TestParamInfo<tab_case>& info) { return std::string(info.param.name); });

// Reading in chunks must not split a line at a chunk's edge.
TEST(tab_file, long_files_are_read_whole)
{
    // Writes 5000 CRLF lines of about 60000 bytes, long enough to be read in more than one piece.
    char dir[] = "/tmp/agent_tab_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/t.txt";
    std::string bytes;
    for (int i = 0; i < 5000; ++i)
        bytes += "table_" + std::to_string(i) + "\r\n";
    std::ofstream(path, std::ios::binary) << bytes;
    const agent_tab_result read = agent_read_tab_file(path);
    fs::remove_all(dir);
    ASSERT_EQ(read.status, agent_tab_status::ok);
    ASSERT_EQ(read.names.size(), 5000u);
    // A spot check deep in the list shows that no line was lost or merged.
    EXPECT_EQ(read.names[4321], u"table_4321");
}

// A minimal converter whose run only marks it finished, so the test can set and read its
// table_list.
class test_converter : public udb_converter {
public:
    void operator()() override { set_finished(true); }
};

TEST(process_tab_file, replaces_the_list_or_stops_with_the_message)
{
    char dir[] = "/tmp/agent_tab_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string good = std::string(dir) + "/good.txt";
    const std::string bad = std::string(dir) + "/bad.txt";
    std::ofstream(good, std::ios::binary) << "b\na\n";
    std::ofstream(bad, std::ios::binary) << std::string(300, 'x');

    test_converter converter;
    converter.table_list() = {u"from a profile"};
    std::vector<std::string> fatal;
    const auto record = [&](const std::string& message) { fatal.push_back(message); };

    // On success the file's names replace the profile's list, in file order.
    EXPECT_TRUE(process_tab_file(good, converter, record));
    EXPECT_EQ(converter.table_list(), (names{u"b", u"a"}));
    EXPECT_FALSE(process_tab_file(bad, converter, record));
    EXPECT_FALSE(process_tab_file(std::string(dir) + "/missing.txt", converter, record));
    // A directory produces the same "does not exist" message as a missing file, as the check on
    // fatal[2] shows.
    EXPECT_FALSE(process_tab_file(dir, converter, record)) << "a folder is not a file";
    fs::remove_all(dir);
    // None of the three failures touched the list set by the successful call.
    EXPECT_EQ(converter.table_list(), (names{u"b", u"a"}));
    // Each failing call reports exactly one fatal message, and the successful call reports none.
    ASSERT_EQ(fatal.size(), 3u);
    EXPECT_EQ(fatal[0],
              "Table names file: line 1 is longer than 254 characters.\nPlease give one table name per line.");
    EXPECT_EQ(fatal[1], "Table names file does not exist.\nPlease verify the correct path/name was given.");
    EXPECT_EQ(fatal[2], fatal[1]);
}

// A list that came out empty (or of blank lines only) is no "every table":
// the run stops with the message and the list stays as it was.
TEST(process_tab_file, a_file_that_names_no_table_stops_the_run)
{
    char dir[] = "/tmp/agent_tab_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    test_converter converter;
    converter.table_list() = {u"kept"};
    // Both an empty file and one of blank lines only must stop the run.
    for (const char* bytes : {"", "\n\r\n\n"}) {
        const std::string path = std::string(dir) + "/empty.txt";
        std::ofstream(path, std::ios::binary) << bytes;
        std::vector<std::string> fatal;
        EXPECT_FALSE(process_tab_file(path, converter, [&](const std::string& m) { fatal.push_back(m); }));
        ASSERT_EQ(fatal.size(), 1u);
        EXPECT_EQ(fatal[0], "The table-names file names no table: nothing is converted.\nPlease give one table name "
                            "per line.");
        // The reader itself only reports no_names; turning that into a stop is the job of
        // process_tab_file.
        EXPECT_EQ(agent_read_tab_file(path).status, agent_tab_status::no_names);
    }
    fs::remove_all(dir);
    // The list still holds the value set before the loop, after both failures.
    EXPECT_EQ(converter.table_list(), names{u"kept"});
}

} // namespace
