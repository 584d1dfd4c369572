// Code pages of a workbook: BIFF5 text is stored in one Windows code page,
// single-byte or (East Asian) double-byte, which the workbook declares
// (CODEPAGE). This module converts
// text to and from such a code page and chooses the code page a workbook
// declares from the texts it holds. BIFF8 text is UTF-16 and needs neither,
// but its property sets still name a code page.
// Layer xls; it may use base and xls/cfb.
#pragma once

#include "xls/biff_records.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace xls {

// Encodes UTF-16 text in a Windows code page; every character it lacks
// becomes '?' (one for a surrogate pair, and for a character the converter
// would drop, such as a zero-width joiner).
std::string encode_code_page(std::u16string_view s, std::uint16_t code_page);
// The same into `out` (replacing what it held, keeping its capacity).
void encode_code_page(std::u16string_view s, std::uint16_t code_page, std::string& out);
// The longest start of `s` (never half a surrogate pair) whose encoding
// takes at most `limit` bytes, encoded into `out`; returns how many UTF-16
// units of `s` it holds. A double-byte code page is never cut inside a
// character.
std::size_t encode_code_page_within(std::u16string_view s, std::uint16_t code_page, std::size_t limit,
                                    std::string& out);
// Characters (a surrogate pair once) of a text.
std::uint64_t code_points(std::u16string_view s);
std::u16string decode_code_page(std::string_view s, std::uint16_t code_page);

// Counts the characters of texts one code page lacks (a surrogate pair
// once), as encode_code_page replaces them.
class code_page_misses {
public:
    explicit code_page_misses(std::uint16_t code_page) : m_code_page(code_page) {}
    std::uint64_t count(std::u16string_view s);

private:
    std::uint16_t m_code_page;
    std::unordered_map<char16_t, bool> m_held;
};

// How many code pages a workbook's texts are counted against (the
// single-byte and the East Asian double-byte Windows code pages, see
// code_pages.cpp).
inline constexpr std::size_t code_page_candidates = 14;

// The candidate code pages a workbook's texts are counted against, and the
// choice among them.
class code_page_tally {
public:
    code_page_tally();

    // Counts a text of the workbook: a sheet name (`name`) narrows the
    // choice, every text counts the characters each code page lacks.
    void note_text(std::u16string_view s, bool name);

    // The code page the workbook declares.
    std::uint16_t code_page(biff_version v) const;

private:
    std::uint16_t char_mask(char16_t c) const;
    std::uint16_t mask_of(std::u16string_view s) const;

    // Code pages (bits of the candidate list) that can hold every sheet
    // name seen so far, and per code page the characters of all texts it
    // lacks.
    std::uint16_t m_name_mask;
    std::array<std::uint64_t, code_page_candidates> m_misses{};
    // Whether a text holds a character only a double-byte code page holds.
    bool m_east_asian = false;
    mutable std::unordered_map<char16_t, std::uint16_t> m_char_masks;
};

} // namespace xls
