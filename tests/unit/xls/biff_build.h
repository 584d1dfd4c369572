// Builders for small workbook streams shaped the way the Jet driver writes
// them, and an in-memory stream to run the patcher over them.
#pragma once

#include "xls/cfb/streams.h"
#include "xls/layout.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace xls_test {

using bytes = std::vector<std::uint8_t>;

inline void put16(bytes& b, unsigned v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(bytes& b, std::uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
inline void set32(bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Appends a record; returns its position.
inline std::size_t add_record(bytes& s, unsigned type, const bytes& body)
{
    const std::size_t at = s.size();
    put16(s, type);
    put16(s, static_cast<unsigned>(body.size()));
    s.insert(s.end(), body.begin(), body.end());
    return at;
}

struct cell {
    unsigned row;
    unsigned column;
};

// One worksheet: BOF, INDEX (with one DBCELL entry when there are cells),
// a ROW per distinct row, NUMBER cells with XF 15, DBCELL, EOF. BOUNDSHEET
// positions point at the returned sheet's first byte once it is appended
// at `at`.
inline bytes worksheet(bool biff8, std::size_t at, const std::vector<cell>& cells)
{
    bytes s;
    bytes bof;
    put16(bof, biff8 ? 0x0600 : 0x0500);
    put16(bof, 0x0010);
    put16(bof, 7519);
    put16(bof, 1997);
    if (biff8) {
        put32(bof, 0);
        put32(bof, 0x0106);
    }
    add_record(s, xls::rec::BOF, bof);

    std::vector<unsigned> rows;
    for (const auto& c : cells)
        if (std::find(rows.begin(), rows.end(), c.row) == rows.end())
            rows.push_back(c.row);

    bytes index;
    put32(index, 0);
    const unsigned first = rows.empty() ? 0 : *std::min_element(rows.begin(), rows.end());
    const unsigned last = rows.empty() ? 0 : *std::max_element(rows.begin(), rows.end()) + 1;
    if (biff8) {
        put32(index, first);
        put32(index, last);
    } else {
        put16(index, first);
        put16(index, last);
    }
    put32(index, 0); // DEFCOLWIDTH position: none written here
    const std::size_t dbcell_entry = s.size() + 4 + index.size();
    if (!rows.empty())
        put32(index, 0);
    add_record(s, xls::rec::INDEX, index);

    std::size_t first_row = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        bytes row;
        put16(row, rows[i]);
        put16(row, 0);
        put16(row, 256);
        put16(row, 0x00FF);
        put16(row, 0);
        put16(row, 0);
        put16(row, 0x0100);
        put16(row, 0x000F);
        const std::size_t p = add_record(s, xls::rec::ROW, row);
        if (i == 0)
            first_row = p;
    }
    const std::size_t first_cell = s.size();
    for (const auto& c : cells) {
        bytes number;
        put16(number, c.row);
        put16(number, c.column);
        put16(number, 15);
        const double value = c.row * 100.0 + c.column;
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        put32(number, static_cast<std::uint32_t>(bits));
        put32(number, static_cast<std::uint32_t>(bits >> 32));
        add_record(s, xls::rec::NUMBER, number);
    }
    if (!rows.empty()) {
        const std::size_t dbcell = s.size();
        bytes body;
        put32(body, static_cast<std::uint32_t>(dbcell - first_row));
        put16(body, static_cast<unsigned>(first_cell - (first_row + 20)));
        add_record(s, xls::rec::DBCELL, body);
        set32(s, dbcell_entry, static_cast<std::uint32_t>(at + dbcell));
    }
    add_record(s, xls::rec::EOF_, {});
    return s;
}

// Workbook globals with the given numbers of FONT and XF records (bodies
// filled with `fill`), one BOUNDSHEET whose position is filled in by
// workbook() below, and the end of the globals.
struct globals_shape {
    bool biff8 = true;
    int fonts = 4;
    int xfs = 21;
    std::uint8_t fill = 0x00;
};

struct synthetic_book {
    bytes stream;
    std::vector<std::size_t> fonts; // record positions
    std::vector<std::size_t> xfs;
    std::size_t boundsheet = 0;
    std::size_t sheet = 0;
};

inline synthetic_book workbook(const globals_shape& g, const std::vector<cell>& cells)
{
    synthetic_book b;
    bytes bof;
    put16(bof, g.biff8 ? 0x0600 : 0x0500);
    put16(bof, 0x0005);
    put16(bof, 7519);
    put16(bof, 1997);
    if (g.biff8) {
        put32(bof, 0);
        put32(bof, 0x0106);
    }
    add_record(b.stream, xls::rec::BOF, bof);
    for (int i = 0; i < g.fonts; ++i)
        b.fonts.push_back(add_record(b.stream, xls::rec::FONT, bytes(g.biff8 ? 26 : 20, g.fill)));
    for (int i = 0; i < g.xfs; ++i)
        b.xfs.push_back(add_record(b.stream, xls::rec::XF, bytes(g.biff8 ? 20 : 16, g.fill)));
    bytes sheet_entry = {0, 0, 0, 0, 0, 0, 6, 'S', 'h', 'e', 'e', 't', '1'};
    b.boundsheet = add_record(b.stream, xls::rec::BOUNDSHEET, sheet_entry);
    add_record(b.stream, xls::rec::EOF_, {});
    b.sheet = b.stream.size();
    set32(b.stream, b.boundsheet + 4, static_cast<std::uint32_t>(b.sheet));
    const bytes sheet = worksheet(g.biff8, b.sheet, cells);
    b.stream.insert(b.stream.end(), sheet.begin(), sheet.end());
    return b;
}

// A stream over a byte vector, with the growth rule of a file (writing past
// the end extends it) and a switch to make one kind of call fail.
class mem_stream : public cfb::io {
public:
    enum class fault { none, seek, read, write };

    explicit mem_stream(bytes data) : m_data(std::move(data)) {}
    ~mem_stream() override = default;

    const bytes& data() const { return m_data; }
    void fail(fault f) { m_fault = f; }
    // Calls of read and write so far.
    std::size_t reads() const { return m_reads; }
    std::size_t writes() const { return m_writes; }

    std::size_t read(void* data, std::size_t n) override
    {
        ++m_reads;
        if (m_fault == fault::read)
            throw cfb::error(cfb::error::kind::read_fault, EIO, "read fault");
        const std::size_t got = m_pos >= m_data.size() ? 0 : std::min<std::size_t>(n, m_data.size() - m_pos);
        if (got)
            std::memcpy(data, m_data.data() + m_pos, got);
        m_pos += got;
        return got;
    }
    void write(const void* data, std::size_t n) override
    {
        ++m_writes;
        if (m_fault == fault::write)
            throw cfb::error(cfb::error::kind::write_fault, EIO, "write fault");
        if (m_pos + n > m_data.size())
            m_data.resize(m_pos + n);
        if (n)
            std::memcpy(m_data.data() + m_pos, data, n);
        m_pos += n;
    }
    void seek(std::uint64_t position) override
    {
        if (m_fault == fault::seek)
            throw cfb::error(cfb::error::kind::invalid, 0, "seek fault");
        m_pos = static_cast<std::size_t>(position);
    }
    std::uint64_t position() const override { return m_pos; }
    std::uint64_t size() override { return m_data.size(); }

private:
    bytes m_data;
    std::size_t m_pos = 0;
    fault m_fault = fault::none;
    std::size_t m_reads = 0;
    std::size_t m_writes = 0;
};

} // namespace xls_test
