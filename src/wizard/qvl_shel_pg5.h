// Page 5 of the wizard: the format version of the workbook and three value
// options.
//
// The format versions are the workbook engines, listed once per wizard in
// engine order by their display names, with the chosen engine's description
// underneath. A change of version is stored at once; the three check boxes
// are stored when the page is left with Next or Back.
#pragma once

#include "GUI2/g_wiz_pg.h"

class QComboBox;
class QLabel;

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

    QComboBox* m_engines = nullptr;
    // The list is filled the first time the page is shown.
    bool m_filled = false;
};
