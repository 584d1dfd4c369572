// The globals substream of a workbook read back: BOF, then the records that
// matter to the sheets (CODEPAGE, FORMAT, XF, BOUNDSHEET, SST with its
// CONTINUEs) up to EOF; every other record is passed over. A record too short
// for its fields, a string that runs past its record or a missing EOF makes
// the stream "not a workbook" (3274).
// Layer xls; it may use base and xls/cfb.
#include "xls/workbook_reader.h"

#include "xls/errors.h"

#include <algorithm>

namespace xls {

namespace {

constexpr int bad = err::not_external_format;

// Whether a number format shows a date or a time: the built-in date and
// time formats, or a format code with a date or time part outside quotes,
// escapes and brackets.
bool is_date_format(std::uint16_t index, const std::map<std::uint16_t, std::u16string>& formats)
{
    if ((index >= 14 && index <= 22) || (index >= 45 && index <= 47))
        return true;
    const auto it = formats.find(index);
    if (it == formats.end())
        return false;
    bool quoted = false, bracket = false, escaped = false;
    for (const char16_t c : it->second) {
        if (escaped) {
            escaped = false;
            continue;
        }
        if (c == u'\\') {
            escaped = true;
            continue;
        }
        if (c == u'"') {
            quoted = !quoted;
            continue;
        }
        if (quoted)
            continue;
        if (c == u'[') {
            bracket = true;
            continue;
        }
        if (c == u']') {
            bracket = false;
            continue;
        }
        if (bracket)
            continue;
        switch (c) {
        case u'y':
        case u'Y':
        case u'd':
        case u'D':
        case u'h':
        case u'H':
        case u's':
        case u'S':
            return true;
        default:
            break;
        }
    }
    return false;
}

// A BIFF5 byte string (length in one byte) in the workbook's code page,
// cut at the end of its record.
std::u16string short_text(const std::uint8_t* length_at, std::size_t room, std::uint16_t code_page)
{
    const std::size_t n = std::min<std::size_t>(length_at[0], room - 1);
    return decode_code_page({reinterpret_cast<const char*>(length_at + 1), n}, code_page);
}

// FORMAT: a number format's index and its code.
int read_format(const record_view& r, bool b8, loaded_globals& g)
{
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
        code = short_text(r.body + 2, r.size - 2, g.code_page);
    }
    g.formats[index] = code;
    return 0;
}

// XF: only the number format of each cell format matters here.
int read_xf(const record_view& r, loaded_globals& g)
{
    if (r.size < 4)
        return bad;
    g.xf_formats.push_back(get_u16(r.body + 2));
    return 0;
}

// BOUNDSHEET: a sheet's BOF position, kind and name; worksheets are kept,
// charts and macro sheets passed over.
int read_boundsheet(const record_view& r, bool b8, loaded_globals& g)
{
    if (r.size < 7)
        return bad;
    std::u16string name;
    if (b8) {
        string_cursor c;
        c.add(r.body + 6, r.size - 6);
        if (!c.read_string(name, true))
            return bad;
    } else {
        name = short_text(r.body + 6, r.size - 6, g.code_page);
    }
    if (r.body[5] == 0) // worksheets only
        g.sheets.emplace_back(get_u32(r.body), std::move(name));
    return 0;
}

// SST (BIFF8 only): the shared strings, continued in the CONTINUE records
// that follow it.
int read_sst(const record_view& r, bool b8, record_reader& globals, loaded_globals& g)
{
    if (!b8 || r.size < 8)
        return bad;
    const std::uint32_t unique = get_u32(r.body + 4);
    string_cursor c;
    c.add(r.body + 8, r.size - 8);
    record_view cont;
    while (globals.peek_continue() && globals.next(cont))
        c.add(cont.body, cont.size);
    g.sst.reserve(std::min<std::uint32_t>(unique, 1u << 20));
    for (std::uint32_t i = 0; i < unique; ++i) {
        std::u16string s;
        if (!c.read_string(s))
            return bad;
        g.sst.push_back(std::move(s));
    }
    return 0;
}

} // namespace

bool loaded_globals::is_date_xf(std::uint16_t xf) const
{
    return xf < xf_formats.size() && is_date_format(xf_formats[xf], formats);
}

int read_globals(std::span<const std::uint8_t> stream, biff_version v, loaded_globals& g)
{
    const bool b8 = v == biff_version::biff8;
    record_reader globals(stream);
    record_view r;
    if (!globals.next(r) || r.type != rec::BOF || r.size < 4)
        return bad;
    const std::uint16_t bof_version = get_u16(r.body);
    if ((b8 && bof_version != 0x0600) || (!b8 && bof_version != 0x0500))
        return bad;
    while (globals.next(r)) {
        int e = 0;
        switch (r.type) {
        case rec::EOF_:
            return 0;
        case rec::CODEPAGE:
            // BIFF8 text is UTF-16 whatever the record says.
            if (r.size >= 2 && !b8)
                g.code_page = get_u16(r.body);
            break;
        case rec::FORMAT:
            e = read_format(r, b8, g);
            break;
        case rec::XF:
            e = read_xf(r, g);
            break;
        case rec::BOUNDSHEET:
            e = read_boundsheet(r, b8, g);
            break;
        case rec::SST:
            e = read_sst(r, b8, globals, g);
            break;
        default:
            break;
        }
        if (e)
            return e;
    }
    return bad; // no EOF
}

} // namespace xls
