// Stream access and record bytes shared by the walks of both formats.
//
// The helpers never throw: each answers whether its step worked, and the walk
// turns a false into an internal error at the line of that step, so that a
// bug report names the step that met an unexpected file.
#pragma once

#include "platform/storage/storage.h"

#include <array>
#include <cstdint>

namespace xls_engi_io {

// BIFF record types the walks look at.
constexpr std::uint16_t rt_eof = 0x000A;
constexpr std::uint16_t rt_font = 0x0031;
constexpr std::uint16_t rt_boundsheet = 0x0085;
constexpr std::uint16_t rt_dbcell = 0x00D7;
constexpr std::uint16_t rt_xf = 0x00E0;
constexpr std::uint16_t rt_index = 0x020B;
constexpr std::uint16_t rt_bof = 0x0809;

constexpr std::uint32_t record_header_size = 4;

// Records of a single cell (or a run of cells) that begin with row, column
// and XF index. Only these may take the header format.
constexpr bool is_cell_record(std::uint16_t type) noexcept
{
    switch (type) {
    case 0x0006:  // FORMULA
    case 0x00BD:  // MULRK
    case 0x00BE:  // MULBLANK
    case 0x00D6:  // RSTRING
    case 0x00FD:  // LABELSST
    case 0x0201:  // BLANK
    case 0x0203:  // NUMBER
    case 0x0204:  // LABEL
    case 0x0205:  // BOOLERR
    case 0x027E:  // RK
        return true;
    default:
        return false;
    }
}

struct record_header {
    std::uint16_t type = 0;
    std::uint16_t length = 0;
};

// Which FONT becomes the header font, which XF the header format and which
// XF the default cell format (counted from 1, as the walks count records).
constexpr int header_font_number = 4;
constexpr int default_xf_number = 16;
constexpr int header_xf_number = 17;
constexpr int first_data_xf_number = 22;

// Positions are 64-bit so that sums of lying offsets cannot wrap around;
// anything past the 32-bit range of BIFF positions is refused.
bool seek(IStream* stream, std::uint64_t position) noexcept;
// Reads exactly size bytes at the current position.
bool read(IStream* stream, void* data, std::uint32_t size) noexcept;
bool read_u16(IStream* stream, std::uint16_t& value) noexcept;
bool read_u32(IStream* stream, std::uint32_t& value) noexcept;
// Reads a record header; fewer than 4 bytes left gives got < 4 and true.
bool read_header(IStream* stream, record_header& header, std::uint32_t& got) noexcept;
// Reads a whole record header: false also when the stream ends first.
bool read_header(IStream* stream, record_header& header) noexcept;

// Writes size bytes into the body of the record at position, offset bytes
// after the body's start. Refused (false) when the bytes would not lie inside
// the body or inside the stream: the patcher never moves a record boundary
// and never changes a stream's length.
bool write_body(IStream* stream, std::uint64_t position, std::uint16_t body_length, std::uint32_t offset,
                const std::uint8_t* data, std::uint32_t size) noexcept;

template <std::size_t N>
bool write_body(IStream* stream, std::uint64_t position, std::uint16_t body_length,
                const std::array<std::uint8_t, N>& data) noexcept
{
    return write_body(stream, position, body_length, 0, data.data(), static_cast<std::uint32_t>(N));
}

// The header font: 10 points, bold, automatic colour, no escapement or
// underline, Swiss family. Character set and name stay.
constexpr std::array<std::uint8_t, 12> header_font = {0xC8, 0x00, 0x01, 0x00, 0xFF, 0x7F,
                                                      0xBC, 0x02, 0x00, 0x00, 0x00, 0x02};

// Byte 6 of both cell formats holds the alignment, the wrap bit included.
constexpr std::size_t alignment_byte = 6;
constexpr std::uint8_t wrap_bit = 0x08;

} // namespace xls_engi_io
