// The driver's workbooks go through the patcher as the conversion's last
// step does: the walk must find its layout, the header row must come out
// bold, centred, framed and grey, and the cells must keep their values.
#include "xls/format_engine.h"
#include "xls/workbook_set.h"

#include "unit/xls/workbook_test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Writes a two-sheet workbook as the writer does: each sheet has a number, a
// text and a date column and `rows` rows.
void write_book(const std::string& path, bool biff8, int rows)
{
    xls::workbook_set books;
    for (const std::u16string sheet : {u"First", u"Second"}) {
        xls::open_workbook wb;
        ASSERT_EQ(books.open(path, biff8 ? xls::biff_version::biff8 : xls::biff_version::biff5, false, wb).number, 0);
        const std::vector<xls::column_def> columns = {{u"id", {}}, {u"name", {}}, {u"when", {}}};
        ASSERT_EQ(wb.book->add_sheet(sheet, columns), 0);
        xls::sheet& sh = wb.book->sheet_at(static_cast<std::size_t>(wb.book->find_sheet(sheet)));
        std::vector<xls::cell_value> row(3);
        row[0].kind = xls::cell_value::number;
        row[1].kind = xls::cell_value::text;
        row[1].str = u"row";
        row[2].kind = xls::cell_value::date;
        for (int r = 0; r < rows; ++r) {
            row[0].num = r;
            row[2].num = 45000.5 + r;
            ASSERT_EQ(wb.book->append_row(sh, row), 0);
        }
    }
    ASSERT_EQ(books.flush_all().number, 0);
}

class patched : public ::testing::TestWithParam<bool> {};

TEST_P(patched, header_rows_are_formatted_and_values_stay)
{
    const bool biff8 = GetParam();
    xls_test::temp_dir dir;
    const std::string path = dir.file("book.xls");
    write_book(path, biff8, 40); // two row blocks per sheet
    if (HasFatalFailure())
        return;
    std::unique_ptr<xls_engine> engine;
    if (biff8)
        engine = std::make_unique<xls_engine_80>();
    else
        engine = std::make_unique<xls_engine_50>();
    ASSERT_TRUE(engine->patch(path));

    const std::string dump = xls_test::xlrd_dump(path, "--formatting");
    for (const char* sheet : {"First", "Second"}) {
        const std::string head = std::string("sheet \"") + sheet + "\" rows=41 cols=3";
        const auto at = dump.find(head);
        ASSERT_NE(at, std::string::npos) << dump.substr(0, 3000);
        const std::string part = dump.substr(at, 2000);
        for (int c = 0; c < 3; ++c) {
            const std::string cell = "0," + std::to_string(c) + " text";
            const auto line = part.find(cell);
            ASSERT_NE(line, std::string::npos) << part;
            const std::string text = part.substr(line, part.find('\n', line) - line);
            // The header format, XF 16: the bold font 3, centred (2), solid
            // fill (1), thin frame (1).
            EXPECT_NE(text.find("xf=16 font=3 bold=1 halign=2 fill=1 border=1"), std::string::npos) << text;
        }
        EXPECT_NE(part.find("1,0 number 0.0 xf=21 font=0 bold=0"), std::string::npos) << part;
        EXPECT_NE(part.find("1,1 text \"row\" xf=21 font=0 bold=0"), std::string::npos) << part;
        if (biff8) {
            // Date cells use formats the patcher leaves alone.
            EXPECT_NE(part.find("1,2 date 2023-03-15 12:00:00"), std::string::npos) << part;
        }
    }
}

// The empty workbook the engines carry is a workbook the driver can go on
// with: its blank sheet stays, the new one follows, and the patcher still
// finds its way through both.
TEST_P(patched, the_empty_workbook_takes_new_sheets)
{
    const bool biff8 = GetParam();
    xls_test::temp_dir dir;
    const std::string path = dir.file("empty.xls");
    std::unique_ptr<xls_engine> engine;
    if (biff8)
        engine = std::make_unique<xls_engine_80>();
    else
        engine = std::make_unique<xls_engine_50>();
    engine->write_empty_xls(path);
    write_book(path, biff8, 3);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(engine->patch(path));
    const std::string dump = xls_test::xlrd_dump(path, "--formatting");
    EXPECT_NE(dump.find("sheet \"Sheet1\" rows=0 cols=0"), std::string::npos) << dump;
    EXPECT_NE(dump.find("sheet \"First\" rows=4 cols=3"), std::string::npos) << dump;
    EXPECT_NE(dump.find("sheet \"Second\" rows=4 cols=3"), std::string::npos) << dump;
    EXPECT_NE(dump.find("0,2 text \"when\" xf=16"), std::string::npos) << dump;
}

INSTANTIATE_TEST_SUITE_P(xls, patched, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "biff8" : "biff5"; });

} // namespace
