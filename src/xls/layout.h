// The layout of the workbooks this program writes, in one place: the BIFF
// record types, the fonts, number formats, cell formats (XFs), styles and
// palette of the workbook globals, and the rules that tie them together.
//
// Everyone who writes or reads those bytes takes them from here: the writer
// (workbook.cpp, render.cpp), the format pass (format_engine*), the generator
// of the empty workbooks (tools/empty_workbooks_gen.cpp) and the tests. Header only, with
// no dependencies, so that each of them can include it.
//
// Numbering: every slot is counted from 0 in the order its records stand in
// the workbook globals, which is also the index a cell or an XF uses to
// refer to it (FONT index 4 is never used by BIFF, and only four FONTs are
// written, so the two numberings of fonts agree too).
//
// The rules between them:
//  - The globals hold template_font_count FONTs, the builtin_formats, the
//    template_xfs (XF 0 to 20), the writer's own XFs (xf_data to
//    xf_count - 1), one XF per column format of the workbook (vertically
//    centred, as the dates' XFs are), the styles, then one BOUNDSHEET per
//    sheet.
//  - font_header, the fourth FONT, becomes the bold header font when the
//    patcher runs; the header format (XF xf_header) refers to it.
//  - XF xf_header is the Comma style XF in the empty workbook; no cell uses
//    it until the patcher makes it the header format and points every cell
//    of row 0 at it. xf_default (the Normal cell format) and the plain data
//    formats xf_data..xf_data_last become vertically centred (and wrapping
//    when asked); the date formats after them keep their number formats and
//    are written vertically centred.
//  - BOUNDSHEETs stand together, after every FONT and XF: in a BIFF8
//    workbook the patcher's walk over the globals ends at the first record
//    after the run of BOUNDSHEETs, so a FONT or XF after them would not be
//    patched.
//  - The header fill is palette entry palette_header_grey (colour index
//    palette_first_index + palette_header_grey), a light grey in place of
//    the default colour.
// Layer xls; it may use base and xls/cfb.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace xls {

// BIFF record types.
namespace rec {
inline constexpr std::uint16_t FORMULA = 0x0006;
inline constexpr std::uint16_t EOF_ = 0x000A;
inline constexpr std::uint16_t CALCCOUNT = 0x000C;
inline constexpr std::uint16_t CALCMODE = 0x000D;
inline constexpr std::uint16_t PRECISION = 0x000E;
inline constexpr std::uint16_t REFMODE = 0x000F;
inline constexpr std::uint16_t DELTA = 0x0010;
inline constexpr std::uint16_t ITERATION = 0x0011;
inline constexpr std::uint16_t PROTECT = 0x0012;
inline constexpr std::uint16_t PASSWORD = 0x0013;
inline constexpr std::uint16_t HEADER = 0x0014;
inline constexpr std::uint16_t FOOTER = 0x0015;
inline constexpr std::uint16_t WINDOWPROTECT = 0x0019;
inline constexpr std::uint16_t SELECTION = 0x001D;
inline constexpr std::uint16_t DATEMODE = 0x0022;
inline constexpr std::uint16_t PRINTHEADERS = 0x002A;
inline constexpr std::uint16_t PRINTGRIDLINES = 0x002B;
inline constexpr std::uint16_t FONT = 0x0031;
inline constexpr std::uint16_t CONTINUE = 0x003C;
inline constexpr std::uint16_t WINDOW1 = 0x003D;
inline constexpr std::uint16_t BACKUP = 0x0040;
inline constexpr std::uint16_t PANE = 0x0041;
inline constexpr std::uint16_t CODEPAGE = 0x0042;
inline constexpr std::uint16_t DEFCOLWIDTH = 0x0055;
inline constexpr std::uint16_t WRITEACCESS = 0x005C;
inline constexpr std::uint16_t SAVERECALC = 0x005F;
inline constexpr std::uint16_t COLINFO = 0x007D;
inline constexpr std::uint16_t GUTS = 0x0080;
inline constexpr std::uint16_t WSBOOL = 0x0081;
inline constexpr std::uint16_t GRIDSET = 0x0082;
inline constexpr std::uint16_t HCENTER = 0x0083;
inline constexpr std::uint16_t VCENTER = 0x0084;
inline constexpr std::uint16_t BOUNDSHEET = 0x0085;
inline constexpr std::uint16_t COUNTRY = 0x008C;
inline constexpr std::uint16_t HIDEOBJ = 0x008D;
inline constexpr std::uint16_t PALETTE = 0x0092;
inline constexpr std::uint16_t FNGROUPCOUNT = 0x009C;
inline constexpr std::uint16_t SETUP = 0x00A1;
inline constexpr std::uint16_t MULRK = 0x00BD;
inline constexpr std::uint16_t MULBLANK = 0x00BE;
inline constexpr std::uint16_t TOOLBARHDR = 0x00BF;
inline constexpr std::uint16_t TOOLBAREND = 0x00C0;
inline constexpr std::uint16_t MMS = 0x00C1;
inline constexpr std::uint16_t RSTRING = 0x00D6;
inline constexpr std::uint16_t DBCELL = 0x00D7;
inline constexpr std::uint16_t BOOKBOOL = 0x00DA;
inline constexpr std::uint16_t XF = 0x00E0;
inline constexpr std::uint16_t INTERFACEHDR = 0x00E1;
inline constexpr std::uint16_t INTERFACEEND = 0x00E2;
inline constexpr std::uint16_t PHONETIC = 0x00EF;
inline constexpr std::uint16_t SST = 0x00FC;
inline constexpr std::uint16_t LABELSST = 0x00FD;
inline constexpr std::uint16_t EXTSST = 0x00FF;
inline constexpr std::uint16_t TABID = 0x013D;
inline constexpr std::uint16_t USESELFS = 0x0160;
inline constexpr std::uint16_t DSF = 0x0161;
inline constexpr std::uint16_t PROT4REV = 0x01AF;
inline constexpr std::uint16_t REFRESHALL = 0x01B7;
inline constexpr std::uint16_t PROT4REVPASS = 0x01BC;
inline constexpr std::uint16_t EXCEL9FILE = 0x01C0;
inline constexpr std::uint16_t RECALCID = 0x01C1;
inline constexpr std::uint16_t DIMENSIONS = 0x0200;
inline constexpr std::uint16_t BLANK = 0x0201;
inline constexpr std::uint16_t NUMBER = 0x0203;
inline constexpr std::uint16_t LABEL = 0x0204;
inline constexpr std::uint16_t BOOLERR = 0x0205;
inline constexpr std::uint16_t ROW = 0x0208;
inline constexpr std::uint16_t INDEX = 0x020B;
inline constexpr std::uint16_t DEFAULTROWHEIGHT = 0x0225;
inline constexpr std::uint16_t WINDOW2 = 0x023E;
inline constexpr std::uint16_t RK = 0x027E;
inline constexpr std::uint16_t STYLE = 0x0293;
inline constexpr std::uint16_t FORMAT = 0x041E;
inline constexpr std::uint16_t BOF = 0x0809;
} // namespace rec

// A record is a 2-byte type, a 2-byte body length, then the body.
inline constexpr std::uint32_t record_header_size = 4;

// Records of one cell (or a run of cells) whose body begins with row,
// column and XF index: only these take a cell format.
constexpr bool is_cell_record(std::uint16_t type) noexcept
{
    switch (type) {
    case rec::FORMULA:
    case rec::MULRK:
    case rec::MULBLANK:
    case rec::RSTRING:
    case rec::LABELSST:
    case rec::BLANK:
    case rec::NUMBER:
    case rec::LABEL:
    case rec::BOOLERR:
    case rec::RK:
        return true;
    default:
        return false;
    }
}

// ---- fonts ----------------------------------------------------------------------

// Four FONTs, all 10-point Arial, regular (heights in 1/20 point).
inline constexpr int template_font_count = 4;
inline constexpr std::uint16_t font_height = 200;
inline constexpr std::uint16_t font_weight_regular = 400;
inline constexpr std::uint16_t font_weight_bold = 700;
inline constexpr std::string_view font_name = "Arial";
// The fourth FONT: made bold by the patcher, used by the header format.
inline constexpr int font_header = 3;

// ---- number formats -------------------------------------------------------------

struct number_format {
    std::uint16_t index;
    std::string_view code;
};

// The currency and accounting formats every workbook lists, in this order.
inline constexpr std::array<number_format, 8> builtin_formats = {{
    {5, R"("$"#,##0_);\("$"#,##0\))"},
    {6, R"("$"#,##0_);[Red]\("$"#,##0\))"},
    {7, R"("$"#,##0.00_);\("$"#,##0.00\))"},
    {8, R"("$"#,##0.00_);[Red]\("$"#,##0.00\))"},
    {42, R"(_("$"* #,##0_);_("$"* \(#,##0\);_("$"* "-"_);_(@_))"},
    {41, R"(_(* #,##0_);_(* \(#,##0\);_(* "-"_);_(@_))"},
    {44, R"(_("$"* #,##0.00_);_("$"* \(#,##0.00\);_("$"* "-"??_);_(@_))"},
    {43, R"(_(* #,##0.00_);_(* \(#,##0.00\);_(* "-"??_);_(@_))"},
}};

// Number formats of the date cells (the first user-defined format numbers),
// in ISO order so that a date reads the same in every locale. Written by the
// writer only, after the builtin ones.
inline constexpr std::uint16_t fmt_date = 164;
inline constexpr std::uint16_t fmt_time = 165;
inline constexpr std::uint16_t fmt_datetime = 166;
inline constexpr std::uint16_t fmt_duration = 167;
inline constexpr std::array<number_format, 4> date_formats = {{
    {fmt_date, R"(yyyy\-mm\-dd)"},
    {fmt_time, R"(hh:mm:ss)"},
    {fmt_datetime, R"(yyyy\-mm\-dd\ hh:mm:ss)"},
    {fmt_duration, R"([h]:mm:ss)"},
}};

// The number formats of columns that show their values their own way (a
// DECIMAL's scale, leading zeros, fractions of a second) are numbered from
// here, in the order the workbook first meets them; each has the XF
// xf_count + its position.
inline constexpr std::uint16_t fmt_column_first = 168;

// ---- cell formats (XF) -----------------------------------------------------------

// The XFs of the empty workbook by the bytes in which they differ: font,
// number format, the protection word (0xFFF5: a style XF; 0x0001: a cell
// XF) and the used-attribute bits. The rest of each XF is the same: bottom
// aligned, no borders, pattern colours 0x40/0x41.
struct template_xf {
    std::uint8_t font;
    std::uint8_t format;
    std::uint16_t protection;
    std::uint8_t used;
};
// XF 0 to 20: fifteen style XFs, the Normal cell XF (15), then the style XFs
// of Comma, Comma [0], Currency, Currency [0] and Percent.
inline constexpr std::array<template_xf, 21> template_xfs = {{
    {0, 0, 0xFFF5, 0x00},    {1, 0, 0xFFF5, 0xF4},    {1, 0, 0xFFF5, 0xF4},    {2, 0, 0xFFF5, 0xF4},
    {2, 0, 0xFFF5, 0xF4},    {0, 0, 0xFFF5, 0xF4},    {0, 0, 0xFFF5, 0xF4},    {0, 0, 0xFFF5, 0xF4},
    {0, 0, 0xFFF5, 0xF4},    {0, 0, 0xFFF5, 0xF4},    {0, 0, 0xFFF5, 0xF4},    {0, 0, 0xFFF5, 0xF4},
    {0, 0, 0xFFF5, 0xF4},    {0, 0, 0xFFF5, 0xF4},    {0, 0, 0xFFF5, 0xF4},    {0, 0, 0x0001, 0x00},
    {1, 0x2B, 0xFFF5, 0xF8}, {1, 0x29, 0xFFF5, 0xF8}, {1, 0x2C, 0xFFF5, 0xF8}, {1, 0x2A, 0xFFF5, 0xF8},
    {1, 0x09, 0xFFF5, 0xF8},
}};

// The slots, counted from 0.
inline constexpr std::uint16_t xf_default = 15; // Normal: the cell format of the empty workbook
inline constexpr std::uint16_t xf_header = 16; // the header format once patched
inline constexpr std::uint16_t xf_data = 21; // the writer's plain data formats: 21 to 23
inline constexpr std::uint16_t xf_data_last = 23;
inline constexpr std::uint16_t xf_date = 24; // the writer's date formats: 24 to 27
inline constexpr std::uint16_t xf_time = 25;
inline constexpr std::uint16_t xf_datetime = 26;
inline constexpr std::uint16_t xf_duration = 27;
inline constexpr std::uint16_t xf_count = 28;
static_assert(xf_data == template_xfs.size() && xf_data_last + 1 == xf_date);

// ---- styles -----------------------------------------------------------------------

struct builtin_style {
    std::uint16_t xf;
    std::uint8_t id;
};
// STYLEs in their order: Comma, Comma [0], Currency, Currency [0], Normal,
// Percent.
inline constexpr std::array<builtin_style, 6> styles = {{
    {16, 3},
    {17, 6},
    {18, 4},
    {19, 7},
    {0, 0},
    {20, 5},
}};

// ---- palette ----------------------------------------------------------------------

// The default 56 colours (RGB), but for entry palette_header_grey, the light
// grey of the header fill. Colour index = palette_first_index + entry.
inline constexpr std::uint16_t palette_first_index = 8;
inline constexpr std::size_t palette_header_grey = 39;
inline constexpr std::array<std::uint32_t, 56> palette = {{
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF, 0x800000, 0x008000,
    0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080, 0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF,
    0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF, 0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000,
    0x008080, 0x0000FF, 0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xE3E3E3,
    0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696, 0x003366, 0x339966,
    0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333,
}};
static_assert(palette[palette_header_grey] == 0xE3E3E3);

} // namespace xls
