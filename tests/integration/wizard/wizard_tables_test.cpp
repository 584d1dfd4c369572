// The table page and the "Add Query" dialog of the wizard, driven offscreen
// against the throwaway server: the two lists and their moves, the queries,
// every message of the dialog, Test Query (which must run nothing), Next
// and Back, long names and a database of 5 000 tables, and a conversion of
// what the pages chose, read back by xlrd.
#include "tables_test_env.h"

#include "base/text.h"
#include "model/query_text.h"
#include "unit/xls/format_pass_test_util.h"
#include "xls/format_engine.h"

#include <QAbstractItemModel>
#include <QDeadlineTimer>
#include <QScrollBar>
#include <QSignalSpy>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

namespace {

using namespace tables_test;

// Drives the wizard's table page and its Add Query dialog through a fixture that builds a scratch
// database from a seed script. Each test reaches the page with go_to_tables, or with start and
// go_to_tables_from_welcome after preparing settings, and then acts through clicks, keys and
// dialog scripts. It then checks the two list widgets, the page's working query maps, what next()
// writes to settings() and the message boxes recorded in boxes. Each dialog that opens takes the
// next script queued in dialogs.scripts, so a test that expects a refusal queues one more script
// for the reopened dialog. The last tests run a whole conversion and read its workbook back, and
// fill a database with hundreds of tables.
constexpr int id_available = 1317;
constexpr int id_selected = 1318;
// Passed to page_button to reach the page's move buttons and its Add Query button; the test names
// and steps below show which button each one is.
constexpr int id_add = 1101;
constexpr int id_add_all = 1102;
constexpr int id_remove = 1111;
constexpr int id_remove_all = 1110;
constexpr int id_add_query = 1114;

// Six tables whose names mix letter case and trailing digits, so the available list's order shows
// whether case is ignored; only Orders and customers get rows, for the queries and the conversion.
const char* const shop_sql = R"sql(
SET NAMES utf8mb4;
CREATE TABLE Orders (id INT PRIMARY KEY, item VARCHAR(20));
INSERT INTO Orders VALUES (1, 'pen'), (2, 'ink'), (3, 'pad');
CREATE TABLE customers (id INT PRIMARY KEY, name VARCHAR(20));
INSERT INTO customers VALUES (1, 'Ann'), (2, 'Bob');
CREATE TABLE beta (x INT);
CREATE TABLE Alpha (x INT);
CREATE TABLE alpha1 (x INT);
CREATE TABLE Beta2 (x INT);
)sql";

// The expected order ignores case and puts a name before its own extensions: Alpha before alpha1,
// beta before Beta2. A case-sensitive sort would give Alpha, Beta2, Orders, alpha1, beta,
// customers instead.
const QStringList shop_sorted = {"Alpha", "alpha1", "beta", "Beta2", "customers", "Orders"};

class table_page_test : public wizard_fixture {
protected:
    // Every test of this fixture starts from a database built by shop_sql.
    table_page_test() : wizard_fixture(shop_sql) {}

    QListWidget* available() { return tables().available_list(); }
    QListWidget* selected() { return tables().selected_list(); }

    // Used by tests that check focus or send key presses; both the window and QApplication are
    // told, so the shell is the active window when the keys arrive.
    void activate_window()
    {
        shell().activateWindow();
        QApplication::setActiveWindow(&shell());
    }

    // Adds a query through the dialog: name and text typed, OK clicked.
    void add_query(const QString& name, const QString& text)
    {
        // Queued before the click because the dialog opens inside the click and takes the next
        // script then; name and text are captured by copy.
        dialogs.scripts.push_back([=](set_query_dlg& dialog) {
            type_text(dialog.name_edit(), name);
            type_text(dialog.query_edit(), text);
            click(dialog.button(set_query_dlg::id_ok));
        });
        click(page_button(id_add_query));
    }

    // The boxes shown since the last call.
    std::vector<std::u16string> new_boxes()
    {
        // Drops the texts already handed out and advances the mark to the number of boxes seen.
        // For example, after two boxes were read, a third box makes the next call return only its
        // own text.
        std::vector<std::u16string> texts = boxes.texts();
        texts.erase(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(m_boxes_read));
        m_boxes_read = boxes.seen.size();
        return texts;
    }

private:
    // Starts at zero, so the first call returns every box raised since the fixture began.
    std::size_t m_boxes_read = 0;
};

TEST_F(table_page_test, the_available_list_shows_every_table_sorted_ignoring_case_with_the_first_selected)
{
    go_to_tables();
    EXPECT_EQ(entries(available()), shop_sorted);
    EXPECT_TRUE(entries(selected()).isEmpty());
    // The first row starts current and selected, so Add works without a click.
    EXPECT_EQ(available()->currentRow(), 0);
    EXPECT_TRUE(available()->item(0)->isSelected());
    EXPECT_TRUE(page_button(id_add_query)->isVisible());
    EXPECT_EQ(tables().ctrl<QLabel>(1337)->text(), "Select MySQL tables to convert into MS Excel format.");
    EXPECT_EQ(tables().ctrl<QLabel>(1334)->text(), "&Available tables:");
    EXPECT_EQ(tables().ctrl<QLabel>(1312)->text(), "&Selected tables:");
    // The order is the program's own comparison, not Qt's.
    std::vector<std::u16string> names;
    for (const QString& name : shop_sorted)
        names.push_back(name.toStdU16String());
    // Checks the expected list against tk_compare_nocase as well, so shop_sorted cannot hold an
    // order that the program's comparison would not give.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), [](const std::u16string& a, const std::u16string& b) {
        return tk_compare_nocase(a, b) < 0;
    }));
}

TEST_F(table_page_test, add_selects_the_entry_in_the_same_place_and_an_emptied_list_hands_over_the_focus)
{
    go_to_tables();
    activate_window();
    // Row 2 of shop_sorted is beta.
    click_row(available(), 2); // beta
    click(page_button(id_add));
    EXPECT_EQ(entries(selected()), QStringList({"beta"}));
    EXPECT_EQ(entries(available()), QStringList({"Alpha", "alpha1", "Beta2", "customers", "Orders"}));
    // Removing row 2 leaves five entries, and row 2 stays current, so the entry that moved up into
    // that row is selected.
    EXPECT_EQ(available()->currentRow(), 2) << "Beta2 took beta's place";
    EXPECT_TRUE(available()->item(2)->isSelected());

    click_row(available(), 4); // Orders, the last one
    click(page_button(id_add));
    EXPECT_EQ(entries(selected()), QStringList({"beta", "Orders"}));
    // Orders was row 4 of five; after it leaves, four rows remain, so the current row drops to 3,
    // the last one.
    EXPECT_EQ(available()->currentRow(), 3) << "past the end: the last entry";

    // Nothing current: nothing moves.
    available()->clearSelection();
    click(page_button(id_add));
    EXPECT_EQ(selected()->count(), 2);

    // Counts down from the current number of entries, so the loop adds exactly the tables that are
    // left, each time the one in row 0.
    for (int left = available()->count(); left > 0; --left) {
        click_row(available(), 0);
        click(page_button(id_add));
    }
    // The selected list ends up in the same case-ignoring order whatever order the tables were
    // added in.
    EXPECT_EQ(entries(selected()), shop_sorted);
    // Emptying the available list moves the focus to the other list, with its first entry
    // selected.
    EXPECT_TRUE(selected()->hasFocus());
    EXPECT_EQ(selected()->currentRow(), 0);
    EXPECT_TRUE(selected()->item(0)->isSelected());

    // Remove, the same way back.
    click_row(selected(), 5);
    click(page_button(id_remove));
    EXPECT_EQ(entries(available()), QStringList({"Orders"}));
    EXPECT_EQ(selected()->currentRow(), 4);
    click(page_button(id_remove_all));
    EXPECT_EQ(entries(available()), shop_sorted);
    EXPECT_TRUE(selected()->count() == 0);
    // The same hand-over runs the other way when Remove all empties the selected list.
    EXPECT_TRUE(available()->hasFocus());
    EXPECT_TRUE(available()->item(0)->isSelected());

    click(page_button(id_add_all));
    EXPECT_EQ(entries(selected()), shop_sorted);
    EXPECT_EQ(available()->count(), 0);
    EXPECT_TRUE(selected()->hasFocus());
    EXPECT_TRUE(selected()->item(0)->isSelected());
}

TEST_F(table_page_test, double_click_adds_an_available_table_and_does_nothing_on_a_selected_table)
{
    go_to_tables();
    double_click_row(available(), 4); // customers
    EXPECT_EQ(entries(selected()), QStringList({"customers"}));
    double_click_row(selected(), 0);
    // dialogs.shown counts the query dialogs opened; a plain table in the selected list opens
    // none.
    EXPECT_EQ(dialogs.shown, 0) << "a plain table has no query to edit";
    EXPECT_EQ(entries(selected()), QStringList({"customers"}));
}

TEST_F(table_page_test, next_with_nothing_selected_asks_and_no_keeps_the_page_yes_goes_on_with_nothing)
{
    go_to_tables();
    // Each answer is used by one question box in turn; false is No.
    boxes.answers = {false};
    next();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].kind, box_kind::question);
    EXPECT_EQ(boxes.seen[0].text, u"There are no tables selected. Continue anyway?");
    EXPECT_TRUE(boxes.seen[0].no_default);
    // With No the wizard stays on the table page.
    EXPECT_EQ(shell().currentId(), page_tables);

    boxes.answers = {true};
    next();
    EXPECT_EQ(shell().currentId(), page_format);
    // With Yes, all three collections in settings are written empty.
    EXPECT_TRUE(settings().table_list().empty());
    EXPECT_TRUE(settings().selected_items().empty());
    EXPECT_TRUE(settings().available_queries().empty());
}

TEST_F(table_page_test, next_writes_the_chosen_tables_in_list_order_and_the_queries)
{
    go_to_tables();
    // Rows 5 and 4 of shop_sorted are Orders and customers.
    double_click_row(available(), 5); // Orders
    double_click_row(available(), 4); // customers
    add_query("top", "SELECT id FROM Orders ORDER BY id LIMIT 1");
    EXPECT_EQ(entries(selected()), QStringList({"customers", "Orders", "top"}));
    next();
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(shell().currentId(), page_format);
    // Only real tables go into table_list, in the order of the selected list; the query goes into
    // selected_items alone.
    EXPECT_EQ(settings().table_list(), (std::vector<std::u16string>{u"customers", u"Orders"}));
    EXPECT_EQ(settings().selected_items(),
              (udb_converter::query_map{{u"top", u"SELECT id FROM Orders ORDER BY id LIMIT 1"}}));
    EXPECT_TRUE(settings().available_queries().empty());

    // Back from the format page shows the same choice again.
    back();
    ASSERT_EQ(shell().currentId(), page_tables);
    EXPECT_EQ(entries(selected()), QStringList({"customers", "Orders", "top"}));
    EXPECT_EQ(entries(available()), QStringList({"Alpha", "alpha1", "beta", "Beta2"}));
}

TEST_F(table_page_test, a_query_named_like_a_table_but_for_case_is_refused_and_the_dialog_returns_with_the_values)
{
    go_to_tables();
    QString second_name;
    QString second_text;
    // "orders" matches the table Orders when case is ignored, so OK is refused and the dialog
    // opens again.
    dialogs.scripts.push_back([](set_query_dlg& dialog) {
        type_text(dialog.name_edit(), "orders");
        type_text(dialog.query_edit(), "SELECT 1");
        click(dialog.button(set_query_dlg::id_ok));
    });
    // The second script reads what the reopened dialog shows, then moves the cursor to the end of
    // the name and appends to the refused name.
    dialogs.scripts.push_back([&](set_query_dlg& dialog) {
        second_name = dialog.name_edit()->text();
        second_text = dialog.query_edit()->toPlainText();
        QTest::keyClick(dialog.name_edit(), Qt::Key_End);
        type_text(dialog.name_edit(), "_top");
        click(dialog.button(set_query_dlg::id_ok));
    });
    click(page_button(id_add_query));
    EXPECT_EQ(dialogs.shown, 2);
    EXPECT_EQ(new_boxes(), std::vector<std::u16string>{u"Duplicate table name. Try again."});
    // No box was raised before this test's click, so seen[0] is the duplicate-name message.
    EXPECT_EQ(boxes.seen[0].kind, box_kind::message);
    EXPECT_EQ(second_name, "orders");
    EXPECT_EQ(second_text, "SELECT 1");
    EXPECT_EQ(entries(selected()), QStringList({"orders_top"}));
    EXPECT_EQ(tables().working_selected(), (udb_converter::query_map{{u"orders_top", u"SELECT 1"}}));
}

TEST_F(table_page_test, cancel_in_the_dialog_adds_nothing)
{
    go_to_tables();
    dialogs.scripts.push_back([](set_query_dlg& dialog) {
        type_text(dialog.name_edit(), "q");
        type_text(dialog.query_edit(), "SELECT 1");
        click(dialog.button(set_query_dlg::id_cancel));
    });
    click(page_button(id_add_query));
    EXPECT_EQ(selected()->count(), 0);
    EXPECT_TRUE(tables().working_selected().empty());
}

TEST_F(table_page_test, renaming_a_query_to_a_taken_name_is_refused_and_the_dialog_returns_with_the_values)
{
    go_to_tables();
    double_click_row(available(), 5); // Orders
    add_query("q1", "SELECT 1");
    ASSERT_EQ(entries(selected()), QStringList({"Orders", "q1"}));
    QString shown_name;
    QString shown_text;
    QString again_name;
    QString again_text;
    // A selected table, an available one (other letter case), then the
    // query's own name in capitals, which is its own and is taken.
    dialogs.scripts.push_back([&](set_query_dlg& dialog) {
        shown_name = dialog.name_edit()->text();
        shown_text = dialog.query_edit()->toPlainText();
        dialog.name_edit()->selectAll();
        type_text(dialog.name_edit(), "Orders");
        dialog.query_edit()->selectAll();
        type_text(dialog.query_edit(), "SELECT 2");
        click(dialog.button(set_query_dlg::id_ok));
    });
    dialogs.scripts.push_back([&](set_query_dlg& dialog) {
        again_name = dialog.name_edit()->text();
        again_text = dialog.query_edit()->toPlainText();
        dialog.name_edit()->selectAll();
        type_text(dialog.name_edit(), "CUSTOMERS");
        click(dialog.button(set_query_dlg::id_ok));
    });
    dialogs.scripts.push_back([&](set_query_dlg& dialog) {
        dialog.name_edit()->selectAll();
        type_text(dialog.name_edit(), "Q1");
        click(dialog.button(set_query_dlg::id_ok));
    });
    // Row 1 is q1; double-clicking a query opens the dialog in edit mode with its stored values.
    double_click_row(selected(), 1);
    EXPECT_EQ(shown_name, "q1");
    EXPECT_EQ(shown_text, "SELECT 1");
    EXPECT_EQ(again_name, "Orders") << "the dialog comes back with what was typed";
    EXPECT_EQ(again_text, "SELECT 2");
    EXPECT_EQ(new_boxes(),
              (std::vector<std::u16string>{u"Duplicate table name. Try again.", u"Duplicate table name. Try again."}));
    // Q1 is accepted and keeps the text typed in the first, refused attempt; only two boxes were
    // raised for the three attempts.
    EXPECT_EQ(entries(selected()), QStringList({"Orders", "Q1"}));
    EXPECT_EQ(tables().working_selected(), (udb_converter::query_map{{u"Q1", u"SELECT 2"}}));

    // Cancel after a refusal keeps the query as it was.
    dialogs.scripts.push_back([&](set_query_dlg& dialog) {
        dialog.name_edit()->selectAll();
        type_text(dialog.name_edit(), "beta");
        click(dialog.button(set_query_dlg::id_ok));
    });
    dialogs.scripts.push_back([&](set_query_dlg& dialog) { click(dialog.button(set_query_dlg::id_cancel)); });
    double_click_row(selected(), 1);
    EXPECT_EQ(entries(selected()), QStringList({"Orders", "Q1"}));
    EXPECT_EQ(tables().working_selected(), (udb_converter::query_map{{u"Q1", u"SELECT 2"}}));
}

TEST_F(table_page_test, a_removed_query_becomes_available_and_comes_back_when_added_again)
{
    go_to_tables();
    double_click_row(available(), 4); // customers
    add_query("zq", "SELECT 7");
    // Row 1 is zq, which sorts after customers.
    click_row(selected(), 1);
    click(page_button(id_remove));
    EXPECT_TRUE(available()->findItems("zq", Qt::MatchExactly).size() == 1);
    // A removed query moves from the working selected map to the working available map with its
    // text.
    EXPECT_EQ(tables().working_available(), (udb_converter::query_map{{u"zq", u"SELECT 7"}}));
    EXPECT_TRUE(tables().working_selected().empty());
    next();
    EXPECT_EQ(settings().table_list(), std::vector<std::u16string>{u"customers"});
    EXPECT_TRUE(settings().selected_items().empty());
    // next() writes the available query to available_queries, where it is kept apart from
    // table_list and selected_items.
    EXPECT_EQ(settings().available_queries(), (udb_converter::query_map{{u"zq", u"SELECT 7"}}));

    back();
    ASSERT_EQ(shell().currentId(), page_tables);
    const QList<QListWidgetItem*> found = available()->findItems("zq", Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    // Adding zq again moves its text back to selected_items on the next next().
    double_click_row(available(), available()->row(found.front()));
    EXPECT_EQ(entries(selected()), QStringList({"customers", "zq"}));
    next();
    EXPECT_EQ(settings().selected_items(), (udb_converter::query_map{{u"zq", u"SELECT 7"}}));
    EXPECT_TRUE(settings().available_queries().empty());
    EXPECT_EQ(settings().table_list(), std::vector<std::u16string>{u"customers"});
}

TEST_F(table_page_test, leading_blank_lines_and_a_lower_case_select_are_stored_without_the_blanks)
{
    go_to_tables();
    add_query("low", "\n\n  select * from Orders");
    EXPECT_TRUE(boxes.seen.empty());
    // Leading newlines and spaces are dropped and the text is stored from its first word on; the
    // lower-case keyword is accepted and kept as typed.
    EXPECT_EQ(tables().working_selected(), (udb_converter::query_map{{u"low", u"select * from Orders"}}));
}

// Eight refusals or answers follow one another in a single dialog; after each one the visibility
// is recorded, so every entry of open_after must be true.
TEST_F(table_page_test, the_dialog_refuses_each_bad_input_with_its_message_and_stays_open)
{
    go_to_tables();
    std::vector<bool> open_after;
    dialogs.scripts.push_back([&](set_query_dlg& dialog) {
        QPushButton* const ok = dialog.button(set_query_dlg::id_ok);
        QPushButton* const test = dialog.button(set_query_dlg::id_test);
        click(ok); // no name
        open_after.push_back(dialog.isVisible());
        type_text(dialog.name_edit(), "q");
        // Text made only of white space counts as not a query for both OK and Test.
        paste_text(dialog.query_edit(), " \n\t\r\n "); // blanks only
        click(ok);
        open_after.push_back(dialog.isVisible());
        click(test);
        open_after.push_back(dialog.isVisible());
        dialog.query_edit()->selectAll();
        // SHOW returns rows but is still refused as not a query, before the server is asked.
        paste_text(dialog.query_edit(), "  show tables");
        click(ok);
        open_after.push_back(dialog.isVisible());
        // An empty box gets its own message on OK, but Test passes it to the server, and the
        // server's answer is shown.
        dialog.query_edit()->clear(); // empty text
        click(ok);
        open_after.push_back(dialog.isVisible());
        click(test); // the server's check answers for an empty text
        open_after.push_back(dialog.isVisible());
        type_text(dialog.query_edit(), "SELECT * FROM Orders");
        click(test);
        open_after.push_back(dialog.isVisible());
        dialog.query_edit()->selectAll();
        // A table missing from the scratch database yields the server's message, which names the
        // database.
        type_text(dialog.query_edit(), "SELECT * FROM nowhere");
        click(test);
        open_after.push_back(dialog.isVisible());
        click(dialog.button(set_query_dlg::id_cancel));
    });
    click(page_button(id_add_query));
    // The server's own reason, not a guess at the syntax.
    const std::u16string refused = u"The MySQL server refused the query: ";
    EXPECT_EQ(new_boxes(), (std::vector<std::u16string>{
                               u"Table name is empty!",
                               udb_not_a_query_text(),
                               udb_not_a_query_text(),
                               udb_not_a_query_text(),
                               u"Query is empty!",
                               refused + u"Query was empty",
                               u"The query is correct.",
                               refused + u"Table '" + scratch.wname() + u".nowhere' doesn't exist",
                           }));
    // Each kind matches the text at the same index above; the loop stops at the shorter of the
    // two, so a short record cannot be read past its end.
    const box_kind kinds[] = {box_kind::message, box_kind::error, box_kind::error,   box_kind::error,
                              box_kind::error,   box_kind::error, box_kind::message, box_kind::error};
    for (std::size_t i = 0; i < std::size(kinds) && i < boxes.seen.size(); ++i)
        EXPECT_EQ(boxes.seen[i].kind, kinds[i]) << i;
    EXPECT_EQ(open_after, std::vector<bool>(8, true));
    EXPECT_EQ(selected()->count(), 0);
}

// Test Query follows the agent's rule: WITH and a parenthesised SELECT are
// queries, a statement that returns rows but acts on the server is refused
// before the server is asked.
TEST_F(table_page_test, test_query_accepts_with_and_parenthesised_select_and_refuses_other_statements)
{
    go_to_tables();
    dialogs.scripts.push_back([&](set_query_dlg& dialog) {
        type_text(dialog.name_edit(), "q");
        // A leading comment line does not stop the parenthesised SELECT from being accepted;
        // OPTIMIZE and ANALYZE are refused as not queries.
        for (const char* text : {"WITH c AS (SELECT * FROM Orders) SELECT * FROM c", "-- note\n(SELECT * FROM Orders)",
                                 "OPTIMIZE TABLE Orders", "ANALYZE TABLE Orders PERSISTENT FOR ALL"}) {
            dialog.query_edit()->selectAll();
            paste_text(dialog.query_edit(), text);
            click(dialog.button(set_query_dlg::id_test));
        }
        click(dialog.button(set_query_dlg::id_cancel));
    });
    click(page_button(id_add_query));
    EXPECT_EQ(new_boxes(), (std::vector<std::u16string>{u"The query is correct.", u"The query is correct.",
                                                        udb_not_a_query_text(), udb_not_a_query_text()}));
}

TEST_F(table_page_test, a_query_longer_than_2047_units_is_refused_whole_with_the_limit_and_never_cut)
{
    go_to_tables();
    // The condition at its end is what a cut would lose.
    const QString long_text = "SELECT * FROM Orders WHERE item <> '" + QString(2100, QLatin1Char('x')) + "' AND id = 1";
    // The prefix is 37 characters, so 2047 - 37 = 2010 filler characters make exactly the limit.
    const QString fits = "SELECT * FROM Orders WHERE id = 1 -- " + QString(2047 - 37, QLatin1Char('y'));
    ASSERT_EQ(fits.size(), 2047);
    QString kept;
    dialogs.scripts.push_back([&](set_query_dlg& dialog) {
        type_text(dialog.name_edit(), "long");
        paste_text(dialog.query_edit(), long_text);
        // Read straight after pasting, so it shows that the edit box holds the whole text, with
        // nothing truncated.
        kept = dialog.query_edit()->toPlainText();
        click(dialog.button(set_query_dlg::id_test));
        click(dialog.button(set_query_dlg::id_ok));
        EXPECT_TRUE(dialog.isVisible()) << "OK refused";
        // Shortened by the user to the limit: taken whole.
        dialog.query_edit()->selectAll();
        paste_text(dialog.query_edit(), fits);
        click(dialog.button(set_query_dlg::id_ok));
    });
    click(page_button(id_add_query));
    EXPECT_EQ(kept, long_text) << "the box keeps all that was pasted";
    // The expected message is built by the same function from the length, 2 148 here; the two
    // finds check that it names both the limit and that length.
    const std::u16string refusal = qvl_query_too_long_text(static_cast<int>(long_text.size()));
    EXPECT_NE(refusal.find(u"2047"), std::u16string::npos);
    EXPECT_NE(refusal.find(tk_to_u16string(long_text.size())), std::u16string::npos);
    EXPECT_EQ(new_boxes(), (std::vector<std::u16string>{refusal, refusal})) << "Test Query and OK both refuse";
    // After the refusals the text that fits is stored unchanged.
    ASSERT_EQ(tables().working_selected().count(u"long"), 1u);
    EXPECT_EQ(tables().working_selected().at(u"long"), fits.toStdU16String());
}

TEST_F(table_page_test, back_keeps_the_changes_made_on_the_page)
{
    go_to_tables();
    double_click_row(available(), 5); // Orders
    add_query("kept", "SELECT 1");
    back();
    // Going back to the source page still writes the page's choice into settings.
    ASSERT_EQ(shell().currentId(), page_source);
    EXPECT_EQ(settings().table_list(), std::vector<std::u16string>{u"Orders"});
    EXPECT_EQ(settings().selected_items(), (udb_converter::query_map{{u"kept", u"SELECT 1"}}));
    next();
    ASSERT_EQ(shell().currentId(), page_tables);
    // Back on the page, the query kept sorts before Orders.
    EXPECT_EQ(entries(selected()), QStringList({"kept", "Orders"}));
    EXPECT_EQ(tables().working_selected(), (udb_converter::query_map{{u"kept", u"SELECT 1"}}));

    // Another database chosen on the way back clears the choice.
    back();
    // On the source page, picks the first database whose name is not the scratch database's name.
    auto* const databases = shell().current_wizard_page()->ctrl<QListWidget>(1317);
    int other = 0;
    while (other < databases->count() && databases->item(other)->text() == QString::fromStdU16String(scratch.wname()))
        ++other;
    ASSERT_LT(other, databases->count());
    databases->setCurrentRow(other);
    // Leaving the source page with another database current clears both stored collections.
    back();
    EXPECT_TRUE(settings().table_list().empty());
    EXPECT_TRUE(settings().selected_items().empty());
}

// The letter after '&' in a control's text, upper-cased; none for a text
// without one.
QChar mnemonic(const QString& text)
{
    // The bound keeps text.at(i + 1) in range, so a trailing '&' gives no letter.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('&'))
            continue;
        if (text.at(i + 1) != QLatin1Char('&'))
            return text.at(i + 1).toUpper();
        // Skips the second '&' of "&&", which is a literal ampersand. For example, "Save && &Quit"
        // gives Q, and "A&dd" gives D.
        ++i;
    }
    return {};
}

// What Alt+letter can reach while the page is shown: its labels and
// buttons, and the wizard's own buttons with the page's texts. Each letter
// must lead to one place.
void expect_unique_mnemonics(const QWizardPage& page, bool finish)
{
    // Each upper-cased letter maps to every text that claims it; the check needs one text per
    // letter.
    std::map<QChar, QStringList> owners;
    for (const QLabel* label : page.findChildren<QLabel*>())
        if (const QChar c = mnemonic(label->text()); !c.isNull())
            owners[c].append(label->text());
    for (const QAbstractButton* button : page.findChildren<QAbstractButton*>())
        if (const QChar c = mnemonic(button->text()); !c.isNull())
            owners[c].append(button->text());
    // Finish stands in for Next on the last page; the button texts are read through the page, so
    // each page's own texts are used.
    for (const QWizard::WizardButton which :
         {QWizard::BackButton, finish ? QWizard::FinishButton : QWizard::NextButton, QWizard::HelpButton})
        if (const QChar c = mnemonic(page.buttonText(which)); !c.isNull())
            owners[c].append(page.buttonText(which));
    for (const auto& [letter, texts] : owners)
        EXPECT_EQ(texts.size(), 1) << page.title().toStdString() << ", Alt+" << QString(letter).toStdString() << ": "
                                   << texts.join(QStringLiteral(" / ")).toStdString();
}

TEST_F(table_page_test, every_mnemonic_is_unique_on_each_page_as_it_is_shown)
{
    start();
    expect_unique_mnemonics(*shell().currentPage(), false);
    next();
    // The connection page's fields are filled from the test server's settings, so next() can reach
    // the source page.
    const sql_test::server_settings server = sql_test::settings();
    wizard_page& connection = *shell().current_wizard_page();
    click(connection.ctrl<QRadioButton>(1330));
    connection.ctrl<QLineEdit>(1014)->setText(QString::fromStdString(server.host));
    connection.ctrl<QLineEdit>(1015)->setText(QString::number(server.port));
    connection.ctrl<QLineEdit>(1012)->setText(QString::fromStdString(server.user));
    connection.ctrl<QLineEdit>(1013)->setText(QString::fromStdString(server.password));
    expect_unique_mnemonics(connection, false);
    next();
    ASSERT_EQ(shell().currentId(), page_source);
    expect_unique_mnemonics(*shell().currentPage(), false);
    next();
    ASSERT_EQ(shell().currentId(), page_tables);
    // Its labels get their texts when it is shown.
    EXPECT_EQ(tables().ctrl<QLabel>(1334)->text(), QStringLiteral("&Available tables:"));
    expect_unique_mnemonics(tables(), false);
    // Adds everything first so that next() moves on without the no-tables question.
    click(page_button(id_add_all));
    next();
    ASSERT_EQ(shell().currentId(), page_format);
    expect_unique_mnemonics(format(), false);
    // The format page renames Next, so its letter enters this page's check.
    EXPECT_EQ(format().buttonText(QWizard::NextButton), QStringLiteral("Con&vert"));
    // The finish page is checked with Finish in place of Next, without being shown.
    expect_unique_mnemonics(*shell().page(page_finish), true);
}

TEST_F(table_page_test, add_and_remove_buttons_are_off_while_their_list_is_empty)
{
    go_to_tables();
    // Order of the flags: Add, Add all, Remove, Remove all.
    const auto state = [&] {
        return std::vector<bool>{page_button(id_add)->isEnabled(), page_button(id_add_all)->isEnabled(),
                                 page_button(id_remove)->isEnabled(), page_button(id_remove_all)->isEnabled()};
    };
    EXPECT_EQ(state(), (std::vector<bool>{true, true, false, false}));
    click(page_button(id_add_all));
    EXPECT_EQ(state(), (std::vector<bool>{false, false, true, true}));
    click(page_button(id_remove));
    // After one entry is removed, both lists have entries, so all four buttons are on.
    EXPECT_EQ(state(), (std::vector<bool>{true, true, true, true}));
    click(page_button(id_remove_all));
    EXPECT_EQ(state(), (std::vector<bool>{true, true, false, false}));
}

TEST_F(table_page_test, a_profile_selection_comes_back_selected)
{
    start();
    // As a profile loads it: the table in both collections, a query in the
    // selected items, another among the available queries.
    settings().table_list() = {u"customers", u"no_longer_there"};
    settings().selected_items() = {{u"customers", u""}, {u"no_longer_there", u""}, {u"best", u"SELECT 1"}};
    settings().available_queries() = {{u"spare", u"SELECT 2"}, {u"blank", u""}};
    go_to_tables_from_welcome();
    ASSERT_EQ(shell().currentId(), page_tables);
    // best has a text, so it comes back as a query and sorts before customers; no_longer_there is
    // not shown.
    EXPECT_EQ(entries(selected()), QStringList({"best", "customers"}));
    // spare joins the tables left in the available list; blank, with an empty text, is not shown.
    EXPECT_EQ(entries(available()), QStringList({"Alpha", "alpha1", "beta", "Beta2", "Orders", "spare"}));
    EXPECT_TRUE(tables().is_query(u"best"));
    EXPECT_TRUE(tables().is_query(u"spare"));
    EXPECT_FALSE(tables().is_query(u"customers"));
    next();
    // no_longer_there is not written back.
    EXPECT_EQ(settings().table_list(), std::vector<std::u16string>{u"customers"});
}

TEST_F(table_page_test, long_names_scroll_sideways_and_keep_every_character)
{
    // 64 characters is MySQL's longest table name; the backquotes quote it as an identifier.
    const std::string long_name(64, 'L');
    scratch.admin().run("CREATE TABLE `" + long_name + "` (x INT)");
    go_to_tables();
    const QString wide = QString::fromStdString(long_name);
    ASSERT_EQ(available()->findItems(wide, Qt::MatchExactly).size(), 1);
    // A maximum above zero means the list can scroll sideways to show the rest of the name.
    EXPECT_GT(available()->horizontalScrollBar()->maximum(), 0) << "the list scrolls to the end of the name";
    double_click_row(available(), available()->row(available()->findItems(wide, Qt::MatchExactly).front()));
    EXPECT_EQ(selected()->item(0)->text(), wide);
    QApplication::processEvents(); // the list lays its entries out once control returns to the event loop
    EXPECT_GT(selected()->horizontalScrollBar()->maximum(), 0);

    // The name mixes accented letters with a character given by its UTF-8 bytes, so the round trip
    // into settings' UTF-16 strings is tested beyond ASCII.
    const QString query_name = QString::fromUtf8("Übersicht_Çà_ørdrë_\xF0\x9F\x98\x80");
    add_query(query_name, "SELECT 1");
    EXPECT_TRUE(selected()->findItems(query_name, Qt::MatchExactly).size() == 1);
    next();
    EXPECT_EQ(settings().selected_items().count(query_name.toStdU16String()), 1u);
    // long_name is plain ASCII, so widening its chars one by one gives the same UTF-16 name.
    EXPECT_EQ(settings().table_list(), std::vector<std::u16string>{std::u16string(long_name.begin(), long_name.end())});
}

TEST_F(table_page_test, test_query_runs_nothing_that_the_text_would_do)
{
    sql_test::admin_connection& admin = scratch.admin();
    admin.run("CREATE TABLE effects (v INT)");
    // If it were called, the function would empty Orders and add a row to effects, so either
    // change would show that a test ran it.
    admin.run("CREATE FUNCTION empty_orders() RETURNS INT NOT DETERMINISTIC MODIFIES SQL DATA "
              "BEGIN DELETE FROM Orders; INSERT INTO effects VALUES (1); RETURN 1; END");
    const std::string outfile = (output / "written-by-the-server.txt").string();
    go_to_tables();
    dialogs.scripts.push_back([&](set_query_dlg& dialog) {
        type_text(dialog.name_edit(), "harm");
        // Three texts that would each act if run: a file written by the server, the side-effect
        // function, and a sleep of 1000 seconds.
        for (const std::string& text : {"SELECT * FROM Orders INTO OUTFILE '" + outfile + "'",
                                        std::string("SELECT empty_orders()"), std::string("SELECT SLEEP(1000)")}) {
            dialog.query_edit()->selectAll();
            type_text(dialog.query_edit(), QString::fromStdString(text));
            click(dialog.button(set_query_dlg::id_test));
        }
        click(dialog.button(set_query_dlg::id_cancel));
    });
    click(page_button(id_add_query));
    // The file-writing form returns no result set, and is told so: not a
    // query to convert. The others are valid queries, judged without
    // running them.
    EXPECT_EQ(new_boxes(),
              (std::vector<std::u16string>{u"The query returns no result set, so it gives no sheet (only a statement "
                                           u"with rows, such as SELECT, makes one).",
                                           u"The query is correct.", u"The query is correct."}));
    // Orders still has its three seed rows.
    EXPECT_EQ(admin.scalar("SELECT COUNT(*) FROM Orders"), "3");
    EXPECT_EQ(admin.scalar("SELECT COUNT(*) FROM effects"), "0");
    EXPECT_FALSE(fs::exists(outfile));
    // The admin query's own text contains the pattern, so its connection is left out by
    // CONNECTION_ID; any other match would be a sleep still running.
    EXPECT_EQ(admin.scalar("SELECT COUNT(*) FROM information_schema.processlist WHERE info LIKE '%SLEEP(1000)%' "
                           "AND id <> CONNECTION_ID()"),
              "0");
}

// A fast keyboard user: Alt+D and Enter at once. The click the mnemonic
// starts is done before Next acts, so the table is selected, not "no tables
// selected".
TEST_F(table_page_test, a_mnemonic_then_enter_at_once_adds_before_next_acts)
{
    go_to_tables();
    activate_window();
    ASSERT_EQ(selected()->count(), 0);
    // The page starts with Alpha current, so the press moves that one table.
    QTest::keyClick(&shell(), Qt::Key_D, Qt::AltModifier); // A&dd
    QTest::keyClick(&shell(), Qt::Key_Return); // Next, no event in between
    // No box may be the no-tables question, whatever boxes come up.
    for (const auto& seen : boxes.seen)
        EXPECT_EQ(seen.text.find(u"There are no tables selected"), std::u16string::npos);
    EXPECT_EQ(shell().currentId(), page_format);
    EXPECT_EQ(settings().table_list().size(), 1u);
}

// The boxes raised over the query dialog belong to it (closed, they give it
// its focus back); the dialog that edits a query says so, and its buttons
// answer their mnemonics.
TEST_F(table_page_test, the_query_dialogs_boxes_are_its_own_and_editing_is_titled_as_such)
{
    go_to_tables();
    activate_window();
    QWidget* add_dialog = nullptr;
    dialogs.scripts.push_back([&](set_query_dlg& dialog) {
        add_dialog = &dialog;
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Add Query"));
        // OK with no name raises a box over the dialog; the dialog must be the active window again
        // before the Alt key is sent.
        click(dialog.button(set_query_dlg::id_ok)); // no name: a box
        type_text(dialog.name_edit(), "mine");
        type_text(dialog.query_edit(), "SELECT 1");
        EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
        QTest::keyClick(&dialog, Qt::Key_O, Qt::AltModifier); // &OK
    });
    click(page_button(id_add_query));
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, u"Table name is empty!");
    // The box is recorded with the dialog as its owner.
    EXPECT_EQ(boxes.seen[0].owner, add_dialog);
    ASSERT_EQ(entries(selected()), QStringList({"mine"}));

    QString title;
    dialogs.scripts.push_back([&](set_query_dlg& dialog) {
        title = dialog.windowTitle();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
        // Cancel from the edit dialog leaves the stored query as it was.
        QTest::keyClick(&dialog, Qt::Key_C, Qt::AltModifier); // &Cancel
    });
    double_click_row(selected(), 0);
    EXPECT_EQ(dialogs.shown, 2);
    EXPECT_EQ(title, QStringLiteral("Edit Query"));
    EXPECT_EQ(tables().working_selected(), (udb_converter::query_map{{u"mine", u"SELECT 1"}}));
}

TEST_F(table_page_test, the_page_and_the_dialog_work_from_the_keyboard)
{
    go_to_tables();
    activate_window();
    // A mnemonic presses its button the way a click would, a moment later.
    QTest::keyClick(&shell(), Qt::Key_L, Qt::AltModifier); // Add a&ll
    // qWaitFor lets the delayed press happen before the list is read.
    EXPECT_TRUE(QTest::qWaitFor([&] { return selected()->count() == 6; }));
    EXPECT_EQ(entries(selected()), shop_sorted);
    QTest::keyClick(&shell(), Qt::Key_M, Qt::AltModifier); // Re&move all
    EXPECT_TRUE(QTest::qWaitFor([&] { return selected()->count() == 0; }));
    // Down moves the current row from Alpha to alpha1, so Add takes alpha1.
    QTest::keyClick(available(), Qt::Key_Down);
    QTest::keyClick(&shell(), Qt::Key_D, Qt::AltModifier); // A&dd: alpha1
    EXPECT_TRUE(QTest::qWaitFor([&] { return selected()->count() == 1; }));
    EXPECT_EQ(entries(selected()), QStringList({"alpha1"}));
    QTest::keyClick(&shell(), Qt::Key_S, Qt::AltModifier); // &Selected tables:
    EXPECT_TRUE(selected()->hasFocus());
    // After the list took the focus, Space selects its current entry, so Remove has something to
    // act on.
    QTest::keyClick(selected(), Qt::Key_Space); // selects the entry under the focus
    QTest::keyClick(&shell(), Qt::Key_R, Qt::AltModifier); // &Remove
    EXPECT_TRUE(QTest::qWaitFor([&] { return selected()->count() == 0; }));

    // Escape cancels the dialog; Return in the name box is OK.
    dialogs.scripts.push_back([](set_query_dlg& dialog) {
        type_text(dialog.name_edit(), "esc");
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    dialogs.scripts.push_back([](set_query_dlg& dialog) {
        // The window manager makes the new dialog the active window.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
        QTest::keyClick(&dialog, Qt::Key_Q, Qt::AltModifier); // &Query:
        EXPECT_TRUE(dialog.query_edit()->hasFocus());
        type_text(dialog.query_edit(), "SELECT 5");
        QTest::keyClick(&dialog, Qt::Key_S, Qt::AltModifier); // &Store as Table:
        EXPECT_TRUE(dialog.name_edit()->hasFocus());
        type_text(dialog.name_edit(), "keys");
        QTest::keyClick(dialog.name_edit(), Qt::Key_Return);
    });
    QWidget* const add_query_button = page_button(id_add_query);
    add_query_button->setFocus();
    // Space on the focused button opens the dialog, as a click would.
    QTest::keyClick(add_query_button, Qt::Key_Space);
    // Escape closed the first dialog with nothing added.
    EXPECT_EQ(selected()->count(), 0);
    QTest::keyClick(add_query_button, Qt::Key_Space);
    EXPECT_EQ(entries(selected()), QStringList({"keys"}));
    EXPECT_EQ(tables().working_selected(), (udb_converter::query_map{{u"keys", u"SELECT 5"}}));
}

TEST_F(table_page_test, the_chosen_tables_and_query_become_the_sheets_of_the_workbook_and_nothing_else)
{
    go_to_tables();
    double_click_row(available(), 5); // Orders
    double_click_row(available(), 4); // customers
    add_query("priciest", "SELECT item FROM Orders WHERE id > 1 ORDER BY id");
    add_query("unused", "SELECT 9");
    // The list then reads customers, Orders, priciest, unused, so row 3 is unused, and removing it
    // keeps it out of the workbook.
    click_row(selected(), 3);
    ASSERT_EQ(selected()->item(3)->text(), "unused");
    click(page_button(id_remove));
    next();
    ASSERT_EQ(shell().currentId(), page_format);
    // On the format page Next is the convert step, which leads to the progress page.
    next();
    ASSERT_EQ(shell().currentId(), page_progress);

    // The run the progress page starts on its worker, up to the finish page.
    QDeadlineTimer deadline(60000);
    while (shell().currentId() != page_finish && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_EQ(shell().currentId(), page_finish);
    ASSERT_TRUE(boxes.seen.empty()) << "no message expected";
    EXPECT_TRUE(settings().finished());
    // GoogleTest builds the message only when the check fails, so front() is read only when errors
    // is not empty.
    EXPECT_TRUE(shell().errors().empty()) << shell().errors().front();
    // Returns xlrd's exit status and a text dump of book.xls, one tab-separated record per line.
    const auto [status, dump] = xls_test::xlrd_dump(output / "book.xls");
    ASSERT_EQ(status, 0) << dump;
    std::vector<std::string> sheets;
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("sheet\t", 0) == 0)
            sheets.push_back(line.substr(6, line.find('\t', 6) - 6));
    // std::sort compares bytes, so Orders, with its capital letter, sorts before customers.
    std::sort(sheets.begin(), sheets.end());
    EXPECT_EQ(sheets, (std::vector<std::string>{"Orders", "customers", "priciest"}));
    // priciest selects ink and pad, the items with ids 2 and 3, which are expected in rows 1 and 2
    // of column 0.
    EXPECT_NE(dump.find("sheet\tpriciest\t3\t1"), std::string::npos) << dump;
    EXPECT_NE(dump.find("cell\t1\t0\ttext\tink"), std::string::npos) << dump;
    EXPECT_NE(dump.find("cell\t2\t0\ttext\tpad"), std::string::npos) << dump;
}

class empty_database_test : public wizard_fixture {
protected:
    // An empty seed script leaves the scratch database with no tables.
    empty_database_test() : wizard_fixture("") {}
};

TEST_F(empty_database_test, a_database_without_tables_moves_on_without_a_question)
{
    go_to_tables();
    // With no tables at all, next() moves on without the question that an empty selection raises
    // elsewhere.
    EXPECT_EQ(tables().available_list()->count(), 0);
    next();
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(shell().currentId(), page_format);
    EXPECT_TRUE(settings().table_list().empty());
}

// Many tables: every list is filled in one model change, whatever the
// number of names. (Creating thousands of tables takes the throwaway server
// minutes, so the test uses a few hundred.)
TEST_F(empty_database_test, many_tables_fill_and_move_in_one_go_each)
{
    constexpr int count = 400;
    // All statements go to the server in one run, aimed at the scratch database by USE.
    std::string sql = "USE `" + scratch.name() + "`;";
    // Tables are created from t0400 down, so the sorted list shows the page's own order rather
    // than the order of creation.
    for (int i = count; i >= 1; --i) {
        char name[16];
        // Zero padding to four digits makes the name order match the numeric order, from t0001 to
        // t0400; 16 bytes is more than "t0400" and its terminator need.
        std::snprintf(name, sizeof name, "t%04d", i);
        sql += std::string("CREATE TABLE ") + name + " (x INT) ENGINE=MEMORY;";
    }
    scratch.admin().run(sql);
    start();
    sel_tables_page& page = tables();
    // Attached before the page is filled, so the single insertion that fills it is counted.
    QSignalSpy filled(page.available_list()->model(), &QAbstractItemModel::rowsInserted);
    go_to_tables_from_welcome();
    ASSERT_EQ(page.available_list()->count(), count);
    EXPECT_EQ(filled.count(), 1) << "one insertion for the whole list";
    EXPECT_EQ(page.available_list()->item(0)->text(), "t0001");
    EXPECT_EQ(page.available_list()->item(count - 1)->text(), "t0400");

    // Add all must also insert every row in one model change.
    QSignalSpy moved(page.selected_list()->model(), &QAbstractItemModel::rowsInserted);
    click(page_button(id_add_all));
    EXPECT_EQ(page.selected_list()->count(), count);
    EXPECT_EQ(moved.count(), 1);
    next();
    ASSERT_EQ(settings().table_list().size(), static_cast<std::size_t>(count));
    EXPECT_EQ(settings().table_list().front(), u"t0001");
    EXPECT_EQ(settings().table_list().back(), u"t0400");

    // Back from the format page: the whole selection comes back.
    back();
    // Going back restores all 400 entries in the selected list and leaves the available list
    // empty; Remove all then moves every entry back.
    EXPECT_EQ(page.selected_list()->count(), count);
    EXPECT_EQ(page.available_list()->count(), 0);
    click(page_button(id_remove_all));
    EXPECT_EQ(page.available_list()->count(), count);
    EXPECT_EQ(page.selected_list()->count(), 0);
}

} // namespace
