/*
 * Builds Excel BIFF5 and BIFF8 workbook streams from tables of cell values, and reads such streams
 * back. A workbook keeps each sheet's columns in memory, but serializes every row into a compact
 * record and appends it to a row_store. The row_store is a temporary file fronted by an in-memory
 * block, and each sheet's extents say which byte ranges of it are that sheet's rows. Rendering
 * replays the rows sheet by sheet into blocks of ROW, cell and DBCELL records in a second
 * temporary file. It then writes the globals (whose sheet positions depend on those block sizes),
 * and each sheet's prefix, blocks and suffix, to the sink. For BIFF5 the workbook tracks which
 * Windows code pages hold its names and texts and picks one at render time; load rebuilds a fresh
 * workbook through the same store_row path and guesses column types from the first data rows.
 */
#include "platform/jet/jet_book.h"
#include "TK/tk_assert.h"

#include "platform/jet/jet_errors.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <map>
#include <mutex>

namespace jet {

// ---- dates ------------------------------------------------------------------

bool excel_serial(double ole, double& serial, date_style& style)
{
    // 9999-12-31 is the last day a sheet shows.
    if (!std::isfinite(ole) || ole <= -1 || ole >= 2958466.0)
        return false;
    // Between -1 and 0 the OLE number counts the time of day on 1899-12-30
    // backwards from a whole part of -0: -0.25 is 06:00 of that day, as 0.25 is.
    if (ole < 0)
        ole = -ole;
    // Half a millisecond as a fraction of a day: a fraction this close to either end of the day
    // counts as midnight, so 45000.0000000001 gives style date while 45000.5 gives date and time.
    constexpr double half_ms = 0.5 / 86400000.0;
    const double whole = std::floor(ole);
    const double frac = ole - whole;
    // Whole part 0 (including values between -1 and 0, folded above) is a time of day only, and
    // the serial equals the OLE number: 0.75 gives serial 0.75 with style time.
    if (whole == 0) {
        serial = ole;
        style = date_style::time;
        return true;
    }
    if (whole == 1)
        return false;  // 1899-12-31: before Excel's first day
    // Below whole day 61 the serial is one less than the OLE number (OLE 2.25 gives 1.25); from 61
    // on they are equal, so serial 60 is never produced. ole_from_serial undoes this shift.
    serial = whole < 61 ? ole - 1 : ole;
    style = (frac < half_ms || frac > 1 - half_ms) ? date_style::date : date_style::datetime;
    return true;
}

bool excel_serial(double ole, date_form form, double& serial, date_style& style)
{
    // Elapsed times are neither shifted nor refused at whole day 1: OLE 1.5 stays serial 1.5 with
    // style duration, and 0.5 stays 0.5 with style time.
    if (form == date_form::elapsed) {
        // Up to the sheet's last day, as any date.
        if (!std::isfinite(ole) || ole < 0 || ole >= 2958466.0)
            return false;
        serial = ole;
        style = ole < 1 ? date_style::time : date_style::duration;
        return true;
    }
    // Otherwise the calendar conversion decides; date_time then forces the date-and-time style
    // even at midnight, where the plain form would pick date.
    if (!excel_serial(ole, serial, style))
        return false;
    if (form == date_form::date_time)
        style = date_style::datetime;
    return true;
}

namespace {

// Inverse of the calendar shift in excel_serial: serials from 1 up to (not including) 60 get one
// day back, so serial 1.25 reads as OLE 2.25; serials of 60 and above, and below 1, stay as they
// are.
double ole_from_serial(double serial)
{
    if (serial >= 1 && serial < 60)
        return serial + 1;
    return serial;
}

// ---- code pages ---------------------------------------------------------------

// The single-byte Windows code pages, most common first: a BIFF5 workbook
// declares the first one that holds all of its texts.
constexpr std::uint16_t candidates[] = {1252, 1250, 1251, 1253, 1254, 1255, 1256, 1257, 1258, 874};
// Bit i of a code-page mask stands for candidates[i]; with ten candidates, all_candidates has the
// ten low bits set.
constexpr std::size_t candidate_count = std::size(candidates);
constexpr std::uint16_t all_candidates = (1u << candidate_count) - 1;

struct converter_closer {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using converter_ptr = std::unique_ptr<UConverter, converter_closer>;

// One converter per code page and purpose: checking converters stop at a
// missing character, encoding ones substitute '?'. They are never destroyed
// and are used under converter_lock, as an ICU converter keeps state between
// calls.
std::mutex& converter_lock()
{
    // Allocated once and never deleted, so the lock is still there for any converter use during
    // static destruction.
    static auto* m = new std::mutex;
    return *m;
}

UConverter* converter(std::uint16_t cp, bool strict)
{
    // The cache is leaked in the same way and is keyed by (code page, strict). A failed open
    // leaves an empty slot, so the open is tried again on the next call. Callers must hold
    // converter_lock.
    static auto* cache = new std::map<std::pair<std::uint16_t, bool>, converter_ptr>;
    auto& slot = (*cache)[{cp, strict}];
    if (slot)
        return slot.get();
    UErrorCode e = U_ZERO_ERROR;
    // ICU's converter name, e.g. windows-1252 for 1252.
    const std::string name = "windows-" + std::to_string(cp);
    converter_ptr c(ucnv_open(name.c_str(), &e));
    if (U_FAILURE(e) || !c)
        return nullptr;
    // Strict converters report any character the code page lacks as an error, which representable
    // relies on; encoding ones write '?' instead, so a text always converts.
    if (strict) {
        ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
        ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
    } else {
        ucnv_setSubstChars(c.get(), "?", 1, &e);
    }
    // If a callback or the substitution could not be set, the new converter is dropped by its
    // unique_ptr and the slot stays empty.
    if (U_FAILURE(e))
        return nullptr;
    slot = std::move(c);
    return slot.get();
}

// Whether one UTF-16 unit converts to cp without substitution. The converter is reset first, since
// a previous call may have left state behind; a code page whose converter cannot be opened counts
// as not holding the unit.
bool representable(char16_t ch, std::uint16_t cp)
{
    const std::lock_guard lock(converter_lock());
    UConverter* c = converter(cp, true);
    if (!c)
        return false;
    ucnv_resetFromUnicode(c);
    char out[8];
    UErrorCode e = U_ZERO_ERROR;
    const UChar in[1] = {ch};
    ucnv_fromUChars(c, out, sizeof out, in, 1, &e);
    return U_SUCCESS(e);
}

}  // namespace

std::string encode_code_page(std::u16string_view s, std::uint16_t cp)
{
    std::string out;
    const std::lock_guard lock(converter_lock());
    UConverter* c = converter(cp, false);
    // No converter for cp: ASCII passes through and every other unit becomes '?'.
    if (!c) {
        for (const char16_t ch : s)
            out.push_back(ch < 0x80 ? static_cast<char>(ch) : '?');
        return out;
    }
    ucnv_resetFromUnicode(c);
    // Room for four bytes per UTF-16 unit plus four; a conversion error yields an empty string
    // rather than partial text.
    out.resize(s.size() * 4 + 4);
    UErrorCode e = U_ZERO_ERROR;
    const int32_t n = ucnv_fromUChars(c, out.data(), static_cast<int32_t>(out.size()), s.data(),
                                      static_cast<int32_t>(s.size()), &e);
    out.resize(U_SUCCESS(e) ? static_cast<std::size_t>(n) : 0);
    return out;
}

std::u16string decode_code_page(std::string_view s, std::uint16_t cp)
{
    std::u16string out;
    const std::lock_guard lock(converter_lock());
    UConverter* c = converter(cp, false);
    // No converter: each byte is taken as the code point of the same value.
    if (!c) {
        for (const char ch : s)
            out.push_back(static_cast<unsigned char>(ch));
        return out;
    }
    ucnv_resetToUnicode(c);
    // Room for two UTF-16 units per byte plus two; an error gives an empty string.
    out.resize(s.size() * 2 + 2);
    UErrorCode e = U_ZERO_ERROR;
    const int32_t n = ucnv_toUChars(c, out.data(), static_cast<int32_t>(out.size()), s.data(),
                                    static_cast<int32_t>(s.size()), &e);
    out.resize(U_SUCCESS(e) ? static_cast<std::size_t>(n) : 0);
    return out;
}

namespace {

// A BIFF5 sheet name in the code page. A name cannot hold '?', so the
// stand-in for a character the code page lacks is '_' there.
std::string sheet_name_bytes(std::u16string_view name, std::uint16_t cp)
{
    std::string out = encode_code_page(name, cp);
    for (char& c : out)
        if (c == '?')
            c = '_';
    return out;
}

}  // namespace

// ---- row store ----------------------------------------------------------------

std::FILE* temporary_file()
{
    // TMPDIR when set and non-empty, else the C library's P_tmpdir.
    const char* folder = std::getenv("TMPDIR");
    if (folder == nullptr || *folder == '\0')
        folder = P_tmpdir;
    // O_TMPFILE creates a file with no name in the folder, open only to its owner (0600), which
    // disappears when closed.
    int fd = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Only these errors fall back to a named file; any other error ends the attempt with nullptr.
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a named one, unlinked at once.
        std::string name = std::string(folder) + "/tablyra-rows-XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0)
            ::unlink(name.c_str());
    }
    if (fd < 0)
        return nullptr;
    // From here the FILE owns the descriptor; if fdopen fails, the descriptor is closed here
    // instead. The caller owns the returned FILE.
    std::FILE* const file = ::fdopen(fd, "w+b");
    if (file == nullptr)
        ::close(fd);
    return file;
}

// Without a file the store refuses every append and flush, and no block memory is reserved.
row_store::row_store() : file_(temporary_file())
{
    // block_size plus headroom, since the block may pass block_size by the last row taken before
    // it is flushed.
    if (file_)
        block_.reserve(block_size + 4096);
}

bool row_store::flush()
{
    if (!file_)
        return false;
    // Writes use pwrite at file offset written_, so the FILE's own position is neither used nor
    // moved; readers use pread in the same way.
    const int fd = ::fileno(file_.get());
    std::size_t done = 0;
    // Partial writes continue and EINTR retries; an error or a zero-byte write stops, leaving the
    // rest in the block.
    while (done < block_.size()) {
        const ssize_t n = ::pwrite(fd, block_.data() + done, block_.size() - done,
                                   static_cast<off_t>(written_ + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    // What reached the file leaves the block; the rest waits for room.
    block_.erase(0, done);
    written_ += done;
    // True only when the whole block reached the file.
    return block_.empty();
}

bool row_store::append(std::vector<extent>& extents, std::string_view row)
{
    if (!file_)
        return false;
    // A full block goes to the file before more is taken: a block that
    // cannot be written refuses the row, and no block grows without bound.
    if (block_.size() >= block_size && !flush())
        return false;
    // Each stored row is a 4-byte little-endian length followed by its bytes, so a 10-byte row
    // takes 14 bytes of the store.
    const auto n = static_cast<std::uint32_t>(row.size());
    const char len[4] = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                         static_cast<char>(n >> 24)};
    block_.append(len, 4);
    block_.append(row);
    // end_ is the store's logical end, counting bytes still in the block. Rows of one sheet that
    // follow each other share an extent; rows of another sheet in between start a new one. For
    // example, A has {0,100}, B appends 50 bytes at 100, then A's next row opens a second extent
    // at 150.
    if (!extents.empty() && extents.back().offset + extents.back().size == end_)
        extents.back().size += 4 + n;
    else
        extents.push_back({end_, 4u + n});
    end_ += 4 + n;
    return true;
}

bool row_store::reader::read_at(std::uint64_t offset, void* out, std::size_t n)
{
    // The window [buffer_offset_, buffered_end) holds file bytes from the last refill; a read
    // wholly inside it is served from memory.
    const std::uint64_t buffered_end = buffer_offset_ + buffer_.size();
    if (offset < buffer_offset_ || offset + n > buffered_end) {
        // A new window starting here, large enough for this read.
        buffer_.resize(std::max<std::size_t>(block_size, n));
        const int fd = ::fileno(store_.file_.get());
        std::size_t got = 0;
        while (got < buffer_.size()) {
            const ssize_t r = ::pread(fd, buffer_.data() + got, buffer_.size() - got, static_cast<off_t>(offset + got));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            got += static_cast<std::size_t>(r);
        }
        buffer_.resize(got);
        buffer_offset_ = offset;
        // Too few bytes: the window has still moved to offset, holding what was read.
        if (got < n)
            return false;
    }
    std::memcpy(out, buffer_.data() + (offset - buffer_offset_), n);
    return true;
}

bool row_store::reader::next(std::string& row)
{
    // Skips extents that are fully read; done_ counts the bytes read within the current extent.
    while (index_ < extents_.size() && done_ == extents_[index_].size) {
        ++index_;
        done_ = 0;
    }
    // failed_ is sticky: after any read error every later call returns false, which render_cells
    // reports as a disk error.
    if (index_ >= extents_.size() || failed_)
        return false;
    // Rows still in memory are written out first: a reader reads the file.
    if (!store_.block_.empty() && !store_.flush()) {
        failed_ = true;
        return false;
    }
    const extent& e = extents_[index_];
    unsigned char len[4];
    if (!read_at(e.offset + done_, len, 4)) {
        failed_ = true;
        return false;
    }
    // Reads the length prefix, then checks that the row stays inside its extent before reading its
    // bytes.
    row.resize(get_u32(len));
    if (done_ + 4 + row.size() > e.size || !read_at(e.offset + done_ + 4, row.data(), row.size())) {
        failed_ = true;
        return false;
    }
    done_ += 4 + row.size();
    return true;
}

// ---- workbook -------------------------------------------------------------------

namespace {

// ICU default case folding; an ICU error counts as different.
bool equal_ignoring_case(std::u16string_view a, std::u16string_view b)
{
    UErrorCode e = U_ZERO_ERROR;
    return u_strCaseCompare(a.data(), static_cast<int32_t>(a.size()), b.data(),
                            static_cast<int32_t>(b.size()), U_FOLD_CASE_DEFAULT, &e) == 0 &&
           U_SUCCESS(e);
}

// What Excel accepts as a sheet name.
bool valid_sheet_name(std::u16string_view name)
{
    if (name.empty() || name.size() > 31 || name.front() == u'\'' || name.back() == u'\'')
        return false;
    return name.find_first_of(u":\\/?*[]") == std::u16string_view::npos;
}

// Widest column, in characters, that data can ask for.
constexpr std::uint16_t width_cap = 50;

// Length of the longest line in UTF-16 units, stopping as soon as one line reaches width_cap:
// "ab\ncdef" gives 4, and a 70-unit line gives 50.
std::uint16_t text_width(std::u16string_view s)
{
    std::size_t longest = 0;
    std::size_t line = 0;
    for (const char16_t c : s) {
        if (c == u'\n') {
            longest = std::max(longest, line);
            line = 0;
        } else if (++line >= width_cap) {
            return width_cap;
        }
    }
    return static_cast<std::uint16_t>(std::max(longest, line));
}

std::uint16_t value_width(const cell_value& v, date_style style)
{
    switch (v.kind) {
    case cell_value::empty:
        return 0;
    case cell_value::number: {
        // As many characters as the number's shortest exact form has: a
        // narrower column shows a large number in exponent form (1.8E+12)
        // or rounds away decimals.
        // (A whole number below 10^15 is its digits; to_chars with a
        // precision writes what printf's "%.*g" writes.)
        const double magnitude = std::fabs(v.num);
        // Whole numbers from 1 up to 10^15: digits and sign are counted directly. For -1234, n
        // starts at 2 (sign and first digit), and the loop adds one for each of 1234, 123 and 12,
        // giving 5. With one character of padding the width is 6.
        if (magnitude >= 1 && magnitude < 1e15 && std::trunc(v.num) == v.num) {
            int n = std::signbit(v.num) ? 2 : 1;
            for (auto rest = static_cast<std::uint64_t>(magnitude); rest >= 10; rest /= 10)
                ++n;
            return static_cast<std::uint16_t>(n + 1);
        }
        char buf[40];
        std::size_t n = 0;
        // Other numbers use the shortest of 15, 16 or 17 significant digits that reads back to the
        // same double: 0.1 gives "0.1" at 15 digits and a width of 4. If none reads back, the
        // 17-digit length stands.
        for (int digits = 15; digits <= 17; ++digits) {
            const auto written = std::to_chars(buf, buf + sizeof buf, v.num, std::chars_format::general, digits);
            if (written.ec != std::errc())
                return 0;
            n = static_cast<std::size_t>(written.ptr - buf);
            double back = 0;
            const auto read = std::from_chars(buf, written.ptr, back);
            if (read.ec == std::errc() && back == v.num)
                break;
        }
        return static_cast<std::uint16_t>(n > 0 ? n + 1 : 0);
    }
    case cell_value::boolean:
        // Five characters, the length of FALSE.
        return 5;
    case cell_value::date:
        // Fixed widths per style: date 10, time 8, duration 9, date and time 19.
        return style == date_style::date ? 10 : style == date_style::time ? 8 : style == date_style::duration ? 9 : 19;
    case cell_value::text:
        return text_width(v.str);
    }
    return 0;
}

// Little-endian writers for the row-store format; put64 copies the double's bit pattern, which
// get_f64 reads back in decode_row.
void put16(std::string& s, std::uint16_t v)
{
    s.push_back(static_cast<char>(v));
    s.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& s, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>(v >> (8 * i)));
}

void put64(std::string& s, double d)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &d, sizeof bits);
    for (int i = 0; i < 8; ++i)
        s.push_back(static_cast<char>(bits >> (8 * i)));
}

}  // namespace

// No code page is ruled out until a sheet name arrives.
workbook::workbook(biff_version v) : version_(v), name_mask_(all_candidates) {}

long workbook::find_sheet(std::u16string_view name) const
{
    for (std::size_t i = 0; i < sheets_.size(); ++i)
        if (equal_ignoring_case(sheets_[i]->name, name))
            return static_cast<long>(i);
    return -1;
}

// Mask of the candidates that hold c. ASCII fits all of them. Any other unit is tested against
// each code page once and cached in char_masks_, so each distinct character costs ten conversions
// only the first time.
std::uint16_t workbook::char_mask(char16_t c) const
{
    if (c < 0x80)
        return all_candidates;
    auto it = char_masks_.find(c);
    if (it == char_masks_.end()) {
        std::uint16_t m = 0;
        for (std::size_t i = 0; i < candidate_count; ++i)
            if (representable(c, candidates[i]))
                m |= static_cast<std::uint16_t>(1u << i);
        it = char_masks_.emplace(c, m).first;
    }
    return it->second;
}

// Intersection of the masks of all units in s; stops early once no code page is left.
std::uint16_t workbook::mask_of(std::u16string_view s) const
{
    std::uint16_t mask = all_candidates;
    for (const char16_t c : s) {
        mask &= char_mask(c);
        if (!mask)
            break;
    }
    return mask;
}

void workbook::note_text(std::u16string_view s, bool name)
{
    if (name) {
        // A name that no remaining code page holds loses characters whatever
        // we choose; it must not take the choice away from the names that fit.
        const std::uint16_t m = mask_of(s);
        // The name mask narrows only when some remaining code page holds this name. For example,
        // masks 0b011 and then 0b100 leave 0b011, since no choice keeps the second name whole.
        if (name_mask_ & m)
            name_mask_ &= m;
    }
    // Every character counts against each code page that lacks it (a
    // surrogate pair once).
    for (const char16_t c : s) {
        // ASCII fits everywhere; trail surrogates are skipped so that a pair counts once, through
        // its lead unit.
        if (c < 0x80 || (c >= 0xDC00 && c <= 0xDFFF))
            continue;
        const std::uint16_t m = char_mask(c);
        for (std::size_t i = 0; i < candidate_count; ++i)
            if (!(m & (1u << i)))
                ++misses_[i];
    }
}

std::uint16_t workbook::code_page() const
{
    // Sheet names come first: a name that loses characters may collide
    // with another or become unusable, a cell only reads worse. Among the
    // code pages that hold the names, a BIFF5 workbook takes the one that
    // holds the most of its text (the most common one of equals).
    const std::uint16_t mask = name_mask_ ? name_mask_ : all_candidates;
    // best == candidate_count means none chosen yet.
    std::size_t best = candidate_count;
    for (std::size_t i = 0; i < candidate_count; ++i) {
        if (!(mask & (1u << i)))
            continue;
        // BIFF8 keeps its texts as UTF-16, so it takes the first candidate that holds the names
        // without weighing misses.
        if (version_ != biff_version::biff5)
            return candidates[i];
        // A strict less-than keeps the earlier, more common code page on ties.
        if (best == candidate_count || misses_[i] < misses_[best])
            best = i;
    }
    return best < candidate_count ? candidates[best] : 1252;
}

std::uint32_t workbook::intern(std::u16string_view s)
{
    // sst_refs_ counts every reference, repeats included, for the SST header's total; the pool
    // keeps each distinct text once.
    ++sst_refs_;
    return sst_.intern(s);
}

int workbook::check_text(std::u16string_view s) const
{
    // Length limit in UTF-16 units: 32767 for BIFF8, 255 for BIFF5.
    const std::size_t limit = version_ == biff_version::biff8 ? 32767 : 255;
    return s.size() > limit ? err::record_too_large : 0;
}

int workbook::check_value(const cell_value& v) const
{
    switch (v.kind) {
    case cell_value::number:
        // Infinities and NaN are refused as overflow.
        return std::isfinite(v.num) ? 0 : err::numeric_overflow;
    case cell_value::date: {
        double serial = 0;
        date_style style{};
        // A date is accepted only if it converts to a serial in its form, which store_row then
        // asserts.
        return excel_serial(v.num, v.form, serial, style) ? 0 : err::numeric_overflow;
    }
    case cell_value::text:
        return check_text(v.str);
    default:
        return 0;
    }
}

int workbook::add_sheet(std::u16string_view name, std::vector<column_def> columns)
{
    // All checks run before anything changes: the name, a duplicate name (ignoring case), a column
    // count of 1 to 256, then each column name, which must be non-empty, within the text limit and
    // unique ignoring case.
    if (!valid_sheet_name(name))
        return err::invalid_name;
    if (find_sheet(name) >= 0)
        return err::table_exists;
    if (columns.empty())
        return err::no_fields;
    if (columns.size() > max_columns)
        return err::too_many_fields;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].name.empty() || check_text(columns[i].name))
            return err::invalid_name;
        for (std::size_t j = 0; j < i; ++j)
            if (equal_ignoring_case(columns[i].name, columns[j].name))
                return err::field_defined_twice;
    }
    // A row store that is not ok is reported as a full disk before the sheet exists.
    if (!rows_.ok())
        return err::disk_full;
    auto sh = std::make_unique<sheet>();
    sh->name.assign(name);
    sh->columns = std::move(columns);
    sh->width_chars.assign(sh->columns.size(), 0);
    // Row 0 of every sheet is its header: one text cell per column name, stored like any data row,
    // so it counts in rows and widens the columns.
    std::vector<cell_value> header(sh->columns.size());
    for (std::size_t i = 0; i < header.size(); ++i) {
        header[i].kind = cell_value::text;
        header[i].str = sh->columns[i].name;
    }
    // The sheet name joins the code-page choice before its header row is stored.
    note_text(sh->name, true);
    if (const int e = store_row(*sh, header))
        return e;
    sheets_.push_back(std::move(sh));
    modified = true;
    return 0;
}

int workbook::append_row(sheet& sh, std::span<const cell_value> values)
{
    // values must hold one entry per column; empty entries are allowed.
    TK_INVARIANT(values.size() == sh.columns.size());
    // sh.rows includes the header, so a BIFF8 sheet holds at most 65535 data rows.
    if (sh.rows >= max_rows(version_))
        return err::sheet_full;
    // Every value is checked before any is stored, so a refused row leaves the sheet unchanged.
    for (const cell_value& v : values)
        if (const int e = check_value(v))
            return e;
    if (const int e = store_row(sh, values))
        return e;
    modified = true;
    return 0;
}

// Row format in the store: cell count, then per cell its column, kind and
// payload (number and date: the double, date also its style; boolean: one
// byte; shared string: its index; text: length and UTF-16 units).
int workbook::store_row(sheet& sh, std::span<const cell_value> values)
{
    // The cell count is written as 0 and patched at the end, since empty cells are skipped and the
    // count is only known then.
    std::string row;
    put16(row, 0);
    std::uint16_t count = 0;
    for (std::size_t col = 0; col < values.size(); ++col) {
        const cell_value& v = values[col];
        if (v.kind == cell_value::empty)
            continue;
        ++count;
        put16(row, static_cast<std::uint16_t>(col));
        // Default style passed to value_width; it is ignored there for kinds other than date.
        date_style style = date_style::date;
        switch (v.kind) {
        case cell_value::number:
            row.push_back(biff_cell::number);
            put64(row, v.num);
            break;
        case cell_value::boolean:
            row.push_back(biff_cell::boolean);
            row.push_back(v.flag ? 1 : 0);
            break;
        case cell_value::date: {
            double serial = 0;
            const bool ok = excel_serial(v.num, v.form, serial, style);
            // Callers check dates first (append_row through check_value); the invariant asserts
            // the conversion succeeds.
            TK_INVARIANT(ok);
            (void)ok;
            row.push_back(biff_cell::date);
            put64(row, serial);
            row.push_back(static_cast<char>(style));
            break;
        }
        case cell_value::text:
            // BIFF8 text becomes a shared-string number now. BIFF5 text is kept as UTF-16 and
            // encoded only at render time, once the code page has been chosen from all the texts
            // noted here.
            if (version_ == biff_version::biff8) {
                row.push_back(biff_cell::sst);
                put32(row, intern(v.str));
            } else {
                note_text(v.str, false);
                row.push_back(biff_cell::text);
                put16(row, static_cast<std::uint16_t>(v.str.size()));
                for (const char16_t c : v.str)
                    put16(row, static_cast<std::uint16_t>(c));
            }
            break;
        case cell_value::empty:
            break;
        }
        // The column's width tracks the widest value seen, header included.
        if (col < sh.width_chars.size())
            sh.width_chars[col] = std::max(sh.width_chars[col], value_width(v, style));
    }
    // Patches the count into the first two bytes, little-endian.
    row[0] = static_cast<char>(count);
    row[1] = static_cast<char>(count >> 8);
    // A row is counted only once stored; a failed append leaves sh.rows unchanged.
    if (!rows_.append(sh.extents, row))
        return err::disk_full;
    ++sh.rows;
    return 0;
}

// ---- rendering --------------------------------------------------------------------

namespace {

// One stored row, decoded.
bool decode_row(const std::string& bytes, std::vector<biff_cell>& cells,
                std::vector<std::u16string>& texts)
{
    // Cells come back in stored column order. BIFF5 texts go to texts, and the cell's sst_index
    // then holds their index there, not a shared-string number. Every read is bounds-checked; a
    // short or unknown entry returns false.
    cells.clear();
    texts.clear();
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::uint8_t* end = p + bytes.size();
    if (end - p < 2)
        return false;
    const std::uint16_t count = get_u16(p);
    p += 2;
    for (std::uint16_t i = 0; i < count; ++i) {
        if (end - p < 3)
            return false;
        biff_cell c;
        c.col = get_u16(p);
        c.kind = static_cast<biff_cell::kind_t>(p[2]);
        p += 3;
        switch (c.kind) {
        case biff_cell::number:
            if (end - p < 8) return false;
            c.num = get_f64(p);
            p += 8;
            break;
        case biff_cell::boolean:
            if (end - p < 1) return false;
            c.flag = *p++ != 0;
            break;
        case biff_cell::date: {
            if (end - p < 9) return false;
            c.num = get_f64(p);
            const auto style = static_cast<date_style>(p[8]);
            // The stored style picks one of the writer's own date cell formats.
            c.xf = style == date_style::date       ? xf_date
                   : style == date_style::time     ? xf_time
                   : style == date_style::duration ? xf_duration
                                                   : xf_datetime;
            p += 9;
            break;
        }
        case biff_cell::sst:
            if (end - p < 4) return false;
            c.sst_index = get_u32(p);
            p += 4;
            break;
        case biff_cell::text: {
            if (end - p < 2) return false;
            const std::uint16_t n = get_u16(p);
            p += 2;
            if (end - p < 2 * n) return false;
            std::u16string s(n, u'\0');
            for (std::uint16_t k = 0; k < n; ++k)
                s[k] = static_cast<char16_t>(get_u16(p + 2 * k));
            p += 2 * n;
            c.sst_index = static_cast<std::uint32_t>(texts.size());
            texts.push_back(std::move(s));
            break;
        }
        default:
            return false;
        }
        cells.push_back(std::move(c));
    }
    return true;
}

class area_writer {
public:
    // Writes whole buffers to the area file and counts the bytes written, which become the DBCELL
    // positions.
    explicit area_writer(std::FILE* f) : f_(f) {}
    bool put(const biff_buffer& b)
    {
        if (b.size() && std::fwrite(b.bytes().data(), 1, b.size(), f_) != b.size())
            return false;
        written_ += b.size();
        return true;
    }
    std::size_t written() const { return written_; }

private:
    std::FILE* f_;
    std::size_t written_ = 0;
};

}  // namespace

int workbook::render_cells(sheet& sh, sheet_layout& layout, std::FILE* area)
{
    layout.version = version_;
    layout.rows = sh.rows;
    layout.columns = static_cast<std::uint16_t>(sh.columns.size());
    layout.widths.clear();
    for (const std::uint16_t w : sh.width_chars)
        layout.widths.push_back(static_cast<std::uint16_t>((std::max<std::uint16_t>(w, 6) + 2) * 256));
    layout.dbcell_rel.clear();

    // Each sheet's rows are read through its own extents. A new area_writer counts from zero, so
    // DBCELL positions are relative to this sheet's area.
    row_store::reader rows(rows_, sh.extents);
    const std::uint16_t cp = code_page();
    area_writer out(area);
    std::string bytes;
    std::vector<std::u16string> texts;
    std::uint32_t row = 0;
    while (row < sh.rows) {
        // One block: the ROW records, the cells row by row, the DBCELL.
        const std::uint32_t n = std::min(rows_per_block, sh.rows - row);
        std::vector<std::vector<biff_cell>> block(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            // The whole block is decoded first, since all of its ROW records come before any of
            // its cells.
            if (!rows.next(bytes) || !decode_row(bytes, block[i], texts))
                return err::disk_error;
            for (biff_cell& c : block[i]) {
                if (c.kind == biff_cell::text) {
                    // BIFF5 text is encoded in the workbook's code page and cut to 255 bytes.
                    c.bytes8 = encode_code_page(texts[c.sst_index], cp);
                    if (c.bytes8.size() > 255)
                        c.bytes8.resize(255);
                }
            }
        }
        biff_buffer b;
        for (std::uint32_t i = 0; i < n; ++i) {
            const auto& cells = block[i];
            std::uint16_t first = 0, last = 0;
            // Cells are in column order, so a row spans from its first cell's column to one past
            // its last; a row without cells gets 0 to 0.
            if (!cells.empty()) {
                first = cells.front().col;
                last = static_cast<std::uint16_t>(cells.back().col + 1);
            }
            write_row(b, row + i, first, last);
        }
        // A ROW record is 4 header bytes plus a 16-byte body. The first offset runs from the end
        // of the first ROW record to the first cell: with 32 rows, 32 * 20 - 20 = 620.
        const std::size_t first_row_end = 20;  // one ROW record
        std::vector<std::uint16_t> offsets;
        std::size_t prev = first_row_end;
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::size_t here = b.size();
            offsets.push_back(static_cast<std::uint16_t>(here - prev));
            prev = here;
            for (const biff_cell& c : block[i])
                write_cell(b, version_, row + i, c);
        }
        // The DBCELL's position relative to the end of the sheet prefix: the area bytes written so
        // far for this sheet plus this block's bytes before the DBCELL.
        layout.dbcell_rel.push_back(static_cast<std::uint32_t>(out.written() + b.size()));
        // b starts at the block's first ROW record, so its size is the distance back to it.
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
    if (!rows_.flush())
        return err::disk_full;
    // One code page for all sheets, chosen after every text has been noted.
    const std::uint16_t cp = code_page();
    // The row blocks of every sheet, one sheet after the other, in one
    // temporary file: their sizes decide the positions the globals name.
    const std::unique_ptr<std::FILE, file_closer> areas(temporary_file());
    if (!areas)
        return err::disk_full;
    std::vector<sheet_layout> layouts(sheets_.size());
    std::vector<std::size_t> area_offsets, area_sizes;
    std::size_t area_end = 0;
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
        if (const int e = render_cells(*sheets_[i], layouts[i], areas.get()))
            return e;
        // Only the first sheet is shown on opening.
        layouts[i].active = i == 0;
        // fflush before ftell so that the position counts buffered bytes. Each sheet's area starts
        // where the previous one ended.
        if (std::fflush(areas.get()) != 0)
            return err::disk_full;
        const long end = std::ftell(areas.get());
        if (end < 0)
            return err::disk_error;
        area_offsets.push_back(area_end);
        area_sizes.push_back(static_cast<std::size_t>(end) - area_end);
        area_end = static_cast<std::size_t>(end);
    }

    globals_input in;
    in.version = version_;
    in.code_page = cp;
    for (const auto& sh : sheets_) {
        if (version_ == biff_version::biff8)
            in.sheet_names16.push_back(sh->name);
        else
            in.sheet_names8.push_back(sheet_name_bytes(sh->name, cp));
    }
    in.sst = &sst_;
    in.sst_total = sst_refs_;
    biff_buffer globals;
    std::vector<std::size_t> pos_at;
    // The BOUNDSHEET positions are written as 0 here and patched in the loop below.
    write_globals(globals, in, pos_at);

    std::vector<std::size_t> positions;
    // Sheet i's BOF follows the globals and every earlier sheet's prefix, area and suffix. The
    // prefix size does not depend on the position, so all positions are known before any prefix is
    // written.
    std::size_t pos = globals.size();
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
        positions.push_back(pos);
        globals.put_u32_at(pos_at[i], static_cast<std::uint32_t>(pos));
        biff_buffer suffix;
        write_sheet_suffix(suffix, layouts[i]);
        pos += sheet_prefix_size(layouts[i]) + area_sizes[i] + suffix.size();
    }
    // Positions go into 32-bit fields, so a stream past 2^31 - 1 bytes is refused before anything
    // is written.
    if (pos > 0x7FFFFFFF)
        return err::record_too_large;

    if (!out.write(globals.bytes().data(), globals.size()))
        return err::disk_full;
    // Areas are copied in 64 KiB chunks. Each sheet seeks to its own range first, because after
    // writing, the file position is at the end.
    std::vector<char> chunk(1 << 16);
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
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

// ---- reading a workbook back ------------------------------------------------------

std::int16_t guess_dao_type(std::span<const cell_value::kind_t> kinds)
{
    // Stays empty until a non-empty kind is seen.
    cell_value::kind_t seen = cell_value::empty;
    for (const cell_value::kind_t k : kinds) {
        if (k == cell_value::empty)
            continue;
        if (seen != cell_value::empty && seen != k)
            return dbMemo;  // mixed: Memo holds anything
        seen = k;
    }
    // When all non-empty entries share a kind: number gives Double, boolean gives Boolean, date
    // gives Date and text gives Memo; only empty entries give Text. {number, empty, number} is
    // dbDouble, and {number, text} is dbMemo.
    switch (seen) {
    case cell_value::number: return dbDouble;
    case cell_value::boolean: return dbBoolean;
    case cell_value::date: return dbDate;
    case cell_value::text: return dbMemo;
    default: return dbText;
    }
}

namespace {

struct record_view {
    std::uint16_t type = 0;
    const std::uint8_t* body = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;  // of the header
};

// Steps through the records of a byte span, starting at pos; next fails without moving when a
// header or body would pass the end.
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
    // Whether the next record is a CONTINUE, so that SST can collect its continuations.
    bool peek_continue() const { return pos_ + 4 <= s_.size() && get_u16(&s_[pos_]) == rec::CONTINUE; }

private:
    std::span<const std::uint8_t> s_;
    std::size_t pos_;
};

// Reads BIFF8 unicode strings that may continue in CONTINUE records.
class string_cursor {
public:
    void add(const std::uint8_t* p, std::size_t n) { segs_.push_back({p, n}); }
    // Header: a character count (one byte for sheet names, else two), then a flag byte. Bit 3 adds
    // a 2-byte rich-text run count, bit 2 adds a 4-byte extension size, and bit 0 selects two
    // bytes per character instead of one. Compressed "abc" is 03 00 00 61 62 63.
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
            // bytes() moves to a new segment only when it needs a byte, so a segment end between
            // characters is still visible here.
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
        // Rich-text runs (4 bytes each) and the extension data follow the characters and are
        // skipped.
        return skip(4u * runs + ext);
    }

private:
    struct seg {
        const std::uint8_t* p;
        std::size_t n;
    };
    bool at_segment_end() const { return i_ < segs_.size() && off_ == segs_[i_].n; }
    bool advance_segment()
    {
        if (i_ + 1 >= segs_.size()) return false;
        ++i_;
        off_ = 0;
        return true;
    }
    // Reads n bytes across segment boundaries; used for headers and skipped data, where no flag
    // byte intervenes.
    bool bytes(std::uint8_t* out, std::size_t n)
    {
        for (std::size_t k = 0; k < n; ++k) {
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

bool is_date_format(std::uint16_t index, const std::map<std::uint16_t, std::u16string>& formats)
{
    // Built-in number formats 14 to 22 and 45 to 47 are taken as dates.
    if ((index >= 14 && index <= 22) || (index >= 45 && index <= 47))
        return true;
    const auto it = formats.find(index);
    if (it == formats.end())
        return false;
    // Other formats count as dates when y, d, h or s appears outside quotes, brackets and
    // backslash escapes; m alone does not count. "yyyy-mm-dd" is a date; "#,##0 \"days\"" is not,
    // since its d is quoted.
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

struct loaded_cell {
    std::uint16_t col;
    cell_value value;
};

}  // namespace

int workbook::load(std::span<const std::uint8_t> stream, biff_version v, std::unique_ptr<workbook>& out)
{
    // Any structural problem is reported as not the external format. On any failure, out is left
    // as it was.
    constexpr int bad = err::not_external_format;
    auto book = std::make_unique<workbook>(v);
    const bool b8 = v == biff_version::biff8;

    std::uint16_t cp = 1252;
    std::map<std::uint16_t, std::u16string> formats;
    std::vector<std::uint16_t> xf_formats;
    std::vector<std::pair<std::uint32_t, std::u16string>> bounds;
    std::vector<std::u16string> sst;

    record_reader globals(stream);
    record_view r;
    if (!globals.next(r) || r.type != rec::BOF || r.size < 4)
        return bad;
    const std::uint16_t bof_version = get_u16(r.body);
    if ((b8 && bof_version != 0x0600) || (!b8 && bof_version != 0x0500))
        return bad;
    // Records are read until the globals' EOF; running out of stream first is an error.
    bool ended = false;
    while (globals.next(r)) {
        if (r.type == rec::EOF_) {
            ended = true;
            break;
        }
        switch (r.type) {
        case rec::CODEPAGE:
            // BIFF5 only: FORMAT and BOUNDSHEET texts after it are decoded with it; before it,
            // 1252 applies.
            if (r.size >= 2 && !b8)
                cp = get_u16(r.body);
            break;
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
                // BIFF5 byte length, clamped to the record.
                const std::size_t n = std::min<std::size_t>(r.body[2], r.size - 3);
                code = decode_code_page({reinterpret_cast<const char*>(r.body + 3), n}, cp);
            }
            formats[index] = code;
            break;
        }
        case rec::XF:
            if (r.size < 4)
                return bad;
            // XF number k is the k-th XF record; its format index sits at offset 2.
            xf_formats.push_back(get_u16(r.body + 2));
            break;
        case rec::BOUNDSHEET: {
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
            // body[5] is the sheet type. Only 0 becomes a sheet, with its BOF position taken from
            // the first four bytes.
            if (r.body[5] == 0)  // worksheets only
                bounds.emplace_back(get_u32(r.body), std::move(name));
            break;
        }
        case rec::SST: {
            if (!b8 || r.size < 8)
                return bad;
            // The unique string count sits at offset 4. The strings start at offset 8 and may run
            // on into following CONTINUE records, all gathered before reading.
            const std::uint32_t unique = get_u32(r.body + 4);
            string_cursor c;
            c.add(r.body + 8, r.size - 8);
            record_view cont;
            while (globals.peek_continue() && globals.next(cont))
                c.add(cont.body, cont.size);
            // The reservation is capped at 2^20, so a large count alone cannot reserve memory;
            // reading still fails once the strings run out.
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
    if (!ended)
        return bad;

    // An XF is a date when it exists and its number format is one.
    auto is_date_xf = [&](std::uint16_t xf) {
        return xf < xf_formats.size() && is_date_format(xf_formats[xf], formats);
    };

    // Each worksheet is read from its BOF position. Its rows are stored through store_row into the
    // new book, as appends would be.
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
        book->note_text(name, true);
        std::vector<std::vector<cell_value::kind_t>> sample;
        long current = -1;
        std::vector<loaded_cell> cells;

        // Stores the collected cells as row current. Row 0 defines the columns: consecutive text
        // cells from column 0, stopping at a gap, a non-text cell or 256 columns. The type and
        // size set here are replaced after the sheet is read. Rows 1 to 8 feed the type sample,
        // and cells beyond the columns are dropped.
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
            return book->store_row(*sh, row);
        };
        // Cells must come in non-decreasing row order. Moving to a later row stores the current
        // row and each skipped row as empty: cells at rows 0, 0 and 3 store row 0, then empty rows
        // 1 and 2, and leave row 3 collecting.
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
        // A number whose XF has a date format becomes a date, turned back from its serial into an
        // OLE number.
        auto number_cell = [&](std::uint16_t xf, double num) {
            cell_value c;
            c.kind = is_date_xf(xf) ? cell_value::date : cell_value::number;
            c.num = c.kind == cell_value::date ? ole_from_serial(num) : num;
            return c;
        };

        bool sheet_ended = false;
        // The highest row named by a ROW record, so that empty rows after the last cell are kept.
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
                // MULRK holds 6-byte (XF, RK) pairs between the row and first column and a
                // trailing 2-byte last column: an 18-byte body holds (18 - 6) / 6 = 2 cells.
                const std::size_t n = (r.size - 6) / 6;
                for (std::size_t k = 0; k < n && !e; ++k) {
                    const std::uint8_t* p = r.body + 4 + 6 * k;
                    e = cell_at(row, static_cast<std::uint16_t>(first + k),
                                number_cell(get_u16(p), rk_decode(get_u32(p + 2))));
                }
                break;
            }
            case rec::BOOLERR: {
                if (r.size < 8) return bad;
                // A nonzero body[7] marks an error value, and body[6] is then an error code rather
                // than a boolean.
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
                    // BIFF5 LABEL: a 16-bit byte length, then the bytes in the code page, clamped
                    // to the record.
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
        if (!sheet_ended)
            return bad;
        // Stores the last collected row, then empty rows up to the last ROW record. A sheet with
        // no cells at all stores no rows and has no columns.
        if (current >= 0) {
            if (const int e = flush_row())
                return e;
            while (current < last_row_record) {
                ++current;
                if (const int e = flush_row())
                    return e;
            }
        }
        // Column types are guessed from the first eight data rows; only Text columns get a size of
        // 255.
        for (std::size_t k = 0; k < sh->columns.size(); ++k) {
            sh->columns[k].dao_type = guess_dao_type(sample[k]);
            sh->columns[k].size = sh->columns[k].dao_type == dbText ? 255 : 0;
        }
        book->sheets_.push_back(std::move(sh));
    }
    // The book is handed over only after every sheet has been read.
    out = std::move(book);
    return 0;
}

}  // namespace jet
