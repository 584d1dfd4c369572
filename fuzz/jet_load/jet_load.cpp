// Workbook streams read back by the Excel driver when it reopens a file:
// the first byte picks the format (odd: BIFF8), the rest is the stream. What
// loads must also take a row and render again.
#include "xls/workbook.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace {

class null_sink : public xls::workbook::sink {
public:
    bool write(const void*, std::size_t) override { return true; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const auto version = (data[0] & 1) ? xls::biff_version::biff8 : xls::biff_version::biff5;
    std::unique_ptr<xls::workbook> book;
    if (xls::workbook::load(std::span<const std::uint8_t>(data + 1, size - 1), version, book) != 0)
        return 0;
    for (std::size_t i = 0; i < book->sheet_count(); ++i) {
        xls::sheet& sh = book->sheet_at(i);
        std::vector<xls::cell_value> row(sh.columns.size());
        if (!row.empty()) {
            row[0].kind = xls::cell_value::text;
            row[0].str = u"fuzz";
        }
        book->append_row(sh, row);
    }
    null_sink sink;
    book->render(sink);
    return 0;
}
