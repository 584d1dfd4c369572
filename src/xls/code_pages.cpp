// Code pages of BIFF5 text: conversion through the program's text service
// (base/text_service.h) and the choice of the code page a workbook
// declares (see code_pages.h).
// Layer xls; it may use base and xls/cfb.
#include "xls/code_pages.h"

#include "base/text_service.h"

#include <algorithm>
#include <unordered_map>

namespace xls {

namespace {

// The single-byte Windows code pages, most common first, then the
// double-byte ones of Japanese, simplified Chinese, Korean and traditional
// Chinese: of those that hold every sheet name, a BIFF5 workbook declares
// the one that holds the most of its text (the first of equals).
constexpr std::uint16_t candidates[] = {1252, 1250, 1251, 1253, 1254, 1255, 1256, 1257, 1258, 874, 932, 936, 949, 950};
constexpr std::size_t candidate_count = std::size(candidates);
constexpr std::uint16_t all_candidates = (1u << candidate_count) - 1;
// The single-byte ones, the first ten.
constexpr std::uint16_t single_byte = (1u << 10) - 1;
static_assert(candidate_count == code_page_candidates);

// Whether a code page holds a character (one UTF-16 unit: half of a
// surrogate pair is held by none). The converter drops some characters it
// has no bytes for (a zero-width joiner) without calling that a failure:
// a character that comes out as nothing is not held.
bool representable(char16_t ch, std::uint16_t cp)
{
    std::string out;
    return win32_encode_code_page(win32_windows_code_page(cp), std::u16string_view(&ch, 1), out,
                                  win32_text_errors::fail) == win32_text_status::ok &&
           !out.empty();
}

// The same, remembered per thread (the cells of a workbook are encoded on
// the thread that writes it).
bool held(char16_t ch, std::uint16_t cp)
{
    thread_local std::unordered_map<std::uint32_t, bool> known;
    const std::uint32_t key = (std::uint32_t{cp} << 16) | ch;
    auto it = known.find(key);
    if (it == known.end())
        it = known.emplace(key, representable(ch, cp)).first;
    return it->second;
}

bool high_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool low_surrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Whether every unit is ASCII, which each candidate holds as it is: one
// pass that ORs the units together, which the compiler does many at a time.
bool all_ascii(std::u16string_view s)
{
    char16_t any = 0;
    for (const char16_t c : s)
        any |= c;
    return any < 0x80;
}

} // namespace

void encode_code_page(std::u16string_view s, std::uint16_t cp, std::string& out)
{
    // Each candidate code page holds ASCII as ASCII: such text is copied as
    // it is, without a converter.
    if (std::find(std::begin(candidates), std::end(candidates), cp) != std::end(candidates) && all_ascii(s)) {
        out.resize(s.size());
        for (std::size_t i = 0; i < s.size(); ++i)
            out[i] = static_cast<char>(s[i]);
        return;
    }
    // What the code page lacks is '?' before the converter sees it: the
    // converter's own substitute skips some characters (a zero-width
    // joiner) that are counted as lost all the same.
    const auto lacks = [cp](char16_t c) { return c >= 0x80 && !held(c, cp); };
    std::u16string substituted;
    if (const auto first = std::find_if(s.begin(), s.end(), lacks); first != s.end()) {
        substituted.assign(s.begin(), first);
        for (std::size_t i = static_cast<std::size_t>(first - s.begin()); i < s.size(); ++i) {
            if (!lacks(s[i])) {
                substituted.push_back(s[i]);
                continue;
            }
            if (high_surrogate(s[i]) && i + 1 < s.size() && low_surrogate(s[i + 1]))
                ++i;
            substituted.push_back(u'?');
        }
        s = substituted;
    }
    const win32_text_status status =
        win32_encode_code_page(win32_windows_code_page(cp), s, out, win32_text_errors::substitute);
    if (status == win32_text_status::unknown_code_page) {
        // No converter: ASCII stays, anything else is a character the code
        // page lacks.
        out.clear();
        for (const char16_t ch : s)
            out.push_back(ch < 0x80 ? static_cast<char>(ch) : '?');
    }
}

std::size_t encode_code_page_within(std::u16string_view s, std::uint16_t cp, std::size_t limit, std::string& out)
{
    encode_code_page(s, cp, out);
    if (out.size() <= limit)
        return s.size();
    // The encoding of a start of the text is the start of its encoding:
    // the longest start that fits is found by halving.
    std::size_t fits = 0;
    std::size_t beyond = s.size();
    std::string trial;
    while (beyond - fits > 1) {
        std::size_t mid = fits + (beyond - fits) / 2;
        if (low_surrogate(s[mid]) && high_surrogate(s[mid - 1]))
            --mid;
        if (mid <= fits) {
            // Only a surrogate pair lies between: it does not fit whole.
            break;
        }
        encode_code_page(s.substr(0, mid), cp, trial);
        if (trial.size() <= limit)
            fits = mid;
        else
            beyond = mid;
    }
    encode_code_page(s.substr(0, fits), cp, out);
    return fits;
}

std::uint64_t code_points(std::u16string_view s)
{
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i)
        n += low_surrogate(s[i]) && i > 0 && high_surrogate(s[i - 1]) ? 0 : 1;
    return n;
}

std::string encode_code_page(std::u16string_view s, std::uint16_t cp)
{
    std::string out;
    encode_code_page(s, cp, out);
    return out;
}

std::u16string decode_code_page(std::string_view s, std::uint16_t cp)
{
    std::u16string out;
    const win32_text_status status =
        win32_decode_code_page(win32_windows_code_page(cp), s, out, win32_text_errors::substitute);
    if (status == win32_text_status::unknown_code_page) {
        // No converter: each byte as the character of that number.
        for (const char ch : s)
            out.push_back(static_cast<unsigned char>(ch));
    }
    return out;
}

std::uint64_t code_page_misses::count(std::u16string_view s)
{
    if (all_ascii(s))
        return 0;
    std::uint64_t n = 0;
    for (const char16_t c : s) {
        if (c < 0x80 || (c >= 0xDC00 && c <= 0xDFFF))
            continue;
        auto it = m_held.find(c);
        if (it == m_held.end())
            it = m_held.emplace(c, representable(c, m_code_page)).first;
        n += it->second ? 0 : 1;
    }
    return n;
}

code_page_tally::code_page_tally() : m_name_mask(all_candidates) {}

std::uint16_t code_page_tally::char_mask(char16_t c) const
{
    if (c < 0x80)
        return all_candidates;
    auto it = m_char_masks.find(c);
    if (it == m_char_masks.end()) {
        std::uint16_t m = 0;
        for (std::size_t i = 0; i < candidate_count; ++i)
            if (representable(c, candidates[i]))
                m |= static_cast<std::uint16_t>(1u << i);
        it = m_char_masks.emplace(c, m).first;
    }
    return it->second;
}

std::uint16_t code_page_tally::mask_of(std::u16string_view s) const
{
    std::uint16_t mask = all_candidates;
    for (const char16_t c : s) {
        mask &= char_mask(c);
        if (!mask)
            break;
    }
    return mask;
}

void code_page_tally::note_text(std::u16string_view s, bool name)
{
    if (name) {
        // A name that no remaining code page holds loses characters whatever
        // we choose; it must not take the choice away from the names that fit.
        const std::uint16_t m = mask_of(s);
        if (m_name_mask & m)
            m_name_mask &= m;
    }
    // Every character counts against each code page that lacks it (a
    // surrogate pair once).
    if (all_ascii(s))
        return;
    for (const char16_t c : s) {
        if (c < 0x80 || (c >= 0xDC00 && c <= 0xDFFF))
            continue;
        const std::uint16_t m = char_mask(c);
        // A double-byte code page holds Cyrillic and Greek too, but a
        // workbook takes one only for what no single-byte one holds (kana,
        // hangul, Chinese characters).
        if ((m & single_byte) == 0 && m != 0)
            m_east_asian = true;
        for (std::size_t i = 0; i < candidate_count; ++i)
            if (!(m & (1u << i)))
                ++m_misses[i];
    }
}

std::uint16_t code_page_tally::code_page(biff_version version) const
{
    // Sheet names come first: a name that loses characters may collide
    // with another or become unusable, a cell only reads worse. Among the
    // code pages that hold the names, a BIFF5 workbook takes the one that
    // holds the most of its text (the most common one of equals).
    std::uint16_t mask = m_name_mask ? m_name_mask : all_candidates;
    if (!m_east_asian && (mask & single_byte) != 0)
        mask &= single_byte;
    std::size_t best = candidate_count;
    for (std::size_t i = 0; i < candidate_count; ++i) {
        if (!(mask & (1u << i)))
            continue;
        if (version != biff_version::biff5)
            return candidates[i];
        if (best == candidate_count || m_misses[i] < m_misses[best])
            best = i;
    }
    return best < candidate_count ? candidates[best] : 1252;
}

} // namespace xls
