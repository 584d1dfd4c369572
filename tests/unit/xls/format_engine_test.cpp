// The workbook engines: their table, the patcher's walks over workbook
// streams (the empty workbooks and small synthetic ones), its refusals, and
// patch / write_empty_xls on real files.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "base/trace.h"
#include "unit/xls/biff_build.h"
#include "unit/xls/format_pass_test_util.h"
#include "xls/format_engine.h"
#include "xls/format_pass_io.h"
#include "xls/layout.h"

namespace {

using namespace xls_test;

// The bytes the patcher is to write, as published for each format.
const char* const header_font = "C8 00 01 00 FF 7F BC 02 00 00 00 02";
const char* header_xf(bool biff8, bool wrap)
{
    if (biff8)
        return wrap ? "03 00 00 00 01 00 1A 00 00 78 11 11 40 20 40 20 00 04 16 20"
                    : "03 00 00 00 01 00 12 00 00 78 11 11 40 20 40 20 00 04 16 20";
    return wrap ? "03 00 00 00 09 00 1A 70 16 20 41 80 49 80 40 20" : "03 00 00 00 09 00 12 70 16 20 41 80 49 80 40 20";
}
const char* regular_xf(bool biff8, bool wrap)
{
    if (biff8)
        return wrap ? "00 00 00 00 01 00 18 00 00 10" : "00 00 00 00 01 00 10 00 00 10";
    return wrap ? "00 00 00 00 09 00 18 10 C0 20" : "00 00 00 00 09 00 10 10 C0 20";
}

std::unique_ptr<xls_engine> make_engine(bool biff8, bool wrap = false)
{
    std::unique_ptr<xls_engine> e;
    if (biff8)
        e = std::make_unique<xls_engine_80>();
    else
        e = std::make_unique<xls_engine_50>();
    e->set_wrap_text(wrap);
    return e;
}

// Every test traces into its own file, so that what the patcher reports can
// be checked too.
class xls_engi : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_log_path =
            std::filesystem::temp_directory_path() / ("tablyra-xls-engi-" + std::to_string(::getpid()) + ".log");
        m_log = std::make_unique<tk_trace_log>(m_log_path.string(), true, 1, false);
    }
    void TearDown() override
    {
        m_log.reset();
        std::error_code ec;
        std::filesystem::remove(m_log_path, ec);
    }

    std::vector<std::string> trace() const
    {
        std::ifstream f(m_log_path);
        std::vector<std::string> lines;
        for (std::string l; std::getline(f, l);) {
            if (!l.empty() && l.back() == '\r')
                l.pop_back();
            lines.push_back(l);
        }
        return lines;
    }
    bool traced(const std::string& line) const
    {
        const auto t = trace();
        return std::find(t.begin(), t.end(), line) != t.end();
    }

private:
    std::filesystem::path m_log_path;
    std::unique_ptr<tk_trace_log> m_log;
};

TEST_F(xls_engi, EnginesDescribeTheirFormats)
{
    const xls_engine_50 e50;
    EXPECT_TRUE(e50.name() == u"Excel 5.0");
    EXPECT_EQ(e50.format(), xls::biff_version::biff5);
    EXPECT_EQ(e50.description(), "Destination spreadsheet will be saved in MS Excel 5.0 format.\n"
                                 "All strings will be cut to 255 symbols.");
    EXPECT_EQ(e50.last_row(), 16383);
    EXPECT_FALSE(e50.wrap_text());
    EXPECT_EQ(e50.get_template().data(), xls_template_50);

    const xls_engine_80 e80;
    EXPECT_TRUE(e80.name() == u"Excel 2000");
    EXPECT_EQ(e80.format(), xls::biff_version::biff8);
    EXPECT_EQ(e80.description(), "Destination spreadsheet will be saved in MS Excel 2000 format.\n"
                                 "You will not be able to open it with earlier versions of MS Excel.");
    EXPECT_EQ(e80.last_row(), 65535);
    EXPECT_FALSE(e80.wrap_text());
    EXPECT_EQ(e80.get_template().data(), xls_template_80);

    const std::vector<std::string> expected = {"xls_engine::ctor(Excel 5.0)", "xls_engine_50::ctor",
                                               "xls_engine::ctor(Excel 2000)", "xls_engine_80::ctor"};
    EXPECT_EQ(trace(), expected);
}

// Which bytes of a stream differ, as [first, last] ranges.
std::vector<std::pair<std::size_t, std::size_t>> changed_ranges(const bytes& before, const bytes& after)
{
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) {
        if (before[i] == after[i])
            continue;
        if (!out.empty() && out.back().second + 1 == i)
            out.back().second = i;
        else
            out.push_back({i, i});
    }
    return out;
}

struct format_wrap {
    bool biff8;
    bool wrap;
};
std::string format_wrap_name(const ::testing::TestParamInfo<format_wrap>& info)
{
    return std::string(info.param.biff8 ? "biff8" : "biff5") + (info.param.wrap ? "_wrap" : "_nowrap");
}
const format_wrap all_format_wraps[] = {{false, false}, {false, true}, {true, false}, {true, true}};

class xls_engi_formats : public xls_engi, public ::testing::WithParamInterface<format_wrap> {};

// The empty workbooks: the header font, the default format (XF 15) and the
// header format (XF 16) change and nothing else; the sheet has no rows.
TEST_P(xls_engi_formats, PatchingAnEmptyWorkbookChangesFontAndTwoFormats)
{
    const auto [biff8, wrap] = GetParam();
    const auto engine = make_engine(biff8, wrap);
    const bytes before = cfb_chain(engine->get_template(), 0, 4096);
    mem_stream stream(before);
    engine->patch_stream(&stream);
    const bytes& after = stream.data();
    ASSERT_EQ(after.size(), before.size());

    // Record positions as published: the fourth FONT, XF 15 and XF 16.
    const std::size_t font = biff8 ? 0x0166 : 0x0136;
    const std::size_t xf_default = biff8 ? 0x046C : 0x03EA;
    const std::size_t xf_header = biff8 ? 0x0484 : 0x03FE;
    const std::size_t header_len = biff8 ? 20 : 16;
    const auto b = byte_span(after);
    EXPECT_EQ(hex(b.subspan(font + 4, 12)), header_font);
    EXPECT_EQ(hex(b.subspan(xf_default + 4, 10)), regular_xf(biff8, wrap));
    EXPECT_EQ(hex(b.subspan(xf_header + 4, header_len)), header_xf(biff8, wrap));
    for (const auto& [first, last] : changed_ranges(before, after)) {
        const bool in_font = first >= font + 4 && last < font + 16;
        const bool in_default = first >= xf_default + 4 && last < xf_default + 14;
        const bool in_header = first >= xf_header + 4 && last < xf_header + 4 + header_len;
        EXPECT_TRUE(in_font || in_default || in_header) << "changed bytes " << first << " to " << last;
    }
    const auto t = trace();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back(), "Empty sheet");
    EXPECT_TRUE(traced(biff8 ? "Got sheet offset=56E" : "Got sheet offset=58D"));
}

// Formats whose records carry other bytes before the patch (here: all bits
// set, the wrap bit included): the default, header and plain data formats
// are rewritten whatever they held, the others stay. Slots counted from 0,
// as layout.h numbers them.
TEST_P(xls_engi_formats, ThirtyFormatsWithPresetBits)
{
    const auto [biff8, wrap] = GetParam();
    const auto book = workbook({biff8, 4, 30, 0xFF}, {});
    mem_stream stream(book.stream);
    make_engine(biff8, wrap)->patch_stream(&stream);
    ASSERT_EQ(stream.data().size(), book.stream.size());

    // XF 15, and 21 to 23: the date formats after the data formats keep
    // their number formats.
    const std::set<int> regular = {15, 21, 22, 23};
    EXPECT_EQ(regular, (std::set<int>{xls::xf_default, xls::xf_data, xls::xf_data + 1, xls::xf_data_last}));
    const std::size_t xf_len = biff8 ? 20 : 16;
    for (int n = 0; n < 30; ++n) {
        SCOPED_TRACE(n);
        const auto body = byte_span(stream.data()).subspan(book.xfs[n] + 4, xf_len);
        const std::string unchanged = hex(bytes(xf_len, 0xFF));
        if (n == xls::xf_header) {
            EXPECT_EQ(hex(body), header_xf(biff8, wrap));
        } else if (regular.count(n)) {
            EXPECT_EQ(hex(body.first(10)), regular_xf(biff8, wrap));
            EXPECT_EQ(hex(body.subspan(10)), hex(bytes(xf_len - 10, 0xFF))) << "borders and fill stay";
        } else {
            EXPECT_EQ(hex(body), unchanged);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(both, xls_engi_formats, ::testing::ValuesIn(all_format_wraps), format_wrap_name);

class xls_engi_biff : public xls_engi, public ::testing::WithParamInterface<bool> {};
std::string biff_name(const ::testing::TestParamInfo<bool>& info) { return info.param ? "biff8" : "biff5"; }

TEST_P(xls_engi_biff, ThreeFontsLeaveEveryFontAlone)
{
    const bool biff8 = GetParam();
    const auto book = workbook({biff8, 3, 21, 0xEE}, {});
    mem_stream stream(book.stream);
    make_engine(biff8)->patch_stream(&stream);
    for (const std::size_t font : book.fonts) {
        EXPECT_EQ(hex(byte_span(stream.data()).subspan(font + 4, biff8 ? 26 : 20)), hex(bytes(biff8 ? 26 : 20, 0xEE)));
    }
    // The header format still names font index 3, the fourth FONT record.
    EXPECT_EQ(hex(byte_span(stream.data()).subspan(book.xfs[xls::xf_header] + 4, 2)), "03 00");
}

// Row 0 holds cells in columns 0, 1 and 3; row 1 one in column 0. Only the
// first two get the header format: the walk stops at the gap.
TEST_P(xls_engi_biff, HeaderCellsStopAtTheFirstGap)
{
    const bool biff8 = GetParam();
    const auto book = workbook({biff8}, {{0, 0}, {0, 1}, {0, 3}, {1, 0}});
    mem_stream stream(book.stream);
    make_engine(biff8)->patch_stream(&stream);
    ASSERT_EQ(stream.data().size(), book.stream.size());

    const auto cells = biff_records(byte_span(stream.data()).subspan(book.sheet));
    std::vector<std::string> seen;
    for (const auto& r : cells)
        if (r.type == xls::rec::NUMBER)
            seen.push_back(hex(r.body.first(6)));
    const std::vector<std::string> expected = {"00 00 00 00 10 00", "00 00 01 00 10 00", "00 00 03 00 0F 00",
                                               "01 00 00 00 0F 00"};
    EXPECT_EQ(seen, expected);
    // Nothing but the two XF bytes changed in the sheet.
    std::size_t sheet_changes = 0;
    for (const auto& [first, last] : changed_ranges(book.stream, stream.data()))
        if (first >= book.sheet)
            sheet_changes += last - first + 1;
    EXPECT_EQ(sheet_changes, 2u);
}

// The walk starts at a record that is not a cell but looks like one of row 0,
// column 0 (the ROW record of row 0): nothing in the sheet may change.
TEST_P(xls_engi_biff, OnlyCellRecordsTakeTheHeaderFormat)
{
    const bool biff8 = GetParam();
    auto book = workbook({biff8}, {{1, 0}, {0, 0}}); // ROW 1, then ROW 0, then the cells
    for (const auto& r : biff_records(byte_span(book.stream).subspan(book.sheet))) {
        if (r.type == xls::rec::DBCELL) {
            book.stream[book.sheet + r.pos + 8] = 0; // first cell offset 0: the walk starts at ROW 0
            book.stream[book.sheet + r.pos + 9] = 0;
        }
    }
    mem_stream stream(book.stream);
    make_engine(biff8)->patch_stream(&stream);
    for (const auto& [first, last] : changed_ranges(book.stream, stream.data()))
        EXPECT_LT(last, book.sheet) << "changed sheet bytes " << first << " to " << last;
}

INSTANTIATE_TEST_SUITE_P(both, xls_engi_biff, ::testing::Bool(), biff_name);

// Workbooks the walk must refuse: an ordinary error that names the step
// (bad input is never an internal error), and a stream that keeps its length.
struct damage {
    const char* label;
    void (*apply)(synthetic_book& b);
    mem_stream::fault fault;
};

const damage damages[] = {
    {"sheet_position_not_at_bof", [](synthetic_book& b) { b.stream[b.sheet] = 0x00; }, mem_stream::fault::none},
    {"no_index_after_bof", [](synthetic_book& b) { b.stream[b.sheet + 4 + le16(b.stream, b.sheet + 2)] = 0x00; },
     mem_stream::fault::none},
    {"dbcell_entry_points_elsewhere",
     [](synthetic_book& b) {
         const std::size_t index = b.sheet + 4 + le16(b.stream, b.sheet + 2);
         const std::size_t entry = index + 4 + le16(b.stream, index + 2) - 4;
         set32(b.stream, entry, static_cast<std::uint32_t>(b.sheet));
     },
     mem_stream::fault::none},
    {"dbcell_distance_past_the_start",
     [](synthetic_book& b) {
         const auto recs = biff_records(byte_span(b.stream).subspan(b.sheet));
         for (const auto& r : recs)
             if (r.type == xls::rec::DBCELL)
                 set32(b.stream, b.sheet + r.pos + 4, static_cast<std::uint32_t>(b.sheet + r.pos));
     },
     mem_stream::fault::none},
    {"fourth_font_too_short_for_the_patch",
     [](synthetic_book& b) { b.stream[b.fonts[3] + 2] = 8; }, // the next record now starts inside this body
     mem_stream::fault::none},
    {"sheet_position_past_the_stream", [](synthetic_book& b) { set32(b.stream, b.boundsheet + 4, 0x7FFFFFF0); },
     mem_stream::fault::none},
    {"failed_read", [](synthetic_book&) {}, mem_stream::fault::read},
    {"failed_seek", [](synthetic_book&) {}, mem_stream::fault::seek},
    {"failed_write", [](synthetic_book&) {}, mem_stream::fault::write},
};

class xls_engi_damage : public xls_engi, public ::testing::WithParamInterface<std::tuple<damage, bool>> {};

TEST_P(xls_engi_damage, RaisesAReadableErrorAndKeepsTheLength)
{
    const auto& [d, biff8] = GetParam();
    auto book = workbook({biff8}, {{0, 0}, {0, 1}});
    d.apply(book);
    mem_stream stream(book.stream);
    stream.fail(d.fault);
    try {
        make_engine(biff8)->patch_stream(&stream);
        FAIL() << "the damaged stream was patched";
    } catch (const xls_patch_error& e) {
        EXPECT_EQ(e.level(), tk_level_item);
        EXPECT_EQ(e.message().rfind("The workbook is not laid out as expected: ", 0), 0u) << e.message();
        EXPECT_EQ(e.message().find("Internal error"), std::string::npos) << e.message();
    }
    EXPECT_EQ(stream.data().size(), book.stream.size());
}

INSTANTIATE_TEST_SUITE_P(both, xls_engi_damage, ::testing::Combine(::testing::ValuesIn(damages), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).label) +
                                    (std::get<1>(info.param) ? "_biff8" : "_biff5");
                         });

// The last record claims a body that runs past the end of the stream: the
// walk must not write past the end (the stream would grow).
TEST_P(xls_engi_biff, RecordRunningPastTheEndIsNotWritten)
{
    const bool biff8 = GetParam();
    auto book = workbook({biff8, 4, 17}, {});
    book.stream.resize(book.xfs[xls::xf_header] + 4 + 3); // the header XF keeps only three bytes of its body
    mem_stream stream(book.stream);
    EXPECT_THROW(make_engine(biff8)->patch_stream(&stream), xls_patch_error);
    EXPECT_EQ(stream.data().size(), book.stream.size());
}

// ---- The window the walk reads and writes through ------------------------------

// A sheet whose first DBCELL lies several windows after its BOF: the walk
// moves the window there, back to the first ROW, and patches the header
// cells in it. The bytes are those of the walk without a window, from a
// handful of reads and writes instead of one or two per record.
TEST_P(xls_engi_biff, TheWalkThroughAWindowPatchesTheSameBytesWithFewCalls)
{
    const bool biff8 = GetParam();
    std::vector<cell> cells;
    for (unsigned r = 0; r < 3000; ++r)
        for (unsigned c = 0; c < 3; ++c)
            cells.push_back({r, c});
    const auto book = workbook({biff8, 4, 30}, cells);
    ASSERT_GT(book.stream.size(), 3 * xls_engi_io::windowed_stream::window_size);

    mem_stream direct(book.stream);
    make_engine(biff8)->patch_stream(&direct);

    mem_stream through(book.stream);
    {
        xls_engi_io::windowed_stream window(&through);
        make_engine(biff8)->patch_stream(&window);
        EXPECT_NO_THROW(window.flush());
    }
    EXPECT_EQ(through.data(), direct.data());
    EXPECT_NE(through.data(), book.stream); // the walk did patch something
    EXPECT_LE(through.reads(), 4u);
    EXPECT_LE(through.writes(), 3u);
    EXPECT_GT(direct.reads() + direct.writes(), 50u);
}

// Whatever mix of seeks, reads and writes (inside the window, across its
// edge, larger than it, past the end of the stream, growing it), the
// window gives the same answers and leaves the same bytes as the stream
// used directly.
TEST(windowed_stream, behaves_as_the_stream_it_covers)
{
    bytes start(100000);
    for (std::size_t i = 0; i < start.size(); ++i)
        start[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    mem_stream plain(start);
    mem_stream under(start);
    xls_engi_io::windowed_stream window(&under);
    std::mt19937 random(15);
    for (int step = 0; step < 4000; ++step) {
        const std::size_t size = plain.data().size();
        const auto at = static_cast<std::uint64_t>(random() % (size + 200));
        const auto length = static_cast<std::size_t>(random() % 4 == 0 ? random() % 40000 : random() % 64);
        plain.seek(at);
        window.seek(at);
        ASSERT_EQ(plain.position(), window.position());
        if (random() % 3 == 0) {
            bytes data(length);
            for (auto& b : data)
                b = static_cast<std::uint8_t>(random());
            plain.write(data.data(), length);
            window.write(data.data(), length);
        } else {
            bytes r1(length), r2(length);
            const std::size_t g1 = plain.read(r1.data(), length);
            const std::size_t g2 = window.read(r2.data(), length);
            ASSERT_EQ(g1, g2) << "step " << step;
            ASSERT_TRUE(std::equal(r1.begin(), r1.begin() + g1, r2.begin())) << "step " << step;
        }
        ASSERT_EQ(plain.position(), window.position());
        ASSERT_EQ(plain.size(), window.size());
    }
    window.flush();
    EXPECT_EQ(under.data(), plain.data());
    EXPECT_LT(under.reads() + under.writes(), 4000u);
}

// A write kept in the window that cannot reach the stream is reported by
// flush, and by every call after it.
TEST(windowed_stream, a_failed_write_back_is_reported_and_stays_reported)
{
    mem_stream under(bytes(1000, 0));
    xls_engi_io::windowed_stream window(&under);
    std::uint8_t b[4] = {1, 2, 3, 4};
    ASSERT_EQ(window.read(b, 4), 4u);
    window.write(b, 4);
    under.fail(mem_stream::fault::write);
    EXPECT_THROW(window.flush(), cfb::error);
    under.fail(mem_stream::fault::none);
    EXPECT_THROW(window.flush(), cfb::error);
    EXPECT_THROW(window.read(b, 4), cfb::error);
    EXPECT_EQ(under.data(), bytes(1000, 0));
}

// ---- Whole files, through the compound-file layer ----------------------------

std::u16string stream_name(bool biff8) { return biff8 ? u"Workbook" : u"Book"; }

// A compound file holding one stream.
void write_compound_file(const std::filesystem::path& path, const std::u16string& name, const bytes& content)
{
    ASSERT_NO_THROW(cfb::write_file(path.string(), cfb::class_id{}, {cfb::named_stream::of_bytes(name, content)}));
}

bytes read_stream(const std::filesystem::path& path, const std::u16string& name)
{
    try {
        cfb::stream stream = cfb::stream::open(path.string(), {name}, false);
        bytes out(stream.size());
        out.resize(stream.read(out.data(), out.size()));
        return out;
    } catch (const cfb::error& e) {
        ADD_FAILURE() << e.what();
        return {};
    }
}

// The globals of the empty workbook followed by a sheet with the given cells:
// what the writer produces for a small table.
bytes workbook_with_cells(bool biff8, const std::vector<cell>& cells)
{
    const auto engine = make_engine(biff8);
    bytes stream = cfb_chain(engine->get_template(), 0, 4096);
    const std::size_t sheet = biff8 ? 0x056E : 0x058D;
    stream.resize(sheet);
    const bytes s = worksheet(biff8, sheet, cells);
    stream.insert(stream.end(), s.begin(), s.end());
    return stream;
}

TEST_P(xls_engi_biff, EmptyWorkbookIsWrittenAndPatchedInPlace)
{
    const bool biff8 = GetParam();
    const auto engine = make_engine(biff8);
    const temp_file f(std::string("empty-") + (biff8 ? "80" : "50"));
    engine->write_empty_xls(f.path().string());
    const bytes written = f.read();
    ASSERT_EQ(written.size(), xls_template_size);
    EXPECT_TRUE(std::equal(written.begin(), written.end(), engine->get_template().begin()));

    EXPECT_TRUE(engine->patch(f.path().string()));
    mem_stream expected(cfb_chain(engine->get_template(), 0, 4096));
    engine->patch_stream(&expected);
    EXPECT_EQ(read_stream(f.path(), stream_name(biff8)), expected.data());
    EXPECT_EQ(read_stream(f.path(), u"\x05SummaryInformation"), cfb_chain(engine->get_template(), 8, 4096));
    EXPECT_EQ(std::filesystem::file_size(f.path()), xls_template_size);

    const auto [status, out] = xlrd_dump(f.path());
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, std::string("biff\t") + (biff8 ? "80" : "70") + "\nsheet\tSheet1\t0\t0\n");
}

// What an independent reader makes of a patched table: the column names in
// the header format (XF 16: the bold font 3, centred both ways), the data vertically
// centred, wrapping as set.
TEST_P(xls_engi_formats, ReaderSeesTheHeaderFormatOnTheColumnNames)
{
    const auto [biff8, wrap] = GetParam();
    const temp_file f(std::string("cells-") + (biff8 ? "80" : "50") + (wrap ? "w" : ""));
    write_compound_file(f.path(), stream_name(biff8), workbook_with_cells(biff8, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}));
    EXPECT_TRUE(make_engine(biff8, wrap)->patch(f.path().string()));

    const auto [status, out] = xlrd_dump(f.path());
    ASSERT_EQ(status, 0) << out;
    const std::string w = wrap ? "1" : "0";
    const std::string expected = std::string("biff\t") + (biff8 ? "80" : "70") + "\n" +
                                 "sheet\tSheet1\t2\t2\n"
                                 "cell\t0\t0\tnumber\t0.0\t16\t3\t1\t2\t1\t" +
                                 w +
                                 "\n"
                                 "cell\t0\t1\tnumber\t1.0\t16\t3\t1\t2\t1\t" +
                                 w +
                                 "\n"
                                 "cell\t1\t0\tnumber\t100.0\t15\t0\t0\t0\t1\t" +
                                 w +
                                 "\n"
                                 "cell\t1\t1\tnumber\t101.0\t15\t0\t0\t0\t1\t" +
                                 w + "\n";
    EXPECT_EQ(out, expected);
}

TEST_F(xls_engi, FilesThePatcherCannotUseAreLeftAlone)
{
    const xls_engine_80 engine;
    const temp_file text("not-cfb");
    const bytes garbage = {'n', 'o', 't', ' ', 'a', ' ', 'w', 'o', 'r', 'k', 'b', 'o', 'o', 'k', '\n'};
    text.write(garbage);
    EXPECT_FALSE(engine.patch(text.path().string()));
    EXPECT_EQ(text.read(), garbage);
    EXPECT_TRUE(traced("Failed to open OLE document"));

    const temp_file missing("missing");
    EXPECT_FALSE(engine.patch(missing.path().string()));

    const temp_file other("other-stream");
    write_compound_file(other.path(), u"Other", workbook_with_cells(true, {{0, 0}}));
    EXPECT_FALSE(engine.patch(other.path().string()));
    EXPECT_TRUE(traced("Stream not found"));
}

// A walk that fails half-way: patch answers false, and what was patched
// before the failure stays patched.
TEST_F(xls_engi, FailedWalkKeepsTheEarlierPatches)
{
    const xls_engine_80 engine;
    bytes stream = workbook_with_cells(true, {{0, 0}});
    stream[0x056E] = 0x00; // the sheet no longer starts with BOF
    const temp_file f("bad-sheet");
    write_compound_file(f.path(), u"Workbook", stream);
    EXPECT_FALSE(engine.patch(f.path().string()));
    const bytes after = read_stream(f.path(), u"Workbook");
    ASSERT_EQ(after.size(), stream.size());
    EXPECT_EQ(hex(byte_span(after).subspan(0x0166 + 4, 12)), header_font);
    const auto t = trace();
    EXPECT_TRUE(std::any_of(t.begin(), t.end(), [](const std::string& l) {
        return l == "Got exception: The workbook is not laid out as expected: the sheet does not begin with BOF.";
    })) << "a damaged sheet is reported as what it is, not as an internal error";
}

TEST_F(xls_engi, WriteEmptyXlsReportsUnwritableDestinations)
{
    const xls_engine_50 engine;
    struct refusal {
        std::string path;
        const char* message;
    };
    const refusal refusals[] = {
        {std::filesystem::temp_directory_path().string(), "Cannot open destination file for writing."},
        {"/nonexistent-dir/x.xls", "Cannot open destination file for writing."},
        {"/dev/full", "Failed to write into the destination file."},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.path);
        try {
            engine.write_empty_xls(r.path);
            ADD_FAILURE() << "no exception";
        } catch (const tk_exception& e) {
            EXPECT_EQ(e.message(), r.message);
            EXPECT_EQ(e.level(), tk_level_fatal);
        }
    }
}

} // namespace
