// Conversions from a real server into workbooks of the three formats, each
// read back by xlrd (openpyxl for .xlsx) and gnumeric: values and types, sheet names and their order, the header
// row after patching, columns beyond a sheet, full sheets with and without
// split data, the companion files, and the errors reported on the way.
#include "integration/mysql/mysql_test_env.h"

#include "base/error_messages.h"
#include "base/text.h"
#include "convert/error_handler.h"
#include "convert/xls_converter.h"
#include "mysql/connection.h"
#include "mysql/source_database.h"
#include "unit/xls/workbook_test_util.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

namespace {

// Collects what the handler reports, as the wizard's error list does, and
// never ends the process.
class recording_front_end : public error_front_end {
public:
    explicit recording_front_end(std::vector<std::string>& errors) : m_errors(errors) {}
    bool interactive() const override { return false; }
    void show_internal_error(const std::string& text) override { m_errors.push_back("internal: " + text); }
    void append_error(const std::string& message) override { m_errors.push_back(message); }
    void print_error(const std::string&) override {}
    void show_error(const std::string&) override {}
    error_answer ask_continue(const std::string&) override { return {}; }
    void exit_process(int status) override { m_errors.push_back("exit " + std::to_string(status)); }

private:
    std::vector<std::string>& m_errors;
};

// The converter without a run of its own; it answers the column question as
// told.
class test_converter : public xls_converter {
public:
    void operator()() override {}
    bool cut_answer = true;
    int cut_asked = 0;

    bool ask_base = false; // answer as the agent does
    std::string cut_message;
    // Workbooks whose formatting is made to fail, and those asked for.
    bool fail_format = false;
    int formats_asked = 0;

protected:
    bool format_workbook(const std::u16string& path) override
    {
        ++formats_asked;
        return fail_format ? false : xls_converter::format_workbook(path);
    }

    bool confirm_column_cut(const std::string& message) override
    {
        if (ask_base)
            return xls_converter::confirm_column_cut(message);
        cut_message = message;
        ++cut_asked;
        return cut_answer;
    }
};

// One conversion's world: the error handler (as the programs create it), a
// scratch database, the source engine, the converter, a folder.
class conversion_fixture {
protected:
    explicit conversion_fixture(int format, const std::string& fixture = {}) : m_format(format), scratch(fixture)
    {
        handler.load_err_map(tk_date_error_table_size, tk_date_error_table);
        sql_test::connect(engine);
        conv.set_format_version(format);
        conv.set_destination(tk_ansi_to_u16(path(book)));
    }

    void sql(const std::string& statements)
    {
        scratch.admin().run("USE `" + scratch.name() + "`");
        scratch.admin().run("SET SESSION sql_mode = ''");
        scratch.admin().run(statements);
    }

    // Converts the given tables (and the selected items set up before).
    void convert(const std::vector<std::u16string>& tables)
    {
        conv.table_list() = tables;
        conv.set_tables_to_convert(static_cast<int>(tables.size()));
        const std::unique_ptr<udb_database> source = engine.open_db(scratch.wname(), 1);
        conv.do_convert(*source);
    }

    std::string path(const std::string& name) const { return dir.file(name); }
    // An .xlsx workbook numbers its cell formats its own way: its dump
    // leaves out the BIFF format and font numbers, as cell() does from the
    // lines expected.
    std::string dump(const std::string& name, const std::string& extra = {})
    {
        return cell(xls_test::body_of(xls_test::xlrd_dump(path(name), extra)));
    }
    std::string cell(const std::string& line) const
    {
        return xlsx() ? xls_test::without_fields(line, {" xf=", " font="}) : line;
    }
    // The formats that hold any character and 32 767 of them a cell.
    bool biff8() const { return m_format != xls_ver_50; }
    bool xlsx() const { return m_format == xls_ver_2007; }

    const int m_format;
    const std::string book = m_format == xls_ver_2007 ? "out.xlsx" : "out.xls";
    std::vector<std::string> errors;
    error_handler handler{tk_dao_error_table_size, tk_dao_error_table, std::make_unique<recording_front_end>(errors)};
    sql_test::scratch_database scratch;
    sql_engine engine;
    xls_test::temp_dir dir;
    test_converter conv;
};

std::string format_name(int format)
{
    return format == xls_ver_2007 ? "excel2007" : format == xls_ver_80 ? "excel2000" : "excel50";
}

class xls_conversion : public ::testing::TestWithParam<int>, public conversion_fixture {
protected:
    xls_conversion() : conversion_fixture(GetParam()) {}
};

// The sheet's part of a dump: its line and its cells up to the next sheet.
std::string sheet_part(const std::string& dump, const std::string& name)
{
    const auto at = dump.find("sheet \"" + name + "\"");
    if (at == std::string::npos)
        return {};
    const auto next = dump.find("\nsheet ", at);
    return dump.substr(at, next == std::string::npos ? std::string::npos : next + 1 - at);
}

bool has_line(const std::string& text, const std::string& line) { return text.find(line + "\n") != std::string::npos; }

TEST_P(xls_conversion, values_arrive_as_a_sheet_holds_them)
{
    sql("CREATE TABLE kinds (id INT, big BIGINT, price DOUBLE, name VARCHAR(40), body TEXT, born DATE, "
        "seen DATETIME, data BLOB) CHARACTER SET utf8mb4;"
        "INSERT INTO kinds VALUES (1, 9007199254740993, 2.5, 'a\\r\\nb\\rc', REPEAT('x', 40000), '2024-02-29', "
        "'2024-02-29 13:45:00', 0x00FF),"
        "(2, NULL, NULL, 'Zoë', REPEAT('y', 300), NULL, '0000-00-00 00:00:00', NULL)");
    convert({u"kinds"});
    // An integer beyond 2^53 keeps its digits as text; texts longer than a
    // cell holds are cut; each said so once per column.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "kinds, column big: 1 integer(s) beyond 2^53, which a cell's number cannot hold exactly, are "
                         "written as text with every digit.");
    EXPECT_EQ(errors[1], biff8()
                             ? "kinds, column body: 1 text(s) longer than a cell holds were cut to 32767 characters."
                             : "kinds, column body: 2 text(s) longer than a cell holds were cut to 255 characters.");

    const std::string whole = dump(book);
    const std::string part = sheet_part(whole, "kinds");
    ASSERT_FALSE(part.empty());
    // An .xlsx workbook's properties: the database as its title, the
    // program and its version as its author.
    if (xlsx()) {
        EXPECT_NE(whole.find("\nproperties title=\"" + scratch.name() + "\" creator=\"Tablyra "), std::string::npos)
            << whole.substr(whole.size() > 300 ? whole.size() - 300 : 0);
    }
    EXPECT_EQ(part.substr(0, part.find('\n')).substr(0, 27), "sheet \"kinds\" rows=3 cols=8");
    // The formats' own limits: 255 characters in Excel 5.0, 32767 in 2000.
    const std::string cut_x(biff8() ? 32767 : 255, 'x');
    const std::string cut_y(biff8() ? 300 : 255, 'y');
    const std::vector<std::string> lines = {
        "0,0 text \"id\"",
        "0,7 text \"data\"",
        "1,0 number 1.0",
        "1,1 text \"9007199254740993\"",
        "1,2 number 2.5",
        "1,3 text \"a\\nb\\nc\"",
        "1,4 text \"" + cut_x + "\"",
        "1,7 text \"<Binary Field>\"",
        "2,0 number 2.0",
        "2,3 text \"Zoë\"",
        "2,4 text \"" + cut_y + "\"",
        // Both formats hold dates as date cells.
        "1,5 date 2024-02-29 00:00:00 45351.0",
        "1,6 date 2024-02-29 13:45:00 45351.572916666664",
    };
    for (const std::string& line : lines)
        EXPECT_TRUE(has_line(part, line)) << line.substr(0, 80) << "\n" << part.substr(0, 3000);
    // No cell for NULL, nor for the zero date (no date at all).
    for (const char* empty : {"2,1 ", "2,2 ", "2,5 ", "2,6 ", "2,7 "})
        EXPECT_EQ(part.find(std::string("\n") + empty), std::string::npos) << empty;
}

TEST_P(xls_conversion, dates_become_text_when_asked)
{
    conv.set_dates_to_strings(true);
    sql("CREATE TABLE d (seen DATETIME); INSERT INTO d VALUES ('2001-02-03 04:05:06')");
    convert({u"d"});
    EXPECT_TRUE(has_line(dump(book), "1,0 text \"2001-02-03 04:05:06\""));
}

TEST_P(xls_conversion, header_row_is_formatted_after_patching)
{
    conv.set_wrap_text(true);
    sql("CREATE TABLE one (a INT, b VARCHAR(5)); INSERT INTO one VALUES (1, 'x');"
        "CREATE TABLE two (c INT); INSERT INTO two VALUES (2)");
    convert({u"one", u"two"});
    const std::string d = dump(book, "--formatting");
    for (const char* header : {"0,0 text \"a\"", "0,1 text \"b\"", "0,0 text \"c\""})
        EXPECT_NE(d.find(cell(std::string(header) + " xf=16 font=3 bold=1 halign=2 fill=1 border=1")),
                  std::string::npos)
            << header << "\n"
            << d;
    // The header format's fill is silver: in BIFF palette colour 22 and the
    // header font the fourth FONT record, bold once patched.
    if (xlsx()) {
        const std::string rgb = "/usr/bin/python3 -c \"import sys, openpyxl; c = openpyxl.load_workbook(sys.argv[1])"
                                ".worksheets[0]['A1']; print(c.fill.fgColor.rgb, c.alignment.vertical)\" '" +
                                path(book) + "'";
        std::FILE* p = popen(rgb.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char buf[64] = {};
        const std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
        EXPECT_EQ(pclose(p), 0);
        EXPECT_EQ(std::string(buf, n), "FFC0C0C0 center\n");
        // Data cells are centred vertically and wrap, as asked.
        EXPECT_NE(d.find("1,1 text \"x\" bold=0 halign=0 fill=0 border=0 fmt=\"General\" valign=1"), std::string::npos)
            << d;
        return;
    }
    const std::string cmd = "/usr/bin/python3 -c \"import sys, xlrd; b = xlrd.open_workbook(sys.argv[1], "
                            "formatting_info=True); f = b.font_list[3]; "
                            "print(f.bold, f.weight, b.xf_list[16].background.pattern_colour_index)\" '" +
                            path(book) + "'";
    std::FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[64] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(std::string(buf, n), "1 700 22\n");
}

// A workbook whose header cannot be formatted still takes its name with
// every cell, in the default format, and the user is told once.
TEST_P(xls_conversion, a_header_that_cannot_be_formatted_is_reported_and_the_cells_kept)
{
    if (xlsx())
        GTEST_SKIP() << "an .xlsx workbook is written with its formats: no pass over it can fail";
    conv.fail_format = true;
    sql("CREATE TABLE one (a INT, b VARCHAR(5)); INSERT INTO one VALUES (1, 'x'), (2, 'y')");
    convert({u"one"});
    EXPECT_EQ(conv.formats_asked, 1);
    EXPECT_TRUE(conv.finished());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], path(book) + ": The header row of the workbook could not be formatted: its cells are "
                                      "all written, in the default format.");
    const std::string d = dump(book, "--formatting");
    for (const char* cell : {"0,0 text \"a\"", "0,1 text \"b\"", "1,0 number 1", "2,1 text \"y\""})
        EXPECT_NE(d.find(cell), std::string::npos) << cell << "\n" << d;
    // The header cells are not in the header format.
    EXPECT_EQ(d.find("bold=1"), std::string::npos) << d;
}

TEST_P(xls_conversion, sheet_names_are_valid_unique_and_in_code_unit_order)
{
    const std::string long_name(40, 'l');
    sql("CREATE TABLE `Zeta` (a INT); CREATE TABLE `alpha` (a INT); CREATE TABLE `a:b` (a INT);"
        "CREATE TABLE `SALES` (a INT); CREATE TABLE `'q'` (a INT); CREATE TABLE `x[1]` (a INT);"
        "CREATE TABLE `" +
        long_name +
        "` (a INT);"
        "INSERT INTO `alpha` VALUES (1); INSERT INTO `Zeta` VALUES (2)");
    conv.selected_items().emplace(u"Sales", u"SELECT 7 AS seven");
    convert({u"alpha", u"Zeta", u"a:b", u"SALES", u"'q'", u"x[1]", tk_ansi_to_u16(long_name)});
    EXPECT_TRUE(errors.empty()) << errors.front();
    const std::string d = dump(book);
    std::vector<std::string> sheets;
    for (std::size_t at = d.find("sheet \""); at != std::string::npos; at = d.find("\nsheet \"", at + 1)) {
        const std::size_t start = d.find('"', at) + 1;
        sheets.push_back(d.substr(start, d.find('"', start) - start));
    }
    // A long name keeps all 31 characters a sheet name may have.
    const std::vector<std::string> expected = {"_q_", "SALES", "Sales00000",         "Zeta",
                                               "a_b", "alpha", std::string(31, 'l'), "x_1_"};
    EXPECT_EQ(sheets, expected) << d;
    EXPECT_TRUE(has_line(sheet_part(d, "Sales00000"), "1,0 number 7.0")) << d;
    EXPECT_TRUE(has_line(sheet_part(d, "Zeta"), "1,0 number 2.0")) << d;
    EXPECT_EQ(conv.tables_done(), 8);
}

TEST_P(xls_conversion, columns_beyond_a_sheet_are_cut_when_confirmed)
{
    if (xlsx())
        GTEST_SKIP() << "300 columns fit an .xlsx sheet: see columns_beyond_an_excel_2007_sheet_are_cut";
    std::string create = "CREATE TABLE wide (";
    std::string insert = "INSERT INTO wide VALUES (";
    for (int i = 1; i <= 300; ++i) {
        create += (i > 1 ? ", c" : "c") + std::to_string(i) + " INT";
        insert += (i > 1 ? ", " : "") + std::to_string(i);
    }
    sql(create + "); " + insert + ")");
    convert({u"wide"});
    EXPECT_EQ(conv.cut_asked, 1);
    // The question names what stays out.
    EXPECT_EQ(
        conv.cut_message.rfind("Table will be truncated up to 256 columns. Columns not converted: c257, c258, ", 0), 0u)
        << conv.cut_message;
    EXPECT_NE(conv.cut_message.find(", c300."), std::string::npos) << conv.cut_message;
    const std::string d = dump(book);
    EXPECT_NE(d.find("sheet \"wide\" rows=2 cols=256"), std::string::npos) << d.substr(0, 200);
    EXPECT_TRUE(has_line(d, "0,255 text \"c256\""));
    EXPECT_TRUE(has_line(d, "1,255 number 256.0"));
    EXPECT_EQ(d.find("1,256 "), std::string::npos);

    // Declined: the conversion stops, and the workbook that was there stays
    // as it was; nothing of the unfinished conversion is left beside it.
    conv.cut_answer = false;
    conv.set_destination(tk_ansi_to_u16(path(book)));
    const std::string before = dump(book);
    sql("CREATE TABLE `0first` (a INT); INSERT INTO `0first` VALUES (1)");
    EXPECT_THROW(convert({u"0first", u"wide"}), tk_final_exception);
    EXPECT_EQ(dump(book), before);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++files;
    EXPECT_EQ(files, 1u);
}

// Without a question of its own (the agent), the cut is reported through the
// error handler, once, as an error of the item.
TEST_P(xls_conversion, columns_beyond_a_sheet_are_reported_once_per_item)
{
    if (xlsx())
        GTEST_SKIP() << "258 columns fit an .xlsx sheet: see columns_beyond_an_excel_2007_sheet_are_cut";
    conv.ask_base = true;
    std::string create = "CREATE TABLE wide (";
    for (int i = 1; i <= 258; ++i)
        create += (i > 1 ? ", c" : "c") + std::to_string(i) + " INT";
    sql(create + "); INSERT INTO wide (c1, c258) VALUES (1, 258), (2, 258)");
    convert({u"wide"});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "wide: Table will be truncated up to 256 columns. Columns not converted: c257, c258.");
    EXPECT_TRUE(has_line(dump(book), "2,0 number 2.0"));
}

// An .xlsx sheet holds 16 384 columns: a query of more (no table has so
// many) is cut there, said as for the other formats; the 300 columns the
// others cut are all kept.
TEST_P(xls_conversion, columns_beyond_an_excel_2007_sheet_are_cut)
{
    if (!xlsx())
        GTEST_SKIP() << "the BIFF formats' limit is tested above";
    conv.ask_base = true;
    std::string wide = "SELECT ";
    for (int i = 1; i <= 16386; ++i)
        wide += (i > 1 ? ", " : "") + std::to_string(i) + " AS c" + std::to_string(i);
    conv.selected_items().emplace(u"wide", tk_ansi_to_u16(wide));
    std::string create = "CREATE TABLE t300 (";
    std::string insert = "INSERT INTO t300 VALUES (";
    for (int i = 1; i <= 300; ++i) {
        create += (i > 1 ? ", c" : "c") + std::to_string(i) + " INT";
        insert += (i > 1 ? ", " : "") + std::to_string(i);
    }
    sql(create + "); " + insert + ")");
    convert({u"t300"});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "wide: Table will be truncated up to 16384 columns. Columns not converted: c16385, c16386.");
    const std::string d = dump(book);
    EXPECT_NE(d.find("sheet \"t300\" rows=2 cols=300"), std::string::npos) << d.substr(0, 200);
    EXPECT_TRUE(has_line(d, "1,299 number 300.0"));
    EXPECT_NE(d.find("sheet \"wide\" rows=2 cols=16384"), std::string::npos);
    EXPECT_TRUE(has_line(d, "0,16383 text \"c16384\""));
    EXPECT_TRUE(has_line(d, "1,16383 number 16384.0"));
    EXPECT_EQ(d.find("1,16384 "), std::string::npos);
}

// Days before 1900-01-01 have no date cell: the row stays, the cell holds
// the server's text, and the column is reported once per item with the
// program's own note (the date-range message of the map would ask for an
// option that changes nothing for these values).
TEST_P(xls_conversion, dates_before_the_first_day_of_a_sheet_keep_their_row_as_text)
{
    sql("CREATE TABLE early (n INT, seen DATETIME, born DATE);"
        "INSERT INTO early VALUES (1, '1000-01-01 10:00:00', '1899-12-31'), (2, '2000-01-01 00:00:00', '1850-06-01'),"
        "(3, '1899-12-31 23:59:59', '1900-01-01')");
    convert({u"early"});
    const std::string d = dump(book);
    for (const char* line : {"1,0 number 1.0", "1,1 text \"1000-01-01 10:00:00\"", "1,2 text \"1899-12-31\"",
                             "2,0 number 2.0", "2,1 date 2000-01-01 00:00:00 36526.0", "2,2 text \"1850-06-01\"",
                             "3,1 text \"1899-12-31 23:59:59\"", "3,2 date 1900-01-01 00:00:00 1.0"})
        EXPECT_TRUE(has_line(d, line)) << line << "\n" << d;
    const std::vector<std::string> expected = {
        "early, column seen: 2 date(s) before 1900-01-01, which a sheet cannot hold as dates, are written as the "
        "server's text.",
        "early, column born: 2 date(s) before 1900-01-01, which a sheet cannot hold as dates, are written as the "
        "server's text."};
    EXPECT_EQ(errors, expected);
}

// Named queries alone make a workbook like any other: its header row is
// formatted.
TEST_P(xls_conversion, queries_alone_get_a_formatted_header)
{
    conv.selected_items().emplace(u"q", u"SELECT 1 AS one");
    convert({});
    const std::string d = dump(book, "--formatting");
    EXPECT_NE(d.find(cell("0,0 text \"one\" xf=16 font=3 bold=1 halign=2 fill=1 border=1")), std::string::npos) << d;
}

// Numbers a cell's double cannot hold as the server does: integers beyond
// 2^53 keep every digit as text, decimals of more than 15 significant
// digits stay numbers, rounded; each said once per column. Narrower
// unsigned integers and years arrive whole.
TEST_P(xls_conversion, numbers_a_double_cannot_hold_keep_their_digits_or_are_reported)
{
    sql("CREATE TABLE wide_n (id INT, big BIGINT, ubig BIGINT UNSIGNED, bits BIT(64), dec30 DECIMAL(30,10), "
        "us SMALLINT UNSIGNED, yr YEAR, ui INT UNSIGNED, dec16 DECIMAL(17,16));"
        "INSERT INTO wide_n VALUES "
        "(1, 9007199254740993, 18446744073709551615, b'1111111111111111111111111111111111111111111111111111111111111111', "
        "12345678901234567890.1234567891, 65535, 2155, 4294967295, 0.1234567890123456),"
        "(2, -9007199254740993, 9007199254740992, 9007199254740993, 0.5, 40000, 1901, 2147483648, 0.123456789012345),"
        "(3, -9007199254740992, 0, 0, 12.25, 32768, 2004, 0, 0.1000000000000000)");
    convert({u"wide_n"});
    const std::string d = dump(book);
    for (const std::string& line : std::vector<std::string>{"1,1 text \"9007199254740993\"",
                                                            "1,2 text \"18446744073709551615\"",
                                                            "1,3 text \"18446744073709551615\"",
                                                            "1,4 number 1.2345678901234567e+19",
                                                            "1,5 number 65535.0",
                                                            "1,6 number 2155.0",
                                                            "1,7 number 4294967295.0",
                                                            "2,1 text \"-9007199254740993\"",
                                                            "2,2 number 9007199254740992.0",
                                                            "2,3 text \"9007199254740993\"",
                                                            "2,4 number 0.5",
                                                            "2,5 number 40000.0",
                                                            "2,6 number 1901.0",
                                                            "2,7 number 2147483648.0",
                                                            "3,1 number -9007199254740992.0",
                                                            "3,2 number 0.0",
                                                            "3,4 number 12.25",
                                                            "3,5 number 32768.0",
                                                            "3,6 number 2004.0",
                                                            "1,8 number 0.1234567890123456",
                                                            "2,8 number 0.123456789012345",
                                                            "3,8 number 0.1"})
        EXPECT_TRUE(has_line(d, line)) << line << "\n" << d;
    const std::vector<std::string> expected = {
        "wide_n, column big: 2 integer(s) beyond 2^53, which a cell's number cannot hold exactly, are written as "
        "text with every digit.",
        "wide_n, column ubig: 1 integer(s) beyond 2^53, which a cell's number cannot hold exactly, are written as "
        "text with every digit.",
        "wide_n, column bits: 2 integer(s) beyond 2^53, which a cell's number cannot hold exactly, are written as "
        "text with every digit.",
        "wide_n, column dec30: 1 decimal(s) of more than 15 significant digits are numbers rounded to 15 digits.",
        // Exactly 16 significant digits are more than a cell's 15; 15 are not.
        "wide_n, column dec16: 1 decimal(s) of more than 15 significant digits are numbers rounded to 15 digits."};
    EXPECT_EQ(errors, expected);
    // The second reader shows the digits as they are.
    const std::string g = xls_test::ss_dump(path(book));
    for (const char* line : {"1,2 \"18446744073709551615\" | \"18446744073709551615\"",
                             "2,1 \"-9007199254740993\" | \"-9007199254740993\"", "1,5 \"65535\" | \"65535\"",
                             "2,5 \"40000\" | \"40000\"", "1,6 \"2155\" | \"2155\""})
        EXPECT_TRUE(has_line(g, line)) << line << "\n" << g;
}

// Spatial values are bytes: the binary marker, or with BLOBs as text their
// hexadecimal form, never the bytes read as characters.
TEST_P(xls_conversion, spatial_values_are_binary)
{
    sql("CREATE TABLE places (id INT, p POINT, g GEOMETRY);"
        "INSERT INTO places VALUES (1, ST_GeomFromText('POINT(1 2)'), ST_GeomFromText('LINESTRING(0 0,1 1)')),"
        "(2, NULL, NULL)");
    convert({u"places"});
    EXPECT_TRUE(errors.empty()) << errors.front();
    const std::string d = dump(book);
    EXPECT_TRUE(has_line(d, "1,1 text \"<Binary Field>\"")) << d;
    EXPECT_TRUE(has_line(d, "1,2 text \"<Binary Field>\"")) << d;
    EXPECT_EQ(d.find("\n2,1 "), std::string::npos) << d;

    engine.set_blob_as_text(true);
    convert({u"places"});
    engine.set_blob_as_text(false);
    const std::string t = dump(book);
    // SRID 0, then the well-known binary of POINT(1 2), little-endian.
    EXPECT_TRUE(has_line(t, "1,1 text \"0x000000000101000000000000000000F03F0000000000000040\"")) << t;
    EXPECT_NE(t.find("1,2 text \"0x000000000102000000"), std::string::npos) << t;
}

// With BLOBs as text a cell holds the bytes' text only when that text is
// printable and cannot be taken for the hexadecimal form; otherwise the
// hexadecimal form: a reader can always tell which.
TEST_P(xls_conversion, binary_as_text_is_never_ambiguous)
{
    sql("CREATE TABLE bytes (id INT, b VARBINARY(20), a BINARY(4));"
        "INSERT INTO bytes VALUES (1, '0x12', x'0A000001'), (2, x'12', 'abcd'), (3, 'plain text', x'C3A97A7A'),"
        "(4, x'FF', x'0909090A')");
    engine.set_blob_as_text(true);
    convert({u"bytes"});
    engine.set_blob_as_text(false);
    const std::string d = dump(book);
    for (const char* line :
         {"1,1 text \"0x30783132\"", "1,2 text \"0x0A000001\"", "2,1 text \"0x12\"", "2,2 text \"abcd\"",
          "3,1 text \"plain text\"", "3,2 text \"ézz\"", "4,1 text \"0xFF\"", "4,2 text \"\\t\\t\\t\\n\""})
        EXPECT_TRUE(has_line(d, line)) << line << "\n" << d;
}

// A fraction of a second stays in the cell, cut to the millisecond a sheet
// shows and never carried into the next second, minute or day; a value at
// the end of a type's range stays inside it. Texts keep every digit.
TEST_P(xls_conversion, fractions_of_a_second_are_kept_and_never_rounded_across_a_field)
{
    sql("CREATE TABLE frac (id INT, t TIME(3), dt DATETIME(6), ts TIMESTAMP(6) NULL DEFAULT NULL, plain DATETIME);"
        "SET time_zone = '+00:00';"
        "INSERT INTO frac VALUES (1, '12:34:56.500', '2024-01-02 23:59:59.999999', '2038-01-19 03:14:07.999999', "
        "'2024-01-02 10:00:00'),"
        "(2, '23:59:59.999', '2024-01-02 00:00:00.250000', NULL, NULL)");
    convert({u"frac"});
    EXPECT_TRUE(errors.empty()) << errors.front();
    const std::string d = dump(book);
    const std::string g = xls_test::ss_dump(path(book));
    // The serial numbers: 12:34:56.5 is 45296.5 seconds of 86400.
    const auto serial_of = [&d](const std::string& cell) {
        const auto at = d.find("\n" + cell + " date ");
        if (at == std::string::npos)
            return -1.0;
        const std::string line = d.substr(at + 1, d.find('\n', at + 1) - at - 1);
        // "R,C date Y-M-D h:m:s SERIAL ..."
        std::size_t p = 0;
        for (int field = 0; field < 4; ++field)
            p = line.find(' ', p) + 1;
        return std::stod(line.substr(p));
    };
    // Cut to the millisecond a sheet shows (as near as a double holds it:
    // a few microseconds at most, 5e-11 days), never rounded up.
    EXPECT_NEAR(serial_of("1,1"), 45296.5 / 86400, 5e-11) << d;
    EXPECT_NEAR(serial_of("2,1"), 86399.999 / 86400, 5e-11) << d;
    EXPECT_NEAR(serial_of("1,2"), 45293 + 86399.999 / 86400, 5e-11) << d;
    EXPECT_NEAR(serial_of("2,2"), 45293 + 0.25 / 86400, 5e-11) << d;
    EXPECT_NEAR(serial_of("1,3"), 50424 + (3 * 3600 + 14 * 60 + 7.999) / 86400, 5e-11) << d;
    EXPECT_NEAR(serial_of("1,4"), 45293 + 10.0 / 24, 5e-11) << d;
    // Shown without carrying into the next second.
    for (const char* shown : {"1,1 ", "1,2 ", "1,3 "}) {
        const auto at = g.find(std::string("\n") + shown);
        ASSERT_NE(at, std::string::npos) << shown << "\n" << g;
        const std::string line = g.substr(at + 1, g.find('\n', at + 1) - at - 1);
        EXPECT_EQ(line.find(":57"), std::string::npos) << line;
        EXPECT_EQ(line.find("03:14:08"), std::string::npos) << line;
        EXPECT_EQ(line.find("2024/01/03"), std::string::npos) << line;
    }
}

// Dates as text are the server's own text for the column's type; zero dates
// keep theirs. Without it a zero date is an empty cell.
TEST_P(xls_conversion, dates_as_text_are_the_servers_text)
{
    sql("CREATE TABLE dt (id INT, d DATE, t TIME, t3 TIME(3), m DATETIME, m6 DATETIME(6), early DATETIME(6));"
        "INSERT INTO dt VALUES (1, '2001-02-03', '12:34:56', '01:02:03.500', '2001-02-03 00:00:00', "
        "'2001-02-03 04:05:06.123456', '1850-06-01 10:20:30.123456'),"
        "(2, '0000-00-00', '-12:00:00', '838:59:59.000', '0000-00-00 00:00:00', '0000-00-00 00:00:00.000000', "
        "'1899-12-31 23:59:59.000000')");
    conv.set_dates_to_strings(true);
    convert({u"dt"});
    EXPECT_TRUE(errors.empty()) << errors.front();
    const std::string d = dump(book);
    for (const char* line : {"1,1 text \"2001-02-03\"", "1,2 text \"12:34:56\"", "1,3 text \"01:02:03.500\"",
                             "1,4 text \"2001-02-03 00:00:00\"", "1,5 text \"2001-02-03 04:05:06.123456\"",
                             "1,6 text \"1850-06-01 10:20:30.123456\"", "2,1 text \"0000-00-00\"",
                             "2,2 text \"-12:00:00\"", "2,3 text \"838:59:59.000\"", "2,4 text \"0000-00-00 00:00:00\"",
                             "2,5 text \"0000-00-00 00:00:00.000000\"", "2,6 text \"1899-12-31 23:59:59.000000\""})
        EXPECT_TRUE(has_line(d, line)) << line << "\n" << d;

    // As dates: a zero date is no cell, a day before the sheet's first keeps
    // the server's whole text (its time and fraction), said once; a
    // negative duration stays text, said once.
    conv.set_dates_to_strings(false);
    convert({u"dt"});
    const std::string e = dump(book);
    EXPECT_TRUE(has_line(e, "1,6 text \"1850-06-01 10:20:30.123456\"")) << e;
    EXPECT_TRUE(has_line(e, "2,6 text \"1899-12-31 23:59:59.000000\"")) << e;
    EXPECT_TRUE(has_line(e, "2,2 text \"-12:00:00\"")) << e;
    for (const char* none : {"\n2,1 ", "\n2,4 ", "\n2,5 "})
        EXPECT_EQ(e.find(none), std::string::npos) << none << "\n" << e;
    const std::vector<std::string> expected = {
        "dt, column t: 1 negative time(s), which a sheet cannot show as times, are written as text (a sum of the "
        "column leaves them out).",
        "dt, column early: 2 date(s) before 1900-01-01, which a sheet cannot hold as dates, are written as the "
        "server's text."};
    EXPECT_EQ(errors, expected);
}

// Excel 5.0 writes sheet names in one code page: names it cannot hold come
// out alike, and are made unique there, so no sheet's rows are lost.
TEST_P(xls_conversion, names_alike_in_the_code_page_still_name_sheets_of_their_own)
{
    // The Thai name comes first and takes the code page: the Korean ones,
    // which it lacks, come out alike.
    sql("CREATE TABLE `ลาว` (a INT) CHARACTER SET utf8mb4; INSERT INTO `ลาว` VALUES (0);"
        "CREATE TABLE `조선` (a INT) CHARACTER SET utf8mb4; INSERT INTO `조선` VALUES (1);"
        "CREATE TABLE `한국` (a INT) CHARACTER SET utf8mb4; INSERT INTO `한국` VALUES (2);");
    convert({u"ลาว", u"조선", u"한국"});
    const std::string d = dump(book);
    std::vector<std::string> sheets;
    for (std::size_t at = d.find("sheet \""); at != std::string::npos; at = d.find("\nsheet \"", at + 1)) {
        const std::size_t start = d.find('"', at) + 1;
        sheets.push_back(d.substr(start, d.find('"', start) - start));
    }
    const std::vector<std::string> expected =
        biff8() ? std::vector<std::string>{"ลาว", "조선", "한국"} : std::vector<std::string>{"ลาว", "__", "___2"};
    EXPECT_EQ(sheets, expected) << d;
    EXPECT_TRUE(has_line(sheet_part(d, expected[1]), "1,0 number 1.0")) << d;
    EXPECT_TRUE(has_line(sheet_part(d, expected[2]), "1,0 number 2.0")) << d;
    const std::string g = xls_test::ss_dump(path(book));
    ASSERT_NE(g.find("sheet 2\n"), std::string::npos) << g;
    EXPECT_TRUE(has_line(g.substr(g.find("sheet 2\n")), "1,0 \"2\" | \"2\"")) << g;
}

// Under a Turkish locale "INFO" and "info" are still one name to every part
// of the program: each table gets a sheet of its own, none written into
// another's.
TEST_P(xls_conversion, names_differing_in_case_get_sheets_of_their_own_in_a_turkish_locale)
{
    sql("CREATE TABLE `INFO` (a INT); INSERT INTO `INFO` VALUES (1);"
        "CREATE TABLE `info` (b INT); INSERT INTO `info` VALUES (2);");
    const std::string before = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "tr_TR.UTF-8"), nullptr) << "scripts/install-deps makes tr_TR.UTF-8";
    convert({u"INFO", u"info"});
    std::setlocale(LC_ALL, before.c_str());
    EXPECT_TRUE(errors.empty()) << errors.front();
    const std::string d = dump(book);
    const std::string first = sheet_part(d, "INFO");
    EXPECT_NE(first.find("rows=2 cols=1"), std::string::npos) << d;
    EXPECT_TRUE(has_line(first, "1,0 number 1.0")) << d;
    // The other sheet, under its own header.
    const auto second = d.find("sheet \"info");
    ASSERT_NE(second, std::string::npos) << d;
    const std::string rest = d.substr(second);
    EXPECT_NE(rest.find("rows=2 cols=1"), std::string::npos) << d;
    EXPECT_TRUE(has_line(rest, "0,0 text \"b\"")) << d;
    EXPECT_TRUE(has_line(rest, "1,0 number 2.0")) << d;
}

// A sheet is never written into twice: a second item for a name the
// workbook already holds (letter case aside) is an error of that item, and
// the first sheet keeps its rows alone.
TEST_P(xls_conversion, a_sheet_the_workbook_holds_is_never_reused)
{
    sql("CREATE TABLE one (a INT); INSERT INTO one VALUES (1);"
        "CREATE TABLE two (b INT); INSERT INTO two VALUES (2)");
    const std::unique_ptr<udb_database> source = engine.open_db(scratch.wname(), 1);
    const std::unique_ptr<udb_recordset> first = source->get_table(u"one", 1);
    conv.convert_table(*first, u"Sheet", *conv.make_columns(*first));
    const std::unique_ptr<udb_recordset> second = source->get_table(u"two", 1);
    try {
        conv.convert_table(*second, u"SHEET", *conv.make_columns(*second));
        ADD_FAILURE() << "the second item was written into the first one's sheet";
    } catch (const tk_exception& e) {
        EXPECT_EQ(e.level(), tk_level_item);
        EXPECT_EQ(std::string(e.message()),
                  "The workbook already holds a sheet named 'SHEET': the item is not written into it.");
    }
    conv.writer().flush();
    const std::string d = dump(book);
    EXPECT_NE(d.find("sheet \"Sheet\" rows=2 cols=1"), std::string::npos) << d;
    EXPECT_TRUE(has_line(d, "0,0 text \"a\"")) << d;
    EXPECT_EQ(d.find("0,0 text \"b\""), std::string::npos) << d;
    EXPECT_EQ(d.find("number 2.0"), std::string::npos) << d;
}

// What a user sees of numbers and dates: a DECIMAL its scale, integers
// their digits (never an exponent), ZEROFILL its leading zeros, a year its
// four digits, a column declared with fractions of a second its
// milliseconds, others whole seconds; every data cell, dates too,
// vertically centred like the rest of the row.
TEST_P(xls_conversion, number_and_date_formats_show_values_as_the_server_does)
{
    sql("CREATE TABLE shown (price DECIMAL(10,2), whole BIGINT, zf INT(5) ZEROFILL, yr YEAR, t3 TIME(3), "
        "m3 DATETIME(3), d DATE, m DATETIME, f DOUBLE);"
        "INSERT INTO shown VALUES (12.50, 123456789012345, 42, 2004, '12:34:56.500', '2024-01-02 03:04:05.678', "
        "'2024-01-02', '2024-01-02 03:04:05', 0.5),"
        "(0.00, 1, 123456, 0, '25:00:00.250', '2024-01-02 00:00:00.000', NULL, NULL, 1e20)");
    convert({u"shown"});
    EXPECT_TRUE(errors.empty()) << errors.front();
    const std::string d = dump(book, "--formatting");
    const std::vector<std::pair<std::string, std::string>> formats = {
        {"1,0 number 12.5 ", "fmt=\"0.00\""},           {"2,0 number 0.0 ", "fmt=\"0.00\""},
        {"1,1 number 123456789012345.0 ", "fmt=\"0\""}, {"1,2 number 42.0 ", "fmt=\"00000\""},
        {"1,3 number 2004.0 ", "fmt=\"0000\""},         {"2,3 number 0.0 ", "fmt=\"0000\""},
        {"1,4 date ", "fmt=\"[h]:mm:ss.000\""},         {"1,5 date ", "fmt=\"yyyy\\\\-mm\\\\-dd\\\\ hh:mm:ss.000\""},
        {"1,6 date ", "fmt=\"yyyy\\\\-mm\\\\-dd\""},    {"1,7 date ", "fmt=\"yyyy\\\\-mm\\\\-dd\\\\ hh:mm:ss\""},
        {"1,8 number 0.5 ", "fmt=\"General\""}};
    for (const auto& [cell, fmt] : formats) {
        const auto at = d.find("\n" + cell);
        ASSERT_NE(at, std::string::npos) << cell << "\n" << d;
        const std::string line = d.substr(at + 1, d.find('\n', at + 1) - at - 1);
        EXPECT_NE(line.find(fmt), std::string::npos) << line;
        EXPECT_NE(line.find("valign=1"), std::string::npos) << line;
    }
    const std::string g = xls_test::ss_dump(path(book));
    for (const char* line :
         {"1,0 \"12.5\" | \"12.50\"", "2,0 \"0\" | \"0.00\"", "1,1 \"123456789012345\" | \"123456789012345\"",
          "1,2 \"42\" | \"00042\"", "2,2 \"123456\" | \"123456\"", "1,3 \"2004\" | \"2004\"", "2,3 \"0\" | \"0000\"",
          "1,4 \"12:34:56.500\" | \"12:34:56.500\"", "2,4 \"25:00:00.250\" | \"25:00:00.250\"",
          "1,5 \"2024/01/02 03:04:05.678\" | \"2024-01-02 03:04:05.678\"",
          "1,7 \"2024/01/02 03:04:05\" | \"2024-01-02 03:04:05\""})
        EXPECT_TRUE(has_line(g, line)) << line << "\n" << g;
}

// A workbook smaller than the compound file's mini-stream cut-off keeps its
// workbook stream in regular sectors, as the empty workbooks do.
TEST_P(xls_conversion, a_small_workbook_keeps_its_stream_out_of_the_mini_stream)
{
    if (xlsx())
        GTEST_SKIP() << "no compound file in an .xlsx workbook";
    sql("CREATE TABLE tiny (a INT); INSERT INTO tiny VALUES (1)");
    convert({u"tiny"});
    const std::string cmd =
        "/usr/bin/python3 -c \"import sys, xlrd.compdoc as c; d = c.CompDoc(open(sys.argv[1], 'rb').read()); "
        "print([(e.name, e.tot_size >= d.min_size_std_stream) for e in d.dirlist if e.name in "
        "('Workbook', 'Book')])\" '" +
        path(book) + "'";
    std::FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[128] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(std::string(buf, n), biff8() ? "[('Workbook', True)]\n" : "[('Book', True)]\n");
    EXPECT_TRUE(has_line(dump(book), "1,0 number 1.0"));
}

INSTANTIATE_TEST_SUITE_P(xls, xls_conversion, ::testing::Values(xls_ver_50, xls_ver_80, xls_ver_2007),
                         [](const auto& info) { return format_name(info.param); });

// ---- the source fixture, read back by two readers -------------------------------

class fixture_conversion : public ::testing::TestWithParam<int>, public conversion_fixture {
protected:
    fixture_conversion() : conversion_fixture(GetParam(), "sql_source.sql") {}
};

// A line of a dump that begins with the given text.
bool has_cell(const std::string& dump, const std::string& start)
{
    return dump.find("\n" + start) != std::string::npos;
}

// Every value of the table "faithful" as the server holds it, in both
// formats, as xlrd and gnumeric read it: numbers for BIT(n > 1) and the
// server's FLOAT text, no cell for a zero date, text for what a sheet has no
// date of and for integers beyond 2^53, dates to the millisecond, durations
// as elapsed times, date formats by the column's type, DECIMALs beyond 28
// digits as doubles shown with their scale.
TEST_P(fixture_conversion, every_value_reads_back_as_the_server_holds_it)
{
    convert({u"faithful", u"durations"});
    // What a sheet cannot hold as it is, once per column.
    const std::vector<std::string> expected = {
        "durations, column tm: 2 negative time(s), which a sheet cannot show as times, are written as text (a sum "
        "of the column leaves them out).",
        "faithful, column b64: 2 integer(s) beyond 2^53, which a cell's number cannot hold exactly, are written as "
        "text with every digit.",
        "faithful, column d: 1 date(s) before 1900-01-01, which a sheet cannot hold as dates, are written as the "
        "server's text.",
        "faithful, column tm: 1 negative time(s), which a sheet cannot show as times, are written as text (a sum of "
        "the column leaves them out).",
        "faithful, column dec65: 2 decimal(s) of more than 15 significant digits are numbers rounded to 15 digits.",
        "faithful, column dec0: 1 decimal(s) of more than 15 significant digits are numbers rounded to 15 digits."};
    EXPECT_EQ(errors, expected);

    const std::string x = dump(book, "--formatting");
    const std::string faithful = sheet_part(x, "faithful");
    const std::string date = " fmt=\"yyyy\\\\-mm\\\\-dd\"";
    const std::string date_time = " fmt=\"yyyy\\\\-mm\\\\-dd\\\\ hh:mm:ss\"";
    const std::string time_of_day = " fmt=\"hh:mm:ss\"";
    const std::string elapsed = " fmt=\"[h]:mm:ss\"";
    // DATETIME(6) shows its milliseconds.
    const std::string date_time_ms = " fmt=\"yyyy\\\\-mm\\\\-dd\\\\ hh:mm:ss.000\"";
    const std::vector<std::string> cells = {
        "0,5 text \"d\"",
        "1,1 bool 1 ",
        "1,2 number 1.0 ",
        "2,2 number 256.0 ",
        "3,2 number 65535.0 ",
        "1,3 text \"18446744073709551615\"",
        "3,3 text \"9007199254740993\"",
        "1,4 number 12345.7 ",
        "2,4 number 0.1 ",
        "3,4 number -1.5 ",
        "2,5 text \"2004-00-15\"",
        "2,6 text \"2004-01-00 10:00:00.000000\"",
        "3,5 text \"1850-06-01\"",
        // Every format holds the double itself, 17 digits in an .xlsx
        // package where it needs them.
        "3,6 date 9999-12-31 23:59:59.999 2958465.9999999884 ",
        "4,5 date 2024-02-29 00:00:00 45351.0 xf=24",
        "4,6 date 2024-02-29 00:00:00 45351.0 ",
        "2,7 date 2020-01-01 00:00:00 43831.0 xf=26",
        "1,8 date 1900-01-01 01:00:00 1.0416666666666667 xf=27",
        "2,8 text \"-01:30:00\"",
        "3,8 date 1900-02-03 22:59:59 34.958321759259256 xf=27",
        "4,8 date 0000-00-00 12:00:00 0.5 xf=25",
        "1,9 number 1e+35 ",
        "1,10 number 1.2e+37 ",
        "2,9 number -1e-30 ",
        "3,9 number 1.5 ",
        "2,10 number -1.0 ",
        "1,11 text \"ab\\u0000cd\"",
        "1,12 text \"<Binary Field>\"",
        "1,14 text \"<Binary Field>\"",
    };
    for (const std::string& line : cells)
        EXPECT_TRUE(has_cell(faithful, cell(line))) << line << "\n" << faithful;
    for (const auto& [cell, fmt] : std::vector<std::pair<std::string, std::string>>{{"3,6 ", date_time_ms},
                                                                                    {"4,5 ", date},
                                                                                    {"4,6 ", date_time_ms},
                                                                                    {"1,8 ", elapsed},
                                                                                    {"4,8 ", time_of_day}}) {
        const auto at = faithful.find("\n" + cell);
        ASSERT_NE(at, std::string::npos) << cell;
        const std::string line = faithful.substr(at + 1, faithful.find('\n', at + 1) - at - 1);
        EXPECT_NE(line.find(fmt), std::string::npos) << line;
    }
    for (const char* none : {"1,5 ", "1,6 ", "1,7 "})
        EXPECT_FALSE(has_cell(faithful, none)) << none << " is a zero date or NULL: no cell";

    const std::string durations = sheet_part(x, "durations");
    for (const std::string& cell : std::vector<std::string>{
             "1,1 date 0000-00-00 12:34:56 0.5242592592592593 xf=25",
             "2,1 date 1900-01-01 01:00:00 1.0416666666666667 xf=27", "3,1 text \"-01:30:00\"",
             "4,1 date 1900-02-03 22:59:59 34.958321759259256 xf=27", "5,1 text \"-838:59:59\"",
             "6,1 date 0000-00-00 00:00:00 0.0 xf=25", "7,1 date 0000-00-00 23:59:59 0.999988425925926 xf=25"})
        EXPECT_TRUE(has_cell(durations, this->cell(cell))) << cell << "\n" << durations;

    // The second reader: durations (sheet 0) and faithful (sheet 1).
    const std::string g = xls_test::ss_dump(path(book));
    const std::string g_durations = g.substr(0, g.find("sheet 1\n"));
    const std::string g_faithful = g.substr(g.find("sheet 1\n"));
    for (const char* line :
         {"1,1 \"12:34:56\" | \"12:34:56\"", "2,1 \"25:00:00\" | \"25:00:00\"", "3,1 \"-01:30:00\" | \"-01:30:00\"",
          "4,1 \"838:59:59\" | \"838:59:59\"", "5,1 \"-838:59:59\" | \"-838:59:59\"", "6,1 \"00:00:00\" | \"00:00:00\"",
          "7,1 \"23:59:59\" | \"23:59:59\""})
        EXPECT_TRUE(has_line(g_durations, line)) << line << "\n" << g_durations;
    // gnumeric holds numbers in a wider type than a double: a BIFF cell's
    // double it shows with all its digits, an .xlsx cell's digits (those
    // that read back as the same double) it reads as they are written.
    const std::string last_moment = xlsx() ? "3,6 \"2958465.9999999884\" | \"9999-12-31 23:59:59.999\""
                                           : "3,6 \"2958465.9999999883585\" | \"9999-12-31 23:59:59.999\"";
    const std::string big_float =
        xlsx() ? "1,10 \"1.2E+37\" | \"11999999999999999999456343451989180416\""
               : "1,10 \"1.1999999999999999919E+37\" | \"11999999999999999918751838129509892096\"";
    for (const std::string& line :
         std::vector<std::string>{"1,1 \"TRUE\" | \"TRUE\"",
                                  "1,2 \"1\" | \"1\"",
                                  "2,2 \"256\" | \"256\"",
                                  "3,2 \"65535\" | \"65535\"",
                                  "3,3 \"9007199254740993\" | \"9007199254740993\"",
                                  "1,4 \"12345.7\" | \"12345.7\"",
                                  "2,4 \"0.1\" | \"0.1\"",
                                  "2,5 \"2004-00-15\" | \"2004-00-15\"",
                                  "2,6 \"2004-01-00 10:00:00.000000\" | \"2004-01-00 10:00:00.000000\"",
                                  "3,5 \"1850-06-01\" | \"1850-06-01\"",
                                  last_moment,
                                  "4,5 \"2024/02/29\" | \"2024-02-29\"",
                                  "4,6 \"2024/02/29\" | \"2024-02-29 00:00:00.000\"",
                                  "2,7 \"2020/01/01\" | \"2020-01-01 00:00:00\"",
                                  "1,8 \"25:00:00\" | \"25:00:00\"",
                                  "2,8 \"-01:30:00\" | \"-01:30:00\"",
                                  "3,8 \"838:59:59\" | \"838:59:59\"",
                                  "4,8 \"12:00:00\" | \"12:00:00\"",
                                  big_float,
                                  "3,9 \"1.5\" | \"1.500000000000000000000000000000\"",
                                  "2,10 \"-1\" | \"-1\"",
                                  "1,12 \"<Binary Field>\" | \"<Binary Field>\""})
        EXPECT_TRUE(has_line(g_faithful, line)) << line << "\n" << g_faithful;
    for (const char* none : {"\n1,5 ", "\n1,6 ", "\n1,7 "})
        EXPECT_EQ(g_faithful.find(none), std::string::npos) << none;
}

// Binary strings with BLOB to text: their text when it is valid UTF-8, their
// hexadecimal form otherwise; a 16 MB LONGBLOB too, never an empty cell.
TEST_P(fixture_conversion, binary_values_as_text_are_never_empty)
{
    engine.set_blob_as_text(true);
    sql("CREATE TABLE huge (n INT, b LONGBLOB);"
        "INSERT INTO huge VALUES (1, REPEAT(x'FF', 16000000)); INSERT INTO huge VALUES (2, REPEAT('a', 16000000))");
    convert({u"faithful", u"huge"});
    const std::size_t limit = biff8() ? 32767 : 255;
    // What "faithful" holds that a sheet cannot, then the cut texts of "huge".
    ASSERT_EQ(errors.size(), 6u) << errors.back();
    EXPECT_EQ(errors[5], "huge, column b: 2 text(s) longer than a cell holds were cut to " + std::to_string(limit) +
                             " characters.");
    const std::string x = dump(book);
    const std::string faithful = sheet_part(x, "faithful");
    for (const char* cell :
         {"1,12 text \"é\"", "1,13 text \"0xFF00\"", "1,14 text \"plain\"", "1,15 text \"0x00FF\"", "2,13 text \"AB\"",
          "2,14 text \"0xC3\"", "2,15 text \"text\"", "3,12 text \"ascii\"", "3,13 text \"0x0000\""})
        EXPECT_TRUE(has_cell(faithful, cell)) << cell << "\n" << faithful;
    const std::string huge = sheet_part(x, "huge");
    EXPECT_TRUE(has_cell(huge, "1,1 text \"0xFFFFFFFF")) << huge.substr(0, 300);
    EXPECT_TRUE(has_cell(huge, "2,1 text \"" + std::string(limit, 'a') + "\"")) << huge.substr(0, 300);

    const std::string g = xls_test::ss_dump(path(book));
    for (const char* line : {"1,12 \"é\" | \"é\"", "1,13 \"0xFF00\" | \"0xFF00\"", "2,14 \"0xC3\" | \"0xC3\"",
                             "1,15 \"0x00FF\" | \"0x00FF\""})
        EXPECT_TRUE(has_line(g, line)) << line;
    EXPECT_NE(g.find("1,1 \"0xFFFFFFFF"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(xls, fixture_conversion, ::testing::Values(xls_ver_50, xls_ver_80, xls_ver_2007),
                         [](const auto& info) { return format_name(info.param); });

// What a user sees: each column's own name in the header (a clash, which a
// server's own names never make, is the DAO tests'), a frozen header row in a
// sheet without rows, number columns wide enough for their values.
TEST_P(xls_conversion, the_header_shows_each_columns_own_name)
{
    sql("CREATE TABLE named (`a.b` INT, ` sp` INT, `x!y` INT, `[z]` INT, `grave``` INT);"
        "INSERT INTO named VALUES (1, 2, 3, 4, 5); CREATE TABLE nothing (a INT)");
    convert({u"named", u"nothing"});
    EXPECT_TRUE(errors.empty()) << errors.front();
    const std::string d = dump(book);
    const std::string named = sheet_part(d, "named");
    for (const char* cell : {"0,0 text \"a.b\"", "0,1 text \" sp\"", "0,2 text \"x!y\"", "0,3 text \"[z]\"",
                             "0,4 text \"grave`\"", "1,4 number 5.0"})
        EXPECT_TRUE(has_line(named, cell)) << cell << "\n" << named;
    EXPECT_NE(d.find("sheet \"nothing\" rows=1 cols=1 frozen=1"), std::string::npos) << d;
    const std::string g = xls_test::ss_dump(path(book));
    for (const char* line : {"0,0 \"a.b\" | \"a.b\"", "0,1 \" sp\" | \" sp\"", "0,3 \"[z]\" | \"[z]\""})
        EXPECT_TRUE(has_line(g, line)) << line << "\n" << g;
}

// Excel 5.0 stores text in one code page: the one that holds the most of the
// workbook's text, and what it cannot hold is said once per item.
TEST_P(xls_conversion, excel_5_takes_the_code_page_that_holds_the_most_text_and_says_what_is_lost)
{
    // A character beyond the first 65 536 (two UTF-16 units) counts once.
    sql("CREATE TABLE cg (id INT, t VARCHAR(20)) CHARACTER SET utf8mb4;"
        "INSERT INTO cg VALUES (1, 'Привет'), (2, 'Ελληνικά'), (3, 'Ελληνικά'), (4, 'Ελληνικά'), (5, 'a😀')");
    convert({u"cg"});
    const std::string full = xls_test::xlrd_dump(path(book));
    const std::string d = xls_test::body_of(full);
    EXPECT_TRUE(has_line(d, "2,1 text \"Ελληνικά\"")) << d;
    if (biff8()) {
        EXPECT_TRUE(errors.empty()) << errors.front();
        EXPECT_TRUE(has_line(d, "1,1 text \"Привет\"")) << d;
        return;
    }
    EXPECT_EQ(full.rfind("book codepage=1253 ", 0), 0u) << full.substr(0, 60);
    EXPECT_TRUE(has_line(d, "1,1 text \"??????\"")) << d;
    EXPECT_TRUE(has_line(d, "5,1 text \"a?\"")) << d;
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "cg: 7 character(s) cannot be stored in the code page of the workbook out.xls (1253) and are "
                         "shown as \"?\": the MS Excel 2000 format keeps them.");
    const std::string g = xls_test::ss_dump(path(book));
    EXPECT_TRUE(has_line(g, "4,1 \"Ελληνικά\" | \"Ελληνικά\"")) << g;
}

// A text cut to a cell's limit ends before a character that would not fit
// whole: never on the first half of a surrogate pair.
TEST_P(xls_conversion, a_cut_text_never_ends_in_half_a_character)
{
    sql("CREATE TABLE cut (id INT, t TEXT) CHARACTER SET utf8mb4;"
        "INSERT INTO cut VALUES (1, CONCAT(REPEAT('x', 254), '😀z')), (2, CONCAT(REPEAT('x', 32766), '😀z'))");
    convert({u"cut"});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], biff8() ? "cut, column t: 1 text(s) longer than a cell holds were cut to 32767 characters."
                                 : "cut, column t: 2 text(s) longer than a cell holds were cut to 255 characters.");
    const std::string d = dump(book);
    const std::string first = biff8() ? std::string(254, 'x') + "😀z" : std::string(254, 'x');
    const std::string second = biff8() ? std::string(32766, 'x') : std::string(255, 'x');
    EXPECT_TRUE(has_line(d, "1,1 text \"" + first + "\"")) << d.substr(0, 400);
    EXPECT_TRUE(has_line(d, "2,1 text \"" + second + "\""));
}

TEST_P(xls_conversion, number_columns_are_wide_enough_for_their_values)
{
    sql("CREATE TABLE n (big DOUBLE, frac DOUBLE, id BIGINT);"
        "INSERT INTO n VALUES (1800000000000, 123456789.123, 1800000000000), (1, 2, 3)");
    convert({u"n"});
    const std::string d = dump(book);
    // 13 and 13 characters, and a little room: at least 14 character widths.
    const auto at = d.find("widths=");
    ASSERT_NE(at, std::string::npos);
    int width = 0;
    for (std::size_t p = at + 7; p < d.size() && d[p] != '\n'; ++p) {
        width = 0;
        while (p < d.size() && std::isdigit(static_cast<unsigned char>(d[p])))
            width = width * 10 + (d[p++] - '0');
        EXPECT_GE(width, 14 * 256) << d.substr(at, 40);
        if (d[p] == '\n')
            break;
    }
    // As gnumeric shows them with the column's width: whole, not 1.8E+12.
    const std::string g = xls_test::ss_dump(path(book));
    // gnumeric reads 123456789.123 from the .xlsx text as it is written.
    const std::string frac =
        xlsx() ? "1,1 \"123456789.123\" | \"123456789.123\"" : "1,1 \"123456789.12299999595\" | \"123456789.123\"";
    for (const std::string& line : std::vector<std::string>{"1,0 \"1800000000000\" | \"1800000000000\"", frac,
                                                            "1,2 \"1800000000000\" | \"1800000000000\""})
        EXPECT_TRUE(has_line(g, line)) << line << "\n" << g;
}

// ---- Excel 5.0 ----------------------------------------------------------------

class excel_50 : public ::testing::Test, public conversion_fixture {
protected:
    excel_50() : conversion_fixture(xls_ver_50) {}
};

// Excel 5.0 in East Asian languages: a workbook takes the double-byte code
// page that holds its sheet name and its text, and two readers read it. A
// character the code page lacks, a zero-width joiner too, is "?" and said.
TEST_F(excel_50, east_asian_text_takes_its_double_byte_code_page)
{
    const struct {
        const char* table;
        const char* text;
        int code_page;
    } cases[] = {
        {"日本語", "こんにちは世界", 932}, {"简体", "简体中文测试", 936}, {"한국어", "안녕하세요", 949},
        {"繁體", "繁體中文‧測試", 950},    {"polski", "Łódź", 1250},
    };
    for (const auto& c : cases) {
        const std::string table = c.table;
        const std::string text = c.text;
        sql("CREATE TABLE `" + table + "` (id INT, t VARCHAR(300)) CHARACTER SET utf8mb4;" + "INSERT INTO `" + table +
            "` VALUES (1, '" + text + "'), (2, CONCAT('" + text + "', _utf8mb4 0xE2808D, 'x')), (3, REPEAT(LEFT('" +
            text + "', 1), 200))");
        errors.clear();
        conv.selected_items().clear();
        convert({tk_utf8_to_u16(table)});
        // 200 characters of two bytes each: a cell holds the first 127 (254
        // of its 255 bytes), the rest is lost and said.
        const bool double_byte = c.code_page < 1000;
        std::string long_text;
        const std::size_t first_bytes = (static_cast<unsigned char>(text[0]) >= 0xE0) ? 3 : 2;
        for (int i = 0; i < (double_byte ? 127 : 200); ++i)
            long_text += text.substr(0, first_bytes);
        const std::vector<std::string> expected = {
            table + ": " + (double_byte ? "74" : "1") +
            " character(s) cannot be stored in the code page of the workbook out.xls (" + std::to_string(c.code_page) +
            ") and are shown as \"?\": the MS Excel 2000 format keeps them."};
        EXPECT_EQ(errors, expected) << table;
        const std::string full = xls_test::xlrd_dump(path(book));
        EXPECT_EQ(full.rfind("book codepage=" + std::to_string(c.code_page) + " ", 0), 0u) << full.substr(0, 60);
        EXPECT_NE(full.find("sheet \"" + table + "\""), std::string::npos) << full;
        EXPECT_TRUE(has_line(full, "1,1 text \"" + text + "\"")) << full;
        EXPECT_TRUE(has_line(full, "2,1 text \"" + text + "?x\"")) << full;
        EXPECT_TRUE(has_line(full, "3,1 text \"" + long_text + "\"")) << full;
        const std::string g = xls_test::ss_dump(path(book));
        EXPECT_TRUE(has_line(g, "1,1 \"" + text + "\" | \"" + text + "\"")) << g;
        EXPECT_TRUE(has_line(g, "2,1 \"" + text + "?x\" | \"" + text + "?x\"")) << g;
    }
}

// ---- full sheets --------------------------------------------------------------

class full_sheets : public ::testing::Test, public conversion_fixture {
protected:
    full_sheets() : conversion_fixture(xls_ver_50) {}

    // One row more than a sheet holds, and a few beyond.
    static constexpr int rows = 16384 + 119;

    void fill()
    {
        sql("CREATE TABLE digits (d INT); INSERT INTO digits VALUES (0),(1),(2),(3),(4),(5),(6),(7),(8),(9);"
            "CREATE TABLE big (n INT PRIMARY KEY, s VARCHAR(10));"
            "INSERT INTO big SELECT n, CONCAT('r', n) FROM (SELECT a.d * 10000 + b.d * 1000 + c.d * 100 + "
            "e.d * 10 + f.d AS n FROM digits a, digits b, digits c, digits e, digits f) x WHERE n BETWEEN 1 AND " +
            std::to_string(rows) +
            ";"
            "CREATE TABLE after (a INT); INSERT INTO after VALUES (1);"
            "CREATE TABLE tail (a INT); INSERT INTO tail VALUES (2)");
    }
    void touch(const std::string& name, const std::string& text) { std::ofstream(path(name)) << text; }
    static int rows_of(const std::string& dump, const std::string& sheet)
    {
        const std::string part = sheet_part(dump, sheet);
        const auto at = part.find(" rows=");
        return at == std::string::npos ? -1 : std::stoi(part.substr(at + 6));
    }
};

TEST_F(full_sheets, split_data_goes_on_in_companions_that_are_cleaned_and_patched)
{
    fill();
    touch("out.xls", "old");
    touch("out(1).xls", "old");
    touch("out(2).xls", "old");
    touch("out(4).xls", "keep");
    conv.set_split_data(true);
    convert({u"after", u"big", u"tail"});
    EXPECT_TRUE(errors.empty()) << errors.front();

    const std::string main_book = dump(book, "--formatting");
    EXPECT_EQ(rows_of(main_book, "big"), 16384);
    EXPECT_EQ(rows_of(main_book, "after"), 2);
    EXPECT_EQ(rows_of(main_book, "tail"), 2);
    const std::string first = dump("out(1).xls", "--formatting");
    EXPECT_EQ(rows_of(first, "big"), 1 + rows - 16383);
    const std::string part = sheet_part(first, "big");
    // The header again, patched like the destination's, then the next row.
    EXPECT_NE(part.find("0,0 text \"n\" xf=16 font=3 bold=1 halign=2 fill=1"), std::string::npos)
        << part.substr(0, 500);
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

// Each file of a split item chooses its own code page; what is reported
// is what each file lost, counted by the writer: the destination of Western
// letters loses none, the companion of Cyrillic ones only its Greek letter.
TEST_F(full_sheets, split_data_reports_what_each_file_lost_in_its_own_code_page)
{
    fill();
    sql("CREATE TABLE letters (n INT PRIMARY KEY, s VARCHAR(10)) CHARACTER SET utf8mb4;"
        "INSERT INTO letters SELECT n, IF(n < 16384, 'é', IF(n = " +
        std::to_string(rows) + ", 'Ω', 'Ж')) FROM big");
    conv.set_split_data(true);
    convert({u"letters"});
    const std::vector<std::string> expected = {
        "letters: 1 character(s) cannot be stored in the code page of the workbook out(1).xls (1251) and are "
        "shown as \"?\": the MS Excel 2000 format keeps them."};
    EXPECT_EQ(errors, expected);
    const std::string main_full = xls_test::xlrd_dump(path(book));
    const std::string companion_full = xls_test::xlrd_dump(path("out(1).xls"));
    EXPECT_EQ(main_full.rfind("book codepage=1252 ", 0), 0u) << main_full.substr(0, 60);
    EXPECT_EQ(companion_full.rfind("book codepage=1251 ", 0), 0u) << companion_full.substr(0, 60);
    EXPECT_TRUE(has_line(xls_test::body_of(main_full), "16383,1 text \"é\""));
    const std::string companion = xls_test::body_of(companion_full);
    EXPECT_TRUE(has_line(companion, "1,1 text \"Ж\"")) << companion.substr(0, 300);
    EXPECT_TRUE(has_line(companion, std::to_string(rows - 16383) + ",1 text \"?\"")) << companion.substr(0, 300);
}

// Every file of a split set says what its code page lost, whatever the
// order of the items: the destination is written when its sheet is full
// and read back for the items after it, and what its earlier items lost
// is still said then, by the names of those items.
TEST_F(full_sheets, every_file_of_a_split_set_reports_what_its_code_page_lost_whatever_the_order)
{
    fill();
    sql("CREATE TABLE a1 (s VARCHAR(10)) CHARACTER SET utf8mb4; INSERT INTO a1 VALUES ('Ж'), ('ab');"
        "CREATE TABLE m (n INT PRIMARY KEY, s VARCHAR(10)) CHARACTER SET utf8mb4;"
        "INSERT INTO m SELECT n, IF(n % 100 = 0, 'Жé', 'é') FROM big;"
        "CREATE TABLE z1 (s VARCHAR(10)) CHARACTER SET utf8mb4; INSERT INTO z1 VALUES ('Жx'), ('é')");
    conv.set_split_data(true);
    const auto lost = [](const std::string& item, int n, const std::string& file) {
        return item + ": " + std::to_string(n) + " character(s) cannot be stored in the code page of the workbook " +
               file + " (1252) and are shown as \"?\": the MS Excel 2000 format keeps them.";
    };
    const struct {
        std::vector<std::u16string> tables;
        std::vector<std::string> expected;
    } cases[] = {
        {{u"a1", u"m", u"z1"},
         {lost("a1", 1, "out.xls"), lost("m", 163, "out.xls"), lost("z1", 1, "out.xls"), lost("m", 2, "out(1).xls")}},
        {{u"m", u"z1"}, {lost("m", 163, "out.xls"), lost("z1", 1, "out.xls"), lost("m", 2, "out(1).xls")}},
        {{u"a1", u"m"}, {lost("a1", 1, "out.xls"), lost("m", 163, "out.xls"), lost("m", 2, "out(1).xls")}},
    };
    for (const auto& c : cases) {
        errors.clear();
        conv.selected_items().clear();
        convert(c.tables);
        EXPECT_EQ(errors, c.expected) << c.tables.size();
        const std::string d = xls_test::xlrd_dump(path(book));
        EXPECT_EQ(d.rfind("book codepage=1252 ", 0), 0u) << d.substr(0, 60);
        EXPECT_NE(d.find("\n100,1 text \"?é\"\n"), std::string::npos) << "m's letters in out.xls";
    }
}

TEST_F(full_sheets, without_split_data_the_first_row_that_does_not_fit_ends_the_item_once)
{
    fill();
    touch("out(1).xls", "old");
    convert({u"after", u"big", u"tail"});
    ASSERT_EQ(errors.size(), 1u) << errors.back();
    EXPECT_EQ(errors[0].rfind("big, record #16384: ", 0), 0u) << errors[0];
    const std::string d = dump(book);
    EXPECT_EQ(rows_of(d, "big"), 16384);
    EXPECT_EQ(rows_of(d, "tail"), 2) << "the next item is converted";
    // Companions are neither written nor cleaned without split data.
    std::ifstream old(path("out(1).xls"));
    std::string text;
    old >> text;
    EXPECT_EQ(text, "old");
}

// An .xlsx sheet holds 1 048 575 rows under its header: a longer table goes
// on in out(1).xlsx, and the items after it find their sheets back in
// out.xlsx, which this format cannot read back (it stays with the writer
// until the run's end). Without split data the first row beyond ends the
// item.
class full_sheets_2007 : public ::testing::Test, public conversion_fixture {
protected:
    full_sheets_2007() : conversion_fixture(xls_ver_2007) {}

    static constexpr int rows = 1048575 + 3;

    void fill()
    {
        sql("CREATE TABLE big (n INT) ENGINE=InnoDB; INSERT INTO big SELECT seq FROM seq_1_to_" + std::to_string(rows) +
            ";"
            "CREATE TABLE after (a INT); INSERT INTO after VALUES (1);"
            "CREATE TABLE tail (a INT); INSERT INTO tail VALUES (2)");
    }
    static int rows_of(const std::string& dump, const std::string& sheet)
    {
        const std::string part = sheet_part(dump, sheet);
        const auto at = part.find(" rows=");
        return at == std::string::npos ? -1 : std::stoi(part.substr(at + 6));
    }
};

TEST_F(full_sheets_2007, split_data_goes_on_in_an_xlsx_companion)
{
    fill();
    std::ofstream(path("out(1).xlsx")) << "old";
    std::ofstream(path("out(2).xlsx")) << "old";
    conv.set_split_data(true);
    convert({u"after", u"big", u"tail"});
    EXPECT_TRUE(errors.empty()) << errors.front();
    const std::string main_book = dump(book, "--max-rows 2");
    EXPECT_EQ(rows_of(main_book, "big"), 1048576);
    EXPECT_EQ(rows_of(main_book, "after"), 2);
    EXPECT_EQ(rows_of(main_book, "tail"), 2);
    EXPECT_TRUE(has_line(sheet_part(main_book, "tail"), "1,0 number 2.0")) << main_book;
    const std::string first = dump("out(1).xlsx", "--formatting");
    EXPECT_EQ(rows_of(first, "big"), 1 + rows - 1048575);
    EXPECT_NE(first.find("0,0 text \"n\" bold=1 halign=2 fill=1 border=1"), std::string::npos) << first;
    EXPECT_NE(first.find("1,0 number 1048576.0"), std::string::npos) << first;
    EXPECT_NE(first.find("3,0 number 1048578.0"), std::string::npos) << first;
    EXPECT_FALSE(std::filesystem::exists(path("out(2).xlsx")));
    const std::string g = xls_test::ss_dump(path("out(1).xlsx"));
    EXPECT_TRUE(has_line(g, "3,0 \"1048578\" | \"1048578\"")) << g;
}

TEST_F(full_sheets_2007, without_split_data_the_first_row_beyond_ends_the_item)
{
    fill();
    convert({u"big", u"tail"});
    ASSERT_EQ(errors.size(), 1u) << errors.back();
    EXPECT_EQ(errors[0].rfind("big, record #1048576: ", 0), 0u) << errors[0];
    const std::string d = dump(book, "--max-rows 1");
    EXPECT_EQ(rows_of(d, "big"), 1048576);
    EXPECT_EQ(rows_of(d, "tail"), 2);
    EXPECT_FALSE(std::filesystem::exists(path("out(1).xlsx")));
}

} // namespace
