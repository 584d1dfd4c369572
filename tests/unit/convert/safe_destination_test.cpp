// The destination's set of workbooks put in place: whole, or said to be
// partly new; files of other destinations in the same folder left alone.
#include "convert/safe_destination.h"

#include "base/exceptions.h"
#include "base/text.h"
#include "convert/sheet_writer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Reads in binary mode so the tests compare exact bytes, with no line-ending translation on the
// way.
std::string read_all(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The temporary stream truncates any earlier content and is closed at the end of the statement, so
// the bytes are on disk before the next line runs.
void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Gives each test a folder under the temp directory with the process id in its name, so test
// processes running at once do not share files.
class destination_test : public testing::Test {
protected:
    destination_test()
    {
        m_dir = fs::temp_directory_path() / ("xls_dest_" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
    }
    ~destination_test() override
    {
        // s_rename is static and so shared by every xls_destination; it is put back to the real
        // rename before the folder is removed, so a failing hook cannot reach the next test.
        xls_destination::s_rename = &::rename;
        fs::remove_all(m_dir);
    }

    // Writes the new content of part n where the run would.
    static void stage(xls_destination& dest, int part, const std::string& text)
    {
        // staging_path gives UTF-16; it is turned into a narrow path for the stream.
        write_file(tk_u16_to_ansi(dest.staging_path(part)), text);
    }

    fs::path m_dir;
    // Handed to each destination's constructor.
    sheet_writer writer; // writes the staging files in a run; here the tests do
};

// Counts calls to the hook below. A test sets it before install to choose which rename fails: 0
// fails the second, 1 fails the first.
int renames = 0;
// Fails the call that brings the count to 2, the way rename fails (errno set, -1 returned), and
// renames for real otherwise. From 0: call one counts 1 and passes, call two counts 2 and fails.
int second_rename_fails(const char* from, const char* to)
{
    if (++renames == 2) {
        errno = EACCES;
        return -1;
    }
    return ::rename(from, to);
}

TEST_F(destination_test, a_rename_failing_in_the_middle_of_a_set_says_the_set_is_partly_new)
{
    const fs::path book = m_dir / "book.xls";
    write_file(book, "old 0");
    write_file(m_dir / "book(1).xls", "old 1");
    write_file(m_dir / "book(2).xls", "old 2");
    xls_destination dest(tk_ansi_to_u16(book.string()), writer);
    stage(dest, 0, "new 0");
    stage(dest, 1, "new 1");
    stage(dest, 2, "new 2");
    // Reset so that, of the three part renames, the one for part 1 is the one that fails.
    renames = 0;
    xls_destination::s_rename = &second_rename_fails;
    try {
        dest.install(true);
        FAIL() << "the failed rename was not reported";
    } catch (const tk_exception& e) {
        EXPECT_EQ(e.level(), tk_level_item);
        EXPECT_NE(e.message().find("book(1).xls"), std::string::npos) << e.message();
        EXPECT_NE(e.message().find("before it in the set were replaced"), std::string::npos) << e.message();
    }
    // Part 0 is already new and parts 1 and 2 still hold their old content, which is why the error
    // is item-level and names the part where it stopped.
    EXPECT_EQ(read_all(book), "new 0");
    EXPECT_EQ(read_all(m_dir / "book(1).xls"), "old 1");
    EXPECT_EQ(read_all(m_dir / "book(2).xls"), "old 2");
}

TEST_F(destination_test, a_first_rename_failing_or_a_missing_part_replaces_nothing)
{
    const fs::path book = m_dir / "book.xls";
    write_file(book, "old 0");
    {
        xls_destination dest(tk_ansi_to_u16(book.string()), writer);
        stage(dest, 0, "new 0");
        // From 1, the very first rename brings the count to 2 and fails, so no part was replaced
        // and the error is fatal.
        renames = 1;
        xls_destination::s_rename = &second_rename_fails;
        try {
            dest.install(false);
            FAIL() << "the failed rename was not reported";
        } catch (const tk_exception& e) {
            EXPECT_EQ(e.level(), tk_level_fatal);
            EXPECT_NE(e.message().find("Nothing was replaced"), std::string::npos) << e.message();
        }
    }
    // Restored here so the missing-part half below uses the real rename.
    xls_destination::s_rename = &::rename;
    {
        xls_destination dest(tk_ansi_to_u16(book.string()), writer);
        stage(dest, 0, "new 0");
        stage(dest, 1, "new 1");
        // Someone removed a part of the set while the run went on.
        fs::remove(tk_u16_to_ansi(dest.staging_path(1)));
        EXPECT_THROW(dest.install(true), tk_exception);
    }
    // Neither failure touched the old workbook, and no second part was created.
    EXPECT_EQ(read_all(book), "old 0");
    EXPECT_FALSE(fs::exists(m_dir / "book(1).xls"));
}

// What a killed run of this destination left is removed when the next one
// starts; a dotted destination's own files are not that.
TEST_F(destination_test, only_this_destinations_leftovers_count_as_stale)
{
    // The leftovers carry this destination's name with one leading dot; the others differ by an
    // extra dot, a trailing suffix, or a non-digit part number, so they must survive.
    const std::string leftovers[] = {".book.xls.tablyra-tmp-0-Ab12Cd", "..book.xls.tablyra-tmp-1-Ab12Cd.Zz99Yy"};
    const std::string others[] = {"..book.xls.tablyra-tmp-0-Ab12Cd", "...book.xls.tablyra-tmp-1-Ab12Cd.Zz99Yy",
                                  ".book.xls.tablyra-tmp-0-Ab12Cd.keep", ".book.xls.tablyra-tmp-x-Ab12Cd"};
    for (const std::string& name : leftovers)
        write_file(m_dir / name, "left");
    for (const std::string& name : others)
        write_file(m_dir / name, "other");
    {
        // Only constructing the destination is needed; the block ends its life before the folder
        // is checked.
        const xls_destination dest(tk_ansi_to_u16((m_dir / "book.xls").string()), writer);
    }
    for (const std::string& name : leftovers)
        EXPECT_FALSE(fs::exists(m_dir / name)) << name;
    for (const std::string& name : others)
        EXPECT_TRUE(fs::exists(m_dir / name)) << name;
}

} // namespace
