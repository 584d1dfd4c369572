// The workbook while it is written: sheets and their columns, the checks a
// value passes before it is accepted, and the encoding of a row for the row
// store (with the column widths it needs and the texts it adds to the shared
// strings or the code-page count). Writing the workbook out is in
// render.cpp, reading one back in workbook_reader.cpp.
// Layer xls; it may use base and xls/cfb.
#include "xls/workbook.h"
#include "base/invariant.h"

#include "xls/errors.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_set>

namespace xls {

namespace {

bool equal_ignoring_case(std::u16string_view a, std::u16string_view b)
{
    UErrorCode e = U_ZERO_ERROR;
    return u_strCaseCompare(a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()),
                            U_FOLD_CASE_DEFAULT, &e) == 0 &&
           U_SUCCESS(e);
}

// The full case folding equal_ignoring_case compares by: two names are
// equal letter case aside exactly when these are equal.
std::u16string case_folded(std::u16string_view s)
{
    std::u16string out(s.size(), u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode e = U_ZERO_ERROR;
        const int32_t n = u_strFoldCase(out.data(), static_cast<int32_t>(out.size()), s.data(),
                                        static_cast<int32_t>(s.size()), U_FOLD_CASE_DEFAULT, &e);
        if (e == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(n), u'\0');
            continue;
        }
        out.resize(U_SUCCESS(e) ? static_cast<std::size_t>(n) : 0);
        if (U_FAILURE(e))
            out.assign(s);
        return out;
    }
    return std::u16string(s);
}

// What Excel accepts as a sheet name.
bool valid_sheet_name(std::u16string_view name)
{
    if (name.empty() || name.size() > 31 || name.front() == u'\'' || name.back() == u'\'')
        return false;
    return name.find_first_of(u":\\/?*[]") == std::u16string_view::npos;
}

constexpr std::uint16_t width_cap = 50;

// Columns' own number formats a workbook takes, well within its XFs.
constexpr std::size_t max_column_formats = 1000;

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

// Characters of "%.*g" at the fewest of 15, 16 or 17 digits that reads
// back as the same double: the plain computation, for the values the quick
// one below leaves to it.
std::size_t printf_g_chars(double v)
{
    char buf[40];
    std::size_t n = 0;
    for (int digits = 15; digits <= 17; ++digits) {
        const auto written = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digits);
        if (written.ec != std::errc())
            return 0;
        n = static_cast<std::size_t>(written.ptr - buf);
        double back = 0;
        const auto read = std::from_chars(buf, written.ptr, back);
        if (read.ec == std::errc() && back == v)
            break;
    }
    return n;
}

// Length of "%.*g" (sign aside) for a value whose rounding to `precision`
// significant digits has `digits` of them (no trailing zero) and the decimal
// exponent `exponent`: scientific below 1e-4 and from 10^precision on,
// trailing zeros and a bare point left out, the exponent signed and of at
// least two digits.
std::size_t g_chars(int digits, int exponent, int precision)
{
    if (exponent < -4 || exponent >= precision) {
        const int magnitude = exponent < 0 ? -exponent : exponent;
        const int chars = digits + (digits > 1 ? 1 : 0) + 2 + (magnitude >= 100 ? 3 : 2);
        return static_cast<std::size_t>(chars);
    }
    // "0." and the zeros after the point when the exponent is negative.
    const int chars =
        exponent >= 0 ? exponent + 1 + (digits > exponent + 1 ? digits - exponent : 0) : 1 - exponent + digits;
    return static_cast<std::size_t>(chars);
}

} // namespace

// The shortest exact form (to_chars without a precision) gives the number of
// significant digits d a double needs and its decimal exponent, and so the
// length of "%.*g" without printing it three times and reading it back:
//  - d <= 15: for a normal double (neighbours at most 2^-52 of it away) the
//    15-digit rounding is that shortest form, as 15-digit steps are much
//    wider than the gap to a neighbour;
//  - d = 16 or 17: the d-digit rounding lies as close to the double as the
//    shortest form, so it reads back too and has d digits, unless the
//    double is a power of two (its lower neighbour is nearer than its upper
//    one, and the nearer rounding may fall outside).
// Powers of two needing 16 or 17 digits, subnormals and non-finite values
// go the plain way. A test compares the two over many values.
std::uint16_t number_width(double v)
{
    const double magnitude = std::fabs(v);
    // A whole number below 10^15 is its digits.
    if (magnitude >= 1 && magnitude < 1e15 && std::trunc(v) == v) {
        int n = std::signbit(v) ? 2 : 1;
        for (auto rest = static_cast<std::uint64_t>(magnitude); rest >= 10; rest /= 10)
            ++n;
        return static_cast<std::uint16_t>(n + 1);
    }
    // A number of at most 15 significant digits (an amount, a price, a
    // quotient the server rounded): its shortest exact form is found by
    // scaling, without printing it. At 15 digits in all, only one integer
    // N lies within half a unit of the last place of v * 10^k, and when N /
    // 10^k (an exact quotient of two exact doubles, rounded as reading the
    // decimal would be) is v, N without its trailing zeros is that form.
    if (magnitude >= 1 && magnitude < 1e15) {
        static constexpr double scales[] = {1,   1e1, 1e2,  1e3,  1e4,  1e5,  1e6, 1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14};
        int whole_digits = 1;
        for (double bound = 10; magnitude >= bound; bound *= 10)
            ++whole_digits;
        const int k = 15 - whole_digits;
        const double scaled = std::nearbyint(magnitude * scales[k]);
        if (k > 0 && scaled / scales[k] == magnitude) {
            int digits = 15;
            for (auto n = static_cast<std::uint64_t>(scaled); n % 10 == 0; n /= 10)
                --digits;
            const std::size_t n = (std::signbit(v) ? 1 : 0) + g_chars(digits, whole_digits - 1, 15);
            return static_cast<std::uint16_t>(n + 1);
        }
    }
    const int kind = std::fpclassify(v);
    std::size_t n = 0;
    if (kind == FP_NORMAL || kind == FP_ZERO) {
        char buf[40];
        const auto written = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
        TK_INVARIANT(written.ec == std::errc());
        const char* p = buf;
        if (*p == '-')
            ++p;
        int digits = 0;
        for (; p < written.ptr && *p != 'e'; ++p)
            digits += *p != '.';
        int exponent = 0;
        const auto read = std::from_chars(p + (p[1] == '+' ? 2 : 1), written.ptr, exponent);
        TK_INVARIANT(read.ec == std::errc());
        (void)read;
        std::uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        const bool power_of_two = (bits & 0xFFFFFFFFFFFFFull) == 0;
        const int precision = digits <= 15 ? 15 : power_of_two ? 0 : digits;
        if (precision != 0)
            n = (std::signbit(v) ? 1 : 0) + g_chars(digits, exponent, precision);
    }
    if (n == 0)
        n = printf_g_chars(v);
    return static_cast<std::uint16_t>(n > 0 ? n + 1 : 0);
}

std::uint16_t widest_number_width(double v)
{
    // From 1 to 10^15 a number prints as fixed-point, at most a sign, 17
    // digits and a point; elsewhere at most a sign, 17 digits, a point and
    // an exponent of three digits ("e-308"). One more for the margin.
    const double magnitude = std::fabs(v);
    const int sign = std::signbit(v) ? 1 : 0;
    return static_cast<std::uint16_t>(sign + (magnitude >= 1 && magnitude < 1e15 ? 19 : 24));
}

namespace {

std::uint16_t value_width(const cell_value& v, date_style style)
{
    switch (v.kind) {
    case cell_value::empty:
        return 0;
    case cell_value::number:
        // As many characters as the number's shortest exact form has: a
        // narrower column shows a large number in exponent form (1.8E+12)
        // or rounds away decimals.
        return number_width(v.num);
    case cell_value::boolean:
        return 5;
    case cell_value::date:
        return style == date_style::date ? 10 : style == date_style::time ? 8 : style == date_style::duration ? 9 : 19;
    case cell_value::text:
        return text_width(v.str);
    }
    return 0;
}

// Width in characters a value needs in its column's own format: the
// digits before the point (at least as many as the format's zeros, a
// ZEROFILL's), the point and the format's decimals; a date or time the
// format's text with three digits of hours.
std::uint16_t formatted_width(const cell_value& v, std::string_view format)
{
    if (v.kind == cell_value::date || format.empty() || format.front() != '0')
        return static_cast<std::uint16_t>(std::min<std::size_t>(format.size() + 3, width_cap));
    const std::size_t point = format.find('.');
    const std::size_t zeros = std::min(point, format.size());
    const std::size_t decimals = point == std::string_view::npos ? 0 : format.size() - point - 1;
    // The digits before the point, counted on the integer part while it
    // is one (a division by ten of a double costs several of an integer's).
    const double magnitude = std::fabs(v.num);
    std::size_t digits = 1;
    if (magnitude < 1e18) {
        for (auto whole = static_cast<std::uint64_t>(magnitude); whole >= 10; whole /= 10)
            ++digits;
    } else {
        for (double m = magnitude; m >= 10 && digits < 309; m /= 10)
            ++digits;
    }
    const std::size_t n = (std::signbit(v.num) ? 1 : 0) + std::max(digits, zeros) + (decimals ? decimals + 1 : 0) + 1;
    return static_cast<std::uint16_t>(std::min<std::size_t>(n, width_cap));
}

// Little-endian writers into a row's bytes, sized beforehand: each returns
// the position after what it wrote.
char* put16(char* to, std::uint16_t v)
{
    to[0] = static_cast<char>(v);
    to[1] = static_cast<char>(v >> 8);
    return to + 2;
}

char* put32(char* to, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        to[i] = static_cast<char>(v >> (8 * i));
    return to + 4;
}

char* put64(char* to, double d)
{
    const auto bits = std::bit_cast<std::uint64_t>(d);
    for (int i = 0; i < 8; ++i)
        to[i] = static_cast<char>(bits >> (8 * i));
    return to + 8;
}

// UTF-16 units, little-endian, in one go.
char* put_units(char* to, std::u16string_view units)
{
    if constexpr (std::endian::native == std::endian::little) {
        if (!units.empty())
            std::memcpy(to, units.data(), 2 * units.size());
    } else {
        for (std::size_t k = 0; k < units.size(); ++k) {
            to[2 * k] = static_cast<char>(units[k]);
            to[2 * k + 1] = static_cast<char>(units[k] >> 8);
        }
    }
    return to + 2 * units.size();
}

// The most bytes a stored cell takes: column, kind and the largest payload
// (a date's double and style); a BIFF5 text its length and units instead.
constexpr std::size_t max_stored_cell = 2 + 1 + 8 + 1;

} // namespace

workbook::workbook(biff_version v) : m_version(v) {}

long workbook::find_sheet(std::u16string_view name) const
{
    for (std::size_t i = 0; i < m_sheets.size(); ++i)
        if (equal_ignoring_case(m_sheets[i]->name, name))
            return static_cast<long>(i);
    return -1;
}

std::uint16_t workbook::code_page() const { return m_code_pages.code_page(m_version); }

std::uint32_t workbook::intern(std::u16string_view s, std::uint32_t hash)
{
    ++m_sst_refs;
    return m_sst.intern(s, hash);
}

int workbook::check_text(std::u16string_view s) const
{
    const std::size_t limit = m_version == biff_version::biff5 ? 255 : 32767;
    return s.size() > limit ? err::record_too_large : 0;
}

int workbook::check_value(const cell_value& v) const
{
    switch (v.kind) {
    case cell_value::number:
        return std::isfinite(v.num) ? 0 : err::numeric_overflow;
    case cell_value::date: {
        double serial = 0;
        date_style style{};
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
    if (!valid_sheet_name(name))
        return err::invalid_name;
    if (find_sheet(name) >= 0)
        return err::table_exists;
    if (columns.empty())
        return err::no_fields;
    if (columns.size() > column_limit(m_version))
        return err::too_many_fields;
    // Each name once, letter case aside: compared by their case-folded
    // forms in a set, as an Excel 2007 sheet's 16 384 columns make comparing
    // each pair (134 million case-blind comparisons) take a minute.
    std::unordered_set<std::u16string> folded;
    folded.reserve(columns.size());
    for (const column_def& column : columns) {
        if (column.name.empty() || check_text(column.name))
            return err::invalid_name;
        if (!folded.insert(case_folded(column.name)).second)
            return err::field_defined_twice;
    }
    if (!m_rows.ok())
        return err::disk_full;
    auto sh = std::make_unique<sheet>();
    sh->name.assign(name);
    sh->columns = std::move(columns);
    sh->width_chars.assign(sh->columns.size(), 0);
    sh->column_xfs.assign(sh->columns.size(), 0);
    for (std::size_t i = 0; i < sh->columns.size(); ++i) {
        const std::string& format = sh->columns[i].format;
        if (format.empty())
            continue;
        auto at = std::find(m_column_formats.begin(), m_column_formats.end(), format);
        if (at == m_column_formats.end()) {
            // A workbook holds at most 4 050 XFs; beyond that a column shows
            // in the writer's own format.
            if (m_column_formats.size() >= max_column_formats)
                continue;
            at = m_column_formats.insert(m_column_formats.end(), format);
        }
        sh->column_xfs[i] = static_cast<std::uint16_t>(xf_count + (at - m_column_formats.begin()));
    }
    std::vector<cell_value> header(sh->columns.size());
    for (std::size_t i = 0; i < header.size(); ++i) {
        header[i].kind = cell_value::text;
        header[i].str = sh->columns[i].name;
    }
    m_code_pages.note_text(sh->name, true);
    if (const int e = store_row(*sh, header))
        return e;
    m_sheets.push_back(std::move(sh));
    modified = true;
    return 0;
}

int workbook::append_row(sheet& sh, std::span<const cell_value> values)
{
    TK_INVARIANT(values.size() == sh.columns.size());
    // A full sheet is said before a value that would not do.
    if (sh.rows >= max_rows(m_version))
        return err::sheet_full;
    for (const cell_value& v : values)
        if (const int e = check_value(v))
            return e;
    return append_checked_row(sh, values);
}

int workbook::append_checked_row(sheet& sh, std::span<const cell_value> values)
{
    TK_INVARIANT(values.size() == sh.columns.size());
    if (sh.rows >= max_rows(m_version))
        return err::sheet_full;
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
    if (m_version == biff_version::biff8) {
        // The shared-string lookups of the row's texts: their index slots
        // are fetched together first.
        m_text_hashes.resize(values.size());
        for (std::size_t col = 0; col < values.size(); ++col) {
            if (values[col].kind != cell_value::text)
                continue;
            m_text_hashes[col] = string_pool::hash(values[col].str);
            m_sst.prefetch(m_text_hashes[col]);
        }
    }
    std::size_t bound = 2;
    for (const cell_value& v : values)
        bound += v.kind == cell_value::text && m_version != biff_version::biff8 ? 2 + 1 + 2 + 2 * v.str.size()
                                                                                : max_stored_cell;
    std::string& row = m_row_bytes;
    row.resize(bound);
    char* p = row.data() + 2;
    std::uint16_t count = 0;
    for (std::size_t col = 0; col < values.size(); ++col) {
        const cell_value& v = values[col];
        if (v.kind == cell_value::empty)
            continue;
        ++count;
        p = put16(p, static_cast<std::uint16_t>(col));
        date_style style = date_style::date;
        switch (v.kind) {
        case cell_value::number:
            *p++ = biff_cell::number;
            p = put64(p, v.num);
            break;
        case cell_value::boolean:
            *p++ = biff_cell::boolean;
            *p++ = v.flag ? 1 : 0;
            break;
        case cell_value::date: {
            double serial = 0;
            const bool ok = excel_serial(v.num, v.form, serial, style);
            TK_INVARIANT(ok);
            (void)ok;
            *p++ = biff_cell::date;
            p = put64(p, serial);
            *p++ = static_cast<char>(style);
            break;
        }
        case cell_value::text:
            if (m_version == biff_version::biff8) {
                *p++ = biff_cell::sst;
                p = put32(p, intern(v.str, m_text_hashes[col]));
            } else {
                if (m_version == biff_version::biff5)
                    m_code_pages.note_text(v.str, false);
                *p++ = biff_cell::text;
                p = put16(p, static_cast<std::uint16_t>(v.str.size()));
                p = put_units(p, v.str);
            }
            break;
        case cell_value::empty:
            break;
        }
        // A column already as wide as this value could make it stays so.
        if (col < sh.width_chars.size()) {
            std::uint16_t& width = sh.width_chars[col];
            if (width < (v.kind == cell_value::number ? widest_number_width(v.num) : width_cap))
                width = std::max(width, value_width(v, style));
            if (col < sh.column_xfs.size() && sh.column_xfs[col] != 0 &&
                (v.kind == cell_value::number || v.kind == cell_value::date))
                width = std::max(width, formatted_width(v, sh.columns[col].format));
        }
    }
    TK_INVARIANT(static_cast<std::size_t>(p - row.data()) <= bound);
    row.resize(static_cast<std::size_t>(p - row.data()));
    put16(row.data(), count);
    if (!m_rows.append(sh.extents, row))
        return err::disk_full;
    ++sh.rows;
    return 0;
}

int workbook::read_rows(sheet& sh, const std::function<bool(std::span<const stored_cell>)>& row)
{
    TK_INVARIANT(m_version != biff_version::biff8);
    row_store::reader rows(m_rows, sh.extents);
    std::string bytes;
    // Kept from row to row, with their texts' capacity.
    std::vector<stored_cell> cells;
    const auto u16 = [](const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); };
    while (rows.next(bytes)) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
        const std::uint8_t* end = p + bytes.size();
        if (end - p < 2)
            return err::not_external_format;
        const std::uint16_t count = u16(p);
        p += 2;
        if (cells.size() < count)
            cells.resize(count);
        for (std::uint16_t i = 0; i < count; ++i) {
            if (end - p < 3)
                return err::not_external_format;
            stored_cell& c = cells[i];
            c.col = u16(p);
            const std::uint8_t kind = p[2];
            p += 3;
            const auto f64 = [&p]() {
                std::uint64_t bits = 0;
                for (int k = 7; k >= 0; --k)
                    bits = bits << 8 | p[k];
                p += 8;
                return std::bit_cast<double>(bits);
            };
            switch (kind) {
            case biff_cell::number:
                if (end - p < 8)
                    return err::not_external_format;
                c.kind = cell_value::number;
                c.num = f64();
                break;
            case biff_cell::boolean:
                if (end - p < 1)
                    return err::not_external_format;
                c.kind = cell_value::boolean;
                c.flag = *p++ != 0;
                break;
            case biff_cell::date:
                if (end - p < 9)
                    return err::not_external_format;
                c.kind = cell_value::date;
                c.num = f64();
                c.style = static_cast<date_style>(*p++);
                break;
            case biff_cell::text: {
                if (end - p < 2)
                    return err::not_external_format;
                const std::uint16_t n = u16(p);
                p += 2;
                if (end - p < 2 * std::ptrdiff_t{n})
                    return err::not_external_format;
                c.kind = cell_value::text;
                c.str.resize(n);
                if constexpr (std::endian::native == std::endian::little) {
                    if (n != 0)
                        std::memcpy(c.str.data(), p, 2 * std::size_t{n});
                } else {
                    for (std::uint16_t k = 0; k < n; ++k)
                        c.str[k] = static_cast<char16_t>(u16(p + 2 * k));
                }
                p += 2 * std::size_t{n};
                break;
            }
            default:
                return err::not_external_format;
            }
        }
        if (!row(std::span<const stored_cell>(cells.data(), count)))
            return 0;
    }
    return rows.failed() ? err::disk_error : 0;
}

} // namespace xls
