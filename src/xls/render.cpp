// Rendering: the whole workbook stream written out from the stored rows.
// Each sheet's row blocks (ROW records, cells, DBCELL) go to a temporary file
// first, as their sizes decide the positions the globals and each sheet's
// INDEX name, while the globals are built on a second thread; then the
// globals, and per sheet its prefix, its row blocks and its suffix are
// written in order.
// Layer xls; it may use base and xls/cfb.
#include "xls/workbook.h"

#include "xls/errors.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <future>
#include <system_error>

namespace xls {

namespace {

// The longest sheet name, in bytes of a BIFF5 name.
constexpr std::size_t max_sheet_name_bytes = 31;

// A BIFF5 sheet name in the code page. A name cannot hold '?', so the
// stand-in for a character the code page lacks is '_' there.
std::string sheet_name_bytes(std::u16string_view name, std::uint16_t cp, std::size_t limit = max_sheet_name_bytes)
{
    std::string out;
    (void)encode_code_page_within(name, cp, limit, out);
    for (char& c : out)
        if (c == '?')
            c = '_';
    return out;
}

bool same_sheet_name(std::string_view a, std::string_view b, std::uint16_t cp)
{
    const std::u16string x = decode_code_page(a, cp);
    const std::u16string y = decode_code_page(b, cp);
    UErrorCode e = U_ZERO_ERROR;
    return u_strCaseCompare(x.data(), static_cast<int32_t>(x.size()), y.data(), static_cast<int32_t>(y.size()),
                            U_FOLD_CASE_DEFAULT, &e) == 0 &&
           U_SUCCESS(e);
}

// The BIFF5 names of all sheets, each unique in the code page: two names
// the code page cannot hold may come out alike ("中国" and "日本" are both
// "__"), and a reader keeps one sheet of a name. A later one takes "_2",
// "_3", ... after as much of its name as leaves it 31 bytes.
std::vector<std::string> unique_sheet_names(const std::vector<std::unique_ptr<sheet>>& sheets, std::uint16_t cp)
{
    std::vector<std::string> names;
    for (const auto& sh : sheets) {
        const std::string base = sheet_name_bytes(sh->name, cp);
        std::string name = base;
        const auto taken = [&](const std::string& candidate) {
            return std::any_of(names.begin(), names.end(),
                               [&](const std::string& n) { return same_sheet_name(n, candidate, cp); });
        };
        for (int n = 2; taken(name); ++n) {
            std::string suffix(1, '_');
            suffix += std::to_string(n);
            name = sheet_name_bytes(sh->name, cp, max_sheet_name_bytes - suffix.size()) + suffix;
        }
        names.push_back(std::move(name));
    }
    return names;
}

// One stored row, decoded into `cells`, whose elements (and the capacity of
// their texts) are reused from the row before. A BIFF5 text is put in the
// code page `cp` at once, cut to the 255 bytes a LABEL holds; `units` is
// room for its UTF-16 units.
bool decode_row(const std::string& bytes, std::uint16_t cp, std::vector<biff_cell>& cells, std::u16string& units,
                code_page_misses& misses, std::uint64_t& lost)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::uint8_t* end = p + bytes.size();
    if (end - p < 2)
        return false;
    const std::uint16_t count = get_u16(p);
    p += 2;
    if (cells.size() < count)
        cells.resize(count);
    for (std::uint16_t i = 0; i < count; ++i) {
        if (end - p < 3) {
            cells.resize(i);
            return false;
        }
        biff_cell& c = cells[i];
        c.col = get_u16(p);
        c.kind = static_cast<biff_cell::kind_t>(p[2]);
        c.xf = xf_data;
        p += 3;
        bool ok = true;
        switch (c.kind) {
        case biff_cell::number:
            if ((ok = end - p >= 8)) {
                c.num = get_f64(p);
                p += 8;
            }
            break;
        case biff_cell::boolean:
            if ((ok = end - p >= 1))
                c.flag = *p++ != 0;
            break;
        case biff_cell::date:
            if ((ok = end - p >= 9)) {
                c.num = get_f64(p);
                const auto style = static_cast<date_style>(p[8]);
                c.xf = style == date_style::date       ? xf_date
                       : style == date_style::time     ? xf_time
                       : style == date_style::duration ? xf_duration
                                                       : xf_datetime;
                p += 9;
            }
            break;
        case biff_cell::sst:
            if ((ok = end - p >= 4)) {
                c.sst_index = get_u32(p);
                p += 4;
            }
            break;
        case biff_cell::text: {
            if (!(ok = end - p >= 2))
                break;
            const std::uint16_t n = get_u16(p);
            p += 2;
            if (!(ok = end - p >= 2 * n))
                break;
            units.resize(n);
            if constexpr (std::endian::native == std::endian::little) {
                if (n != 0)
                    std::memcpy(units.data(), p, 2 * std::size_t{n});
            } else {
                for (std::uint16_t k = 0; k < n; ++k)
                    units[k] = static_cast<char16_t>(get_u16(p + 2 * k));
            }
            p += 2 * n;
            // What does not fit in a LABEL's 255 bytes (a double-byte code
            // page's characters take two) is lost as well.
            const std::size_t kept = encode_code_page_within(units, cp, 255, c.bytes8);
            lost += misses.count(std::u16string_view(units).substr(0, kept)) +
                    code_points(std::u16string_view(units).substr(kept));
            break;
        }
        default:
            ok = false;
            break;
        }
        if (!ok) {
            cells.resize(i);
            return false;
        }
    }
    cells.resize(count);
    return true;
}

// The buffer of the row blocks' temporary file, and the chunks in which
// it is copied into the workbook stream.
constexpr std::size_t area_buffer_size = 256 * 1024;

class area_writer {
public:
    explicit area_writer(std::FILE* f) : f_(f) {}
    bool put(const biff_buffer& b)
    {
        if (b.size() && std::fwrite(b.bytes().data(), 1, b.size(), f_) != b.size())
            return false;
        m_written += b.size();
        return true;
    }
    std::size_t written() const { return m_written; }

private:
    std::FILE* f_;
    std::size_t m_written = 0;
};

} // namespace

int workbook::render_cells(sheet& sh, sheet_layout& layout, std::FILE* area)
{
    layout.version = m_version;
    layout.rows = sh.rows;
    layout.columns = static_cast<std::uint16_t>(sh.columns.size());
    layout.widths.clear();
    for (const std::uint16_t w : sh.width_chars)
        layout.widths.push_back(static_cast<std::uint16_t>((std::max<std::uint16_t>(w, 6) + 2) * 256));
    layout.dbcell_rel.clear();

    row_store::reader rows(m_rows, sh.extents);
    const std::uint16_t cp = code_page();
    code_page_misses misses(cp);
    sh.lost_chars = 0;
    if (m_version == biff_version::biff5) {
        // A name is cut to the bytes a BIFF5 name holds, as it is written.
        std::string name;
        const std::size_t kept = encode_code_page_within(sh.name, cp, max_sheet_name_bytes, name);
        sh.lost_chars = misses.count(std::u16string_view(sh.name).substr(0, kept)) +
                        code_points(std::u16string_view(sh.name).substr(kept));
    }
    area_writer out(area);
    // Kept from block to block, with their capacity.
    std::string bytes;
    std::u16string units;
    std::vector<std::vector<biff_cell>> block;
    std::vector<std::uint16_t> offsets;
    biff_buffer b;
    std::uint32_t row = 0;
    while (row < sh.rows) {
        // One block: the ROW records, the cells row by row, the DBCELL.
        const std::uint32_t n = std::min(rows_per_block, sh.rows - row);
        if (block.size() < n)
            block.resize(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            if (!rows.next(bytes) || !decode_row(bytes, cp, block[i], units, misses, sh.lost_chars))
                return err::disk_error;
            // A column with a format of its own shows its numbers and dates
            // in it (never the header's texts).
            for (biff_cell& c : block[i])
                if ((c.kind == biff_cell::number || c.kind == biff_cell::date) && c.col < sh.column_xfs.size() &&
                    sh.column_xfs[c.col] != 0)
                    c.xf = sh.column_xfs[c.col];
        }
        b.clear();
        for (std::uint32_t i = 0; i < n; ++i) {
            const auto& cells = block[i];
            std::uint16_t first = 0, last = 0;
            if (!cells.empty()) {
                first = cells.front().col;
                last = static_cast<std::uint16_t>(cells.back().col + 1);
            }
            write_row(b, row + i, first, last);
        }
        const std::size_t first_row_end = 20; // one ROW record
        offsets.clear();
        std::size_t prev = first_row_end;
        // The cells' records are written in place, into room made once for
        // the block.
        std::size_t room = 0;
        for (std::uint32_t i = 0; i < n; ++i)
            for (const biff_cell& c : block[i])
                room += cell_record_bound(c);
        std::vector<std::uint8_t>& bytes = b.bytes();
        std::size_t here = bytes.size();
        bytes.resize(here + room);
        for (std::uint32_t i = 0; i < n; ++i) {
            offsets.push_back(static_cast<std::uint16_t>(here - prev));
            prev = here;
            for (const biff_cell& c : block[i])
                here += write_cell(bytes.data() + here, m_version, row + i, c);
        }
        bytes.resize(here);
        layout.dbcell_rel.push_back(static_cast<std::uint32_t>(out.written() + b.size()));
        write_dbcell(b, static_cast<std::uint32_t>(b.size()), offsets);
        if (!out.put(b))
            return err::disk_full;
        row += n;
    }
    return rows.failed() ? err::disk_error : 0;
}

int workbook::render(sink& out)
{
    struct file_closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    // Rows still in memory go to the row file first; one that cannot is a
    // full disk, as it would have been when the row was added.
    if (!m_rows.flush())
        return err::disk_full;
    const std::uint16_t cp = code_page();
    // The globals (the shared string table above all) do not depend on the
    // cells: they are built on another thread while the cells are rendered.
    // Both only read the workbook.
    globals_input in;
    in.version = m_version;
    in.code_page = cp;
    if (m_version == biff_version::biff8) {
        for (const auto& sh : m_sheets)
            in.sheet_names16.push_back(sh->name);
    } else {
        in.sheet_names8 = unique_sheet_names(m_sheets, cp);
    }
    in.sst = &m_sst;
    in.sst_total = m_sst_refs;
    in.column_formats = m_column_formats;
    biff_buffer globals;
    std::vector<std::size_t> pos_at;
    auto build_globals = [&] { write_globals(globals, in, pos_at); };
    std::future<void> globals_built;
    try {
        globals_built = std::async(std::launch::async, build_globals);
    } catch (const std::system_error&) {
        build_globals(); // no thread to spare: one after the other
    }
    // Whatever way the cells end, the globals' thread is waited for before
    // what it reads and writes goes away.
    struct waiter {
        std::future<void>& f;
        ~waiter()
        {
            if (f.valid())
                f.wait();
        }
    } wait_for_globals{globals_built};

    // The row blocks of every sheet, one sheet after the other, in one
    // temporary file: their sizes decide the positions the globals name.
    // Blocks of a few KB each, gathered into large writes by the file's
    // buffer (which outlives the file).
    std::vector<char> area_buffer(area_buffer_size);
    const std::unique_ptr<std::FILE, file_closer> areas(temporary_file());
    if (!areas)
        return err::disk_full;
    std::setvbuf(areas.get(), area_buffer.data(), _IOFBF, area_buffer.size());
    std::vector<sheet_layout> layouts(m_sheets.size());
    std::vector<std::size_t> area_offsets, area_sizes;
    std::size_t area_end = 0;
    for (std::size_t i = 0; i < m_sheets.size(); ++i) {
        if (const int e = render_cells(*m_sheets[i], layouts[i], areas.get()))
            return e;
        layouts[i].active = i == 0;
        if (std::fflush(areas.get()) != 0)
            return err::disk_full;
        const long end = std::ftell(areas.get());
        if (end < 0)
            return err::disk_error;
        area_offsets.push_back(area_end);
        area_sizes.push_back(static_cast<std::size_t>(end) - area_end);
        area_end = static_cast<std::size_t>(end);
    }
    if (globals_built.valid())
        globals_built.get(); // rethrows what the thread met (out of memory)

    std::vector<std::size_t> positions;
    std::size_t pos = globals.size();
    for (std::size_t i = 0; i < m_sheets.size(); ++i) {
        positions.push_back(pos);
        globals.put_u32_at(pos_at[i], static_cast<std::uint32_t>(pos));
        biff_buffer suffix;
        write_sheet_suffix(suffix, layouts[i]);
        pos += sheet_prefix_size(layouts[i]) + area_sizes[i] + suffix.size();
    }
    if (pos > 0x7FFFFFFF)
        return err::record_too_large;

    if (!out.write(globals.bytes().data(), globals.size()))
        return err::disk_full;
    std::vector<char> chunk(area_buffer_size);
    for (std::size_t i = 0; i < m_sheets.size(); ++i) {
        biff_buffer prefix;
        write_sheet_prefix(prefix, layouts[i], positions[i]);
        if (!out.write(prefix.bytes().data(), prefix.size()))
            return err::disk_full;
        std::FILE* f = areas.get();
        if (std::fseek(f, static_cast<long>(area_offsets[i]), SEEK_SET) != 0)
            return err::disk_error;
        std::size_t left = area_sizes[i];
        while (left) {
            const std::size_t n = std::fread(chunk.data(), 1, std::min(chunk.size(), left), f);
            if (n == 0)
                return err::disk_error;
            if (!out.write(chunk.data(), n))
                return err::disk_full;
            left -= n;
        }
        biff_buffer suffix;
        write_sheet_suffix(suffix, layouts[i]);
        if (!out.write(suffix.bytes().data(), suffix.size()))
            return err::disk_full;
    }
    return 0;
}

} // namespace xls
