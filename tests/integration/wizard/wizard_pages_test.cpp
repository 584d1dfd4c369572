// Pages 1 to 3 of the wizard, driven as a user would against the throwaway
// server: typing, clicking, Next, Back, the answers to the boxes.
#include "integration/mysql/mysql_test_env.h"
#include "integration/wizard/wizard_test_env.h"

#include "model/profile.h"
#include "mysql/connection.h"
#include "wizard/busy_indicator.h"
#include "wizard/tables_page.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>

#include <algorithm>
#include <fstream>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>

namespace {

using wizard_test::wide;

// Control ids passed to page().ctrl<T>() to find a widget on whichever page is current. The same
// number can name controls on different pages; the dropped-connection test looks up 1317 again
// once the tables page is shown.
constexpr int id_local = 1329;
constexpr int id_remote = 1330;
constexpr int id_user = 1012;
constexpr int id_password = 1013;
constexpr int id_host = 1014;
constexpr int id_port = 1015;
constexpr int id_databases = 1317;
constexpr int id_dest = 1004;
constexpr int id_browse = 1103;
constexpr int id_split = 1222;

// The refusal is compared whole, line break included, so any change to the box's wording or where
// it wraps fails the wrong-password test.
const std::u16string access_denied = u"Access denied. Verify the user name and password are correct, and you have\n"
                                     u"the necessary privileges to connect to the MySQL server.";

// Each test starts from wizard_fixture, makes its own databases on the test server through admin,
// and leaves their names in created so TearDown can drop them. The boxes and file dialogs the
// wizard raises are recorded in boxes and dialogs and checked afterwards.
class wizard_pages_test : public wizard_test::wizard_fixture {
protected:
    // From the welcome page to the connection page, Remote chosen and the
    // test server's address and user typed in.
    void fill_connection(const std::string& password)
    {
        // fill_connection leaves the wizard on the connection page with every box filled, without
        // pressing Next. An ASSERT in this void helper returns only from the helper, so the
        // calling test carries on after a failure here.
        const sql_test::server_settings server = sql_test::settings();
        click(QWizard::NextButton);
        ASSERT_EQ(shell().currentId(), page_connection);
        QTest::mouseClick(page().ctrl<QRadioButton>(id_remote), Qt::LeftButton);
        type(id_host, server.host);
        type(id_port, std::to_string(server.port));
        type(id_user, server.user);
        type(id_password, password);
    }

    void connect_to_database_page()
    {
        // The server's real password is used, so the only way to stay on the connection page is a
        // refused or failed login.
        fill_connection(sql_test::settings().password);
        click(QWizard::NextButton);
        ASSERT_EQ(shell().currentId(), page_source) << "the test server refused the login";
    }

    // Only meaningful while a page holding the database list is current; ctrl<> looks the id up on
    // the current page.
    QListWidget& databases() { return *page().ctrl<QListWidget>(id_databases); }
    QString dest_box() { return page().ctrl<QLineEdit>(id_dest)->text(); }
    QString selected()
    {
        // Only the first selected item is read. An empty QString means nothing is selected, and
        // tests compare that against an empty std::string.
        const QList<QListWidgetItem*> items = databases().selectedItems();
        return items.isEmpty() ? QString() : items.front()->text();
    }
    void choose_database(const std::string& name)
    {
        // Exactly one exact match is required, so a name that is a prefix of another still finds
        // only its own row.
        const QList<QListWidgetItem*> found = databases().findItems(QString::fromStdString(name), Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << name;
        const QRect where = databases().visualItemRect(found.front());
        // The click lands on the centre of the item's rectangle in the viewport, so the selection
        // goes through the list's mouse handling as a user's click would, not through a direct
        // setter.
        QTest::mouseClick(databases().viewport(), Qt::LeftButton, {}, where.center());
    }

    // Databases of this test process, removed with the fixture.
    std::string db(const std::string& suffix) { return prefix + suffix; }
    void create_databases(std::initializer_list<const char*> suffixes)
    {
        // Each name is recorded right after its CREATE runs, so a later failure in the same list
        // still leaves the earlier databases to be dropped.
        for (const char* suffix : suffixes) {
            admin.run("CREATE DATABASE `" + db(suffix) + "`");
            created.push_back(db(suffix));
        }
    }
    void TearDown() override
    {
        // The wizard's own teardown runs first, then the drops. IF EXISTS keeps teardown quiet for
        // a database that is already gone.
        wizard_fixture::TearDown();
        for (const std::string& name : created)
            admin.run("DROP DATABASE IF EXISTS `" + name + "`");
    }

    sql_test::admin_connection admin;
    // The process id keeps test processes that share one server apart; pid 4242 gives databases
    // named like wzt4242_alpha.
    const std::string prefix = "wzt" + std::to_string(::getpid()) + "_";
    std::vector<std::string> created;
};

TEST_F(wizard_pages_test, a_wrong_password_shows_the_servers_refusal_and_stays_on_the_connection_page)
{
    // fill_connection is given a wrong password, so Next must fail at the login step and the test
    // sees the server's refusal.
    start();
    fill_connection("certainly not the password");
    click(QWizard::NextButton);
    EXPECT_EQ(shell().currentId(), page_connection);
    // last() is the most recent box the fixture recorded.
    const gui_test::seen_box refusal = boxes.last();
    EXPECT_EQ(refusal.kind, box_kind::error);
    EXPECT_EQ(refusal.text, access_denied);
    EXPECT_EQ(refusal.caption, u"Tablyra 3.1  Error");
    // 1045 has no help topic of its own.
    EXPECT_EQ(shell().help(), nullptr);
}

TEST_F(wizard_pages_test, a_good_login_lists_the_servers_databases_sorted_without_regard_to_case)
{
    // The mixed case is the point. In plain byte order "Beta" sorts before "alpha", because
    // capital B comes before small a; ignoring case gives alpha, Beta, gamma.
    create_databases({"Beta", "alpha", "gamma"});
    start();
    connect_to_database_page();
    QStringList names;
    for (int row = 0; row < databases().count(); ++row)
        names << databases().item(row)->text();
    for (const char* suffix : {"alpha", "Beta", "gamma"})
        EXPECT_TRUE(names.contains(QString::fromStdString(db(suffix)))) << suffix;
    // The three share the process prefix, so no other database on the server is expected between
    // them, and adjacency can be checked by index.
    const int alpha = names.indexOf(QString::fromStdString(db("alpha")));
    EXPECT_EQ(names.at(alpha + 1).toStdString(), db("Beta"));
    EXPECT_EQ(names.at(alpha + 2).toStdString(), db("gamma"));
    // The list is the server's whole list, system database included, not only this test's
    // databases.
    EXPECT_TRUE(names.contains(QStringLiteral("mysql")));
}

TEST_F(wizard_pages_test, with_no_stored_host_local_is_chosen_and_next_stores_an_empty_host_and_port_3306)
{
    start();
    click(QWizard::NextButton);
    EXPECT_TRUE(page().ctrl<QRadioButton>(id_local)->isChecked());
    EXPECT_FALSE(page().ctrl<QLineEdit>(id_host)->isEnabled());
    EXPECT_FALSE(page().ctrl<QLineEdit>(id_port)->isEnabled());
    EXPECT_TRUE(page().ctrl<QLineEdit>(id_host)->text().isEmpty());
    type(id_user, "someone");
    // Whether a local server answers does not matter here; the checks below read what Next stored
    // before connecting.
    click(QWizard::NextButton); // the local server may or may not answer
    EXPECT_EQ(settings().host(), "");
    // Local mode stores no host but still stores the default port as text.
    EXPECT_EQ(settings().port(), "3306");
    EXPECT_EQ(settings().user(), "someone");
}

TEST_F(wizard_pages_test, a_stored_host_chooses_remote_and_puts_the_focus_in_the_first_empty_box)
{
    // The arguments are host, user, password and port, as the checks below show; the password is
    // left empty.
    settings().store_mysql_settings("db.example.org", "me", "", "3307");
    start();
    click(QWizard::NextButton);
    EXPECT_TRUE(page().ctrl<QRadioButton>(id_remote)->isChecked());
    EXPECT_EQ(page().ctrl<QLineEdit>(id_host)->text(), QStringLiteral("db.example.org"));
    EXPECT_EQ(page().ctrl<QLineEdit>(id_port)->text(), QStringLiteral("3307"));
    // The password is the one thing left to type.
    EXPECT_EQ(shell().focusWidget(), page().ctrl<QLineEdit>(id_password));

    // Local again: host and port are off, and Back stores an empty host.
    QTest::mouseClick(page().ctrl<QRadioButton>(id_local), Qt::LeftButton);
    EXPECT_FALSE(page().ctrl<QLineEdit>(id_host)->isEnabled());
    // Back stores the page too: in Local mode the host is emptied and the port reset to 3306
    // whatever was stored.
    click(QWizard::BackButton);
    EXPECT_EQ(settings().host(), "");
    EXPECT_EQ(settings().port(), "3306");
}

TEST_F(wizard_pages_test, the_mnemonics_choose_the_access_mode_from_the_keyboard)
{
    start();
    click(QWizard::NextButton);
    // Alt+R is the Remote button's mnemonic. until() polls because the toggle can arrive through
    // the event loop rather than within keyClick.
    QTest::keyClick(focus(), Qt::Key_R, Qt::AltModifier);
    EXPECT_TRUE(until([&] { return page().ctrl<QRadioButton>(id_remote)->isChecked(); }));
    EXPECT_TRUE(page().ctrl<QLineEdit>(id_port)->isEnabled());
    // Choosing Remote from the keyboard leaves the focus in the port box, as asserted here.
    EXPECT_EQ(shell().focusWidget(), page().ctrl<QLineEdit>(id_port));
    // Alt+O moves the focus into the host box.
    QTest::keyClick(focus(), Qt::Key_O, Qt::AltModifier);
    EXPECT_EQ(shell().focusWidget(), page().ctrl<QLineEdit>(id_host));
    // Alt+L goes back to Local, which disables host and port again.
    QTest::keyClick(focus(), Qt::Key_L, Qt::AltModifier);
    EXPECT_TRUE(until([&] { return page().ctrl<QRadioButton>(id_local)->isChecked(); }));
    EXPECT_FALSE(page().ctrl<QLineEdit>(id_host)->isEnabled());
}

// An empty port box stays empty: the option files' port, else 3306, applies
// when connecting, as for the agent.
TEST_F(wizard_pages_test, remote_with_an_empty_port_box_leaves_the_port_to_the_option_files)
{
    start();
    click(QWizard::NextButton);
    QTest::mouseClick(page().ctrl<QRadioButton>(id_remote), Qt::LeftButton);
    // The spaces around the host are trimmed before it is stored, as the check below expects.
    type(id_host, "  db.example.org ");
    // An empty port in Remote mode is stored empty, not replaced with 3306.
    type(id_port, "");
    click(QWizard::BackButton);
    EXPECT_EQ(settings().host(), "db.example.org");
    EXPECT_EQ(settings().port(), "");
    EXPECT_EQ(boxes.count(), 0u) << "Back connects to nothing";
}

TEST_F(wizard_pages_test, a_port_that_is_not_a_number_is_refused_on_next)
{
    start();
    // The real password is used, so the only thing wrong on Next is the port text.
    fill_connection(sql_test::settings().password);
    type(id_port, "abc");
    click(QWizard::NextButton);
    EXPECT_EQ(shell().currentId(), page_connection);
    // The port is refused before any connection is tried, so the page stays and this is the last
    // box.
    EXPECT_EQ(boxes.last().text, u"Invalid port number");
}

TEST_F(wizard_pages_test, help_on_the_connection_page_opens_its_topic)
{
    start();
    click(QWizard::NextButton);
    // Help on this page opens the viewer, and its anchor is checked as text.
    click(QWizard::HelpButton);
    ASSERT_NE(shell().help(), nullptr);
    EXPECT_EQ(shell().help()->anchor(), QStringLiteral("1010"));
}

// One start-up state for the database page: the databases made on the server, the stored source
// and destination, and what the page should then select and propose.
struct source_case {
    const char* name;
    std::vector<const char*> server; // databases made for the case
    const char* stored_src; // suffix, or nullptr for none
    bool upper_case; // the stored name in capitals
    // Destination stored before start; an empty string for none.
    const char* stored_dest;
    const char* selected; // suffix, "" for none, "*" for the first row
    const char* dest_box; // "@" + name: folder + name; else as is
};

class source_page_cases : public wizard_pages_test, public ::testing::WithParamInterface<source_case> {};

TEST_P(source_page_cases, select_and_propose_as_the_list_search_finds)
{
    const source_case& c = GetParam();
    // Databases for the case are made and recorded as create_databases would, so TearDown drops
    // them.
    for (const char* suffix : c.server) {
        admin.run("CREATE DATABASE `" + db(suffix) + "`");
        created.push_back(db(suffix));
    }
    // With no stored source the stored name is empty, and the wizard starts with nothing to search
    // for.
    std::string stored = c.stored_src != nullptr ? db(c.stored_src) : "";
    if (c.upper_case)
        std::transform(stored.begin(), stored.end(), stored.begin(), ::toupper);
    // Both are set before start() so the wizard reads them when it opens.
    settings().set_source_name(wide(stored));
    settings().set_destination(wide(c.stored_dest));
    start();
    connect_to_database_page();

    // "*" is resolved from the list at run time, since other databases on the server decide which
    // row is first.
    const std::string expected_selection = std::string(c.selected) == "*" ? databases().item(0)->text().toStdString()
                                           : *c.selected == '\0'          ? std::string()
                                                                          : db(c.selected);
    EXPECT_EQ(selected().toStdString(), expected_selection);
    std::string expected_dest = c.dest_box;
    if (!expected_dest.empty() && expected_dest.front() == '@')
        expected_dest = folder + "/" + (expected_dest == "@stored.xls" ? stored + ".xls" : expected_dest.substr(1));
    EXPECT_EQ(dest_box().toStdString(), expected_dest);
}

// Each case's name becomes its test name through the lambda at the end.
INSTANTIATE_TEST_SUITE_P(
    edge_cases, source_page_cases,
    ::testing::Values(
        // test and test2 on the server, test stored: test.
        source_case{"exact", {"test", "test2"}, "test", false, "", "test", "@stored.xls"},
        // Only test2, tes stored: test2 is selected, the workbook is named after tes.
        source_case{"prefix", {"test2"}, "tes", false, "", "test2", "@stored.xls"},
        source_case{"prefix_ignoring_case", {"test2"}, "tes", true, "", "test2", "@stored.xls"},
        // A stored destination is made a full path.
        source_case{"stored_dest", {"test"}, "test", false, "out/book.xls", "test", "@out/book.xls"},
        // Absent from the list: the first entry, the stored text unchanged.
        source_case{"absent", {}, "nothing_like_it", false, "rel/x.xls", "*", "rel/x.xls"},
        // No database stored: nothing selected, the destination made full.
        source_case{"no_source", {}, nullptr, false, "rel/x.xls", "", "@rel/x.xls"},
        source_case{"nothing_stored", {}, nullptr, false, "", "", ""}),
    [](const ::testing::TestParamInfo<source_case>& info) { return std::string(info.param.name); });

TEST_F(wizard_pages_test, next_without_a_database_asks_for_one_and_stays)
{
    start();
    connect_to_database_page();
    // No source is stored here, so the page opens with nothing selected.
    ASSERT_TRUE(selected().isEmpty());
    click(QWizard::NextButton);
    EXPECT_EQ(shell().currentId(), page_source);
    // Unlike the destination checks, this is a plain message box, not an error box.
    EXPECT_EQ(boxes.last().kind, box_kind::message);
    EXPECT_EQ(boxes.last().text, u"You should enter MySQL database name");
}

TEST_F(wizard_pages_test, next_without_a_destination_asks_for_one_and_stays)
{
    create_databases({"shop"});
    settings().set_source_name(wide(db("shop")));
    start();
    connect_to_database_page();
    // Typing an empty string clears the box the page filled in.
    type(id_dest, "");
    click(QWizard::NextButton);
    EXPECT_EQ(shell().currentId(), page_source);
    EXPECT_EQ(boxes.last().text, u"You should enter MS Excel file name");
}

TEST_F(wizard_pages_test, the_arrow_keys_change_a_proposed_name_keep_a_typed_one_and_the_choice_until_next)
{
    create_databases({"one", "two", "three"});
    settings().set_source_name(wide(db("one")));
    settings().set_destination(wide("/elsewhere/deep/" + db("one") + ".xls"));
    // Chosen tables, selected items and available queries are seeded so the test can see when the
    // page clears them.
    settings().table_list() = {u"customers"};
    settings().selected_items()[u"q"] = u"SELECT 1";
    settings().available_queries()[u"r"] = u"SELECT 2";
    start();
    connect_to_database_page();
    ASSERT_EQ(selected().toStdString(), db("one"));
    // The name proposed for a database follows the list, in its folder.
    databases().setFocus(Qt::TabFocusReason);
    QTest::keyClick(&databases(), Qt::Key_Down);
    // The row below depends on how the server's databases sort, so the test reads where it landed
    // instead of assuming it.
    const std::string moved_to = selected().toStdString();
    ASSERT_NE(moved_to, db("one"));
    // The proposed name keeps the stored folder and takes the newly selected database's name.
    EXPECT_EQ(dest_box().toStdString(), "/elsewhere/deep/" + moved_to + ".xls");
    // Walking through the list is no choice yet: the tables stay chosen.
    EXPECT_EQ(settings().table_list(), std::vector<std::u16string>{u"customers"});
    EXPECT_EQ(settings().selected_items().size(), 1u);

    // A name the user typed stays whatever the arrows go over.
    type(id_dest, "/elsewhere/deep/old name.xls");
    databases().setFocus(Qt::TabFocusReason);
    QTest::keyClick(&databases(), Qt::Key_Up);
    QTest::keyClick(&databases(), Qt::Key_Down);
    QTest::keyClick(&databases(), Qt::Key_Down);
    EXPECT_EQ(dest_box().toStdString(), "/elsewhere/deep/old name.xls");

    // Back to the first database, then Back: nothing is cleared.
    choose_database(db("one"));
    click(QWizard::BackButton);
    EXPECT_EQ(settings().table_list(), std::vector<std::u16string>{u"customers"});
    EXPECT_EQ(settings().available_queries().size(), 1u);
    // Another database left with Back clears what was chosen in the first.
    click(QWizard::NextButton);
    ASSERT_EQ(shell().currentId(), page_source);
    // A different database left with Back counts as a new choice, so everything chosen for the
    // first one is cleared.
    choose_database(db("two"));
    click(QWizard::BackButton);
    EXPECT_TRUE(settings().table_list().empty());
    EXPECT_TRUE(settings().selected_items().empty());
    EXPECT_TRUE(settings().available_queries().empty());
}

TEST_F(wizard_pages_test, choosing_a_database_with_an_empty_box_proposes_the_documents_folder)
{
    create_databases({"one"});
    // Nothing is stored, so the proposal goes to a Documents folder, which the test expects to be
    // looked for under the fixture's folder.
    std::filesystem::create_directory(folder + "/Documents");
    start();
    connect_to_database_page();
    choose_database(db("one"));
    EXPECT_EQ(dest_box().toStdString(), folder + "/Documents/" + db("one") + ".xls");
}

TEST_F(wizard_pages_test, back_stores_database_destination_and_split_without_checking_them)
{
    create_databases({"one"});
    settings().set_source_name(wide(db("one")));
    start();
    connect_to_database_page();
    // A folder that does not exist is stored as typed; Back checks nothing.
    type(id_dest, "/no/such/folder/x.xls");
    // The split box starts unchecked, so this single click turns it on, as the last check expects.
    QTest::mouseClick(page().ctrl<QCheckBox>(id_split), Qt::LeftButton);
    click(QWizard::BackButton);
    EXPECT_EQ(shell().currentId(), page_connection);
    EXPECT_EQ(boxes.count(), 0u);
    EXPECT_EQ(settings().source_name(), wide(db("one")));
    EXPECT_EQ(settings().destination(), u"/no/such/folder/x.xls");
    EXPECT_TRUE(settings().split_data());
}

// One destination the database page must refuse on Next, with the exact error it should show.
struct refused_dest {
    const char* name;
    const char* dest; // "@" + name: inside the test's folder
    const char16_t* message;
};

class destination_checks : public wizard_pages_test, public ::testing::WithParamInterface<refused_dest> {};

TEST_P(destination_checks, refuse_the_destination_with_their_message_and_stay)
{
    create_databases({"one"});
    // One plain folder, and one folder whose name ends like a workbook, for the two folder cases.
    std::filesystem::create_directory(folder + "/a_folder");
    std::filesystem::create_directory(folder + "/a_folder.xls");
    std::string dest = GetParam().dest;
    // "@" is swapped for the fixture's folder; other cases keep their absolute path.
    if (dest.front() == '@')
        dest = folder + "/" + dest.substr(1);
    settings().set_source_name(wide(db("one")));
    settings().set_destination(wide(dest));
    start();
    connect_to_database_page();
    click(QWizard::NextButton);
    EXPECT_EQ(shell().currentId(), page_source);
    EXPECT_EQ(boxes.last().kind, box_kind::error);
    // A message that ends in the system's reason is compared up to it.
    const std::u16string message = GetParam().message;
    // A message ending in "(" is followed by the system's reason in brackets, which differs
    // between systems, so only the part before it is compared.
    if (message.back() == u'(')
        EXPECT_EQ(boxes.last().text.substr(0, message.size()), message) << testing::PrintToString(boxes.last().text);
    else
        EXPECT_EQ(boxes.last().text, message);
    // Refused before anything was asked or written there.
    EXPECT_EQ(boxes.count(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    page_3, destination_checks,
    // A folder's name without a slash is a workbook's name now (a_folder.xls,
    // as the agent names it); with one, or a folder named like a workbook,
    // it is refused.
    ::testing::Values(refused_dest{"folder", "@a_folder/", u"Destination name should specify a file, not folder."},
                      refused_dest{"folder_named_like_a_workbook", "@a_folder.xls",
                                   u"Destination name should specify a file, not folder."},
                      refused_dest{"missing_folder", "@missing/book.xls",
                                   u"Destination path does not exist.\nPlease verify the correct path was given."},
                      // Folders that exist but take no file, whatever their mode bits say
                      // (the tests may run as root).
                      refused_dest{"proc", "/proc/book.xls", u"The destination folder cannot be written ("},
                      refused_dest{"sys", "/sys/book.xls", u"The destination folder cannot be written ("}),
    [](const ::testing::TestParamInfo<refused_dest>& info) { return std::string(info.param.name); });

// Next on page 3 neither asks about nor touches an existing workbook: what
// is written is settled only with the format, on Convert, and the old file
// is replaced only once the new one is complete. The name takes the chosen
// format's extension, added or put in place of another, as the agent's
// --dest= does, and the page shows the file that will be written.
struct typed_dest {
    // Each field is relative to the fixture's folder. In the cases below, version 0 and 1 give
    // .xls and version 2 gives .xlsx.
    const char* name;
    const char* typed; // inside the scratch folder
    int format_version;
    const char* written; // inside the scratch folder
};

class destination_name : public wizard_pages_test, public ::testing::WithParamInterface<typed_dest> {};

TEST_P(destination_name, next_keeps_an_existing_file_and_writes_the_formats_extension)
{
    const typed_dest& c = GetParam();
    create_databases({"one"});
    const std::string old_file = folder + "/" + c.typed;
    // The ofstream is a temporary, closed at the end of the statement, so the old file is complete
    // on disk before the wizard looks at it.
    std::ofstream(old_file) << "an earlier file";
    settings().set_source_name(wide(db("one")));
    settings().set_format_version(c.format_version);
    start();
    connect_to_database_page();
    type(id_dest, old_file);
    const std::string written = folder + "/" + c.written;
    // The label with this id shows the file that will be written, full path at the end of its
    // tooltip.
    const auto* const final_name = page().ctrl<QLabel>(1345);
    EXPECT_TRUE(final_name->toolTip().endsWith(QStringLiteral(": ") + QString::fromStdString(written)))
        << final_name->toolTip().toStdString();
    click(QWizard::NextButton);
    // No box at all: an existing file brings no overwrite question on Next.
    EXPECT_EQ(boxes.count(), 0u);
    EXPECT_EQ(shell().currentId(), page_tables);
    EXPECT_EQ(settings().destination(), wide(written));
    std::ifstream in(old_file);
    std::string content;
    std::getline(in, content);
    // The earlier file is untouched; it is replaced only on Convert.
    EXPECT_EQ(content, "an earlier file");
    // Back on the page, the box holds the name that will be written.
    click(QWizard::BackButton);
    // Back shows the adjusted name, not what was typed.
    EXPECT_EQ(dest_box().toStdString(), written);
}

// An extension is swapped rather than appended: notes.txt with version 2 becomes notes.xlsx, and
// report with version 1 becomes report.xls.
INSTANTIATE_TEST_SUITE_P(page_3, destination_name,
                         ::testing::Values(typed_dest{"same_extension", "old.xls", 1, "old.xls"},
                                           typed_dest{"xls_typed_for_excel_2007", "report.xls", 2, "report.xlsx"},
                                           typed_dest{"xlsx_typed_for_excel_5", "report.xlsx", 0, "report.xls"},
                                           typed_dest{"no_extension", "report", 1, "report.xls"},
                                           typed_dest{"other_extension", "notes.txt", 2, "notes.xlsx"}),
                         [](const ::testing::TestParamInfo<typed_dest>& info) { return std::string(info.param.name); });

TEST_F(wizard_pages_test, next_with_a_new_destination_stores_the_page_and_moves_on)
{
    create_databases({"one"});
    settings().set_source_name(wide(db("one")));
    start();
    connect_to_database_page();
    QTest::mouseClick(page().ctrl<QCheckBox>(id_split), Qt::LeftButton);
    EXPECT_TRUE(page().ctrl<QCheckBox>(id_split)->isChecked());
    click(QWizard::NextButton);
    EXPECT_EQ(shell().currentId(), page_tables);
    EXPECT_EQ(boxes.count(), 0u);
    // The proposed destination is the fixture's folder plus the database name and .xls.
    EXPECT_EQ(settings().destination(), wide(folder + "/" + db("one") + ".xls"));
    EXPECT_TRUE(settings().split_data());
    // Next only stores the name; no file is created yet.
    EXPECT_FALSE(std::filesystem::exists(folder + "/" + db("one") + ".xls"));
}

TEST_F(wizard_pages_test, browse_offers_workbooks_and_adds_the_extension_to_the_chosen_name)
{
    create_databases({"one"});
    settings().set_source_name(wide(db("one")));
    start();
    connect_to_database_page();
    // choose() queues the answer for the next file dialog; the chosen name has no extension, so
    // .xls is added.
    dialogs.choose(wide(folder + "/report"));
    QTest::mouseClick(page().ctrl<QAbstractButton>(id_browse), Qt::LeftButton);
    EXPECT_EQ(dest_box().toStdString(), folder + "/report.xls");
    ASSERT_EQ(dialogs.seen().size(), 1u);
    const file_dialog_request& asked = dialogs.seen().front().request;
    EXPECT_TRUE(asked.save);
    EXPECT_EQ(asked.title, u"Select destination MS Excel file");
    // The dialog opens in the current destination's folder, trailing slash included, with the
    // database name as the file name and no extension.
    EXPECT_EQ(asked.initial_dir, wide(folder + "/"));
    EXPECT_EQ(asked.initial_name, wide(db("one")));
    ASSERT_EQ(asked.filter.size(), 2u);
    EXPECT_EQ(asked.filter[0].first, u"MS Excel Files (.xls)");
    EXPECT_EQ(asked.filter[0].second, u"*.xls");
    EXPECT_EQ(asked.filter[1].first, u"All Files (*.*)");

    // Cancel leaves the box alone.
    QTest::mouseClick(page().ctrl<QAbstractButton>(id_browse), Qt::LeftButton);
    EXPECT_EQ(dest_box().toStdString(), folder + "/report.xls");

    // From the keyboard: Alt+R, the button's mnemonic.
    dialogs.choose(wide(folder + "/by_keys"));
    // The wizard must be the active window for the Alt shortcut to reach it, and processEvents
    // lets the activation arrive.
    QApplication::setActiveWindow(&shell());
    QCoreApplication::processEvents();
    QTest::keyClick(focus(), Qt::Key_R, Qt::AltModifier);
    // Three dialogs in all: two by mouse, the third by Alt+R.
    ASSERT_TRUE(until([&] { return dialogs.seen().size() == 3; }));
    EXPECT_EQ(dest_box().toStdString(), folder + "/by_keys.xls");
}

TEST_F(wizard_pages_test, load_settings_brings_a_profiles_connection_to_the_next_page)
{
    const std::string path = folder + "/saved.qvl";
    udb_profile profile;
    // The values go under the section the wizard reads its connection from.
    profile.set(u"MySQL settings", u"host", u"db.example.org");
    profile.set(u"MySQL settings", u"user", u"profiled");
    profile.set(u"MySQL settings", u"port", u"3310");
    ASSERT_TRUE(profile.write(wide(path)));
    start();
    dialogs.choose(wide(path));
    // Alt+L on the welcome page opens the profile dialog, which is asked to open a file, not save
    // one.
    QTest::keyClick(focus(), Qt::Key_L, Qt::AltModifier);
    ASSERT_TRUE(until([&] { return dialogs.seen().size() == 1; }));
    EXPECT_EQ(dialogs.seen().front().request.title, u"Select Profile File");
    EXPECT_FALSE(dialogs.seen().front().request.save);
    // Loading does not move the wizard; the values show up only on the next page.
    EXPECT_EQ(shell().currentId(), page_welcome);
    EXPECT_EQ(boxes.count(), 0u);

    click(QWizard::NextButton);
    EXPECT_TRUE(page().ctrl<QRadioButton>(id_remote)->isChecked());
    EXPECT_EQ(page().ctrl<QLineEdit>(id_host)->text(), QStringLiteral("db.example.org"));
    EXPECT_EQ(page().ctrl<QLineEdit>(id_port)->text(), QStringLiteral("3310"));
    EXPECT_EQ(page().ctrl<QLineEdit>(id_user)->text(), QStringLiteral("profiled"));
}

TEST_F(wizard_pages_test, load_settings_says_why_a_profile_was_not_loaded_and_that_one_was)
{
    constexpr int id_status = 1340;
    const std::string damaged = folder + "/damaged.qvl";
    {
        // The file is written byte for byte, so it holds a key before any [section] header, which
        // the loader must reject.
        std::FILE* const f = std::fopen(damaged.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("host=before any section\n", f);
        std::fclose(f);
    }
    const std::string good = folder + "/good.qvl";
    udb_profile profile;
    profile.set(u"MySQL settings", u"user", u"profiled");
    ASSERT_TRUE(profile.write(wide(good)));
    start();

    struct load_case {
        std::string path;
        const char16_t* reason; // nullptr: loaded
    };
    // Cases in order: a missing file, a damaged one, then a good one. The good one comes last so
    // the final check shows that earlier failures do not block a later load.
    const load_case cases[] = {
        {folder + "/missing.qvl", u"cannot open"},
        {damaged, u"line 1 holds a setting before the first [section] header"},
        {good, nullptr},
    };
    for (const load_case& c : cases) {
        // Boxes are cleared for each case, so every count below belongs to that case alone.
        boxes.clear();
        dialogs.choose(wide(c.path));
        // The button with this id opens the profile dialog on the welcome page.
        QTest::mouseClick(page().ctrl<QAbstractButton>(1115), Qt::LeftButton);
        const QString status = page().ctrl<QLabel>(id_status)->text();
        if (c.reason == nullptr) {
            EXPECT_EQ(boxes.count(), 0u);
            EXPECT_EQ(status, QStringLiteral("Settings loaded from %1.").arg(QString::fromStdString(c.path)));
            continue;
        }
        ASSERT_EQ(boxes.count(), 1u) << c.path;
        EXPECT_EQ(boxes.last().kind, box_kind::error);
        // rfind at position 0 equal to 0 means the text starts with this sentence.
        EXPECT_EQ(boxes.last().text.rfind(u"The settings could not be loaded from " + wide(c.path) + u":\n", 0), 0u)
            << QString::fromStdU16String(boxes.last().text).toStdString();
        EXPECT_NE(boxes.last().text.find(c.reason), std::u16string::npos);
        EXPECT_EQ(status, QStringLiteral("The settings were not loaded."));
    }
    // The good profile's user reached the settings.
    EXPECT_EQ(settings().user(), "profiled");
}

TEST_F(wizard_pages_test, a_connection_the_server_dropped_between_pages_is_made_again_quietly)
{
    create_databases({"one"});
    // One table, so the tables page can be checked for exactly one entry.
    admin.run("CREATE TABLE `" + db("one") + "`.t (id INT)");
    settings().set_source_name(wide(db("one")));
    start();
    connect_to_database_page();
    const auto drop_connection = [&] {
        // Reads the wizard's own connection id, then the admin connection kills it on the server.
        // The ASSERT inside the lambda returns only from the lambda.
        const unsigned long id = settings().get_sql_engine().connection_id();
        ASSERT_NE(id, 0u);
        admin.run("KILL " + std::to_string(id));
    };
    // The database page is shown again after the server dropped the
    // wizard's connection (an idle timeout, a restart).
    drop_connection();
    click(QWizard::BackButton);
    // Back then Next reloads the database page over a connection the server has closed; it must
    // reconnect with no box.
    click(QWizard::NextButton);
    ASSERT_EQ(shell().currentId(), page_source);
    EXPECT_EQ(boxes.count(), 0u);
    EXPECT_FALSE(databases().findItems(QString::fromStdString(db("one")), Qt::MatchExactly).isEmpty());
    // And the table page.
    drop_connection();
    click(QWizard::NextButton);
    ASSERT_EQ(shell().currentId(), page_tables);
    EXPECT_EQ(boxes.count(), 0u);
    // Only table t is listed, so the list was read over the new connection.
    EXPECT_EQ(page().ctrl<QListWidget>(1317)->count(), 1);
    // Test Query after an idle spell judges the query, not the connection.
    drop_connection();
    // The query dialog is made directly on the wizard's window and tested after the connection was
    // killed; a correct query must be reported as correct.
    set_query_dlg dialog(&shell(), u"q", u"SELECT id FROM t");
    dialog.show();
    QTest::mouseClick(dialog.button(set_query_dlg::id_test), Qt::LeftButton);
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.last().text, u"The query is correct.");
    dialog.reject();
}

// What the connection page says when it cannot connect: what happened, in
// the user's terms, and where (the socket tried in Local mode).
TEST_F(wizard_pages_test, a_failed_first_connection_says_what_happened_and_where)
{
    // A program that takes the connection and closes it without a word.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // The zeroed address leaves port 0, so bind takes a free port from the kernel and getsockname
    // reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string mute_port = std::to_string(ntohs(address.sin_port));
    // The thread accepts a single connection and closes it at once. Only the first case connects
    // here, and the join below waits for that one accept.
    std::thread closer([listener] {
        const int peer = ::accept(listener, nullptr, nullptr);
        if (peer >= 0)
            ::close(peer);
    });
    const std::string socket_path = folder + "/no-server.sock";
    // Local mode is pointed at a socket path where nothing listens, so the third case fails there
    // and names the path.
    sql_connect_options options = settings().get_sql_engine().connect_options();
    options.socket = socket_path;
    settings().get_sql_engine().set_connect_options(options);

    start();
    fill_connection(sql_test::settings().password);
    struct failure_case {
        bool local;
        std::string host;
        std::string port;
        std::u16string starts;
    };
    const failure_case cases[] = {
        {false, "127.0.0.1", mute_port,
         u"The MySQL server at 127.0.0.1:" + wide(mute_port) +
             u" did not answer: the connection was taken, then closed before the server replied.\n"},
        {false, "no-such-host.invalid", "3306", u"The host no-such-host.invalid was not found.\n"},
        {true, "", "", u"No MySQL server answers on the local socket " + wide(socket_path) + u".\n"},
    };
    // Each case starts on the connection page with boxes cleared, because a failed Next stays
    // there.
    for (const failure_case& c : cases) {
        boxes.clear();
        if (c.local) {
            QTest::mouseClick(page().ctrl<QRadioButton>(id_local), Qt::LeftButton);
        } else {
            QTest::mouseClick(page().ctrl<QRadioButton>(id_remote), Qt::LeftButton);
            type(id_host, c.host);
            type(id_port, c.port);
        }
        click(QWizard::NextButton);
        EXPECT_EQ(shell().currentId(), page_connection);
        ASSERT_EQ(boxes.count(), 1u) << c.host;
        EXPECT_EQ(boxes.last().kind, box_kind::error);
        EXPECT_EQ(boxes.last().text.substr(0, c.starts.size()), c.starts)
            << QString::fromStdU16String(boxes.last().text).toStdString();
        // The message is in the user's terms: the word "lost" must not appear.
        EXPECT_EQ(boxes.last().text.find(u"lost"), std::u16string::npos);
    }
    closer.join();
    ::close(listener);
}

TEST_F(wizard_pages_test, connecting_runs_off_the_window_and_cancel_gives_the_page_back_at_once)
{
    // A server that takes the connection and never answers it.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

    start();
    fill_connection(sql_test::settings().password);
    type(id_host, "127.0.0.1");
    type(id_port, std::to_string(ntohs(address.sin_port)));
    bool shown = false;
    bool window_answered = false;
    // The hook runs when the busy indicator appears. It pumps events to show the window still
    // answers, then presses the indicator's only button, which has to read Cancel.
    qvl_busy_set_show_hook([&](QWidget& indicator) {
        shown = true;
        // The wizard's window still answers while the call waits.
        QCoreApplication::processEvents();
        window_answered = true;
        auto* const cancel = indicator.findChild<QPushButton*>();
        ASSERT_NE(cancel, nullptr);
        EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
        QTest::mouseClick(cancel, Qt::LeftButton);
    });
    QElapsedTimer clock;
    clock.start();
    click(QWizard::NextButton);
    // Clearing the hook keeps later busy indicators from being cancelled automatically.
    qvl_busy_set_show_hook(nullptr);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(window_answered);
    // Not a measure of speed: waiting for the silent server would take the
    // connect timeout (ten seconds) at least.
    EXPECT_LT(clock.elapsed(), 8000);
    EXPECT_EQ(shell().currentId(), page_connection);
    EXPECT_EQ(boxes.count(), 0u) << "Cancel is no failure to report";

    // The attempt left behind ends when the server goes; the next Next
    // waits for it and connects to the real server.
    ::close(listener);
    type(id_host, sql_test::settings().host);
    type(id_port, std::to_string(sql_test::settings().port));
    click(QWizard::NextButton);
    EXPECT_EQ(shell().currentId(), page_source);
    EXPECT_EQ(boxes.count(), 0u);
}

TEST_F(wizard_pages_test, the_whole_way_to_the_tables_page_works_from_the_keyboard)
{
    create_databases({"kbd"});
    settings().set_source_name(wide(db("kbd")));
    const sql_test::server_settings server = sql_test::settings();
    start();
    // Return on the welcome page presses Next.
    QTest::keyClick(focus(), Qt::Key_Return);
    ASSERT_EQ(shell().currentId(), page_connection);
    QTest::keyClick(focus(), Qt::Key_R, Qt::AltModifier);
    ASSERT_TRUE(until([&] { return page().ctrl<QRadioButton>(id_remote)->isChecked(); }));
    // Alt+O, Alt+P, Alt+U and Alt+S put the focus in host, port, user and password in turn, and
    // keyClicks types into whichever widget has it.
    QTest::keyClick(focus(), Qt::Key_O, Qt::AltModifier);
    QTest::keyClicks(shell().focusWidget(), QString::fromStdString(server.host));
    QTest::keyClick(focus(), Qt::Key_P, Qt::AltModifier);
    QTest::keyClicks(shell().focusWidget(), QString::number(server.port));
    QTest::keyClick(focus(), Qt::Key_U, Qt::AltModifier);
    QTest::keyClicks(shell().focusWidget(), QString::fromStdString(server.user));
    QTest::keyClick(focus(), Qt::Key_S, Qt::AltModifier);
    QTest::keyClicks(shell().focusWidget(), QString::fromStdString(server.password));
    // Return in the password box presses Next and logs in.
    QTest::keyClick(shell().focusWidget(), Qt::Key_Return);
    ASSERT_EQ(shell().currentId(), page_source);
    // As a person waits for the page to appear (its list of databases
    // filled, the keyboard on its first control) before typing on.
    ASSERT_TRUE(until(
        [&] { return QApplication::activeWindow() == &shell() && page().isAncestorOf(QApplication::focusWidget()); }));
    // Alt+T toggles the split box; until() waits for the toggle to land.
    QTest::keyClick(focus(), Qt::Key_T, Qt::AltModifier);
    EXPECT_TRUE(until([&] { return page().ctrl<QCheckBox>(id_split)->isChecked(); }));
    QTest::keyClick(focus(), Qt::Key_E, Qt::AltModifier);
    // Return after Alt+E goes on to the tables page.
    QTest::keyClick(shell().focusWidget(), Qt::Key_Return);
    EXPECT_EQ(shell().currentId(), page_tables);
    // The exit question is answered yes ahead of time, so Escape closes the wizard and hides its
    // window.
    boxes.answer(true);
    QTest::keyClick(shell().focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(boxes.last().text, u"Are you sure you want to exit the wizard?");
    EXPECT_FALSE(shell().isVisible());
}

} // namespace
