// The MS Excel 2000 (BIFF8) engine and its walk over the workbook globals.
#include "common/xls_engi.h"

#include "TK/tk_except.h"
#include "TK/tk_trace.h"
#include "common/xls_engi_io.h"

#include <vector>

using namespace xls_engi_io;

namespace {

// XF 16, the header format: font 3 (the fourth FONT record, made bold by the
// font patch; a font index of 4 is never valid, the format skips it), General,
// locked, centred both ways, thin automatic borders all round, solid silver fill.
constexpr std::array<std::uint8_t, 20> header_xf = {
    0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x12, 0x00, 0x00, 0x78,
    0x11, 0x11, 0x40, 0x20, 0x40, 0x20, 0x00, 0x04, 0x16, 0x20
};

// The default and data cell formats: font 0, General, locked, vertically
// centred; borders and fill stay as they are.
constexpr std::array<std::uint8_t, 10> regular_xf = {
    0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x10, 0x00, 0x00, 0x10
};

} // namespace

xls_engine_80::xls_engine_80()
    : xls_engine(L"Excel 2000", L"Excel 8.0;",
                 "Destination spreadsheet will be saved in MS Excel 2000 format.\n"
                 "You will not be able to open it with earlier versions of MS Excel.",
                 0xFFFF, 16)
{
    tk_trace(2, "xls_engine_80::ctor");
}

xls_template_bytes xls_engine_80::get_template() const
{
    return xls_template_bytes(xls_template_80, xls_template_size);
}

void xls_engine_80::patch_stream(IStream* stream) const
{
    // The data cells of a BIFF8 workbook use XF 21 to 23 only.
    constexpr int last_data_xf_number = 24;

    std::uint64_t position = 0;
    tk_trace(1, "Current position: %llX", static_cast<unsigned long long>(position));
    TK_ASSERT(seek(stream, position));
    int fonts = 0;
    int xfs = 0;
    std::vector<std::uint32_t> sheets;
    for (;;) {
        record_header header;
        std::uint32_t got = 0;
        TK_ASSERT(read_header(stream, header, got));
        if (got < record_header_size) {
            tk_trace(2, "The end of Stream was reached");
            break;
        }
        tk_trace(1, "BIFF record: (%02X, %02X)", header.type, header.length);
        // The BOUNDSHEETs come in one run at the end of the globals.
        if (!sheets.empty() && header.type != rt_boundsheet)
            break;
        if (header.type == rt_font && ++fonts == header_font_number) {
            tk_trace(2, "Got font descr. #3 (offset=%llX)", static_cast<unsigned long long>(position));
            TK_ASSERT(write_body(stream, position, header.length, header_font));
        } else if (header.type == rt_xf) {
            ++xfs;
            if (xfs == header_xf_number) {
                tk_trace(2, "Got header XF (offset=%llX)", static_cast<unsigned long long>(position));
                TK_ASSERT(write_body(stream, position, header.length, with_wrap(header_xf, wrap_text())));
            } else if (xfs == default_xf_number || (xfs >= first_data_xf_number && xfs <= last_data_xf_number)) {
                tk_trace(2, "Got regular XF (offset=%llX)", static_cast<unsigned long long>(position));
                TK_ASSERT(write_body(stream, position, header.length, with_wrap(regular_xf, wrap_text())));
            }
        } else if (header.type == rt_boundsheet) {
            std::uint32_t sheet = 0;
            TK_ASSERT(header.length >= 4 && read_u32(stream, sheet));
            tk_trace(2, "Got sheet offset=%X", sheet);
            sheets.push_back(sheet);
        }
        position += record_header_size + header.length;
        tk_trace(1, "Current position: %llX", static_cast<unsigned long long>(position));
        TK_ASSERT(seek(stream, position));
    }
    for (const std::uint32_t sheet : sheets)
        patch_sheet(stream, sheet);
}
