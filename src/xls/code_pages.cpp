// Code pages of BIFF5 text: conversion through the program's text service
// (base/text_service.h) and the choice of the code page a workbook
// declares (see code_pages.h).
// Layer xls; it may use base and xls/cfb.
#include "xls/code_pages.h"

#include "base/text_service.h"

#include <algorithm>

namespace xls {

namespace {

// The single-byte Windows code pages, most common first: a BIFF5 workbook
// declares the first one that holds all of its texts.
constexpr std::uint16_t candidates[] = {1252, 1250, 1251, 1253, 1254, 1255, 1256, 1257, 1258, 874};
constexpr std::size_t candidate_count = std::size(candidates);
constexpr std::uint16_t all_candidates = (1u << candidate_count) - 1;
static_assert(candidate_count == code_page_candidates);

// Whether a code page holds a character (one UTF-16 unit: half of a
// surrogate pair is held by none).
bool representable(char16_t ch, std::uint16_t cp)
{
    std::string out;
    return win32_encode_code_page(win32_windows_code_page(cp), std::u16string_view(&ch, 1), out,
                                  win32_text_errors::fail) == win32_text_status::ok;
}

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
    const std::uint16_t mask = m_name_mask ? m_name_mask : all_candidates;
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
