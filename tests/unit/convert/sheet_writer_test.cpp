// What reaches the workbook through the sheet writer, as the converter
// drives it: sheets and rows, the cells values become, reopening, the limits
// of a sheet, the error numbers and texts, when the file is written and what
// a failed write leaves. Every file is read back by xlrd.
#include "convert/sheet_writer.h"
#include "xls/cfb/streams.h"
#include "xls/errors.h"

#include "base/text.h"
#include "unit/convert/sheet_test_util.h"
#include "unit/xls/workbook_test_util.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using sheet_test::column;

// The workbook stream of a compound file.
std::vector<std::uint8_t> workbook_stream(const std::string& path, xls::biff_version v)
{
    std::vector<std::uint8_t> out;
    try {
        cfb::stream stm = cfb::stream::open(path, {v == xls::biff_version::biff8 ? u"Workbook" : u"Book"}, false);
        out.resize(stm.size());
        out.resize(stm.read(out.data(), out.size()));
    } catch (const cfb::error&) {
        out.clear();
    }
    return out;
}

std::u16string wide(const std::string& path) { return tk_ansi_to_u16(path); }

// "number: description" of what a call raised; empty when it raised nothing.
std::string error_of(const std::function<void()>& call)
{
    try {
        call();
    } catch (const sheet_error& e) {
        EXPECT_EQ(e.code(), 0x10000 | e.number());
        EXPECT_EQ(e.level(), tk_level_item);
        return std::to_string(e.number()) + ": " + e.message();
    }
    return {};
}

class sheet_write : public ::testing::TestWithParam<xls::biff_version> {
protected:
    bool biff8() const { return GetParam() == xls::biff_version::biff8; }
    // A sheet of these columns in a workbook; its rows.
    static std::unique_ptr<sheet_rows> new_sheet(sheet_writer& writer, const std::shared_ptr<xls::workbook>& book,
                                                 const std::u16string& name, const std::vector<column>& columns)
    {
        return writer.add_sheet(book, name, *sheet_test::schema_of(columns));
    }

    xls::biff_version version() const { return GetParam(); }
    xls_test::temp_dir dir;
};

const std::vector<column> people = {
    {u"id", VT_I4, 4}, {u"name", VT_BSTR, 255}, {u"born", VT_DATE, 8}, {u"ok", VT_BOOL, 1}, {u"note", VT_BSTR, 0}};

TEST_P(sheet_write, tables_become_sheets_and_reopening_appends_sheets)
{
    const std::string path = dir.file("out.xls");
    sheet_writer writer;
    {
        auto db = writer.open(wide(path), version());
        auto rs = new_sheet(writer, db, u"People", people);
        EXPECT_EQ(rs->rows(), 0);
        rs->append(*sheet_test::record_of(people, {ole_variant(1), ole_variant(u"Ann"),
                                                   ole_variant::from_wstring(u"2000-01-01", VT_DATE), ole_variant(true),
                                                   ole_variant(u"a\nb")}));
        // Values arrive converted to the column's kind, but a text in a date
        // column stays text (what its writer could not make a date of); a
        // missing one is no cell.
        rs->append(*sheet_test::record_of(
            people, {ole_variant(u"2"), ole_variant(42), ole_variant(u"1900-01-01"), ole_variant(), ole_variant()}));
        EXPECT_EQ(rs->rows(), 2);
    }
    {
        // The second item: the same workbook, opened again, takes a sheet
        // of its own.
        auto db = writer.open(wide(path), version());
        ASSERT_EQ(db->sheet_count(), 1u);
        EXPECT_EQ(db->find_sheet(u"PEOPLE"), 0);
        EXPECT_EQ(db->sheet_at(0).rows, 3u);
        auto rs = new_sheet(writer, db, u"Second", {{u"x", VT_R8, 8}});
        rs->append(*sheet_test::record_of({{u"x", VT_R8, 8}}, {ole_variant(0.1)}));
        // A name the workbook holds, letter case aside, is refused.
        EXPECT_EQ(error_of([&] {
                      new_sheet(writer, db, u"second", {{u"x", VT_R8, 8}});
                  }),
                  "3010: Table 'second' already exists.");
    }
    writer.flush();
    ASSERT_TRUE(std::filesystem::exists(path));
    {
        // A workbook written and let go is read back from its file: its
        // sheets stay, and a new one goes after them.
        auto db = writer.open(wide(path), version());
        ASSERT_EQ(db->sheet_count(), 2u);
        EXPECT_EQ(db->sheet_at(0).name, u"People");
        EXPECT_EQ(db->sheet_at(0).rows, 3u);
        auto rs = new_sheet(writer, db, u"Third", {{u"id", VT_I4, 4}, {u"name", VT_BSTR, 255}});
        rs->append(
            *sheet_test::record_of({{u"id", VT_I4, 4}, {u"name", VT_BSTR, 255}}, {ole_variant(3), ole_variant(u"Cy")}));
    }
    writer.flush();

    const std::string dump = xls_test::body_of(xls_test::xlrd_dump(path));
    const std::string expected =
        "sheet \"People\" rows=3 cols=5 frozen=1 widths=2048,2048,3072,2048,2048\n"
        "0,0 text \"id\"\n0,1 text \"name\"\n0,2 text \"born\"\n0,3 text \"ok\"\n0,4 text \"note\"\n"
        "1,0 number 1.0\n1,1 text \"Ann\"\n1,2 date 2000-01-01 00:00:00 36526.0\n1,3 bool 1\n"
        "1,4 text \"a\\nb\"\n"
        "2,0 number 2.0\n2,1 text \"42\"\n2,2 text \"1900-01-01\"\n"
        "sheet \"Second\" rows=2 cols=1 frozen=1 widths=2048\n"
        "0,0 text \"x\"\n1,0 number 0.1\n"
        "sheet \"Third\" rows=2 cols=2 frozen=1 widths=2048,2048\n"
        "0,0 text \"id\"\n0,1 text \"name\"\n1,0 number 3.0\n1,1 text \"Cy\"\n";
    EXPECT_EQ(dump, expected);

    const auto walk = xls_test::patcher_walk(workbook_stream(path, version()), version());
    EXPECT_EQ(walk.fonts, 4);
    EXPECT_EQ(walk.header_cells, (std::vector<int>{5, 1, 2}));
}

// What a column of each kind makes of its values: the kind a value is
// changed to first, and its cell.
TEST(cell_column_of, cells_by_kind)
{
    struct kind_case {
        VARTYPE kind;
        std::int32_t detail;
        VARTYPE changed_to;
        cell_column::cells_t cells;
    };
    const std::vector<kind_case> cases = {
        {VT_BSTR, 0, VT_BSTR, cell_column::text},
        {VT_I8, 0, VT_R8, cell_column::number},
        {VT_UI8, 0, VT_R8, cell_column::number},
        {VT_UI4, 0, VT_R8, cell_column::number},
        {VT_DECIMAL, 0x0200, VT_R8, cell_column::number},
        {VT_CY, 0, VT_CY, cell_column::number},
        {VT_R4, 0, VT_R4, cell_column::number},
        {VT_I1, 0, VT_I2, cell_column::int16},
        {VT_I2, 0, VT_I2, cell_column::int16},
        {VT_UI2, 0, VT_I4, cell_column::int32},
        {VT_I4, 1, VT_I4, cell_column::int32},
        {VT_UI1, 0, VT_UI1, cell_column::byte},
        {VT_BOOL, 0, VT_BOOL, cell_column::boolean},
        {VT_BLOB, 0, VT_BLOB, cell_column::text},
        {VT_UI1_ARRAY, 0, VT_BLOB, cell_column::text},
        // A date column keeps what it holds: 1 date and time, 2 date, 3
        // time; 0 unknown.
        {VT_DATE, 1, VT_DATE, cell_column::date_time},
        {VT_DATE, 2, VT_DATE, cell_column::date},
        {VT_DATE, 3, VT_DATE, cell_column::time},
        {VT_DATE, 0, VT_DATE, cell_column::date},
    };
    for (const kind_case& c : cases) {
        const cell_column column = cell_column_of(c.kind, c.detail);
        EXPECT_EQ(column.kind, c.changed_to) << c.kind << "/" << c.detail;
        EXPECT_EQ(column.cells, c.cells) << c.kind << "/" << c.detail;
    }
    EXPECT_THROW(cell_column_of(VT_EMPTY, 0), ole_type_exception);
    EXPECT_THROW(cell_column_of(VT_ERROR, 0), ole_type_exception);
}

// A value and the cell it makes in a column of that kind, or the error that
// keeps it out.
TEST(cell_of, values_become_cells_of_their_column_or_an_error)
{
    struct one {
        const char* what;
        ole_variant value;
        cell_column::cells_t cells;
        xls::cell_value::kind_t kind;
        double num;
        std::u16string text;
        int error;
    };
    const std::vector<one> cases = {
        {"integer", ole_variant(7), cell_column::int32, xls::cell_value::number, 7, u"", 0},
        {"integer out of range", ole_variant(40000), cell_column::int16, xls::cell_value::empty, 0, u"", 3349},
        {"byte below zero", ole_variant(-1), cell_column::byte, xls::cell_value::empty, 0, u"", 3349},
        {"not a number", ole_variant(u"abc"), cell_column::int16, xls::cell_value::empty, 0, u"", 3421},
        {"digits in a number column", ole_variant(u"12.5"), cell_column::number, xls::cell_value::number, 12.5, u"", 0},
        {"digits beyond 2^53 stay text", ole_variant(u"9007199254740993"), cell_column::number, xls::cell_value::text,
         0, u"9007199254740993", 0},
        {"2^53 itself is a number", ole_variant(u"9007199254740992"), cell_column::number, xls::cell_value::number,
         9007199254740992.0, u"", 0},
        {"BIGINT as the nearest double", ole_variant(9007199254740993LL), cell_column::number, xls::cell_value::number,
         9007199254740992.0, u"", 0},
        {"unsigned 32 bits", ole_variant(4000000000u), cell_column::number, xls::cell_value::number, 4000000000.0, u"",
         0},
        {"number into a text column", ole_variant(42), cell_column::text, xls::cell_value::text, 0, u"42", 0},
        {"text into a date column stays text", ole_variant(u"0001-01-01"), cell_column::date, xls::cell_value::text, 0,
         u"0001-01-01", 0},
        {"a boolean", ole_variant(true), cell_column::boolean, xls::cell_value::boolean, 0, u"", 0},
        {"null is no cell", ole_variant(), cell_column::text, xls::cell_value::empty, 0, u"", 0},
        {"zero date is day 0", ole_variant::from_wstring(u"0000-00-00 00:00:00", VT_DATE), cell_column::date_time,
         xls::cell_value::date, 0, u"", 0},
    };
    for (const one& c : cases) {
        xls::cell_value cell;
        cell.str = u"left over";
        EXPECT_EQ(cell_of(c.value, c.cells, cell), c.error) << c.what;
        if (c.error != 0)
            continue;
        EXPECT_EQ(cell.kind, c.kind) << c.what;
        if (c.kind == xls::cell_value::number || c.kind == xls::cell_value::date) {
            EXPECT_EQ(cell.num, c.num) << c.what;
        } else if (c.kind == xls::cell_value::text) {
            EXPECT_EQ(cell.str, c.text) << c.what;
        } else if (c.kind == xls::cell_value::boolean) {
            EXPECT_TRUE(cell.flag) << c.what;
        }
    }
    // A date keeps its milliseconds, and no more: a sheet would round the
    // rest up to the next second.
    const ole_datetime t{2024, 1, 2, 23, 59, 59, 999999};
    xls::cell_value cell;
    ASSERT_EQ(cell_of(ole_variant(t), cell_column::date_time, cell), 0);
    EXPECT_EQ(cell.kind, xls::cell_value::date);
    EXPECT_EQ(cell.form, xls::date_form::date_time);
    EXPECT_LT(cell.num, 45294.0);
    EXPECT_NEAR(cell.num, 45294.0 - 0.001 / 86400, 1e-9);
}

TEST_P(sheet_write, failures_carry_numbers_and_descriptions)
{
    const std::string path = dir.file("err.xls");
    sheet_writer writer;
    auto db = writer.open(wide(path), version());
    const std::vector<column> cols = {{u"d", VT_DATE, 8}, {u"s", VT_BSTR, 0}};
    auto rs = new_sheet(writer, db, u"T", cols);
    const auto row = [&](ole_variant d, ole_variant s) {
        return [&rs, &cols, d, s] { rs->append(*sheet_test::record_of(cols, {d, s})); };
    };
    const std::size_t too_long = biff8() ? 32768 : 256;
    struct failing {
        const char* what;
        std::function<void()> call;
        std::string error;
    };
    const std::vector<failing> cases = {
        {"date before the first day of a sheet",
         row(ole_variant::from_wstring(u"1899-12-31 10:00:00", VT_DATE), ole_variant()),
         "3349: Numeric field overflow."},
        {"sheet name Excel refuses", [&] { new_sheet(writer, db, u"a[1]", cols); },
         "3125: 'a[1]' is not a valid name.  Make sure that it does not include invalid characters or "
         "punctuation and that it is not too long."},
        {"missing folder", [&] { writer.open(wide(dir.file("no/such/x.xls")), version()); },
         "3044: '" + dir.file("no/such/x.xls") +
             "' is not a valid path.  Make sure that the path name is spelled correctly and that you are "
             "connected to the server on which the file resides."},
        {"not a workbook",
         [&] {
             xls_test::write_file(dir.file("junk.xls"), std::vector<std::uint8_t>(600, 'j'));
             writer.open(wide(dir.file("junk.xls")), version());
         },
         "3274: External table is not in the expected format."},
        // A text no cell holds is left out; the rest of its row stays.
        {"text longer than a cell", row(ole_variant(), ole_variant(std::u16string(too_long, u'x'))), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(c.call), c.error) << c.what;
    EXPECT_EQ(rs->rows(), 1) << "only the row with the long text went in";
    rs->append(*sheet_test::record_of(cols, {ole_variant(), ole_variant(u"kept")}));
    rs.reset();
    db.reset();
    writer.flush();
    const std::string dump = xls_test::body_of(xls_test::xlrd_dump(path));
    EXPECT_NE(dump.find("sheet \"T\" rows=3 cols=2"), std::string::npos) << dump;
    EXPECT_NE(dump.find("2,1 text \"kept\""), std::string::npos) << dump;
    EXPECT_EQ(dump.find("1,1 "), std::string::npos) << dump;
}

TEST_P(sheet_write, a_sheet_takes_256_columns_and_refuses_more)
{
    const std::string path = dir.file("wide.xls");
    sheet_writer writer;
    std::vector<column> cols;
    for (int i = 0; i < 257; ++i)
        cols.push_back({u"c" + tk_to_u16string(i), VT_I4, 4});
    {
        auto db = writer.open(wide(path), version());
        EXPECT_EQ(error_of([&] { new_sheet(writer, db, u"Wider", cols); }), "3190: Too many fields defined.");
        EXPECT_LT(db->find_sheet(u"Wider"), 0);
        cols.pop_back();
        auto rs = new_sheet(writer, db, u"Wide", cols);
        std::vector<ole_variant> values;
        for (int i = 0; i < 256; ++i)
            values.emplace_back(i * 10);
        rs->append(*sheet_test::record_of(cols, values));
    }
    writer.flush();
    const std::string dump = xls_test::xlrd_dump(path);
    EXPECT_NE(dump.find("rows=2 cols=256"), std::string::npos);
    EXPECT_NE(dump.find("1,255 number 2550.0"), std::string::npos);
    EXPECT_EQ(xls_test::patcher_walk(workbook_stream(path, version()), version()).header_cells, std::vector<int>{256});
}

// Rows go to a sheet until it is full (16 384 rows in Excel 5.0, 65 536 in
// Excel 2000, the header included); the next one is 3434.
TEST_P(sheet_write, a_full_sheet_refuses_the_next_row_with_3434)
{
    const std::string path = dir.file("full.xls");
    sheet_writer writer;
    const std::vector<column> cols = {{u"n", VT_I4, 4}};
    auto db = writer.open(wide(path), version());
    auto rs = new_sheet(writer, db, u"Full", cols);
    const int capacity = biff8() ? 65535 : 16383;
    for (int i = 0; i < capacity; ++i)
        rs->append(*sheet_test::record_of(cols, {ole_variant(i)}));
    EXPECT_EQ(error_of([&] { rs->append(*sheet_test::record_of(cols, {ole_variant(-1)})); }),
              "3434: Cannot expand named range.");
    EXPECT_EQ(rs->rows(), capacity);
    rs.reset();
    db.reset();
    writer.flush();
    const std::string dump = xls_test::xlrd_dump(path, "--max-rows 0");
    EXPECT_NE(dump.find("sheet \"Full\" rows=" + std::to_string(capacity + 1) + " cols=1"), std::string::npos) << dump;
}

TEST_P(sheet_write, the_workbook_reaches_the_disk_when_the_writer_goes)
{
    const std::string path = dir.file("late.xls");
    {
        sheet_writer writer;
        {
            auto db = writer.open(wide(path), version());
            new_sheet(writer, db, u"S", {{u"a", VT_BSTR, 20}});
        }
        // Closed but not written yet: writing waits for a flush.
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_NE(xls_test::xlrd_dump(path).find("sheet \"S\" rows=1 cols=1"), std::string::npos);
}

// A workbook discarded is never written, neither by a flush nor when its
// writer goes.
TEST_P(sheet_write, a_discarded_workbook_is_never_written)
{
    const std::string path = dir.file("gone.xls");
    {
        sheet_writer writer;
        {
            auto db = writer.open(wide(path), version());
            new_sheet(writer, db, u"S", {{u"a", VT_BSTR, 20}});
        }
        writer.discard(wide(path));
        writer.flush();
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Only a flush or the writer's end writes: a workbook still open when the
// process ends was not finished and never reaches the disk.
TEST_P(sheet_write, a_workbook_never_flushed_is_not_written_at_process_exit)
{
    const std::string path = dir.file("exit.xls");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
#ifdef __SANITIZE_ADDRESS__
        __lsan_disable(); // what follows is never destroyed, on purpose
#endif
        auto* writer = new sheet_writer;
        try {
            auto db = writer->open(wide(path), version());
            (void)new_sheet(*writer, db, u"X", {{u"a", VT_BSTR, 20}}).release();
            (void)new std::shared_ptr<xls::workbook>(std::move(db));
        } catch (...) {
            _exit(3);
        }
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "a file of the unfinished workbook was left behind";
}

// The writer writes over the staging file it is given; keeping the user's
// workbook until a new one is complete is the destination's (a rename once
// the run is done). What the writer owes it: a failed write is reported,
// and no half workbook stays at the path to be put in place by mistake.
TEST_P(sheet_write, a_failed_write_is_reported_and_leaves_no_half_workbook)
{
    const std::string path = dir.file("staged.xls");
    {
        sheet_writer writer;
        auto db = writer.open(wide(path), version());
        new_sheet(writer, db, u"Old", {{u"a", VT_BSTR, 20}});
        db.reset();
        writer.flush();
    }
    const auto before = xls_test::read_file(path);

    // A child adds a large sheet to it, then may write no file larger than
    // the old one: the write fails as on a full disk.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        sheet_writer writer;
        try {
            auto db = writer.open(wide(path), version());
            const std::vector<column> cols = {{u"a", VT_BSTR, 200}};
            auto rs = new_sheet(writer, db, u"New", cols);
            for (int i = 0; i < 3000; ++i)
                rs->append(*sheet_test::record_of(
                    cols, {ole_variant(u"row " + std::u16string(100, static_cast<char16_t>(u'0' + i % 10)))}));
        } catch (...) {
            _exit(3);
        }
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        const rlimit small{static_cast<rlim_t>(before.size()), limit.rlim_max};
        setrlimit(RLIMIT_FSIZE, &small);
        long number = 0;
        try {
            writer.flush();
        } catch (const sheet_error& e) {
            number = e.number();
        }
        // 3026 (full) or 3043 (write error), reported, never a success.
        _exit(number == 3026 || number == 3043 ? 0 : 6);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(std::filesystem::exists(path)) << "a half-written workbook was left at its path";
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "a file of the failed write was left behind";
}

TEST_P(sheet_write, rows_that_cannot_be_stored_fail_and_the_others_are_kept)
{
    const std::string path = dir.file("full.xls");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child's files may not grow beyond 16 KB for a while: rows are
        // refused as on a full disk; then the limit goes and the workbook is
        // written with the rows that were accepted.
        std::signal(SIGXFSZ, SIG_IGN);
        sheet_writer writer;
        long accepted = 0;
        try {
            auto db = writer.open(wide(path), version());
            const std::vector<column> cols = {{u"n", VT_I4, 4}, {u"t", VT_BSTR, 200}};
            auto rs = new_sheet(writer, db, u"Rows", cols);
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            const rlimit small{16384, limit.rlim_max};
            setrlimit(RLIMIT_FSIZE, &small);
            std::string error;
            // More rows than the limit and a block of the row store hold.
            for (long i = 0; i < 8000 && error.empty(); ++i) {
                error = error_of([&] {
                    rs->append(*sheet_test::record_of(
                        cols, {ole_variant(static_cast<int>(i)),
                               ole_variant(std::u16string(100, static_cast<char16_t>(u'a' + i % 26)))}));
                });
                if (error.empty())
                    ++accepted;
            }
            if (error != "3026: Not enough space on disk.")
                _exit(5);
            setrlimit(RLIMIT_FSIZE, &limit);
            // The next row goes in again once there is room.
            rs->append(*sheet_test::record_of(cols, {ole_variant(-1), ole_variant()}));
            ++accepted;
        } catch (...) {
            _exit(6);
        }
        try {
            writer.flush();
        } catch (...) {
            _exit(7);
        }
        std::printf("%ld\n", accepted);
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const std::string dump = xls_test::xlrd_dump(path, "--max-rows 0");
    const auto at = dump.find("sheet \"Rows\" rows=");
    ASSERT_NE(at, std::string::npos) << dump;
    const long rows = std::stol(dump.substr(at + 18));
    EXPECT_GT(rows, 2); // some rows went in before the limit
    EXPECT_LT(rows, 8001); // and not all of them
    // The last row is the one added after the limit went.
    const std::string last = xls_test::xlrd_dump(path);
    EXPECT_NE(last.find(std::to_string(rows - 1) + ",0 number -1.0"), std::string::npos) << last.substr(0, 500);
}

const std::vector<column> kinds = {
    {u"id", VT_I4, 4},      {u"name", VT_BSTR, 255}, {u"note", VT_BSTR, 0}, {u"big", VT_I8, 8},
    {u"when", VT_DATE, 19}, {u"flag", VT_BOOL, 1},   {u"tiny", VT_I1, 1},   {u"u4", VT_UI4, 4},
};

std::vector<ole_variant> values(int id, const std::u16string& note, const char16_t* when)
{
    return {ole_variant(id),
            ole_variant(u"Ann\nLee"),
            ole_variant(note),
            ole_variant(9007199254740993LL),
            ole_variant::from_wstring(when, VT_DATE),
            ole_variant(true),
            ole_variant(static_cast<char>(-5)),
            ole_variant(4000000000u)};
}

TEST_P(sheet_write, values_arrive_as_their_columns_hold_them)
{
    const std::string path = dir.file("rows.xls");
    const std::size_t too_long = biff8() ? 32768 : 256;
    sheet_writer writer;
    {
        auto db = writer.open(wide(path), version());
        auto sheet = new_sheet(writer, db, u"People", kinds);
        EXPECT_EQ(sheet->rows(), 0);

        sheet->append(*sheet_test::record_of(kinds, values(1, u"short", u"2024-02-29 13:45:00")));
        auto nulls = std::make_unique<udb_record>();
        for (const column& c : kinds)
            nulls->add_field(std::make_unique<udb_field>(c.name, c.size, ole_variant(), false, false));
        sheet->append(*nulls);
        // The text that no cell takes is left out; the rest of the row stays.
        sheet->append(*sheet_test::record_of(kinds, values(2, std::u16string(too_long, u'x'), u"0000-00-00 00:00:00")));
        EXPECT_EQ(sheet->rows(), 3);
    }
    writer.flush();

    const std::string dump = xls_test::body_of(xls_test::xlrd_dump(path));
    const std::string expected = "sheet \"People\" rows=4 cols=8";
    ASSERT_EQ(dump.substr(0, expected.size()), expected) << dump;
    const std::vector<std::string> cells = {
        "0,0 text \"id\"",
        "0,7 text \"u4\"",
        "1,0 number 1.0",
        "1,1 text \"Ann\\nLee\"",
        "1,2 text \"short\"",
        // 2^53 + 1 as the nearest double.
        "1,3 number 9007199254740992.0",
        "1,4 date 2024-02-29 13:45:00",
        "1,5 bool 1",
        "1,6 number -5.0",
        "1,7 number 4000000000.0",
        // The zero date of MySQL is day 0, 30 December 1899.
        "3,0 number 2.0",
        "3,3 number 9007199254740992.0",
        "3,4 date 0000-00-00 00:00:00 0.0",
    };
    for (const std::string& cell : cells)
        EXPECT_NE(dump.find(cell + (cell.back() == '"' ? "\n" : "")), std::string::npos) << cell << "\n" << dump;
    EXPECT_EQ(dump.find("3,2 "), std::string::npos) << "the too large text is not written";
    EXPECT_EQ(dump.find("\n2,"), std::string::npos) << "a row of empty values has no cells";
}

TEST_P(sheet_write, column_names_stay_as_they_are_unless_they_clash)
{
    const std::string path = dir.file("names.xls");
    sheet_writer writer;
    const std::vector<column> cols = {{u"a.b", VT_I4, 4},   {u"Name", VT_I4, 4}, {u"NAME", VT_I4, 4},
                                      {u" pad ", VT_I4, 4}, {u"pad", VT_I4, 4},  {u"x!y`", VT_I4, 4}};
    {
        auto db = writer.open(wide(path), version());
        auto sheet = new_sheet(writer, db, u"N", cols);
        sheet->append(*sheet_test::record_of(
            cols, {ole_variant(1), ole_variant(2), ole_variant(3), ole_variant(4), ole_variant(5), ole_variant(6)}));
    }
    writer.flush();
    const std::string dump = xls_test::body_of(xls_test::xlrd_dump(path));
    // Only the name that clashes (letter case ignored) gets a number.
    EXPECT_NE(dump.find("0,0 text \"a.b\"\n0,1 text \"Name\"\n0,2 text \"NAME00000\"\n0,3 text \" pad \"\n"
                        "0,4 text \"pad\"\n0,5 text \"x!y`\"\n1,0 number 1.0"),
              std::string::npos)
        << dump;
}

TEST_P(sheet_write, a_record_of_another_shape_is_refused_before_anything_is_written)
{
    const std::string path = dir.file("shape.xls");
    const std::vector<column> cols = {{u"a", VT_I4, 4}, {u"b", VT_I4, 4}};
    sheet_writer writer;
    auto db = writer.open(wide(path), version());
    auto sheet = new_sheet(writer, db, u"S", cols);
    try {
        sheet->append(*sheet_test::record_of(cols, {ole_variant(1)}));
        ADD_FAILURE() << "no exception";
    } catch (const tk_exception& e) {
        EXPECT_EQ(e.level(), tk_level_item);
        EXPECT_STREQ(e.what(), "The structures of data source does not conform to the destination table.");
    }
    EXPECT_EQ(sheet->rows(), 0);
}

INSTANTIATE_TEST_SUITE_P(sheet, sheet_write, ::testing::Values(xls::biff_version::biff5, xls::biff_version::biff8),
                         [](const auto& info) { return info.param == xls::biff_version::biff8 ? "biff8" : "biff5"; });

} // namespace
