// Stream access and record bytes shared by the walks of both formats.
//
// The helpers never throw (a failure of the stream underneath included):
// each answers whether its step worked, and the walk
// turns a false into an internal error at the line of that step, so that a
// bug report names the step that met an unexpected file.
// Layer xls; it may use base and xls/cfb.
#pragma once

#include "xls/cfb/streams.h"
#include "xls/layout.h"

#include <array>
#include <cstdint>
#include <exception>
#include <vector>

namespace xls_engi_io {

// Record types, the record header's size, which records are cells and which
// FONT and XF slots are patched: see xls/layout.h.
using xls::is_cell_record;
using xls::record_header_size;
namespace rec = xls::rec;

// A stream seen through a window of its bytes, for the patcher's walk of
// many small reads and writes: reads are served from the window (one read
// of the stream fills it), writes inside the window change it and are
// written back as one write of the changed range, before the window moves
// on and at flush(). A write outside the window goes through at once.
//
// Whoever made it calls flush() before committing: a write still in the
// window is not in the stream.
class windowed_stream final : public cfb::io {
public:
    static constexpr std::size_t window_size = 16 * 1024;

    explicit windowed_stream(cfb::io* stream) noexcept : m_stream(stream) {}
    windowed_stream(const windowed_stream&) = delete;
    windowed_stream& operator=(const windowed_stream&) = delete;
    ~windowed_stream() override = default;

    // Writes the changed range of the window; the first failure is kept and
    // thrown again by every later call.
    void flush();

    std::size_t read(void* data, std::size_t n) override;
    void write(const void* data, std::size_t n) override;
    void seek(std::uint64_t position) override { m_position = position; }
    std::uint64_t position() const override { return m_position; }
    std::uint64_t size() override;

private:
    // Makes the window start at `position` (flushing it first).
    void fill(std::uint64_t position);
    void throw_if_failed() const;

    cfb::io* m_stream;
    std::uint64_t m_position = 0; // the seek position
    std::vector<std::uint8_t> m_window;
    std::uint64_t m_window_at = 0; // stream position of m_window[0]
    bool m_window_valid = false;
    std::size_t m_dirty_from = 0, m_dirty_to = 0; // changed range of m_window, empty when equal
    std::exception_ptr m_failed;
};

struct record_header {
    std::uint16_t type = 0;
    std::uint16_t length = 0;
};

// Positions are 64-bit so that sums of lying offsets cannot wrap around;
// anything past the 32-bit range of BIFF positions is refused.
bool seek(cfb::io* stream, std::uint64_t position) noexcept;
// Reads exactly size bytes at the current position.
bool read(cfb::io* stream, void* data, std::uint32_t size) noexcept;
bool read_u16(cfb::io* stream, std::uint16_t& value) noexcept;
bool read_u32(cfb::io* stream, std::uint32_t& value) noexcept;
// Reads a record header; fewer than 4 bytes left gives got < 4 and true.
bool read_header(cfb::io* stream, record_header& header, std::uint32_t& got) noexcept;
// Reads a whole record header: false also when the stream ends first.
bool read_header(cfb::io* stream, record_header& header) noexcept;

// Writes size bytes into the body of the record at position, offset bytes
// after the body's start. Refused (false) when the bytes would not lie inside
// the body or inside the stream: the patcher never moves a record boundary
// and never changes a stream's length.
bool write_body(cfb::io* stream, std::uint64_t position, std::uint16_t body_length, std::uint32_t offset,
                const std::uint8_t* data, std::uint32_t size) noexcept;

template <std::size_t N>
bool write_body(cfb::io* stream, std::uint64_t position, std::uint16_t body_length,
                const std::array<std::uint8_t, N>& data) noexcept
{
    return write_body(stream, position, body_length, 0, data.data(), static_cast<std::uint32_t>(N));
}

// The header font: 10 points, bold, automatic colour, no escapement or
// underline, Swiss family. Character set and name stay.
constexpr std::array<std::uint8_t, 12> header_font = {0xC8, 0x00, 0x01, 0x00, 0xFF, 0x7F,
                                                      0xBC, 0x02, 0x00, 0x00, 0x00, 0x02};
static_assert((header_font[0] | header_font[1] << 8) == xls::font_height);
static_assert((header_font[6] | header_font[7] << 8) == xls::font_weight_bold);

// Byte 6 of both cell formats holds the alignment, the wrap bit included.
constexpr std::size_t alignment_byte = 6;
constexpr std::uint8_t wrap_bit = 0x08;

} // namespace xls_engi_io
