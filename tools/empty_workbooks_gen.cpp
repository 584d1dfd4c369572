// Builds the two empty workbooks (MS Excel 5.0 and MS Excel 2000) from the
// description below and writes them as C++ byte arrays.
//
//   xls_tmplgen OUT.cpp [DIR]
//
// OUT.cpp receives xls_template_50 and xls_template_80 (see xls/empty_workbooks.h);
// with DIR the two files are also written there as empty50.xls and empty80.xls,
// which is handy for looking at them with other tools.
//
// Everything is written by hand here on purpose, down to the compound-file
// header and the directory: the files must come out byte for byte the same on
// every build, so no library decides a sector or a timestamp for us. The
// record types, fonts, formats, styles and palette come from the workbook
// layout the writer and the patcher share (xls/layout.h).
#include "xls/layout.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace rec = xls::rec;
using bytes = std::vector<std::uint8_t>;

enum class biff { v5, v8 };

// ---------------------------------------------------------------------------
// Little-endian byte sink with the field shapes the formats use.

class sink {
public:
    sink& u8(unsigned v)
    {
        b_.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    sink& u16(unsigned v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
    sink& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    sink& u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v)).u32(static_cast<std::uint32_t>(v >> 32)); }
    sink& f64(double v)
    {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        return u64(bits);
    }
    sink& raw(const bytes& v)
    {
        b_.insert(b_.end(), v.begin(), v.end());
        return *this;
    }
    sink& chars(std::string_view s)
    {
        for (const char c : s)
            u8(static_cast<unsigned char>(c));
        return *this;
    }
    sink& zeros(std::size_t n)
    {
        b_.resize(b_.size() + n, 0);
        return *this;
    }
    sink& pad_to(std::size_t multiple) { return zeros((multiple - b_.size() % multiple) % multiple); }

    // Hex bytes as written in the record tables: "00 F5 FF 20".
    sink& hex(std::string_view s)
    {
        for (std::size_t i = 0; i < s.size();) {
            if (s[i] == ' ') {
                ++i;
                continue;
            }
            u8(static_cast<unsigned>(std::stoul(std::string(s.substr(i, 2)), nullptr, 16)));
            i += 2;
        }
        return *this;
    }
    // A GUID in its registry spelling, stored the way Windows stores it.
    sink& guid(std::string_view s)
    {
        u32(static_cast<std::uint32_t>(std::stoul(std::string(s.substr(0, 8)), nullptr, 16)));
        u16(static_cast<unsigned>(std::stoul(std::string(s.substr(9, 4)), nullptr, 16)));
        u16(static_cast<unsigned>(std::stoul(std::string(s.substr(14, 4)), nullptr, 16)));
        hex(s.substr(19, 4));
        return hex(s.substr(24, 12));
    }

    std::size_t size() const { return b_.size(); }
    const bytes& data() const { return b_; }

    void put_u16_at(std::size_t at, unsigned v)
    {
        b_.at(at) = static_cast<std::uint8_t>(v & 0xFF);
        b_.at(at + 1) = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    }
    void put_u32_at(std::size_t at, std::uint32_t v)
    {
        put_u16_at(at, v & 0xFFFF);
        put_u16_at(at + 2, v >> 16);
    }

private:
    bytes b_;
};

// ---------------------------------------------------------------------------
// BIFF records.

class biff_stream {
public:
    explicit biff_stream(biff version) : m_version(version) {}

    biff version() const { return m_version; }
    std::size_t position() const { return s_.size(); }
    const bytes& data() const { return s_.data(); }

    // Appends one record; returns the stream position of its body.
    std::size_t record(unsigned type, const sink& body)
    {
        if (body.size() > 0xFFFF)
            throw std::logic_error("record body too long");
        s_.u16(type).u16(static_cast<unsigned>(body.size()));
        const std::size_t at = s_.size();
        s_.raw(body.data());
        return at;
    }
    std::size_t record(unsigned type) { return record(type, sink{}); }

    void patch_u32(std::size_t at, std::uint32_t v) { s_.put_u32_at(at, v); }

private:
    biff m_version;
    sink s_;
};

// Strings as each record wants them.
sink& byte_string(sink& s, std::string_view text, biff v)
{
    s.u8(static_cast<unsigned>(text.size()));
    if (v == biff::v8)
        s.u8(0); // 8-bit characters
    return s.chars(text);
}

sink& word_string(sink& s, std::string_view text, biff v)
{
    if (v == biff::v5)
        return byte_string(s, text, v);
    return s.u16(static_cast<unsigned>(text.size())).u8(0).chars(text);
}

constexpr unsigned build_50 = 7519;
constexpr unsigned build_80 = 6319;
constexpr unsigned year_1997 = 1997;

// BOF: in BIFF8 with the file-history flags and the lowest version that saved it.
void bof(biff_stream& w, unsigned version, unsigned type)
{
    sink b;
    b.u16(version).u16(type);
    if (w.version() == biff::v5) {
        b.u16(build_50).u16(year_1997);
    } else {
        b.u16(build_80).u16(year_1997).u32(0x000040C1).u32(0x00000106);
    }
    w.record(rec::BOF, b);
}

void u16_record(biff_stream& w, unsigned type, unsigned value) { w.record(type, sink{}.u16(value)); }

// WRITEACCESS: the user name, blank-padded to the fixed body length.
void writeaccess(biff_stream& w, std::string_view user)
{
    constexpr std::size_t body_length = 112;
    sink b;
    word_string(b, user, w.version());
    while (b.size() < body_length)
        b.u8(' ');
    w.record(rec::WRITEACCESS, b);
}

// WINDOW1: the workbook window as Excel placed it.
void window1(biff_stream& w)
{
    w.record(rec::WINDOW1, sink{}.u16(120).u16(60).u16(15180).u16(9345).u16(0x0038).u16(0).u16(0).u16(1).u16(600));
}

// FONT: 10-point Arial, regular. BIFF8 stores the name in 16-bit characters.
void font_arial(biff_stream& w)
{
    sink b;
    b.u16(xls::font_height).u16(0).u16(0x7FFF).u16(xls::font_weight_regular).u16(0).u8(0).u8(0).u8(0).u8(0);
    const std::string_view name = xls::font_name;
    b.u8(static_cast<unsigned>(name.size()));
    if (w.version() == biff::v5) {
        b.chars(name);
    } else {
        b.u8(1);
        for (const char c : name)
            b.u16(static_cast<unsigned char>(c));
    }
    w.record(rec::FONT, b);
}

// FORMAT: a number format index and its code.
void format(biff_stream& w, unsigned index, std::string_view code)
{
    sink b;
    b.u16(index);
    word_string(b, code, w.version());
    w.record(rec::FORMAT, b);
}

// XF: font, number format and protection as listed, bottom aligned, no
// borders, pattern colours 0x40/0x41.
void xf(biff_stream& w, const xls::template_xf& x)
{
    sink b;
    b.u16(x.font).u16(x.format).u16(x.protection);
    if (w.version() == biff::v5) {
        b.u8(0x20).u8(x.used).u8(0xC0).u8(0x20).zeros(6);
    } else {
        b.u8(0x20).u8(0).u8(0).u8(x.used).zeros(8).u8(0xC0).u8(0x20);
    }
    w.record(rec::XF, b);
}

// STYLE: a built-in style bound to a style XF.
void style(biff_stream& w, unsigned xf_index, unsigned builtin)
{
    w.record(rec::STYLE, sink{}.u16(0x8000 | xf_index).u8(builtin).u8(0xFF));
}

// PALETTE: the default 56 colours, but for the light grey of the header
// fill (see xls::palette).
void palette(biff_stream& w)
{
    sink b;
    b.u16(static_cast<unsigned>(xls::palette.size()));
    for (const std::uint32_t rgb : xls::palette)
        b.u8(rgb >> 16).u8((rgb >> 8) & 0xFF).u8(rgb & 0xFF).u8(0);
    w.record(rec::PALETTE, b);
}

// BOUNDSHEET for a visible worksheet; returns where its BOF position goes.
std::size_t boundsheet(biff_stream& w, std::string_view name)
{
    sink b;
    b.u32(0).u8(0).u8(0);
    byte_string(b, name, w.version());
    return w.record(rec::BOUNDSHEET, b);
}

// INDEX of a sheet without rows; returns where the DEFCOLWIDTH position goes.
std::size_t index_without_rows(biff_stream& w)
{
    sink b;
    b.u32(0);
    if (w.version() == biff::v5)
        b.u16(0).u16(0);
    else
        b.u32(0).u32(0);
    const std::size_t defcolwidth_field = b.size();
    b.u32(0);
    return w.record(rec::INDEX, b) + defcolwidth_field;
}

// The number formats every workbook lists, in the order Excel writes them.
void number_formats(biff_stream& w)
{
    for (const xls::number_format& f : xls::builtin_formats)
        format(w, f.index, f.code);
}

// XF 0 to 20: fifteen style XFs, the default cell XF, then the style XFs of
// Comma, Comma [0], Currency, Currency [0] and Percent.
void cell_formats(biff_stream& w)
{
    for (const xls::template_xf& x : xls::template_xfs)
        xf(w, x);
}

void styles(biff_stream& w)
{
    for (const xls::builtin_style& st : xls::styles)
        style(w, st.xf, st.id);
}

// WINDOWPROTECT, PROTECT and PASSWORD: nothing protected.
void protection(biff_stream& w)
{
    u16_record(w, rec::WINDOWPROTECT, 0);
    u16_record(w, rec::PROTECT, 0);
    u16_record(w, rec::PASSWORD, 0);
}

// From BACKUP to the STYLEs, the same in both formats: the workbook
// settings, then the fonts, number formats, cell formats and styles of the
// layout.
void book_settings_and_formats(biff_stream& w)
{
    u16_record(w, rec::BACKUP, 0);
    u16_record(w, rec::HIDEOBJ, 0);
    u16_record(w, rec::DATEMODE, 0); // 1900
    u16_record(w, rec::PRECISION, 1);
    u16_record(w, rec::REFRESHALL, 0);
    u16_record(w, rec::BOOKBOOL, 0);
    for (int i = 0; i < xls::template_font_count; ++i)
        font_arial(w);
    number_formats(w);
    cell_formats(w);
    styles(w);
}

// Worksheet settings from CALCMODE to HCENTER/VCENTER, shared by both formats
// but for COUNTRY, which only the BIFF5 sheet repeats.
void sheet_settings(biff_stream& w)
{
    u16_record(w, rec::CALCMODE, 1); // automatic
    u16_record(w, rec::CALCCOUNT, 100);
    u16_record(w, rec::REFMODE, 1); // A1
    u16_record(w, rec::ITERATION, 0); // off
    w.record(rec::DELTA, sink{}.f64(0.001));
    u16_record(w, rec::SAVERECALC, 1);
    u16_record(w, rec::PRINTHEADERS, 0);
    u16_record(w, rec::PRINTGRIDLINES, 0);
    u16_record(w, rec::GRIDSET, 1);
    w.record(rec::GUTS, sink{}.zeros(8));
    w.record(rec::DEFAULTROWHEIGHT, sink{}.u16(0).u16(255));
    if (w.version() == biff::v5)
        w.record(rec::COUNTRY, sink{}.u16(1).u16(1));
    u16_record(w, rec::WSBOOL, 0x04C1);
    w.record(rec::HEADER); // none
    w.record(rec::FOOTER); // none
    u16_record(w, rec::HCENTER, 0);
    u16_record(w, rec::VCENTER, 0);
}

// The "Book" stream of the MS Excel 5.0 workbook.
bytes book_biff5()
{
    biff_stream w(biff::v5);
    bof(w, 0x0500, 0x0005);
    w.record(rec::INTERFACEHDR);
    u16_record(w, rec::MMS, 0);
    w.record(rec::TOOLBARHDR);
    w.record(rec::TOOLBAREND);
    w.record(rec::INTERFACEEND);
    writeaccess(w, "Velmora");
    u16_record(w, rec::CODEPAGE, 1251);
    u16_record(w, rec::FNGROUPCOUNT, 14);
    protection(w);
    window1(w);
    book_settings_and_formats(w);
    palette(w);
    const std::size_t sheet_bof_field = boundsheet(w, "Sheet1");
    w.record(rec::EOF_);

    w.patch_u32(sheet_bof_field, static_cast<std::uint32_t>(w.position()));
    bof(w, 0x0600, 0x0010); // the worksheet BOF says BIFF8, as Excel wrote it
    const std::size_t defcolwidth_field = index_without_rows(w);
    sheet_settings(w);
    w.record(
        rec::SETUP,
        sink{}.hex(
            "00 00 01 00 01 00 01 00 01 00 44 00 31 00 00 00 00 00 00 00 00 00 E0 3F 00 00 00 00 00 00 E0 3F E3 04"));
    w.patch_u32(defcolwidth_field, static_cast<std::uint32_t>(w.position()));
    u16_record(w, rec::DEFCOLWIDTH, 8);
    w.record(rec::DIMENSIONS, sink{}.zeros(10)); // empty
    window1(w);
    w.record(rec::WINDOW2, sink{}.hex("B6 06 00 00 00 00 00 00 00 00"));
    w.record(rec::SELECTION, sink{}.hex("03 00 00 00 00 00 00 01 00 00 00 00 00 00 00")); // A1
    w.record(rec::EOF_);
    return w.data();
}

// The "Workbook" stream of the MS Excel 2000 workbook.
bytes workbook_biff8()
{
    biff_stream w(biff::v8);
    bof(w, 0x0600, 0x0005);
    u16_record(w, rec::INTERFACEHDR, 1200); // UTF-16
    u16_record(w, rec::MMS, 0);
    w.record(rec::INTERFACEEND);
    writeaccess(w, "Velmora");
    u16_record(w, rec::CODEPAGE, 1200); // UTF-16
    u16_record(w, rec::DSF, 0);
    w.record(rec::EXCEL9FILE);
    u16_record(w, rec::TABID, 1);
    u16_record(w, rec::FNGROUPCOUNT, 14);
    protection(w);
    u16_record(w, rec::PROT4REV, 0);
    u16_record(w, rec::PROT4REVPASS, 0);
    window1(w);
    book_settings_and_formats(w);
    u16_record(w, rec::USESELFS, 0);
    const std::size_t sheet_bof_field = boundsheet(w, "Sheet1");
    w.record(rec::COUNTRY, sink{}.u16(1).u16(1));
    w.record(rec::RECALCID, sink{}.hex("C1 01 00 00 60 69 01 00"));
    w.record(rec::SST, sink{}.u32(0).u32(0)); // no strings
    u16_record(w, rec::EXTSST, 8); // no buckets
    w.record(rec::EOF_);

    w.patch_u32(sheet_bof_field, static_cast<std::uint32_t>(w.position()));
    bof(w, 0x0600, 0x0010);
    const std::size_t defcolwidth_field = index_without_rows(w);
    sheet_settings(w);
    w.record(
        rec::SETUP,
        sink{}.hex(
            "00 00 FF 00 01 00 01 00 01 00 04 00 00 00 00 00 00 00 00 00 00 00 E0 3F 00 00 00 00 00 00 E0 3F 00 00"));
    w.patch_u32(defcolwidth_field, static_cast<std::uint32_t>(w.position()));
    u16_record(w, rec::DEFCOLWIDTH, 8);
    w.record(rec::DIMENSIONS, sink{}.zeros(14)); // empty
    w.record(rec::WINDOW2, sink{}.hex("B6 06 00 00 00 00 40 00 00 00 00 00 00 00 00 00 00 00"));
    w.record(rec::SELECTION, sink{}.hex("03 00 00 00 00 00 00 01 00 00 00 00 00 00 00")); // A1
    w.record(rec::PHONETIC, sink{}.hex("00 00 37 00 00 00"));
    w.record(rec::EOF_);
    return w.data();
}

// ---------------------------------------------------------------------------
// Document property sets (one section each).

constexpr unsigned vt_i2 = 0x0002, vt_i4 = 0x0003, vt_bool = 0x000B, vt_variant = 0x000C, vt_lpstr = 0x001E,
                   vt_filetime = 0x0040, vt_vector = 0x1000;

// Typed values; every value ends on a 4-byte boundary.
bytes i2(unsigned v) { return sink{}.u32(vt_i2).u16(v).u16(0).data(); }
bytes i4(std::uint32_t v) { return sink{}.u32(vt_i4).u32(v).data(); }
bytes boolean(bool v) { return sink{}.u32(vt_bool).u16(v ? 0xFFFF : 0).u16(0).data(); }
bytes filetime(std::uint64_t v) { return sink{}.u32(vt_filetime).u64(v).data(); }

sink& code_page_string(sink& s, std::string_view text)
{
    return s.u32(static_cast<std::uint32_t>(text.size() + 1)).chars(text).u8(0).pad_to(4);
}
bytes lpstr(std::string_view text)
{
    sink s;
    s.u32(vt_lpstr);
    return code_page_string(s, text).data();
}
bytes lpstr_vector(const std::vector<std::string_view>& texts)
{
    sink s;
    s.u32(vt_vector | vt_lpstr).u32(static_cast<std::uint32_t>(texts.size()));
    for (const auto t : texts)
        code_page_string(s, t);
    return s.data();
}
bytes variant_vector(const std::vector<bytes>& values)
{
    sink s;
    s.u32(vt_vector | vt_variant).u32(static_cast<std::uint32_t>(values.size()));
    for (const auto& v : values)
        s.raw(v);
    return s.data();
}

struct property {
    std::uint32_t id;
    bytes value;
};

bytes property_set(std::string_view format_id, const std::vector<property>& props)
{
    constexpr std::uint32_t section_offset = 48;
    sink s;
    s.u16(0xFFFE).u16(0).u32(0x00020005).zeros(16).u32(1); // header: one section
    s.guid(format_id).u32(section_offset);

    std::uint32_t offset = 8 + 8 * static_cast<std::uint32_t>(props.size());
    sink table;
    sink values;
    for (const auto& p : props) {
        table.u32(p.id).u32(offset);
        values.raw(p.value);
        offset += static_cast<std::uint32_t>(p.value.size());
    }
    s.u32(offset).u32(static_cast<std::uint32_t>(props.size())).raw(table.data()).raw(values.data());
    return s.data();
}

constexpr std::string_view author_name = "Velmora";
constexpr std::string_view company_name = "Velmora";
constexpr std::uint16_t code_page_1251 = 1251;

bytes summary_information(biff v)
{
    return property_set("F29F85E0-4FF9-1068-AB91-08002B27B3D9",
                        {
                            {1, i2(code_page_1251)},
                            {4, lpstr(author_name)},
                            {8, lpstr(author_name)},
                            {18, lpstr("Microsoft Excel")},
                            {12, filetime(126816476790000000ULL)},
                            {13, filetime(v == biff::v5 ? 126816477230000000ULL : 126816477070000000ULL)},
                            {19, i4(0)},
                        });
}

bytes document_summary_information(biff v)
{
    std::vector<property> p;
    p.push_back({1, i2(code_page_1251)});
    p.push_back({15, lpstr(company_name)});
    if (v == biff::v8)
        p.push_back({23, i4(0x00090AA0)});
    p.push_back({11, boolean(false)});
    p.push_back({16, boolean(false)});
    if (v == biff::v8) {
        p.push_back({19, boolean(false)});
        p.push_back({22, boolean(false)});
    }
    p.push_back({13, lpstr_vector({"Sheet1"})});
    p.push_back({12, variant_vector({lpstr("Worksheets"), i4(1)})});
    return property_set("D5CDD502-2E9C-101B-9397-08002B2CF9AE", p);
}

// ---------------------------------------------------------------------------
// Compound file, version 3: header, three 8-sector streams, FAT, directory.

constexpr std::uint32_t sector_size = 512;
constexpr std::uint32_t stream_size = 4096;
constexpr std::uint32_t stream_sectors = stream_size / sector_size;
constexpr std::uint32_t fat_sector = 24;
constexpr std::uint32_t directory_sector = 25;
constexpr std::uint32_t sector_count = 26;
constexpr std::uint32_t free_sect = 0xFFFFFFFF, end_of_chain = 0xFFFFFFFE, fat_sect = 0xFFFFFFFD,
                        no_stream = 0xFFFFFFFF;

bytes header()
{
    sink h;
    h.hex("D0 CF 11 E0 A1 B1 1A E1").zeros(16); // signature, class id
    h.u16(0x003E).u16(3).u16(0xFFFE).u16(9).u16(6).zeros(6);
    h.u32(0); // directory sectors (always 0 in version 3)
    h.u32(1); // FAT sectors
    h.u32(directory_sector);
    h.u32(0); // transaction signature
    h.u32(stream_size); // mini stream cut-off
    h.u32(end_of_chain).u32(0); // no mini FAT
    h.u32(end_of_chain).u32(0); // no further DIFAT sectors
    h.u32(fat_sector);
    for (int i = 1; i < 109; ++i)
        h.u32(free_sect);
    return h.data();
}

bytes fat()
{
    sink f;
    for (std::uint32_t s = 0; s < sector_size / 4; ++s) {
        if (s < 3 * stream_sectors) {
            f.u32(s % stream_sectors == stream_sectors - 1 ? end_of_chain : s + 1);
        } else if (s == fat_sector) {
            f.u32(fat_sect);
        } else if (s == directory_sector) {
            f.u32(end_of_chain);
        } else {
            f.u32(free_sect);
        }
    }
    return f.data();
}

struct dir_entry {
    std::u16string name;
    unsigned type; // 1 storage, 2 stream, 5 root
    std::uint32_t left = no_stream, right = no_stream, child = no_stream;
    std::string_view clsid; // empty: none
    std::uint64_t modified = 0;
    std::uint32_t start = end_of_chain;
    std::uint32_t size = 0;
};

bytes directory_entry(const dir_entry& e)
{
    sink d;
    for (const char16_t c : e.name)
        d.u16(c);
    d.u16(0).zeros(64 - 2 * (e.name.size() + 1));
    d.u16(static_cast<unsigned>(2 * (e.name.size() + 1)));
    d.u8(e.type).u8(1); // black
    d.u32(e.left).u32(e.right).u32(e.child);
    if (e.clsid.empty())
        d.zeros(16);
    else
        d.guid(e.clsid);
    d.u32(0); // state bits
    d.u64(0).u64(e.modified);
    d.u32(e.start).u64(e.size);
    return d.data();
}

bytes padded_stream(const bytes& content)
{
    if (content.size() > stream_size)
        throw std::logic_error("stream content longer than its stream");
    bytes s = content;
    s.resize(stream_size, 0);
    return s;
}

bytes compound_file(biff v)
{
    const bool is50 = v == biff::v5;
    sink file;
    file.raw(header());
    file.raw(padded_stream(is50 ? book_biff5() : workbook_biff8()));
    file.raw(padded_stream(summary_information(v)));
    file.raw(padded_stream(document_summary_information(v)));
    file.raw(fat());
    file.raw(directory_entry({u"Root Entry", 5, no_stream, no_stream, 2,
                              is50 ? "00020810-0000-0000-C000-000000000046" : "00020820-0000-0000-C000-000000000046",
                              is50 ? 126816502153830000ULL : 0, end_of_chain, 0}));
    file.raw(
        directory_entry({is50 ? u"Book" : u"Workbook", 2, no_stream, no_stream, no_stream, {}, 0, 0, stream_size}));
    file.raw(directory_entry({u"\x05SummaryInformation", 2, 1, 3, no_stream, {}, 0, stream_sectors, stream_size}));
    file.raw(directory_entry({u"\x05"
                              u"DocumentSummaryInformation",
                              2,
                              no_stream,
                              no_stream,
                              no_stream,
                              {},
                              0,
                              2 * stream_sectors,
                              stream_size}));
    if (file.size() != sector_size * (1 + sector_count))
        throw std::logic_error("compound file has the wrong size");
    return file.data();
}

// ---------------------------------------------------------------------------

void write_array(std::FILE* out, const char* name, const bytes& data)
{
    std::fprintf(out, "\nconst std::uint8_t %s[xls_template_size] = {\n", name);
    for (std::size_t i = 0; i < data.size(); ++i) {
        std::fprintf(out, "%s0x%02X,%s", i % 16 == 0 ? "    " : "", data[i], i % 16 == 15 ? "\n" : " ");
    }
    std::fprintf(out, "};\n");
}

bool write_file(const std::string& path, const bytes& data)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s OUT.cpp [DIR]\n", argv[0]);
        return 2;
    }
    try {
        const bytes f50 = compound_file(biff::v5);
        const bytes f80 = compound_file(biff::v8);

        const std::string tmp = std::string(argv[1]) + ".tmp";
        std::FILE* out = std::fopen(tmp.c_str(), "w");
        if (!out) {
            std::perror(tmp.c_str());
            return 1;
        }
        std::fprintf(out, "// Generated by tools/empty_workbooks_gen.cpp. Do not edit.\n");
        std::fprintf(out, "#include \"xls/empty_workbooks.h\"\n");
        write_array(out, "xls_template_50", f50);
        write_array(out, "xls_template_80", f80);
        const bool written = std::ferror(out) == 0;
        if (std::fclose(out) != 0 || !written || std::rename(tmp.c_str(), argv[1]) != 0) {
            std::perror(argv[1]);
            return 1;
        }
        if (argc == 3) {
            const std::string dir = argv[2];
            if (!write_file(dir + "/empty50.xls", f50) || !write_file(dir + "/empty80.xls", f80)) {
                std::fprintf(stderr, "cannot write the workbooks into %s\n", dir.c_str());
                return 1;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "xls_tmplgen: %s\n", e.what());
        return 1;
    }
    return 0;
}
