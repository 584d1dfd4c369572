// BIFF records, as bytes: the building blocks of the workbook streams the
// Excel driver writes (BIFF5 "Book" and BIFF8 "Workbook").
//
// Nothing here knows about files or DAO; every function appends to a byte
// buffer. Record bodies are little-endian, each record being a 2-byte type, a
// 2-byte body length and the body.
// Layer xls; it may use base and xls/cfb.
#pragma once

#include "xls/layout.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace xls {

// ooxml is no BIFF: an Excel 2007 workbook's rows are kept and checked as
// the others' are, and written out by xlsx_writer.h.
enum class biff_version { biff5, biff8, ooxml };

// Largest record body each format allows; longer data continues in CONTINUE
// records (BIFF8 shared strings) or must not be written at all.
constexpr std::size_t max_body(biff_version v) { return v == biff_version::biff8 ? 8224 : 2080; }

// Rows and columns a sheet can hold (the header row included).
constexpr std::uint32_t max_rows(biff_version v)
{
    return v == biff_version::ooxml ? 1048576 : v == biff_version::biff8 ? 65536 : 16384;
}
inline constexpr std::uint16_t max_columns = 256;
constexpr std::uint32_t column_limit(biff_version v) { return v == biff_version::ooxml ? 16384 : max_columns; }

// Rows per block: each block of ROW records and their cells ends in a DBCELL.
inline constexpr std::uint32_t rows_per_block = 32;

// The record types, the fonts, the cell formats (xf_*) and number formats
// (fmt_*) of the workbook globals: see layout.h.

// Appends little-endian values and whole records to a byte buffer.
class biff_buffer {
public:
    std::vector<std::uint8_t>& bytes() { return m_bytes; }
    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }
    std::size_t size() const { return m_bytes.size(); }
    // Empties the buffer, keeping its capacity for the next use.
    void clear() { m_bytes.clear(); }

    void u8(std::uint8_t v) { m_bytes.push_back(v); }
    void u16(std::uint16_t v);
    void u32(std::uint32_t v);
    void f64(double v);
    void raw(const void* data, std::size_t n);
    void zeros(std::size_t n) { m_bytes.insert(m_bytes.end(), n, 0); }

    // A record is opened, its body appended, then closed, which writes the
    // body length into the header.
    std::size_t open(std::uint16_t type);
    void close(std::size_t record_start);
    void record(std::uint16_t type, std::span<const std::uint8_t> body);
    void empty_record(std::uint16_t type) { close(open(type)); }
    void record_u16(std::uint16_t type, std::uint16_t value);

    void put_u32_at(std::size_t pos, std::uint32_t v);

private:
    std::vector<std::uint8_t> m_bytes;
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
    double num = 0; // number and date (the serial)
    bool flag = false; // boolean
    std::uint32_t sst_index = 0;
    std::string bytes8; // BIFF5 text, already in the workbook's code page
};

// The most bytes the record of this cell takes.
std::size_t cell_record_bound(const biff_cell& cell);
// The record of one cell, written at `to`, which has room for
// cell_record_bound(cell) bytes; returns the number of bytes written.
std::size_t write_cell(std::uint8_t* to, biff_version v, std::uint32_t row, const biff_cell& cell);

// ROW record of a row whose cells span [first_col, last_col_plus_1).
void write_row(biff_buffer& out, std::uint32_t row, std::uint16_t first_col, std::uint16_t last_col_plus_1);

// DBCELL: distance back to the first ROW record of the block, and the offset
// of each row's first cell (the first from the end of the first ROW record,
// the others from the previous row's first cell).
void write_dbcell(biff_buffer& out, std::uint32_t back_to_first_row, std::span<const std::uint16_t> cell_offsets);

// The distinct texts of a BIFF8 workbook's shared string table, in the order
// they were first added, held compactly: a text whose units all fit in one
// byte (as the table itself will write it) as one byte a unit, any other as
// UTF-16, both in one arena of fixed-size chunks that never move; per text
// where it lies and its hash; and an open-addressing hash index of their
// numbers (with a one-byte tag per slot, so that a probe rarely looks at a
// text that is not the one sought). About 20 bytes a text beside its
// characters, and nothing is copied as the pool grows: a table of many
// distinct texts costs little more than the texts themselves.
class string_pool {
public:
    // One pooled text: `size` units, one byte each (Latin-1) unless `wide`.
    struct text {
        const unsigned char* bytes = nullptr;
        std::size_t size = 0;
        bool wide = false;
        char16_t unit(std::size_t k) const
        {
            if (!wide)
                return bytes[k];
            char16_t c;
            std::memcpy(&c, bytes + 2 * k, 2);
            return c;
        }
        std::u16string to_u16string() const;
    };

    string_pool() = default;
    string_pool(const string_pool&) = delete;
    string_pool& operator=(const string_pool&) = delete;

    // The number of s, added if it is new.
    std::uint32_t intern(std::u16string_view s) { return intern(s, hash(s)); }
    // The same with s's hash already known.
    std::uint32_t intern(std::u16string_view s, std::uint32_t h);
    // The hash a text is indexed by.
    static std::uint32_t hash(std::u16string_view s);
    // Starts fetching the index slot where a text of hash h is looked up, so
    // that the lookups of several texts wait for memory together.
    void prefetch(std::uint32_t h) const
    {
        if (!m_tags.empty())
            __builtin_prefetch(m_tags.data() + (h & (m_tags.size() - 1)));
    }
    std::size_t size() const { return m_where.size(); }
    text at(std::size_t i) const;
    // The bytes of all the texts' characters as the table writes them.
    std::size_t text_bytes() const { return m_text_bytes; }
    // Bytes held, for the record.
    std::size_t footprint() const
    {
        return m_arena.size() * chunk_bytes + m_where.footprint() + m_hashes.footprint() + m_slots.capacity() * 4 +
               m_tags.capacity();
    }

private:
    // Entries that stay where they were put: fixed-size chunks, so that
    // growing copies nothing and touches no memory twice.
    template <typename T>
    class chunked {
    public:
        static constexpr std::size_t per_chunk = 16384;
        std::size_t size() const { return m_size; }
        const T& operator[](std::size_t i) const { return m_chunks[i / per_chunk][i % per_chunk]; }
        void push_back(T v)
        {
            if (m_size % per_chunk == 0)
                m_chunks.push_back(std::make_unique_for_overwrite<T[]>(per_chunk));
            m_chunks.back()[m_size % per_chunk] = v;
            ++m_size;
        }
        std::size_t footprint() const { return m_chunks.size() * per_chunk * sizeof(T); }

    private:
        std::vector<std::unique_ptr<T[]>> m_chunks;
        std::size_t m_size = 0;
    };

    // A chunk holds any text: the longest is 32767 units, 65534 bytes.
    static constexpr std::size_t chunk_bytes = 256 * 1024;

    void grow();
    bool same(std::uint32_t n, std::u16string_view s) const;
    std::uint32_t add(std::u16string_view s, std::uint32_t h);

    std::vector<std::unique_ptr<unsigned char[]>> m_arena;
    std::size_t m_used = 0; // bytes used of the last chunk
    std::size_t m_text_bytes = 0;
    chunked<std::uint64_t> m_where; // per text: its byte offset << 17 | wide << 16 | size
    chunked<std::uint32_t> m_hashes; // per text, its hash
    std::vector<std::uint32_t> m_slots; // number + 1 of a text, 0 free
    std::vector<std::uint8_t> m_tags; // per slot, 0 free, else its text's tag_of(hash)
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
    std::uint16_t code_page = 1252; // BIFF5 only; BIFF8 is 1200
    std::vector<std::string> sheet_names8; // BIFF5
    std::vector<std::u16string> sheet_names16; // BIFF8
    const string_pool* sst = nullptr; // BIFF8
    std::uint32_t sst_total = 0;
    std::vector<std::string> column_formats; // FORMAT fmt_column_first.., XF xf_count..
};
void write_globals(biff_buffer& out, const globals_input& in, std::vector<std::size_t>& sheet_pos_at);

// Sheet parts before and after the row blocks. `prefix` ends with DIMENSIONS;
// the INDEX it holds points at the DBCELLs, given as positions relative to
// the end of the prefix, and `sheet_pos` is the stream position of the BOF.
struct sheet_layout {
    biff_version version = biff_version::biff8;
    std::uint32_t rows = 0; // rows written, header included
    std::uint16_t columns = 0; // columns used
    std::vector<std::uint16_t> widths; // per column, 1/256 of a character
    std::vector<std::uint32_t> dbcell_rel;
    bool freeze_header = true;
    bool active = true; // the sheet shown on opening; only one may be
};
// Size of the prefix; it does not depend on the sheet position.
std::size_t sheet_prefix_size(const sheet_layout& layout);
void write_sheet_prefix(biff_buffer& out, const sheet_layout& layout, std::size_t sheet_pos);
void write_sheet_suffix(biff_buffer& out, const sheet_layout& layout);

// UTF-16 text whose code units all fit in one byte can be stored compressed.
bool fits_latin1(std::u16string_view s);

} // namespace xls
