// The byte-level pieces of the compound-file format that both the loader
// (stg_file.cpp) and the table writer (stg_file_commit.cpp) use: the
// header's signature and DIFAT size, little-endian fields, class ids, and
// the FAT form of a sector chain. Internal to the storage layer.
#pragma once

#include "platform/storage/stg_file.h"
#include "TK/tk_assert.h"

#include <unicode/uchar.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace stg_detail {

inline constexpr BYTE signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
inline constexpr unsigned header_difat_entries = 109;

inline std::uint16_t get16(const BYTE* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t get32(const BYTE* p)
{
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}
inline std::uint64_t get64(const BYTE* p) { return std::uint64_t{get32(p)} | (std::uint64_t{get32(p + 4)} << 32); }
inline void put16(BYTE* p, std::uint16_t v)
{
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}
inline void put32(BYTE* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
inline void put64(BYTE* p, std::uint64_t v)
{
    put32(p, static_cast<std::uint32_t>(v));
    put32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

inline std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

inline char16_t upper(char16_t unit)
{
    if (unit >= 0xD800 && unit <= 0xDFFF) return unit;
    const UChar32 mapped = u_toupper(static_cast<UChar32>(unit));
    return mapped <= 0xFFFF ? static_cast<char16_t>(mapped) : unit;
}

inline CLSID get_clsid(const BYTE* p)
{
    CLSID id{};
    id.Data1 = get32(p);
    id.Data2 = get16(p + 4);
    id.Data3 = get16(p + 6);
    std::memcpy(id.Data4, p + 8, 8);
    return id;
}

inline void put_clsid(BYTE* p, const CLSID& id)
{
    put32(p, id.Data1);
    put16(p + 4, id.Data2);
    put16(p + 6, id.Data3);
    std::memcpy(p + 8, id.Data4, 8);
}

// Links a chain into a FAT (or mini FAT).
inline void link_chain(std::vector<std::uint32_t>& table, const std::vector<std::uint32_t>& chain)
{
    for (std::size_t i = 0; i < chain.size(); ++i) {
        TK_INVARIANT(chain[i] < table.size());
        table[chain[i]] = i + 1 < chain.size() ? chain[i + 1] : ENDOFCHAIN;
    }
}

inline std::vector<BYTE> table_bytes(const std::vector<std::uint32_t>& table)
{
    std::vector<BYTE> bytes(table.size() * 4);
    for (std::size_t i = 0; i < table.size(); ++i) put32(bytes.data() + 4 * i, table[i]);
    return bytes;
}

} // namespace stg_detail
