// Tests of base/trace.h.
#include "base/trace.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh directory from mkdtemp with a log path inside it, runs in the C locale,
// and has the directory removed afterwards, so no test sees another's log.
class tk_trace_file : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::setlocale(LC_ALL, "C");
        std::string pattern = (fs::temp_directory_path() / "tk-trace-XXXXXX").string();
        // mkdtemp fills in the XXXXXX inside the buffer itself, which is why the string's own data
        // is passed, and why pattern afterwards holds the directory made.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        m_path = m_dir + "/agent.log";
    }
    void TearDown() override { fs::remove_all(m_dir); }

    void write_file(const std::string& text) const
    {
        // Binary mode keeps "\r\n" byte for byte, and trunc replaces whatever the file held.
        std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::string read_file() const
    {
        std::ifstream in(m_path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string m_dir;
    std::string m_path;
};

int evaluations = 0;
// Raises the global count each time a trace argument is actually evaluated.
int counted() { return ++evaluations; }

} // namespace

TEST_F(tk_trace_file, no_log_or_disabled_log_changes_no_file)
{
    write_file("earlier run\r\n");
    tk_trace(3, "no log yet");
    tk_wtrace(3, u"no log yet");
    {
        // As these tests use it, the arguments are the path, whether logging is on, the level
        // threshold and whether lines get a time prefix.
        const tk_trace_log log(m_path, false, 3, false);
        tk_trace(3, "disabled");
        EXPECT_EQ(read_file(), "earlier run\r\n");
        EXPECT_FALSE(log.created());
    }
    tk_trace(3, "log gone");
    EXPECT_EQ(read_file(), "earlier run\r\n");
}

TEST_F(tk_trace_file, enabling_empties_the_file_at_the_next_call_whatever_its_level)
{
    write_file("earlier run\r\n");
    tk_trace_log log(std::nullopt, false, 3, false);
    log.set_logfile(m_path);
    EXPECT_EQ(read_file(), "earlier run\r\n"); // not yet: at the next trace call
    // A call below the threshold still empties the file, but its own text is not written.
    tk_trace(1, "below the threshold");
    EXPECT_EQ(read_file(), "");
    EXPECT_TRUE(log.created());

    // Emptied once per run: enabling again keeps what was written.
    tk_trace(3, "kept");
    // Pointing the log at the same file again does not empty it a second time, so "kept" survives.
    log.set_logfile(m_path);
    tk_trace(3, "appended");
    EXPECT_EQ(read_file(), "kept\r\nappended\r\n");
}

TEST_F(tk_trace_file, enabled_at_construction_empties_at_once)
{
    write_file("earlier run\r\n");
    const tk_trace_log log(m_path, true, 3, false);
    EXPECT_EQ(read_file(), "");
}

TEST_F(tk_trace_file, threshold_decides_which_lines_are_written)
{
    const tk_trace_log log(m_path, true, 3, false);
    tk_trace(1, "detail %d", 1);
    tk_trace(2, "entry::point");
    tk_trace(3, "Converting database %s (%d tables)", "shop", 4);
    // Every line gets "\r\n" appended, even one whose text already ends in "\n", giving "\n\r\n".
    tk_trace(3, "Conversion started on %02d/%02d/%04d\n", 1, 2, 2026);
    EXPECT_EQ(read_file(), "Converting database shop (4 tables)\r\n"
                           "Conversion started on 01/02/2026\n\r\n");
}

TEST_F(tk_trace_file, narrow_bytes_are_written_as_they_are_and_wide_text_as_utf8)
{
    const tk_trace_log log(m_path, true, 1, false);
    // Narrow text is copied byte for byte, with no check or conversion.
    tk_trace(3, "%s",
             "Gr\xFC\xDF"
             "e"); // Latin-1 bytes: not valid UTF-8, kept anyway
    // Windows convention: %s UTF-16, %hs narrow, %c a UTF-16 character.
    tk_wtrace(3, u"table %s from %hs%c", u"Stra\u00DFe \u65E5", "db", u'\u00E9');
    // %ls is wide like %s, %S is narrow and %% gives one percent sign, as the expected last line
    // shows.
    tk_wtrace(3, u"%d%% %ls %S", 5, u"\u20AC", "n");
    EXPECT_EQ(read_file(), "Gr\xFC\xDF"
                           "e\r\n"
                           "table Stra\xC3\x9F"
                           "e \xE6\x97\xA5 from db\xC3\xA9\r\n"
                           "5% \xE2\x82\xAC n\r\n");
}

TEST_F(tk_trace_file, long_wide_lines_are_written_whole)
{
    const tk_trace_log log(m_path, true, 1, false);
    // Each of the 30000 units takes two bytes in UTF-8, so the line is 60000 bytes plus "\r\n"; a
    // formatting buffer shorter than that would cut it.
    const std::u16string long_text(30000, u'\u00E9');
    tk_wtrace(3, u"%s", long_text.c_str());
    const std::string written = read_file();
    ASSERT_EQ(written.size(), 60000u + 2u);
    EXPECT_EQ(written.substr(0, 4), "\xC3\xA9\xC3\xA9");
    EXPECT_EQ(written.substr(written.size() - 2), "\r\n");
}

TEST_F(tk_trace_file, timestamps_prefix_the_time_of_day)
{
    const tk_trace_log log(m_path, true, 1, true);
    tk_trace(1, "x");
    const std::string line = read_file();
    // The eight characters of HH:MM:SS, a space, "x" and "\r\n" make twelve.
    ASSERT_EQ(line.size(), 12u) << line;
    for (const size_t digit : {0, 1, 3, 4, 6, 7})
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[digit]))) << line;
    EXPECT_EQ(line[2], ':');
    EXPECT_EQ(line[5], ':');
    EXPECT_EQ(line.substr(8), " x\r\n");
}

TEST_F(tk_trace_file, unwritable_log_turns_itself_off_and_can_be_pointed_elsewhere)
{
    // The directory does not exist, so the log cannot be created and turns itself off at
    // construction. "lost" goes nowhere, and set_logfile on a writable path turns logging back on.
    tk_trace_log log(m_dir + "/missing/agent.log", true, 1, false);
    EXPECT_FALSE(log.enabled());
    tk_trace(3, "lost");
    log.set_logfile(m_path);
    tk_trace(3, "found");
    EXPECT_EQ(read_file(), "found\r\n");
}

TEST_F(tk_trace_file, guarded_trace_builds_no_argument_below_the_threshold)
{
    const tk_trace_log log(m_path, true, 3, false);
    evaluations = 0;
    // Below the threshold the macros skip their arguments entirely, so counted() is never called.
    TK_TRACE(1, "%d", counted());
    TK_WTRACE(2, u"%d", counted());
    EXPECT_EQ(evaluations, 0);
    EXPECT_FALSE(tk_trace_enabled(2));
    EXPECT_TRUE(tk_trace_enabled(3));
    TK_TRACE(3, "value %d", counted());
    EXPECT_EQ(evaluations, 1);
    EXPECT_EQ(read_file(), "value 1\r\n");
}

// Four threads each write 100 narrow and 100 wide lines, 800 in all. Each line is distinct through
// its thread and line number, so a line broken by another thread's text would lack the payload
// ending or shrink the set.
TEST_F(tk_trace_file, lines_from_several_threads_stay_whole)
{
    const tk_trace_log log(m_path, true, 1, false);
    const std::string payload(200, '#');
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                tk_trace(3, "thread %d line %03d %s", t, i, payload.c_str());
                tk_wtrace(3, u"wide %d line %03d %hs", t, i, payload.c_str());
            }
        });
    for (std::thread& thread : threads)
        thread.join();

    const std::string text = read_file();
    std::set<std::string> lines;
    size_t start = 0;
    // Splits on "\r\n"; start reaches the end of the text only if the file ends with a complete
    // line.
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const std::string line = text.substr(start, end - start);
        EXPECT_TRUE(line.ends_with(" " + payload)) << line;
        lines.insert(line);
    }
    EXPECT_EQ(start, text.size());
    EXPECT_EQ(lines.size(), 800u);
}

TEST_F(tk_trace_file, default_path_is_the_program_with_log_extension)
{
    const tk_trace_log log(std::nullopt, false, 3, false);
    // With no path given, the log is named after the program with ".log" added.
    EXPECT_TRUE(log.path().ends_with("/trace_test.log")) << log.path();
}

TEST(tk_trace_log, second_log_is_an_internal_error)
{
    const tk_trace_log log(std::string("/dev/null"), false, 3, false);
    // Only one log may exist at a time: a second one, built while the first lives, throws.
    EXPECT_THROW(tk_trace_log(std::string("/dev/null"), false, 3, false), tk_mail_assertion);
}

TEST(tk_password_mask, never_shows_the_password)
{
    EXPECT_STREQ(tk_password_mask(""), "(none)");
    EXPECT_STREQ(tk_password_mask(nullptr), "(none)");
    const std::string secret = "s3cret";
    EXPECT_EQ(std::string(tk_password_mask(secret)).find(secret), std::string::npos);
    // A one-character password and a long one give the same mask, so the mask does not reveal the
    // length either.
    EXPECT_STREQ(tk_password_mask("a"), tk_password_mask("a much longer password"));
}
