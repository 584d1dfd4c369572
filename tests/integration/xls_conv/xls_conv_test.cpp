// Conversions from a real server into workbooks of both formats, each read
// back by xlrd: values and types, sheet names and their order, the header
// row after patching, columns beyond a sheet, full sheets with and without
// split data, the companion files, and the errors reported on the way.
#include "integration/SQL/sql_test_env.h"

#include "SQL/sql_db.h"
#include "SQL/sql_engi.h"
#include "TK/tk_errco.h"
#include "TK/tk_utils.h"
#include "common/xls_conv.h"
#include "converter/error_handler.h"
#include "unit/jet/jet_test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace {

// Collects what the handler reports, as the wizard's error list does, and
// never ends the process.
class recording_front_end : public error_front_end {
public:
    // Keeps a reference to the errors vector, which must outlive the handler owning this front
    // end. conversion_fixture declares errors before handler, so errors is built first and
    // destroyed last.
    explicit recording_front_end(std::vector<std::string>& errors) : m_errors(errors) {}
    bool interactive() const override { return false; }
    void show_internal_error(const std::string& text) override { m_errors.push_back("internal: " + text); }
    void append_error(const std::string& message) override { m_errors.push_back(message); }
    void print_error(const std::string&) override {}
    void show_error(const std::string&) override {}
    error_answer ask_continue(const std::string&) override { return {}; }
    // Ending the process becomes an "exit N" entry, so the test keeps running and an
    // errors.empty() check fails on it.
    void exit_process(int status) override { m_errors.push_back("exit " + std::to_string(status)); }

private:
    std::vector<std::string>& m_errors;
};

// The converter without a run of its own; it answers the column question as
// told.
class test_converter : public xls_converter {
public:
    // The converter's own run does nothing; tests call do_convert through convert().
    void operator()() override {}
    bool cut_answer = true;
    int cut_asked = 0;

protected:
    // Checks the question's text against columns_cut_message, counts the call, then answers with
    // cut_answer.
    bool confirm_column_cut(const std::string& message) override
    {
        EXPECT_EQ(message, columns_cut_message);
        ++cut_asked;
        return cut_answer;
    }
};

// One conversion's world: the error handler (as the programs create it), a
// scratch database, the source engine, the converter, a folder.
class conversion_fixture {
protected:
    // All members exist before this body runs, so path() can already name out.xls inside dir. The
    // date error table is added to the DAO table the handler starts with.
    explicit conversion_fixture(int format) : m_format(format)
    {
        handler.load_err_map(tk_date_error_table_size, tk_date_error_table);
        sql_test::connect(engine);
        conv.set_format_version(format);
        conv.set_destination(tk_ansi_to_wide(path("out.xls")));
    }

    void sql(const std::string& statements)
    {
        // Each batch runs in the scratch database with an empty sql_mode, under which MySQL stores
        // values such as the zero datetime that stricter modes reject.
        scratch.admin().run("USE `" + scratch.name() + "`");
        scratch.admin().run("SET SESSION sql_mode = ''");
        scratch.admin().run(statements);
    }

    // Converts the given tables (and the selected items set up before).
    void convert(const std::vector<std::wstring>& tables)
    {
        // Items put into selected_items() beforehand are converted along with these tables. The
        // source database is opened for this call only and is destroyed when convert returns or
        // do_convert throws.
        conv.table_list() = tables;
        conv.set_tables_to_convert(static_cast<int>(tables.size()));
        const std::unique_ptr<udb_database> source = engine.open_db(scratch.wname(), 1);
        conv.do_convert(*source);
    }

    std::string path(const std::string& name) const { return dir.file(name); }
    std::string dump(const std::string& name, const std::string& extra = {})
    {
        return jet_test::body_of(jet_test::xlrd_dump(path(name), extra));
    }
    bool biff8() const { return m_format == xls_ver_80; }

    const int m_format;
    std::vector<std::string> errors;
    error_handler handler{tk_dao_error_table_size, tk_dao_error_table, std::make_unique<recording_front_end>(errors)};
    sql_test::scratch_database scratch;
    sql_engine engine;
    jet_test::temp_dir dir;
    test_converter conv;
};

class xls_conversion : public ::testing::TestWithParam<int>, public conversion_fixture {
protected:
    xls_conversion() : conversion_fixture(GetParam()) {}
};

// The sheet's part of a dump: its line and its cells up to the next sheet.
std::string sheet_part(const std::string& dump, const std::string& name)
{
    // Matching the closing quote keeps "Sales" from finding "Sales00000". The part ends after the
    // newline before the next sheet line, or at the end of the dump. An unknown name gives an
    // empty string.
    const auto at = dump.find("sheet \"" + name + "\"");
    if (at == std::string::npos)
        return {};
    const auto next = dump.find("\nsheet ", at);
    return dump.substr(at, next == std::string::npos ? std::string::npos : next + 1 - at);
}

bool has_line(const std::string& text, const std::string& line)
{
    // The trailing newline keeps "1,0 number 1.0" from matching "1,0 number 1.05". The start is
    // not anchored, so the end of a longer line may still match.
    return text.find(line + "\n") != std::string::npos;
}

TEST_P(xls_conversion, values_arrive_as_a_sheet_holds_them)
{
    // 9007199254740993 is 2^53 + 1, which a double cannot hold. The rows also carry CR LF and a
    // lone CR, a 40000-character body, a leap day, the zero datetime and NULLs.
    sql("CREATE TABLE kinds (id INT, big BIGINT, price DOUBLE, name VARCHAR(40), body TEXT, born DATE, "
        "seen DATETIME, data BLOB) CHARACTER SET utf8mb4;"
        "INSERT INTO kinds VALUES (1, 9007199254740993, 2.5, 'a\\r\\nb\\rc', REPEAT('x', 40000), '2024-02-29', "
        "'2024-02-29 13:45:00', 0x00FF),"
        "(2, NULL, NULL, 'Zoë', REPEAT('y', 300), NULL, '0000-00-00 00:00:00', NULL)");
    convert({L"kinds"});
    // The streamed message is built only on failure, so errors.front() never reads an empty
    // vector.
    EXPECT_TRUE(errors.empty()) << errors.front();

    const std::string part = sheet_part(dump("out.xls"), "kinds");
    ASSERT_FALSE(part.empty());
    // The header plus two records gives rows=3. The 27 characters span exactly the name, rows and
    // cols fields.
    EXPECT_EQ(part.substr(0, part.find('\n')).substr(0, 27), "sheet \"kinds\" rows=3 cols=8");
    // Text is cut to 32766 characters in BIFF8 and to 254 in Excel 5.0, so the 300 y's survive
    // whole only in BIFF8.
    const std::string cut_x(biff8() ? 32766 : 254, 'x');
    const std::string cut_y(biff8() ? 300 : 254, 'y');
    // The big integer arrives as the nearest double, 9007199254740992.0. CR LF and a lone CR each
    // become one newline, and a blob becomes placeholder text.
    std::vector<std::string> lines = {
        "0,0 text \"id\"", "0,7 text \"data\"",
        "1,0 number 1.0", "1,1 number 9007199254740992.0", "1,2 number 2.5", "1,3 text \"a\\nb\\nc\"",
        "1,4 text \"" + cut_x + "\"", "1,7 text \"<Binary Field>\"",
        "2,0 number 2.0", "2,3 text \"Zoë\"", "2,4 text \"" + cut_y + "\"",
    };
    if (biff8()) {
        lines.push_back("1,5 date 2024-02-29 00:00:00 45351.0");
        // Serial 45351 is 2024-02-29, and 13:45 adds 825 / 1440 = 0.5729166… of a day. The zero
        // datetime becomes serial 0.0.
        lines.push_back("1,6 date 2024-02-29 13:45:00 45351.572916666664");
        lines.push_back("2,6 date 0000-00-00 00:00:00 0.0");
    } else {
        // Excel 5.0 has no date columns here: dates arrive as their text.
        lines.push_back("1,5 text \"2024-02-29\"");
        lines.push_back("1,6 text \"2024-02-29 13:45:00\"");
    }
    for (const std::string& line : lines)
        EXPECT_TRUE(has_line(part, line)) << line.substr(0, 80) << "\n" << part.substr(0, 3000);
    // NULL writes no cell: row 2 has none in columns 1, 2, 5 and 7, though its zero datetime in
    // column 6 is written.
    for (const char* empty : {"2,1 ", "2,2 ", "2,5 ", "2,7 "})
        EXPECT_EQ(part.find(std::string("\n") + empty), std::string::npos) << empty;
}

TEST_P(xls_conversion, dates_become_text_when_asked)
{
    conv.set_dates_to_strings(true);
    sql("CREATE TABLE d (seen DATETIME); INSERT INTO d VALUES ('2001-02-03 04:05:06')");
    convert({L"d"});
    EXPECT_TRUE(has_line(dump("out.xls"), "1,0 text \"2001-02-03 04:05:06\""));
}

TEST_P(xls_conversion, header_row_is_formatted_after_patching)
{
    conv.set_wrap_text(true);
    sql("CREATE TABLE one (a INT, b VARCHAR(5)); INSERT INTO one VALUES (1, 'x');"
        "CREATE TABLE two (c INT); INSERT INTO two VALUES (2)");
    convert({L"one", L"two"});
    const std::string d = dump("out.xls", "--formatting");
    // Every header cell, in row 0 of its own sheet, carries the patched format xf=16.
    for (const char* header : {"0,0 text \"a\"", "0,1 text \"b\"", "0,0 text \"c\""})
        EXPECT_NE(d.find(std::string(header) + " xf=16 font=3 bold=1 halign=2 fill=1 border=1"), std::string::npos)
            << header << "\n" << d;
    // The header font is the fourth FONT record, bold once patched; the
    // header format's fill is silver (palette colour 22).
    const std::string cmd = "/usr/bin/python3 -c \"import sys, xlrd; b = xlrd.open_workbook(sys.argv[1], "
                            "formatting_info=True); f = b.font_list[3]; "
                            "print(f.bold, f.weight, b.xf_list[16].background.pattern_colour_index)\" '" +
                            path("out.xls") + "'";
    // xlrd runs in a separate Python process. Up to 63 bytes of its output are read from the pipe,
    // and the process must exit with 0.
    std::FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[64] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(std::string(buf, n), "1 700 22\n");
}

TEST_P(xls_conversion, sheet_names_are_valid_unique_and_in_code_unit_order)
{
    const std::string long_name(40, 'l');
    sql("CREATE TABLE `Zeta` (a INT); CREATE TABLE `alpha` (a INT); CREATE TABLE `a:b` (a INT);"
        "CREATE TABLE `SALES` (a INT); CREATE TABLE `'q'` (a INT); CREATE TABLE `x[1]` (a INT);"
        "CREATE TABLE `" + long_name + "` (a INT);"
        "INSERT INTO `alpha` VALUES (1); INSERT INTO `Zeta` VALUES (2)");
    conv.selected_items().emplace(L"Sales", L"SELECT 7 AS seven");
    convert({L"alpha", L"Zeta", L"a:b", L"SALES", L"'q'", L"x[1]", tk_ansi_to_wide(long_name)});
    EXPECT_TRUE(errors.empty()) << errors.front();
    const std::string d = dump("out.xls");
    std::vector<std::string> sheets;
    for (std::size_t at = d.find("sheet \""); at != std::string::npos; at = d.find("\nsheet \"", at + 1)) {
        const std::size_t start = d.find('"', at) + 1;
        sheets.push_back(d.substr(start, d.find('"', start) - start));
    }
    // The order follows the source names by code unit: "'q'" (apostrophe, 0x27) precedes "SALES",
    // "SALES" precedes "Sales" because 'A' is below 'a', and "a:b" precedes "alpha" because ':' is
    // below 'l'. The query clashing with SALES gets the 00000 suffix, and the 40-character name
    // comes out as 30 characters.
    const std::vector<std::string> expected = {"_q_", "SALES", "Sales00000", "Zeta", "a_b", "alpha",
                                               std::string(30, 'l'), "x_1_"};
    EXPECT_EQ(sheets, expected) << d;
    EXPECT_TRUE(has_line(sheet_part(d, "Sales00000"), "1,0 number 7.0")) << d;
    EXPECT_TRUE(has_line(sheet_part(d, "Zeta"), "1,0 number 2.0")) << d;
    // Seven tables and the one query make eight items.
    EXPECT_EQ(conv.tables_done(), 8);
}

TEST_P(xls_conversion, columns_beyond_a_sheet_are_cut_when_confirmed)
{
    std::string create = "CREATE TABLE wide (";
    std::string insert = "INSERT INTO wide VALUES (";
    for (int i = 1; i <= 300; ++i) {
        create += (i > 1 ? ", c" : "c") + std::to_string(i) + " INT";
        insert += (i > 1 ? ", " : "") + std::to_string(i);
    }
    sql(create + "); " + insert + ")");
    convert({L"wide"});
    EXPECT_EQ(conv.cut_asked, 1);
    const std::string d = dump("out.xls");
    // The confirmed cut keeps 255 columns: header c255 and value 255 sit in column 254, and
    // nothing is written in column 255.
    EXPECT_NE(d.find("sheet \"wide\" rows=2 cols=255"), std::string::npos) << d.substr(0, 200);
    EXPECT_TRUE(has_line(d, "0,254 text \"c255\""));
    EXPECT_TRUE(has_line(d, "1,254 number 255.0"));
    EXPECT_EQ(d.find("1,255 "), std::string::npos);

    // Declined: the conversion stops, and the workbook that was there stays
    // as it was; nothing of the unfinished conversion is left beside it.
    conv.cut_answer = false;
    // The second run targets the same file, which now holds the first workbook.
    conv.set_destination(tk_ansi_to_wide(path("out.xls")));
    const std::string before = dump("out.xls");
    // 0first precedes wide both in the list and in code-unit order, so the refused run has already
    // written a sheet when the question comes.
    sql("CREATE TABLE `0first` (a INT); INSERT INTO `0first` VALUES (1)");
    EXPECT_THROW(convert({L"0first", L"wide"}), tk_final_exception);
    EXPECT_EQ(dump("out.xls"), before);
    std::size_t files = 0;
    // One entry means out.xls alone: no temporary or half-written workbook remains beside it.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++files;
    EXPECT_EQ(files, 1u);
}

TEST_P(xls_conversion, a_row_the_sheet_refuses_is_reported_and_skipped)
{
    // 1000-01-01 lies before 1900, where Excel's date serials begin, while 2000-01-01 is an
    // ordinary date.
    sql("CREATE TABLE early (n INT, seen DATETIME);"
        "INSERT INTO early VALUES (1, '1000-01-01 00:00:00'), (2, '2000-01-01 00:00:00')");
    convert({L"early"});
    const std::string d = dump("out.xls");
    if (!biff8()) {
        // Excel 5.0 takes every date as text.
        EXPECT_TRUE(errors.empty()) << errors.front();
        EXPECT_TRUE(has_line(d, "1,1 text \"1000-01-01\"")) << d;
        return;
    }
    ASSERT_EQ(errors.size(), 1u);
    // rfind at position 0 tests a prefix: the table name and the record number.
    EXPECT_EQ(errors[0].rfind("early, record #1: ", 0), 0u) << errors[0];
    // DAO's 3349 comes with the advice to convert dates into strings.
    EXPECT_NE(errors[0].find("string"), std::string::npos) << errors[0];
    // The refused record leaves no gap: the next record, n = 2, takes sheet row 1.
    EXPECT_EQ(d.find("1,0 number 1.0"), std::string::npos) << d;
    EXPECT_TRUE(has_line(d, "1,0 number 2.0")) << d;
}

TEST_P(xls_conversion, queries_alone_leave_the_workbook_unpatched)
{
    conv.selected_items().emplace(L"q", L"SELECT 1 AS one");
    convert({});
    const std::string d = dump("out.xls", "--formatting");
    EXPECT_NE(d.find("0,0 text \"one\""), std::string::npos) << d;
    // With no table converted, no cell carries the patched header format.
    EXPECT_EQ(d.find("xf=16"), std::string::npos) << d;
}

INSTANTIATE_TEST_SUITE_P(xls, xls_conversion, ::testing::Values(xls_ver_50, xls_ver_80),
                         [](const auto& info) { return info.param == xls_ver_80 ? "excel2000" : "excel50"; });

// ---- full sheets --------------------------------------------------------------

class full_sheets : public ::testing::Test, public conversion_fixture {
protected:
    // These tests use Excel 5.0 only, whose sheets hold 16384 rows.
    full_sheets() : conversion_fixture(xls_ver_50) {}

    // One row more than a sheet holds, and a few beyond.
    static constexpr int rows = 16384 + 119;

    void fill()
    {
        // Cross-joining five copies of digits yields every n from 0 to 99999. The WHERE keeps 1 to
        // rows, which is 16503 records, each with s = 'r' followed by n. after and tail hold one
        // row each.
        sql("CREATE TABLE digits (d INT); INSERT INTO digits VALUES (0),(1),(2),(3),(4),(5),(6),(7),(8),(9);"
            "CREATE TABLE big (n INT PRIMARY KEY, s VARCHAR(10));"
            "INSERT INTO big SELECT n, CONCAT('r', n) FROM (SELECT a.d * 10000 + b.d * 1000 + c.d * 100 + "
            "e.d * 10 + f.d AS n FROM digits a, digits b, digits c, digits e, digits f) x WHERE n BETWEEN 1 AND " +
            std::to_string(rows) +
            ";"
            "CREATE TABLE after (a INT); INSERT INTO after VALUES (1);"
            "CREATE TABLE tail (a INT); INSERT INTO tail VALUES (2)");
    }
    void touch(const std::string& name, const std::string& text)
    {
        std::ofstream(path(name)) << text;
    }
    static int rows_of(const std::string& dump, const std::string& sheet)
    {
        // The first " rows=" in the part is on the sheet's own line; a missing sheet gives -1.
        const std::string part = sheet_part(dump, sheet);
        const auto at = part.find(" rows=");
        return at == std::string::npos ? -1 : std::stoi(part.substr(at + 6));
    }
};

TEST_F(full_sheets, split_data_goes_on_in_companions_that_are_cleaned_and_patched)
{
    fill();
    // out.xls, out(1).xls and out(2).xls are stale. out(3).xls is absent, so out(4).xls lies past
    // a gap.
    touch("out.xls", "old");
    touch("out(1).xls", "old");
    touch("out(2).xls", "old");
    touch("out(4).xls", "keep");
    conv.set_split_data(true);
    convert({L"after", L"big", L"tail"});
    EXPECT_TRUE(errors.empty()) << errors.front();

    const std::string main_book = dump("out.xls", "--formatting");
    // The header plus records 1 to 16383 fill the main sheet's 16384 rows.
    EXPECT_EQ(rows_of(main_book, "big"), 16384);
    EXPECT_EQ(rows_of(main_book, "after"), 2);
    EXPECT_EQ(rows_of(main_book, "tail"), 2);
    const std::string first = dump("out(1).xls", "--formatting");
    // 1 + 16503 - 16383 = 121: the header again, plus the 120 records from 16384 on.
    EXPECT_EQ(rows_of(first, "big"), 1 + rows - 16383);
    const std::string part = sheet_part(first, "big");
    // The header again, patched like the destination's, then the next row.
    EXPECT_NE(part.find("0,0 text \"n\" xf=16 font=3 bold=1 halign=2 fill=1"), std::string::npos) << part.substr(0, 500);
    EXPECT_NE(part.find("1,0 number 16384.0"), std::string::npos) << part.substr(0, 500);
    EXPECT_NE(part.find("1,1 text \"r16384\""), std::string::npos) << part.substr(0, 500);
    EXPECT_NE(sheet_part(main_book, "big").find("16383,0 number 16383.0"), std::string::npos);
    EXPECT_NE(main_book.find("0,0 text \"a\" xf=16"), std::string::npos);
    // Earlier companions went; the one after the gap is not ours to touch.
    EXPECT_FALSE(std::filesystem::exists(path("out(2).xls")));
    std::ifstream kept(path("out(4).xls"));
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "keep");
}

TEST_F(full_sheets, without_split_data_the_first_row_that_does_not_fit_ends_the_item_once)
{
    fill();
    touch("out(1).xls", "old");
    convert({L"after", L"big", L"tail"});
    // A single error: once record #16384 does not fit, the 119 records after it are skipped
    // without further reports.
    ASSERT_EQ(errors.size(), 1u) << errors.back();
    EXPECT_EQ(errors[0].rfind("big, record #16384: ", 0), 0u) << errors[0];
    const std::string d = dump("out.xls");
    EXPECT_EQ(rows_of(d, "big"), 16384);
    EXPECT_EQ(rows_of(d, "tail"), 2) << "the next item is converted";
    // Companions are neither written nor cleaned without split data.
    std::ifstream old(path("out(1).xls"));
    std::string text;
    old >> text;
    EXPECT_EQ(text, "old");
}

} // namespace
