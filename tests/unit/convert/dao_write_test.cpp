// What reaches the workbook through the writer, as the converter drives it:
// sheets and rows, reopening, the limits of a sheet, DAO's error numbers and
// texts, when the file is written and what a failed write leaves. Every file
// is read back by xlrd.
#include "convert/dao_database.h"
#include "convert/dao_engine.h"
#include "convert/dao_recordset.h"
#include "xls/cfb/streams.h"
#include "xls/errors.h"

#include "base/text.h"
#include "unit/convert/dao_test_util.h"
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

using dao_test::column;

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
    } catch (const dao_exception& e) {
        EXPECT_EQ(e.code(), 0x10000 | static_cast<int>(e.number()));
        EXPECT_EQ(e.level(), tk_level_item);
        return std::to_string(e.number()) + ": " + e.message();
    }
    return {};
}

class dao_write : public ::testing::TestWithParam<xls::biff_version> {
protected:
    bool biff8() const { return GetParam() == xls::biff_version::biff8; }
    std::u16string connect() const { return biff8() ? u"Excel 8.0;" : u"Excel 5.0;"; }
    // A sheet of these columns in a workbook made anew; its recordset.
    std::unique_ptr<udb_recordset> new_sheet(dao_database& db, const std::u16string& name,
                                             const std::vector<column>& columns)
    {
        return db.create_table(name, *dao_test::schema_of(columns), udb_indexes());
    }

    xls::biff_version version() const { return GetParam(); }
    xls_test::temp_dir dir;
};

const std::vector<column> people = {
    {u"id", VT_I4, 4}, {u"name", VT_BSTR, 255}, {u"born", VT_DATE, 8}, {u"ok", VT_BOOL, 1}, {u"note", VT_BSTR, 0}};

TEST_P(dao_write, tables_become_sheets_and_reopening_appends_rows_and_sheets)
{
    const std::string path = dir.file("out.xls");
    dao_engine engine;
    {
        auto db = engine.create_dao_src(wide(path), connect());
        auto rs = new_sheet(*db, u"People", people);
        EXPECT_TRUE(rs->is_eof());
        rs->append_record(*dao_test::record_of(people, {ole_variant(1), ole_variant(u"Ann"),
                                                        ole_variant::from_wstring(u"2000-01-01", VT_DATE),
                                                        ole_variant(true), ole_variant(u"a\nb")}));
        // Values arrive converted to the column's kind, but a text in a date
        // column stays text (what its writer could not make a date of); a
        // missing one is no cell.
        rs->append_record(*dao_test::record_of(
            people, {ole_variant(u"2"), ole_variant(42), ole_variant(u"1900-01-01"), ole_variant(), ole_variant()}));
        EXPECT_EQ(rs->get_row_count(), 2);
    }
    {
        // The second table: the workbook is opened again (mode 0x28 in the
        // converter).
        auto db = engine.open_dao_src(wide(path), connect(), dao_mode_reuse);
        EXPECT_EQ(db->get_table_names(), std::vector<std::u16string>{u"People"});
        auto again = db->get_table(u"PEOPLE", dao_mode_reuse);
        EXPECT_EQ(again->get_row_count(), 2);
        auto rs = new_sheet(*db, u"Second", {{u"x", VT_R8, 8}});
        rs->append_record(*dao_test::record_of({{u"x", VT_R8, 8}}, {ole_variant(0.1)}));
    }
    engine.flush();
    ASSERT_TRUE(std::filesystem::exists(path));
    {
        // Read from the file this time: the same sheet takes more rows, its
        // columns of the kinds their cells hold (numbers are doubles, a
        // column with a text among its dates is text).
        auto db = engine.open_dao_src(wide(path), connect(), dao_mode_reuse);
        auto rs = db->get_table(u"People", dao_mode_reuse);
        const std::vector<VARTYPE> kinds = {VT_R8, VT_BSTR, VT_BSTR, VT_BOOL, VT_BSTR};
        ASSERT_EQ(rs->get_schema().size(), kinds.size());
        for (std::size_t i = 0; i < kinds.size(); ++i)
            EXPECT_EQ(rs->get_schema().at(i).get_type(), kinds[i]) << i;
        EXPECT_EQ(rs->get_schema().at(4).get_name(), u"note");
        rs->append_record(*dao_test::record_of(
            people, {ole_variant(3), ole_variant(u"Cy"), ole_variant(), ole_variant(), ole_variant()}));
    }
    engine.flush();

    const std::string dump = xls_test::body_of(xls_test::xlrd_dump(path));
    const std::string expected =
        "sheet \"People\" rows=4 cols=5 frozen=1 widths=2048,2048,3072,2048,2048\n"
        "0,0 text \"id\"\n0,1 text \"name\"\n0,2 text \"born\"\n0,3 text \"ok\"\n0,4 text \"note\"\n"
        "1,0 number 1.0\n1,1 text \"Ann\"\n1,2 date 2000-01-01 00:00:00 36526.0\n1,3 bool 1\n"
        "1,4 text \"a\\nb\"\n"
        "2,0 number 2.0\n2,1 text \"42\"\n2,2 text \"1900-01-01\"\n"
        "3,0 number 3.0\n3,1 text \"Cy\"\n"
        "sheet \"Second\" rows=2 cols=1 frozen=1 widths=2048\n"
        "0,0 text \"x\"\n1,0 number 0.1\n";
    EXPECT_EQ(dump, expected);

    const auto walk = xls_test::patcher_walk(workbook_stream(path, version()), version());
    EXPECT_EQ(walk.fonts, 4);
    EXPECT_EQ(walk.header_cells, (std::vector<int>{5, 1}));
}

// A value and the cell it makes in a column of that DAO type, or the error
// that keeps it out.
TEST(dao_cell_value, values_become_cells_of_their_column_or_a_dao_error)
{
    struct one {
        const char* what;
        ole_variant value;
        short type;
        xls::cell_value::kind_t kind;
        double num;
        std::u16string text;
        int error;
    };
    const std::vector<one> cases = {
        {"integer", ole_variant(7), dbLong, xls::cell_value::number, 7, u"", 0},
        {"integer out of range", ole_variant(40000), dbInteger, xls::cell_value::empty, 0, u"", 3349},
        {"byte below zero", ole_variant(-1), dbByte, xls::cell_value::empty, 0, u"", 3349},
        {"not a number", ole_variant(u"abc"), dbInteger, xls::cell_value::empty, 0, u"", 3421},
        {"digits in a number column", ole_variant(u"12.5"), dbDouble, xls::cell_value::number, 12.5, u"", 0},
        {"digits beyond 2^53 stay text", ole_variant(u"9007199254740993"), dbDouble, xls::cell_value::text, 0,
         u"9007199254740993", 0},
        {"2^53 itself is a number", ole_variant(u"9007199254740992"), dbDouble, xls::cell_value::number,
         9007199254740992.0, u"", 0},
        {"BIGINT as the nearest double", ole_variant(9007199254740993LL), dbDouble, xls::cell_value::number,
         9007199254740992.0, u"", 0},
        {"unsigned 32 bits", ole_variant(4000000000u), dbDouble, xls::cell_value::number, 4000000000.0, u"", 0},
        {"number into a text column", ole_variant(42), dbText, xls::cell_value::text, 0, u"42", 0},
        {"text into a date column stays text", ole_variant(u"0001-01-01"), dbDate, xls::cell_value::text, 0,
         u"0001-01-01", 0},
        {"a boolean", ole_variant(true), dbBoolean, xls::cell_value::boolean, 0, u"", 0},
        {"null is no cell", ole_variant(), dbText, xls::cell_value::empty, 0, u"", 0},
        {"zero date is day 0", ole_variant::from_wstring(u"0000-00-00 00:00:00", VT_DATE), dbTimeStamp,
         xls::cell_value::date, 0, u"", 0},
    };
    for (const one& c : cases) {
        xls::cell_value cell;
        cell.str = u"left over";
        EXPECT_EQ(dao_cell_value(c.value, c.type, cell), c.error) << c.what;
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
    ASSERT_EQ(dao_cell_value(ole_variant(t), dbTimeStamp, cell), 0);
    EXPECT_EQ(cell.kind, xls::cell_value::date);
    EXPECT_EQ(cell.form, xls::date_form::date_time);
    EXPECT_LT(cell.num, 45294.0);
    EXPECT_NEAR(cell.num, 45294.0 - 0.001 / 86400, 1e-9);
}

TEST_P(dao_write, failures_carry_dao_numbers_and_descriptions)
{
    const std::string path = dir.file("err.xls");
    dao_engine engine;
    auto db = engine.create_dao_src(wide(path), connect());
    const std::vector<column> cols = {{u"d", VT_DATE, 8}, {u"s", VT_BSTR, 0}};
    auto rs = new_sheet(*db, u"T", cols);
    const auto row = [&](ole_variant d, ole_variant s) {
        return [&rs, &cols, d, s] { rs->append_record(*dao_test::record_of(cols, {d, s})); };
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
        {"sheet name Excel refuses", [&] { new_sheet(*db, u"a[1]", cols); },
         "3125: 'a[1]' is not a valid name.  Make sure that it does not include invalid characters or "
         "punctuation and that it is not too long."},
        {"another driver", [&] { engine.create_dao_src(wide(dir.file("x.xls")), u"dBASE IV;"); },
         "3170: Could not find installable ISAM."},
        {"missing folder", [&] { engine.create_dao_src(wide(dir.file("no/such/x.xls")), connect()); },
         "3044: '" + dir.file("no/such/x.xls") +
             "' is not a valid path.  Make sure that the path name is spelled correctly and that you are "
             "connected to the server on which the file resides."},
        {"not a workbook",
         [&] {
             xls_test::write_file(dir.file("junk.xls"), std::vector<std::uint8_t>(600, 'j'));
             engine.open_dao_src(wide(dir.file("junk.xls")), connect(), dao_mode_reuse);
         },
         "3274: External table is not in the expected format."},
        {"appending to a sheet opened to read",
         [&] {
             auto reader = db->get_table(u"T", dao_mode_read_only);
             reader->append_record(*dao_test::record_of(cols, {ole_variant(), ole_variant()}));
         },
         "3027: Cannot update.  Database or object is read-only."},
        // A text no cell holds is left out; the rest of its row stays.
        {"text longer than a cell", row(ole_variant(), ole_variant(std::u16string(too_long, u'x'))), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(c.call), c.error) << c.what;
    EXPECT_EQ(rs->get_row_count(), 1) << "only the row with the long text went in";
    rs->append_record(*dao_test::record_of(cols, {ole_variant(), ole_variant(u"kept")}));
    rs.reset();
    db.reset();
    engine.flush();
    const std::string dump = xls_test::body_of(xls_test::xlrd_dump(path));
    EXPECT_NE(dump.find("sheet \"T\" rows=3 cols=2"), std::string::npos) << dump;
    EXPECT_NE(dump.find("2,1 text \"kept\""), std::string::npos) << dump;
    EXPECT_EQ(dump.find("1,1 "), std::string::npos) << dump;
}

TEST_P(dao_write, a_sheet_takes_256_columns_and_refuses_more)
{
    const std::string path = dir.file("wide.xls");
    dao_engine engine;
    std::vector<column> cols;
    for (int i = 0; i < 257; ++i)
        cols.push_back({u"c" + tk_to_u16string(i), VT_I4, 4});
    {
        auto db = engine.create_dao_src(wide(path), connect());
        EXPECT_EQ(error_of([&] { new_sheet(*db, u"Wider", cols); }), "3190: Too many fields defined.");
        EXPECT_FALSE(db->is_table_exist(u"Wider"));
        cols.pop_back();
        auto rs = new_sheet(*db, u"Wide", cols);
        std::vector<ole_variant> values;
        for (int i = 0; i < 256; ++i)
            values.emplace_back(i * 10);
        rs->append_record(*dao_test::record_of(cols, values));
    }
    engine.flush();
    const std::string dump = xls_test::xlrd_dump(path);
    EXPECT_NE(dump.find("rows=2 cols=256"), std::string::npos);
    EXPECT_NE(dump.find("1,255 number 2550.0"), std::string::npos);
    EXPECT_EQ(xls_test::patcher_walk(workbook_stream(path, version()), version()).header_cells, std::vector<int>{256});
}

// Rows go to a sheet until it is full (16 384 rows in Excel 5.0, 65 536 in
// Excel 8.0, the header included); the next one is 3434, naming the sheet.
TEST_P(dao_write, a_full_sheet_refuses_the_next_row_with_3434)
{
    const std::string path = dir.file("full.xls");
    dao_engine engine;
    const std::vector<column> cols = {{u"n", VT_I4, 4}};
    auto db = engine.create_dao_src(wide(path), connect());
    auto rs = new_sheet(*db, u"Full", cols);
    const int capacity = biff8() ? 65535 : 16383;
    for (int i = 0; i < capacity; ++i)
        rs->append_record(*dao_test::record_of(cols, {ole_variant(i)}));
    EXPECT_EQ(error_of([&] { rs->append_record(*dao_test::record_of(cols, {ole_variant(-1)})); }),
              "3434: Cannot expand named range.");
    EXPECT_EQ(rs->get_row_count(), capacity);
    rs.reset();
    db.reset();
    engine.flush();
    const std::string dump = xls_test::xlrd_dump(path, "--max-rows 0");
    EXPECT_NE(dump.find("sheet \"Full\" rows=" + std::to_string(capacity + 1) + " cols=1"), std::string::npos) << dump;
}

TEST_P(dao_write, the_workbook_reaches_the_disk_when_the_engine_goes)
{
    const std::string path = dir.file("late.xls");
    {
        dao_engine engine;
        {
            auto db = engine.create_dao_src(wide(path), connect());
            new_sheet(*db, u"S", {{u"a", VT_BSTR, 20}});
        }
        // Closed but not written yet: writing waits for a flush.
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_NE(xls_test::xlrd_dump(path).find("sheet \"S\" rows=1 cols=1"), std::string::npos);
}

// A workbook discarded is never written, neither by a flush nor when its
// engine goes.
TEST_P(dao_write, a_discarded_workbook_is_never_written)
{
    const std::string path = dir.file("gone.xls");
    {
        dao_engine engine;
        {
            auto db = engine.create_dao_src(wide(path), connect());
            new_sheet(*db, u"S", {{u"a", VT_BSTR, 20}});
        }
        engine.discard(wide(path));
        engine.flush();
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Only a flush or the engine's end writes: a workbook still open when the
// process ends was not finished and never reaches the disk.
TEST_P(dao_write, a_workbook_never_flushed_is_not_written_at_process_exit)
{
    const std::string path = dir.file("exit.xls");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
#ifdef __SANITIZE_ADDRESS__
        __lsan_disable(); // what follows is never destroyed, on purpose
#endif
        auto* engine = new dao_engine;
        try {
            auto db = engine->create_dao_src(wide(path), connect());
            (void)new_sheet(*db, u"X", {{u"a", VT_BSTR, 20}}).release();
            (void)db.release();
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
TEST_P(dao_write, a_failed_write_is_reported_and_leaves_no_half_workbook)
{
    const std::string path = dir.file("staged.xls");
    {
        dao_engine engine;
        auto db = engine.create_dao_src(wide(path), connect());
        new_sheet(*db, u"Old", {{u"a", VT_BSTR, 20}});
        db.reset();
        engine.flush();
    }
    const auto before = xls_test::read_file(path);

    // A child adds a large sheet to it, then may write no file larger than
    // the old one: the write fails as on a full disk.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        dao_engine engine;
        try {
            auto db = engine.open_dao_src(wide(path), connect(), dao_mode_reuse);
            const std::vector<column> cols = {{u"a", VT_BSTR, 200}};
            auto rs = new_sheet(*db, u"New", cols);
            for (int i = 0; i < 3000; ++i)
                rs->append_record(*dao_test::record_of(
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
            engine.flush();
        } catch (const dao_exception& e) {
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

TEST_P(dao_write, rows_that_cannot_be_stored_fail_and_the_others_are_kept)
{
    const std::string path = dir.file("full.xls");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child's files may not grow beyond 16 KB for a while: rows are
        // refused as on a full disk; then the limit goes and the workbook is
        // written with the rows that were accepted.
        std::signal(SIGXFSZ, SIG_IGN);
        dao_engine engine;
        long accepted = 0;
        try {
            auto db = engine.create_dao_src(wide(path), connect());
            const std::vector<column> cols = {{u"n", VT_I4, 4}, {u"t", VT_BSTR, 200}};
            auto rs = new_sheet(*db, u"Rows", cols);
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            const rlimit small{16384, limit.rlim_max};
            setrlimit(RLIMIT_FSIZE, &small);
            std::string error;
            // More rows than the limit and a block of the row store hold.
            for (long i = 0; i < 8000 && error.empty(); ++i) {
                error = error_of([&] {
                    rs->append_record(*dao_test::record_of(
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
            rs->append_record(*dao_test::record_of(cols, {ole_variant(-1), ole_variant()}));
            ++accepted;
        } catch (...) {
            _exit(6);
        }
        try {
            engine.flush();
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

INSTANTIATE_TEST_SUITE_P(dao, dao_write, ::testing::Values(xls::biff_version::biff5, xls::biff_version::biff8),
                         [](const auto& info) { return info.param == xls::biff_version::biff8 ? "biff8" : "biff5"; });

} // namespace
