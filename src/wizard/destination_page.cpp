// Page 3: the source database and the destination workbook.
// Layer wizard; it may use base, model, mysql, xls/cfb, xls, convert and wizard/frame.
#include "wizard/wizard.h"

#include "base/file_names.h"
#include "base/text.h"
#include "base/trace.h"
#include "convert/quorvel_converter.h"
#include "convert/safe_destination.h"
#include "mysql/connection.h"
#include "wizard/busy_indicator.h"
#include "wizard/frame/elided_label.h"
#include "wizard/frame/file_dialog.h"
#include "xls/format_engine.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <unistd.h>

namespace {

constexpr int id_databases = 1317;
constexpr int id_dest = 1004;
constexpr int id_browse = 1103;
constexpr int id_split = 1222;
constexpr int id_final_name = 1345;

// The extension of the chosen format's workbooks, with its dot.
std::u16string workbook_extension()
{
    std::u16string dotted(1, u'.');
    dotted += xls_extension(quorvel_converter::instance().format_version());
    return dotted;
}

// The list keeps its entries in the order the list control of the system
// used: alphabetical, letter case ignored.
class nocase_item : public QListWidgetItem {
public:
    using QListWidgetItem::QListWidgetItem;
    bool operator<(const QListWidgetItem& other) const override
    {
        return tk_compare_nocase(text().toStdU16String(), other.text().toStdU16String()) < 0;
    }
};

// Whether a file can be made in the destination's folder: tried, not
// guessed from the mode bits (root passes those, and /proc or /sys refuse
// files whatever their bits say). Empty when it can; else the reason.
std::string folder_write_problem(const std::u16string& dest)
{
    tk_file_wname name;
    name.initialize(dest.c_str());
    std::string probe;
    if (!tk_u16_to_ansi_exact(name.folder() + u".tablyra-probe-XXXXXX", probe))
        return "Destination path does not exist.\nPlease verify the correct path was given.";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0)
        return "The destination folder cannot be written (" + std::string(std::strerror(errno)) +
               ").\nChoose another folder.";
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

// book.xls for Excel 2007 is book.xlsx, and the other way round; any other
// name as it is.
std::u16string other_workbook_extension_swapped(const std::u16string& destination, int format_version)
{
    const auto ends_with = [&destination](std::u16string_view end) {
        return destination.size() > end.size() &&
               destination.compare(destination.size() - end.size(), end.size(), end) == 0;
    };
    const std::u16string wanted = std::u16string(u".") + xls_extension(format_version);
    for (const std::u16string_view end : {std::u16string_view(u".xls"), std::u16string_view(u".xlsx")})
        if (ends_with(end))
            return destination.substr(0, destination.size() - end.size()) + wanted;
    return destination;
}

std::u16string full_path(const std::u16string& path)
{
    tk_file_wname name;
    name.initialize(path.c_str());
    return name.full_path();
}

} // namespace

sel_file_page::sel_file_page()
    : wizard_page(page_source, nav_back | nav_next, u"Step 2 of 5", u"Select databases", help_source)
{
    tk_trace(2, "sel_file_page::ctor");
    auto* const intro =
        new QLabel(QStringLiteral("Enter source and destination names. Click 'Browse' to find the destination\n"
                                  "file through directory tree."),
                   this);

    m_list = new QListWidget(this);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSortingEnabled(true);
    auto* const list_label = new QLabel(QStringLiteral("My&SQL database name:"), this);
    list_label->setBuddy(m_list);

    m_dest = new QLineEdit(this);
    auto* const dest_label = new QLabel(QStringLiteral("MS &Excel destination file name:"), this);
    dest_label->setBuddy(m_dest);
    auto* const browse = new QPushButton(QStringLiteral("B&rowse..."), this);
    // Enter stays with Next even while the button has the focus.
    browse->setAutoDefault(false);
    auto* const split =
        new wizard_check_box(QStringLiteral("Spli&t data into multiple spreadsheets if necessary"), this);
    // The file the conversion will write, as the name is typed.
    auto* const final_name = new elided_label(this);

    auto* const layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addSpacing(4);
    layout->addWidget(list_label);
    layout->addWidget(m_list, 1);
    layout->addWidget(dest_label);
    auto* const dest_row = new QHBoxLayout;
    dest_row->addWidget(m_dest, 1);
    dest_row->addWidget(browse);
    layout->addLayout(dest_row);
    layout->addWidget(final_name);
    layout->addWidget(split);

    register_control(id_databases, m_list);
    register_control(id_dest, m_dest);
    register_control(id_browse, browse);
    register_control(id_split, split);
    register_control(id_final_name, final_name);

    connect(m_list, &QListWidget::itemSelectionChanged, this,
            [this] { shell().guard([this] { on_select_database(); }); });
    connect(m_dest, &QLineEdit::textChanged, this, [this] { show_final_name(); });
    connect(browse, &QPushButton::clicked, this, [this] { shell().guard([this] { on_browse(); }); });
    connect(split, &QCheckBox::clicked, this, [this] { shell().guard([this] { on_split(); }); });
}

void sel_file_page::select_row(int row)
{
    // Selecting from the program is not the user's choice of a database.
    const QSignalBlocker quiet(m_list);
    if (row < 0) {
        m_list->clearSelection();
        return;
    }
    m_list->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
    m_list->scrollToItem(m_list->item(row));
}

int sel_file_page::find_prefix(const std::u16string& prefix) const
{
    for (int row = 0; row < m_list->count(); ++row) {
        const std::u16string entry = m_list->item(row)->text().toStdU16String();
        if (entry.size() >= prefix.size() && tk_equal_nocase(entry.substr(0, prefix.size()), prefix))
            return row;
    }
    return -1;
}

std::vector<std::u16string> sel_file_page::list_databases()
{
    // Shared with the thread: a wait given up with Cancel leaves the call
    // running after this function has returned.
    auto names = std::make_shared<std::vector<std::u16string>>();
    std::exception_ptr failure;
    const busy_result result = qvl_busy_call(
        this, u"Listing the databases of the MySQL server...",
        [names] {
            sql_engine& engine = quorvel_converter::instance().get_sql_engine();
            // The server may have dropped the connection while the wizard
            // waited: it is made again quietly.
            engine.reconnect_if_lost();
            *names = engine.get_contents();
        },
        failure);
    if (result == busy_result::failed)
        qvl_report_connection_failure(failure);
    if (result != busy_result::done)
        return {};
    return *names;
}

std::u16string qvl_workbook_name(const std::u16string& destination, int format_version)
{
    // The agent's rule: the format's extension, added or put in place of
    // the one the name had; a name that is no file name stays as it is
    // (the checks of Next refuse it).
    return xls_workbook_path(destination, xls_extension(format_version)).value_or(destination);
}

QString qvl_workbook_line(const std::u16string& destination, int format_version)
{
    // A version this program does not know (an edited settings file) is
    // settled on the format page; nothing is named until then.
    if (destination.empty() ||
        (format_version != xls_ver_50 && format_version != xls_ver_80 && format_version != xls_ver_2007))
        return {};
    const QString format = QString::fromStdU16String(xls_converter::get_engine(format_version).name());
    return QStringLiteral("Workbook to write (%1): %2")
        .arg(format, QString::fromStdU16String(qvl_workbook_name(destination, format_version)));
}

bool qvl_confirm_replace(wizard_shell& shell, const std::u16string& destination, bool split_data)
{
    const std::vector<std::u16string> files = xls_files_replaced(destination, split_data);
    if (files.empty())
        return true;
    // A long set of companions is counted, not listed to the bottom of the
    // screen.
    constexpr std::size_t listed = 8;
    std::u16string text;
    if (files.size() == 1) {
        text = u"The workbook " + files.front() + u" already exists.\n";
    } else {
        text = u"These files already exist:\n";
        for (std::size_t i = 0; i < files.size() && i < listed; ++i)
            text += files[i] + u"\n";
        if (files.size() > listed)
            text += u"and " + tk_to_u16string(static_cast<int>(files.size() - listed)) + u" more companions\n";
    }
    text += files.size() == 1 ? u"\nThe conversion replaces it once the new workbook is complete"
                              : u"\nThe conversion replaces them, or removes the companions it no longer needs, "
                                u"once the new workbooks are complete";
    text += u"; until then, and if the conversion does not complete, the old files stay as they are.\n\nOverwrite?";
    return shell.question(text, true);
}

bool sel_file_page::page_init()
{
    tk_trace(2, "sel_file_page::page_init");
    quorvel_converter& settings = quorvel_converter::instance();
    // A destination stored or loaded with the other kind of workbook's
    // extension (a profile of Excel 2007 naming book.xls) takes the chosen
    // format's; the rest of the agent's rule (a whole path, an extension
    // added) applies when the page is left, so the text stays as stored.
    settings.set_destination(other_workbook_extension_swapped(settings.destination(), settings.format_version()));
    m_dest->setText(QString::fromStdU16String(settings.destination()));

    {
        const QSignalBlocker quiet(m_list);
        m_list->clear();
        for (const std::u16string& name : list_databases())
            m_list->addItem(new nocase_item(QString::fromStdU16String(name)));
    }
    ctrl<QCheckBox>(id_split)->setChecked(settings.split_data());

    const std::u16string& source = settings.source_name();
    if (source.empty()) {
        select_row(-1);
        if (!settings.destination().empty())
            m_dest->setText(QString::fromStdU16String(full_path(settings.destination())));
        return true;
    }
    const int found = find_prefix(source);
    if (found < 0) {
        select_row(m_list->count() > 0 ? 0 : -1);
        return true;
    }
    select_row(found);
    std::u16string dest = settings.destination();
    if (dest.empty())
        dest = source + workbook_extension();
    m_dest->setText(QString::fromStdU16String(full_path(dest)));
    return true;
}

void sel_file_page::on_select_database()
{
    const QList<QListWidgetItem*> chosen = m_list->selectedItems();
    if (chosen.isEmpty())
        return;
    const std::u16string text = m_dest->text().toStdU16String();
    // A name the user typed stays: only an empty box or a name proposed for
    // a database (its name and .xls) follows the list, so that walking the
    // list with the arrow keys does not throw away what was typed.
    if (!text.empty() && !proposed_name(text))
        return;
    // An empty box has no folder of its own: the user's documents folder.
    const std::u16string folder = text.empty() ? gui_documents_folder() : [&] {
        tk_file_wname name;
        name.initialize(text.c_str());
        return name.folder();
    }();
    m_dest->setText(QString::fromStdU16String(folder + chosen.front()->text().toStdU16String() + workbook_extension()));
}

bool sel_file_page::proposed_name(const std::u16string& path) const
{
    tk_file_wname name;
    name.initialize(path.c_str());
    // Proposed for either kind of workbook: the format may have changed since.
    if (name.extension() != u".xls" && name.extension() != u".xlsx")
        return false;
    return !m_list->findItems(QString::fromStdU16String(name.file_name()), Qt::MatchExactly).isEmpty();
}

void sel_file_page::on_browse()
{
    tk_trace(2, "sel_file_page::on_browse");
    const std::u16string extension = xls_extension(quorvel_converter::instance().format_version());
    file_dialog dialog(window(),
                       {{u"MS Excel Files (." + extension + u")", u"*." + extension}, {u"All Files (*.*)", u"*.*"}},
                       u"Select destination MS Excel file", m_dest->text().toStdU16String());
    dialog.set_default_extension(extension);
    if (dialog.show_save())
        m_dest->setText(QString::fromStdU16String(dialog.path()));
}

void sel_file_page::on_split() { invert_chbox(id_split); }

void sel_file_page::show_final_name()
{
    ctrl<elided_label>(id_final_name)
        ->set_full_text(
            qvl_workbook_line(m_dest->text().toStdU16String(), quorvel_converter::instance().format_version()));
}

void sel_file_page::store()
{
    // A listing given up with Cancel may still read the settings.
    qvl_busy_settle(this, false);
    std::u16string source;
    const QList<QListWidgetItem*> chosen = m_list->selectedItems();
    if (chosen.isEmpty())
        tk_trace(1, "No database is selected in the list");
    else
        source = chosen.front()->text().toStdU16String();
    quorvel_converter& settings = quorvel_converter::instance();
    // Another database: what was chosen in the one before does not apply.
    if (source != settings.source_name()) {
        settings.table_list().clear();
        settings.selected_items().clear();
        settings.available_queries().clear();
    }
    settings.set_source_name(std::move(source));
    // What the conversion writes: the chosen format's extension, the whole
    // path; the box shows it from now on.
    const std::u16string typed = m_dest->text().toStdU16String();
    settings.set_destination(typed.empty() ? typed : qvl_workbook_name(typed, settings.format_version()));
    if (settings.destination() != typed)
        m_dest->setText(QString::fromStdU16String(settings.destination()));
    settings.set_split_data(ctrl<QCheckBox>(id_split)->isChecked());
}

int sel_file_page::on_next()
{
    tk_trace(2, "sel_file_page::on_next");
    store();
    const quorvel_converter& settings = quorvel_converter::instance();
    if (settings.source_name().empty()) {
        shell().message(u"You should enter MySQL database name");
        return -1;
    }
    const std::u16string& dest = settings.destination();
    if (dest.empty()) {
        shell().message(u"You should enter MS Excel file name");
        return -1;
    }
    try {
        common_check_dest(dest);
        const std::string problem = folder_write_problem(dest);
        if (!problem.empty()) {
            shell().error(problem);
            return -1;
        }
        // An existing workbook is asked about on Convert, when the format
        // and so the file's name are settled, and replaced only once the
        // new one is complete.
    } catch (const tk_exception& e) {
        shell().error(e.message());
        return -1;
    }
    return 0;
}

int sel_file_page::on_back()
{
    store();
    return 0;
}
