// Writes ROWS rows of the twelve columns bench/run-xlsx converts, straight
// through libxlsxwriter in constant-memory mode: the same sheet, header
// format, frozen row, date and number formats and the same values as the
// conversion writes (the column widths fixed here: setting them costs the
// same whatever they are), with no server and no conversion. What the
// conversion costs beyond this and the fetch is the program's own.
//
//   bench_xlsx_floor ROWS FILE
#include <xlsxwriter.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// 2020-01-01 as a serial of the 1900 date system.
constexpr double day_2020 = 43831;

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_xlsx_floor ROWS FILE\n");
        return 2;
    }
    const long rows = std::atol(argv[1]);
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    lxw_workbook* wb = workbook_new_opt(argv[2], &options);
    if (wb == nullptr)
        return 1;
    lxw_format* header = workbook_add_format(wb);
    format_set_bold(header);
    format_set_align(header, LXW_ALIGN_CENTER);
    format_set_align(header, LXW_ALIGN_VERTICAL_CENTER);
    format_set_border(header, LXW_BORDER_THIN);
    format_set_pattern(header, LXW_PATTERN_SOLID);
    format_set_bg_color(header, 0xC0C0C0);
    lxw_format* data = workbook_add_format(wb);
    format_set_align(data, LXW_ALIGN_VERTICAL_CENTER);
    format_set_text_wrap(data);
    lxw_format* datetime = workbook_add_format(wb);
    format_set_num_format(datetime, "yyyy\\-mm\\-dd\\ hh:mm:ss");
    lxw_format* date = workbook_add_format(wb);
    format_set_num_format(date, "yyyy\\-mm\\-dd");
    lxw_format* amount = workbook_add_format(wb);
    format_set_num_format(amount, "0.00");
    lxw_worksheet* ws = workbook_add_worksheet(wb, "big");
    const double widths[12] = {9, 24, 20, 21, 13, 52, 8, 16, 12, 10, 8, 20};
    for (lxw_col_t c = 0; c < 12; ++c)
        worksheet_set_column(ws, c, c, widths[c], nullptr);
    worksheet_freeze_panes(ws, 1, 0);
    const char* names[12] = {"id",   "label", "ratio", "stamp", "amount", "note",
                             "flag", "big",   "day",   "code",  "small",  "price"};
    for (lxw_col_t c = 0; c < 12; ++c)
        worksheet_write_string(ws, 0, c, names[c], header);
    std::string label;
    std::string note;
    char code[24];
    for (long seq = 1; seq <= rows; ++seq) {
        const auto r = static_cast<lxw_row_t>(seq);
        worksheet_write_number(ws, r, 0, static_cast<double>(seq), data);
        label = "row number " + std::to_string(seq);
        worksheet_write_string(ws, r, 1, label.c_str(), data);
        worksheet_write_number(ws, r, 2, std::round(seq / 7.0 * 1e4) / 1e4, data);
        worksheet_write_number(ws, r, 3, day_2020 + seq / 86400.0, datetime);
        worksheet_write_number(ws, r, 4, seq / 100.0, amount);
        note.assign(static_cast<std::size_t>(seq % 64), 'n');
        if (!note.empty())
            worksheet_write_string(ws, r, 5, note.c_str(), data);
        worksheet_write_number(ws, r, 6, static_cast<double>(seq % 2), data);
        worksheet_write_number(ws, r, 7, seq * 100000.0, data);
        worksheet_write_number(ws, r, 8, day_2020 + static_cast<double>(seq % 3000), date);
        std::snprintf(code, sizeof code, "%08ld", seq);
        worksheet_write_string(ws, r, 9, code, data);
        worksheet_write_number(ws, r, 10, static_cast<double>(seq % 30000), data);
        worksheet_write_number(ws, r, 11, static_cast<float>(seq / 3.0), data);
    }
    return workbook_close(wb) == LXW_NO_ERROR ? 0 : 1;
}
