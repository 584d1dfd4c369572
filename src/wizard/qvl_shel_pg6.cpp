// Page 6: the run on its worker thread, and its progress.
#include "wizard/qvl_shel_pg6.h"

#include "GUI2/g_wiz_sh.h"
#include "TK/tk_trace.h"
#include "converter/quorvel_converter.h"
#include "wizard/qvl_shel.h"

#include <QLabel>
#include <QProgressBar>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <numbers>

int qvl_progress_percent(const udb_progress& progress)
{
    const std::int64_t tables = progress.tables_to_convert;
    if (tables <= 0)
        return 0;
    std::int64_t percent = progress.tables_done * 100 / tables;
    const std::int64_t records = progress.records_in_item;
    if (records > 0) {
        const std::int64_t done = std::clamp<std::int64_t>(progress.current_record, 0, records);
        percent += done * 100 / records / tables;
    }
    return static_cast<int>(std::clamp<std::int64_t>(percent, 0, 100));
}

std::wstring qvl_status_line(const std::wstring& item)
{
    if (item.empty())
        return {};
    const QString head = QStringLiteral("Processing table '");
    const QString tail = QStringLiteral("'");
    const QString name = QString::fromStdWString(item);
    if (head.size() + name.size() + tail.size() <= qvl_status_limit)
        return (head + name + tail).toStdWString();
    const QString cut = QStringLiteral("...");
    const qsizetype room = qvl_status_limit - head.size() - cut.size() - tail.size();
    // The last boundary between whole characters (a surrogate pair, a
    // letter with its accents) that fits.
    QTextBoundaryFinder bounds(QTextBoundaryFinder::Grapheme, name);
    bounds.setPosition(static_cast<int>(room));
    qsizetype keep = room;
    if (!bounds.isAtBoundary())
        keep = std::max<qsizetype>(bounds.toPreviousBoundary(), 0);
    return (head + name.left(keep) + cut + tail).toStdWString();
}

int qvl_apply_position(unsigned ticks)
{
    const double angle = std::atan(static_cast<double>(ticks) / 10.0);
    return static_cast<int>(angle * 100.0 / (std::numbers::pi / 2.0));
}

tk_runnable* conversion_thread::create_runnable(bool& owned)
{
    owned = false;
    return &quorvel_converter::instance();
}

progress_page::progress_page()
    : wizard_page(page_progress, nav_back | nav_next, L"Step 5 of 5", L"Database converting is in progress", 0)
{
    tk_trace(2, "progress_page::ctor");
    auto* const line1 = new QLabel(
        QStringLiteral("Database converting is in progress. Please wait until the wizard completes"), this);
    auto* const line2 =
        new QLabel(QStringLiteral("converting your MySQL database into MS Excel spreadsheet."), this);
    auto* const status = new QLabel(this);
    // A long status (a long query name) is cut to 255 characters; beyond
    // the page's width the label clips rather than widening the wizard.
    status->setMinimumWidth(1);
    status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status->setTextFormat(Qt::PlainText);
    auto* const bar = new QProgressBar(this);
    bar->setRange(0, 100);
    bar->setValue(0);
    register_control(id_status, status);
    register_control(id_bar, bar);

    auto* const layout = new QVBoxLayout(this);
    layout->addWidget(line1);
    layout->addWidget(line2);
    layout->addSpacing(24);
    layout->addWidget(status);
    layout->addWidget(bar);
    layout->addStretch(1);
}

progress_page::~progress_page()
{
    tk_trace(2, "progress_page::dtor");
    // The run is told to stop and ends at its next record or item.
    if (m_worker.is_running())
        m_worker.terminate();
}

bool progress_page::page_init()
{
    tk_trace(2, "progress_page::page_init");
    set_wizard_buttons(nav_none);
    ctrl<QProgressBar>(id_bar)->setValue(0);
    ctrl<QLabel>(id_status)->clear();
    m_worker.start();
    return true;
}

void progress_page::on_timer()
{
    const quorvel_converter& run = quorvel_converter::instance();
    const udb_progress now = run.progress();
    const int percent = qvl_progress_percent(now);
    if (run.finished() && !m_worker.is_running()) {
        shell().stop_timer();
        m_worker.clean_up();
        // What escaped the run (it should let nothing escape) ends the
        // wizard through its top-level handler, here on the GUI thread.
        if (const std::exception_ptr escaped = m_worker.take_escaped())
            std::rethrow_exception(escaped);
        shell().select_page(page_finish);
        return;
    }
    auto* const status = ctrl<QLabel>(id_status);
    auto* const bar = ctrl<QProgressBar>(id_bar);
    if (percent >= 100) {
        status->setText(QStringLiteral("Applying format settings"));
        bar->setValue(qvl_apply_position(m_ticks));
        ++m_ticks;
        return;
    }
    bar->setValue(percent);
    status->setText(QString::fromStdWString(qvl_status_line(now.item)));
}

bool progress_page::on_cancel()
{
    if (!wizard_page::on_cancel())
        return false;
    // The run stops at its next record or item while the wizard closes.
    if (quorvel_converter::exists())
        quorvel_converter::instance().stop();
    return true;
}
