// BIFF records, as bytes: the building blocks of the workbook streams the
// Excel driver writes (BIFF5 "Book" and BIFF8 "Workbook").
//
// Nothing here knows about files or DAO; every function appends to a byte
// buffer. Record bodies are little-endian, each record being a 2-byte type, a
// 2-byte body length and the body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace jet {

enum class biff_version { biff5, biff8 };

// Record types this writer and its reader use.
namespace rec {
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
inline constexpr std::uint16_t TOOLBARHDR = 0x00BF;
inline constexpr std::uint16_t TOOLBAREND = 0x00C0;
inline constexpr std::uint16_t MMS = 0x00C1;
inline constexpr std::uint16_t DBCELL = 0x00D7;
inline constexpr std::uint16_t BOOKBOOL = 0x00DA;
inline constexpr std::uint16_t XF = 0x00E0;
inline constexpr std::uint16_t INTERFACEHDR = 0x00E1;
inline constexpr std::uint16_t INTERFACEEND = 0x00E2;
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
inline constexpr std::uint16_t PHONETIC = 0x00EF;
inline constexpr std::uint16_t DIMENSIONS = 0x0200;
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
}  // namespace rec

// Largest record body each format allows; longer data continues in CONTINUE
// records (BIFF8 shared strings) or must not be written at all.
constexpr std::size_t max_body(biff_version v) { return v == biff_version::biff8 ? 8224 : 2080; }

// Rows and columns a sheet can hold (the header row included).
constexpr std::uint32_t max_rows(biff_version v) { return v == biff_version::biff8 ? 65536 : 16384; }
inline constexpr std::uint16_t max_columns = 256;

// Rows per block: each block of ROW records and their cells ends in a DBCELL.
inline constexpr std::uint32_t rows_per_block = 32;

// Cell formats this writer adds after the 21 of the empty workbook. 21 to 23
// are the plain data formats (the patcher rewrites them); the date formats sit
// beyond them so that they keep their number format in BIFF8.
inline constexpr std::uint16_t xf_default = 15;
inline constexpr std::uint16_t xf_data = 21;
inline constexpr std::uint16_t xf_date = 24;
inline constexpr std::uint16_t xf_time = 25;
inline constexpr std::uint16_t xf_datetime = 26;
inline constexpr std::uint16_t xf_duration = 27;
inline constexpr std::uint16_t xf_count = 28;

// Number formats of the date cells (the first user-defined format numbers).
inline constexpr std::uint16_t fmt_date = 164;
inline constexpr std::uint16_t fmt_time = 165;
inline constexpr std::uint16_t fmt_datetime = 166;
inline constexpr std::uint16_t fmt_duration = 167;

// Appends little-endian values and whole records to a byte buffer.
class biff_buffer {
public:
    std::vector<std::uint8_t>& bytes() { return bytes_; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }

    void u8(std::uint8_t v) { bytes_.push_back(v); }
    void u16(std::uint16_t v);
    void u32(std::uint32_t v);
    void f64(double v);
    void raw(const void* data, std::size_t n);
    void zeros(std::size_t n) { bytes_.insert(bytes_.end(), n, 0); }

    // A record is opened, its body appended, then closed, which writes the
    // body length into the header.
    std::size_t open(std::uint16_t type);
    void close(std::size_t record_start);
    void record(std::uint16_t type, std::span<const std::uint8_t> body);
    void empty_record(std::uint16_t type) { close(open(type)); }
    void record_u16(std::uint16_t type, std::uint16_t value);

    void put_u32_at(std::size_t pos, std::uint32_t v);

private:
    std::vector<std::uint8_t> bytes_;
};

// Little-endian readers over a byte span (no bounds checks: callers check).
std::uint16_t get_u16(const std::uint8_t* p);
std::uint32_t get_u32(const std::uint8_t* p);
double get_f64(const std::uint8_t* p);

// The RK form of a number when it holds the value exactly; false when a
// NUMBER record is needed.
bool rk_encode(double value, std::uint32_t& rk);
double rk_decode(std::uint32_t rk);

// One cell as it is written.
struct biff_cell {
    enum kind_t : std::uint8_t { number = 1, boolean = 2, date = 3, sst = 4, text = 5 };
    kind_t kind = number;
    std::uint16_t col = 0;
    std::uint16_t xf = xf_data;
    double num = 0;          // number and date (the serial)
    bool flag = false;       // boolean
    std::uint32_t sst_index = 0;
    std::string bytes8;      // BIFF5 text, already in the workbook's code page
};

// The record of one cell; returns the number of bytes appended.
std::size_t write_cell(biff_buffer& out, biff_version v, std::uint32_t row, const biff_cell& cell);

// ROW record of a row whose cells span [first_col, last_col_plus_1).
void write_row(biff_buffer& out, std::uint32_t row, std::uint16_t first_col,
               std::uint16_t last_col_plus_1);

// DBCELL: distance back to the first ROW record of the block, and the offset
// of each row's first cell (the first from the end of the first ROW record,
// the others from the previous row's first cell).
void write_dbcell(biff_buffer& out, std::uint32_t back_to_first_row,
                  std::span<const std::uint16_t> cell_offsets);

// The distinct texts of a BIFF8 workbook's shared string table, in the order
// they were first added, held compactly: the UTF-16 units of all of them in
// one arena, where each starts, and an open-addressing hash index of their
// numbers. About 10 bytes a text beside its characters, so a table of many
// distinct texts costs little more than the texts themselves.
class string_pool {
public:
    // The number of s, added if it is new.
    std::uint32_t intern(std::u16string_view s);
    std::size_t size() const { return starts_.size() - 1; }
    std::u16string_view at(std::size_t i) const
    {
        return {arena_.data() + starts_[i], starts_[i + 1] - starts_[i]};
    }
    // Bytes held, for the record.
    std::size_t footprint() const
    {
        return arena_.capacity() * 2 + starts_.capacity() * 4 + hashes_.capacity() * 4 + slots_.capacity() * 4;
    }

private:
    void grow();

    std::u16string arena_;
    std::vector<std::uint32_t> starts_{0};  // text i is [starts_[i], starts_[i + 1])
    std::vector<std::uint32_t> hashes_;     // per text, its hash
    std::vector<std::uint32_t> slots_;      // number + 1 of a text, 0 free
};

// The shared string table with its CONTINUE records, then EXTSST. `base` is
// the stream position at which out's first byte will stand.
void write_sst(biff_buffer& out, std::size_t base, const string_pool& strings, std::uint32_t total_refs);

// Workbook globals, from BOF to EOF, shaped as the empty workbook: four FONTs,
// the number formats, the 21 XFs of the empty workbook followed by this
// writer's own (see xf_*), six STYLEs, then one BOUNDSHEET per sheet name
// (contiguous). The BOF positions of the sheets are written as 0 and their
// places returned in `sheet_pos_at`, for the caller to fill in once the sheet
// positions are known. `names` are already encoded: BIFF5 in the code page,
// BIFF8 as UTF-16.
struct globals_input {
    biff_version version = biff_version::biff8;
    std::uint16_t code_page = 1252;                 // BIFF5 only; BIFF8 is 1200
    std::vector<std::string> sheet_names8;          // BIFF5
    std::vector<std::u16string> sheet_names16;      // BIFF8
    const string_pool* sst = nullptr;               // BIFF8
    std::uint32_t sst_total = 0;
};
void write_globals(biff_buffer& out, const globals_input& in, std::vector<std::size_t>& sheet_pos_at);

// Sheet parts before and after the row blocks. `prefix` ends with DIMENSIONS;
// the INDEX it holds points at the DBCELLs, given as positions relative to
// the end of the prefix, and `sheet_pos` is the stream position of the BOF.
struct sheet_layout {
    biff_version version = biff_version::biff8;
    std::uint32_t rows = 0;        // rows written, header included
    std::uint16_t columns = 0;     // columns used
    std::vector<std::uint16_t> widths;  // per column, 1/256 of a character
    std::vector<std::uint32_t> dbcell_rel;
    bool freeze_header = true;
    bool active = true;  // the sheet shown on opening; only one may be
};
// Size of the prefix; it does not depend on the sheet position.
std::size_t sheet_prefix_size(const sheet_layout& layout);
void write_sheet_prefix(biff_buffer& out, const sheet_layout& layout, std::size_t sheet_pos);
void write_sheet_suffix(biff_buffer& out, const sheet_layout& layout);

// UTF-16 text whose code units all fit in one byte can be stored compressed.
bool fits_latin1(std::u16string_view s);

}  // namespace jet
