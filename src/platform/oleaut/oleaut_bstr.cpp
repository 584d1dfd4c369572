// BSTR allocation and the UTF-16 <-> std::wstring helpers.
#include "platform/oleaut/oleaut.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <malloc.h>

namespace {

// The byte count sits in the four bytes before the text.
constexpr std::size_t prefix_size = sizeof(std::uint32_t);

char* block_of(BSTR bstr) { return reinterpret_cast<char*>(bstr) - prefix_size; }

// A block holding `bytes` bytes of text plus a two-byte NUL; null when the size
// cannot be represented or memory is exhausted.
BSTR allocate_bytes(std::size_t bytes)
{
    constexpr std::size_t max_bytes = std::numeric_limits<std::uint32_t>::max() - prefix_size - 2;
    if (bytes > max_bytes)
        return nullptr;
    char* block = static_cast<char*>(std::malloc(prefix_size + bytes + 2));
    if (!block)
        return nullptr;
    const std::uint32_t count = static_cast<std::uint32_t>(bytes);
    std::memcpy(block, &count, prefix_size);
    std::memset(block + prefix_size + bytes, 0, 2);
    return reinterpret_cast<BSTR>(block + prefix_size);
}

std::size_t olestr_length(LPCOLESTR psz)
{
    std::size_t n = 0;
    while (psz[n] != 0)
        ++n;
    return n;
}

bool is_high_surrogate(std::uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(std::uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

} // namespace

BSTR SysAllocStringLen(const OLECHAR* str, UINT cch)
{
    if (cch > (std::numeric_limits<std::uint32_t>::max() - prefix_size - 2) / sizeof(OLECHAR))
        return nullptr;
    const std::size_t bytes = std::size_t{cch} * sizeof(OLECHAR);
    BSTR bstr = allocate_bytes(bytes);
    if (!bstr)
        return nullptr;
    // Without a source the text is unspecified; zero it rather than hand out
    // whatever the heap held.
    if (str)
        std::memcpy(bstr, str, bytes);
    else
        std::memset(bstr, 0, bytes);
    return bstr;
}

BSTR SysAllocString(LPCOLESTR psz)
{
    if (!psz)
        return nullptr;
    const std::size_t n = olestr_length(psz);
    if (n > std::numeric_limits<UINT>::max())
        return nullptr;
    return SysAllocStringLen(psz, static_cast<UINT>(n));
}

BSTR SysAllocStringByteLen(const char* psz, UINT len)
{
    BSTR bstr = allocate_bytes(len);
    if (!bstr)
        return nullptr;
    char* text = reinterpret_cast<char*>(bstr);
    if (psz)
        std::memcpy(text, psz, len);
    else
        std::memset(text, 0, len);
    // An odd byte count still ends in a whole NUL character.
    text[len] = 0;
    return bstr;
}

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len)
{
    if (!pbstr)
        return 0;
    // A source outside the old text: the old block is resized where it
    // stands when the allocator can (a reader refilling a value of about
    // the same length allocates nothing).
    const std::size_t bytes = std::size_t{len} * sizeof(OLECHAR);
    const auto* from = reinterpret_cast<const char*>(psz);
    const char* old_block = *pbstr ? block_of(*pbstr) : nullptr;
    const bool overlaps = psz && old_block && from < old_block + prefix_size + SysStringByteLen(*pbstr) + 2 &&
                          from + bytes > old_block;
    if (*pbstr && !overlaps && len <= (std::numeric_limits<std::uint32_t>::max() - prefix_size - 2) / sizeof(OLECHAR)) {
        // A block with room enough, and not four times too large, is kept
        // as it is: most refills ask the allocator for nothing at all.
        const std::size_t need = prefix_size + bytes + 2;
        const std::size_t room = ::malloc_usable_size(block_of(*pbstr));
        char* block = room >= need && (room <= 64 || need >= room / 4)
                          ? block_of(*pbstr)
                          : static_cast<char*>(std::realloc(block_of(*pbstr), need));
        if (!block)
            return 0;
        const std::uint32_t count = static_cast<std::uint32_t>(bytes);
        std::memcpy(block, &count, prefix_size);
        if (psz)
            std::memcpy(block + prefix_size, psz, bytes);
        else
            std::memset(block + prefix_size, 0, bytes);
        std::memset(block + prefix_size + bytes, 0, 2);
        *pbstr = reinterpret_cast<BSTR>(block + prefix_size);
        return 1;
    }
    BSTR fresh = SysAllocStringLen(psz, len);
    if (!fresh)
        return 0;
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return 1;
}

INT SysReAllocString(BSTR* pbstr, LPCOLESTR psz)
{
    if (!pbstr)
        return 0;
    BSTR fresh = SysAllocString(psz);
    if (psz && !fresh)
        return 0;
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return 1;
}

void SysFreeString(BSTR bstr)
{
    if (bstr)
        std::free(block_of(bstr));
}

UINT SysStringByteLen(BSTR bstr)
{
    if (!bstr)
        return 0;
    std::uint32_t count = 0;
    std::memcpy(&count, block_of(bstr), prefix_size);
    return count;
}

UINT SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / sizeof(OLECHAR); }

std::u16string wstring_to_u16(std::wstring_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (const wchar_t wc : text) {
        const std::uint32_t c = static_cast<std::uint32_t>(wc);
        if (c < 0x10000) {
            out.push_back(static_cast<char16_t>(c));
        } else if (c <= 0x10FFFF) {
            const std::uint32_t v = c - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            out.push_back(u'\uFFFD');
        }
    }
    return out;
}

std::wstring u16_to_wstring(std::u16string_view text)
{
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint32_t u = text[i];
        if (is_high_surrogate(u) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            const std::uint32_t low = text[++i];
            out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00)));
        } else {
            out.push_back(static_cast<wchar_t>(u));
        }
    }
    return out;
}

BSTR bstr_from_wstring(std::wstring_view text)
{
    const std::u16string units = wstring_to_u16(text);
    if (units.size() > std::numeric_limits<UINT>::max())
        return nullptr;
    return SysAllocStringLen(units.data(), static_cast<UINT>(units.size()));
}

std::wstring olestr_to_wstring(const OLECHAR* text, std::size_t length)
{
    if (!text)
        return {};
    return u16_to_wstring(std::u16string_view(text, length));
}

std::wstring bstr_to_wstring(BSTR bstr) { return olestr_to_wstring(bstr, SysStringLen(bstr)); }
