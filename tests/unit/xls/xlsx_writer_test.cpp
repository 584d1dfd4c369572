// The Excel 2007 writer: a workbook's sheets and rows written through
// libxlsxwriter and read back by openpyxl and gnumeric; its limits; and
// what it leaves when the disk or the temporary folder fails it.
#include "xls/errors.h"
#include "xls/workbook.h"
#include "xls/xlsx_writer.h"

#include "unit/xls/workbook_test_util.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

using xls::biff_version;
using xls::cell_value;
using xls::column_def;
using xls::workbook;

cell_value num(double d)
{
    cell_value v;
    v.kind = cell_value::number;
    v.num = d;
    return v;
}
cell_value boolean(bool b)
{
    cell_value v;
    v.kind = cell_value::boolean;
    v.flag = b;
    return v;
}
cell_value date(double d, xls::date_form f = xls::date_form::by_value)
{
    cell_value v;
    v.kind = cell_value::date;
    v.num = d;
    v.form = f;
    return v;
}
cell_value text(std::u16string s)
{
    cell_value v;
    v.kind = cell_value::text;
    v.str = std::move(s);
    return v;
}

std::vector<column_def> columns(std::initializer_list<const char16_t*> names)
{
    std::vector<column_def> out;
    for (const char16_t* n : names)
        out.push_back({n, {}});
    return out;
}

bool has_line(const std::string& text, const std::string& line) { return text.find(line + "\n") != std::string::npos; }

std::size_t files_in(const std::filesystem::path& dir)
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir))
        ++n;
    return n;
}

TEST(xlsx_book, cells_formats_and_properties_read_back_by_two_readers)
{
    workbook book(biff_version::ooxml);
    book.title = u"shop";
    std::vector<column_def> cols = columns({u"id", u"name", u"ok", u"born", u"price", u"at", u"took"});
    cols[4].format = "0.00";
    ASSERT_EQ(book.add_sheet(u"Ünïcødé 東京", cols), 0);
    ASSERT_EQ(book.add_sheet(u"second", columns({u"x"})), 0);
    xls::sheet& sh = book.sheet_at(0);
    // 2024-02-29 (OLE 45351), 13:45 on it, 25 hours elapsed.
    ASSERT_EQ(book.append_row(sh, std::vector{num(1), text(u"Zoë\nline"), boolean(true), date(45351), num(12.5),
                                              date(45351 + 13.75 / 24, xls::date_form::date_time),
                                              date(25.0 / 24, xls::date_form::elapsed)}),
              0);
    ASSERT_EQ(book.append_row(sh, std::vector{num(-2.25), text(u"東京 😀"), boolean(false), cell_value{}, num(1e15),
                                              cell_value{}, date(0.5, xls::date_form::elapsed)}),
              0);
    ASSERT_EQ(book.append_row(book.sheet_at(1), std::vector{text(std::u16string(32767, u'x'))}), 0);

    xls_test::temp_dir dir;
    const std::string path = dir.file("b.xlsx");
    const xls::file_error e = xlsx::save_workbook(path, book);
    ASSERT_EQ(e.number, 0) << e.subject;
    // Private to its owner while it is new, as the BIFF workbooks.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // Its own style numbers left out, as the BIFF ones are by the tests of
    // the conversion.
    const std::string d = xls_test::without_fields(xls_test::xlrd_dump(path, "--formatting"), {" xf=", " font="});
    const std::string first = d.substr(0, d.find("\nsheet \"second\"") + 1);
    // Widths as the BIFF writer sets them: at least 6 characters, 2 more.
    EXPECT_NE(d.find("sheet \"Ünïcødé 東京\" rows=3 cols=7 frozen=1 widths=2048,2048,2048,3072,5632,5376,2816"),
              std::string::npos)
        << d.substr(0, 400);
    const std::string header = " bold=1 halign=2 fill=1 border=1 fmt=\"General\" valign=1";
    const std::string plain = " bold=0 halign=0 fill=0 border=0 fmt=\"General\" valign=1";
    const std::vector<std::string> lines = {
        "0,0 text \"id\"" + header,
        "0,6 text \"took\"" + header,
        "1,0 number 1.0" + plain,
        "1,1 text \"Zoë\\nline\"" + plain,
        "1,2 bool 1" + plain,
        "1,3 date 2024-02-29 00:00:00 45351.0 bold=0 halign=0 fill=0 border=0 fmt=\"yyyy\\\\-mm\\\\-dd\" valign=1",
        "1,4 number 12.5 bold=0 halign=0 fill=0 border=0 fmt=\"0.00\" valign=1",
        // Serials as exact as in the BIFF workbooks, 17 digits where they
        // need them.
        "1,5 date 2024-02-29 13:45:00 45351.572916666664 bold=0 halign=0 fill=0 border=0 "
        "fmt=\"yyyy\\\\-mm\\\\-dd\\\\ hh:mm:ss\" valign=1",
        "1,6 date 1900-01-01 01:00:00 1.0416666666666667 bold=0 halign=0 fill=0 border=0 fmt=\"[h]:mm:ss\" valign=1",
        "2,0 number -2.25" + plain,
        "2,1 text \"東京 😀\"" + plain,
        "2,2 bool 0" + plain,
        "2,4 number 1000000000000000.0 bold=0 halign=0 fill=0 border=0 fmt=\"0.00\" valign=1",
        "2,6 date 0000-00-00 12:00:00 0.5 bold=0 halign=0 fill=0 border=0 fmt=\"hh:mm:ss\" valign=1",
    };
    for (const std::string& line : lines)
        EXPECT_TRUE(has_line(first, line)) << line << "\n" << first;
    EXPECT_EQ(first.find("\n2,3 "), std::string::npos) << "an empty value has no cell";
    EXPECT_TRUE(has_line(d, "1,0 text \"" + std::string(32767, 'x') + "\"" + plain));
    EXPECT_NE(d.find("properties title=\"shop\" creator=\"Tablyra "), std::string::npos)
        << d.substr(d.rfind('\n', d.size() - 2));

    // The BIFF workbooks' font throughout, the default style's too.
    const std::string fonts_cmd =
        "/usr/bin/python3 -c \"import sys, openpyxl; w = openpyxl.load_workbook(sys.argv[1]); s = w.worksheets[0]; "
        "print(w._fonts[0].name, w._fonts[0].sz, s['A1'].font.name, s['A1'].font.sz, s['B2'].font.name, "
        "s['D2'].font.name)\" '" +
        path + "'";
    std::FILE* p = ::popen(fonts_cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[128] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
    EXPECT_EQ(::pclose(p), 0);
    EXPECT_EQ(std::string(buf, n), "Arial 10.0 Arial 10.0 Arial Arial\n");

    const std::string g = xls_test::ss_dump(path);
    for (const char* line :
         {"1,1 \"Zoë\\nline\" | \"Zoë\\nline\"", "1,2 \"TRUE\" | \"TRUE\"", "1,3 \"2024/02/29\" | \"2024-02-29\"",
          "1,4 \"12.5\" | \"12.50\"", "1,6 \"25:00:00\" | \"25:00:00\"", "2,1 \"東京 😀\" | \"東京 😀\"",
          "2,6 \"12:00:00\" | \"12:00:00\""})
        EXPECT_TRUE(has_line(g, line)) << line << "\n" << g;
}

// A user whose locale writes numbers with a decimal comma (Turkish here)
// gets a workbook every reader takes: numbers and widths with a point, and
// the program's locale as it was.
TEST(xlsx_book, a_decimal_comma_locale_does_not_reach_the_package)
{
    const std::string before = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "tr_TR.UTF-8"), nullptr) << "scripts/install-deps makes tr_TR.UTF-8";
    workbook book(biff_version::ooxml);
    ASSERT_EQ(book.add_sheet(u"s", columns({u"a", u"b"})), 0);
    ASSERT_EQ(book.append_row(book.sheet_at(0), std::vector{num(0.7), date(45351.5, xls::date_form::date_time)}), 0);
    xls_test::temp_dir dir;
    const std::string path = dir.file("b.xlsx");
    const xls::file_error e = xlsx::save_workbook(path, book);
    char shown[16];
    std::snprintf(shown, sizeof shown, "%.1f", 0.5);
    std::setlocale(LC_ALL, before.c_str());
    ASSERT_EQ(e.number, 0);
    EXPECT_STREQ(shown, "0,5") << "the program's locale is left as it was";
    const std::string d = xls_test::xlrd_dump(path);
    EXPECT_TRUE(has_line(d, "1,0 number 0.7")) << d;
    EXPECT_TRUE(has_line(d, "1,1 date 2024-02-29 12:00:00 45351.5")) << d;
    EXPECT_NE(d.find("widths=2048,5376"), std::string::npos) << d;
}

// Texts the library would change: a NUL (the end of its C string, the rest
// lost), a text that holds the package's own escape form ("_x0041_", which
// a reader shows as "A"), a control character. Each reads back as it was,
// to a reader that applies the format's unescaping as Excel does.
TEST(xlsx_book, texts_keep_every_character)
{
    workbook book(biff_version::ooxml);
    ASSERT_EQ(book.add_sheet(u"s", columns({u"t"})), 0);
    const std::u16string texts[] = {std::u16string(u"ab\0cd", 5), u"_x0041_",
                                    u"a\x01"
                                    u"b",
                                    u"_x00_ _X0041_ _x004G_", u"__x0041__"};
    for (const std::u16string& t : texts)
        ASSERT_EQ(book.append_row(book.sheet_at(0), std::vector{text(t)}), 0);
    xls_test::temp_dir dir;
    const std::string path = dir.file("b.xlsx");
    ASSERT_EQ(xlsx::save_workbook(path, book).number, 0);
    const std::string d = xls_test::xlrd_dump(path);
    for (const char* line : {"1,0 text \"ab\\u0000cd\"", "2,0 text \"_x0041_\"", "3,0 text \"a\\u0001b\"",
                             "4,0 text \"_x00_ _X0041_ _x004G_\"", "5,0 text \"__x0041__\""})
        EXPECT_TRUE(has_line(d, line)) << line << "\n" << d;
}

// Every double reads back as itself. The library prints 16 significant
// digits, which for the largest doubles is beyond them (a reader reads
// infinity) and for many others the form of a neighbour (0.3 for
// 0.30000000000000004); these cells have their shortest exact form. An empty
// text is a text cell, as in the BIFF workbooks (the library writes none);
// an empty value is no cell.
TEST(xlsx_book, every_double_reads_back_as_itself_and_an_empty_text_is_a_text_cell)
{
    struct case_t {
        double value;
        const char* shown; // as Python prints the double openpyxl read
    };
    const case_t cases[] = {
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {-1.7976931348623157e308, "-1.7976931348623157e+308"},
        {0.30000000000000004, "0.30000000000000004"},
        {2.2250738585072014e-308, "2.2250738585072014e-308"},
        {4.9406564584124654e-324, "5e-324"},
        {1.0 / 3, "0.3333333333333333"},
        {45351.572916666664, "45351.572916666664"},
        {9007199254740992.0, "9007199254740992.0"},
        {123456789012345678.0, "1.2345678901234568e+17"},
        {-2.5e-7, "-2.5e-07"},
        {0.1, "0.1"},
    };
    workbook book(biff_version::ooxml);
    ASSERT_EQ(book.add_sheet(u"s", columns({u"n", u"d", u"t"})), 0);
    for (const case_t& c : cases)
        ASSERT_EQ(book.append_row(book.sheet_at(0), std::vector{num(c.value), date(45351.572916666664), text(u"")}), 0)
            << c.shown;
    ASSERT_EQ(book.append_row(book.sheet_at(0), std::vector{cell_value{}, cell_value{}, cell_value{}}), 0);
    xls_test::temp_dir dir;
    const std::string path = dir.file("b.xlsx");
    ASSERT_EQ(xlsx::save_workbook(path, book).number, 0);

    const std::string d = xls_test::xlrd_dump(path);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string row = std::to_string(i + 1);
        EXPECT_TRUE(has_line(d, row + ",0 number " + cases[i].shown)) << cases[i].shown << "\n" << d;
        EXPECT_TRUE(has_line(d, row + ",2 text \"\"")) << row << "\n" << d;
    }
    EXPECT_TRUE(has_line(d, "1,1 date 2024-02-29 13:45:00 45351.572916666664")) << d;
    const std::string last = std::to_string(std::size(cases) + 1);
    EXPECT_EQ(d.find("\n" + last + ","), std::string::npos) << "an empty value has no cell\n" << d;

    // gnumeric reads the same numbers (its values as text, read back here;
    // its CSV cannot tell an empty text from no cell).
    const std::string g = xls_test::ss_dump(path);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string at = "\n" + std::to_string(i + 1) + ",0 \"";
        const std::size_t p = g.find(at);
        ASSERT_NE(p, std::string::npos) << cases[i].shown << "\n" << g;
        const double back = std::strtod(g.c_str() + p + at.size(), nullptr);
        EXPECT_EQ(back, cases[i].value) << cases[i].shown << "\n" << g.substr(p, 80);
    }
}

// The cells of their own form come wherever the library's buffers cut its
// rows: thousands of rows, each cell at another offset, every one as it was.
TEST(xlsx_book, cells_of_their_own_form_survive_every_cut_of_the_stream)
{
    workbook book(biff_version::ooxml);
    ASSERT_EQ(book.add_sheet(u"s", columns({u"n", u"t", u"e"})), 0);
    constexpr int rows = 3000;
    for (int i = 0; i < rows; ++i)
        ASSERT_EQ(book.append_row(book.sheet_at(0),
                                  std::vector{num((i + 1) / 3.0),
                                              text(std::u16string(static_cast<std::size_t>(i % 37), u'x')), text(u"")}),
                  0);
    xls_test::temp_dir dir;
    const std::string path = dir.file("b.xlsx");
    ASSERT_EQ(xlsx::save_workbook(path, book).number, 0);
    const std::string d = xls_test::xlrd_dump(path);
    int numbers = 0;
    int empty = 0;
    for (int i = 0; i < rows; ++i) {
        const std::string at = "\n" + std::to_string(i + 1) + ",0 number ";
        const std::size_t p = d.find(at);
        ASSERT_NE(p, std::string::npos) << i;
        numbers += std::strtod(d.c_str() + p + at.size(), nullptr) == (i + 1) / 3.0;
        empty += has_line(d, std::to_string(i + 1) + ",2 text \"\"");
    }
    EXPECT_EQ(numbers, rows);
    EXPECT_EQ(empty, rows);
}

// Writing is told as it goes: the rows handed over of all the rows of every
// sheet (headers included), from none to all, never backwards.
TEST(xlsx_book, the_rows_written_are_told_as_they_go)
{
    workbook book(biff_version::ooxml);
    ASSERT_EQ(book.add_sheet(u"one", columns({u"a"})), 0);
    ASSERT_EQ(book.add_sheet(u"two", columns({u"b"})), 0);
    for (int i = 0; i < 6000; ++i)
        ASSERT_EQ(book.append_row(book.sheet_at(i % 2), std::vector{num(i)}), 0);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> told;
    xlsx::set_save_progress([&](std::uint64_t done, std::uint64_t total) { told.emplace_back(done, total); });
    xls_test::temp_dir dir;
    const xls::file_error e = xlsx::save_workbook(dir.file("b.xlsx"), book);
    xlsx::set_save_progress(nullptr);
    ASSERT_EQ(e.number, 0);
    ASSERT_GE(told.size(), 3u);
    EXPECT_EQ(told.front(), (std::pair<std::uint64_t, std::uint64_t>{0, 6002}));
    EXPECT_EQ(told.back(), (std::pair<std::uint64_t, std::uint64_t>{6002, 6002}));
    for (std::size_t i = 1; i < told.size(); ++i) {
        EXPECT_GE(told[i].first, told[i - 1].first);
        EXPECT_EQ(told[i].second, 6002u);
    }
}

// Its own limits: a million rows and 16 384 columns a sheet, 32 767
// characters a cell, and the sheet name rules of the other formats.
TEST(xlsx_book, limits_of_a_sheet)
{
    workbook book(biff_version::ooxml);
    EXPECT_EQ(xls::max_rows(biff_version::ooxml), 1048576u);
    std::vector<column_def> wide(16384);
    for (std::size_t i = 0; i < wide.size(); ++i)
        for (const char ch : "c" + std::to_string(i))
            wide[i].name.push_back(static_cast<char16_t>(ch));
    EXPECT_EQ(book.add_sheet(u"wide", wide), 0);
    wide.push_back({u"one too many", {}});
    EXPECT_EQ(book.add_sheet(u"wider", wide), xls::err::too_many_fields);
    for (const char16_t* bad : {u"a:b", u"a/b", u"a\\b", u"a[b]", u"q?", u"x*", u"1234567890123456789012345678901x"})
        EXPECT_EQ(book.add_sheet(bad, columns({u"a"})), xls::err::invalid_name);
    EXPECT_EQ(book.add_sheet(u"WIDE", columns({u"a"})), xls::err::table_exists);
    // Column names are compared with full case folding, letter case aside.
    EXPECT_EQ(book.add_sheet(u"folded", columns({u"Straße", u"STRASSE"})), xls::err::field_defined_twice);
    EXPECT_EQ(book.add_sheet(u"dotless", columns({u"ı", u"I", u"i̇"})), 0);
    ASSERT_EQ(book.add_sheet(u"t", columns({u"a"})), 0);
    xls::sheet& t = book.sheet_at(static_cast<std::size_t>(book.find_sheet(u"t")));
    EXPECT_EQ(book.append_row(t, std::vector{text(std::u16string(32768, u'y'))}), xls::err::record_too_large);
    EXPECT_EQ(book.append_row(t, std::vector{text(std::u16string(32767, u'y'))}), 0);
}

// A workbook whose folder has gone: the error names the file. A TMPDIR
// that names no folder is no failure of the library's: its temporary files
// go to /tmp then (the row store, made earlier, is what reports such a
// TMPDIR to the user).
TEST(xlsx_book, a_folder_gone_is_an_error_naming_the_file_and_a_bad_tmpdir_is_not_one)
{
    workbook book(biff_version::ooxml);
    ASSERT_EQ(book.add_sheet(u"s", columns({u"a"})), 0);
    ASSERT_EQ(book.append_row(book.sheet_at(0), std::vector{num(1)}), 0);
    xls_test::temp_dir dir;
    const std::string path = dir.file("b.xlsx");
    const char* saved = std::getenv("TMPDIR");
    const std::string saved_value = saved ? saved : "";
    ::setenv("TMPDIR", dir.file("no such folder").c_str(), 1);
    const xls::file_error e = xlsx::save_workbook(path, book);
    if (saved)
        ::setenv("TMPDIR", saved_value.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    EXPECT_EQ(e.number, 0);
    EXPECT_NE(xls_test::xlrd_dump(path).find("1,0 number 1.0\n"), std::string::npos);

    const std::string gone = dir.file("gone/b.xlsx");
    const xls::file_error f = xlsx::save_workbook(gone, book);
    EXPECT_EQ(f.number, xls::err::cannot_open_file);
    EXPECT_EQ(f.subject, gone);
    EXPECT_EQ(files_in(dir.path()), 1u);
}

// A file size limit reached while the library writes (its temporary sheet
// file or the package): a full disk, never a short workbook called done, and
// no file left at the path.
TEST(xlsx_book, a_file_size_limit_while_writing_is_a_full_disk_and_leaves_no_file)
{
    xls_test::temp_dir dir;
    for (const rlim_t limit : {rlim_t{4096}, rlim_t{200000}}) {
        const std::string path = dir.file("b" + std::to_string(limit) + ".xlsx");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            workbook book(biff_version::ooxml);
            if (book.add_sheet(u"s", columns({u"n", u"t"})) != 0)
                ::_exit(3);
            for (int i = 0; i < 20000; ++i)
                if (book.append_row(book.sheet_at(0),
                                    std::vector{num(i), text(u"row text " + std::u16string(20, u'a'))}) != 0)
                    ::_exit(4);
            // Every row in the row store's file, beyond the limit, before it
            // is set: what fails is the library's writing.
            if (book.read_rows(book.sheet_at(0), [](auto) { return true; }) != 0)
                ::_exit(7);
            rlimit old{};
            ::getrlimit(RLIMIT_FSIZE, &old);
            const rlimit small{limit, old.rlim_max};
            ::setrlimit(RLIMIT_FSIZE, &small);
            const xls::file_error e = xlsx::save_workbook(path, book);
            if (e.number != xls::err::disk_full)
                std::fprintf(stderr, "limit %lu: error %d\n", static_cast<unsigned long>(limit), e.number);
            ::_exit(e.number == xls::err::disk_full ? 0 : e.number == 0 ? 5 : 6);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << limit;
        EXPECT_FALSE(std::filesystem::exists(path)) << limit;
    }
}

} // namespace
