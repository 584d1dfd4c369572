#include "common/xls_engi_io.h"

namespace xls_engi_io {

bool seek(IStream* stream, std::uint64_t position) noexcept
{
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
    if (n == sizeof b) {
        header.type = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
        header.length = static_cast<std::uint16_t>(b[2] | (b[3] << 8));
    }
    return true;
}

bool read_header(IStream* stream, record_header& header) noexcept
{
    std::uint32_t got = 0;
    return read_header(stream, header, got) && got == record_header_size;
}

bool write_body(IStream* stream, std::uint64_t position, std::uint16_t body_length, std::uint32_t offset,
                const std::uint8_t* data, std::uint32_t size) noexcept
{
    if (std::uint64_t{offset} + size > body_length)
        return false;
    ULARGE_INTEGER end{};
    if (FAILED(stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_END, &end)))
        return false;
    const std::uint64_t at = position + record_header_size + offset;
    if (at + size > end.QuadPart)
        return false;
    if (!seek(stream, at))
        return false;
    ULONG written = 0;
    return SUCCEEDED(stream->Write(data, size, &written)) && written == size;
}

} // namespace xls_engi_io
