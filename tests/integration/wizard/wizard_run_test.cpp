// The wizard's last two pages and its error dialogs, driven as a user would
// against the throwaway server: whole runs from page 1 to Finish, the
// progress page while the worker converts, Cancel during a run, the finish
// page, the Continue/Abort and internal-error dialogs, opening the workbook
// and the bug report. Workbooks are read back with xlrd.
#include "integration/wizard/tables_test_env.h"

#include "model/profile.h"
#include "wizard/frame/clipboard_and_report.h"
#include "wizard/frame/error_dialog.h"
#include "wizard/frame/finish_page.h"
#include "wizard/progress_page.h"
#include "xls/format_engine.h"

#include <QClipboard>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QObject>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QUrl>
#include <QUrlQuery>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace {

using namespace tables_test;

constexpr int id_add_all = 1102;
constexpr int id_status = progress_page::id_status;
constexpr int id_bar = progress_page::id_bar;
constexpr int id_result = gui_finish_page::id_result;
constexpr int id_log = gui_finish_page::id_log;
constexpr int id_hint = gui_finish_page_ex<quorvel_converter>::id_hint;
constexpr int id_open_on_exit = gui_finish_page_ex<quorvel_converter>::id_open_on_exit;

// ---------------------------------------------------------------- readers

struct xlrd_book {
    bool read = false;
    std::string text;
    // sheet name -> rows
    std::map<std::string, int> rows;
    // sheet name -> the bold flags of row 0
    std::map<std::string, std::string> header_bold;
    std::map<std::string, std::vector<std::string>> header;
};

xlrd_book read_with_xlrd(const fs::path& path)
{
    xlrd_book book;
    const std::string cmd =
        std::string("/usr/bin/python3 ") + TABLYRA_SOURCE_DIR + "/tests/tools/xls_dump.py '" + path.string() + "' 2>&1";
    std::FILE* const pipe = ::popen(cmd.c_str(), "r");
    if (pipe == nullptr)
        return book;
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        book.text.append(buffer, n);
    book.read = ::pclose(pipe) == 0;
    std::istringstream lines(book.text);
    std::string line;
    std::string sheet;
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '\t'))
            f.push_back(field);
        if (f.size() >= 3 && f[0] == "sheet") {
            sheet = f[1];
            book.rows[sheet] = std::stoi(f[2]);
        } else if (f.size() >= 8 && f[0] == "cell" && f[1] == "0") {
            book.header_bold[sheet] += f[7];
            book.header[sheet].push_back(f[4]);
        }
    }
    return book;
}

// Catches what the wizard hands to the desktop (file: and mailto: links).
class url_catcher : public QObject {
    Q_OBJECT
public:
    url_catcher()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("mailto"), this, "open");
    }
    ~url_catcher() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
    }
    std::vector<QUrl> seen;

public slots:
    void open(const QUrl& url) { seen.push_back(url); }
};

// What one Continue/Abort request saw and how it was answered.
struct continue_request {
    std::u16string caption;
    std::u16string text;
    bool on_gui_thread;
};

// The wizard on the test server with a database of the test's own, and
// every box answered from here: questions from a list (No when empty),
// Continue/Abort from another list (Continue when empty), with the
// do-not-show box ticked when asked.
class wizard_run_test : public wizard_fixture {
protected:
    explicit wizard_run_test(const std::string& sql = shop_sql()) : wizard_fixture(sql)
    {
        wizard_shell::set_box_hook([this](const box_request& request) {
            const std::lock_guard lock(m_mutex);
            const bool gui = QThread::currentThread() == QCoreApplication::instance()->thread();
            switch (request.kind) {
            case box_kind::question: {
                questions.push_back(request.text);
                if (question_answers.empty())
                    return false;
                const bool yes = question_answers.front();
                question_answers.pop_front();
                return yes;
            }
            case box_kind::continue_abort: {
                continues.push_back({request.caption, request.text, gui});
                bool abort = false;
                if (!continue_answers.empty()) {
                    abort = continue_answers.front().first;
                    if (request.stay_silent != nullptr)
                        *request.stay_silent = continue_answers.front().second;
                    continue_answers.pop_front();
                }
                return abort;
            }
            default:
                other_boxes.push_back(request.text);
                return true;
            }
        });
    }

    static std::string shop_sql()
    {
        std::ifstream in(std::string(TABLYRA_SOURCE_DIR) + "/scripts/demo-data/shop.sql", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path book() const { return output / "book.xls"; }

    // As the program does, with the wizard's own message (the dates out of
    // a sheet's range).
    void go_to_tables()
    {
        start();
        handler->load_err_map(qvl_wizard_error_table_size, qvl_wizard_error_table);
        go_to_tables_from_welcome();
    }

    // Page 4 to 6: every table chosen, the format set, Next into the run.
    void choose_all_and_run(int format_version)
    {
        ASSERT_EQ(shell().currentId(), page_tables);
        click(tables().ctrl<QPushButton>(id_add_all));
        next();
        ASSERT_EQ(shell().currentId(), page_format);
        format().ctrl<QComboBox>(1302)->setCurrentIndex(format_version);
        next();
        ASSERT_EQ(shell().currentId(), page_progress);
    }

    // Events are processed (the timer ticks, the worker's boxes) until the
    // condition holds; bounded so that a run that never ends fails.
    bool until(const std::function<bool()>& condition, int limit_ms = 120000)
    {
        QDeadlineTimer deadline(limit_ms);
        while (!condition()) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            shell().rethrow_escaped();
        }
        return true;
    }
    bool until_finish_page()
    {
        return until([this] { return shell().currentId() == page_finish; });
    }

    wizard_page& finish_page() { return *shell().page_by_template(page_finish); }
    QString result_text() { return finish_page().ctrl<QLabel>(id_result)->text(); }
    QString log_text() { return finish_page().ctrl<QPlainTextEdit>(id_log)->toPlainText(); }

    std::mutex m_mutex;
    std::deque<bool> question_answers;
    std::vector<std::u16string> questions;
    // (abort, do not show again)
    std::deque<std::pair<bool, bool>> continue_answers;
    std::vector<continue_request> continues;
    std::vector<std::u16string> other_boxes;
};

// ---------------------------------------------------------------- formula

TEST(progress_percent, follows_the_tables_done_and_the_share_of_the_current_item)
{
    struct row {
        std::int64_t tables, done, records, current;
        int percent;
    };
    const row rows[] = {
        {0, 0, 0, 0, 0}, // nothing to convert
        {3, 1, 1000, 500, 49}, // 100 / 3 + 50 / 3
        {3, 1, 0, 0, 33}, // an item without records: the tables only
        {3, 1, -1, 700, 33}, // a query whose count is not known
        {3, 1, 1000, 5000, 66}, // more rows than counted: the item is whole
        {1, 0, 100000000, 99999999, 99}, // 100 times the record passes 32 bits
        {4, 4, 0, 0, 100},
        {2, 2, 10, 3, 100}, // never beyond 100
    };
    for (const row& r : rows) {
        udb_progress p;
        p.tables_to_convert = r.tables;
        p.tables_done = r.done;
        p.records_in_item = r.records;
        p.current_record = r.current;
        EXPECT_EQ(qvl_progress_percent(p), r.percent)
            << r.tables << " " << r.done << " " << r.records << " " << r.current;
    }
}

TEST(progress_apply_phase, creeps_from_0_through_50_after_10_ticks_to_93_after_100)
{
    EXPECT_EQ(qvl_apply_position(0), 0);
    EXPECT_EQ(qvl_apply_position(10), 50);
    EXPECT_EQ(qvl_apply_position(100), 93);
    EXPECT_LT(qvl_apply_position(4000000000u), 100);
}

TEST(progress_status, names_the_item_and_is_empty_without_one)
{
    EXPECT_EQ(qvl_status_line(u"orders"), u"Processing table 'orders'");
    EXPECT_EQ(qvl_status_line(u""), u"");
}

TEST(progress_status, cuts_a_long_name_to_255_units_between_whole_characters)
{
    const std::u16string head = u"Processing table '";
    // Room for the name: 255 - 18 - 3 ("...") - 1 ("'") = 233 units.
    const std::u16string fits(255 - head.size() - 1, u'q');
    EXPECT_EQ(qvl_status_line(fits), head + fits + u"'");

    const std::u16string ascii(300, u'a');
    EXPECT_EQ(qvl_status_line(ascii), head + std::u16string(233, u'a') + u"...'");

    // An emoji (two UTF-16 units) across the cut stays whole: left out.
    std::u16string emoji(232, u'b');
    emoji += u"\U0001F600";
    emoji += std::u16string(50, u'c');
    const std::u16string cut = qvl_status_line(emoji);
    EXPECT_EQ(cut, head + std::u16string(232, u'b') + u"...'");

    // A letter with its combining accent is not parted either.
    std::u16string accented(232, u'd');
    accented += u"e\u0301";
    accented += std::u16string(50, u'f');
    EXPECT_EQ(qvl_status_line(accented), head + std::u16string(232, u'd') + u"...'");

    // Every cut line is at most 255 UTF-16 units and valid text.
    for (const std::u16string& name : {ascii, emoji, accented}) {
        const QString line = QString::fromStdU16String(qvl_status_line(name));
        EXPECT_LE(line.size(), 255);
        EXPECT_TRUE(line.isValidUtf16());
    }
}

// ---------------------------------------------------------------- whole runs

class whole_run : public wizard_run_test, public testing::WithParamInterface<int> {};

TEST_P(whole_run, converts_the_sample_shop_and_remembers_the_settings)
{
    url_catcher urls;
    go_to_tables();
    choose_all_and_run(GetParam());
    // The run has started: the buttons are off, Cancel is not.
    EXPECT_FALSE(shell().button(QWizard::NextButton)->isEnabled());
    EXPECT_FALSE(shell().button(QWizard::BackButton)->isEnabled());
    EXPECT_TRUE(shell().button(QWizard::CancelButton)->isEnabled());
    ASSERT_TRUE(until_finish_page());
    EXPECT_FALSE(shell().timer_running());

    EXPECT_FALSE(shell().button(QWizard::CancelButton)->isEnabled());
    EXPECT_TRUE(other_boxes.empty());
    auto* const open = finish_page().ctrl<QCheckBox>(id_open_on_exit);
    const bool excel_5 = GetParam() == 0;
    if (excel_5) {
        // The branch offices in Moscow and Tokyo do not fit one code page:
        // a warning, listed once for that item, asked about nowhere; the
        // page tells a converted workbook with adapted values from errors.
        EXPECT_TRUE(continues.empty());
        EXPECT_EQ(result_text().toStdU16String(), qvl_finish_adapted_text);
        EXPECT_TRUE(shell().errors().empty());
        const QString log = log_text();
        EXPECT_TRUE(log.startsWith(QStringLiteral("Warning: Filialen_Ünïcødé: "))) << log.toStdString();
        EXPECT_NE(log.indexOf(QStringLiteral("cannot be stored in the code page")), -1);
        EXPECT_EQ(log.count(QStringLiteral("Warning: ")), 1);
        EXPECT_TRUE(open->isVisible());
    } else {
        // The success page: no log, the hint and Open on exit with the
        // stored state (ticked by default).
        EXPECT_TRUE(continues.empty());
        EXPECT_EQ(result_text().toStdU16String(), qvl_finish_success_text);
        EXPECT_FALSE(finish_page().ctrl<QPlainTextEdit>(id_log)->isVisible());
        EXPECT_TRUE(finish_page().ctrl<QLabel>(id_hint)->isVisible());
        EXPECT_TRUE(open->isVisible());
    }
    EXPECT_TRUE(open->isChecked());

    const xlrd_book read = read_with_xlrd(book());
    ASSERT_TRUE(read.read) << read.text;
    // xlrd counts Excel 5.0's BIFF5 with BIFF7 (Excel 95), the same records.
    EXPECT_EQ(read.text.substr(0, 7), GetParam() == 0 ? "biff\t70" : "biff\t80");
    const std::map<std::string, int> expected = {
        {"customers", 6}, {"products", 5}, {"orders", 6}, {"order_lines", 8}, {"Filialen_Ünïcødé", 6}};
    for (const auto& [sheet, rows] : expected) {
        ASSERT_TRUE(read.rows.count(sheet)) << sheet << "\n" << read.text.substr(0, 2000);
        EXPECT_EQ(read.rows.at(sheet), rows) << sheet;
        // The header row is bold throughout.
        EXPECT_EQ(read.header_bold.at(sheet), std::string(read.header.at(sheet).size(), '1')) << sheet;
    }
    EXPECT_EQ(read.header.at("customers"), (std::vector<std::string>{"id", "name", "email", "city", "joined"}));

    if (excel_5) {
        // Values adapted to the code page, reported: status 2. The workbook
        // is whole: Finish opens it.
        EXPECT_EQ(program->run_status(), 2);
        QTest::mouseClick(shell().button(QWizard::FinishButton), Qt::LeftButton);
        EXPECT_EQ(urls.seen.size(), 1u);
        return;
    }
    EXPECT_EQ(program->run_status(), 0);
    // Open on exit unticked with the mouse, then Finish: nothing is opened
    // and the next wizard starts with the box unticked.
    click_box(open);
    EXPECT_FALSE(open->isChecked());
    QTest::mouseClick(shell().button(QWizard::FinishButton), Qt::LeftButton);
    EXPECT_FALSE(shell().isVisible());
    EXPECT_TRUE(urls.seen.empty());
    program.reset();
    const wizard_converter next_run;
    EXPECT_FALSE(next_run.open_on_exit());
    EXPECT_EQ(next_run.format_version(), GetParam());
    EXPECT_EQ(next_run.destination(), book().u16string());
}

INSTANTIATE_TEST_SUITE_P(format, whole_run, testing::Values(0, 1), [](const testing::TestParamInfo<int>& info) {
    return std::string(info.param == 0 ? "excel_5" : "excel_2000");
});

// Excel 2007 chosen from the keyboard on the format page: the destination
// chosen as book.xls becomes book.xlsx, the run writes it (read back by
// openpyxl: every sheet, the header bold), and Finish opens that file.
TEST_F(wizard_run_test, excel_2007_chosen_by_keyboard_writes_an_xlsx_that_finish_opens)
{
    url_catcher urls;
    go_to_tables();
    ASSERT_EQ(settings().destination(), book().u16string());
    click(tables().ctrl<QPushButton>(id_add_all));
    next();
    ASSERT_EQ(shell().currentId(), page_format);
    auto* const engines = format().ctrl<QComboBox>(1302);
    ASSERT_EQ(engines->count(), 3);
    EXPECT_EQ(engines->itemText(2), "Excel 2007");
    engines->setFocus();
    QTest::keyClick(engines, Qt::Key_End);
    ASSERT_EQ(engines->currentIndex(), 2);
    EXPECT_EQ(settings().format_version(), xls_ver_2007);
    const fs::path xlsx = output / "book.xlsx";
    EXPECT_EQ(settings().destination(), xlsx.u16string());
    QTest::keyClick(&shell(), Qt::Key_Return); // Next, the default button
    ASSERT_TRUE(until_finish_page());
    EXPECT_EQ(result_text().toStdU16String(), qvl_finish_success_text);
    EXPECT_FALSE(fs::exists(book()));

    const xlrd_book read = read_with_xlrd(xlsx);
    ASSERT_TRUE(read.read) << read.text;
    EXPECT_EQ(read.text.substr(0, 9), "biff\t2007");
    const std::map<std::string, int> expected = {
        {"customers", 6}, {"products", 5}, {"orders", 6}, {"order_lines", 8}, {"Filialen_Ünïcødé", 6}};
    for (const auto& [sheet, rows] : expected) {
        ASSERT_TRUE(read.rows.count(sheet)) << sheet << "\n" << read.text.substr(0, 2000);
        EXPECT_EQ(read.rows.at(sheet), rows) << sheet;
        EXPECT_EQ(read.header_bold.at(sheet), std::string(read.header.at(sheet).size(), '1')) << sheet;
    }
    ASSERT_TRUE(finish_page().ctrl<QCheckBox>(id_open_on_exit)->isChecked());
    QTest::mouseClick(shell().button(QWizard::FinishButton), Qt::LeftButton);
    ASSERT_EQ(urls.seen.size(), 1u);
    EXPECT_EQ(urls.seen.front(), QUrl::fromLocalFile(QString::fromStdU16String(xlsx.u16string())));
}

std::string file_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// book.xls typed, Excel 2007 chosen on the format page: the page names
// book.xlsx, and Convert asks about that file (an old book.xlsx there), not
// about book.xls. No keeps the page and the file; Yes converts, the old
// file staying until the new one is complete, and the finish page names the
// file written.
TEST_F(wizard_run_test, convert_asks_about_the_file_the_chosen_format_writes)
{
    const fs::path xlsx = output / "book.xlsx";
    std::ofstream(xlsx) << "an earlier workbook";
    std::ofstream(book()) << "not to be touched";
    go_to_tables();
    EXPECT_TRUE(questions.empty()) << "asked before the format is known";
    click(tables().ctrl<QPushButton>(id_add_all));
    next();
    ASSERT_EQ(shell().currentId(), page_format);
    format().ctrl<QComboBox>(1302)->setCurrentIndex(2);
    EXPECT_EQ(format().ctrl<QLabel>(1344)->toolTip(),
              QStringLiteral("Workbook to write (Excel 2007): ") + QString::fromStdString(xlsx.string()));

    question_answers = {false};
    next();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_NE(questions[0].find(u"The workbook " + xlsx.u16string() + u" already exists."), std::u16string::npos)
        << QString::fromStdU16String(questions[0]).toStdString();
    EXPECT_NE(questions[0].find(u"Overwrite?"), std::u16string::npos);
    EXPECT_EQ(shell().currentId(), page_format);
    EXPECT_EQ(file_text(xlsx), "an earlier workbook");

    question_answers = {true};
    next();
    ASSERT_EQ(shell().currentId(), page_progress);
    // Consent is not deletion: the old file stays while the run writes.
    EXPECT_EQ(file_text(xlsx), "an earlier workbook");
    ASSERT_TRUE(until_finish_page());
    EXPECT_EQ(result_text().toStdU16String(), qvl_finish_success_text);
    EXPECT_EQ(file_text(book()), "not to be touched");
    const xlrd_book read = read_with_xlrd(xlsx);
    ASSERT_TRUE(read.read) << read.text;
    EXPECT_EQ(read.rows.at("orders"), 6);
    EXPECT_EQ(finish_page().ctrl<QLabel>(gui_finish_page::id_written_label)->text(), QStringLiteral("&Written:"));
    EXPECT_EQ(finish_page().ctrl<QPlainTextEdit>(gui_finish_page::id_written)->toPlainText(),
              QString::fromStdString(xlsx.string()));
}

// With split data, Convert asks about the workbook and every companion
// number that exists (a gap included: a longer run writes past it).
TEST_F(wizard_run_test, convert_with_split_data_names_every_companion_it_may_replace)
{
    std::ofstream(book()) << "old";
    std::ofstream(output / "book(1).xls") << "old";
    std::ofstream(output / "book(3).xls") << "old";
    std::ofstream(output / "book(x).xls") << "not a companion";
    go_to_tables();
    settings().set_split_data(true);
    click(tables().ctrl<QPushButton>(id_add_all));
    next();
    ASSERT_EQ(shell().currentId(), page_format);
    question_answers = {false};
    next();
    ASSERT_EQ(questions.size(), 1u);
    const std::u16string expected = u"These files already exist:\n" + book().u16string() + u"\n" +
                                    (output / "book(1).xls").u16string() + u"\n" +
                                    (output / "book(3).xls").u16string() + u"\n\n";
    EXPECT_EQ(questions[0].substr(0, expected.size()), expected)
        << QString::fromStdU16String(questions[0]).toStdString();
    EXPECT_EQ(shell().currentId(), page_format);

    // Without split data only the workbook is asked about.
    back();
    ASSERT_EQ(shell().currentId(), page_tables);
    settings().set_split_data(false);
    question_answers = {false};
    next();
    next();
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[1].find(u"book(1)"), std::u16string::npos);
}

// The server dropped the wizard's connection and the first attempt to make
// it again fails (the account is locked for a moment): Convert says so and
// offers to connect again; Yes really connects again, and the run converts.
TEST_F(wizard_run_test, convert_offers_to_connect_again_and_yes_really_does)
{
    sql_test::admin_connection& admin = scratch.admin();
    const std::string user = "tablyra_retry";
    for (const char* host : {"%", "localhost", "127.0.0.1"}) {
        admin.run("CREATE OR REPLACE USER '" + user + "'@'" + host + "' IDENTIFIED BY 'retry-pw'");
        admin.run("GRANT ALL ON `" + scratch.name() + "`.* TO '" + user + "'@'" + host + "'");
    }
    start();
    next();
    wizard_page& connection = *shell().current_wizard_page();
    click(connection.ctrl<QRadioButton>(1330));
    connection.ctrl<QLineEdit>(1014)->setText(QString::fromStdString(sql_test::settings().host));
    connection.ctrl<QLineEdit>(1015)->setText(QString::number(sql_test::settings().port));
    connection.ctrl<QLineEdit>(1012)->setText(QString::fromStdString(user));
    connection.ctrl<QLineEdit>(1013)->setText(QStringLiteral("retry-pw"));
    next();
    ASSERT_EQ(shell().currentId(), page_source);
    next();
    ASSERT_EQ(shell().currentId(), page_tables);
    click(tables().ctrl<QPushButton>(id_add_all));
    next();
    ASSERT_EQ(shell().currentId(), page_format);

    const auto lock = [&](const char* how) {
        for (const char* host : {"%", "localhost", "127.0.0.1"})
            admin.run("ALTER USER '" + user + "'@'" + host + "' ACCOUNT " + how);
    };
    lock("LOCK");
    admin.run("KILL " + std::to_string(settings().get_sql_engine().connection_id()));
    std::vector<std::u16string> asked;
    wizard_shell::set_box_hook([&](const box_request& request) {
        if (request.kind != box_kind::question)
            return true;
        asked.push_back(request.text);
        lock("UNLOCK");
        return true;
    });
    next();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].find(u"Connect again now?"), std::u16string::npos)
        << QString::fromStdU16String(asked[0]).toStdString();
    ASSERT_EQ(shell().currentId(), page_progress);
    ASSERT_TRUE(until_finish_page());
    EXPECT_EQ(result_text().toStdU16String(), qvl_finish_success_text) << log_text().toStdString();
    const xlrd_book read = read_with_xlrd(book());
    ASSERT_TRUE(read.read) << read.text;
    EXPECT_EQ(read.rows.at("orders"), 6);
}

TEST_F(wizard_run_test, finish_with_open_on_exit_hands_the_workbook_to_the_desktop)
{
    url_catcher urls;
    go_to_tables();
    choose_all_and_run(1);
    ASSERT_TRUE(until_finish_page());
    ASSERT_TRUE(finish_page().ctrl<QCheckBox>(id_open_on_exit)->isChecked());
    QTest::mouseClick(shell().button(QWizard::FinishButton), Qt::LeftButton);
    ASSERT_EQ(urls.seen.size(), 1u);
    EXPECT_EQ(urls.seen.front(), QUrl::fromLocalFile(QString::fromStdU16String(book().u16string())));
}

TEST_F(wizard_run_test, save_settings_writes_a_profile_the_agent_loads)
{
    start();
    // A query of several lines, one of them ending in a comment: joined into
    // one line it would lose its FROM and WHERE.
    settings().selected_items()[u"two_customers"] = u"SELECT id, name -- who\nFROM customers\r\nWHERE id <= 2";
    handler->load_err_map(qvl_wizard_error_table_size, qvl_wizard_error_table);
    go_to_tables_from_welcome();
    choose_all_and_run(1);
    ASSERT_TRUE(until_finish_page());
    std::vector<file_dialog_request> asked;
    const fs::path profile = output / "again";
    file_dialog::set_hook([&](const file_dialog_request& request) -> std::optional<std::u16string> {
        asked.push_back(request);
        return profile.u16string();
    });
    click(finish_page().ctrl<QPushButton>(gui_profile_finish_page<quorvel_converter>::id_save_settings));
    file_dialog::set_hook(nullptr);
    EXPECT_EQ(shell().currentId(), page_finish);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, u"Select Profile File");
    udb_profile saved;
    ASSERT_TRUE(saved.read((output / "again.qvl").u16string()));
    EXPECT_EQ(saved.get(u"Generic settings", u"src"), scratch.wname());
    EXPECT_EQ(saved.get(u"Generic settings", u"dest"), book().u16string());
    // The whole path in the tooltip; on the line, as much as fits, the
    // middle giving way so that the start and the file name stay.
    auto* const status_line = finish_page().ctrl<QLabel>(gui_finish_page::id_status);
    const QString said =
        QStringLiteral("Settings saved to %1.").arg(QString::fromStdString((output / "again.qvl").string()));
    EXPECT_EQ(status_line->toolTip(), said);
    const QString shown = status_line->text();
    EXPECT_TRUE(shown == said || (shown.startsWith(QStringLiteral("Settings saved to")) &&
                                  shown.endsWith(QStringLiteral("again.qvl.")) && shown.contains(QChar(0x2026))))
        << shown.toStdString();
    EXPECT_LE(status_line->fontMetrics().horizontalAdvance(shown), status_line->contentsRect().width());

    // The agent repeats the same conversion from it.
    fs::remove(book());
    const std::string command =
        std::string("'") + QVLAGENT_PATH + "' '--profile=" + (output / "again.qvl").string() + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const xlrd_book read = read_with_xlrd(book());
    ASSERT_TRUE(read.read) << read.text;
    EXPECT_EQ(read.rows.size(), 6u);
    EXPECT_EQ(read.rows.at("orders"), 6);
    EXPECT_EQ(read.rows.at("two_customers"), 3);
}

// ---------------------------------------------------------------- keyboard

TEST_F(wizard_run_test, a_whole_run_with_the_keyboard_alone_started_with_a_profile)
{
    // The profile as the program itself saves it, then a settings store
    // that knows nothing: what the pages show comes from the profile.
    const fs::path profile = output / "shop run.qvl";
    {
        wizard_converter saved;
        const sql_test::server_settings s = sql_test::settings();
        saved.store_mysql_settings(s.host, s.user, s.password, std::to_string(s.port));
        saved.set_source_name(scratch.wname());
        saved.set_destination(book().u16string());
        saved.table_list() = {u"customers", u"orders"};
        ASSERT_EQ(gui_store_profile_as(saved, profile.u16string()), "");
    }
    fs::remove_all(config);
    fs::create_directories(config);

    handler = std::make_unique<error_handler>(
        tk_dao_error_table_size, tk_dao_error_table,
        std::make_unique<wizard_error_front_end>([](int status) { ADD_FAILURE() << "exit " << status; }));
    handler->load_err_map(tk_mysql_error_table_size, tk_mysql_error_table);
    handler->load_err_map(qvl_wizard_error_table_size, qvl_wizard_error_table);
    program = std::make_unique<wizard_program>();
    program->start(profile.string(), u"");
    shell().show();
    QApplication::setActiveWindow(&shell());
    QCoreApplication::processEvents();

    const auto key = [this](int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* const focus = QApplication::focusWidget();
        QTest::keyClick(focus != nullptr ? focus : &shell(), static_cast<Qt::Key>(k), modifiers);
        // A button pressed by its mnemonic clicks when its press animation
        // ends.
        QCoreApplication::processEvents();
        shell().rethrow_escaped();
    };
    const auto next_page = [&](int expected) {
        key(Qt::Key_Return);
        ASSERT_TRUE(until([&] { return shell().currentId() == expected; }, 10000))
            << "still on page " << shell().currentId() << ", boxes: " << other_boxes.size();
    };
    ASSERT_EQ(shell().currentId(), page_welcome);
    next_page(page_connection);
    next_page(page_source);
    next_page(page_tables);
    EXPECT_EQ(entries(tables().selected_list()), (QStringList{QStringLiteral("customers"), QStringLiteral("orders")}));
    next_page(page_format);
    // "&Convert dates into strings", then Excel 5.0 chosen in the list by
    // its own key.
    key(Qt::Key_C, Qt::AltModifier);
    ASSERT_TRUE(until([&] { return format().ctrl<QCheckBox>(1202)->isChecked(); }, 5000));
    key(Qt::Key_F, Qt::AltModifier);
    key(Qt::Key_Up);
    EXPECT_EQ(format().ctrl<QComboBox>(1302)->currentIndex(), 0);
    next_page(page_progress);
    ASSERT_TRUE(until_finish_page());
    EXPECT_EQ(result_text().toStdU16String(), qvl_finish_success_text);
    // Escape does nothing here: Cancel is off on the finish page.
    key(Qt::Key_Escape);
    EXPECT_TRUE(shell().isVisible());
    EXPECT_TRUE(questions.empty());
    // "&Open on exit" unticked, then Enter is Finish.
    url_catcher urls;
    key(Qt::Key_O, Qt::AltModifier);
    ASSERT_TRUE(until([&] { return !finish_page().ctrl<QCheckBox>(id_open_on_exit)->isChecked(); }, 5000));
    key(Qt::Key_Return);
    ASSERT_TRUE(until([&] { return !shell().isVisible(); }, 5000));
    EXPECT_TRUE(urls.seen.empty());
    EXPECT_TRUE(other_boxes.empty());

    const xlrd_book read = read_with_xlrd(book());
    ASSERT_TRUE(read.read) << read.text;
    EXPECT_EQ(read.rows.size(), 2u);
    EXPECT_EQ(read.rows.at("orders"), 6);
    // Dates as strings: the order times are their text.
    EXPECT_NE(read.text.find("2024-02-29 23:59:59"), std::string::npos);
    program.reset();
    const wizard_converter next_run;
    EXPECT_FALSE(next_run.open_on_exit());
    EXPECT_TRUE(next_run.dates_to_strings());
    EXPECT_EQ(next_run.format_version(), 0);
}

// ---------------------------------------------------------------- errors

// A table with dates before 1900 in two columns: two item errors with the
// program's note on those dates (written as the server's text); and a fine
// table after it.
const char* const early_dates_sql =
    "CREATE TABLE a_early (id INT, born DATE, died DATE);"
    "INSERT INTO a_early VALUES (1, '1850-02-03', '1890-01-01'), (2, '1999-01-01', NULL);"
    "CREATE TABLE b_fine (id INT);"
    "INSERT INTO b_fine VALUES (1), (2), (3);";

class wizard_errors_test : public wizard_run_test {
protected:
    wizard_errors_test() : wizard_run_test(early_dates_sql) {}

    const std::u16string date_message =
        u"1 date(s) before 1900-01-01, which a sheet cannot hold as dates, are written as the server's text.";
};

// Dates a sheet cannot hold, kept as the server's text, are values adapted
// to the format: warnings on the finish page, no Continue/Abort, the
// workbook whole and Open on exit offered.
TEST_F(wizard_errors_test, dates_out_of_range_are_warnings_listed_on_the_finish_page)
{
    go_to_tables();
    choose_all_and_run(1);
    ASSERT_TRUE(until_finish_page());
    EXPECT_TRUE(continues.empty());
    EXPECT_TRUE(other_boxes.empty());
    EXPECT_EQ(result_text().toStdU16String(), qvl_finish_adapted_text);
    auto* const log = finish_page().ctrl<QPlainTextEdit>(id_log);
    EXPECT_TRUE(log->isVisible());
    EXPECT_TRUE(log->isReadOnly());
    EXPECT_EQ(log_text().toStdU16String(), u"Warning: a_early, column born: " + date_message + u"\n\n" +
                                               u"Warning: a_early, column died: " + date_message + u"\n\n");
    EXPECT_TRUE(finish_page().ctrl<QCheckBox>(id_open_on_exit)->isVisible());
    log->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(until([&] { return QApplication::focusWidget() == shell().button(QWizard::FinishButton); }, 5000));
    EXPECT_EQ(log->textCursor().position(), log->document()->characterCount() - 1);
    EXPECT_FALSE(log->textCursor().hasSelection());

    const xlrd_book read = read_with_xlrd(book());
    ASSERT_TRUE(read.read) << read.text;
    EXPECT_EQ(read.rows.at("a_early"), 3);
    EXPECT_EQ(read.rows.at("b_fine"), 4);
    EXPECT_NE(read.text.find("1850-02-03"), std::string::npos);
    EXPECT_EQ(program->run_status(), 2);
}

// A query the server refuses is an error: Continue goes on, and the page
// says there were errors, the log listing them before the warnings; the
// Continue/Abort dialog is asked on the GUI thread with the shell's caption.
TEST_F(wizard_errors_test, an_item_error_is_asked_about_and_listed_before_the_warnings)
{
    start();
    settings().selected_items()[u"a_bad_query"] = u"SELECT * FROM nowhere";
    go_to_tables_from_welcome();
    continue_answers = {{false, false}};
    choose_all_and_run(1);
    ASSERT_TRUE(until_finish_page());
    ASSERT_EQ(continues.size(), 1u);
    EXPECT_TRUE(continues[0].on_gui_thread);
    EXPECT_EQ(continues[0].caption, u"Tablyra 3.1  Error");
    EXPECT_EQ(continues[0].text.rfind(u"a_bad_query", 0), 0u)
        << QString::fromStdU16String(continues[0].text).toStdString();
    EXPECT_EQ(result_text().toStdU16String(), qvl_finish_errors_text);
    const QString log = log_text();
    EXPECT_TRUE(log.startsWith(QStringLiteral("a_bad_query"))) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("Warning: ")), 2);
    EXPECT_LT(log.indexOf(QStringLiteral("a_bad_query")), log.indexOf(QStringLiteral("Warning: ")));
    EXPECT_FALSE(finish_page().ctrl<QCheckBox>(id_open_on_exit)->isVisible());
    EXPECT_TRUE(finish_page().ctrl<QCheckBox>(id_open_on_exit)->isChecked());
    url_catcher urls;
    QTest::mouseClick(shell().button(QWizard::FinishButton), Qt::LeftButton);
    EXPECT_TRUE(urls.seen.empty());
    EXPECT_EQ(program->run_status(), 1);
}

TEST_F(wizard_errors_test, abort_ends_the_run_and_leaves_no_workbook)
{
    start();
    settings().selected_items()[u"a_bad_query"] = u"SELECT * FROM nowhere";
    go_to_tables_from_welcome();
    continue_answers = {{true, false}};
    choose_all_and_run(1);
    ASSERT_TRUE(until_finish_page());
    ASSERT_EQ(continues.size(), 1u);
    // Nothing was converted, and the page says so, with the reason, and
    // offers nothing to open.
    EXPECT_EQ(result_text().toStdU16String(), qvl_finish_nothing_text);
    EXPECT_TRUE(log_text().startsWith(QStringLiteral("a_bad_query"))) << log_text().toStdString();
    EXPECT_FALSE(finish_page().ctrl<QCheckBox>(id_open_on_exit)->isVisible());
    EXPECT_EQ(program->run_status(), 255);
    // An aborted run puts nothing in place.
    EXPECT_FALSE(fs::exists(book()));
    EXPECT_TRUE(fs::is_empty(output));
    url_catcher urls;
    QTest::mouseClick(shell().button(QWizard::FinishButton), Qt::LeftButton);
    EXPECT_TRUE(urls.seen.empty());
}

// Yes to Overwrite, then Abort: the old workbook is still there, as the
// finish page says.
TEST_F(wizard_errors_test, abort_after_yes_to_overwrite_keeps_the_old_workbook)
{
    std::ofstream(book()) << "an earlier workbook";
    start();
    settings().selected_items()[u"a_bad_query"] = u"SELECT * FROM nowhere";
    go_to_tables_from_welcome();
    continue_answers = {{true, false}};
    question_answers = {true};
    choose_all_and_run(1);
    ASSERT_EQ(questions.size(), 1u);
    ASSERT_TRUE(until_finish_page());
    ASSERT_EQ(continues.size(), 1u);
    EXPECT_EQ(result_text().toStdU16String(), qvl_finish_nothing_text);
    EXPECT_EQ(file_text(book()), "an earlier workbook");
    EXPECT_FALSE(finish_page().ctrl<QPlainTextEdit>(gui_finish_page::id_written)->isVisible());
    EXPECT_EQ(program->run_status(), 255);
}

// A run that converted nothing offers Back: the format page comes again
// with every choice kept (no run starts on the way), and Convert converts.
TEST_F(wizard_errors_test, back_after_a_run_that_converted_nothing_keeps_the_choices_and_converts_again)
{
    start();
    settings().selected_items()[u"a_bad_query"] = u"SELECT * FROM nowhere";
    go_to_tables_from_welcome();
    continue_answers = {{true, false}};
    click(tables().ctrl<QPushButton>(id_add_all));
    next();
    ASSERT_EQ(shell().currentId(), page_format);
    click_box(format().ctrl<QCheckBox>(1202)); // dates into strings
    next();
    ASSERT_TRUE(until_finish_page());
    ASSERT_EQ(result_text().toStdU16String(), qvl_finish_nothing_text);
    ASSERT_TRUE(shell().button(QWizard::BackButton)->isEnabled());
    back();
    ASSERT_TRUE(until([&] { return shell().currentId() == page_format; }, 5000));
    EXPECT_TRUE(format().ctrl<QCheckBox>(1202)->isChecked());
    EXPECT_TRUE(shell().button(QWizard::CancelButton)->isEnabled());
    EXPECT_EQ(settings().table_list().size(), 2u);
    // The query is mended on the table page, then Convert again.
    back();
    ASSERT_EQ(shell().currentId(), page_tables);
    EXPECT_EQ(tables().selected_list()->count(), 3);
    const QList<QListWidgetItem*> bad =
        tables().selected_list()->findItems(QStringLiteral("a_bad_query"), Qt::MatchExactly);
    ASSERT_EQ(bad.size(), 1);
    click_row(tables().selected_list(), tables().selected_list()->row(bad.front()));
    click(tables().ctrl<QPushButton>(1111)); // Remove
    next();
    next();
    ASSERT_EQ(shell().currentId(), page_progress);
    ASSERT_TRUE(until_finish_page());
    EXPECT_EQ(result_text().toStdU16String(), qvl_finish_success_text) << log_text().toStdString();
    EXPECT_TRUE(log_text().isEmpty());
    EXPECT_EQ(program->run_status(), 0);
    const xlrd_book read = read_with_xlrd(book());
    ASSERT_TRUE(read.read) << read.text;
    EXPECT_EQ(read.rows.count("a_bad_query"), 0u);
    EXPECT_EQ(read.rows.at("b_fine"), 4);
}

TEST_F(wizard_errors_test, do_not_show_again_silences_the_later_errors_but_lists_them)
{
    start();
    settings().selected_items()[u"a_bad_query"] = u"SELECT * FROM nowhere";
    settings().selected_items()[u"a_worse_query"] = u"SELECT * FROM nowhere_either";
    go_to_tables_from_welcome();
    continue_answers = {{false, true}};
    choose_all_and_run(1);
    ASSERT_TRUE(until_finish_page());
    EXPECT_EQ(continues.size(), 1u);
    EXPECT_EQ(shell().errors().size(), 2u);
    EXPECT_TRUE(fs::exists(book()));
}

TEST_F(wizard_errors_test, dates_as_strings_make_the_same_run_clean)
{
    go_to_tables();
    click(tables().ctrl<QPushButton>(id_add_all));
    next();
    click_box(format().ctrl<QCheckBox>(1202));
    next();
    ASSERT_TRUE(until_finish_page());
    EXPECT_TRUE(continues.empty());
    EXPECT_EQ(result_text().toStdU16String(), qvl_finish_success_text);
}

// ---------------------------------------------------------------- cancel

// One table of a million rows, made by the server itself.
class wizard_cancel_test : public wizard_run_test {
protected:
    wizard_cancel_test()
        : wizard_run_test("CREATE TABLE big (id INT PRIMARY KEY, label VARCHAR(20)) "
                          "SELECT seq AS id, CONCAT('row ', seq) AS label FROM seq_1_to_1000000;")
    {
    }
};

TEST_F(wizard_cancel_test, yes_during_a_large_table_stops_the_run_and_leaves_nothing_at_the_destination)
{
    go_to_tables();
    settings().set_split_data(true);
    choose_all_and_run(1);
    // Well inside the table, with the bar showing it.
    auto& progress = dynamic_cast<progress_page&>(*shell().page_by_template(page_progress));
    ASSERT_TRUE(until([&] { return settings().progress().current_record > 20000; }));
    ASSERT_TRUE(
        until([&] { return progress.ctrl<QLabel>(id_status)->text() == QStringLiteral("Processing table 'big'"); }));
    question_answers = {true};
    QTest::keyClick(&shell(), Qt::Key_Escape);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], u"Are you sure you want to exit the wizard?");
    EXPECT_FALSE(shell().isVisible());

    // Shut-down: the page waits for its worker, which stops at its next
    // record.
    QElapsedTimer clock;
    clock.start();
    shell().take_page(page_progress).reset();
    RecordProperty("stop_ms", static_cast<int>(clock.elapsed()));
    const udb_progress at_stop = settings().progress();
    EXPECT_TRUE(settings().finished());
    EXPECT_FALSE(settings().completed());
    EXPECT_LT(at_stop.current_record, 1000000);
    EXPECT_EQ(at_stop.tables_done, 0);
    // Nothing new at the destination, no companion, nothing left beside.
    EXPECT_FALSE(fs::exists(book()));
    EXPECT_TRUE(fs::is_empty(output)) << fs::directory_iterator(output)->path();
}

TEST_F(wizard_cancel_test, no_keeps_the_run_going_to_its_end)
{
    go_to_tables();
    choose_all_and_run(1);
    ASSERT_TRUE(until([&] { return settings().progress().current_record > 1000; }));
    QTest::keyClick(&shell(), Qt::Key_Escape);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_TRUE(shell().isVisible());
    EXPECT_EQ(shell().currentId(), page_progress);
    const int bar_then = shell().page_by_template(page_progress)->ctrl<QProgressBar>(id_bar)->value();
    ASSERT_TRUE(until([&] {
        return shell().currentId() == page_finish ||
               shell().page_by_template(page_progress)->ctrl<QProgressBar>(id_bar)->value() > bar_then;
    }));
    ASSERT_TRUE(until_finish_page());
    EXPECT_TRUE(settings().completed());
    // Without split data the sheet holds its 65 536 rows; the rest is
    // reported on the finish page.
    EXPECT_EQ(result_text().toStdU16String(), qvl_finish_errors_text);
    EXPECT_TRUE(fs::exists(book()));
}

// An Excel 2007 workbook of many rows is written after its last item: the
// progress page shows that stage, its rows and its share on the bar, instead
// of an idle bar.
class wizard_xlsx_run_test : public wizard_run_test {
protected:
    wizard_xlsx_run_test()
        : wizard_run_test("CREATE TABLE wide_rows (id INT, label VARCHAR(40)) "
                          "SELECT seq AS id, CONCAT('row number ', seq) AS label FROM seq_1_to_300000;")
    {
    }
};

TEST_F(wizard_xlsx_run_test, the_writing_of_an_excel_2007_workbook_shows_its_progress)
{
    go_to_tables();
    choose_all_and_run(2);
    auto& progress = dynamic_cast<progress_page&>(*shell().page_by_template(page_progress));
    std::vector<QString> lines;
    std::vector<int> bars;
    ASSERT_TRUE(until([&] {
        const QString line = progress.ctrl<QLabel>(id_status)->text();
        if (line.startsWith(QStringLiteral("Writing the workbook: row "))) {
            lines.push_back(line);
            bars.push_back(progress.ctrl<QProgressBar>(id_bar)->value());
        }
        return shell().currentId() == page_finish;
    }));
    ASSERT_FALSE(lines.empty()) << "the writing stage never showed";
    EXPECT_TRUE(lines.back().endsWith(QStringLiteral(" of 300001"))) << lines.back().toStdString();
    EXPECT_TRUE(std::is_sorted(bars.begin(), bars.end()));
    EXPECT_EQ(result_text().toStdU16String(), qvl_finish_success_text) << log_text().toStdString();
}

TEST(progress_writing, names_the_rows_written_and_their_share)
{
    udb_progress p;
    p.writing = true;
    EXPECT_EQ(qvl_writing_line(p), u"Writing the workbook");
    EXPECT_EQ(qvl_writing_percent(p), 0);
    p.records_in_item = 300001;
    p.current_record = 150000;
    EXPECT_EQ(qvl_writing_line(p), u"Writing the workbook: row 150000 of 300001");
    EXPECT_EQ(qvl_writing_percent(p), 49);
    p.current_record = 400000;
    EXPECT_EQ(qvl_writing_percent(p), 100);
}

// ---------------------------------------------------------------- empty run

class wizard_empty_run_test : public wizard_run_test {
protected:
    wizard_empty_run_test() : wizard_run_test("") {}
};

TEST_F(wizard_empty_run_test, a_run_without_tables_reaches_the_finish_page_at_zero)
{
    go_to_tables();
    next();
    next();
    ASSERT_EQ(shell().currentId(), page_progress);
    auto* const bar = shell().page_by_template(page_progress)->ctrl<QProgressBar>(id_bar);
    EXPECT_EQ(bar->value(), 0);
    ASSERT_TRUE(until_finish_page());
    EXPECT_EQ(bar->value(), 0);
    EXPECT_FALSE(shell().timer_running());
    // A run that ended before the apply phase was seen did not count ticks.
    EXPECT_EQ(dynamic_cast<progress_page&>(*shell().page_by_template(page_progress)).ticks(), 0u);
    // No sheet, no workbook: never "successfully", nothing to open, and the
    // status of a run that converted nothing.
    EXPECT_EQ(result_text().toStdU16String(), qvl_finish_nothing_text);
    EXPECT_NE(log_text().indexOf(QStringLiteral("There is nothing to convert")), -1) << log_text().toStdString();
    EXPECT_FALSE(finish_page().ctrl<QCheckBox>(id_open_on_exit)->isVisible());
    EXPECT_FALSE(finish_page().ctrl<QLabel>(id_hint)->isVisible());
    EXPECT_EQ(program->run_status(), 255);
    EXPECT_FALSE(fs::exists(book()));
}

// A table and two queries: the progress counts all three as items.
class wizard_query_run_test : public wizard_run_test {
protected:
    wizard_query_run_test() : wizard_run_test("CREATE TABLE t (id INT) SELECT seq AS id FROM seq_1_to_3000;") {}
};

TEST_F(wizard_query_run_test, the_progress_counts_the_queries_as_items_and_shows_records_and_time)
{
    start();
    settings().selected_items() = {{u"a_quick", u"SELECT 1 AS one"}, {u"b_slow", u"SELECT SLEEP(1) AS s, 2 AS two"}};
    go_to_tables_from_welcome();
    click(tables().ctrl<QPushButton>(id_add_all));
    next();
    next();
    ASSERT_EQ(shell().currentId(), page_progress);
    wizard_page& progress = *shell().page_by_template(page_progress);
    // While the slow query runs, the page names it, counts it among three
    // items and is not yet applying the format.
    QString details;
    ASSERT_TRUE(until([&] {
        if (progress.ctrl<QLabel>(id_status)->text() != QStringLiteral("Processing table 'b_slow'"))
            return false;
        details = progress.ctrl<QLabel>(progress_page::id_details)->text();
        return true;
    }));
    EXPECT_TRUE(details.startsWith(QStringLiteral("Item 2 of 3, ")) && details.endsWith(QStringLiteral(" elapsed")))
        << details.toStdString();
    EXPECT_FALSE(details.contains(QStringLiteral("of 0"))) << details.toStdString();
    EXPECT_LT(progress.ctrl<QProgressBar>(id_bar)->value(), 67);
    ASSERT_TRUE(until_finish_page());
    EXPECT_EQ(settings().progress().tables_to_convert, 3);
    EXPECT_EQ(result_text().toStdU16String(), qvl_finish_success_text);
    EXPECT_EQ(program->run_status(), 0);
}

TEST_F(wizard_query_run_test, yes_during_a_slow_query_ends_the_run_within_seconds)
{
    start();
    settings().selected_items() = {{u"slow", u"SELECT SLEEP(30) AS s"}};
    go_to_tables_from_welcome();
    next();
    next();
    ASSERT_EQ(shell().currentId(), page_progress);
    wizard_page& progress = *shell().page_by_template(page_progress);
    ASSERT_TRUE(
        until([&] { return progress.ctrl<QLabel>(id_status)->text() == QStringLiteral("Processing table 'slow'"); }));
    // The server is inside the statement.
    QTest::qWait(500);
    question_answers = {true};
    QElapsedTimer clock;
    clock.start();
    QTest::keyClick(&shell(), Qt::Key_Escape);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_FALSE(shell().isVisible());
    // What the program does after the wizard closed: the run is waited for
    // before the status is known.
    EXPECT_EQ(program->run_status_after_close(), 255);
    RecordProperty("stop_ms", static_cast<int>(clock.elapsed()));
    // Not a measure of speed: a run that waited for the statement would take
    // its thirty seconds; one that stopped it takes a moment.
    EXPECT_LT(clock.elapsed(), 10000) << "the run waited for the statement";
    EXPECT_FALSE(settings().completed());
    EXPECT_FALSE(fs::exists(book()));
}

TEST(progress_details, names_the_item_of_how_many_the_records_and_the_time)
{
    udb_progress p;
    EXPECT_EQ(qvl_progress_details(p, 0), u"");
    p.tables_to_convert = 5;
    p.tables_done = 1;
    p.records_in_item = 60000;
    p.current_record = 1200;
    EXPECT_EQ(qvl_progress_details(p, 12345), u"Item 2 of 5, record 1200 of 60000, 0:12 elapsed");
    p.records_in_item = -1;
    EXPECT_EQ(qvl_progress_details(p, 3'725'000),
              u"Item 2 of 5, record 1200 (number of records unknown), 62:05 elapsed");
    // Not counted yet: no "record 0 of 0".
    p.records_in_item = 0;
    p.current_record = 0;
    EXPECT_EQ(qvl_progress_details(p, 0), u"Item 2 of 5, 0:00 elapsed");
    // Every item done (the workbook being written): no record part.
    p.tables_done = 5;
    EXPECT_EQ(qvl_progress_details(p, 61000), u"Item 5 of 5, 1:01 elapsed");
}

} // namespace

#include "wizard_run_test.moc"
