// The format patcher over arbitrary workbook streams. The first byte picks the
// engine (bit 0: Excel 2000) and wrap text (bit 1); the rest is the stream.
//
// Whatever the bytes, the walk must end, raise nothing but xls_patch_error
// (a workbook it does not recognise), and leave the stream exactly as long as
// it was. The stream is the tests' in-memory one, which grows when written
// past its end as a file's stream does, so such a write would show.
#include "unit/xls/biff_build.h"
#include "xls/format_engine.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static xls_engine_50 engine_50;
    static xls_engine_80 engine_80;
    xls_engine& engine = (data[0] & 1) ? static_cast<xls_engine&>(engine_80) : engine_50;
    engine.set_wrap_text((data[0] & 2) != 0);

    xls_test::mem_stream stream(xls_test::bytes(data + 1, data + size));
    try {
        engine.patch_stream(&stream);
    } catch (const xls_patch_error&) {
        // A workbook the patcher does not recognise: refused, as it should be.
    }
    if (stream.data().size() != size - 1)
        std::abort();
    return 0;
}
