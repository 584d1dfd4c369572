/*
 * Implements UTF-16-aware measuring, cutting and ordering of wide texts, plus the name validator
 * and names map that rely on them. The helpers treat each wchar_t from U+10000 to U+10FFFF as a
 * surrogate pair, so lengths, prefixes and orderings agree with what a UTF-16 destination counts.
 * udb_validator rejects a name for length, for a case-free restricted or used key, or for an
 * illegal character. get_safe_name cuts the name, replaces illegal characters and, while the
 * result is still unusable, appends a five-digit counter. It goes through the virtual
 * is_acceptable and is_duplicated, so subclasses shape the outcome. t_names_map keeps
 * source-to-generated pairs ordered by udb_utf16_less.
 */
#include "UDB/udb_vali.h"

#include "TK/tk_except.h"
#include "TK/tk_trace.h"
#include "TK/tk_utils.h"

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <iterator>

namespace {

constexpr std::uint32_t first_supplementary = 0x10000;
constexpr std::uint32_t last_code_point = 0x10FFFF;

// Only U+10000..U+10FFFF count; with a 16-bit wchar_t this is never true, and the units pass
// through as stored.
bool is_supplementary(wchar_t c)
{
    const auto v = static_cast<std::uint32_t>(c);
    return v >= first_supplementary && v <= last_code_point;
}

// Walks a wide text as the UTF-16 code units it encodes to. Values that are
// no code point at all keep their own value, above every code unit, so that
// distinct texts never compare equal because of them.
class utf16_units {
public:
    explicit utf16_units(std::wstring_view text) : m_text(text) {}

    bool next(std::uint32_t& unit)
    {
        // A pending trail surrogate goes out before the next character is read, so the two halves
        // of a pair stay adjacent.
        if (m_trail != 0) {
            unit = m_trail;
            m_trail = 0;
            return true;
        }
        if (m_pos == m_text.size())
            return false;
        const wchar_t c = m_text[m_pos++];
        if (!is_supplementary(c)) {
            unit = static_cast<std::uint32_t>(c);
            return true;
        }
        // Example: U+1F600 gives v 0xF600, lead 0xD800 + 0x3D = 0xD83D and trail 0xDC00 + 0x200 =
        // 0xDE00.
        const std::uint32_t v = static_cast<std::uint32_t>(c) - first_supplementary;
        unit = 0xD800 + (v >> 10);
        m_trail = 0xDC00 + (v & 0x3FF);
        return true;
    }

private:
    std::wstring_view m_text;
    std::size_t m_pos = 0;
    // 0 means no trail is pending; a real trail surrogate is never 0.
    std::uint32_t m_trail = 0;
};

constexpr unsigned safe_name_numbers = 100000;

} // namespace

int udb_utf16_compare(std::wstring_view a, std::wstring_view b)
{
    utf16_units ua(a);
    utf16_units ub(b);
    for (;;) {
        std::uint32_t x = 0;
        std::uint32_t y = 0;
        const bool has_x = ua.next(x);
        const bool has_y = ub.next(y);
        // When either text runs out, the shorter one sorts first; two empty texts give 0.
        if (!has_x || !has_y)
            return static_cast<int>(has_x) - static_cast<int>(has_y);
        // Units compare as unsigned numbers, so a lead surrogate such as 0xD83D sorts below
        // U+E000.
        if (x != y)
            return x < y ? -1 : 1;
    }
}

std::size_t udb_utf16_length(std::wstring_view text)
{
    // Each supplementary character adds one unit for its trail surrogate: 'a' followed by U+1F600
    // has size 2 and length 3.
    return text.size() + static_cast<std::size_t>(std::count_if(text.begin(), text.end(), is_supplementary));
}

std::wstring udb_utf16_prefix(std::wstring_view text, std::size_t max_units)
{
    std::size_t units = 0;
    std::size_t chars = 0;
    for (; chars < text.size(); ++chars) {
        const std::size_t width = is_supplementary(text[chars]) ? 2 : 1;
        // Stops before a character that would overflow, so a pair is never split: 'a' plus U+1F600
        // with max_units 2 yields just 'a'.
        if (units + width > max_units)
            break;
        units += width;
    }
    return std::wstring(text.substr(0, chars));
}

// ---------------------------------------------------------------- validator

udb_validator::udb_validator(unsigned max_length) : m_max_length(max_length)
{
    tk_trace(2, "udb_validator::ctor");
}

bool udb_validator::is_acceptable(const std::wstring& name) const
{
    tk_wtrace(1, L"udb_validator::is_acceptable(%ls)", name.c_str());
    // Length counts UTF-16 units, not wchar_t elements; a limit of 0 skips the check.
    if (m_max_length != 0 && udb_utf16_length(name) > m_max_length) {
        tk_trace(1, "The name is too long");
        return false;
    }
    // Restricted names are looked up by their tk_nocase_key, so a difference only in case still
    // matches.
    if (!m_restricted_keys.empty() && m_restricted_keys.count(tk_nocase_key(name)) != 0) {
        tk_trace(1, "The name is restricted");
        return false;
    }
    // Each illegal character costs one scan of the name.
    for (const wchar_t c : m_illegal) {
        if (name.find(c) != std::wstring::npos) {
            tk_wtrace(1, L"The name contains illegal: %lc", static_cast<wint_t>(c));
            return false;
        }
    }
    return true;
}

bool udb_validator::is_duplicated(const std::wstring& name) const
{
    tk_wtrace(2, L"udb_validator::is_duplicated(%ls)", name.c_str());
    return !m_used_keys.empty() && m_used_keys.count(tk_nocase_key(name)) != 0;
}

void udb_validator::add_restricted_name(std::wstring name)
{
    // The key set answers lookups, while the list keeps the name as given for
    // get_restricted_names.
    m_restricted_keys.insert(tk_nocase_key(name));
    m_restricted.push_back(std::move(name));
}

void udb_validator::add_used_name(std::wstring name)
{
    m_used_keys.insert(tk_nocase_key(name));
    m_used.push_back(std::move(name));
}

std::wstring udb_validator::replace_illegal(std::wstring name) const
{
    for (wchar_t& c : name) {
        // Replacement is element for element, so the result is never longer than the input.
        if (std::find(m_illegal.begin(), m_illegal.end(), c) != m_illegal.end())
            c = L'_';
    }
    return name;
}

std::wstring udb_validator::get_safe_name(const std::wstring& name) const
{
    tk_wtrace(2, L"udb_validator::get_safe_name(%ls)", name.c_str());
    // Example: with limit 10, a 12-unit name is first cut to 9 units.
    const std::size_t limit = m_max_length;

    // Cut to one less than the limit, so that room is left for what the
    // destination may append.
    std::wstring base = (limit != 0 && udb_utf16_length(name) > limit) ? udb_utf16_prefix(name, limit - 1) : name;
    base = replace_illegal(std::move(base));
    // is_usable calls the virtual checks, so a subclass's rules decide here too.
    if (is_usable(base))
        return base;

    // Numbered candidates: the five digits must fit within the limit.
    if (limit != 0 && udb_utf16_length(base) + 5 > limit)
        base = udb_utf16_prefix(base, limit > 6 ? limit - 6 : 0);
    // Example: with limit 10, an 8-unit base is cut to 4 units (10 - 6), so candidates such as
    // base00000 take 9 units. A 5-unit base is left whole, since 5 + 5 is not above 10.
    for (unsigned number = 0; number < safe_name_numbers; ++number) {
        wchar_t digits[8];
        // Every number below 100000 prints as exactly five digits, and the buffer of 8 holds them
        // plus the terminator.
        std::swprintf(digits, std::size(digits), L"%05u", number);
        std::wstring candidate = base + digits;
        if (is_usable(candidate))
            return candidate;
    }
    // Reached only when all 100000 numbered candidates are unusable.
    TK_MAIL_ASSERT();
}

// ---------------------------------------------------------------- names map

void t_names_map::add(const std::wstring& source, const std::wstring& generated)
{
    tk_wtrace(1, L"t_names_map::add(%ls,%ls)", source.c_str(), generated.c_str());
    // Keys compare by udb_utf16_less, so source names that differ only in case are separate
    // entries.
    m_map.emplace(source, generated);
}

std::wstring t_names_map::get_mapped_name(const std::wstring& name, bool exact) const
{
    tk_wtrace(1, L"t_names_map::get_mapped_name(%ls)", name.c_str());
    if (exact) {
        const auto it = m_map.find(name);
        if (it != m_map.end() && it->first == name) {
            tk_wtrace(1, L"Got mapped name: %ls", it->second.c_str());
            return it->second;
        }
        return name;
    }
    // A case-free lookup cannot use the map's order, so it scans every entry. NAME sorts before
    // Name because 'A' (0x41) is below 'a' (0x61), so a lookup of name returns NAME's generated
    // name.
    for (const auto& [source, generated] : m_map) {
        if (tk_equal_nocase(source, name)) {
            tk_wtrace(1, L"Got mapped name: %ls", generated.c_str());
            return generated;
        }
    }
    return name;
}
