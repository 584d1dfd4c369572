// Code pages of BIFF5 text: conversion through ICU and the choice of the
// code page a workbook declares (see jet_book_cp.h).
#include "platform/jet/jet_book_cp.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <map>
#include <memory>
#include <mutex>

namespace jet {

namespace {

// The single-byte Windows code pages, most common first: a BIFF5 workbook
// declares the first one that holds all of its texts.
constexpr std::uint16_t candidates[] = {1252, 1250, 1251, 1253, 1254, 1255, 1256, 1257, 1258, 874};
constexpr std::size_t candidate_count = std::size(candidates);
constexpr std::uint16_t all_candidates = (1u << candidate_count) - 1;
static_assert(candidate_count == code_page_candidates);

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
    static auto* m = new std::mutex;
    return *m;
}

UConverter* converter(std::uint16_t cp, bool strict)
{
    static auto* cache = new std::map<std::pair<std::uint16_t, bool>, converter_ptr>;
    auto& slot = (*cache)[{cp, strict}];
    if (slot)
        return slot.get();
    UErrorCode e = U_ZERO_ERROR;
    const std::string name = "windows-" + std::to_string(cp);
    converter_ptr c(ucnv_open(name.c_str(), &e));
    if (U_FAILURE(e) || !c)
        return nullptr;
    if (strict) {
        ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
        ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
    } else {
        ucnv_setSubstChars(c.get(), "?", 1, &e);
    }
    if (U_FAILURE(e))
        return nullptr;
    slot = std::move(c);
    return slot.get();
}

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
    if (!c) {
        for (const char16_t ch : s)
            out.push_back(ch < 0x80 ? static_cast<char>(ch) : '?');
        return out;
    }
    ucnv_resetFromUnicode(c);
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
    if (!c) {
        for (const char ch : s)
            out.push_back(static_cast<unsigned char>(ch));
        return out;
    }
    ucnv_resetToUnicode(c);
    out.resize(s.size() * 2 + 2);
    UErrorCode e = U_ZERO_ERROR;
    const int32_t n = ucnv_toUChars(c, out.data(), static_cast<int32_t>(out.size()), s.data(),
                                    static_cast<int32_t>(s.size()), &e);
    out.resize(U_SUCCESS(e) ? static_cast<std::size_t>(n) : 0);
    return out;
}

code_page_tally::code_page_tally() : name_mask_(all_candidates) {}

std::uint16_t code_page_tally::char_mask(char16_t c) const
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
        if (name_mask_ & m)
            name_mask_ &= m;
    }
    // Every character counts against each code page that lacks it (a
    // surrogate pair once).
    for (const char16_t c : s) {
        if (c < 0x80 || (c >= 0xDC00 && c <= 0xDFFF))
            continue;
        const std::uint16_t m = char_mask(c);
        for (std::size_t i = 0; i < candidate_count; ++i)
            if (!(m & (1u << i)))
                ++misses_[i];
    }
}

std::uint16_t code_page_tally::code_page(biff_version version) const
{
    // Sheet names come first: a name that loses characters may collide
    // with another or become unusable, a cell only reads worse. Among the
    // code pages that hold the names, a BIFF5 workbook takes the one that
    // holds the most of its text (the most common one of equals).
    const std::uint16_t mask = name_mask_ ? name_mask_ : all_candidates;
    std::size_t best = candidate_count;
    for (std::size_t i = 0; i < candidate_count; ++i) {
        if (!(mask & (1u << i)))
            continue;
        if (version != biff_version::biff5)
            return candidates[i];
        if (best == candidate_count || misses_[i] < misses_[best])
            best = i;
    }
    return best < candidate_count ? candidates[best] : 1252;
}

}  // namespace jet
