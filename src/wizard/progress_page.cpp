// Page 6: the run on its worker thread, and its progress.
// Layer wizard; it may use base, model, mysql, xls/cfb, xls, convert and wizard/frame.
#include "wizard/progress_page.h"

#include "base/trace.h"
#include "convert/error_handler.h"
#include "convert/quorvel_converter.h"
#include "mysql/connection.h"
#include "wizard/busy_indicator.h"
#include "wizard/frame/wizard_shell.h"
#include "wizard/wizard.h"

#include <QLabel>
#include <QProgressBar>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <numbers>
#include <string>

namespace {

// How long stopping the server's statement may take before the wizard
// closes anyway.
constexpr unsigned kill_timeout_seconds = 2;

// Asks the server, on a connection of its own, to stop the statement the
// run waits for (a slow query can keep the run from its next stop point for
// as long as the query takes): the run then gets an error at once and ends.
// Failing that, the run ends when the statement does; traced only.
void stop_server_statement(const quorvel_converter& settings)
{
    const unsigned long id = settings.get_sql_engine().connection_id();
    if (id == 0)
        return;
    MYSQL mysql;
    if (mysql_init(&mysql) == nullptr)
        return;
    mysql_options(&mysql, MYSQL_READ_DEFAULT_GROUP, sql_engine::option_group);
    unsigned timeout = kill_timeout_seconds;
    mysql_options(&mysql, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_options(&mysql, MYSQL_OPT_READ_TIMEOUT, &timeout);
    mysql_options(&mysql, MYSQL_OPT_WRITE_TIMEOUT, &timeout);
    const char* const password = settings.password().empty() ? nullptr : settings.password().c_str();
    const auto port = static_cast<unsigned>(mysql_converter_impl::port_number(settings.port()));
    if (mysql_real_connect(&mysql, settings.host().c_str(), settings.user().c_str(), password, nullptr, port, nullptr,
                           0) == nullptr) {
        tk_trace(1, "progress_page: cannot connect to stop the statement: %s", mysql_error(&mysql));
    } else {
        const std::string kill = "KILL QUERY " + std::to_string(id);
        if (mysql_query(&mysql, kill.c_str()) != 0)
            tk_trace(1, "progress_page: %s refused: %s", kill.c_str(), mysql_error(&mysql));
    }
    mysql_close(&mysql);
}

} // namespace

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

std::u16string qvl_status_line(const std::u16string& item)
{
    if (item.empty())
        return {};
    const QString head = QStringLiteral("Processing table '");
    const QString tail = QStringLiteral("'");
    const QString name = QString::fromStdU16String(item);
    if (head.size() + name.size() + tail.size() <= qvl_status_limit)
        return (head + name + tail).toStdU16String();
    const QString cut = QStringLiteral("...");
    const qsizetype room = qvl_status_limit - head.size() - cut.size() - tail.size();
    // The last boundary between whole characters (a surrogate pair, a
    // letter with its accents) that fits.
    QTextBoundaryFinder bounds(QTextBoundaryFinder::Grapheme, name);
    bounds.setPosition(static_cast<int>(room));
    qsizetype keep = room;
    if (!bounds.isAtBoundary())
        keep = std::max<qsizetype>(bounds.toPreviousBoundary(), 0);
    return (head + name.left(keep) + cut + tail).toStdU16String();
}

std::u16string qvl_writing_line(const udb_progress& progress)
{
    QString text = QStringLiteral("Writing the workbook");
    if (progress.records_in_item > 0)
        text += QStringLiteral(": row %1 of %2").arg(progress.current_record).arg(progress.records_in_item);
    return text.toStdU16String();
}

int qvl_writing_percent(const udb_progress& progress)
{
    if (progress.records_in_item <= 0)
        return 0;
    const std::int64_t done = std::clamp<std::int64_t>(progress.current_record, 0, progress.records_in_item);
    return static_cast<int>(done * 100 / progress.records_in_item);
}

int qvl_apply_position(unsigned ticks)
{
    const double angle = std::atan(static_cast<double>(ticks) / 10.0);
    return static_cast<int>(angle * 100.0 / (std::numbers::pi / 2.0));
}

std::u16string qvl_progress_details(const udb_progress& progress, std::int64_t elapsed_ms)
{
    if (progress.tables_to_convert <= 0)
        return {};
    const std::int64_t item = std::min(progress.tables_done + 1, progress.tables_to_convert);
    QString text = QStringLiteral("Item %1 of %2").arg(item).arg(progress.tables_to_convert);
    // An item whose rows have not been counted yet (a query the server is
    // still working on) shows no record part rather than "0 of 0".
    const bool counted = progress.records_in_item != 0 || progress.current_record != 0;
    if (progress.tables_done < progress.tables_to_convert && counted) {
        if (progress.records_in_item < 0)
            text += QStringLiteral(", record %1 (number of records unknown)").arg(progress.current_record);
        else
            text += QStringLiteral(", record %1 of %2").arg(progress.current_record).arg(progress.records_in_item);
    }
    const std::int64_t seconds = std::max<std::int64_t>(elapsed_ms, 0) / 1000;
    text += QStringLiteral(", %1:%2 elapsed").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return text.toStdU16String();
}

tk_runnable* conversion_thread::create_runnable(bool& owned)
{
    owned = false;
    return &quorvel_converter::instance();
}

progress_page::progress_page()
    : wizard_page(page_progress, nav_back | nav_next, u"Step 5 of 5", u"Database converting is in progress",
                  help_progress)
{
    tk_trace(2, "progress_page::ctor");
    // Back from the finish page (a run that converted nothing) goes on to
    // the format page: a run starts with Convert only.
    set_passed_over_by_back(true);
    auto* const line1 =
        new QLabel(QStringLiteral("Database converting is in progress. Please wait until the wizard completes"), this);
    auto* const line2 = new QLabel(QStringLiteral("converting your MySQL database into MS Excel spreadsheet."), this);
    auto* const status = new QLabel(this);
    // A long status (a long query name) is cut to 255 characters; beyond
    // the page's width the label clips rather than widening the wizard.
    status->setMinimumWidth(1);
    status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status->setTextFormat(Qt::PlainText);
    auto* const bar = new QProgressBar(this);
    bar->setRange(0, 100);
    bar->setValue(0);
    auto* const details = new QLabel(this);
    details->setMinimumWidth(1);
    details->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    details->setTextFormat(Qt::PlainText);
    register_control(id_status, status);
    register_control(id_bar, bar);
    register_control(id_details, details);

    auto* const layout = new QVBoxLayout(this);
    layout->addWidget(line1);
    layout->addWidget(line2);
    layout->addSpacing(24);
    layout->addWidget(status);
    layout->addWidget(bar);
    layout->addWidget(details);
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
    ctrl<QLabel>(id_details)->clear();
    // A run again after Back from the finish page starts with clean lists
    // and counts.
    shell().clear_messages();
    if (error_handler::exists())
        error_handler::instance().begin_run();
    m_ticks = 0;
    // A server call given up with Cancel on an earlier page still holds the
    // connection the run is about to use.
    qvl_busy_join();
    m_elapsed.start();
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
    ctrl<QLabel>(id_details)->setText(QString::fromStdU16String(qvl_progress_details(now, m_elapsed.elapsed())));
    if (now.writing) {
        // The workbook's own stage (Excel 2007): its rows, as they are
        // written.
        status->setText(QString::fromStdU16String(qvl_writing_line(now)));
        bar->setValue(qvl_writing_percent(now));
        return;
    }
    if (percent >= 100) {
        status->setText(QStringLiteral("Applying format settings"));
        bar->setValue(qvl_apply_position(m_ticks));
        ++m_ticks;
        return;
    }
    bar->setValue(percent);
    status->setText(QString::fromStdU16String(qvl_status_line(now.item)));
}

bool progress_page::on_cancel()
{
    if (!wizard_page::on_cancel())
        return false;
    // The run stops at its next record or item while the wizard closes; a
    // statement the server is still working on is stopped as well.
    if (quorvel_converter::exists()) {
        quorvel_converter& run = quorvel_converter::instance();
        run.stop();
        if (m_worker.is_running())
            stop_server_statement(run);
    }
    return true;
}
