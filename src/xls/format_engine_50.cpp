// The MS Excel 5.0 (BIFF5) engine: its names, its empty workbook and the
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
constexpr std::array<std::uint8_t, 16> header_xf = {0x03, 0x00, 0x00, 0x00, 0x09, 0x00, 0x12, 0x70,
                                                    0x16, 0x20, 0x41, 0x80, 0x49, 0x80, 0x40, 0x20};
static_assert(header_xf[0] == xls::font_header);

// The default and data cell formats: font 0, General, locked, vertically
// centred; borders and fill stay as they are.
constexpr std::array<std::uint8_t, 10> regular_xf = {0x00, 0x00, 0x00, 0x00, 0x09, 0x00, 0x10, 0x10, 0xC0, 0x20};

} // namespace

xls_engine_50::xls_engine_50()
    : xls_engine(xls::biff_version::biff5, u"Excel 5.0",
                 "Destination spreadsheet will be saved in MS Excel 5.0 format.\n"
                 "All strings will be cut to 255 symbols.",
                 0x3FFF, 12)
{
    tk_trace(2, "xls_engine_50::ctor");
}

xls_template_bytes xls_engine_50::get_template() const
{
    return xls_template_bytes(xls_template_50, xls_template_size);
}

void xls_engine_50::patch_stream(cfb::io* stream) const
{
    // The plain data formats are xls::xf_data to xls::xf_data_last, as in
    // Excel 2000; the date formats after them keep their number formats.
    patch_globals(stream, {header_xf, regular_xf, false});
}
