// The workbook model and its BIFF output, read back by xlrd and walked the
// way the formatting patcher walks it.
#include "base/text_service.h"
#include "xls/errors.h"
#include "xls/workbook.h"

#include "unit/xls/workbook_test_util.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using xls::biff_version;
using xls::cell_value;
using xls::column_def;
using xls::workbook;

// Collects every byte that render passes to the sink into one vector, in write order, so a test
// can parse or reload the whole stream from memory.
class memory_sink : public workbook::sink {
public:
    // Appends the n bytes and always reports success, so a render through this sink never meets a
    // failed write.
    bool write(const void* data, std::size_t n) override
    {
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + n);
        return true;
    }
    std::vector<std::uint8_t> bytes;
};

// Each builder sets the kind first and then the one member that kind is filled from: num for
// numbers and dates, flag for booleans, str for text.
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
cell_value date(double d)
{
    cell_value v;
    v.kind = cell_value::date;
    v.num = d;
    return v;
}
cell_value text(std::u16string s)
{
    cell_value v;
    v.kind = cell_value::text;
    v.str = std::move(s);
    return v;
}
// A default-constructed cell_value, used for a cell with no value; such cells give no line in the
// dump, yet their row still counts.
cell_value empty() { return {}; }

// One column_def per name, with the second member left default; the order of names is the order of
// columns.
std::vector<column_def> columns(std::initializer_list<const char16_t*> names)
{
    std::vector<column_def> out;
    for (const char16_t* n : names)
        out.push_back({n, {}});
    return out;
}

// Renders into memory and expects status 0; a nonzero status is a non-fatal failure, and whatever
// was written is still returned.
std::vector<std::uint8_t> render(workbook& book)
{
    memory_sink sink;
    EXPECT_EQ(book.render(sink), 0);
    return sink.bytes;
}

// Writes the stream to a file and returns what xlrd sees in it.
std::string read_back(const std::vector<std::uint8_t>& stream, const std::string& extra = {})
{
    xls_test::temp_dir dir;
    const std::string path = dir.file("book.bin");
    xls_test::write_file(path, stream);
    return xls_test::xlrd_dump(path, extra);
}

// Parameterised by BIFF version; each TEST_P below runs once for biff5 and once for biff8, as
// instantiated further down.
class formats : public ::testing::TestWithParam<biff_version> {};

// Row 0 holds the column names, so four data rows make rows=5, and frozen=1 keeps that header on
// screen.
TEST_P(formats, cells_keep_their_kind_and_row_zero_holds_the_names)
{
    workbook book(GetParam());
    ASSERT_EQ(book.add_sheet(u"People", columns({u"id", u"name", u"ok", u"born"})), 0);
    xls::sheet& sh = book.sheet_at(0);
    const std::vector<std::vector<cell_value>> rows = {
        {num(1), text(u"Ann"), boolean(true), date(36526)}, // 2000-01-01
        {num(2.5), empty(), boolean(false), date(36526.75)}, // 18:00
        {num(-123456789.125), text(u""), empty(), date(0.25)}, // time of day only
        {num(1e300), text(u"line1\nline2"), empty(), empty()},
    };
    for (const auto& r : rows)
        ASSERT_EQ(book.append_row(sh, r), 0);
    const auto stream = render(book);

    // Cells with no value (2,1; 3,2; 4,2; 4,3) give no line, while the empty text at 3,1 is still
    // a text cell. The date 0.25 has no day part, so xlrd shows it as day zero with only a time.
    const std::string expected = "sheet \"People\" rows=5 cols=4 frozen=1 widths=4352,2048,2048,5376\n"
                                 "0,0 text \"id\"\n0,1 text \"name\"\n0,2 text \"ok\"\n0,3 text \"born\"\n"
                                 "1,0 number 1.0\n1,1 text \"Ann\"\n1,2 bool 1\n1,3 date 2000-01-01 00:00:00 36526.0\n"
                                 "2,0 number 2.5\n2,2 bool 0\n2,3 date 2000-01-01 18:00:00 36526.75\n"
                                 "3,0 number -123456789.125\n3,1 text \"\"\n3,3 date 0000-00-00 06:00:00 0.25\n"
                                 "4,0 number 1e+300\n4,1 text \"line1\\nline2\"\n";
    EXPECT_EQ(xls_test::body_of(read_back(stream)), expected);

    // Walking the stream the patcher's way must find four fonts, an XF table of exactly
    // xls::xf_count entries, and one sheet whose header row has four cells.
    const auto walk = xls_test::patcher_walk(stream, GetParam());
    EXPECT_EQ(walk.fonts, 4);
    EXPECT_EQ(walk.xfs, xls::xf_count);
    EXPECT_EQ(walk.header_cells, std::vector<int>{4});
}

// The row counts sit around 32, the size of a BIFF row block; with the header, 31 data rows fill
// one block exactly, 32 spill one row into the next, and 0 leaves only the header.
TEST_P(formats, several_sheets_and_row_blocks_keep_the_layout_the_patcher_walks)
{
    workbook book(GetParam());
    const int sizes[] = {0, 31, 32, 33, 100};
    for (int s = 0; s < 5; ++s) {
        // Builds S0 to S4 by adding the sheet index to the digit zero; this works only for
        // single-digit indexes.
        const std::u16string name = u"S" + std::u16string(1, static_cast<char16_t>(u'0' + s));
        ASSERT_EQ(book.add_sheet(name, columns({u"a", u"b", u"c"})), 0);
        for (int r = 0; r < sizes[s]; ++r)
            ASSERT_EQ(book.append_row(book.sheet_at(s), std::vector{num(r), text(u"x"), num(r * 0.5)}), 0);
    }
    const auto stream = render(book);
    const auto walk = xls_test::patcher_walk(stream, GetParam());
    EXPECT_EQ(walk.header_cells, (std::vector<int>{3, 3, 3, 3, 3}));

    const std::string dump = read_back(stream, "--max-rows 0");
    for (int s = 0; s < 5; ++s) {
        // Every count is one above sizes[s] because of the header; sheet S0, with no data rows,
        // reports rows=1.
        const std::string line = "sheet \"S" + std::to_string(s) + "\" rows=" + std::to_string(sizes[s] + 1) +
                                 " cols=3 frozen=1"; // the header stays on screen, rows or not
        EXPECT_NE(dump.find(line), std::string::npos) << line << "\n" << dump;
    }
}

TEST_P(formats, dates_show_the_same_calendar_day_excel_shows)
{
    // OLE date numbers and the day Excel must show for them.
    struct date_case {
        double ole;
        const char* shown;
    };
    // OLE day 2 is the first day Excel shows (1900-01-01). Day 60 shows 1900-02-28 and day 61
    // 1900-03-01, so no day in between is shown for them. A negative value keeps its fraction as a
    // time on day zero: -0.75 shows 18:00.
    const date_case cases[] = {
        {0, "0000-00-00 00:00:00"}, // "0000-00-00" arrives as 1899-12-30
        {0.5, "0000-00-00 12:00:00"},       {-0.75, "0000-00-00 18:00:00"}, // the same day, counted from -0
        {2, "1900-01-01 00:00:00"},         {32, "1900-01-31 00:00:00"},    {60, "1900-02-28 00:00:00"},
        {60.25, "1900-02-28 06:00:00"},     {61, "1900-03-01 00:00:00"},    {45000.5, "2023-03-15 12:00:00"},
        {2958465.5, "9999-12-31 12:00:00"},
    };
    workbook book(GetParam());
    ASSERT_EQ(book.add_sheet(u"D", columns({u"d"})), 0);
    // Row 0 is the header, so case i lands in row i+1, which is the row the search below builds.
    for (const auto& c : cases)
        ASSERT_EQ(book.append_row(book.sheet_at(0), std::vector{date(c.ole)}), 0) << c.ole;
    const std::string dump = read_back(render(book));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string cell = std::to_string(i + 1) + ",0 date " + cases[i].shown;
        EXPECT_NE(dump.find(cell), std::string::npos) << cell << "\n" << dump;
    }
}

TEST_P(formats, values_a_cell_cannot_hold_are_refused_with_dao_errors)
{
    workbook book(GetParam());
    ASSERT_EQ(book.add_sheet(u"E", columns({u"v"})), 0);
    // The longest text one cell takes: 32767 units in BIFF8, 255 in BIFF5. The last case is one
    // unit over that bound.
    const std::size_t text_max = GetParam() == biff_version::biff8 ? 32767 : 255;
    struct bad_case {
        cell_value value;
        int error;
    };
    // OLE days 1 and 1.5 fall before the first day Excel shows, negative whole days are refused,
    // and 2958466 is past 9999-12-31; infinity and NaN cannot be stored as numbers at all.
    const bad_case cases[] = {
        {date(1), xls::err::numeric_overflow}, // 1899-12-31
        {date(-1), xls::err::numeric_overflow},
        {date(-1.25), xls::err::numeric_overflow},
        {date(1.5), xls::err::numeric_overflow},
        {date(2958466), xls::err::numeric_overflow}, // 10000-01-01
        {num(std::numeric_limits<double>::infinity()), xls::err::numeric_overflow},
        {num(std::numeric_limits<double>::quiet_NaN()), xls::err::numeric_overflow},
        {text(std::u16string(text_max + 1, u'x')), xls::err::record_too_large},
    };
    // Each refused append returns its own error code and adds no row.
    for (const auto& c : cases)
        EXPECT_EQ(book.append_row(book.sheet_at(0), std::vector{c.value}), c.error);
    // A text of exactly text_max units is accepted; only this row and the header count, so rows is
    // 2.
    ASSERT_EQ(book.append_row(book.sheet_at(0), std::vector{text(std::u16string(text_max, u'y'))}), 0);
    EXPECT_EQ(book.sheet_at(0).rows, 2u); // header and the one good row
}

TEST_P(formats, sheet_and_column_rules)
{
    workbook book(GetParam());
    // Sheet names compare without regard to case, so "OK" collides with "ok".
    EXPECT_EQ(book.add_sheet(u"ok", columns({u"a"})), 0);
    EXPECT_EQ(book.add_sheet(u"OK", columns({u"a"})), xls::err::table_exists);
    // Refused names: empty, any of : / [ ] ? *, one that starts and ends with an apostrophe, and
    // one of 32 characters, one more than the 31 allowed.
    for (const char16_t* bad :
         {u"", u"a:b", u"a/b", u"a[b]", u"'quoted'", u"q?", u"x*", u"1234567890123456789012345678901x"})
        EXPECT_EQ(book.add_sheet(bad, columns({u"a"})), xls::err::invalid_name) << std::string(bad, bad + 1);
    EXPECT_EQ(book.add_sheet(u"none", {}), xls::err::no_fields);
    // Column names also compare without case: Name and NAME count as the same field.
    EXPECT_EQ(book.add_sheet(u"twice", columns({u"Name", u"NAME"})), xls::err::field_defined_twice);

    // 256 columns named c0 to c255 are accepted; a 257th makes too_many_fields. Only "ok" and
    // "wide" are added, so sheet_count is 2.
    std::vector<column_def> wide(256);
    for (std::size_t i = 0; i < wide.size(); ++i)
        for (const char ch : "c" + std::to_string(i))
            wide[i].name.push_back(static_cast<char16_t>(ch));
    EXPECT_EQ(book.add_sheet(u"wide", wide), 0);
    wide.push_back({u"one too many", {}});
    EXPECT_EQ(book.add_sheet(u"wider", wide), xls::err::too_many_fields);
    EXPECT_EQ(book.sheet_count(), 2u);
}

TEST_P(formats, a_full_sheet_refuses_the_next_row_and_stays_readable)
{
    workbook book(GetParam());
    ASSERT_EQ(book.add_sheet(u"Full", columns({u"n"})), 0);
    // max_rows counts the header too: the loop adds limit - 1 data rows, so the sheet ends up with
    // exactly limit rows.
    const std::uint32_t limit = xls::max_rows(GetParam());
    for (std::uint32_t r = 1; r < limit; ++r)
        ASSERT_EQ(book.append_row(book.sheet_at(0), std::vector{num(r)}), 0) << r;
    // The refused row adds nothing; the full sheet still renders, and xlrd reports its row count
    // as limit.
    EXPECT_EQ(book.append_row(book.sheet_at(0), std::vector{num(0)}), xls::err::sheet_full);
    const auto stream = render(book);
    EXPECT_EQ(xls_test::patcher_walk(stream, GetParam()).header_cells, std::vector<int>{1});
    const std::string dump = read_back(stream, "--max-rows 0");
    EXPECT_NE(dump.find("rows=" + std::to_string(limit) + " cols=1"), std::string::npos) << dump;
}

TEST_P(formats, a_rendered_workbook_loads_back_and_takes_more_rows_and_sheets)
{
    workbook first(GetParam());
    ASSERT_EQ(first.add_sheet(u"T", columns({u"n", u"s", u"b", u"d"})), 0);
    ASSERT_EQ(first.append_row(first.sheet_at(0), std::vector{num(1), text(u"one"), boolean(true), date(61)}), 0);
    const auto stream = render(first);

    // load fills again only on success; the damaged-stream test below checks that it stays null on
    // failure.
    std::unique_ptr<workbook> again;
    ASSERT_EQ(workbook::load(stream, GetParam(), again), 0);
    ASSERT_EQ(again->sheet_count(), 1u);
    xls::sheet& sh = again->sheet_at(0);
    EXPECT_EQ(sh.rows, 2u);
    ASSERT_EQ(sh.columns.size(), 4u);
    EXPECT_EQ(sh.columns[0].name, u"n");
    EXPECT_EQ(sh.columns[3].name, u"d");
    // Rows go on after the loaded row and a new sheet follows the loaded one. In the expected
    // dump, OLE day 2 shows as serial 1.0 and day 61 stays 61.0.
    ASSERT_EQ(again->append_row(sh, std::vector{num(2), text(u"two"), empty(), date(2)}), 0);
    ASSERT_EQ(again->add_sheet(u"U", columns({u"x"})), 0);
    const std::string dump = xls_test::body_of(read_back(render(*again)));
    EXPECT_EQ(dump, "sheet \"T\" rows=3 cols=4 frozen=1 widths=2048,2048,2048,3072\n"
                    "0,0 text \"n\"\n0,1 text \"s\"\n0,2 text \"b\"\n0,3 text \"d\"\n"
                    "1,0 number 1.0\n1,1 text \"one\"\n1,2 bool 1\n1,3 date 1900-03-01 00:00:00 61.0\n"
                    "2,0 number 2.0\n2,1 text \"two\"\n2,3 date 1900-01-01 00:00:00 1.0\n"
                    "sheet \"U\" rows=1 cols=1 frozen=1 widths=2048\n0,0 text \"x\"\n");

    // Rows without a value keep their place, also at the end of a sheet.
    ASSERT_EQ(again->append_row(again->sheet_at(1), std::vector{empty()}), 0);
    // Two value-less rows at the end of U must survive a render and a reload: U counts header plus
    // two, and T keeps its three rows.
    ASSERT_EQ(again->append_row(again->sheet_at(1), std::vector{empty()}), 0);
    std::unique_ptr<workbook> third;
    ASSERT_EQ(workbook::load(render(*again), GetParam(), third), 0);
    EXPECT_EQ(third->sheet_at(0).rows, 3u);
    EXPECT_EQ(third->sheet_at(1).rows, 3u);

    // Three stray bytes are refused, and so is a well-formed stream loaded as the other BIFF
    // version.
    EXPECT_EQ(workbook::load(std::vector<std::uint8_t>{1, 2, 3}, GetParam(), again), xls::err::not_external_format);
    const biff_version other = GetParam() == biff_version::biff8 ? biff_version::biff5 : biff_version::biff8;
    EXPECT_EQ(workbook::load(stream, other, again), xls::err::not_external_format);
}

// The offsets of the records of a stream, in order, with their types.
std::vector<std::pair<std::size_t, std::uint16_t>> records_of(const std::vector<std::uint8_t>& stream)
{
    // Reads each 4-byte header (type, then body length) and steps by 4 plus that length; the walk
    // stops once fewer than four bytes remain.
    std::vector<std::pair<std::size_t, std::uint16_t>> out;
    for (std::size_t pos = 0; pos + 4 <= stream.size();) {
        out.emplace_back(pos, xls::get_u16(&stream[pos]));
        pos += 4 + xls::get_u16(&stream[pos + 2]);
    }
    return out;
}

// The offset of the first (or last) record of that type.
std::size_t find_record(const std::vector<std::uint8_t>& stream, std::uint16_t type, bool last = false)
{
    // When no record has that type, the result is stream.size(), and put_u16_at then fails its
    // assertion. With last set, the loop keeps scanning and keeps the latest match.
    std::size_t found = stream.size();
    for (const auto& [pos, t] : records_of(stream))
        if (t == type) {
            found = pos;
            if (!last)
                break;
        }
    return found;
}

// Writes a 16-bit little-endian value. A failed ASSERT_LT only returns from this helper and leaves
// the stream as it was, so the caller's ASSERT_NE against the good stream catches the write that
// did not happen.
void put_u16_at(std::vector<std::uint8_t>& s, std::size_t pos, std::uint16_t v)
{
    ASSERT_LT(pos + 1, s.size()) << "no such record";
    s[pos] = static_cast<std::uint8_t>(v);
    s[pos + 1] = static_cast<std::uint8_t>(v >> 8);
}

TEST_P(formats, a_stream_whose_records_lie_is_refused_whole_as_not_a_workbook)
{
    namespace rec = xls::rec;
    workbook first(GetParam());
    ASSERT_EQ(first.add_sheet(u"T", columns({u"n", u"s"})), 0);
    ASSERT_EQ(first.append_row(first.sheet_at(0), std::vector{num(1), text(u"one")}), 0);
    ASSERT_EQ(first.append_row(first.sheet_at(0), std::vector{num(2.5), text(u"two")}), 0);
    // The undamaged stream must load, so a refusal below comes from the one change each damage
    // makes.
    const auto good = render(first);
    std::unique_ptr<workbook> loaded;
    ASSERT_EQ(workbook::load(good, GetParam(), loaded), 0);

    const bool b8 = GetParam() == biff_version::biff8;
    const std::uint16_t text_record = b8 ? rec::LABELSST : rec::LABEL;
    struct damage {
        const char* what;
        bool biff8_only;
        std::function<void(std::vector<std::uint8_t>&)> apply;
    };
    // The first damage sets the row field (first in the body) of the last text cell to 0. The
    // second renames an RK record, whose body is 10 bytes, as a NUMBER, which needs 14. The third
    // turns the last EOF into type 0, length 0, which ends the content early.
    const std::vector<damage> damages = {
        {"a cell of row 0 after the cells of row 2", false,
         [&](auto& s) { put_u16_at(s, find_record(s, text_record, true) + 4, 0); }},
        {"an RK record typed as a NUMBER, too short for one", false,
         [&](auto& s) { put_u16_at(s, find_record(s, rec::RK), rec::NUMBER); }},
        {"a sheet without its EOF", false, [&](auto& s) { put_u16_at(s, find_record(s, rec::EOF_, true), 0x0000); }},
        {"a BOUNDSHEET pointing past the stream", false,
         [&](auto& s) {
             // The BOUNDSHEET body opens with the 32-bit offset of its sheet's BOF, written here
             // as two 16-bit halves. The next damage sets it to 4, inside the first record, where
             // no BOF begins.
             const std::size_t at = find_record(s, rec::BOUNDSHEET) + 4;
             put_u16_at(s, at, static_cast<std::uint16_t>(s.size()));
             put_u16_at(s, at + 2, static_cast<std::uint16_t>(s.size() >> 16));
         }},
        {"a BOUNDSHEET pointing at no BOF", false,
         [&](auto& s) { put_u16_at(s, find_record(s, rec::BOUNDSHEET) + 4, 4); }},
        {"a text cell naming a shared string beyond the table", true,
         [&](auto& s) { put_u16_at(s, find_record(s, rec::LABELSST) + 4 + 6, 0x7FFF); }},
    };
    // Each damage starts from a fresh copy of the good stream. Loading must fail with
    // not_external_format and must leave out null, with no partial workbook.
    for (const damage& d : damages) {
        if (d.biff8_only && !b8)
            continue;
        auto stream = good;
        d.apply(stream);
        ASSERT_NE(stream, good) << d.what;
        std::unique_ptr<workbook> out;
        EXPECT_EQ(workbook::load(stream, GetParam(), out), xls::err::not_external_format) << d.what;
        EXPECT_EQ(out, nullptr) << d.what;
    }
}

// The third argument names each instance biff5 or biff8 in the test output.
INSTANTIATE_TEST_SUITE_P(xls, formats, ::testing::Values(biff_version::biff5, biff_version::biff8),
                         [](const auto& info) { return info.param == biff_version::biff8 ? "biff8" : "biff5"; });

TEST(biff8, long_texts_cross_continue_records_whole)
{
    workbook book(biff_version::biff8);
    ASSERT_EQ(book.add_sheet(u"L", columns({u"t"})), 0);
    // Each of the first three texts is larger than one BIFF8 record body can hold, so the shared
    // string table must carry it across CONTINUE records and still read back whole.
    std::u16string latin(32767, u'a');
    std::u16string wide;
    // Cycles through the 32 code points from U+0410; each needs two bytes, so this text is written
    // in UTF-16.
    for (int i = 0; i < 20000; ++i)
        wide.push_back(static_cast<char16_t>(u'\u0410' + i % 32));
    // The 9000 é fit one byte each, but the two CJK characters force the whole text into two-byte
    // form.
    std::u16string mixed = u"start " + std::u16string(9000, u'\u00e9') + u" \u4e2d\u6587 end";
    for (const auto* s : {&latin, &wide, &mixed})
        ASSERT_EQ(book.append_row(book.sheet_at(0), std::vector{text(*s)}), 0);
    // Many small strings too, so that the table is cut between strings as well.
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(book.append_row(book.sheet_at(0), std::vector{text(u"s" + std::u16string(i % 50, u'q'))}), 0);
    const std::string dump = read_back(render(book), "--max-rows 4");

    // Turns each UTF-16 unit into 1 to 3 UTF-8 bytes inside quotes. It fits only texts without
    // surrogates, quotes, backslashes or control characters, which holds for the three texts it is
    // used on.
    auto json_of = [](const std::u16string& s) {
        std::string out = "\"";
        for (const char16_t c : s) {
            if (c < 0x80) {
                out.push_back(static_cast<char>(c));
            } else if (c < 0x800) {
                out.push_back(static_cast<char>(0xC0 | (c >> 6)));
                out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            } else {
                out.push_back(static_cast<char>(0xE0 | (c >> 12)));
                out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            }
        }
        return out + "\"";
    };
    EXPECT_NE(dump.find("1,0 text " + json_of(latin) + "\n"), std::string::npos);
    EXPECT_NE(dump.find("2,0 text " + json_of(wide) + "\n"), std::string::npos);
    EXPECT_NE(dump.find("3,0 text " + json_of(mixed) + "\n"), std::string::npos);
    // Header plus 3 long texts plus 3000 short ones gives 3004 rows.
    EXPECT_NE(dump.find("rows=3004 cols=1"), std::string::npos);
}

TEST(biff5, texts_are_written_in_a_code_page_that_holds_them)
{
    struct cp_case {
        std::u16string text;
        const char* utf8;
        int code_page;
    };
    // Each text needs one code page: 1252 for Western European letters, 1251 Cyrillic, 1253 Greek,
    // 1250 Central European, 1255 Hebrew.
    const cp_case cases[] = {
        {u"plain", "plain", 1252},
        {u"caf\u00e9 \u00fcber", "café über", 1252},
        {u"\u0417\u0434\u0440\u0430\u0432\u0441\u0442\u0432\u0443\u0439", "Здравствуй", 1251},
        {u"\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1", "Καλημέρα", 1253},
        {u"\u0141\u00f3d\u017a", "Łódź", 1250},
        {u"\u05e9\u05dc\u05d5\u05dd", "שלום", 1255},
    };
    for (const auto& c : cases) {
        workbook book(biff_version::biff5);
        ASSERT_EQ(book.add_sheet(u"T", columns({u"t"})), 0);
        ASSERT_EQ(book.append_row(book.sheet_at(0), std::vector{text(c.text)}), 0);
        // ASCII texts alongside must not change the choice.
        ASSERT_EQ(book.append_row(book.sheet_at(0), std::vector{text(u"ascii")}), 0);
        // The workbook reports the code page chosen; xlrd must read the same one from the stream
        // and decode the first text back to the same UTF-8.
        EXPECT_EQ(book.code_page(), c.code_page) << c.utf8;
        const std::string dump = read_back(render(book));
        EXPECT_NE(dump.find("codepage=" + std::to_string(c.code_page)), std::string::npos) << dump;
        EXPECT_NE(dump.find(std::string("1,0 text \"") + c.utf8 + "\""), std::string::npos) << dump;
    }
}

TEST(biff5, the_first_texts_keep_their_code_page_when_no_single_one_holds_all)
{
    workbook book(biff_version::biff5);
    // The Cyrillic sheet name and the first Cyrillic text fix 1251. The later Greek Ω has no place
    // in it and reads back as ?.
    ASSERT_EQ(book.add_sheet(u"\u041b\u0438\u0441\u0442", columns({u"t"})), 0); // "Лист"
    ASSERT_EQ(book.append_row(book.sheet_at(0), std::vector{text(u"\u0416")}), 0);
    ASSERT_EQ(book.append_row(book.sheet_at(0), std::vector{text(u"\u03a9")}), 0); // Greek: lost
    EXPECT_EQ(book.code_page(), 1251);
    const std::string dump = read_back(render(book));
    EXPECT_NE(dump.find("sheet \"Лист\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("1,0 text \"Ж\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("2,0 text \"?\""), std::string::npos) << dump;
}

TEST(biff5, sheet_names_choose_the_code_page_before_cell_texts)
{
    workbook book(biff_version::biff5);
    // The Greek sheet name fixes 1253 before any cell text, so the Cyrillic Ж in the cell becomes
    // ?.
    ASSERT_EQ(book.add_sheet(u"\u03a9\u03bc\u03ad\u03b3\u03b1", columns({u"t"})), 0); // "Ωμέγα"
    ASSERT_EQ(book.append_row(book.sheet_at(0), std::vector{text(u"\u0416")}), 0);
    // A second name no code page shares with the first: it loses its
    // letters, and what stands for them is a character names may hold.
    ASSERT_EQ(book.add_sheet(u"\u0416x", columns({u"t"})), 0);
    // The second sheet name loses Ж too, but becomes _ rather than ?, since ? is refused in sheet
    // names.
    EXPECT_EQ(book.code_page(), 1253);
    const std::string dump = read_back(render(book));
    EXPECT_NE(dump.find("sheet \"Ωμέγα\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("sheet \"_x\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("1,0 text \"?\""), std::string::npos) << dump;
}

TEST(rk, numbers_are_rk_exactly_when_rk_holds_them)
{
    // Values that rk_encode accepts must decode to the very same double; rejects are allowed here.
    const double exact[] = {0, 1, -1, 536870911, -536870912, 0.5, 1.25, 12.34, -0.01, 1e100, 3.0e-5};
    for (const double d : exact) {
        std::uint32_t rk = 0;
        if (xls::rk_encode(d, rk)) {
            EXPECT_EQ(xls::rk_decode(rk), d);
        }
    }
    std::uint32_t rk = 0;
    // The low two RK bits flag integer form (bit 1) and a value scaled by 100 (bit 0): 7 is stored
    // as integer 7, so the bits read 2; 12.34 is stored as the integer 1234 scaled by 100, so they
    // read 3.
    EXPECT_TRUE(xls::rk_encode(7, rk));
    EXPECT_EQ(rk & 3u, 2u);
    EXPECT_TRUE(xls::rk_encode(12.34, rk));
    EXPECT_EQ(rk & 3u, 3u);
    EXPECT_FALSE(xls::rk_encode(0.1 + 0.2, rk)); // needs all 64 bits
    EXPECT_FALSE(xls::rk_encode(std::numeric_limits<double>::quiet_NaN(), rk));
}

} // namespace

namespace {

// How a date value shows follows its column: a date-and-time column shows the
// time of midnight too, a time column a time of day below one day and the
// hours elapsed beyond (25:00:00, not 1900-01-01 01:00), never a negative one.
TEST(excel_serial, the_form_of_the_column_decides_how_a_date_shows)
{
    using xls::date_form;
    using xls::date_style;
    // ok says whether excel_serial accepts the value; serial and style are checked only for
    // accepted cases.
    const struct {
        double ole;
        date_form form;
        bool ok;
        double serial;
        date_style style;
    } cases[] = {
        {36526.0, date_form::by_value, true, 36526.0, date_style::date},
        {36526.0, date_form::date_time, true, 36526.0, date_style::datetime},
        {36526.75, date_form::by_value, true, 36526.75, date_style::datetime},
        {0.5, date_form::elapsed, true, 0.5, date_style::time},
        {0.0, date_form::elapsed, true, 0.0, date_style::time},
        {25.0 / 24, date_form::elapsed, true, 25.0 / 24, date_style::duration},
        {34.958321759259256, date_form::elapsed, true, 34.958321759259256, date_style::duration},
        {-0.0625, date_form::elapsed, false, 0, date_style::date},
        {1.5, date_form::by_value, false, 0, date_style::date}, // 1899-12-31: before the first day
        {2958466.0, date_form::date_time, false, 0, date_style::date},
    };
    for (const auto& c : cases) {
        // Starts at -1 so a serial the call never wrote would not pass for a real result.
        double serial = -1;
        date_style style = date_style::date;
        EXPECT_EQ(xls::excel_serial(c.ole, c.form, serial, style), c.ok) << c.ole;
        if (!c.ok)
            continue;
        EXPECT_DOUBLE_EQ(serial, c.serial) << c.ole;
        EXPECT_EQ(style, c.style) << c.ole;
    }
}

} // namespace

namespace {

// The shared strings of a whole sheet of distinct texts: held in one arena,
// each text once, and every cell read back by xlrd as the text it was.
TEST(shared_strings, a_full_sheet_of_distinct_texts_reads_back_cell_by_cell)
{
    workbook book(biff_version::biff8);
    ASSERT_EQ(book.add_sheet(u"Texts", columns({u"a", u"b"})), 0);
    xls::sheet& sh = book.sheet_at(0);
    // 65534 distinct rows plus the repeat and the header make 65536 rows, the whole BIFF8 sheet.
    constexpr int rows = 65534; // and one more below: a full sheet
    for (int i = 0; i < rows; ++i) {
        const std::string n = std::to_string(i);
        std::u16string a = u"row number " + std::u16string(n.begin(), n.end());
        std::u16string b = u"code " + std::u16string(n.begin(), n.end());
        std::vector<cell_value> r = {text(std::move(a)), text(std::move(b))};
        ASSERT_EQ(book.append_row(sh, r), 0) << i;
    }
    // A repeat is one more reference to the text already there.
    ASSERT_EQ(book.append_row(sh, std::vector<cell_value>{text(u"row number 7"), text(u"code 7")}), 0);

    const std::vector<std::uint8_t> stream = render(book);
    const std::string dump = read_back(stream, "--max-rows 70000");
    EXPECT_NE(dump.find("sheet \"Texts\" rows=65536 cols=2"), std::string::npos) << dump.substr(0, 300);
    EXPECT_NE(dump.find("\n1,0 text \"row number 0\"\n1,1 text \"code 0\"\n"), std::string::npos);
    EXPECT_NE(dump.find("\n65534,0 text \"row number 65533\"\n65534,1 text \"code 65533\"\n"), std::string::npos);
    EXPECT_NE(dump.find("\n65535,0 text \"row number 7\"\n65535,1 text \"code 7\"\n"), std::string::npos);
}

TEST(shared_strings, the_pool_keeps_each_text_once_in_first_seen_order_within_a_bound)
{
    // Each new text gets the next index, starting at 0; interning a known text returns its first
    // index.
    xls::string_pool pool;
    std::size_t units = 0;
    for (int i = 0; i < 131000; ++i) {
        const std::string n = std::to_string(i);
        const std::u16string s = u"text " + std::u16string(n.begin(), n.end());
        units += s.size();
        ASSERT_EQ(pool.intern(s), static_cast<std::uint32_t>(i));
    }
    EXPECT_EQ(pool.intern(u"text 0"), 0u);
    EXPECT_EQ(pool.intern(u"text 130999"), 130999u);
    // The empty text is a distinct text of its own and takes the next free index, 131000.
    EXPECT_EQ(pool.intern(u""), 131000u);
    EXPECT_EQ(pool.at(42).to_u16string(), u"text 42");
    EXPECT_EQ(pool.at(131000).to_u16string(), u"");
    // These texts are held a byte a unit; beside them at most 32 bytes of
    // bookkeeping a text, and the last chunks' slack.
    EXPECT_LE(pool.footprint(), units + 32 * pool.size() + 2 * 1024 * 1024);
}

TEST(shared_strings, texts_beyond_latin1_are_kept_whole_beside_one_byte_texts)
{
    // One-byte and UTF-16 texts interleaved, some that differ only in a unit
    // above 0xFF, one at the largest length, over several arena chunks.
    xls::string_pool pool;
    std::vector<std::u16string> texts{u""}; // an empty text first, before any chunk
    for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i);
        // Each round adds four texts: café n (é fits one byte), cafē n (differs only in a unit
        // above 0xFF), an emoji n (a surrogate pair), and a 32767-unit text. The last is 中 for odd
        // i and x for even i, its first two units set from i so that all stay distinct.
        texts.push_back(u"caf\u00e9 " + std::u16string(n.begin(), n.end()));
        texts.push_back(u"caf\u0113 " + std::u16string(n.begin(), n.end()));
        texts.push_back(u"\U0001F600" + std::u16string(n.begin(), n.end()));
        texts.push_back(std::u16string(32767, i % 2 ? u'\u4e2d' : u'x'));
        texts.back()[0] = static_cast<char16_t>(u'a' + i % 26);
        texts.back()[1] = static_cast<char16_t>(u'a' + i / 26);
    }
    for (std::size_t i = 0; i < texts.size(); ++i)
        ASSERT_EQ(pool.intern(texts[i]), i);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(pool.intern(texts[i]), i);
        const xls::string_pool::text t = pool.at(i);
        // k is the position within the rounds; k%4 picks the kind. Example: i=16 gives k=15, k%4=3
        // and k/4=3, odd, so it is the long 中 text and must be wide.
        const std::size_t k = i - 1; // after the empty text
        EXPECT_EQ(t.wide, i > 0 && (k % 4 == 1 || k % 4 == 2 || (k % 4 == 3 && (k / 4) % 2 == 1))) << i;
        EXPECT_EQ(t.to_u16string(), texts[i]) << i;
    }
    EXPECT_EQ(pool.size(), texts.size());
}

} // namespace

namespace {

// The width a number's column needs, computed the plain way: "%.*g" at 15,
// 16, then 17 digits until the text reads back as the same double.
std::uint16_t reference_number_width(double v)
{
    const double magnitude = std::fabs(v);
    // Whole numbers from 1 to below 1e15 count digits plus a sign, then one more. Example: -100
    // counts 2 for sign and first digit, grows by two for 100→10→1, then returns 5.
    if (magnitude >= 1 && magnitude < 1e15 && std::trunc(v) == v) {
        int n = std::signbit(v) ? 2 : 1;
        for (auto rest = static_cast<std::uint64_t>(magnitude); rest >= 10; rest /= 10)
            ++n;
        return static_cast<std::uint16_t>(n + 1);
    }
    char buf[40];
    std::size_t n = 0;
    // Tries 15, 16 and then 17 significant digits and keeps the first that parses back to the same
    // double; 17 always does, so n holds the 17-digit length if nothing shorter matched.
    for (int digits = 15; digits <= 17; ++digits) {
        const auto written = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digits);
        if (written.ec != std::errc())
            return 0;
        n = static_cast<std::size_t>(written.ptr - buf);
        double back = 0;
        const auto read = std::from_chars(buf, written.ptr, back);
        if (read.ec == std::errc() && back == v)
            break;
    }
    // Every width carries one extra character: 1/7 prints as 19 characters and gives 20.
    return static_cast<std::uint16_t>(n > 0 ? n + 1 : 0);
}

double from_bits(std::uint64_t bits)
{
    // Copies the 64 bits into a double unchanged, so any pattern (NaN, infinity, subnormal) can
    // come out.
    double d = 0;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// The quick width agrees with the plain one for every kind of double: random
// bit patterns over the whole range, quotients such as a column of x / 7,
// decimals, floats widened to double, powers of two and of ten and their
// neighbours (where the rounding and the choice of exponent form turn),
// subnormals, zeros, both signs.
TEST(column_widths, a_number_takes_as_many_characters_as_its_shortest_exact_form_has)
{
    std::vector<double> values = {0.0,
                                  -0.0,
                                  1e15,
                                  -1e15,
                                  1e16,
                                  1e17,
                                  0.1,
                                  0.2 + 0.1,
                                  1.0 / 3,
                                  2.0 / 3,
                                  1e-4,
                                  1e-5,
                                  9.9999999999999995e-5,
                                  123456789012345.6,
                                  5e-324,
                                  std::numeric_limits<double>::min(),
                                  std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::denorm_min(),
                                  std::numeric_limits<double>::epsilon()};
    // Every power of two from the smallest subnormal up to 2^1023.
    for (int e = -1074; e <= 1023; ++e)
        values.push_back(std::ldexp(1.0, e));
    // Powers of ten parsed from text, so each is the double nearest that decimal, not a product of
    // repeated multiplying.
    for (int e = -323; e <= 308; ++e)
        values.push_back(std::strtod(("1e" + std::to_string(e)).c_str(), nullptr));
    // A fixed seed draws the same values on every run, so a failure repeats.
    std::mt19937_64 random(20261213);
    for (int i = 0; i < 100000; ++i) {
        const double d = from_bits(random());
        // Random bits can form NaN or infinity; those are dropped here.
        if (std::isfinite(d))
            values.push_back(d);
    }
    for (int i = 1; i <= 50000; ++i) {
        values.push_back(i / 7.0);
        values.push_back(static_cast<double>(static_cast<float>(i / 3.0)));
        values.push_back(i / 100.0);
        values.push_back(std::round(i / 7.0 * 1e9) / 1e9); // the server's quotient of nine decimals
        values.push_back(-i * 1.1);
        // Up to 17 random digits divided by 1e8: at most nine digits before the point and eight
        // after.
        values.push_back(static_cast<double>(random() % 100000000000000000ull) / 1e8);
    }
    // plain marks the end of the base values; the loop indexes rather than iterating, so the
    // vector's growth as it appends does no harm.
    const std::size_t plain = values.size();
    for (std::size_t i = 0; i < plain; ++i) {
        values.push_back(std::nextafter(values[i], 0.0));
        values.push_back(std::nextafter(values[i], std::numeric_limits<double>::infinity()));
        values.push_back(-values[i]);
    }
    std::size_t differ = 0;
    for (const double d : values) {
        if (!std::isfinite(d))
            continue;
        const std::uint16_t want = reference_number_width(d);
        const std::uint16_t got = xls::number_width(d);
        // widest_number_width must never be below the exact width of any value.
        EXPECT_LE(want, xls::widest_number_width(d)) << d;
        // Only the first ten mismatches are reported, but differ counts them all.
        if (got != want && ++differ <= 10)
            ADD_FAILURE() << std::hexfloat << d << std::defaultfloat << " (" << d << "): " << got << " instead of "
                          << want;
    }
    EXPECT_EQ(differ, 0u) << "of " << values.size() << " values";
    // Widths that show what is counted: digits, sign, point and exponent.
    EXPECT_EQ(xls::number_width(1.0 / 7), 20); // 0.14285714285714285
    EXPECT_EQ(xls::number_width(-12.5), 6); // -12.5
    EXPECT_EQ(xls::number_width(1e20), 6); // 1e+20
    EXPECT_EQ(xls::number_width(1.5e-300), 9); // 1.5e-300
    EXPECT_EQ(xls::number_width(0.0001), 7); // 0.0001
}

} // namespace

namespace {

// ASCII text is copied into a BIFF5 cell as it is, without a converter: the
// very bytes each code page a workbook may declare gives it.
TEST(code_pages, ascii_text_reads_as_every_declarable_code_page_writes_it)
{
    // Every code point below 0x80, control characters included.
    std::u16string ascii;
    for (char16_t c = 0; c < 0x80; ++c)
        ascii.push_back(c);
    for (const std::uint16_t cp : {1252, 1250, 1251, 1253, 1254, 1255, 1256, 1257, 1258, 874}) {
        std::string converted;
        ASSERT_EQ(win32_encode_code_page(win32_windows_code_page(cp), ascii, converted, win32_text_errors::substitute),
                  win32_text_status::ok)
            << cp;
        // The output must match the platform converter's byte for byte for each code page.
        EXPECT_EQ(xls::encode_code_page(ascii, cp), converted) << cp;
        // The output string is replaced, not appended to: text left from an earlier cell must not
        // stay.
        std::string reused = "left over from an earlier cell";
        xls::encode_code_page(u"abc", cp, reused);
        EXPECT_EQ(reused, "abc") << cp;
    }
    // Other text still goes through the converter.
    EXPECT_EQ(xls::encode_code_page(u"caf\u00E9 \u20AC", 1252), "caf\xE9 \x80");
    EXPECT_EQ(xls::encode_code_page(u"\u0416", 1252), "?");
}

// The RK form as it was first written: NaN never, else each of the four
// forms tried with a whole-number test through nearbyint.
bool reference_rk_try(double value, bool times100, std::uint32_t& rk)
{
    // With times100, the value is scaled by 100 before the tests; a form is taken only if decoding
    // gives back the unscaled value bit for bit.
    const double v = times100 ? value * 100 : value;
    const std::uint32_t flag = times100 ? 1u : 0u;
    // Compares bits, so -0.0 does not count as 0.0: the integer form cannot hold -0.0.
    auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    // Integer form: a whole number in the signed 30-bit range, shifted up two bits with bit 1 set.
    if (std::isfinite(v) && v == std::nearbyint(v) && v >= -536870912.0 && v <= 536870911.0) {
        const auto i = static_cast<std::int32_t>(v);
        const std::uint32_t cand = (static_cast<std::uint32_t>(i) << 2) | 2u | flag;
        if (same(xls::rk_decode(cand), value)) {
            rk = cand;
            return true;
        }
    }
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    // Float form: the top 30 bits of the double, with its low 34 bits all zero, so the two flag
    // bits are free.
    if ((bits & 0x3FFFFFFFFull) == 0) {
        const std::uint32_t cand = static_cast<std::uint32_t>(bits >> 32) | flag;
        if (same(xls::rk_decode(cand), value)) {
            rk = cand;
            return true;
        }
    }
    return false;
}

// Whole numbers at and beyond the 30-bit edges, hundredths, values whose
// low mantissa bits are zero, random doubles, zeros, infinities and NaN:
// the same form (or none) as the plain test gives.
TEST(rk, every_number_gets_the_form_the_plain_test_gives_it)
{
    // 536870911 and -536870912 are the 30-bit edges; 5368709.11 scaled by 100 reaches the top edge
    // exactly, while 5368709.12 goes one past it.
    std::vector<double> values = {0.0,
                                  -0.0,
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN(),
                                  536870911.0,
                                  536870912.0,
                                  -536870912.0,
                                  -536870913.0,
                                  5368709.11,
                                  5368709.12,
                                  -5368709.12,
                                  0.5,
                                  -0.25};
    std::mt19937_64 random(42);
    // Hundredths and halves reach integer form only when scaled by 100; multiples of 7919 run past
    // the 30-bit edge from about i=67796.
    for (int i = -100000; i <= 100000; ++i) {
        values.push_back(i / 100.0);
        values.push_back(std::round(i / 7.0 * 1e9) / 1e9); // the server's quotient of nine decimals
        values.push_back(i * 7919.0);
        values.push_back(i + 0.5);
    }
    for (int i = 0; i < 200000; ++i) {
        std::uint64_t bits = random();
        if (i % 2)
            bits &= ~0x3FFFFFFFFull; // a float-like mantissa
        values.push_back(from_bits(bits));
    }
    std::size_t differ = 0;
    for (const double d : values) {
        std::uint32_t want = 0, got = 0;
        // NaN has no form. Otherwise the unscaled form is tried first and then the scaled one, and
        // the first match gives the expected bits.
        const bool has = !std::isnan(d) && (reference_rk_try(d, false, want) || reference_rk_try(d, true, want));
        const bool gets = xls::rk_encode(d, got);
        if ((has != gets || (has && want != got)) && ++differ <= 10)
            ADD_FAILURE() << std::hexfloat << d << ": " << gets << " " << got << " instead of " << has << " " << want;
    }
    EXPECT_EQ(differ, 0u) << "of " << values.size() << " values";
}

} // namespace
