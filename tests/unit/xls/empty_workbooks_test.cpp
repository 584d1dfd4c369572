// The two empty workbooks: container, property sets and workbook streams
// checked against their published layout, and read by an independent reader.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "unit/xls/format_pass_test_util.h"
#include "xls/empty_workbooks.h"
#include "xls/layout.h"

namespace {

using namespace xls_test;

// One record expected in a workbook stream: its offset in the stream, its type, its body length
// and its body as hex. A null body skips the byte comparison; those bodies are checked field by
// field in DescribedBodiesDecodeToThePublishedValues.
struct record_row {
    std::size_t pos;
    unsigned type;
    unsigned length;
    const char* body; // hex bytes; nullptr where a test below decodes the body
};

// Every record of "Book", as published.
const std::vector<record_row> book_records = {
    {0x0000, 0x0809, 8, "00 05 05 00 5F 1D CD 07"}, // BOF
    {0x000C, 0x00E1, 0, ""}, // INTERFACEHDR
    {0x0010, 0x00C1, 2, "00 00"}, // MMS
    {0x0016, 0x00BF, 0, ""}, // TOOLBARHDR
    {0x001A, 0x00C0, 0, ""}, // TOOLBAREND
    {0x001E, 0x00E2, 0, ""}, // INTERFACEEND
    {0x0022, 0x005C, 112, nullptr}, // WRITEACCESS
    {0x0096, 0x0042, 2, "E3 04"}, // CODEPAGE
    {0x009C, 0x009C, 2, "0E 00"}, // FNGROUPCOUNT
    {0x00A2, 0x0019, 2, "00 00"}, // WINDOWPROTECT
    {0x00A8, 0x0012, 2, "00 00"}, // PROTECT
    {0x00AE, 0x0013, 2, "00 00"}, // PASSWORD
    {0x00B4, 0x003D, 18, "78 00 3C 00 4C 3B 81 24 38 00 00 00 00 00 01 00 58 02"}, // WINDOW1
    {0x00CA, 0x0040, 2, "00 00"}, // BACKUP
    {0x00D0, 0x008D, 2, "00 00"}, // HIDEOBJ
    {0x00D6, 0x0022, 2, "00 00"}, // DATEMODE
    {0x00DC, 0x000E, 2, "01 00"}, // PRECISION
    {0x00E2, 0x01B7, 2, "00 00"}, // REFRESHALL
    {0x00E8, 0x00DA, 2, "00 00"}, // BOOKBOOL
    {0x00EE, 0x0031, 20, nullptr}, // FONT
    {0x0106, 0x0031, 20, nullptr}, // FONT
    {0x011E, 0x0031, 20, nullptr}, // FONT
    {0x0136, 0x0031, 20, nullptr}, // FONT
    {0x014E, 0x041E, 26, nullptr}, // FORMAT
    {0x016C, 0x041E, 31, nullptr}, // FORMAT
    {0x018F, 0x041E, 32, nullptr}, // FORMAT
    {0x01B3, 0x041E, 37, nullptr}, // FORMAT
    {0x01DC, 0x041E, 53, nullptr}, // FORMAT
    {0x0215, 0x041E, 44, nullptr}, // FORMAT
    {0x0245, 0x041E, 61, nullptr}, // FORMAT
    {0x0286, 0x041E, 52, nullptr}, // FORMAT
    {0x02BE, 0x00E0, 16, "00 00 00 00 F5 FF 20 00 C0 20 00 00 00 00 00 00"}, // XF
    {0x02D2, 0x00E0, 16, "01 00 00 00 F5 FF 20 F4 C0 20 00 00 00 00 00 00"}, // XF
    {0x02E6, 0x00E0, 16, "01 00 00 00 F5 FF 20 F4 C0 20 00 00 00 00 00 00"}, // XF
    {0x02FA, 0x00E0, 16, "02 00 00 00 F5 FF 20 F4 C0 20 00 00 00 00 00 00"}, // XF
    {0x030E, 0x00E0, 16, "02 00 00 00 F5 FF 20 F4 C0 20 00 00 00 00 00 00"}, // XF
    {0x0322, 0x00E0, 16, "00 00 00 00 F5 FF 20 F4 C0 20 00 00 00 00 00 00"}, // XF
    {0x0336, 0x00E0, 16, "00 00 00 00 F5 FF 20 F4 C0 20 00 00 00 00 00 00"}, // XF
    {0x034A, 0x00E0, 16, "00 00 00 00 F5 FF 20 F4 C0 20 00 00 00 00 00 00"}, // XF
    {0x035E, 0x00E0, 16, "00 00 00 00 F5 FF 20 F4 C0 20 00 00 00 00 00 00"}, // XF
    {0x0372, 0x00E0, 16, "00 00 00 00 F5 FF 20 F4 C0 20 00 00 00 00 00 00"}, // XF
    {0x0386, 0x00E0, 16, "00 00 00 00 F5 FF 20 F4 C0 20 00 00 00 00 00 00"}, // XF
    {0x039A, 0x00E0, 16, "00 00 00 00 F5 FF 20 F4 C0 20 00 00 00 00 00 00"}, // XF
    {0x03AE, 0x00E0, 16, "00 00 00 00 F5 FF 20 F4 C0 20 00 00 00 00 00 00"}, // XF
    {0x03C2, 0x00E0, 16, "00 00 00 00 F5 FF 20 F4 C0 20 00 00 00 00 00 00"}, // XF
    {0x03D6, 0x00E0, 16, "00 00 00 00 F5 FF 20 F4 C0 20 00 00 00 00 00 00"}, // XF
    {0x03EA, 0x00E0, 16, "00 00 00 00 01 00 20 00 C0 20 00 00 00 00 00 00"}, // XF
    {0x03FE, 0x00E0, 16, "01 00 2B 00 F5 FF 20 F8 C0 20 00 00 00 00 00 00"}, // XF
    {0x0412, 0x00E0, 16, "01 00 29 00 F5 FF 20 F8 C0 20 00 00 00 00 00 00"}, // XF
    {0x0426, 0x00E0, 16, "01 00 2C 00 F5 FF 20 F8 C0 20 00 00 00 00 00 00"}, // XF
    {0x043A, 0x00E0, 16, "01 00 2A 00 F5 FF 20 F8 C0 20 00 00 00 00 00 00"}, // XF
    {0x044E, 0x00E0, 16, "01 00 09 00 F5 FF 20 F8 C0 20 00 00 00 00 00 00"}, // XF
    {0x0462, 0x0293, 4, "10 80 03 FF"}, // STYLE
    {0x046A, 0x0293, 4, "11 80 06 FF"}, // STYLE
    {0x0472, 0x0293, 4, "12 80 04 FF"}, // STYLE
    {0x047A, 0x0293, 4, "13 80 07 FF"}, // STYLE
    {0x0482, 0x0293, 4, "00 80 00 FF"}, // STYLE
    {0x048A, 0x0293, 4, "14 80 05 FF"}, // STYLE
    {0x0492, 0x0092, 226, nullptr}, // PALETTE
    {0x0578, 0x0085, 13, nullptr}, // BOUNDSHEET
    {0x0589, 0x000A, 0, ""}, // EOF
    {0x058D, 0x0809, 8, "00 06 10 00 5F 1D CD 07"}, // BOF
    {0x0599, 0x020B, 12, nullptr}, // INDEX
    {0x05A9, 0x000D, 2, "01 00"}, // CALCMODE
    {0x05AF, 0x000C, 2, "64 00"}, // CALCCOUNT
    {0x05B5, 0x000F, 2, "01 00"}, // REFMODE
    {0x05BB, 0x0011, 2, "00 00"}, // ITERATION
    {0x05C1, 0x0010, 8, "FC A9 F1 D2 4D 62 50 3F"}, // DELTA
    {0x05CD, 0x005F, 2, "01 00"}, // SAVERECALC
    {0x05D3, 0x002A, 2, "00 00"}, // PRINTHEADERS
    {0x05D9, 0x002B, 2, "00 00"}, // PRINTGRIDLINES
    {0x05DF, 0x0082, 2, "01 00"}, // GRIDSET
    {0x05E5, 0x0080, 8, "00 00 00 00 00 00 00 00"}, // GUTS
    {0x05F1, 0x0225, 4, "00 00 FF 00"}, // DEFAULTROWHEIGHT
    {0x05F9, 0x008C, 4, "01 00 01 00"}, // COUNTRY
    {0x0601, 0x0081, 2, "C1 04"}, // WSBOOL
    {0x0607, 0x0014, 0, ""}, // HEADER
    {0x060B, 0x0015, 0, ""}, // FOOTER
    {0x060F, 0x0083, 2, "00 00"}, // HCENTER
    {0x0615, 0x0084, 2, "00 00"}, // VCENTER
    {0x061B, 0x00A1, 34,
     "00 00 01 00 01 00 01 00 01 00 44 00 31 00 00 00 00 00 00 00 00 00 E0 3F 00 00 00 00 00 00 E0 3F E3 04"}, // SETUP
    {0x0641, 0x0055, 2, "08 00"}, // DEFCOLWIDTH
    {0x0647, 0x0200, 10, "00 00 00 00 00 00 00 00 00 00"}, // DIMENSIONS
    {0x0655, 0x003D, 18, "78 00 3C 00 4C 3B 81 24 38 00 00 00 00 00 01 00 58 02"}, // WINDOW1
    {0x066B, 0x023E, 10, "B6 06 00 00 00 00 00 00 00 00"}, // WINDOW2
    {0x0679, 0x001D, 15, "03 00 00 00 00 00 00 01 00 00 00 00 00 00 00"}, // SELECTION
    {0x068C, 0x000A, 0, ""}, // EOF
};

// Every record of "Workbook", as published.
const std::vector<record_row> workbook_records = {
    {0x0000, 0x0809, 16, "00 06 05 00 AF 18 CD 07 C1 40 00 00 06 01 00 00"}, // BOF
    {0x0014, 0x00E1, 2, "B0 04"}, // INTERFACEHDR
    {0x001A, 0x00C1, 2, "00 00"}, // MMS
    {0x0020, 0x00E2, 0, ""}, // INTERFACEEND
    {0x0024, 0x005C, 112, nullptr}, // WRITEACCESS
    {0x0098, 0x0042, 2, "B0 04"}, // CODEPAGE
    {0x009E, 0x0161, 2, "00 00"}, // DSF
    {0x00A4, 0x01C0, 0, ""}, // EXCEL9FILE
    {0x00A8, 0x013D, 2, "01 00"}, // TABID
    {0x00AE, 0x009C, 2, "0E 00"}, // FNGROUPCOUNT
    {0x00B4, 0x0019, 2, "00 00"}, // WINDOWPROTECT
    {0x00BA, 0x0012, 2, "00 00"}, // PROTECT
    {0x00C0, 0x0013, 2, "00 00"}, // PASSWORD
    {0x00C6, 0x01AF, 2, "00 00"}, // PROT4REV
    {0x00CC, 0x01BC, 2, "00 00"}, // PROT4REVPASS
    {0x00D2, 0x003D, 18, "78 00 3C 00 4C 3B 81 24 38 00 00 00 00 00 01 00 58 02"}, // WINDOW1
    {0x00E8, 0x0040, 2, "00 00"}, // BACKUP
    {0x00EE, 0x008D, 2, "00 00"}, // HIDEOBJ
    {0x00F4, 0x0022, 2, "00 00"}, // DATEMODE
    {0x00FA, 0x000E, 2, "01 00"}, // PRECISION
    {0x0100, 0x01B7, 2, "00 00"}, // REFRESHALL
    {0x0106, 0x00DA, 2, "00 00"}, // BOOKBOOL
    {0x010C, 0x0031, 26, nullptr}, // FONT
    {0x012A, 0x0031, 26, nullptr}, // FONT
    {0x0148, 0x0031, 26, nullptr}, // FONT
    {0x0166, 0x0031, 26, nullptr}, // FONT
    {0x0184, 0x041E, 28, nullptr}, // FORMAT
    {0x01A4, 0x041E, 33, nullptr}, // FORMAT
    {0x01C9, 0x041E, 34, nullptr}, // FORMAT
    {0x01EF, 0x041E, 39, nullptr}, // FORMAT
    {0x021A, 0x041E, 55, nullptr}, // FORMAT
    {0x0255, 0x041E, 46, nullptr}, // FORMAT
    {0x0287, 0x041E, 63, nullptr}, // FORMAT
    {0x02CA, 0x041E, 54, nullptr}, // FORMAT
    {0x0304, 0x00E0, 20, "00 00 00 00 F5 FF 20 00 00 00 00 00 00 00 00 00 00 00 C0 20"}, // XF
    {0x031C, 0x00E0, 20, "01 00 00 00 F5 FF 20 00 00 F4 00 00 00 00 00 00 00 00 C0 20"}, // XF
    {0x0334, 0x00E0, 20, "01 00 00 00 F5 FF 20 00 00 F4 00 00 00 00 00 00 00 00 C0 20"}, // XF
    {0x034C, 0x00E0, 20, "02 00 00 00 F5 FF 20 00 00 F4 00 00 00 00 00 00 00 00 C0 20"}, // XF
    {0x0364, 0x00E0, 20, "02 00 00 00 F5 FF 20 00 00 F4 00 00 00 00 00 00 00 00 C0 20"}, // XF
    {0x037C, 0x00E0, 20, "00 00 00 00 F5 FF 20 00 00 F4 00 00 00 00 00 00 00 00 C0 20"}, // XF
    {0x0394, 0x00E0, 20, "00 00 00 00 F5 FF 20 00 00 F4 00 00 00 00 00 00 00 00 C0 20"}, // XF
    {0x03AC, 0x00E0, 20, "00 00 00 00 F5 FF 20 00 00 F4 00 00 00 00 00 00 00 00 C0 20"}, // XF
    {0x03C4, 0x00E0, 20, "00 00 00 00 F5 FF 20 00 00 F4 00 00 00 00 00 00 00 00 C0 20"}, // XF
    {0x03DC, 0x00E0, 20, "00 00 00 00 F5 FF 20 00 00 F4 00 00 00 00 00 00 00 00 C0 20"}, // XF
    {0x03F4, 0x00E0, 20, "00 00 00 00 F5 FF 20 00 00 F4 00 00 00 00 00 00 00 00 C0 20"}, // XF
    {0x040C, 0x00E0, 20, "00 00 00 00 F5 FF 20 00 00 F4 00 00 00 00 00 00 00 00 C0 20"}, // XF
    {0x0424, 0x00E0, 20, "00 00 00 00 F5 FF 20 00 00 F4 00 00 00 00 00 00 00 00 C0 20"}, // XF
    {0x043C, 0x00E0, 20, "00 00 00 00 F5 FF 20 00 00 F4 00 00 00 00 00 00 00 00 C0 20"}, // XF
    {0x0454, 0x00E0, 20, "00 00 00 00 F5 FF 20 00 00 F4 00 00 00 00 00 00 00 00 C0 20"}, // XF
    {0x046C, 0x00E0, 20, "00 00 00 00 01 00 20 00 00 00 00 00 00 00 00 00 00 00 C0 20"}, // XF
    {0x0484, 0x00E0, 20, "01 00 2B 00 F5 FF 20 00 00 F8 00 00 00 00 00 00 00 00 C0 20"}, // XF
    {0x049C, 0x00E0, 20, "01 00 29 00 F5 FF 20 00 00 F8 00 00 00 00 00 00 00 00 C0 20"}, // XF
    {0x04B4, 0x00E0, 20, "01 00 2C 00 F5 FF 20 00 00 F8 00 00 00 00 00 00 00 00 C0 20"}, // XF
    {0x04CC, 0x00E0, 20, "01 00 2A 00 F5 FF 20 00 00 F8 00 00 00 00 00 00 00 00 C0 20"}, // XF
    {0x04E4, 0x00E0, 20, "01 00 09 00 F5 FF 20 00 00 F8 00 00 00 00 00 00 00 00 C0 20"}, // XF
    {0x04FC, 0x0293, 4, "10 80 03 FF"}, // STYLE
    {0x0504, 0x0293, 4, "11 80 06 FF"}, // STYLE
    {0x050C, 0x0293, 4, "12 80 04 FF"}, // STYLE
    {0x0514, 0x0293, 4, "13 80 07 FF"}, // STYLE
    {0x051C, 0x0293, 4, "00 80 00 FF"}, // STYLE
    {0x0524, 0x0293, 4, "14 80 05 FF"}, // STYLE
    {0x052C, 0x0160, 2, "00 00"}, // USESELFS
    {0x0532, 0x0085, 14, nullptr}, // BOUNDSHEET
    {0x0544, 0x008C, 4, "01 00 01 00"}, // COUNTRY
    {0x054C, 0x01C1, 8, "C1 01 00 00 60 69 01 00"}, // RECALCID
    {0x0558, 0x00FC, 8, "00 00 00 00 00 00 00 00"}, // SST
    {0x0564, 0x00FF, 2, "08 00"}, // EXTSST
    {0x056A, 0x000A, 0, ""}, // EOF
    {0x056E, 0x0809, 16, "00 06 10 00 AF 18 CD 07 C1 40 00 00 06 01 00 00"}, // BOF
    {0x0582, 0x020B, 16, nullptr}, // INDEX
    {0x0596, 0x000D, 2, "01 00"}, // CALCMODE
    {0x059C, 0x000C, 2, "64 00"}, // CALCCOUNT
    {0x05A2, 0x000F, 2, "01 00"}, // REFMODE
    {0x05A8, 0x0011, 2, "00 00"}, // ITERATION
    {0x05AE, 0x0010, 8, "FC A9 F1 D2 4D 62 50 3F"}, // DELTA
    {0x05BA, 0x005F, 2, "01 00"}, // SAVERECALC
    {0x05C0, 0x002A, 2, "00 00"}, // PRINTHEADERS
    {0x05C6, 0x002B, 2, "00 00"}, // PRINTGRIDLINES
    {0x05CC, 0x0082, 2, "01 00"}, // GRIDSET
    {0x05D2, 0x0080, 8, "00 00 00 00 00 00 00 00"}, // GUTS
    {0x05DE, 0x0225, 4, "00 00 FF 00"}, // DEFAULTROWHEIGHT
    {0x05E6, 0x0081, 2, "C1 04"}, // WSBOOL
    {0x05EC, 0x0014, 0, ""}, // HEADER
    {0x05F0, 0x0015, 0, ""}, // FOOTER
    {0x05F4, 0x0083, 2, "00 00"}, // HCENTER
    {0x05FA, 0x0084, 2, "00 00"}, // VCENTER
    {0x0600, 0x00A1, 34,
     "00 00 FF 00 01 00 01 00 01 00 04 00 00 00 00 00 00 00 00 00 00 00 E0 3F 00 00 00 00 00 00 E0 3F 00 00"}, // SETUP
    {0x0626, 0x0055, 2, "08 00"}, // DEFCOLWIDTH
    {0x062C, 0x0200, 14, "00 00 00 00 00 00 00 00 00 00 00 00 00 00"}, // DIMENSIONS
    {0x063E, 0x023E, 18, "B6 06 00 00 00 00 40 00 00 00 00 00 00 00 00 00 00 00"}, // WINDOW2
    {0x0654, 0x001D, 15, "03 00 00 00 00 00 00 01 00 00 00 00 00 00 00"}, // SELECTION
    {0x0667, 0x00EF, 6, "00 00 37 00 00 00"}, // PHONETIC
    {0x0671, 0x000A, 0, ""}, // EOF
};

// One of the two templates. Every TEST_P runs once with each case, and the fields hold the values
// that differ between the two formats.
struct template_case {
    const char* label;
    const std::uint8_t* bytes;
    bool biff5;
    std::u16string stream_name;
    // Compared as stored, in hex, with the class id of directory entry 0; the other entries must
    // have all-zero class ids.
    const char* root_clsid; // as stored
    // Compared with the modified time of directory entry 0; it is 0 for the biff8 case.
    std::uint64_t root_modified; // FILETIME
    // The offset just past the last record: biff5's final EOF is at 0x068C with length 0, so
    // 0x068C + 4 = 0x0690. Every byte from there to the end of the 4096-byte stream must be zero.
    std::size_t content_end; // end of the workbook stream's records
    // The offset of the sheet's BOF (0x058D and 0x056E in the tables). The BOUNDSHEET position
    // must equal it, and INDEX must follow it.
    std::size_t sheet_bof;
    // The offset of the DEFCOLWIDTH record (0x0641 and 0x0626 in the tables), which the last four
    // bytes of INDEX must hold.
    std::size_t defcolwidth;
    const std::vector<record_row>* records;
};

const template_case cases[] = {
    {"biff5", xls_template_50, true, u"Book", "10 08 02 00 00 00 00 00 C0 00 00 00 00 00 00 46", 126816502153830000ULL,
     0x0690, 0x058D, 0x0641, &book_records},
    {"biff8", xls_template_80, false, u"Workbook", "20 08 02 00 00 00 00 00 C0 00 00 00 00 00 00 46", 0, 0x0675, 0x056E,
     0x0626, &workbook_records},
};

// GoogleTest prints a parameter with this when a test fails; it prints the label instead of the
// template's bytes.
void PrintTo(const template_case& c, std::ostream* os) { *os << c.label; }

class xls_tmpl : public ::testing::TestWithParam<template_case> {
protected:
    // The whole template as one span of xls_template_size bytes.
    byte_span file() const { return {GetParam().bytes, xls_template_size}; }
    // Follows the FAT chain from sector start and collects 4096 bytes. The directory test below
    // shows that each of the three streams is 4096 bytes long and starts at sector 0, 8 or 16.
    std::vector<std::uint8_t> stream(std::uint32_t start) const { return cfb_chain(file(), start, 4096); }
    std::vector<std::uint8_t> workbook() const { return stream(0); }
};

// The name field holds UTF-16LE; the 16-bit value at 64 is its byte length with the terminator.
// For "Book" that is 10, so the loop reads at 0, 2, 4 and 6 and stops before the terminator.
std::u16string entry_name(byte_span e)
{
    std::u16string s;
    for (std::size_t i = 0; i + 2 < le16(e, 64); i += 2)
        s += static_cast<char16_t>(le16(e, i));
    return s;
}

// Each header field is checked against the compound file format's published layout, starting with
// its signature. Bytes 8 to 23 must be zero.
TEST_P(xls_tmpl, ContainerHeaderHasThePublishedFields)
{
    const auto f = file();
    EXPECT_EQ(hex(f.first(8)), "D0 CF 11 E0 A1 B1 1A E1");
    EXPECT_EQ(hex(f.subspan(8, 16)), "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    struct field {
        std::size_t at;
        int width;
        std::uint32_t value;
        const char* what;
    };
    const field fields[] = {
        {24, 2, 0x003E, "minor version"},
        {26, 2, 3, "major version"},
        {28, 2, 0xFFFE, "byte order"},
        {30, 2, 9, "sector shift"},
        {32, 2, 6, "mini sector shift"},
        {34, 2, 0, "reserved"},
        {36, 4, 0, "reserved"},
        {40, 4, 0, "directory sectors"},
        {44, 4, 1, "FAT sectors"},
        {48, 4, 25, "first directory sector"},
        {52, 4, 0, "transaction signature"},
        {56, 4, 4096, "mini stream cut-off"},
        {60, 4, 0xFFFFFFFE, "first mini FAT sector"},
        {64, 4, 0, "mini FAT sectors"},
        {68, 4, 0xFFFFFFFE, "first DIFAT sector"},
        {72, 4, 0, "DIFAT sectors"},
        {76, 4, 24, "DIFAT[0]"},
    };
    // Fields are read as 16 or 32 bits as listed, and the message names the field that differs.
    for (const auto& fl : fields) {
        EXPECT_EQ(fl.width == 2 ? le16(f, fl.at) : le32(f, fl.at), fl.value) << fl.what;
    }
    // Past DIFAT[0] at 76, the rest of the 109 header DIFAT slots (76 to 508) must all be unused
    // (0xFFFFFFFF).
    for (std::size_t at = 80; at < 512; at += 4)
        EXPECT_EQ(le32(f, at), 0xFFFFFFFFu) << "DIFAT at " << at;
}

// The FAT is sector 24 (DIFAT[0]), found at 512 + 24 * 512 because sector n begins at 512 * (n +
// 1). Its 128 entries chain sectors 0-7, 8-15 and 16-23, with 7, 15 and 23 ending their chains. 24
// is marked as a FAT sector, 25 (the directory) is a one-sector chain, and the rest are free.
TEST_P(xls_tmpl, FatChainsTheThreeStreamsAndMarksItsOwnSectors)
{
    const auto fat = file().subspan(512 + 24 * 512, 512);
    for (std::uint32_t s = 0; s < 128; ++s) {
        std::uint32_t expected = 0xFFFFFFFF;
        if (s < 24)
            expected = (s % 8 == 7) ? 0xFFFFFFFE : s + 1;
        if (s == 24)
            expected = 0xFFFFFFFD;
        if (s == 25)
            expected = 0xFFFFFFFE;
        EXPECT_EQ(le32(fat, 4 * s), expected) << "FAT entry " << s;
    }
}

// The directory is sector 25, as the header's first-directory field says: four 128-byte entries,
// all coloured black (byte 67 = 1). The root's child is entry 2, whose left and right are entries
// 1 and 3.
TEST_P(xls_tmpl, DirectoryHoldsFourBlackEntries)
{
    const auto& c = GetParam();
    const auto dir = file().subspan(512 + 25 * 512, 512);
    constexpr std::uint32_t none = 0xFFFFFFFF;
    struct entry {
        std::u16string name;
        unsigned type;
        std::uint32_t left, right, child, start, size;
    };
    // The "\x05" is split off in the last name because a hex escape takes every hex digit after
    // it, and the next letter, D, is one. Without the split the two would be read as one
    // character.
    const entry expected[] = {
        {u"Root Entry", 5, none, none, 2, 0xFFFFFFFE, 0},
        {c.stream_name, 2, none, none, none, 0, 4096},
        {u"\x05SummaryInformation", 2, 1, 3, none, 8, 4096},
        {u"\x05"
         u"DocumentSummaryInformation",
         2, none, none, none, 16, 4096},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const auto e = dir.subspan(128 * i, 128);
        EXPECT_TRUE(entry_name(e) == expected[i].name);
        // The stored name length counts the terminator: 2 * (characters + 1). The loop after it
        // checks that the rest of the 64-byte name field is zero.
        EXPECT_EQ(le16(e, 64), 2 * (expected[i].name.size() + 1));
        for (std::size_t at = 2 * (expected[i].name.size() + 1); at < 64; ++at)
            EXPECT_EQ(e[at], 0) << at;
        EXPECT_EQ(e[66], expected[i].type);
        EXPECT_EQ(e[67], 1) << "black";
        EXPECT_EQ(le32(e, 68), expected[i].left);
        EXPECT_EQ(le32(e, 72), expected[i].right);
        EXPECT_EQ(le32(e, 76), expected[i].child);
        // Only the root entry carries a class id.
        EXPECT_EQ(hex(e.subspan(80, 16)),
                  i == 0 ? std::string(c.root_clsid) : "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
        EXPECT_EQ(le32(e, 96), 0u) << "state bits";
        EXPECT_EQ(le64(e, 100), 0u) << "created";
        EXPECT_EQ(le64(e, 108), i == 0 ? c.root_modified : 0u) << "modified";
        EXPECT_EQ(le32(e, 116), expected[i].start);
        EXPECT_EQ(le64(e, 120), expected[i].size);
    }
}

// The two streams match record by record: position, type and length, plus the body where the table
// gives one. After the last record the stream is only zero padding.
TEST_P(xls_tmpl, WorkbookStreamHasEveryPublishedRecord)
{
    const auto& c = GetParam();
    const auto wb = workbook();
    const auto records = biff_records(wb);
    const auto& rows = *c.records;
    ASSERT_EQ(records.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].pos, rows[i].pos);
        EXPECT_EQ(records[i].type, rows[i].type);
        EXPECT_EQ(records[i].length, rows[i].length);
        if (rows[i].body) {
            EXPECT_EQ(hex(records[i].body), rows[i].body);
        }
    }
    const auto& last = records.back();
    EXPECT_EQ(last.pos + 4 + last.length, c.content_end);
    // ASSERT stops at the first nonzero byte, so a bad tail gives one failure, not thousands.
    for (std::size_t at = c.content_end; at < wb.size(); ++at)
        ASSERT_EQ(wb[at], 0) << "after the content, at " << at;
}

// The records whose bodies are described in words rather than bytes.
TEST_P(xls_tmpl, DescribedBodiesDecodeToThePublishedValues)
{
    // Decodes the bodies that the tables leave as null, and collects the FORMAT records to compare
    // after the loop.
    const auto& c = GetParam();
    const auto wb = workbook();
    const byte_span w(wb);

    std::vector<std::string> formats;
    int fonts = 0;
    for (const auto& r : biff_records(wb)) {
        SCOPED_TRACE(r.pos);
        switch (r.type) {
        case 0x0031: { // FONT
            ++fonts;
            // All four FONT records share their first 14 bytes; byte 14 is the name's length, 5
            // characters.
            EXPECT_EQ(hex(r.body.first(14)), "C8 00 00 00 FF 7F 90 01 00 00 00 00 00 00");
            EXPECT_EQ(r.body[14], 5);
            if (c.biff5) {
                EXPECT_EQ(std::string(r.body.begin() + 15, r.body.end()), "Arial");
            } else {
                // In BIFF8 the name has a flag byte of 1 and then two bytes per character, so 10
                // bytes.
                EXPECT_EQ(r.body[15], 1) << "16-bit characters";
                EXPECT_EQ(hex(r.body.subspan(16)), "41 00 72 00 69 00 61 00 6C 00");
            }
            break;
        }
        case 0x041E: { // FORMAT: index, then the code with a 1-byte (BIFF5) or 2-byte length and flags 0
            // Example: biff5's first FORMAT has length 26 = 2-byte index + 1 length byte + 23 code
            // bytes. The same code in biff8 has length 28 = 2 + 2 + flag + 23.
            const std::size_t len = c.biff5 ? r.body[2] : le16(r.body, 2);
            const std::size_t code_at = c.biff5 ? 3 : 5;
            if (!c.biff5) {
                EXPECT_EQ(r.body[4], 0);
            }
            // ASSERT, because the code is then taken up to the end of the body; this makes sure
            // the stated length fills the body exactly.
            ASSERT_EQ(code_at + len, r.length);
            // Kept as "index: code" in stored order, which is not sorted by index (42 comes before
            // 41).
            formats.push_back(std::to_string(le16(r.body, 0)) + ": " +
                              std::string(r.body.begin() + static_cast<long>(code_at), r.body.end()));
            break;
        }
        // A 7-character name after its length prefix (1 byte in BIFF5; in BIFF8 2 bytes, then a
        // zero flag byte), padded with blanks to the 112-byte body: 104 blanks in biff5 and 102 in
        // biff8.
        case 0x005C: { // WRITEACCESS: the name's length (1 or 2 bytes, BIFF8 then flags 0), the name, blanks
            const std::string body(r.body.begin(), r.body.end());
            const std::size_t name_at = c.biff5 ? 1 : 3;
            EXPECT_EQ(body.substr(0, name_at), c.biff5 ? std::string("\x07") : std::string("\x07\x00\x00", 3));
            EXPECT_EQ(body.substr(name_at), "Velmora" + std::string(112 - name_at - 7, ' '));
            break;
        }
        case 0x0085: // BOUNDSHEET
            // The sheet position must be sheet_bof, and a BOF record type must actually be found
            // at that offset.
            EXPECT_EQ(le32(r.body, 0), c.sheet_bof);
            EXPECT_EQ(le16(w, c.sheet_bof), 0x0809u);
            EXPECT_EQ(r.body[4], 0) << "visible";
            EXPECT_EQ(r.body[5], 0) << "worksheet";
            EXPECT_EQ(hex(r.body.subspan(6)), c.biff5 ? "06 53 68 65 65 74 31" : "06 00 53 68 65 65 74 31");
            break;
        case 0x020B: { // INDEX
            // INDEX comes right after the sheet's BOF: biff5 0x058D + 4 + 8 = 0x0599, biff8 0x056E
            // + 4 + 16 = 0x0582.
            EXPECT_EQ(r.pos, c.sheet_bof + 4 + le16(w, c.sheet_bof + 2)) << "right after the sheet BOF";
            // The DEFCOLWIDTH position follows a 4-byte reserved field and two row bounds, which
            // are 16 bits in BIFF5 (8) and 32 bits in BIFF8 (12). A length of exactly defcol + 4
            // leaves no room for DBCELL positions.
            const std::size_t defcol = c.biff5 ? 8 : 12;
            EXPECT_EQ(r.length, defcol + 4) << "no DBCELL entries";
            EXPECT_EQ(hex(r.body.first(defcol)),
                      c.biff5 ? "00 00 00 00 00 00 00 00" : "00 00 00 00 00 00 00 00 00 00 00 00");
            EXPECT_EQ(le32(r.body, defcol), c.defcolwidth);
            EXPECT_EQ(le16(w, c.defcolwidth), 0x0055u) << "DEFCOLWIDTH";
            break;
        }
        case 0x0092: { // PALETTE
            // Only the biff5 table has a PALETTE record, so this never fails for biff8.
            ASSERT_TRUE(c.biff5);
            EXPECT_EQ(le16(r.body, 0), 56u);
            // The layout's palette: the default colours 8 to 63, but for the
            // header fill's light grey at colour 47.
            const auto& palette = xls::palette;
            EXPECT_EQ(palette[xls::palette_header_grey], 0xE3E3E3u);
            EXPECT_EQ(xls::palette_first_index + xls::palette_header_grey, 47u);
            for (std::size_t i = 0; i < 56; ++i) {
                // After the 2-byte count, each colour takes four bytes: red, green, blue and a
                // zero byte checked on the next line.
                const std::uint32_t rgb = (r.body[2 + 4 * i] << 16) | (r.body[3 + 4 * i] << 8) | r.body[4 + 4 * i];
                EXPECT_EQ(rgb, palette[i]) << "colour " << i + 8;
                EXPECT_EQ(r.body[5 + 4 * i], 0) << "colour " << i + 8;
            }
            break;
        }
        default:
            break;
        }
    }
    EXPECT_EQ(fonts, 4);
    const std::vector<std::string> expected = {
        R"(5: "$"#,##0_);\("$"#,##0\))",
        R"(6: "$"#,##0_);[Red]\("$"#,##0\))",
        R"(7: "$"#,##0.00_);\("$"#,##0.00\))",
        R"(8: "$"#,##0.00_);[Red]\("$"#,##0.00\))",
        R"(42: _("$"* #,##0_);_("$"* \(#,##0\);_("$"* "-"_);_(@_))",
        R"(41: _(* #,##0_);_(* \(#,##0\);_(* "-"_);_(@_))",
        R"(44: _("$"* #,##0.00_);_("$"* \(#,##0.00\);_("$"* "-"??_);_(@_))",
        R"(43: _(* #,##0.00_);_(* \(#,##0.00\);_(* "-"??_);_(@_))",
    };
    EXPECT_EQ(formats, expected);
}

// A decoded property: identifier, type and the value as text.
struct prop {
    std::uint32_t id;
    std::uint32_t type;
    std::string value;
    bool operator==(const prop&) const = default;
};

std::ostream& operator<<(std::ostream& os, const prop& p)
{
    return os << "{" << p.id << ", 0x" << std::hex << p.type << std::dec << ", " << p.value << "}";
}

// Decodes one typed value at `at`; returns its text and moves `at` past it.
std::string typed_value(byte_span s, std::size_t& at, std::uint32_t type)
{
    // A 32-bit byte count that includes the terminating zero, then the bytes, padded to a multiple
    // of 4: n = 7 advances 4 + 8 = 12. An unterminated string returns a marker and leaves the
    // offset where it was.
    auto lpstr = [&](std::size_t& a) {
        const std::uint32_t n = le32(s, a);
        std::string v(s.begin() + static_cast<long>(a) + 4, s.begin() + static_cast<long>(a) + 4 + n);
        if (v.empty() || v.back() != '\0')
            return std::string("<not terminated>");
        v.pop_back();
        a += 4 + (n + 3) / 4 * 4;
        return v;
    };
    switch (type) {
    case 0x0002:
        at += 4;
        return std::to_string(le16(s, at - 4)) + (le16(s, at - 2) ? "<pad>" : "");
    case 0x0003:
        at += 4;
        return std::to_string(le32(s, at - 4));
    case 0x000B:
        at += 4;
        return (le16(s, at - 4) ? "true" : "false") + std::string(le16(s, at - 2) ? "<pad>" : "");
    case 0x0040:
        at += 8;
        return std::to_string(le64(s, at - 8));
    case 0x001E:
        return lpstr(at);
    case 0x101E: {
        const std::uint32_t n = le32(s, at);
        at += 4;
        std::string v;
        for (std::uint32_t i = 0; i < n; ++i)
            v += (i ? "," : "") + lpstr(at);
        return v;
    }
    case 0x100C: {
        const std::uint32_t n = le32(s, at);
        at += 4;
        std::string v;
        for (std::uint32_t i = 0; i < n; ++i) {
            // Each element of a 0x100C vector carries its own type, so it is decoded with a
            // recursive call.
            const std::uint32_t t = le32(s, at);
            at += 4;
            v += (i ? "," : "") + typed_value(s, at, t);
        }
        return v;
    }
    default:
        // An unknown type does not move `at`, so the offset checks in property_set fail for the
        // properties after it.
        return "<type " + std::to_string(type) + ">";
    }
}

// Reads a one-section property set: its format identifier (stored bytes) and properties in stored order.
std::pair<std::string, std::vector<prop>> property_set(byte_span s)
{
    // Checks the header for a single section at offset 48, then walks the property list. Each
    // value must start where the one before it ended and at a multiple of 4, the section size must
    // equal the end of the last value, and all bytes after that must be zero.
    EXPECT_EQ(hex(s.first(8)), "FE FF 00 00 05 00 02 00") << "byte order, version, system";
    EXPECT_EQ(hex(s.subspan(8, 16)), "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00") << "class id";
    EXPECT_EQ(le32(s, 24), 1u) << "sections";
    EXPECT_EQ(le32(s, 44), 48u) << "section offset";
    const auto sec = s.subspan(48);
    const std::uint32_t count = le32(sec, 4);
    std::vector<prop> props;
    // Values start after the size and count (8 bytes) and one 8-byte id/offset pair per property;
    // 7 properties put the first at 64.
    std::size_t expected_offset = 8 + 8 * count;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t id = le32(sec, 8 + 8 * i);
        std::size_t at = le32(sec, 12 + 8 * i);
        EXPECT_EQ(at, expected_offset) << "property " << id << " follows the one before it";
        EXPECT_EQ(at % 4, 0u) << "property " << id;
        const std::uint32_t type = le32(sec, at);
        at += 4;
        props.push_back({id, type, typed_value(sec, at, type)});
        expected_offset = at;
    }
    EXPECT_EQ(le32(sec, 0), expected_offset) << "section size";
    // Stops at the first nonzero byte, so one fault is reported once.
    for (std::size_t at = 48 + expected_offset; at < s.size(); ++at) {
        EXPECT_EQ(s[at], 0) << "after the section, at " << at;
        if (s[at] != 0)
            break;
    }
    // The format identifier is returned as its stored hex bytes, taken from the section list at 28
    // to 43.
    return {hex(s.subspan(28, 16)), props};
}

// The summary stream starts at sector 8. The properties are compared in stored order, which is not
// sorted by id, and the two templates differ only in property 13.
TEST_P(xls_tmpl, SummaryInformationHoldsThePublishedProperties)
{
    const auto& c = GetParam();
    const auto s = stream(8);
    const auto [fmtid, props] = property_set(s);
    EXPECT_EQ(fmtid, "E0 85 9F F2 F9 4F 68 10 AB 91 08 00 2B 27 B3 D9");
    const std::vector<prop> expected = {
        {1, 0x02, "1251"},
        {4, 0x1E, "Velmora"},
        {8, 0x1E, "Velmora"},
        {18, 0x1E, "Microsoft Excel"},
        {12, 0x40, "126816476790000000"},
        {13, 0x40, c.biff5 ? "126816477230000000" : "126816477070000000"},
        {19, 0x03, "0"},
    };
    EXPECT_EQ(props, expected);
}

// The document summary stream starts at sector 16; biff8 has three properties more than biff5 (23,
// 19 and 22).
TEST_P(xls_tmpl, DocumentSummaryInformationHoldsThePublishedProperties)
{
    const auto& c = GetParam();
    const auto s = stream(16);
    const auto [fmtid, props] = property_set(s);
    EXPECT_EQ(fmtid, "02 D5 CD D5 9C 2E 1B 10 93 97 08 00 2B 2C F9 AE");
    std::vector<prop> expected = {{1, 0x02, "1251"}, {15, 0x1E, "Velmora"}};
    if (!c.biff5)
        expected.push_back({23, 0x03, "592544"});
    expected.push_back({11, 0x0B, "false"});
    expected.push_back({16, 0x0B, "false"});
    if (!c.biff5) {
        expected.push_back({19, 0x0B, "false"});
        expected.push_back({22, 0x0B, "false"});
    }
    expected.push_back({13, 0x101E, "Sheet1"});
    expected.push_back({12, 0x100C, "Worksheets,1"});
    EXPECT_EQ(props, expected);
}

// The template is written to a temp file and read by the xlrd_dump helper. Its output must give
// the BIFF version (70 for biff5, 80 for biff8) and one sheet line naming Sheet1 followed by two
// zeros.
TEST_P(xls_tmpl, XlrdSeesOneEmptySheet)
{
    const auto& c = GetParam();
    const temp_file f(std::string("tmpl-") + c.label);
    f.write(file());
    const auto [status, out] = xlrd_dump(f.path());
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, std::string("biff\t") + (c.biff5 ? "70" : "80") + "\nsheet\tSheet1\t0\t0\n");
}

// Test names end with the case label, so a failure reads .../biff5 or .../biff8.
INSTANTIATE_TEST_SUITE_P(both_formats, xls_tmpl, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
