// The BIFF reader: a workbook stream of this driver's own making (BIFF5 or
// BIFF8) rebuilt into a workbook, so rows can be added to a file that was
// written before. It reads the globals (code page, number formats, XFs, sheet
// positions and names, shared strings) and then each worksheet's cells; a
// stream that is not such a workbook is refused whole.
#include "platform/jet/jet_book.h"

#include "platform/jet/jet_errors.h"

#include <algorithm>
#include <map>

namespace jet {

// Rebuilds a workbook from a BIFF5 or BIFF8 workbook stream. One pass over the global records
// collects the code page, the number format strings, the format index of each XF, the worksheet
// offsets and names, and the BIFF8 shared strings; then each worksheet is read from its own BOF
// on. Cells are gathered per row and handed to store_row in row order, so the rows reach the row
// file as if they had been appended, with row 0 giving the column names. The kinds of the values
// in rows 1 to 8 go to guess_dao_type, which gives Double, Boolean or Date when every non-empty
// value shares that kind, Memo for text or a mix, and Text when all are empty.
std::int16_t guess_dao_type(std::span<const cell_value::kind_t> kinds)
{
    cell_value::kind_t seen = cell_value::empty;
    for (const cell_value::kind_t k : kinds) {
        if (k == cell_value::empty)
            continue;
        if (seen != cell_value::empty && seen != k)
            return dbMemo;  // mixed: Memo holds anything
        seen = k;
    }
    switch (seen) {
    case cell_value::number: return dbDouble;
    case cell_value::boolean: return dbBoolean;
    case cell_value::date: return dbDate;
    case cell_value::text: return dbMemo;
    default: return dbText;
    }
}

namespace {

// One record as found in the stream; body points into the stream itself, so a view is only good
// while that span is.
struct record_view {
    std::uint16_t type = 0;
    const std::uint8_t* body = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;  // of the header
};

// Walks the 4-byte record headers (type, then body length) from a start offset; next fails without
// advancing when the header or its body would run past the end, so a truncated stream ends the
// walk instead of reading beyond it.
class record_reader {
public:
    explicit record_reader(std::span<const std::uint8_t> s, std::size_t pos = 0) : s_(s), pos_(pos) {}
    bool next(record_view& r)
    {
        if (pos_ + 4 > s_.size())
            return false;
        r.pos = pos_;
        r.type = get_u16(&s_[pos_]);
        r.size = get_u16(&s_[pos_ + 2]);
        if (pos_ + 4 + r.size > s_.size())
            return false;
        r.body = s_.data() + pos_ + 4;
        pos_ += 4 + r.size;
        return true;
    }
    // Lets the SST case take only the CONTINUE records that directly follow it.
    bool peek_continue() const { return pos_ + 4 <= s_.size() && get_u16(&s_[pos_]) == rec::CONTINUE; }

private:
    std::span<const std::uint8_t> s_;
    std::size_t pos_;
};

// Reads BIFF8 unicode strings that may continue in CONTINUE records.
class string_cursor {
public:
    // Segments are read in the order they are added, and their bytes must outlive the cursor.
    void add(const std::uint8_t* p, std::size_t n) { segs_.push_back({p, n}); }
    // Reads a character count (one byte for sheet names, else two), a flag byte, then a run count
    // when flag 0x08 is set and an extension size when 0x04 is; bit 0x01 makes the characters two
    // bytes each instead of one.
    bool read_string(std::u16string& out, bool short_len = false)
    {
        std::uint8_t b[2];
        std::size_t cch = 0;
        if (short_len) {
            if (!bytes(b, 1)) return false;
            cch = b[0];
        } else {
            if (!bytes(b, 2)) return false;
            cch = get_u16(b);
        }
        std::uint8_t flags = 0;
        if (!bytes(&flags, 1)) return false;
        std::uint16_t runs = 0;
        std::uint32_t ext = 0;
        if (flags & 0x08) {
            if (!bytes(b, 2)) return false;
            runs = get_u16(b);
        }
        if (flags & 0x04) {
            std::uint8_t e4[4];
            if (!bytes(e4, 4)) return false;
            ext = get_u32(e4);
        }
        out.clear();
        bool wide = flags & 0x01;
        while (out.size() < cch) {
            if (at_segment_end()) {
                // Characters go on in the next record, behind a new flag byte.
                if (!advance_segment() || !bytes(&flags, 1)) return false;
                wide = flags & 0x01;
            }
            if (wide) {
                if (!bytes(b, 2)) return false;
                out.push_back(static_cast<char16_t>(get_u16(b)));
            } else {
                if (!bytes(b, 1)) return false;
                out.push_back(b[0]);
            }
        }
        // The run and extension data after the text is skipped: 2 runs and an extension of 6 skip
        // 4 * 2 + 6 = 14 bytes, and a string whose trailing data runs past the last segment fails.
        return skip(4u * runs + ext);
    }

private:
    struct seg {
        const std::uint8_t* p;
        std::size_t n;
    };
    // True only at the exact end of a segment that reading has reached; read_string then expects a
    // new flag byte, while bytes() crosses segment ends silently for header fields.
    bool at_segment_end() const { return i_ < segs_.size() && off_ == segs_[i_].n; }
    bool advance_segment()
    {
        // No further segment: the string is cut off and fails.
        if (i_ + 1 >= segs_.size()) return false;
        ++i_;
        off_ = 0;
        return true;
    }
    bool bytes(std::uint8_t* out, std::size_t n)
    {
        for (std::size_t k = 0; k < n; ++k) {
            // Empty segments are passed over as well.
            while (i_ < segs_.size() && off_ == segs_[i_].n) {
                ++i_;
                off_ = 0;
            }
            if (i_ >= segs_.size()) return false;
            out[k] = segs_[i_].p[off_++];
        }
        return true;
    }
    bool skip(std::size_t n)
    {
        std::uint8_t b;
        for (std::size_t k = 0; k < n; ++k)
            if (!bytes(&b, 1)) return false;
        return true;
    }
    std::vector<seg> segs_;
    std::size_t i_ = 0;
    std::size_t off_ = 0;
};

// Built-in formats 14 to 22 and 45 to 47 count as dates; any other index is looked up among the
// FORMAT strings and counts when it has y, d, h or s outside quotes, brackets and backslash
// escapes, so "[Red]0.00" or "\"days\" 0" stay numbers and an unknown index is not a date.
bool is_date_format(std::uint16_t index, const std::map<std::uint16_t, std::u16string>& formats)
{
    if ((index >= 14 && index <= 22) || (index >= 45 && index <= 47))
        return true;
    const auto it = formats.find(index);
    if (it == formats.end())
        return false;
    bool quoted = false, bracket = false, escaped = false;
    for (const char16_t c : it->second) {
        if (escaped) { escaped = false; continue; }
        if (c == u'\\') { escaped = true; continue; }
        if (c == u'"') { quoted = !quoted; continue; }
        if (quoted) continue;
        if (c == u'[') { bracket = true; continue; }
        if (c == u']') { bracket = false; continue; }
        if (bracket) continue;
        switch (c) {
        case u'y': case u'Y': case u'd': case u'D': case u'h': case u'H': case u's': case u'S':
            return true;
        default:
            break;
        }
    }
    return false;
}

// A cell waiting for its row to end, kept with its column since cells of one row are sorted before
// use.
struct loaded_cell {
    std::uint16_t col;
    cell_value value;
};

}  // namespace

// Errors other than the refusal come from the row store: err::disk_full when its temporary file is
// missing, or what store_row returns. The workbook is built apart and moved into out only at the
// end, so a failure leaves out as it was.
int workbook::load(std::span<const std::uint8_t> stream, biff_version v, std::unique_ptr<workbook>& out)
{
    constexpr int bad = err::not_external_format;
    auto book = std::make_unique<workbook>(v);
    const bool b8 = v == biff_version::biff8;

    // BIFF5 text is decoded with 1252 until a CODEPAGE record sets another page, so only strings
    // after that record use it; BIFF8 ignores the record.
    std::uint16_t cp = 1252;
    std::map<std::uint16_t, std::u16string> formats;
    std::vector<std::uint16_t> xf_formats;
    std::vector<std::pair<std::uint32_t, std::u16string>> bounds;
    std::vector<std::u16string> sst;

    record_reader globals(stream);
    record_view r;
    // The stream must start with a BOF whose version word matches the expected format: 0x0600 for
    // BIFF8, 0x0500 for BIFF5.
    if (!globals.next(r) || r.type != rec::BOF || r.size < 4)
        return bad;
    const std::uint16_t bof_version = get_u16(r.body);
    if ((b8 && bof_version != 0x0600) || (!b8 && bof_version != 0x0500))
        return bad;
    bool ended = false;
    while (globals.next(r)) {
        if (r.type == rec::EOF_) {
            ended = true;
            break;
        }
        switch (r.type) {
        case rec::CODEPAGE:
            if (r.size >= 2 && !b8)
                cp = get_u16(r.body);
            break;
        // A later FORMAT with the same index replaces an earlier one.
        case rec::FORMAT: {
            if (r.size < 3)
                return bad;
            const std::uint16_t index = get_u16(r.body);
            std::u16string code;
            if (b8) {
                string_cursor c;
                c.add(r.body + 2, r.size - 2);
                if (!c.read_string(code))
                    return bad;
            } else {
                // BIFF5 strings are a length byte and bytes, the length cut to what the record
                // holds.
                const std::size_t n = std::min<std::size_t>(r.body[2], r.size - 3);
                code = decode_code_page({reinterpret_cast<const char*>(r.body + 3), n}, cp);
            }
            formats[index] = code;
            break;
        }
        case rec::XF:
            if (r.size < 4)
                return bad;
            // XFs are numbered by the order they appear in; only their format index, bytes 2 and
            // 3, is kept.
            xf_formats.push_back(get_u16(r.body + 2));
            break;
        case rec::BOUNDSHEET: {
            // Bytes 0 to 3 hold the offset of the sheet's BOF in the stream; the name is read and
            // checked even for the sheets that are then dropped.
            if (r.size < 7)
                return bad;
            std::u16string name;
            if (b8) {
                string_cursor c;
                c.add(r.body + 6, r.size - 6);
                if (!c.read_string(name, true))
                    return bad;
            } else {
                const std::size_t n = std::min<std::size_t>(r.body[6], r.size - 7);
                name = decode_code_page({reinterpret_cast<const char*>(r.body + 7), n}, cp);
            }
            if (r.body[5] == 0)  // worksheets only
                bounds.emplace_back(get_u32(r.body), std::move(name));
            break;
        }
        // Bytes 4 to 7 give the number of unique strings, which may run on through the following
        // CONTINUE records, all gathered first. The reservation is capped at 2^20 entries, and a
        // count beyond the strings present fails while reading.
        case rec::SST: {
            if (!b8 || r.size < 8)
                return bad;
            const std::uint32_t unique = get_u32(r.body + 4);
            string_cursor c;
            c.add(r.body + 8, r.size - 8);
            record_view cont;
            while (globals.peek_continue() && globals.next(cont))
                c.add(cont.body, cont.size);
            sst.reserve(std::min<std::uint32_t>(unique, 1u << 20));
            for (std::uint32_t i = 0; i < unique; ++i) {
                std::u16string s;
                if (!c.read_string(s))
                    return bad;
                sst.push_back(std::move(s));
            }
            break;
        }
        default:
            break;
        }
    }
    // Globals without EOF are truncated and refused.
    if (!ended)
        return bad;

    // An XF index beyond those read is not a date.
    auto is_date_xf = [&](std::uint16_t xf) {
        return xf < xf_formats.size() && is_date_format(xf_formats[xf], formats);
    };

    // Sheets are rebuilt in BOUNDSHEET order; each offset must lie inside the stream and lead to a
    // BOF.
    for (const auto& [pos, name] : bounds) {
        if (pos >= stream.size())
            return bad;
        record_reader rd(stream, pos);
        if (!rd.next(r) || r.type != rec::BOF)
            return bad;

        if (!book->rows_.ok())
            return err::disk_full;
        auto sh = std::make_unique<sheet>();
        sh->name = name;
        // Sheet names count toward the code page declared when the workbook is written again.
        book->code_pages_.note_text(name, true);
        std::vector<std::vector<cell_value::kind_t>> sample;
        // The row being gathered, -1 before the first cell; cells holds its cells.
        long current = -1;
        std::vector<loaded_cell> cells;

        // Ends the current row. For row 0 the leading text cells in columns 0, 1, 2 and on become
        // the columns, stopping at a gap, a non-text cell or max_columns: text at columns 0 and 1
        // and a number at 2 give two columns, and the number is then dropped. Later rows keep only
        // cells inside those columns.
        auto flush_row = [&]() -> int {
            std::sort(cells.begin(), cells.end(),
                      [](const loaded_cell& a, const loaded_cell& b) { return a.col < b.col; });
            if (current == 0) {
                for (const loaded_cell& c : cells) {
                    if (c.col != sh->columns.size() || c.value.kind != cell_value::text ||
                        sh->columns.size() == max_columns)
                        break;
                    sh->columns.push_back({c.value.str, 10, 255});
                }
                sh->width_chars.assign(sh->columns.size(), 0);
                sample.assign(sh->columns.size(), {});
            }
            std::vector<cell_value> row(sh->columns.size());
            for (loaded_cell& c : cells)
                if (c.col < row.size())
                    row[c.col] = std::move(c.value);
            if (current > 0 && current <= 8)
                for (std::size_t k = 0; k < row.size(); ++k)
                    sample[k].push_back(row[k].kind);
            cells.clear();
            // Every row, header included, goes through store_row, so the sheet's row count and
            // extents grow as for appended rows.
            return book->store_row(*sh, row);
        };
        // Moves current up to row, flushing each row passed, so rows with no cells are stored
        // empty: at current 2 a cell in row 5 flushes rows 2, 3 and 4 and leaves current at 5. A
        // cell in a finished row or at max_rows or beyond refuses the stream.
        auto cell_at = [&](std::uint32_t row, std::uint16_t col, cell_value value) -> int {
            if (static_cast<long>(row) < current || row >= max_rows(v))
                return bad;  // rows out of order or beyond the sheet: not a workbook we wrote
            while (current < static_cast<long>(row)) {
                if (current >= 0)
                    if (const int e = flush_row())
                        return e;
                ++current;
            }
            cells.push_back({col, std::move(value)});
            return 0;
        };
        // A number whose XF has a date format becomes a date, its Excel serial turned back into an
        // OLE date number.
        auto number_cell = [&](std::uint16_t xf, double num) {
            cell_value c;
            c.kind = is_date_xf(xf) ? cell_value::date : cell_value::number;
            c.num = c.kind == cell_value::date ? ole_from_serial(num) : num;
            return c;
        };

        bool sheet_ended = false;
        long last_row_record = -1;  // rows without cells are known by their ROW record
        while (rd.next(r)) {
            if (r.type == rec::EOF_) {
                sheet_ended = true;
                break;
            }
            int e = 0;
            switch (r.type) {
            case rec::ROW:
                if (r.size < 2) return bad;
                if (get_u16(r.body) >= max_rows(v)) return bad;
                // Only the row index is used: a ROW record past the last cell adds empty rows at
                // the end.
                last_row_record = std::max<long>(last_row_record, get_u16(r.body));
                break;
            case rec::NUMBER:
                if (r.size < 14) return bad;
                e = cell_at(get_u16(r.body), get_u16(r.body + 2),
                            number_cell(get_u16(r.body + 4), get_f64(r.body + 6)));
                break;
            case rec::RK:
                if (r.size < 10) return bad;
                e = cell_at(get_u16(r.body), get_u16(r.body + 2),
                            number_cell(get_u16(r.body + 4), rk_decode(get_u32(r.body + 6))));
                break;
            case rec::MULRK: {
                if (r.size < 6) return bad;
                const std::uint16_t row = get_u16(r.body);
                const std::uint16_t first = get_u16(r.body + 2);
                // Entries of an XF (2 bytes) and an RK value (4 bytes) follow the row and first
                // column, and a 2-byte last column ends the body, so a body of 24 bytes holds (24
                // - 6) / 6 = 3 entries for columns first to first + 2.
                const std::size_t n = (r.size - 6) / 6;
                for (std::size_t k = 0; k < n && !e; ++k) {
                    const std::uint8_t* p = r.body + 4 + 6 * k;
                    e = cell_at(row, static_cast<std::uint16_t>(first + k),
                                number_cell(get_u16(p), rk_decode(get_u32(p + 2))));
                }
                break;
            }
            case rec::BOOLERR: {
                // Byte 6 is the value and byte 7 says whether it is an error code.
                if (r.size < 8) return bad;
                if (r.body[7] != 0)
                    break;  // an error value: no cell
                cell_value c;
                c.kind = cell_value::boolean;
                c.flag = r.body[6] != 0;
                e = cell_at(get_u16(r.body), get_u16(r.body + 2), c);
                break;
            }
            case rec::LABELSST: {
                if (r.size < 10) return bad;
                // Bytes 6 to 9 index the shared strings; an index past them refuses the stream, as
                // does any LABELSST in BIFF5, whose table stays empty.
                const std::uint32_t i = get_u32(r.body + 6);
                if (i >= sst.size()) return bad;
                cell_value c;
                c.kind = cell_value::text;
                c.str = sst[i];
                e = cell_at(get_u16(r.body), get_u16(r.body + 2), c);
                break;
            }
            case rec::LABEL: {
                if (r.size < 8) return bad;
                cell_value c;
                c.kind = cell_value::text;
                if (b8) {
                    string_cursor sc;
                    sc.add(r.body + 6, r.size - 6);
                    if (!sc.read_string(c.str)) return bad;
                } else {
                    // BIFF5 labels have a two-byte length and are decoded with the code page read
                    // from the globals.
                    const std::size_t n = std::min<std::size_t>(get_u16(r.body + 6), r.size - 8);
                    c.str = decode_code_page({reinterpret_cast<const char*>(r.body + 8), n}, cp);
                }
                e = cell_at(get_u16(r.body), get_u16(r.body + 2), c);
                break;
            }
            default:
                break;
            }
            if (e)
                return e;
        }
        // A sheet without EOF is truncated and refused.
        if (!sheet_ended)
            return bad;
        // Flushes the last row with cells, then stores empty rows up to the highest ROW record; a
        // sheet with no cell at all stores no row, not even a header.
        if (current >= 0) {
            if (const int e = flush_row())
                return e;
            while (current < last_row_record) {
                ++current;
                if (const int e = flush_row())
                    return e;
            }
        }
        // Column types come from the sampled kinds, and only Text keeps a size (255); a sheet with
        // nothing below its header samples nothing, so its columns become Text.
        for (std::size_t k = 0; k < sh->columns.size(); ++k) {
            sh->columns[k].dao_type = guess_dao_type(sample[k]);
            sh->columns[k].size = sh->columns[k].dao_type == dbText ? 255 : 0;
        }
        book->sheets_.push_back(std::move(sh));
    }
    out = std::move(book);
    return 0;
}

}  // namespace jet
