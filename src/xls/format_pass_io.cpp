#include "xls/format_pass_io.h"

#include <algorithm>
#include <cstring>

namespace xls_engi_io {

// ---- windowed_stream --------------------------------------------------------

void windowed_stream::throw_if_failed() const
{
    if (failed_)
        std::rethrow_exception(failed_);
}

void windowed_stream::flush()
{
    throw_if_failed();
    if (dirty_from_ == dirty_to_)
        return;
    const std::size_t from = dirty_from_;
    const std::size_t n = dirty_to_ - dirty_from_;
    dirty_from_ = dirty_to_ = 0;
    try {
        stream_->seek(window_at_ + from);
        stream_->write(window_.data() + from, n);
    } catch (...) {
        failed_ = std::current_exception();
        throw;
    }
}

void windowed_stream::fill(std::uint64_t position)
{
    flush();
    window_valid_ = false;
    window_.resize(window_size);
    std::size_t got = 0;
    try {
        stream_->seek(position);
        got = stream_->read(window_.data(), window_.size());
    } catch (...) {
        window_.clear();
        throw;
    }
    window_.resize(got);
    window_at_ = position;
    window_valid_ = true;
}

std::uint64_t windowed_stream::size()
{
    throw_if_failed();
    return stream_->size();
}

std::size_t windowed_stream::read(void* data, std::size_t n)
{
    throw_if_failed();
    if (n > window_size) {
        // Larger than a window: straight from the stream, with what the
        // window holds changed written first.
        flush();
        stream_->seek(position_);
        const std::size_t got = stream_->read(data, n);
        position_ += got;
        return got;
    }
    const bool inside = window_valid_ && position_ >= window_at_ && position_ + n <= window_at_ + window_.size();
    if (!inside) {
        // A new window here; what it cannot hold is past the stream's end.
        fill(position_);
    }
    const std::size_t offset = static_cast<std::size_t>(position_ - window_at_);
    const std::size_t got = std::min<std::size_t>(n, window_.size() - offset);
    if (got > 0)
        std::memcpy(data, window_.data() + offset, got);
    position_ += got;
    return got;
}

void windowed_stream::write(const void* data, std::size_t n)
{
    throw_if_failed();
    if (window_valid_ && position_ >= window_at_ && position_ + n <= window_at_ + window_.size()) {
        const std::size_t offset = static_cast<std::size_t>(position_ - window_at_);
        if (n > 0)
            std::memcpy(window_.data() + offset, data, n);
        if (dirty_from_ == dirty_to_) {
            dirty_from_ = offset;
            dirty_to_ = offset + n;
        } else {
            dirty_from_ = std::min(dirty_from_, offset);
            dirty_to_ = std::max(dirty_to_, offset + n);
        }
        position_ += n;
        return;
    }
    // Outside the window: written through, and the window, which may
    // overlap the bytes, is read again when next needed.
    flush();
    window_valid_ = false;
    stream_->seek(position_);
    stream_->write(data, n);
    position_ += n;
}

// ---- record access ----------------------------------------------------------

bool seek(cfb::io* stream, std::uint64_t position) noexcept
{
    if (position > UINT32_MAX)
        return false;
    try {
        stream->seek(position);
        return stream->position() == position;
    } catch (const std::exception&) {
        return false;
    }
}

bool read(cfb::io* stream, void* data, std::uint32_t size) noexcept
{
    try {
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
    if (std::uint64_t{offset} + size > body_length)
        return false;
    try {
        const std::uint64_t at = position + record_header_size + offset;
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
