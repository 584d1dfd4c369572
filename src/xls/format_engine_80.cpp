// The MS Excel 2000 (BIFF8) engine: its names, its empty workbook and the
// formats its walk over the workbook globals writes.
// Layer xls; it may use base and xls/cfb.
#include "xls/format_engine.h"

#include "base/trace.h"
#include "xls/layout.h"

#include <array>
#include <cstdint>

namespace {

// The header format (xls::xf_header): the header font (xls::font_header, the
// fourth FONT record, made bold by the font patch), General,
// locked, centred both ways, thin automatic borders all round, solid silver fill.
constexpr std::array<std::uint8_t, 20> header_xf = {0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x12, 0x00, 0x00, 0x78,
                                                    0x11, 0x11, 0x40, 0x20, 0x40, 0x20, 0x00, 0x04, 0x16, 0x20};
static_assert(header_xf[0] == xls::font_header);

// The default and data cell formats: font 0, General, locked, vertically
// centred; borders and fill stay as they are.
constexpr std::array<std::uint8_t, 10> regular_xf = {0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x10, 0x00, 0x00, 0x10};

} // namespace

xls_engine_80::xls_engine_80()
    : xls_engine(xls::biff_version::biff8, u"Excel 2000",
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

void xls_engine_80::patch_stream(cfb::io* stream) const
{
    // The plain data cells use xls::xf_data to xls::xf_data_last; the date
    // formats after them keep their number formats.
    patch_globals(stream, {header_xf, regular_xf, true});
}
