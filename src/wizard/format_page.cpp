// Page 5: format version and value options.
// Layer wizard; it may use base, model, mysql, xls/cfb, xls, convert and wizard/frame.
#include "wizard/format_page.h"

#include "base/file_names.h"
#include "base/text.h"
#include "base/trace.h"
#include "convert/quorvel_converter.h"
#include "convert/sheet_name_rules.h"
#include "wizard/busy_indicator.h"
#include "wizard/frame/elided_label.h"
#include "wizard/frame/wizard_shell.h"
#include "wizard/wizard.h"
#include "xls/biff_records.h"
#include "xls/code_pages.h"
#include "xls/format_engine.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iterator>
#include <memory>

namespace {

constexpr int id_engines = 1302;
constexpr int id_description = 1320;
constexpr int id_dates = 1202;
constexpr int id_wrap = 1203;
constexpr int id_blob2text = 1204;
constexpr int id_names_label = 1342;
constexpr int id_names = 1343;
constexpr int id_workbook = 1344;
constexpr int id_rows_warning = 1348;

// The rows a sheet of the format version holds, its header row included.
std::int64_t rows_a_sheet_holds(int format_version)
{
    return xls::max_rows(format_version == xls_ver_50   ? xls::biff_version::biff5
                         : format_version == xls_ver_80 ? xls::biff_version::biff8
                                                        : xls::biff_version::ooxml);
}

// The workbook engines in engine order (their format versions).
constexpr int engine_order[] = {xls_ver_50, xls_ver_80, xls_ver_2007};
constexpr int engine_count = static_cast<int>(std::size(engine_order));

} // namespace

std::vector<std::pair<std::u16string, std::u16string>>
qvl_changed_sheet_names(const std::vector<std::u16string>& tables, const udb_converter::query_map& selected,
                        int format_version)
{
    // The run's own walk: every item in name order, a name the sheets cannot
    // bear replaced by a safe one, each name then taken.
    udb_converter::query_map items = selected;
    for (const std::u16string& table : tables)
        items.emplace(table, std::u16string());
    xls_tn_validator validator(tables, tables);
    std::vector<std::pair<std::u16string, std::u16string>> sheets;
    for (const auto& [name, sql] : items) {
        const bool acceptable = validator.is_acceptable(name);
        const std::u16string sheet = acceptable ? name : validator.get_safe_name(name);
        if (!acceptable)
            validator.add_used_name(sheet);
        validator.add_restricted_name(sheet);
        sheets.emplace_back(name, sheet);
    }
    std::uint16_t code_page = 0;
    if (format_version == xls_ver_50) {
        // The code page is one that holds every sheet name when there is one.
        xls::code_page_tally tally;
        for (const auto& [name, sheet] : sheets)
            tally.note_text(QString::fromStdU16String(sheet).toStdU16String(), true);
        code_page = tally.code_page(xls::biff_version::biff5);
    }
    std::vector<std::pair<std::u16string, std::u16string>> changed;
    for (auto& [name, sheet] : sheets) {
        if (code_page != 0) {
            std::u16string shown = xls::decode_code_page(
                xls::encode_code_page(QString::fromStdU16String(sheet).toStdU16String(), code_page), code_page);
            std::replace(shown.begin(), shown.end(), u'?', u'_');
            sheet = QString::fromStdU16String(shown).toStdU16String();
        }
        if (sheet != name)
            changed.emplace_back(name, sheet);
    }
    return changed;
}

format_page::format_page()
    : wizard_page(page_format, nav_back | nav_next, u"Step 4 of 5", u"Format settings", help_format)
{
    tk_trace(2, "format_page::ctor");
    // Next starts the conversion here; Alt+C is taken by the dates box.
    setButtonText(QWizard::NextButton, QStringLiteral("Con&vert"));
    auto* const intro = new QLabel(
        QStringLiteral("On this wizard page you can specify how the resulting spreadsheet should be formatted."), this);
    intro->setWordWrap(true);

    m_engines = new QComboBox(this);
    m_engines->setEditable(false);
    m_engines->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    auto* const engines_label = new QLabel(QStringLiteral("&Format version:"), this);
    engines_label->setBuddy(m_engines);

    auto* const group = new QGroupBox(QStringLiteral(" Description "), this);
    auto* const description = new QLabel(group);
    description->setWordWrap(true);
    description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    description->setTextInteractionFlags(Qt::NoTextInteraction);
    auto* const group_layout = new QVBoxLayout(group);
    group_layout->addWidget(description);

    auto* const blob2text = new wizard_check_box(QStringLiteral("Convert BLOB to &Text"), this);
    auto* const dates = new wizard_check_box(QStringLiteral("&Convert dates into strings"), this);
    auto* const wrap = new wizard_check_box(QStringLiteral("&Wrap text into multiple lines in a cell"), this);

    // The file Convert writes, with the chosen format's extension.
    auto* const workbook = new elided_label(this);
    register_control(id_workbook, workbook);
    // Tables with more rows than a sheet holds, said before Convert when
    // Split is off.
    auto* const rows_warning = new QLabel(this);
    rows_warning->setWordWrap(true);
    rows_warning->setTextFormat(Qt::PlainText);
    rows_warning->setVisible(false);
    register_control(id_rows_warning, rows_warning);

    auto* const engine_row = new QHBoxLayout;
    engine_row->addWidget(engines_label);
    engine_row->addWidget(m_engines);
    engine_row->addSpacing(12);
    // Beside the version it follows, so the page keeps its height.
    engine_row->addWidget(workbook, 1);

    auto* const layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addSpacing(6);
    layout->addLayout(engine_row);
    layout->addWidget(group);
    layout->addSpacing(6);
    // Two columns: the page has room for the notes below them.
    auto* const boxes = new QGridLayout;
    boxes->addWidget(blob2text, 0, 0);
    boxes->addWidget(dates, 0, 1);
    boxes->addWidget(wrap, 1, 0, 1, 2);
    layout->addLayout(boxes);
    layout->addWidget(rows_warning);
    // The sheets that will not bear their item's name, said before the run.
    auto* const names_label = new QLabel(QStringLiteral("Sheet names the workbook changes:"), this);
    auto* const names = new QPlainTextEdit(this);
    names->setReadOnly(true);
    names->setLineWrapMode(QPlainTextEdit::NoWrap);
    names->setMaximumHeight(names->fontMetrics().lineSpacing() * 4);
    names_label->setBuddy(names);
    layout->addSpacing(6);
    layout->addWidget(names_label);
    layout->addWidget(names);
    layout->addStretch(1);
    register_control(id_names_label, names_label);
    register_control(id_names, names);

    register_control(id_engines, m_engines);
    register_control(id_description, description);
    register_control(id_blob2text, blob2text);
    register_control(id_dates, dates);
    register_control(id_wrap, wrap);

    connect(m_engines, &QComboBox::currentIndexChanged, this,
            [this](int index) { shell().guard([this, index] { on_select_engine(index); }); });
    connect(blob2text, &QCheckBox::clicked, this, [this] { shell().guard([this] { on_blob2text(); }); });
    connect(dates, &QCheckBox::clicked, this, [this] { shell().guard([this] { on_dates(); }); });
    connect(wrap, &QCheckBox::clicked, this, [this] { shell().guard([this] { on_wrap(); }); });
}

format_page::~format_page() { tk_trace(2, "format_page::dtor"); }

bool format_page::page_init()
{
    tk_trace(2, "format_page::page_init");
    quorvel_converter& settings = quorvel_converter::instance();
    ctrl<QCheckBox>(id_dates)->setChecked(settings.dates_to_strings());
    ctrl<QCheckBox>(id_wrap)->setChecked(settings.wrap_text());
    ctrl<QCheckBox>(id_blob2text)->setChecked(settings.blob_to_text());

    const QSignalBlocker quiet(m_engines);
    if (!m_filled) {
        m_engines->clear();
        for (const int version : engine_order)
            m_engines->addItem(QString::fromStdU16String(xls_converter::get_engine(version).name()));
        m_filled = true;
    }
    int index = settings.format_version();
    if (index < 0 || index >= engine_count) {
        // A version this program does not know (an edited settings file or
        // profile): Excel 2000 is shown, and stored, so that what the page
        // shows is what the conversion writes.
        tk_trace(1, "format_page: unknown format version %d, Excel 2000 chosen", index);
        index = xls_ver_80;
        settings.set_format_version(index);
    }
    m_engines->setCurrentIndex(index);
    show_description(index);
    show_sheet_names(engine_order[index]);
    show_workbook();
    count_rows();
    show_rows_warning(engine_order[index]);
    return true;
}

void format_page::show_description(int index)
{
    const std::string& text = xls_converter::get_engine(engine_order[index]).description();
    ctrl<QLabel>(id_description)->setText(QString::fromStdU16String(tk_ansi_to_u16(text)));
}

void format_page::on_select_engine(int index)
{
    tk_trace(2, "format_page::on_select_engine(%d)", index);
    if (index < 0 || index >= engine_count)
        return;
    quorvel_converter& settings = quorvel_converter::instance();
    settings.set_format_version(engine_order[index]);
    // The destination chosen for the other kind of workbook takes this
    // one's extension, as a name proposed on the destination page would.
    settings.set_destination(qvl_workbook_name(settings.destination(), engine_order[index]));
    show_description(index);
    show_sheet_names(engine_order[index]);
    show_workbook();
    show_rows_warning(engine_order[index]);
}

void format_page::count_rows()
{
    m_row_counts.clear();
    const quorvel_converter& settings = quorvel_converter::instance();
    // With split data the rows go on in companion workbooks.
    if (settings.split_data() || settings.table_list().empty())
        return;
    auto counts = std::make_shared<std::vector<std::pair<std::u16string, std::int64_t>>>();
    std::exception_ptr failure;
    const busy_result result = qvl_busy_call(
        this, u"Counting the rows of the selected tables...",
        [counts, tables = settings.table_list()] {
            quorvel_converter& converter = quorvel_converter::instance();
            converter.get_sql_engine().reconnect_if_lost();
            *counts = converter.count_rows(tables);
        },
        failure);
    // Not counted (cancelled, the connection): no warning; Convert checks
    // the connection again.
    if (result == busy_result::done)
        m_row_counts = std::move(*counts);
}

void format_page::show_rows_warning(int format_version)
{
    auto* const warning = ctrl<QLabel>(id_rows_warning);
    const std::int64_t room = rows_a_sheet_holds(format_version) - 1;
    QStringList over;
    for (const auto& [table, rows] : m_row_counts)
        if (rows > room)
            over << QString::fromStdU16String(table);
    warning->setVisible(!over.isEmpty());
    if (over.isEmpty())
        return;
    const QString format = QString::fromStdU16String(xls_converter::get_engine(format_version).name());
    warning->setText(QStringLiteral("Warning: a sheet of %1 holds %2 rows below its header; %3 %4 more. Only the "
                                    "first %2 are converted unless Split data is ticked (Back).")
                         .arg(format, QLocale().toString(room), over.join(QStringLiteral(", ")),
                              over.size() == 1 ? QStringLiteral("has") : QStringLiteral("have")));
}

void format_page::show_workbook()
{
    const quorvel_converter& settings = quorvel_converter::instance();
    ctrl<elided_label>(id_workbook)
        ->set_full_text(qvl_workbook_line(settings.destination(), settings.format_version()));
}

void format_page::show_sheet_names(int format_version)
{
    const quorvel_converter& settings = quorvel_converter::instance();
    const auto changed = qvl_changed_sheet_names(settings.table_list(), settings.selected_items(), format_version);
    QString text;
    for (const auto& [name, sheet] : changed) {
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += QString::fromStdU16String(name) + QStringLiteral("  \u2192  ") + QString::fromStdU16String(sheet);
    }
    auto* const names = ctrl<QPlainTextEdit>(id_names);
    names->setPlainText(text);
    names->setVisible(!changed.empty());
    ctrl<QLabel>(id_names_label)->setVisible(!changed.empty());
}

void format_page::on_blob2text() { invert_chbox(id_blob2text); }

void format_page::on_dates() { invert_chbox(id_dates); }

void format_page::on_wrap() { invert_chbox(id_wrap); }

void format_page::store()
{
    quorvel_converter& settings = quorvel_converter::instance();
    settings.set_dates_to_strings(ctrl<QCheckBox>(id_dates)->isChecked());
    // Also the wrap flag of every workbook engine.
    settings.set_wrap_text(ctrl<QCheckBox>(id_wrap)->isChecked());
    settings.set_blob_to_text(ctrl<QCheckBox>(id_blob2text)->isChecked());
}

int format_page::on_next()
{
    tk_trace(2, "format_page::on_next");
    store();
    // Convert: the file's name is settled now, and the files the run would
    // replace are asked about (the run replaces them only when complete).
    quorvel_converter& settings = quorvel_converter::instance();
    settings.set_destination(qvl_workbook_name(settings.destination(), settings.format_version()));
    try {
        common_check_dest(settings.destination());
    } catch (const tk_exception& e) {
        shell().error(e.message());
        return -1;
    }
    if (!qvl_confirm_replace(shell(), settings.destination(), settings.split_data()))
        return -1;
    if (!qvl_connect_for_run(this))
        return -1;
    return 0;
}

int format_page::on_back()
{
    tk_trace(2, "format_page::on_back");
    store();
    return 0;
}
