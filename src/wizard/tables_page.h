// Page 4 of the wizard: the tables to convert and the user's named queries,
// and the "Add Query" dialog that defines and tests a query.
//
// The page works on copies: the table names of the database, the selected
// queries and the queries defined but not selected. It rebuilds them from the
// settings every time it becomes current and writes them back on Next and on
// Back, so nothing chosen here is lost by stepping back.
//
// Both lists keep their names sorted alphabetically, letter case ignored
// (tk_compare_nocase). A database may hold thousands of tables: whole lists
// are filled in one go, never one repaint per name.
// Layer wizard; it may use base, model, mysql, xls/cfb, xls, convert and wizard/frame.
#pragma once

#include "convert/table_selection.h"
#include "wizard/frame/wizard_page.h"

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

class sel_tables_page : public wizard_page {
public:
    using query_map = udb_converter::query_map;

    sel_tables_page();
    ~sel_tables_page() override;

    bool page_init() override;
    int on_next() override;
    // Keeps the page's choices in the settings, as Next does, unasked.
    int on_back() override;

    // Pre-selects the saved items: a query (non-empty text) whose name is in
    // neither list joins the selected list and map; any other name that the
    // available list holds exactly is moved to the selected list.
    virtual void restore_selection(const query_map& saved);
    // True when the name is a key of either working query map.
    virtual bool is_query(const std::u16string& name) const;
    // The entry moves from the working available map to the selected one,
    // unless it is selected already.
    virtual void mark_query_selected(const std::u16string& name);
    // The entry moves from the working selected map to the available one.
    virtual void mark_query_unselected(const std::u16string& name);

    // The buttons and double-clicks.
    void on_add();
    void on_add_all();
    void on_delete();
    void on_del_all();
    void on_add_query();
    void on_edit_query();

    // What the page holds (read by tests).
    const std::vector<std::u16string>& working_list() const noexcept { return m_tables; }
    const query_map& working_selected() const noexcept { return m_selected; }
    const query_map& working_available() const noexcept { return m_available; }
    QListWidget* available_list() const noexcept { return m_available_list; }
    QListWidget* selected_list() const noexcept { return m_selected_list; }

private:
    // The chosen tables, the selected and the available queries into the
    // settings.
    void store();
    // Add and Add all only with names to add, Remove and Remove all only
    // with names to remove.
    void update_buttons();
    // The tables of the database into the working list (reconnecting
    // first); false, said to the user, when they cannot be listed.
    bool list_tables();
    // Moves one entry between the lists, with the query bookkeeping.
    void move_to_selected(int row);
    void move_to_available(int row);
    // Every entry at once, for Add all and Remove all.
    void move_all(QListWidget* from, QListWidget* to, bool to_selected);
    // After a single move: the entry now at the same place (or the last one)
    // is selected; an emptied list hands the focus to the other one.
    void reselect_after_move(QListWidget* from, int row, QListWidget* other);
    bool name_in_lists(const std::u16string& name) const;

    std::vector<std::u16string> m_tables;
    // The lists hold what the server has (false when it could not be asked).
    bool m_loaded = false;
    query_map m_selected;
    query_map m_available;
    QListWidget* m_available_list = nullptr;
    QListWidget* m_selected_list = nullptr;
};

// "Add Query": the name the query's result is stored under, and its SELECT
// text. OK checks both; Test Query asks the server whether it accepts the
// text (without running it). Every message leaves the dialog open.
class set_query_dlg : public QDialog {
public:
    static constexpr int id_name = 1019;
    static constexpr int id_query = 1020;
    static constexpr int id_ok = 1;
    static constexpr int id_cancel = 2;
    static constexpr int id_test = 129;
    static constexpr int id_help = 9;
    // The longest name and query text taken from the boxes, in UTF-16 units.
    static constexpr int max_name = 259;
    static constexpr int max_query = 2047;

    set_query_dlg(QWidget* parent, std::u16string name, std::u16string query);
    ~set_query_dlg() override;

    // Shows the dialog modally; true for OK.
    bool run();

    // After OK: the name as typed and the query without its leading blanks.
    const std::u16string& name() const noexcept { return m_name; }
    const std::u16string& query() const noexcept { return m_query; }

    void on_ok();
    void on_test_query();
    void on_help();
    // Cancel, Escape and the close box.
    void reject() override;

    QLineEdit* name_edit() const noexcept { return m_name_edit; }
    QPlainTextEdit* query_edit() const noexcept { return m_query_edit; }
    QPushButton* button(int id) const;

    // The SELECT check: reads the query box into
    // the dialog's query text without its leading blanks. An empty box
    // passes; otherwise the text must be a query (udb_is_query_text).
    bool select_check();
    // The check's rule on a text, for the tests: the text without its
    // leading blanks, or false when it is refused.
    static bool select_check(const std::u16string& text, std::u16string& trimmed);

    // Tests drive the dialog from this hook, called (queued) each time a
    // dialog has been shown, instead of from a modal loop of their own.
    using show_hook = std::function<void(set_query_dlg&)>;
    static void set_show_hook(show_hook hook);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void on_init();
    // A query longer than max_query units is refused with a message (false).
    bool length_check();

    std::u16string m_name;
    std::u16string m_query;
    bool m_initialized = false;
    QLineEdit* m_name_edit = nullptr;
    QPlainTextEdit* m_query_edit = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_test = nullptr;
    QPushButton* m_help = nullptr;
};

// The text shown when a query is longer than a query may be.
std::u16string qvl_query_too_long_text(int length);
