// The byte-level pieces of the compound-file format that both the loader
// (compound_file.cpp) and the table writer (compound_file_commit.cpp) use: the
// header's signature and DIFAT size, little-endian fields, class ids, and
// the FAT form of a sector chain. Internal to the storage layer.
// Layer xls/cfb; it may use base.
#pragma once

#include "base/invariant.h"
#include "xls/cfb/compound_file.h"

#include <unicode/uchar.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace stg_detail {

inline constexpr std::uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
inline constexpr unsigned header_difat_entries = 109;

inline std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t get32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
inline std::uint64_t get64(const std::uint8_t* p)
{
    return std::uint64_t{get32(p)} | (std::uint64_t{get32(p + 4)} << 32);
}
inline void put16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put64(std::uint8_t* p, std::uint64_t v)
{
    put32(p, static_cast<std::uint32_t>(v));
    put32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

inline std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

inline char16_t upper(char16_t unit)
{
    if (unit >= 0xD800 && unit <= 0xDFFF)
        return unit;
    const UChar32 mapped = u_toupper(static_cast<UChar32>(unit));
    return mapped <= 0xFFFF ? static_cast<char16_t>(mapped) : unit;
}

inline cfb::class_id get_clsid(const std::uint8_t* p)
{
    cfb::class_id id{};
    std::memcpy(id.data(), p, id.size());
    return id;
}

inline void put_clsid(std::uint8_t* p, const cfb::class_id& id) { std::memcpy(p, id.data(), id.size()); }

// Links a chain into a FAT (or mini FAT).
inline void link_chain(std::vector<std::uint32_t>& table, const std::vector<std::uint32_t>& chain)
{
    for (std::size_t i = 0; i < chain.size(); ++i) {
        TK_INVARIANT(chain[i] < table.size());
        table[chain[i]] = i + 1 < chain.size() ? chain[i + 1] : ENDOFCHAIN;
    }
}

inline std::vector<std::uint8_t> table_bytes(const std::vector<std::uint32_t>& table)
{
    std::vector<std::uint8_t> bytes(table.size() * 4);
    for (std::size_t i = 0; i < table.size(); ++i)
        put32(bytes.data() + 4 * i, table[i]);
    return bytes;
}

} // namespace stg_detail
