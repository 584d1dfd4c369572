// Implements biff_records.h.
// Layer xls; it may use base and xls/cfb.

#include "xls/biff_records.h"
#include "base/invariant.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace xls {

// ---- byte buffer ------------------------------------------------------------

void biff_buffer::u16(std::uint16_t v)
{
    // Little-endian whatever the host: 0x1234 is appended as 34 12.
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    m_bytes.insert(m_bytes.end(), b, b + 2);
}

void biff_buffer::u32(std::uint32_t v)
{
    std::uint8_t b[4];
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    m_bytes.insert(m_bytes.end(), b, b + 4);
}

void biff_buffer::f64(double v)
{
    std::uint64_t bits = 0;
    // The double's bit pattern is copied out and written low byte first, so the bytes are the same
    // on any host; get_f64 reverses it.
    std::memcpy(&bits, &v, sizeof bits);
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    m_bytes.insert(m_bytes.end(), b, b + 8);
}

void biff_buffer::raw(const void* data, std::size_t n)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), p, p + n);
}

std::size_t biff_buffer::open(std::uint16_t type)
{
    // The length is written as 0 for close to patch. The returned start is the record's type
    // field, which close needs.
    const std::size_t start = m_bytes.size();
    u16(type);
    u16(0);
    return start;
}

void biff_buffer::close(std::size_t record_start)
{
    // The body is everything after the four header bytes. A record opened at 100 with 6 bytes
    // written after its header leaves the buffer at 110 and a length of 6. Bodies over 0xFFFF trip
    // the invariant, so longer data must be split by the caller, as write_sst does with CONTINUE.
    const std::size_t body = m_bytes.size() - record_start - 4;
    TK_INVARIANT(body <= 0xFFFF);
    m_bytes[record_start + 2] = static_cast<std::uint8_t>(body);
    m_bytes[record_start + 3] = static_cast<std::uint8_t>(body >> 8);
}

void biff_buffer::record(std::uint16_t type, std::span<const std::uint8_t> body)
{
    const std::size_t start = open(type);
    raw(body.data(), body.size());
    close(start);
}

void biff_buffer::record_u16(std::uint16_t type, std::uint16_t value)
{
    const std::size_t start = open(type);
    u16(value);
    close(start);
}

void biff_buffer::put_u32_at(std::size_t pos, std::uint32_t v)
{
    // Overwrites four bytes already in the buffer, for a field whose value was not known when it
    // was written.
    TK_INVARIANT(pos + 4 <= m_bytes.size());
    for (int i = 0; i < 4; ++i)
        m_bytes[pos + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Reads p[0] and p[1] only; the caller makes sure they exist.
std::uint16_t get_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t get_u32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

double get_f64(const std::uint8_t* p)
{
    std::uint64_t bits = 0;
    // Bytes are taken from p[7] down to p[0], so p[0] lands lowest: the inverse of
    // biff_buffer::f64.
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | p[i];
    double v = 0;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

bool fits_latin1(std::u16string_view s)
{
    // True for an empty view. Any unit above 0xFF, a surrogate included, means the text needs two
    // bytes a unit.
    for (const char16_t c : s)
        if (c > 0xFF)
            return false;
    return true;
}

// ---- RK numbers -------------------------------------------------------------

double rk_decode(std::uint32_t rk)
{
    double v = 0;
    // With bit 1 set, the upper 30 bits are a signed integer; the shift of a negative int32_t is
    // arithmetic in C++20. For example, (12345 << 2) | 3 = 49383 decodes to 12345 and then, since
    // bit 0 is set, to 123.45.
    if (rk & 2) {
        v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        // With bit 1 clear, the upper 30 bits are the top of a double whose low 34 bits are zero.
        // The two flag bits are cleared first so they do not reach the mantissa.
        const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&v, &bits, sizeof v);
    }
    return (rk & 1) ? v / 100 : v;
}

namespace {

// Bit for bit: -0 is not 0, and a NaN is itself.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// The four RK forms, tried in turn; a form is taken only when decoding it
// gives back the very same double.
bool rk_try(double value, bool times100, std::uint32_t& rk)
{
    // With times100 the value is scaled first and the flag bit set, so decoding divides by 100
    // again.
    const double v = times100 ? value * 100 : value;
    const std::uint32_t flag = times100 ? 1u : 0u;
    // A whole number in the 30-bit range (the range test also turns away
    // NaN and the infinities; within it the conversion to int is exact for
    // a whole number and truncates any other).
    if (v >= -536870912.0 && v <= 536870911.0) {
        const auto i = static_cast<std::int32_t>(v);
        if (static_cast<double>(i) == v) {
            // The int is shifted as unsigned so negatives stay defined: -1 gives 0xFFFFFFFE, which
            // decodes back to -1.
            const std::uint32_t cand = (static_cast<std::uint32_t>(i) << 2) | 2u | flag;
            // Decoding is compared with the caller's value, not with v. 0.01 scaled to 1 is taken
            // only because 1 / 100 gives back the very same double. -0.0 fails here, because the
            // integer 0 decodes as +0, and goes on to the bit form.
            if (same_bits(rk_decode(cand), value)) {
                rk = cand;
                return true;
            }
        }
    }
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    // The low 34 bits must be zero, as decoding leaves them zero: 0.5 is 0x3FE0000000000000 and
    // becomes 0x3FE00000.
    if ((bits & 0x3FFFFFFFFull) == 0) {
        const std::uint32_t cand = static_cast<std::uint32_t>(bits >> 32) | flag;
        if (same_bits(rk_decode(cand), value)) {
            rk = cand;
            return true;
        }
    }
    return false;
}

} // namespace

bool rk_encode(double value, std::uint32_t& rk)
{
    // A NaN never takes an RK form, so it is kept in a NUMBER record with all 64 bits.
    if (std::isnan(value))
        return false;
    // The unscaled forms are tried first: 5 becomes (5 << 2) | 2 = 22 without reaching the scaled
    // try.
    return rk_try(value, false, rk) || rk_try(value, true, rk);
}

// ---- cells, rows, blocks ------------------------------------------------------

namespace {

// Little-endian stores into a record being built in place.
void store16(std::uint8_t* p, std::uint16_t v)
{
    // No bounds are checked: the caller's record buffer must hold at least cell_record_bound
    // bytes.
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void store32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

} // namespace

std::size_t cell_record_bound(const biff_cell& cell)
{
    // The bound is a 4-byte header and 6 bytes of row, column and XF. Text then needs a 2-byte
    // length and its bytes; every other kind gets 8, enough for NUMBER's double. "abc" needs 15.
    return cell.kind == biff_cell::text ? 4 + 6 + 2 + cell.bytes8.size() : 4 + 6 + 8;
}

std::size_t write_cell(std::uint8_t* record, biff_version v, std::uint32_t row, const biff_cell& cell)
{
    (void)v; // only the assertions look at the format
    // head writes the header and the three shared fields after the value bytes from offset 10 on
    // were stored. Each part has its fixed place, so the order does not matter. The row keeps only
    // its low 16 bits, and the return is the record's full size.
    auto head = [&](std::uint16_t type, std::size_t body) {
        store16(record, type);
        store16(record + 2, static_cast<std::uint16_t>(body));
        store16(record + 4, static_cast<std::uint16_t>(row));
        store16(record + 6, cell.col);
        store16(record + 8, cell.xf);
        return 4 + body;
    };
    switch (cell.kind) {
    case biff_cell::number:
    case biff_cell::date: {
        std::uint32_t rk = 0;
        // RK is tried first, being four bytes shorter than NUMBER's double.
        if (rk_encode(cell.num, rk)) {
            store32(record + 10, rk);
            return head(rec::RK, 6 + 4);
        }
        const auto bits = std::bit_cast<std::uint64_t>(cell.num);
        store32(record + 10, static_cast<std::uint32_t>(bits));
        store32(record + 14, static_cast<std::uint32_t>(bits >> 32));
        return head(rec::NUMBER, 6 + 8);
    }
    case biff_cell::boolean:
        record[10] = cell.flag ? 1 : 0;
        record[11] = 0;
        return head(rec::BOOLERR, 6 + 2);
    case biff_cell::sst:
        // SST references are written only for biff8 and LABEL text only for biff5, as the
        // invariants require; LABEL text is at most 255 bytes.
        TK_INVARIANT(v == biff_version::biff8);
        store32(record + 10, cell.sst_index);
        return head(rec::LABELSST, 6 + 4);
    case biff_cell::text:
        TK_INVARIANT(v == biff_version::biff5);
        TK_INVARIANT(cell.bytes8.size() <= 255);
        store16(record + 10, static_cast<std::uint16_t>(cell.bytes8.size()));
        if (!cell.bytes8.empty())
            std::memcpy(record + 12, cell.bytes8.data(), cell.bytes8.size());
        return head(rec::LABEL, 6 + 2 + cell.bytes8.size());
    default:
        // An unknown kind fails the invariant, writes nothing and returns 0.
        TK_INVARIANT(!"a cell of no known kind");
        return 0;
    }
}

void write_row(biff_buffer& out, std::uint32_t row, std::uint16_t first_col, std::uint16_t last_col_plus_1)
{
    // The whole record, header and 16-byte body, is built on the stack and appended at once; the
    // row is cut to 16 bits.
    std::uint8_t record[4 + 16];
    store16(record, rec::ROW);
    store16(record + 2, 16);
    store16(record + 4, static_cast<std::uint16_t>(row));
    store16(record + 6, first_col);
    store16(record + 8, last_col_plus_1);
    store16(record + 10, 255); // height in twips, the default
    store16(record + 12, 0);
    store16(record + 14, 0);
    store32(record + 16, 0x00000100); // default height, nothing hidden or formatted
    out.raw(record, sizeof record);
}

void write_dbcell(biff_buffer& out, std::uint32_t back_to_first_row, std::span<const std::uint16_t> cell_offsets)
{
    // The body is the u32 offset back to the first row, then one u16 per cell offset. n offsets
    // therefore make 4 + 2n bytes, which close holds to 0xFFFF.
    const std::size_t s = out.open(rec::DBCELL);
    out.u32(back_to_first_row);
    for (const std::uint16_t off : cell_offsets)
        out.u16(off);
    out.close(s);
}

// ---- shared strings -----------------------------------------------------------

namespace {

std::uint32_t hash_text(std::u16string_view s)
{
    // Four code units at a time, each word mixed in by a multiply and a
    // shift, the whole folded once more at the end so that the low bits the
    // index uses depend on every unit. (The hash only spreads the texts over
    // the index: the table's order is the order texts were first added.)
    constexpr std::uint64_t k1 = 0xBF58476D1CE4E5B9ull;
    constexpr std::uint64_t k2 = 0x94D049BB133111EBull;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    // The seed mixes in the byte length, so a final block padded with zeros does not hash like
    // real zero units: two units take 4 bytes, and the same two followed by two zero units take 8.
    std::size_t left = s.size() * sizeof(char16_t);
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ left;
    auto mix = [&](std::uint64_t w) {
        h = (h ^ w) * k1;
        h ^= h >> 31;
    };
    // Blocks are read with memcpy, so no alignment is needed; the host's byte order decides the
    // words.
    for (; left >= 8; p += 8, left -= 8) {
        std::uint64_t w = 0;
        std::memcpy(&w, p, 8);
        mix(w);
    }
    if (left > 0) {
        std::uint64_t w = 0;
        // The tail, under eight bytes, is zero-filled to a word.
        std::memcpy(&w, p, left);
        mix(w);
    }
    h *= k2;
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

} // namespace

namespace {

// A slot's tag: marked used, with seven bits of the hash that the index
// does not use for the slot's place.
std::uint8_t tag_of(std::uint32_t h) { return static_cast<std::uint8_t>(0x80 | (h >> 25)); }

} // namespace

// Callers hash once and pass the value to intern, whose invariant checks it against hash_text.
std::uint32_t string_pool::hash(std::u16string_view s) { return hash_text(s); }

std::u16string string_pool::text::to_u16string() const
{
    std::u16string s(size, u'\0');
    for (std::size_t k = 0; k < size; ++k)
        s[k] = unit(k);
    return s;
}

string_pool::text string_pool::at(std::size_t i) const
{
    const std::uint64_t w = m_where[i];
    // m_where packs a text: its offset across all chunks from bit 17 up, a wide flag in bit 16 and
    // its length in units in bits 0-15. Offset 2 * chunk_bytes + 40 is chunk 2, byte 40.
    const std::uint64_t offset = w >> 17;
    return {m_arena[offset / chunk_bytes].get() + offset % chunk_bytes, static_cast<std::size_t>(w & 0xFFFF),
            (w & 0x10000) != 0};
}

bool string_pool::same(std::uint32_t n, std::u16string_view s) const
{
    const text t = at(n);
    // Texts of different length differ, whatever their width.
    if (t.size != s.size())
        return false;
    // Wide texts were copied from char16_t unchanged, so a byte compare matches.
    if (t.wide)
        return std::memcmp(t.bytes, s.data(), 2 * s.size()) == 0;
    // A narrow stored text has all units below 0x100, so any unit of s above 0xFF cannot equal its
    // byte and fails.
    for (std::size_t k = 0; k < s.size(); ++k)
        if (t.bytes[k] != s[k])
            return false;
    return true;
}

std::uint32_t string_pool::add(std::u16string_view s, std::uint32_t h)
{
    // The table writes a text one byte a unit when every unit fits: so is
    // it kept. (A text is kept one way only, so equal texts compare alike.)
    const bool wide = !fits_latin1(s);
    const std::size_t bytes = s.size() * (wide ? 2 : 1);
    // The length must fit the 16 bits of m_where and the bytes must fit one chunk, so a fresh
    // chunk always takes the text.
    TK_INVARIANT(s.size() <= 0xFFFF && bytes <= chunk_bytes);
    // A wide text that would start at an odd offset moves up one byte: 7 becomes 8.
    m_used += m_used & (wide ? 1 : 0); // UTF-16 at an even offset
    // Whatever is left at the end of the old chunk stays unused, and the new chunk's bytes start
    // uninitialised.
    if (m_arena.empty() || m_used + bytes > chunk_bytes) {
        m_arena.push_back(std::make_unique_for_overwrite<unsigned char[]>(chunk_bytes));
        m_used = 0;
    }
    unsigned char* to = m_arena.back().get() + m_used;
    if (wide)
        std::memcpy(to, s.data(), bytes);
    else
        for (std::size_t k = 0; k < s.size(); ++k)
            to[k] = static_cast<unsigned char>(s[k]);
    // The offset counts across chunks, so at() finds the chunk by dividing by chunk_bytes.
    const std::uint64_t offset = (m_arena.size() - 1) * chunk_bytes + m_used;
    m_used += bytes;
    m_text_bytes += bytes;
    // n is taken before the push_backs, so the first text added is index 0 and the pool's order is
    // the order of adding.
    const auto n = static_cast<std::uint32_t>(size());
    m_where.push_back(offset << 17 | (wide ? 0x10000u : 0u) | s.size());
    m_hashes.push_back(h);
    return n;
}

std::uint32_t string_pool::intern(std::u16string_view s, std::uint32_t h)
{
    TK_INVARIANT(h == hash_text(s));
    // At most three quarters full: with the tags, a probe still ends within
    // a cache line or two.
    if ((size() + 1) * 4 > m_slots.size() * 3)
        grow();
    const std::uint8_t tag = tag_of(h);
    // The slot count is a power of two (1024, then doubled), so the mask replaces a modulo. Linear
    // probing always ends, because some slot stays empty.
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
        // The tags are a quarter of the slots' size and mostly in cache:
        // a slot whose tag differs is passed without looking further.
        const std::uint8_t t = m_tags[i];
        // Tag 0 marks an empty slot, and tag_of sets the high bit, so a used slot never has 0.
        // Slots hold index + 1 for the same reason.
        if (t == 0) {
            const std::uint32_t n = add(s, h);
            m_slots[i] = n + 1;
            m_tags[i] = tag;
            return n;
        }
        if (t != tag)
            continue;
        const std::uint32_t slot = m_slots[i];
        // The stored full hash is compared before the texts themselves.
        if (m_hashes[slot - 1] == h && same(slot - 1, s))
            return slot - 1;
    }
}

void string_pool::grow()
{
    // Every text goes back in by its stored hash, so none is read again; indices stay the same and
    // only places change.
    const std::size_t count = std::max<std::size_t>(1024, m_slots.size() * 2);
    std::vector<std::uint32_t> slots(count, 0);
    std::vector<std::uint8_t> tags(count, 0);
    const std::size_t mask = count - 1;
    for (std::size_t n = 0; n < size(); ++n) {
        std::size_t i = m_hashes[n] & mask;
        while (tags[i] != 0)
            i = (i + 1) & mask;
        slots[i] = static_cast<std::uint32_t>(n + 1);
        tags[i] = tag_of(m_hashes[n]);
    }
    m_slots.swap(slots);
    m_tags.swap(tags);
}

void write_sst(biff_buffer& out, std::size_t base, const string_pool& strings, std::uint32_t total_refs)
{
    // 8224 is the most body bytes any SST or CONTINUE record gets here. base is the stream offset
    // of out's first byte, added to the positions EXTSST records.
    constexpr std::size_t limit = 8224;
    std::uint16_t per_bucket = 8;
    // At least eight texts go to a bucket, raised until there are at most 128 full buckets. 2000
    // texts give 2000 / 15 = 133 and 2000 / 16 = 125, so 16 a bucket and 125 buckets.
    while (strings.size() / per_bucket > 128)
        ++per_bucket;
    struct bucket {
        std::uint32_t pos;
        std::uint16_t off;
    };
    std::vector<bucket> buckets;
    // Room for the whole table at once, so that a large one is not copied
    // as it grows: each text's header and characters, a CONTINUE header and
    // a repeated flag for each record's worth, the EXTSST and a little more.
    const std::size_t body_bytes = strings.text_bytes() + 3 * strings.size();
    out.bytes().reserve(out.size() + 12 + body_bytes + 5 * (body_bytes / (limit - 8) + 1) +
                        8 * (strings.size() / per_bucket + 1) + 64);

    std::size_t rec_start = out.open(rec::SST);
    // The count of cell references, then the count of distinct texts.
    out.u32(total_refs);
    out.u32(static_cast<std::uint32_t>(strings.size()));
    auto body = [&] { return out.size() - rec_start - 4; };
    // Closing patches the finished record's length, and rec_start moves to the new CONTINUE
    // record.
    auto next_record = [&] {
        out.close(rec_start);
        rec_start = out.open(rec::CONTINUE);
    };

    for (std::size_t i = 0; i < strings.size(); ++i) {
        const string_pool::text s = strings.at(i);
        const bool wide = s.wide;
        const std::size_t unit = wide ? 2 : 1;
        // The three-byte header and the first character stay together.
        if (body() + 3 + (s.size == 0 ? 0 : unit) > limit)
            next_record();
        // Every per_bucket-th text is marked after any break above, so the mark points into the
        // record that holds its header. The mark holds the header's stream position plus base and
        // its offset from that record's start, the four header bytes included.
        if (i % per_bucket == 0)
            buckets.push_back(
                {static_cast<std::uint32_t>(base + out.size()), static_cast<std::uint16_t>(out.size() - rec_start)});
        out.u16(static_cast<std::uint16_t>(s.size));
        out.u8(wide ? 1 : 0);
        std::size_t done = 0;
        while (done < s.size) {
            // A wide text breaks only between units. With 8223 body bytes, n is 0, so a CONTINUE
            // opens and takes the flag byte, and n becomes (8224 - 1) / 2 = 4111.
            std::size_t n = (limit - body()) / unit;
            if (n == 0) {
                // The characters go on in a CONTINUE record that repeats the
                // compression flag.
                next_record();
                out.u8(wide ? 1 : 0);
                n = (limit - body()) / unit;
            }
            n = std::min(n, s.size - done);
            // The characters of this record in one go.
            std::vector<std::uint8_t>& bytes = out.bytes();
            // The bytes are written through data() taken after the resize, which may move the
            // vector.
            const std::size_t at = bytes.size();
            bytes.resize(at + n * unit);
            std::uint8_t* to = bytes.data() + at;
            if (!wide) {
                // Narrow texts are already stored one byte a unit.
                std::memcpy(to, s.bytes + done, n);
            } else {
                for (std::size_t k = 0; k < n; ++k) {
                    // Wide units go out low byte first, taken from their values.
                    const char16_t c = s.unit(done + k);
                    to[2 * k] = static_cast<std::uint8_t>(c);
                    to[2 * k + 1] = static_cast<std::uint8_t>(c >> 8);
                }
            }
            done += n;
        }
    }
    out.close(rec_start);

    // EXTSST holds the bucket size, then eight bytes a bucket. With at most 128 full buckets and
    // one part-filled, the body stays at 2 + 8 * 129 bytes or less.
    const std::size_t ext = out.open(rec::EXTSST);
    out.u16(per_bucket);
    for (const bucket& b : buckets) {
        out.u32(b.pos);
        out.u16(b.off);
        out.u16(0);
    }
    out.close(ext);
}

// ---- workbook globals -----------------------------------------------------------

namespace {

void put_bof(biff_buffer& out, biff_version v, std::uint16_t type)
{
    // write_globals passes type 0x0005 and write_sheet_prefix 0x0010. The BIFF8 body is 16 bytes,
    // the BIFF5 one 8.
    const std::size_t s = out.open(rec::BOF);
    if (v == biff_version::biff8) {
        out.u16(0x0600);
        out.u16(type);
        out.u16(6319);
        out.u16(1997);
        out.u32(0x000040C1);
        out.u32(0x00000106);
    } else {
        out.u16(0x0500);
        out.u16(type);
        out.u16(7519);
        out.u16(1997);
    }
    out.close(s);
}

void put_writeaccess(biff_buffer& out, biff_version v)
{
    static constexpr char user[] = "Velmora";
    const std::size_t s = out.open(rec::WRITEACCESS);
    // sizeof counts the terminating NUL, hence the - 1.
    const std::size_t len = sizeof user - 1;
    // BIFF8 writes a 16-bit length and a flag byte of 0 for one byte a character; BIFF5 writes a
    // single length byte.
    if (v == biff_version::biff8) {
        out.u16(static_cast<std::uint16_t>(len));
        out.u8(0);
    } else {
        out.u8(static_cast<std::uint8_t>(len));
    }
    out.raw(user, len);
    // Blanks fill the body to 112 bytes, measured from the record's body start.
    while (out.size() - s - 4 < 112)
        out.u8(' ');
    out.close(s);
}

void put_window1(biff_buffer& out)
{
    const std::size_t s = out.open(rec::WINDOW1);
    for (const std::uint16_t w : {120, 60, 15180, 9345, 0x0038, 0, 0, 1, 600})
        out.u16(w);
    out.close(s);
}

// The font character set that goes with a Windows code page: readers of a
// BIFF5 workbook take a cell's text in its font's character set.
std::uint8_t font_charset(std::uint16_t code_page)
{
    switch (code_page) {
    case 1250:
        return 238;
    case 1251:
        return 204;
    case 1253:
        return 161;
    case 1254:
        return 162;
    case 1255:
        return 177;
    case 1256:
        return 178;
    case 1257:
        return 186;
    case 1258:
        return 163;
    case 874:
        return 222;
    case 932:
        return 128;
    case 936:
        return 134;
    case 949:
        return 129;
    case 950:
        return 136;
    // Code pages not listed, 1252 among them, get 0.
    default:
        return 0;
    }
}

void put_font(biff_buffer& out, biff_version v, std::uint8_t charset)
{
    // Every font of a workbook is written the same; only the character-set byte varies, chosen by
    // the caller.
    const std::size_t s = out.open(rec::FONT);
    out.u16(font_height);
    out.u16(0);
    out.u16(0x7FFF);
    out.u16(font_weight_regular);
    out.u16(0);
    out.u8(0);
    out.u8(0);
    out.u8(charset);
    out.u8(0);
    // The name's length in characters. BIFF8 then writes the flag 1 and each char widened to 16
    // bits; BIFF5 writes the bytes unchanged.
    out.u8(static_cast<std::uint8_t>(font_name.size()));
    if (v == biff_version::biff8) {
        out.u8(1);
        for (const char c : font_name)
            out.u16(static_cast<std::uint16_t>(c));
    } else {
        out.raw(font_name.data(), font_name.size());
    }
    out.close(s);
}

void put_format(biff_buffer& out, biff_version v, std::uint16_t index, std::string_view code)
{
    const std::size_t s = out.open(rec::FORMAT);
    out.u16(index);
    if (v == biff_version::biff8) {
        // Format codes go out one byte a character in both versions. BIFF8 adds a 16-bit length
        // and the flag 0; BIFF5 has one length byte.
        out.u16(static_cast<std::uint16_t>(code.size()));
        out.u8(0);
    } else {
        out.u8(static_cast<std::uint8_t>(code.size()));
    }
    out.raw(code.data(), code.size());
    out.close(s);
}

// Vertical alignment in an XF's alignment byte.
constexpr std::uint8_t align_bottom = 0x20;
constexpr std::uint8_t align_centre = 0x10;

void put_xf(biff_buffer& out, biff_version v, const template_xf& h, std::uint16_t format,
            std::uint8_t align = align_bottom)
{
    // After font, format and protection, BIFF8 writes 14 more bytes (a 20-byte body) and BIFF5 10
    // more (16 bytes); align is the first of them in both.
    const std::size_t s = out.open(rec::XF);
    out.u16(h.font);
    out.u16(format);
    out.u16(h.protection);
    if (v == biff_version::biff8) {
        out.u8(align);
        out.u8(0);
        out.u8(0);
        out.u8(h.used);
        out.zeros(8);
        out.u8(0xC0);
        out.u8(0x20);
    } else {
        out.u8(align);
        out.u8(h.used);
        out.u8(0xC0);
        out.u8(0x20);
        out.zeros(6);
    }
    out.close(s);
}

void put_style(biff_buffer& out, std::uint16_t xf, std::uint8_t builtin)
{
    const std::size_t s = out.open(rec::STYLE);
    out.u16(static_cast<std::uint16_t>(0x8000 | xf));
    out.u8(builtin);
    out.u8(0xFF);
    out.close(s);
}

void put_palette(biff_buffer& out)
{
    const std::size_t s = out.open(rec::PALETTE);
    // A count, then four bytes an entry: bits 23-16, 15-8 and 7-0 of the value, then a zero.
    out.u16(static_cast<std::uint16_t>(palette.size()));
    for (const std::uint32_t c : palette) {
        out.u8(static_cast<std::uint8_t>(c >> 16));
        out.u8(static_cast<std::uint8_t>(c >> 8));
        out.u8(static_cast<std::uint8_t>(c));
        out.u8(0);
    }
    out.close(s);
}

void put_formats_fonts_xfs_styles(biff_buffer& out, biff_version v, std::uint8_t charset,
                                  const std::vector<std::string>& column_formats)
{
    // Fonts come first, then number formats, XFs and styles. The XFs follow a fixed sequence: the
    // template ones, then xf_date - xf_data plain data XFs with format 0 and bottom alignment,
    // then the dated XFs.
    for (int i = 0; i < template_font_count; ++i)
        put_font(out, v, charset);
    for (const number_format& f : builtin_formats)
        put_format(out, v, f.index, f.code);
    for (const number_format& f : date_formats)
        put_format(out, v, f.index, f.code);
    // Column format k gets number fmt_column_first + k, the same number its XF below refers to.
    for (std::size_t k = 0; k < column_formats.size(); ++k)
        put_format(out, v, static_cast<std::uint16_t>(fmt_column_first + k), column_formats[k]);

    for (const template_xf& h : template_xfs)
        put_xf(out, v, h, h.format);
    const template_xf cell = template_xfs[xf_default];
    for (std::uint16_t i = xf_data; i < xf_date; ++i)
        put_xf(out, v, cell, 0);
    // Centred as the data formats are once patched: a date sits beside
    // its row's other cells.
    template_xf dated = cell;
    dated.used = 0x04; // the number format is the cell's own
    // dated differs from cell only in its used byte; these XFs take their formats in the order
    // fmt_date, fmt_time, fmt_datetime, fmt_duration, then one per column format.
    put_xf(out, v, dated, fmt_date, align_centre);
    put_xf(out, v, dated, fmt_time, align_centre);
    put_xf(out, v, dated, fmt_datetime, align_centre);
    put_xf(out, v, dated, fmt_duration, align_centre);
    for (std::size_t k = 0; k < column_formats.size(); ++k)
        put_xf(out, v, dated, static_cast<std::uint16_t>(fmt_column_first + k), align_centre);

    for (const builtin_style& st : styles)
        put_style(out, st.xf, st.id);
}

// WINDOWPROTECT, PROTECT and PASSWORD: nothing protected.
void put_protection(biff_buffer& out)
{
    out.record_u16(rec::WINDOWPROTECT, 0);
    out.record_u16(rec::PROTECT, 0);
    out.record_u16(rec::PASSWORD, 0);
}

// BACKUP to BOOKBOOL, the same in both formats: dates count from 1900, full
// precision.
void put_book_settings(biff_buffer& out)
{
    out.record_u16(rec::BACKUP, 0);
    out.record_u16(rec::HIDEOBJ, 0);
    out.record_u16(rec::DATEMODE, 0);
    out.record_u16(rec::PRECISION, 1);
    out.record_u16(rec::REFRESHALL, 0);
    out.record_u16(rec::BOOKBOOL, 0);
}

void put_boundsheet(biff_buffer& out, biff_version v, const globals_input& in, std::size_t i,
                    std::vector<std::size_t>& sheet_pos_at)
{
    const std::size_t s = out.open(rec::BOUNDSHEET);
    // The position field's offset in out is kept and the field written as 0, to be filled once the
    // sheet's place in the stream is known. sheet_pos_at gets one entry per sheet, in order.
    sheet_pos_at.push_back(out.size());
    out.u32(0);
    out.u8(0); // visible
    out.u8(0); // worksheet
    if (v == biff_version::biff8) {
        const std::u16string& name = in.sheet_names16[i];
        // A BIFF8 name gets a length byte and a flag: 0 with one byte a unit when every unit fits,
        // 1 with two bytes each otherwise.
        out.u8(static_cast<std::uint8_t>(name.size()));
        const bool wide = !fits_latin1(name);
        out.u8(wide ? 1 : 0);
        for (const char16_t c : name) {
            if (wide)
                out.u16(static_cast<std::uint16_t>(c));
            else
                out.u8(static_cast<std::uint8_t>(c));
        }
    } else {
        const std::string& name = in.sheet_names8[i];
        out.u8(static_cast<std::uint8_t>(name.size()));
        out.raw(name.data(), name.size());
    }
    out.close(s);
}

void write_globals5(biff_buffer& out, const globals_input& in, std::vector<std::size_t>& pos_at)
{
    const biff_version v = biff_version::biff5;
    // In BIFF5 the code page comes from the input and also picks the font character set.
    put_bof(out, v, 0x0005);
    out.empty_record(rec::INTERFACEHDR);
    out.record_u16(rec::MMS, 0);
    out.empty_record(rec::TOOLBARHDR);
    out.empty_record(rec::TOOLBAREND);
    out.empty_record(rec::INTERFACEEND);
    put_writeaccess(out, v);
    out.record_u16(rec::CODEPAGE, in.code_page);
    out.record_u16(rec::FNGROUPCOUNT, 14);
    put_protection(out);
    put_window1(out);
    put_book_settings(out);
    put_formats_fonts_xfs_styles(out, v, font_charset(in.code_page), in.column_formats);
    put_palette(out);
    for (std::size_t i = 0; i < in.sheet_names8.size(); ++i)
        put_boundsheet(out, v, in, i, pos_at);
    out.empty_record(rec::EOF_);
}

void write_globals8(biff_buffer& out, const globals_input& in, std::vector<std::size_t>& pos_at)
{
    const biff_version v = biff_version::biff8;
    put_bof(out, v, 0x0005);
    out.record_u16(rec::INTERFACEHDR, 1200);
    out.record_u16(rec::MMS, 0);
    out.empty_record(rec::INTERFACEEND);
    put_writeaccess(out, v);
    // BIFF8 globals always name code page 1200 and give the fonts character set 0.
    out.record_u16(rec::CODEPAGE, 1200);
    out.record_u16(rec::DSF, 0);
    out.empty_record(rec::EXCEL9FILE);
    {
        const std::size_t s = out.open(rec::TABID);
        // TABID numbers the sheets 1 to n in their order.
        for (std::size_t i = 0; i < in.sheet_names16.size(); ++i)
            out.u16(static_cast<std::uint16_t>(i + 1));
        out.close(s);
    }
    out.record_u16(rec::FNGROUPCOUNT, 14);
    put_protection(out);
    out.record_u16(rec::PROT4REV, 0);
    out.record_u16(rec::PROT4REVPASS, 0);
    put_window1(out);
    put_book_settings(out);
    put_formats_fonts_xfs_styles(out, v, 0, in.column_formats);
    out.record_u16(rec::USESELFS, 0);
    // The patcher stops at the first record after the BOUNDSHEETs, so they
    // must follow one another without a gap.
    for (std::size_t i = 0; i < in.sheet_names16.size(); ++i)
        put_boundsheet(out, v, in, i, pos_at);
    {
        const std::size_t s = out.open(rec::COUNTRY);
        out.u16(1);
        out.u16(1);
        out.close(s);
    }
    {
        static constexpr std::uint8_t recalc[] = {0xC1, 0x01, 0, 0, 0x60, 0x69, 0x01, 0};
        out.record(rec::RECALCID, recalc);
    }
    static const string_pool none;
    // With no pool, the static empty one is written, so SST and EXTSST are there either way.
    write_sst(out, 0, in.sst != nullptr ? *in.sst : none, in.sst_total);
    out.empty_record(rec::EOF_);
}

} // namespace

void write_globals(biff_buffer& out, const globals_input& in, std::vector<std::size_t>& sheet_pos_at)
{
    TK_INVARIANT(out.size() == 0); // the globals open the stream; EXTSST counts from 0
    // Cleared first, so after the call it holds exactly one offset per sheet name.
    sheet_pos_at.clear();
    if (in.version == biff_version::biff8)
        write_globals8(out, in, sheet_pos_at);
    else
        write_globals5(out, in, sheet_pos_at);
}

// ---- worksheet ------------------------------------------------------------------

namespace {

std::size_t index_body_size(const sheet_layout& l)
{
    // The INDEX body is a u32 0, the rows as two u32 (BIFF8) or two u16 (BIFF5), the DEFCOLWIDTH
    // position, then 4 bytes a DBCELL. BIFF8 with 3 DBCELLs gives 16 + 12 = 28.
    return (l.version == biff_version::biff8 ? 16 : 12) + 4 * l.dbcell_rel.size();
}

// Records from CALCMODE to DEFCOLWIDTH, identical for every sheet; returns
// the offset of DEFCOLWIDTH within what it wrote.
std::size_t put_sheet_settings(biff_buffer& out, biff_version v)
{
    // The returned offset is relative to where this call began; write_sheet_prefix adds the rest
    // of its position.
    const std::size_t start = out.size();
    out.record_u16(rec::CALCMODE, 1);
    out.record_u16(rec::CALCCOUNT, 100);
    out.record_u16(rec::REFMODE, 1);
    out.record_u16(rec::ITERATION, 0);
    {
        const std::size_t s = out.open(rec::DELTA);
        out.f64(0.001);
        out.close(s);
    }
    out.record_u16(rec::SAVERECALC, 1);
    out.record_u16(rec::PRINTHEADERS, 0);
    out.record_u16(rec::PRINTGRIDLINES, 0);
    out.record_u16(rec::GRIDSET, 1);
    {
        const std::size_t s = out.open(rec::GUTS);
        out.zeros(8);
        out.close(s);
    }
    {
        const std::size_t s = out.open(rec::DEFAULTROWHEIGHT);
        out.u16(0);
        out.u16(255);
        out.close(s);
    }
    // Only BIFF5 sheets carry COUNTRY here; write_globals8 writes it in the globals.
    if (v == biff_version::biff5) {
        const std::size_t s = out.open(rec::COUNTRY);
        out.u16(1);
        out.u16(1);
        out.close(s);
    }
    out.record_u16(rec::WSBOOL, 0x04C1);
    out.empty_record(rec::HEADER);
    out.empty_record(rec::FOOTER);
    out.record_u16(rec::HCENTER, 0);
    out.record_u16(rec::VCENTER, 0);
    {
        static constexpr std::uint8_t setup5[34] = {
            0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x44, 0x00, 0x31, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x3F, 0xE3, 0x04};
        static constexpr std::uint8_t setup8[34] = {
            0x00, 0x00, 0xFF, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x3F, 0x00, 0x00};
        out.record(rec::SETUP, v == biff_version::biff8 ? setup8 : setup5);
    }
    const std::size_t defcolwidth = out.size() - start;
    out.record_u16(rec::DEFCOLWIDTH, 8);
    return defcolwidth;
}

void put_colinfos(biff_buffer& out, const sheet_layout& l)
{
    // One COLINFO per column, with first and last column the same, up to the shorter of widths and
    // columns.
    for (std::size_t c = 0; c < l.widths.size() && c < l.columns; ++c) {
        const std::size_t s = out.open(rec::COLINFO);
        out.u16(static_cast<std::uint16_t>(c));
        out.u16(static_cast<std::uint16_t>(c));
        out.u16(l.widths[c]);
        out.u16(xf_default);
        out.u16(0);
        out.u16(0);
        out.close(s);
    }
}

void put_dimensions(biff_buffer& out, const sheet_layout& l)
{
    const std::size_t s = out.open(rec::DIMENSIONS);
    // A sheet without rows gives 0 columns too.
    const std::uint16_t cols = l.rows ? l.columns : 0;
    // BIFF8 rows are 32-bit; BIFF5 rows are cut to 16 bits.
    if (l.version == biff_version::biff8) {
        out.u32(0);
        out.u32(l.rows);
    } else {
        out.u16(0);
        out.u16(static_cast<std::uint16_t>(l.rows));
    }
    out.u16(0);
    out.u16(cols);
    out.u16(0);
    out.close(s);
}

} // namespace

std::size_t sheet_prefix_size(const sheet_layout& layout)
{
    // The prefix's size does not depend on sheet_pos, whose values go in fixed-width fields, so
    // writing it at position 0 into a scratch buffer measures it.
    biff_buffer probe;
    write_sheet_prefix(probe, layout, 0);
    return probe.size();
}

void write_sheet_prefix(biff_buffer& out, const sheet_layout& l, std::size_t sheet_pos)
{
    const std::size_t start = out.size();
    put_bof(out, l.version, 0x0010);
    const std::size_t index_at = out.size();
    const std::size_t index_size = 4 + index_body_size(l);
    out.zeros(index_size); // filled in below, once the positions are known
    const std::size_t settings_at = out.size();
    const std::size_t defcol = put_sheet_settings(out, l.version);
    put_colinfos(out, l);
    put_dimensions(out, l);
    const std::size_t end_rel = out.size() - start;

    biff_buffer index;
    const std::size_t s = index.open(rec::INDEX);
    index.u32(0);
    if (l.version == biff_version::biff8) {
        index.u32(0);
        index.u32(l.rows);
    } else {
        index.u16(0);
        index.u16(static_cast<std::uint16_t>(l.rows));
    }
    // Positions are absolute, so sheet_pos must be where this prefix starts in the final stream.
    // DEFCOLWIDTH lies at sheet_pos plus the settings' start plus the offset put_sheet_settings
    // returned.
    index.u32(static_cast<std::uint32_t>(sheet_pos + (settings_at - start) + defcol));
    for (const std::uint32_t rel : l.dbcell_rel)
        index.u32(static_cast<std::uint32_t>(sheet_pos + end_rel + rel));
    index.close(s);
    TK_INVARIANT(index.size() == index_size);
    // The finished INDEX overwrites the zeros it was given room for, byte for byte.
    std::memcpy(out.bytes().data() + index_at, index.bytes().data(), index_size);
}

void write_sheet_suffix(biff_buffer& out, const sheet_layout& l)
{
    // The header row stays on screen in every sheet, one without data rows
    // included.
    const bool frozen = l.freeze_header && l.rows >= 1;
    {
        const std::size_t s = out.open(rec::WINDOW2);
        // Grid, headers, zeros, outline symbols; selected and shown for the
        // active sheet only (several selected sheets would open as a group);
        // frozen panes without a split bar when the header row stays on
        // screen.
        std::uint16_t options = 0x00B6;
        if (l.active)
            options |= 0x0600;
        if (frozen)
            options |= 0x0108;
        out.u16(options);
        out.u16(0);
        out.u16(0);
        if (l.version == biff_version::biff8) {
            // BIFF8 adds twelve more bytes after the three u16s, BIFF5 four.
            out.u32(0x40);
            out.u16(0);
            out.u16(0);
            out.u32(0);
        } else {
            out.u32(0);
        }
        out.close(s);
    }
    if (frozen) {
        const std::size_t s = out.open(rec::PANE);
        out.u16(0); // no columns frozen
        out.u16(1); // the header row
        out.u16(1); // first row shown below it
        out.u16(0);
        out.u8(2); // the lower pane is active
        out.u8(0);
        out.close(s);
    }
    {
        const std::size_t s = out.open(rec::SELECTION);
        // One selection of one cell. With a frozen header it lies in pane 2, the pane PANE makes
        // active, at row 1; otherwise it lies in pane 3 at row 0. The column is 0 either way.
        out.u8(frozen ? 2 : 3);
        out.u16(frozen ? 1 : 0);
        out.u16(0);
        out.u16(0);
        out.u16(1);
        out.u16(frozen ? 1 : 0);
        out.u16(frozen ? 1 : 0);
        out.u8(0);
        out.u8(0);
        out.close(s);
    }
    if (l.version == biff_version::biff8) {
        static constexpr std::uint8_t phonetic[] = {0x00, 0x00, 0x37, 0x00, 0x00, 0x00};
        out.record(rec::PHONETIC, phonetic);
    }
    // EOF closes the sheet's substream.
    out.empty_record(rec::EOF_);
}

} // namespace xls
