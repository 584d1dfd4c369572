// The BIFF reader: a workbook stream of this driver's own making (BIFF5 or
// BIFF8) rebuilt into a workbook, so rows can be added to a file that was
// written before. It reads the globals substream (code page, number formats,
// XFs, sheet positions and names, shared strings:
// workbook_reader_globals.cpp) and then each worksheet's substream
// (workbook_reader_sheet.cpp); a stream that is not such a workbook is refused
// whole. Here: the whole read.
// Layer xls; it may use base and xls/cfb.
#include "xls/workbook_reader.h"

namespace xls {

int workbook::load(std::span<const std::uint8_t> stream, biff_version v, std::unique_ptr<workbook>& out)
{
    auto book = std::make_unique<workbook>(v);
    loaded_globals globals;
    if (const int e = read_globals(stream, v, globals))
        return e;
    for (const auto& [pos, name] : globals.sheets) {
        sheet_loader loader(*book, globals, v);
        if (const int e = loader.load(stream, pos, name))
            return e;
    }
    out = std::move(book);
    return 0;
}

} // namespace xls
