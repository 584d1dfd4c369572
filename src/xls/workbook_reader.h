// The BIFF reader's parts, internal to jet_book_read*.cpp: records and
// strings read from a workbook stream, what the globals substream says
// (workbook_reader_globals.cpp) and the reader of one sheet substream
// (workbook_reader_sheet.cpp). Every reader checks a record's length before
// it reads a field; a record that lies makes the stream "not a workbook".
// Layer xls; it may use base and xls/cfb.
#pragma once

#include "xls/workbook.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace xls {

// One record of a stream: its type, where its body lies, and where its
// header stands.
struct record_view {
    std::uint16_t type = 0;
    const std::uint8_t* body = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0; // of the header
};

// The records of a stream one after another, from a position; false at the
// end or at a record whose body runs past the stream.
class record_reader {
public:
    explicit record_reader(std::span<const std::uint8_t> s, std::size_t pos = 0) : s_(s), m_pos(pos) {}
    bool next(record_view& r)
    {
        if (m_pos + 4 > s_.size())
            return false;
        r.pos = m_pos;
        r.type = get_u16(&s_[m_pos]);
        r.size = get_u16(&s_[m_pos + 2]);
        if (m_pos + 4 + r.size > s_.size())
            return false;
        r.body = s_.data() + m_pos + 4;
        m_pos += 4 + r.size;
        return true;
    }
    bool peek_continue() const { return m_pos + 4 <= s_.size() && get_u16(&s_[m_pos]) == rec::CONTINUE; }

private:
    std::span<const std::uint8_t> s_;
    std::size_t m_pos;
};

// Reads BIFF8 unicode strings that may continue in CONTINUE records.
class string_cursor {
public:
    void add(const std::uint8_t* p, std::size_t n) { m_segs.push_back({p, n}); }
    bool read_string(std::u16string& out, bool short_len = false)
    {
        std::uint8_t b[2];
        std::size_t cch = 0;
        if (short_len) {
            if (!bytes(b, 1))
                return false;
            cch = b[0];
        } else {
            if (!bytes(b, 2))
                return false;
            cch = get_u16(b);
        }
        std::uint8_t flags = 0;
        if (!bytes(&flags, 1))
            return false;
        std::uint16_t runs = 0;
        std::uint32_t ext = 0;
        if (flags & 0x08) {
            if (!bytes(b, 2))
                return false;
            runs = get_u16(b);
        }
        if (flags & 0x04) {
            std::uint8_t e4[4];
            if (!bytes(e4, 4))
                return false;
            ext = get_u32(e4);
        }
        out.clear();
        bool wide = flags & 0x01;
        while (out.size() < cch) {
            if (at_segment_end()) {
                // Characters go on in the next record, behind a new flag byte.
                if (!advance_segment() || !bytes(&flags, 1))
                    return false;
                wide = flags & 0x01;
            }
            if (wide) {
                if (!bytes(b, 2))
                    return false;
                out.push_back(static_cast<char16_t>(get_u16(b)));
            } else {
                if (!bytes(b, 1))
                    return false;
                out.push_back(b[0]);
            }
        }
        return skip(4u * runs + ext);
    }

private:
    struct seg {
        const std::uint8_t* p;
        std::size_t n;
    };
    bool at_segment_end() const { return i_ < m_segs.size() && m_off == m_segs[i_].n; }
    bool advance_segment()
    {
        if (i_ + 1 >= m_segs.size())
            return false;
        ++i_;
        m_off = 0;
        return true;
    }
    bool bytes(std::uint8_t* out, std::size_t n)
    {
        for (std::size_t k = 0; k < n; ++k) {
            while (i_ < m_segs.size() && m_off == m_segs[i_].n) {
                ++i_;
                m_off = 0;
            }
            if (i_ >= m_segs.size())
                return false;
            out[k] = m_segs[i_].p[m_off++];
        }
        return true;
    }
    bool skip(std::size_t n)
    {
        std::uint8_t b;
        for (std::size_t k = 0; k < n; ++k)
            if (!bytes(&b, 1))
                return false;
        return true;
    }
    std::vector<seg> m_segs;
    std::size_t i_ = 0;
    std::size_t m_off = 0;
};

// What the globals substream says that the sheets need: the code page of
// BIFF5 text, the number formats and each XF's format (a number is a date
// when its XF's format shows one), the worksheets (BOF position and name, in
// the order of their BOUNDSHEETs) and the BIFF8 shared strings.
struct loaded_globals {
    std::uint16_t code_page = 1252;
    std::map<std::uint16_t, std::u16string> formats;
    std::vector<std::uint16_t> xf_formats;
    std::vector<std::pair<std::uint32_t, std::u16string>> sheets;
    std::vector<std::u16string> sst;

    // Whether cells of that XF show a date.
    bool is_date_xf(std::uint16_t xf) const;
};

// Reads the globals, from BOF to EOF; 3274 when they are not a workbook's
// globals of that version.
int read_globals(std::span<const std::uint8_t> stream, biff_version v, loaded_globals& out);

// Reads the worksheet whose BOF stands at `pos` into a new sheet of `book`:
// row 0 gives the column names, the rows below are stored as values, and the
// first rows decide each column's DAO type. 3274 when the substream is not a
// sheet of a workbook this driver can continue.
class sheet_loader {
public:
    sheet_loader(workbook& book, const loaded_globals& globals, biff_version v)
        : m_book(book), m_globals(globals), v_(v)
    {
    }
    int load(std::span<const std::uint8_t> stream, std::uint32_t pos, const std::u16string& name);

private:
    struct loaded_cell {
        std::uint16_t col;
        cell_value value;
    };

    int read_record(const record_view& r);
    int read_mulrk(const record_view& r);
    int read_label(const record_view& r);
    cell_value number_cell(std::uint16_t xf, double num) const;
    int cell_at(std::uint32_t row, std::uint16_t col, cell_value value);
    int flush_row();
    void take_header(const std::vector<loaded_cell>& cells);

    workbook& m_book;
    const loaded_globals& m_globals;
    biff_version v_;

    std::unique_ptr<sheet> m_sh;
    long m_current = -1; // the row whose cells are gathered
    std::vector<loaded_cell> m_cells; // its cells, as they came
    long m_last_row_record = -1; // rows without cells are known by their ROW record
};

} // namespace xls
