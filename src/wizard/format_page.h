// Page 5 of the wizard: the format version of the workbook and three value
// options.
//
// The format versions are the workbook engines, listed once per wizard in
// engine order by their display names, with the chosen engine's description
// underneath. A change of version is stored at once; the three check boxes
// are stored when the page is left with Next or Back.
// Layer wizard; it may use base, model, mysql, xls/cfb, xls, convert and wizard/frame.
#pragma once

#include "convert/table_selection.h"
#include "wizard/frame/wizard_page.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QPlainTextEdit;

// The items of a run whose sheet will not bear their name, in the order the
// run takes them: (item, sheet name as the workbook shows it). A name longer
// than a sheet name may be, or with characters a sheet name may not hold,
// is replaced as the run replaces it; in Excel 5.0 (format 0) characters
// outside the code page the sheet names allow become '_'.
std::vector<std::pair<std::u16string, std::u16string>>
qvl_changed_sheet_names(const std::vector<std::u16string>& tables, const udb_converter::query_map& selected,
                        int format_version);

class format_page : public wizard_page {
public:
    format_page();
    ~format_page() override;

    bool page_init() override;
    int on_next() override;
    int on_back() override;

    // A version chosen in the list.
    void on_select_engine(int index);
    void on_blob2text();
    void on_dates();
    void on_wrap();

    QComboBox* engine_list() const noexcept { return m_engines; }

private:
    void store();
    void show_description(int index);
    // The items whose sheet will bear another name, listed before the run.
    void show_sheet_names(int format_version);
    // The line naming the file Convert writes.
    void show_workbook();
    // The rows of the selected tables, when Split is off (else none).
    void count_rows();
    // The tables with more rows than a sheet of the version holds.
    void show_rows_warning(int format_version);

    QComboBox* m_engines = nullptr;
    // The list is filled the first time the page is shown.
    bool m_filled = false;
    std::vector<std::pair<std::u16string, std::int64_t>> m_row_counts;
};
