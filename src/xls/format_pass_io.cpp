// Implements format_pass_io.h.
// Layer xls; it may use base and xls/cfb.

#include "xls/format_pass_io.h"

#include <algorithm>
#include <cstring>

namespace xls_engi_io {

// ---- windowed_stream --------------------------------------------------------

void windowed_stream::throw_if_failed() const
{
    // m_failed is set only when a flush's write throws. From then on every public call rethrows
    // that same exception, so a stream that lost bytes cannot quietly be used again.
    if (m_failed)
        std::rethrow_exception(m_failed);
}

void windowed_stream::flush()
{
    throw_if_failed();
    // An empty dirty range (from equal to to) means no byte of the window changed since the last
    // flush.
    if (m_dirty_from == m_dirty_to)
        return;
    const std::size_t from = m_dirty_from;
    const std::size_t n = m_dirty_to - m_dirty_from;
    // The range is cleared before writing, so a write that throws leaves nothing queued; m_failed
    // records the failure instead.
    m_dirty_from = m_dirty_to = 0;
    try {
        m_stream->seek(m_window_at + from);
        m_stream->write(m_window.data() + from, n);
    } catch (...) {
        m_failed = std::current_exception();
        throw;
    }
}

void windowed_stream::fill(std::uint64_t position)
{
    flush();
    // Marked invalid before the read, so a read that throws leaves no stale window behind.
    m_window_valid = false;
    m_window.resize(window_size);
    std::size_t got = 0;
    try {
        m_stream->seek(position);
        got = m_stream->read(m_window.data(), m_window.size());
    } catch (...) {
        m_window.clear();
        throw;
    }
    // A read that stops at the stream's end shortens the window. For example, a 20 000-byte stream
    // filled at 16 384 holds 3 616 bytes.
    m_window.resize(got);
    m_window_at = position;
    m_window_valid = true;
}

std::uint64_t windowed_stream::size()
{
    throw_if_failed();
    return m_stream->size();
}

std::size_t windowed_stream::read(void* data, std::size_t n)
{
    throw_if_failed();
    if (n > window_size) {
        // Larger than a window: straight from the stream, with what the
        // window holds changed written first.
        flush();
        m_stream->seek(m_position);
        const std::size_t got = m_stream->read(data, n);
        m_position += got;
        return got;
    }
    // Only a request that lies wholly in the window is served from it. With a window at 16 384
    // holding 16 384 bytes, 4 bytes at 32 766 end at 32 770, past 32 768, so the window refills at
    // 32 766.
    const bool inside = m_window_valid && m_position >= m_window_at && m_position + n <= m_window_at + m_window.size();
    if (!inside) {
        // A new window here; what it cannot hold is past the stream's end.
        fill(m_position);
    }
    const std::size_t offset = static_cast<std::size_t>(m_position - m_window_at);
    // Fewer than n bytes come back only when the stream ends inside the freshly filled window.
    const std::size_t got = std::min<std::size_t>(n, m_window.size() - offset);
    if (got > 0)
        std::memcpy(data, m_window.data() + offset, got);
    m_position += got;
    return got;
}

void windowed_stream::write(const void* data, std::size_t n)
{
    throw_if_failed();
    // A write is buffered only where the window already holds those bytes; it never lengthens the
    // window.
    if (m_window_valid && m_position >= m_window_at && m_position + n <= m_window_at + m_window.size()) {
        const std::size_t offset = static_cast<std::size_t>(m_position - m_window_at);
        if (n > 0)
            std::memcpy(m_window.data() + offset, data, n);
        // Two separate writes merge into one range covering both. Unchanged bytes between them are
        // written back as they are.
        if (m_dirty_from == m_dirty_to) {
            m_dirty_from = offset;
            m_dirty_to = offset + n;
        } else {
            m_dirty_from = std::min(m_dirty_from, offset);
            m_dirty_to = std::max(m_dirty_to, offset + n);
        }
        m_position += n;
        return;
    }
    // Outside the window: written through, and the window, which may
    // overlap the bytes, is read again when next needed.
    flush();
    m_window_valid = false;
    m_stream->seek(m_position);
    m_stream->write(data, n);
    m_position += n;
}

// ---- record access ----------------------------------------------------------

bool seek(cfb::io* stream, std::uint64_t position) noexcept
{
    // Anything beyond 32 bits is refused before the stream is touched.
    if (position > UINT32_MAX)
        return false;
    try {
        stream->seek(position);
        // The position is read back, so a seek that lands elsewhere counts as a failure.
        return stream->position() == position;
    } catch (const std::exception&) {
        return false;
    }
}

bool read(cfb::io* stream, void* data, std::uint32_t size) noexcept
{
    try {
        // A short read is a failure too: the caller needs exactly size bytes.
        return stream->read(data, size) == size;
    } catch (const std::exception&) {
        return false;
    }
}

bool read_u16(cfb::io* stream, std::uint16_t& value) noexcept
{
    std::uint8_t b[2];
    if (!read(stream, b, sizeof b))
        return false;
    // BIFF numbers are little-endian: bytes 0x34 0x12 give 0x1234.
    value = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    return true;
}

bool read_u32(cfb::io* stream, std::uint32_t& value) noexcept
{
    std::uint8_t b[4];
    if (!read(stream, b, sizeof b))
        return false;
    value = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return true;
}

bool read_header(cfb::io* stream, record_header& header, std::uint32_t& got) noexcept
{
    std::uint8_t b[record_header_size];
    std::size_t n = 0;
    try {
        n = stream->read(b, sizeof b);
    } catch (const std::exception&) {
        return false;
    }
    got = static_cast<std::uint32_t>(n);
    // The header is filled only from a full 4 bytes. A short read still returns true with got
    // below 4, so the caller can tell the stream's end apart from a failed read.
    if (n == sizeof b) {
        header.type = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
        header.length = static_cast<std::uint16_t>(b[2] | (b[3] << 8));
    }
    return true;
}

bool read_header(cfb::io* stream, record_header& header) noexcept
{
    std::uint32_t got = 0;
    return read_header(stream, header, got) && got == record_header_size;
}

bool write_body(cfb::io* stream, std::uint64_t position, std::uint16_t body_length, std::uint32_t offset,
                const std::uint8_t* data, std::uint32_t size) noexcept
{
    // The sum is 64-bit, so it cannot wrap. Offset 8 with size 16 in a 20-byte body ends at 24 and
    // is refused.
    if (std::uint64_t{offset} + size > body_length)
        return false;
    try {
        const std::uint64_t at = position + record_header_size + offset;
        // Bytes past the stream's end are refused as well, so a write can never lengthen the
        // stream.
        if (at + size > stream->size())
            return false;
        if (!seek(stream, at))
            return false;
        stream->write(data, size);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace xls_engi_io
