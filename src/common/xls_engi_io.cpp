/*
 * Puts one in-memory window over an IStream: Read is served from the window, and Write changes it
 * while tracking one dirty span that is written back before the window is refilled or the stream
 * is used directly. The first failed write-back is kept in failed_ and returned by every later
 * flush, Read and Write. Seek only moves the wrapper's own position, and each underlying operation
 * seeks to it first. The record helpers read little-endian BIFF headers and fields and overwrite
 * part of a record body in place.
 */
#include "common/xls_engi_io.h"

#include <algorithm>
#include <cstring>

namespace xls_engi_io {

// ---- windowed_stream --------------------------------------------------------

HRESULT windowed_stream::flush() noexcept
{
    if (FAILED(failed_))
        return failed_;
    if (dirty_from_ == dirty_to_)
        return S_OK;
    const std::size_t n = dirty_to_ - dirty_from_;
    ULARGE_INTEGER now{};
    ULONG written = 0;
    // Dirty offsets are relative to the window: with the window at 0x200 and a dirty span of 16 to
    // 36, 20 bytes are written at 0x210.
    HRESULT hr = stream_->Seek(LARGE_INTEGER{static_cast<LONGLONG>(window_at_ + dirty_from_)}, STREAM_SEEK_SET, &now);
    if (SUCCEEDED(hr))
        hr = stream_->Write(window_.data() + dirty_from_, static_cast<ULONG>(n), &written);
    if (SUCCEEDED(hr) && written != n)
        hr = STG_E_WRITEFAULT;
    // Cleared even on failure; failed_ keeps the error instead.
    dirty_from_ = dirty_to_ = 0;
    if (FAILED(hr))
        failed_ = hr;
    return hr;
}

HRESULT windowed_stream::fill(std::uint64_t position) noexcept
{
    // Flushed first, or the old window's changed bytes would be lost when the buffer is read over.
    const HRESULT hr = flush();
    if (FAILED(hr))
        return hr;
    window_valid_ = false;
    window_.resize(window_size);
    ULARGE_INTEGER now{};
    ULONG got = 0;
    HRESULT read = stream_->Seek(LARGE_INTEGER{static_cast<LONGLONG>(position)}, STREAM_SEEK_SET, &now);
    if (SUCCEEDED(read))
        read = stream_->Read(window_.data(), static_cast<ULONG>(window_.size()), &got);
    if (FAILED(read)) {
        window_.clear();
        return read;
    }
    // Near the end of the stream the read is short and the window shrinks to what exists; its size
    // then bounds every inside test.
    window_.resize(got);
    window_at_ = position;
    window_valid_ = true;
    return S_OK;
}

HRESULT windowed_stream::size(std::uint64_t& out) noexcept
{
    ULARGE_INTEGER end{};
    const HRESULT hr = stream_->Seek(LARGE_INTEGER{0}, STREAM_SEEK_END, &end);
    // Moves only the underlying stream; position_ is unchanged, and every later I/O seeks again.
    out = end.QuadPart;
    return hr;
}

HRESULT windowed_stream::Read(void* pv, ULONG cb, ULONG* pcbRead)
{
    if (pcbRead)
        *pcbRead = 0;
    if (FAILED(failed_))
        return failed_;
    if (cb > window_size) {
        // Larger than a window: straight from the stream, with what the
        // window holds changed written first.
        HRESULT hr = flush();
        ULARGE_INTEGER now{};
        ULONG got = 0;
        if (SUCCEEDED(hr))
            hr = stream_->Seek(LARGE_INTEGER{static_cast<LONGLONG>(position_)}, STREAM_SEEK_SET, &now);
        if (SUCCEEDED(hr))
            hr = stream_->Read(pv, cb, &got);
        if (FAILED(hr))
            return hr;
        position_ += got;
        if (pcbRead)
            *pcbRead = got;
        return S_OK;
    }
    // The whole request must lie in the window; a partial overlap refills starting at position_.
    const bool inside = window_valid_ && position_ >= window_at_ &&
                        position_ + cb <= window_at_ + window_.size();
    if (!inside) {
        // A new window here; what it cannot hold is past the stream's end.
        const HRESULT hr = fill(position_);
        if (FAILED(hr))
            return hr;
    }
    const std::size_t offset = static_cast<std::size_t>(position_ - window_at_);
    // After a refill near the end, the window can be shorter than cb: with 6 bytes left, a read of
    // 10 returns 6 with S_OK.
    const ULONG n = static_cast<ULONG>(std::min<std::size_t>(cb, window_.size() - offset));
    if (n > 0)
        std::memcpy(pv, window_.data() + offset, n);
    position_ += n;
    if (pcbRead)
        *pcbRead = n;
    return S_OK;
}

HRESULT windowed_stream::Write(const void* pv, ULONG cb, ULONG* pcbWritten)
{
    if (pcbWritten)
        *pcbWritten = 0;
    if (FAILED(failed_))
        return failed_;
    // Only a write that fits wholly inside the window goes into it; the window never grows, so
    // writes past its end go through.
    if (window_valid_ && position_ >= window_at_ && position_ + cb <= window_at_ + window_.size()) {
        const std::size_t offset = static_cast<std::size_t>(position_ - window_at_);
        if (cb > 0)
            std::memcpy(window_.data() + offset, pv, cb);
        // Two writes merge into one span covering both: dirty 10 to 14 plus 4 bytes at 30 gives 10
        // to 34, and the bytes in between are written back unchanged.
        if (dirty_from_ == dirty_to_) {
            dirty_from_ = offset;
            dirty_to_ = offset + cb;
        } else {
            dirty_from_ = std::min(dirty_from_, offset);
            dirty_to_ = std::max(dirty_to_, offset + cb);
        }
        position_ += cb;
        if (pcbWritten)
            *pcbWritten = cb;
        return S_OK;
    }
    // Outside the window: written through, and the window, which may
    // overlap the bytes, is read again when next needed.
    HRESULT hr = flush();
    if (FAILED(hr))
        return hr;
    // Bytes written through may lie inside the window, which would then be stale.
    window_valid_ = false;
    ULARGE_INTEGER now{};
    ULONG written = 0;
    hr = stream_->Seek(LARGE_INTEGER{static_cast<LONGLONG>(position_)}, STREAM_SEEK_SET, &now);
    if (SUCCEEDED(hr))
        hr = stream_->Write(pv, cb, &written);
    if (FAILED(hr))
        return hr;
    // Advances by what was written, which may be less than cb.
    position_ += written;
    if (pcbWritten)
        *pcbWritten = written;
    return S_OK;
}

HRESULT windowed_stream::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition)
{
    std::int64_t base = 0;
    if (dwOrigin == STREAM_SEEK_CUR) {
        base = static_cast<std::int64_t>(position_);
    } else if (dwOrigin == STREAM_SEEK_END) {
        std::uint64_t end = 0;
        const HRESULT hr = size(end);
        if (FAILED(hr))
            return hr;
        base = static_cast<std::int64_t>(end);
    } else if (dwOrigin != STREAM_SEEK_SET) {
        return STG_E_INVALIDFUNCTION;
    }
    const std::int64_t target = base + dlibMove.QuadPart;
    if (target < 0)
        return STG_E_INVALIDFUNCTION;
    // A position past the end is allowed; a Read there returns zero bytes.
    position_ = static_cast<std::uint64_t>(target);
    if (plibNewPosition)
        plibNewPosition->QuadPart = position_;
    return S_OK;
}

HRESULT windowed_stream::SetSize(ULARGE_INTEGER libNewSize)
{
    const HRESULT hr = flush();
    if (FAILED(hr))
        return hr;
    // A new size may cut into the window.
    window_valid_ = false;
    return stream_->SetSize(libNewSize);
}

HRESULT windowed_stream::Commit(DWORD grfCommitFlags)
{
    const HRESULT hr = flush();
    if (FAILED(hr))
        return hr;
    return stream_->Commit(grfCommitFlags);
}

HRESULT windowed_stream::Stat(STATSTG* pstatstg, DWORD grfStatFlag)
{
    return stream_->Stat(pstatstg, grfStatFlag);
}

// ---- record access ----------------------------------------------------------

bool seek(IStream* stream, std::uint64_t position) noexcept
{
    // Positions beyond 32 bits are refused, and the stream must report the requested position
    // back.
    if (position > UINT32_MAX)
        return false;
    ULARGE_INTEGER now{};
    return SUCCEEDED(stream->Seek(LARGE_INTEGER{static_cast<LONGLONG>(position)}, STREAM_SEEK_SET, &now)) &&
           now.QuadPart == position;
}

bool read(IStream* stream, void* data, std::uint32_t size) noexcept
{
    ULONG got = 0;
    return SUCCEEDED(stream->Read(data, size, &got)) && got == size;
}

bool read_u16(IStream* stream, std::uint16_t& value) noexcept
{
    std::uint8_t b[2];
    if (!read(stream, b, sizeof b))
        return false;
    value = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    return true;
}

bool read_u32(IStream* stream, std::uint32_t& value) noexcept
{
    std::uint8_t b[4];
    if (!read(stream, b, sizeof b))
        return false;
    // b[3] is widened before the shift so that a byte of 0x80 or more does not overflow an int.
    value = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return true;
}

bool read_header(IStream* stream, record_header& header, std::uint32_t& got) noexcept
{
    std::uint8_t b[record_header_size];
    ULONG n = 0;
    if (FAILED(stream->Read(b, sizeof b, &n)))
        return false;
    got = n;
    // At the end of the stream this returns true with got below the header size and the header
    // untouched; callers test got.
    if (n == sizeof b) {
        header.type = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
        header.length = static_cast<std::uint16_t>(b[2] | (b[3] << 8));
    }
    return true;
}

bool read_header(IStream* stream, record_header& header) noexcept
{
    std::uint32_t got = 0;
    // Here a short header is a failure.
    return read_header(stream, header, got) && got == record_header_size;
}

bool write_body(IStream* stream, std::uint64_t position, std::uint16_t body_length, std::uint32_t offset,
                const std::uint8_t* data, std::uint32_t size) noexcept
{
    // Summed in 64 bits so offset plus size cannot wrap: with body_length 20, offset 16 and size
    // 8, the write is refused.
    if (std::uint64_t{offset} + size > body_length)
        return false;
    ULARGE_INTEGER end{};
    if (FAILED(stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_END, &end)))
        return false;
    const std::uint64_t at = position + record_header_size + offset;
    // Never extends the stream.
    if (at + size > end.QuadPart)
        return false;
    if (!seek(stream, at))
        return false;
    ULONG written = 0;
    return SUCCEEDED(stream->Write(data, size, &written)) && written == size;
}

} // namespace xls_engi_io
