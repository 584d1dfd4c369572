// Page 6 of the wizard: the conversion runs on a worker thread while the
// page shows its progress.
//
// The worker is started when the page becomes current; the run asks the
// shell for its 200 ms refresh timer, and every tick reads one snapshot of
// the driver's progress (udb_converter::progress) and redraws the bar and
// the status line. When every item is written the run patches the
// workbook: the bar then creeps towards 100 without reaching it. The first
// tick that finds the run finished (its thread ended) stops the timer and
// goes to the finish page. The GUI thread never waits for the worker.
//
// Cancel asks the usual question while the run goes on. Yes asks the run to
// stop at its next record or item and closes the wizard; destroying the page
// waits for the worker to reach that point (a few milliseconds). The run
// then removes what it wrote, so a cancelled run puts nothing at the
// destination.
// Layer wizard; it may use base, model, mysql, xls/cfb, xls, convert and wizard/frame.
#pragma once

#include "base/worker_thread.h"
#include "convert/table_selection.h"
#include "wizard/frame/wizard_page.h"

#include <QElapsedTimer>

#include <string>

class QLabel;
class QProgressBar;

// The percentage of a run from its progress: the tables done, plus the
// share of the current item (a count that is not known adds nothing; a
// count passed is taken as complete). Integer division throughout, in 64
// bits.
int qvl_progress_percent(const udb_progress& progress);
// "Processing table '<name>'", at most 255 characters (UTF-16 units): a
// longer name is cut after its last whole character that fits and ends in
// "..."; an empty name gives an empty line.
std::u16string qvl_status_line(const std::u16string& item);
constexpr int qvl_status_limit = 255;
// The bar while the workbook is patched, after n ticks of that phase.
int qvl_apply_position(unsigned ticks);
// While an Excel 2007 workbook is written after the last item: "Writing the
// workbook: row n of m", and the share of its rows written.
std::u16string qvl_writing_line(const udb_progress& progress);
int qvl_writing_percent(const udb_progress& progress);
// The line under the status: which item of how many, the records done of
// those expected (or of an unknown number, for a query), and the time the
// run has taken: "Item 2 of 5, record 1200 of 60000, 0:12 elapsed". Empty
// before the run has counted its items.
std::u16string qvl_progress_details(const udb_progress& progress, std::int64_t elapsed_ms);

// The worker of the wizard: runs the program's converter, which it does not
// own.
class conversion_thread : public tk_thread {
protected:
    tk_runnable* create_runnable(bool& owned) override;
};

class progress_page : public wizard_page {
public:
    static constexpr int id_status = 1323;
    static constexpr int id_bar = 1321;
    static constexpr int id_details = 1324;

    progress_page();
    // Stops a running worker first.
    ~progress_page() override;

    bool page_init() override;
    void on_timer() override;
    // Yes also asks the run to stop.
    bool on_cancel() override;

    unsigned ticks() const noexcept { return m_ticks; }
    conversion_thread& worker() noexcept { return m_worker; }

private:
    conversion_thread m_worker;
    // Ticks of the apply phase; never reset.
    unsigned m_ticks = 0;
    QElapsedTimer m_elapsed;
};
