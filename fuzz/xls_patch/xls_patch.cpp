// The format patcher over arbitrary workbook streams. The first byte picks the
// engine (bit 0: Excel 2000) and wrap text (bit 1); the rest is the stream.
//
// Whatever the bytes, the walk must end, raise nothing but the toolkit's
// internal error, and leave the stream exactly as long as it was.
#include "TK/tk_except.h"
#include "common/xls_engi.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// An IStream over a byte vector that grows when written past its end, as
// a file's stream does, so that a write past the end would show.
class byte_stream : public IStream {
public:
    explicit byte_stream(std::vector<std::uint8_t> data) : m_data(std::move(data)) {}
    ~byte_stream() override = default;

    std::size_t size() const { return m_data.size(); }

    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        const std::size_t n = m_pos >= m_data.size() ? 0 : std::min<std::size_t>(cb, m_data.size() - m_pos);
        if (n) std::memcpy(pv, m_data.data() + m_pos, n);
        m_pos += n;
        if (pcbRead) *pcbRead = static_cast<ULONG>(n);
        return S_OK;
    }
    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override
    {
        if (m_pos + cb > m_data.size()) m_data.resize(m_pos + cb);
        std::memcpy(m_data.data() + m_pos, pv, cb);
        m_pos += cb;
        if (pcbWritten) *pcbWritten = cb;
        return S_OK;
    }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* now) override
    {
        const LONGLONG base = origin == STREAM_SEEK_SET ? 0
                              : origin == STREAM_SEEK_CUR ? static_cast<LONGLONG>(m_pos)
                                                          : static_cast<LONGLONG>(m_data.size());
        if (base + move.QuadPart < 0) return STG_E_INVALIDFUNCTION;
        m_pos = static_cast<std::size_t>(base + move.QuadPart);
        if (now) now->QuadPart = m_pos;
        return S_OK;
    }
    HRESULT SetSize(ULARGE_INTEGER) override { return STG_E_INVALIDFUNCTION; }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Stat(STATSTG* st, DWORD) override
    {
        *st = STATSTG{};
        st->type = STGTY_STREAM;
        st->cbSize.QuadPart = m_data.size();
        return S_OK;
    }

private:
    std::vector<std::uint8_t> m_data;
    std::size_t m_pos = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static xls_engine_50 engine_50;
    static xls_engine_80 engine_80;
    xls_engine& engine = (data[0] & 1) ? static_cast<xls_engine&>(engine_80) : engine_50;
    engine.set_wrap_text((data[0] & 2) != 0);

    byte_stream stream(std::vector<std::uint8_t>(data + 1, data + size));
    try {
        engine.patch_stream(&stream);
    } catch (const xls_patch_error&) {
        // A workbook the patcher does not recognise: refused, as it should be.
    }
    if (stream.size() != size - 1)
        std::abort();
    return 0;
}
