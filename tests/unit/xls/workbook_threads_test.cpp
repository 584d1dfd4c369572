// Who owns the open workbooks: each workbook set its own, so a set that
// writes its workbooks never touches another set's, and sets on two threads
// convert side by side. Built with ThreadSanitizer in CI
// (scripts/run-tests --sanitize), where an access of one set's workbook from
// another thread is reported.
#include "xls/errors.h"
#include "xls/workbook_set.h"

#include "unit/xls/workbook_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>

namespace {

const std::vector<xls::column_def> numbers = {{u"n", {}}, {u"who", {}}};

// Opens the workbook at path in the set and adds sheet `name` to it.
std::string add_sheet(xls::workbook_set& set, const std::string& path, const std::u16string& name,
                      xls::open_workbook& out)
{
    if (const xls::file_error e = set.open(path, xls::biff_version::biff8, false, out); e.number)
        return "open: " + xls::dao_description(e.number, e.subject);
    if (const int e = out.book->add_sheet(name, numbers))
        return "sheet: " + xls::dao_description(e);
    return {};
}

// Rows first..last into the sheet `name` of an open workbook: the row's
// number and the text `who`. Returns what went wrong, empty when nothing did.
std::string fill(xls::open_workbook& wb, const std::u16string& name, const std::u16string& who, int first, int last)
{
    xls::sheet& sheet = wb.book->sheet_at(static_cast<std::size_t>(wb.book->find_sheet(name)));
    std::vector<xls::cell_value> row(2);
    row[1].kind = xls::cell_value::text;
    row[1].str = who;
    for (int r = first; r <= last; ++r) {
        row[0].kind = xls::cell_value::number;
        row[0].num = r;
        if (const int e = wb.book->append_row(sheet, row))
            return "row " + std::to_string(r) + ": " + xls::dao_description(e);
    }
    return {};
}

// One conversion as the writer runs it, on the calling thread and with a
// set of its own: `rows` rows into one sheet of the workbook at `path`,
// flushed every `flush_every` rows and at the end. Returns what went wrong,
// empty when nothing did.
std::string convert(const std::string& path, const std::u16string& who, int rows, int flush_every)
{
    xls::workbook_set set;
    xls::open_workbook wb;
    if (std::string failed = add_sheet(set, path, u"T", wb); !failed.empty())
        return failed;
    for (int first = 1; first <= rows; first += flush_every) {
        if (std::string failed = fill(wb, u"T", who, first, std::min(rows, first + flush_every - 1)); !failed.empty())
            return failed;
        if (const xls::file_error e = set.flush_all(); e.number)
            return "flush: " + xls::dao_description(e.number, e.subject);
    }
    wb.book.reset();
    if (const xls::file_error e = set.flush_all(); e.number)
        return "last flush: " + xls::dao_description(e.number, e.subject);
    return {};
}

TEST(workbook_ownership, a_set_writes_only_the_workbooks_it_opened)
{
    xls_test::temp_dir dir;
    const std::string a = dir.file("a.xls");
    const std::string b = dir.file("b.xls");
    xls::workbook_set first, second;
    xls::open_workbook wa, wb;
    ASSERT_EQ(add_sheet(first, a, u"A", wa), "");
    ASSERT_EQ(add_sheet(second, b, u"B", wb), "");

    // The second set's flush writes its own workbook, not the first's.
    ASSERT_EQ(second.flush_all().number, 0);
    EXPECT_TRUE(std::filesystem::exists(b));
    EXPECT_FALSE(std::filesystem::exists(a));
    // Nor does flushing one path by the second set reach the first's.
    ASSERT_EQ(second.flush(a).number, 0);
    EXPECT_FALSE(std::filesystem::exists(a));

    ASSERT_EQ(first.flush_all().number, 0);
    EXPECT_NE(xls_test::xlrd_dump(a).find("sheet \"A\" rows=1"), std::string::npos);
    EXPECT_NE(xls_test::xlrd_dump(b).find("sheet \"B\" rows=1"), std::string::npos);
}

TEST(workbook_ownership, sets_on_two_threads_convert_side_by_side)
{
    xls_test::temp_dir dir;
    const std::string a = dir.file("a.xls");
    const std::string b = dir.file("b.xls");
    constexpr int rows = 600;
    std::string failed_a, failed_b;
    std::thread one([&] { failed_a = convert(a, u"one", rows, 100); });
    std::thread two([&] { failed_b = convert(b, u"two", rows, 150); });
    one.join();
    two.join();
    EXPECT_EQ(failed_a, "");
    EXPECT_EQ(failed_b, "");

    // Each file holds its own rows, whole.
    const std::string dump_a = xls_test::xlrd_dump(a, "--max-rows 0");
    const std::string dump_b = xls_test::xlrd_dump(b, "--max-rows 0");
    EXPECT_NE(dump_a.find("rows=" + std::to_string(rows + 1) + " cols=2"), std::string::npos) << dump_a;
    EXPECT_NE(dump_b.find("rows=" + std::to_string(rows + 1) + " cols=2"), std::string::npos) << dump_b;
    const std::string tail_a = xls_test::xlrd_dump(a);
    EXPECT_EQ(tail_a.find("\"two\""), std::string::npos);
    EXPECT_NE(tail_a.find("\"one\""), std::string::npos);
    const std::string tail_b = xls_test::xlrd_dump(b);
    EXPECT_EQ(tail_b.find("\"one\""), std::string::npos);
    EXPECT_NE(tail_b.find("\"two\""), std::string::npos);
}

} // namespace

namespace {

// A full companion workbook is written on a thread of its own while the
// next one fills; both files are whole, and the first reads back when it is
// opened again.
TEST(workbook_ownership, a_workbook_flushed_by_path_is_written_while_the_next_fills)
{
    xls_test::temp_dir dir;
    const std::string a = dir.file("a.xls");
    const std::string b = dir.file("b.xls");
    xls::workbook_set set;
    xls::open_workbook wa, wb;
    ASSERT_EQ(add_sheet(set, a, u"A", wa), "");
    ASSERT_EQ(fill(wa, u"A", u"A", 1, 3000), "");
    wa.book.reset();
    ASSERT_EQ(set.flush(a).number, 0);
    ASSERT_EQ(add_sheet(set, b, u"B", wb), "");
    ASSERT_EQ(fill(wb, u"B", u"B", 1, 3000), "");
    wb.book.reset();
    ASSERT_EQ(set.flush_all().number, 0);
    EXPECT_NE(xls_test::xlrd_dump(a, "--max-rows 0").find("sheet \"A\" rows=3001"), std::string::npos);
    EXPECT_NE(xls_test::xlrd_dump(b, "--max-rows 0").find("sheet \"B\" rows=3001"), std::string::npos);

    xls::open_workbook again;
    ASSERT_EQ(set.open(a, xls::biff_version::biff8, false, again).number, 0);
    ASSERT_GE(again.book->find_sheet(u"A"), 0);
    EXPECT_EQ(again.book->sheet_at(static_cast<std::size_t>(again.book->find_sheet(u"A"))).rows, 3001u);
}

// What a write in the background meets is the next flush's to report, once.
TEST(workbook_ownership, a_write_in_the_background_that_fails_is_reported_by_the_next_flush)
{
    xls_test::temp_dir dir;
    const std::string a = dir.file("a.xls");
    xls::workbook_set set;
    xls::open_workbook wa;
    ASSERT_EQ(add_sheet(set, a, u"A", wa), "");
    ASSERT_EQ(fill(wa, u"A", u"A", 1, 10), "");
    wa.book.reset();
    // A folder where the file is to go: the write cannot make it.
    ASSERT_TRUE(std::filesystem::create_directory(a));
    EXPECT_EQ(set.flush(a).number, 0) << "the write only starts";
    EXPECT_NE(set.flush_all().number, 0);
    EXPECT_EQ(set.flush_all().number, 0) << "reported once";
}

} // namespace
