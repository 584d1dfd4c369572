// Page 4: the tables and queries to convert.
// Layer wizard; it may use base, model, mysql, xls/cfb, xls, convert and wizard/frame.
#include "wizard/tables_page.h"

#include "base/text.h"
#include "base/trace.h"
#include "convert/quorvel_converter.h"
#include "wizard/busy_indicator.h"
#include "wizard/frame/wizard_shell.h"
#include "wizard/wizard.h"

#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

constexpr int id_intro = 1337;
constexpr int id_available_label = 1334;
constexpr int id_available = 1317;
constexpr int id_add = 1101;
constexpr int id_add_all = 1102;
constexpr int id_remove = 1111;
constexpr int id_remove_all = 1110;
constexpr int id_add_query = 1114;
constexpr int id_selected_label = 1312;
constexpr int id_selected = 1318;

std::u16string text_of(const QListWidget* list, int row) { return list->item(row)->text().toStdU16String(); }

bool nocase_less(const std::u16string& a, const std::u16string& b) { return tk_compare_nocase(a, b) < 0; }

// The first row whose entry does not sort before the name.
int lower_row(const QListWidget* list, const std::u16string& name)
{
    int low = 0;
    int high = list->count();
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (tk_compare_nocase(text_of(list, middle), name) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

// Where a new name goes: after every entry that does not sort after it, so
// names equal but for letter case keep the order they came in.
int upper_row(const QListWidget* list, const std::u16string& name)
{
    int low = 0;
    int high = list->count();
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (tk_compare_nocase(name, text_of(list, middle)) < 0)
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

int add_sorted(QListWidget* list, const std::u16string& name)
{
    const int row = upper_row(list, name);
    list->insertItem(row, QString::fromStdU16String(name));
    return row;
}

// The row of an entry equal to the name with letter case ignored, or -1.
int find_nocase(const QListWidget* list, const std::u16string& name)
{
    const int row = lower_row(list, name);
    return row < list->count() && tk_equal_nocase(text_of(list, row), name) ? row : -1;
}

// The row of an entry equal to the name exactly, or -1.
int find_exact(const QListWidget* list, const std::u16string& name)
{
    for (int row = lower_row(list, name); row < list->count(); ++row) {
        const std::u16string entry = text_of(list, row);
        if (entry == name)
            return row;
        if (!tk_equal_nocase(entry, name))
            break;
    }
    return -1;
}

// Replaces the whole content with the names, sorted, in one model change.
void fill_sorted(QListWidget* list, std::vector<std::u16string> names)
{
    std::stable_sort(names.begin(), names.end(), nocase_less);
    QStringList texts;
    texts.reserve(static_cast<qsizetype>(names.size()));
    for (const std::u16string& name : names)
        texts.append(QString::fromStdU16String(name));
    list->clear();
    list->addItems(texts);
}

std::vector<std::u16string> names_of(const QListWidget* list)
{
    std::vector<std::u16string> names;
    names.reserve(static_cast<std::size_t>(list->count()));
    for (int row = 0; row < list->count(); ++row)
        names.push_back(text_of(list, row));
    return names;
}

// The list's current entry when it is selected, else -1 (a list box's
// current selection).
int current_row(const QListWidget* list)
{
    const int row = list->currentRow();
    if (row < 0 || !list->item(row)->isSelected())
        return -1;
    return row;
}

void select_row(QListWidget* list, int row) { list->setCurrentRow(row, QItemSelectionModel::ClearAndSelect); }

QListWidget* make_list(QWidget* parent)
{
    auto* const list = new QListWidget(parent);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Sorted by the page (ICU comparison, letter case ignored), not by Qt.
    list->setSortingEnabled(false);
    // Long names scroll sideways instead of being cut.
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list->setTextElideMode(Qt::ElideNone);
    list->setWordWrap(false);
    return list;
}

} // namespace

sel_tables_page::sel_tables_page()
    : wizard_page(page_tables, nav_back | nav_next, u"Step 3 of 5", u"Select tables", help_tables)
{
    tk_trace(2, "sel_tables_page::ctor");
    auto* const intro = new QLabel(this);
    auto* const available_label = new QLabel(this);
    auto* const selected_label = new QLabel(this);
    m_available_list = make_list(this);
    m_selected_list = make_list(this);
    available_label->setBuddy(m_available_list);
    selected_label->setBuddy(m_selected_list);

    auto* const add = new QPushButton(QStringLiteral("A&dd >"), this);
    auto* const add_all = new QPushButton(QStringLiteral("Add a&ll >"), this);
    auto* const remove = new QPushButton(QStringLiteral("< &Remove"), this);
    auto* const remove_all = new QPushButton(QStringLiteral("< Re&move all"), this);
    // Alt+A belongs to the "Available tables" label.
    auto* const add_query = new QPushButton(QStringLiteral("Add &Query"), this);
    // Shown by the page once it is filled.
    add_query->hide();
    // Enter stays with Next even while one of them has the focus; Space
    // presses them.
    for (QPushButton* const button : {add, add_all, remove, remove_all, add_query})
        button->setAutoDefault(false);

    auto* const buttons = new QVBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(add);
    buttons->addWidget(add_all);
    buttons->addSpacing(12);
    buttons->addWidget(remove);
    buttons->addWidget(remove_all);
    buttons->addStretch(1);
    buttons->addWidget(add_query);

    auto* const layout = new QGridLayout(this);
    layout->addWidget(intro, 0, 0, 1, 3);
    layout->setRowMinimumHeight(1, 4);
    layout->addWidget(available_label, 2, 0);
    layout->addWidget(selected_label, 2, 2);
    layout->addWidget(m_available_list, 3, 0);
    layout->addLayout(buttons, 3, 1);
    layout->addWidget(m_selected_list, 3, 2);
    layout->setColumnStretch(0, 1);
    layout->setColumnStretch(2, 1);
    layout->setRowStretch(3, 1);

    register_control(id_intro, intro);
    register_control(id_available_label, available_label);
    register_control(id_available, m_available_list);
    register_control(id_add, add);
    register_control(id_add_all, add_all);
    register_control(id_remove, remove);
    register_control(id_remove_all, remove_all);
    register_control(id_add_query, add_query);
    register_control(id_selected_label, selected_label);
    register_control(id_selected, m_selected_list);

    const auto route = [this](QPushButton* button, void (sel_tables_page::*handler)()) {
        connect(button, &QPushButton::clicked, this,
                [this, handler] { shell().guard([this, handler] { (this->*handler)(); }); });
    };
    route(add, &sel_tables_page::on_add);
    route(add_all, &sel_tables_page::on_add_all);
    route(remove, &sel_tables_page::on_delete);
    route(remove_all, &sel_tables_page::on_del_all);
    route(add_query, &sel_tables_page::on_add_query);
    // Whatever changes a list (a move, a query, the page being filled), the
    // buttons that would act on an empty list are off.
    for (QListWidget* const list : {m_available_list, m_selected_list}) {
        connect(list->model(), &QAbstractItemModel::rowsInserted, this, [this] { update_buttons(); });
        connect(list->model(), &QAbstractItemModel::rowsRemoved, this, [this] { update_buttons(); });
        connect(list->model(), &QAbstractItemModel::modelReset, this, [this] { update_buttons(); });
    }
    update_buttons();
    connect(m_available_list, &QListWidget::itemDoubleClicked, this, [this] { shell().guard([this] { on_add(); }); });
    connect(m_selected_list, &QListWidget::itemDoubleClicked, this,
            [this] { shell().guard([this] { on_edit_query(); }); });
}

sel_tables_page::~sel_tables_page()
{
    tk_trace(2, "sel_tables_page::dtor");
    // The lists go after this page's part of the object: their last
    // changes must not reach update_buttons.
    for (QListWidget* const list : {m_available_list, m_selected_list})
        list->model()->disconnect(this);
}

bool sel_tables_page::page_init()
{
    tk_trace(2, "sel_tables_page::page_init");
    ctrl<QLabel>(id_intro)->setText(QStringLiteral("Select MySQL tables to convert into MS Excel format."));
    ctrl<QLabel>(id_available_label)->setText(QStringLiteral("&Available tables:"));
    ctrl<QLabel>(id_selected_label)->setText(QStringLiteral("&Selected tables:"));

    m_selected.clear();
    m_available.clear();
    quorvel_converter& settings = quorvel_converter::instance();
    m_loaded = list_tables();

    m_selected_list->clear();
    fill_sorted(m_available_list, m_tables);
    if (m_available_list->count() > 0)
        select_row(m_available_list, 0);
    ctrl<QPushButton>(id_add_query)->show();

    // The tables chosen when the page was last left with Next are in the
    // table list; a profile or a conversion also enters them into the
    // selected items with an empty text. Both come back selected.
    query_map saved = settings.selected_items();
    for (const std::u16string& table : settings.table_list())
        saved.emplace(table, std::u16string());
    restore_selection(saved);

    m_available = settings.available_queries();
    for (const auto& [name, text] : m_available)
        if (!text.empty() && find_nocase(m_available_list, name) < 0)
            add_sorted(m_available_list, name);
    return true;
}

void sel_tables_page::update_buttons()
{
    const bool available = m_available_list->count() > 0;
    const bool selected = m_selected_list->count() > 0;
    for (const auto& [id, on] : {std::pair{id_add, available}, std::pair{id_add_all, available},
                                 std::pair{id_remove, selected}, std::pair{id_remove_all, selected}}) {
        QWidget* const button = control(id);
        // A button that goes off while it has the focus hands it to its list.
        if (!on && button->hasFocus())
            (available ? m_available_list : m_selected_list)->setFocus(Qt::OtherFocusReason);
        button->setEnabled(on);
    }
}

bool sel_tables_page::list_tables()
{
    m_tables.clear();
    // Shared with the thread: Cancel leaves the call running after this
    // function has returned.
    auto tables = std::make_shared<std::vector<std::u16string>>();
    std::exception_ptr failure;
    const busy_result result = qvl_busy_call(
        this, u"Listing the tables of the database...",
        [tables] {
            quorvel_converter& settings = quorvel_converter::instance();
            // The server may have dropped the connection while the wizard
            // waited: it is made again quietly.
            settings.get_sql_engine().reconnect_if_lost();
            settings.get_all_tables(*tables);
        },
        failure);
    if (result == busy_result::failed)
        qvl_report_connection_failure(failure);
    if (result != busy_result::done)
        return false;
    m_tables = std::move(*tables);
    return true;
}

void sel_tables_page::restore_selection(const query_map& saved)
{
    tk_trace(2, "sel_tables_page::restore_selection");
    for (const auto& [name, text] : saved) {
        if (!text.empty() && !name_in_lists(name)) {
            add_sorted(m_selected_list, name);
            m_selected.insert_or_assign(name, text);
            continue;
        }
        const int row = find_exact(m_available_list, name);
        if (row >= 0)
            move_to_selected(row);
    }
}

bool sel_tables_page::is_query(const std::u16string& name) const
{
    return m_selected.count(name) != 0 || m_available.count(name) != 0;
}

void sel_tables_page::mark_query_selected(const std::u16string& name)
{
    if (m_selected.count(name) != 0)
        return;
    const auto found = m_available.find(name);
    if (found == m_available.end())
        return;
    m_selected.insert(m_available.extract(found));
}

void sel_tables_page::mark_query_unselected(const std::u16string& name)
{
    const auto found = m_selected.find(name);
    if (found == m_selected.end())
        return;
    m_available.insert_or_assign(found->first, found->second);
    m_selected.erase(found);
}

bool sel_tables_page::name_in_lists(const std::u16string& name) const
{
    return find_nocase(m_available_list, name) >= 0 || find_nocase(m_selected_list, name) >= 0;
}

void sel_tables_page::move_to_selected(int row)
{
    const std::u16string name = text_of(m_available_list, row);
    add_sorted(m_selected_list, name);
    delete m_available_list->takeItem(row);
    if (is_query(name))
        mark_query_selected(name);
}

void sel_tables_page::move_to_available(int row)
{
    const std::u16string name = text_of(m_selected_list, row);
    add_sorted(m_available_list, name);
    delete m_selected_list->takeItem(row);
    if (is_query(name))
        mark_query_unselected(name);
}

void sel_tables_page::move_all(QListWidget* from, QListWidget* to, bool to_selected)
{
    // The same outcome as moving the first entry until none is left, but
    // one change of each list: the names already in the target come first
    // among names equal but for letter case, as single moves would place
    // them.
    std::vector<std::u16string> moved = names_of(from);
    for (const std::u16string& name : moved) {
        if (!is_query(name))
            continue;
        if (to_selected)
            mark_query_selected(name);
        else
            mark_query_unselected(name);
    }
    std::vector<std::u16string> names = names_of(to);
    names.insert(names.end(), moved.begin(), moved.end());
    from->clear();
    fill_sorted(to, std::move(names));
}

void sel_tables_page::reselect_after_move(QListWidget* from, int row, QListWidget* other)
{
    if (from->count() > 0) {
        select_row(from, std::min(row, from->count() - 1));
        return;
    }
    other->setFocus(Qt::OtherFocusReason);
    if (other->count() > 0)
        select_row(other, 0);
}

void sel_tables_page::on_add()
{
    tk_trace(2, "sel_tables_page::on_add");
    const int row = current_row(m_available_list);
    if (row < 0)
        return;
    move_to_selected(row);
    reselect_after_move(m_available_list, row, m_selected_list);
}

void sel_tables_page::on_add_all()
{
    tk_trace(2, "sel_tables_page::on_add_all");
    move_all(m_available_list, m_selected_list, true);
    m_selected_list->setFocus(Qt::OtherFocusReason);
    if (m_selected_list->count() > 0)
        select_row(m_selected_list, 0);
}

void sel_tables_page::on_delete()
{
    tk_trace(2, "sel_tables_page::on_delete");
    const int row = current_row(m_selected_list);
    if (row < 0)
        return;
    move_to_available(row);
    reselect_after_move(m_selected_list, row, m_available_list);
}

void sel_tables_page::on_del_all()
{
    tk_trace(2, "sel_tables_page::on_del_all");
    move_all(m_selected_list, m_available_list, false);
    m_available_list->setFocus(Qt::OtherFocusReason);
    if (m_available_list->count() > 0)
        select_row(m_available_list, 0);
}

void sel_tables_page::on_add_query()
{
    tk_trace(2, "sel_tables_page::on_add_query");
    std::u16string name;
    std::u16string text;
    for (;;) {
        set_query_dlg dialog(window(), name, text);
        if (!dialog.run())
            return;
        name = dialog.name();
        text = dialog.query();
        if (!name_in_lists(name)) {
            add_sorted(m_selected_list, name);
            m_selected.insert_or_assign(name, text);
            return;
        }
        shell().message(u"Duplicate table name. Try again.");
    }
}

void sel_tables_page::on_edit_query()
{
    tk_trace(2, "sel_tables_page::on_edit_query");
    const int row = current_row(m_selected_list);
    if (row < 0)
        return;
    const std::u16string old_name = text_of(m_selected_list, row);
    const auto found = m_selected.find(old_name);
    // A plain table has nothing to edit.
    if (found == m_selected.end())
        return;
    std::u16string name = old_name;
    std::u16string text = found->second;
    for (;;) {
        set_query_dlg dialog(window(), name, text);
        dialog.setWindowTitle(QStringLiteral("Edit Query"));
        if (!dialog.run())
            return;
        name = dialog.name();
        text = dialog.query();
        // A name taken by another entry is refused, as Add Query does: two
        // sheets of one name would leave one item out of the workbook. The
        // query's own name, in any letter case, stays its own.
        if (tk_equal_nocase(name, old_name) || !name_in_lists(name))
            break;
        shell().message(u"Duplicate table name. Try again.");
    }
    m_selected.erase(old_name);
    m_selected.insert_or_assign(name, text);
    delete m_selected_list->takeItem(row);
    select_row(m_selected_list, add_sorted(m_selected_list, name));
}

int sel_tables_page::on_next()
{
    tk_trace(2, "sel_tables_page::on_next");
    if (!m_loaded) {
        // The lists are empty because the server could not be asked, not
        // because there is nothing: going on would convert nothing.
        shell().error(std::u16string(u"The tables of the database could not be listed.\n"
                                     u"Click 'Back', then 'Next' to ask the server again."));
        return -1;
    }
    if (m_available_list->count() > 0 && m_selected_list->count() == 0 &&
        !shell().question(u"There are no tables selected. Continue anyway?", true))
        return -1;
    store();
    return 0;
}

int sel_tables_page::on_back()
{
    tk_trace(2, "sel_tables_page::on_back");
    // What was chosen and written here is kept for the way forward again:
    // a user who steps back to look at the database must not lose it.
    // Lists that could not be filled hold nothing to keep.
    if (m_loaded)
        store();
    return 0;
}

void sel_tables_page::store()
{
    // A listing given up with Cancel may still read the settings.
    qvl_busy_settle(this, false);
    m_tables.clear();
    for (int row = 0; row < m_selected_list->count(); ++row) {
        std::u16string name = text_of(m_selected_list, row);
        if (!is_query(name))
            m_tables.push_back(std::move(name));
    }
    quorvel_converter& settings = quorvel_converter::instance();
    settings.table_list() = m_tables;
    settings.selected_items() = m_selected;
    settings.available_queries() = m_available;
}
