// The format page of the wizard, driven offscreen: the engine list and its
// descriptions, the stored version (missing or unknown), a change stored at
// once, the three boxes stored on Next and on Back, wrap text on every
// engine.
#include "tables_test_env.h"

#include "base/text.h"
#include "convert/settings_file.h"
#include "convert/xls_converter.h"
#include "xls/format_engine.h"

#include <QComboBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>

namespace {

using namespace tables_test;

constexpr int id_description = 1320;
constexpr int id_dates = 1202;
constexpr int id_wrap = 1203;
constexpr int id_blob2text = 1204;

class format_page_test : public wizard_fixture {
protected:
    format_page_test() : wizard_fixture("CREATE TABLE items (id INT);") {}

    // The stored wizard value "engine", as an edited settings file would hold it.
    static void store_engine(std::int32_t engine)
    {
        settings_file file;
        ASSERT_TRUE(file.load()) << file.error();
        file.set("engine", std::to_string(engine));
        ASSERT_TRUE(file.save()) << file.error();
    }

    static std::int32_t stored_engine()
    {
        settings_file file;
        if (!file.load() || !file.get("engine"))
            return -100;
        return std::stoi(*file.get("engine"));
    }

    void go_to_format()
    {
        go_to_tables();
        QListWidget* const available = tables().available_list();
        double_click_row(available, 0);
        next();
        ASSERT_EQ(shell().currentId(), page_format);
    }

    QComboBox* engines() { return format().engine_list(); }
    QCheckBox* box(int id) { return format().ctrl<QCheckBox>(id); }
    QString description() { return format().ctrl<QLabel>(id_description)->text(); }

    static QString description_of(int version)
    {
        return QString::fromStdU16String(tk_ansi_to_u16(xls_converter::get_engine(version).description()));
    }
};

TEST_F(format_page_test, a_missing_engine_value_selects_excel_2000_with_its_description)
{
    ASSERT_EQ(stored_engine(), -100) << "a fresh settings store";
    go_to_format();
    ASSERT_EQ(engines()->count(), 3);
    EXPECT_EQ(engines()->itemText(0), "Excel 5.0");
    EXPECT_EQ(engines()->itemText(1), "Excel 2000");
    EXPECT_EQ(engines()->itemText(2), "Excel 2007");
    EXPECT_FALSE(engines()->isEditable());
    EXPECT_EQ(engines()->currentIndex(), 1);
    EXPECT_EQ(description(), description_of(xls_ver_80));
    EXPECT_TRUE(description().startsWith("Destination spreadsheet will be saved in MS Excel 2000 format."));
}

TEST_F(format_page_test, an_engine_index_outside_the_list_falls_back_to_excel_2000_and_is_stored_so)
{
    store_engine(7);
    go_to_format();
    EXPECT_EQ(engines()->currentIndex(), 1);
    EXPECT_EQ(description(), description_of(xls_ver_80));
    EXPECT_EQ(settings().format_version(), xls_ver_80) << "what the page shows is what the run writes";

    back();
    settings().set_format_version(-3);
    next();
    EXPECT_EQ(engines()->currentIndex(), 1);
    EXPECT_EQ(settings().format_version(), xls_ver_80);
}

TEST_F(format_page_test, a_chosen_format_is_stored_at_once_and_survives_cancel_the_boxes_do_not)
{
    go_to_format();
    const bool dates_before = settings().dates_to_strings();
    engines()->setFocus();
    QTest::keyClick(engines(), Qt::Key_Up);
    EXPECT_EQ(engines()->currentIndex(), 0);
    EXPECT_EQ(settings().format_version(), xls_ver_50) << "stored before Next";
    EXPECT_EQ(description(), description_of(xls_ver_50));
    click_box(box(id_dates));
    EXPECT_NE(box(id_dates)->isChecked(), dates_before);
    EXPECT_EQ(settings().dates_to_strings(), dates_before) << "the boxes wait for Next or Back";

    boxes.answers = {true};
    shell().reject();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, u"Are you sure you want to exit the wizard?");
    program.reset(); // stores the settings
    EXPECT_EQ(stored_engine(), xls_ver_50);
    settings_file file;
    ASSERT_TRUE(file.load()) << file.error();
    ASSERT_TRUE(file.get("dates to strings"));
    EXPECT_EQ(*file.get("dates to strings"), dates_before ? "1" : "0");
}

TEST_F(format_page_test, next_and_back_store_the_boxes_and_wrap_text_reaches_every_engine)
{
    go_to_format();
    // Defaults of a fresh store: wrap on, the others off.
    EXPECT_FALSE(box(id_blob2text)->isChecked());
    EXPECT_FALSE(box(id_dates)->isChecked());
    EXPECT_TRUE(box(id_wrap)->isChecked());

    click_box(box(id_blob2text));
    click_box(box(id_dates));
    click_box(box(id_wrap));
    EXPECT_TRUE(box(id_blob2text)->isChecked());
    EXPECT_TRUE(box(id_dates)->isChecked());
    EXPECT_FALSE(box(id_wrap)->isChecked());
    back();
    ASSERT_EQ(shell().currentId(), page_tables);
    EXPECT_TRUE(settings().blob_to_text());
    EXPECT_TRUE(settings().dates_to_strings());
    EXPECT_FALSE(settings().wrap_text());
    EXPECT_FALSE(xls_converter::get_engine(xls_ver_50).wrap_text());
    EXPECT_FALSE(xls_converter::get_engine(xls_ver_80).wrap_text());

    next();
    ASSERT_EQ(shell().currentId(), page_format);
    EXPECT_TRUE(box(id_blob2text)->isChecked()) << "the page shows what is stored";
    EXPECT_TRUE(box(id_dates)->isChecked());
    EXPECT_FALSE(box(id_wrap)->isChecked());
    EXPECT_EQ(engines()->count(), 3) << "filled once";

    // From the keyboard: Alt+W flips wrap, Alt+T the BLOB box.
    shell().activateWindow();
    QApplication::setActiveWindow(&shell());
    QTest::keyClick(&shell(), Qt::Key_W, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return box(id_wrap)->isChecked(); })) << "a mnemonic clicks a moment later";
    QTest::keyClick(&shell(), Qt::Key_T, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !box(id_blob2text)->isChecked(); }));
    next();
    EXPECT_TRUE(settings().wrap_text());
    EXPECT_FALSE(settings().blob_to_text());
    EXPECT_TRUE(settings().dates_to_strings());
    EXPECT_TRUE(xls_converter::get_engine(xls_ver_50).wrap_text());
    EXPECT_TRUE(xls_converter::get_engine(xls_ver_80).wrap_text());
    EXPECT_TRUE(xls_converter::get_engine(xls_ver_2007).wrap_text());
}

// The third format: its description, and the destination's extension
// following the format chosen, back and forth, whatever extension the name
// had (the agent's rule: a text file is never what a workbook replaces).
TEST_F(format_page_test, excel_2007_shows_its_description_and_gives_the_destination_its_extension)
{
    go_to_format();
    const std::u16string xls = settings().destination();
    ASSERT_EQ(xls.substr(xls.size() - 4), u".xls");
    const std::u16string xlsx = xls + u"x";
    engines()->setFocus();
    QTest::keyClick(engines(), Qt::Key_Down);
    ASSERT_EQ(engines()->currentIndex(), 2);
    EXPECT_EQ(settings().format_version(), xls_ver_2007);
    EXPECT_EQ(description(), description_of(xls_ver_2007));
    EXPECT_EQ(description(), "Destination spreadsheet will be saved in MS Excel 2007 format.\n"
                             "You will not be able to open it with MS Excel 2003 or earlier versions.");
    EXPECT_EQ(settings().destination(), xlsx);
    QTest::keyClick(engines(), Qt::Key_Up);
    EXPECT_EQ(settings().destination(), xls);
    QTest::keyClick(engines(), Qt::Key_Up);
    EXPECT_EQ(settings().destination(), xls) << "Excel 5.0 writes .xls too";

    settings().set_destination(u"/tmp/report.data");
    QTest::keyClick(engines(), Qt::Key_End);
    EXPECT_EQ(settings().format_version(), xls_ver_2007);
    EXPECT_EQ(settings().destination(), u"/tmp/report.xlsx");
}

// A destination stored with the other kind of workbook's extension (a
// loaded profile of Excel 2007 naming book.xls) takes the chosen format's
// on the destination page; so does a name of another extension or none.
TEST_F(format_page_test, the_destination_page_gives_the_name_the_chosen_formats_extension)
{
    start();
    settings().set_format_version(xls_ver_2007);
    const std::u16string xls = settings().destination();
    ASSERT_EQ(xls.substr(xls.size() - 4), u".xls");
    go_to_tables_from_welcome();
    EXPECT_EQ(settings().destination(), xls + u"x");

    const struct {
        const char16_t* given;
        int version;
        const char16_t* named;
    } cases[] = {{u"/d/b.xls", xls_ver_2007, u"/d/b.xlsx"},
                 {u"/d/b.xlsx", xls_ver_80, u"/d/b.xls"},
                 {u"/d/b.xlsx", xls_ver_50, u"/d/b.xls"},
                 {u"/d/b.xlsx", xls_ver_2007, u"/d/b.xlsx"},
                 {u"/d/b.xls", xls_ver_80, u"/d/b.xls"},
                 {u"/d/b.data", xls_ver_2007, u"/d/b.xlsx"},
                 {u"/d/b.XLS", xls_ver_2007, u"/d/b.xlsx"},
                 {u"/d/b", xls_ver_50, u"/d/b.xls"},
                 {u"/d/", xls_ver_80, u"/d/"},
                 {u"", xls_ver_80, u""}};
    for (const auto& c : cases)
        EXPECT_EQ(qvl_workbook_name(c.given, c.version), c.named) << testing::PrintToString(std::u16string(c.given));
}

TEST_F(format_page_test, the_boxes_show_what_a_loaded_profile_set)
{
    start();
    settings().set_blob_to_text(true);
    settings().set_dates_to_strings(true);
    settings().set_wrap_text(false);
    settings().set_format_version(xls_ver_50);
    go_to_tables_from_welcome();
    double_click_row(tables().available_list(), 0);
    next();
    ASSERT_EQ(shell().currentId(), page_format);
    EXPECT_TRUE(box(id_blob2text)->isChecked());
    EXPECT_TRUE(box(id_dates)->isChecked());
    EXPECT_FALSE(box(id_wrap)->isChecked());
    EXPECT_EQ(engines()->currentIndex(), 0);
    EXPECT_EQ(description(), description_of(xls_ver_50));
}

// Names a sheet cannot bear as they are: the longest table name MySQL
// allows, beside a Chinese name that Excel 5.0 now keeps (its workbook takes
// a double-byte code page) and a plain one.
class sheet_names_test : public wizard_fixture {
protected:
    sheet_names_test()
        : wizard_fixture("SET NAMES utf8mb4;"
                         "CREATE TABLE orders_of_the_whole_year_2024_with_their_lines_and_customers (id INT);"
                         "CREATE TABLE `\u4EA7\u54C1` (id INT);"
                         "CREATE TABLE plain (id INT);")
    {
    }
};

TEST_F(sheet_names_test, the_format_page_lists_the_sheets_that_will_not_bear_their_name_before_the_run)
{
    go_to_tables();
    click(page_button(1102)); // Add all
    next();
    ASSERT_EQ(shell().currentId(), page_format);
    auto* const names = format().ctrl<QPlainTextEdit>(1343);
    // Excel 2000 keeps every character: only the long name is shortened.
    format().engine_list()->setCurrentIndex(1);
    EXPECT_TRUE(names->isVisible());
    EXPECT_EQ(names->toPlainText(),
              QStringLiteral("orders_of_the_whole_year_2024_with_their_lines_and_customers  \u2192  "
                             "orders_of_the_whole_year_2024_w"));
    // Excel 5.0 keeps the Chinese name in its double-byte code page: only
    // the long name is shortened there too.
    format().engine_list()->setCurrentIndex(0);
    const QStringList lines = names->toPlainText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 1) << names->toPlainText().toStdString();
    EXPECT_FALSE(names->toPlainText().contains(QStringLiteral("\u4EA7\u54C1"))) << names->toPlainText().toStdString();
    EXPECT_FALSE(names->toPlainText().contains(QStringLiteral("plain")));

    // What the page said is what the workbook holds.
    next();
    ASSERT_EQ(shell().currentId(), page_progress);
    QDeadlineTimer deadline(60000);
    while (shell().currentId() != page_finish && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_EQ(shell().currentId(), page_finish);
    const std::string cmd =
        std::string("/usr/bin/python3 -c \"import sys,xlrd; "
                    "print('|'.join(s.name for s in xlrd.open_workbook(sys.argv[1]).sheets()))\" '") +
        (output / "book.xls").string() + "'";
    std::FILE* const pipe = ::popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096] = {};
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, pipe);
    ::pclose(pipe);
    const QString sheets = QString::fromUtf8(buffer, static_cast<qsizetype>(n)).trimmed();
    EXPECT_EQ(sheets.split(QLatin1Char('|')),
              QStringList({"orders_of_the_whole_year_2024_w", "plain", QStringLiteral("\u4EA7\u54C1")}))
        << sheets.toStdString();
}

// A table of 16 384 rows fills an Excel 2000 sheet but not an Excel 5.0 one
// (16 383 rows below the header): with Split off the page says so before
// Convert, for the format chosen; with Split on it does not.
class rows_warning_test : public format_page_test {
protected:
    rows_warning_test()
    {
        scratch.admin().run("USE `" + scratch.name() + "`");
        scratch.admin().run("CREATE TABLE many (id INT) SELECT seq AS id FROM seq_1_to_16384");
    }
    QLabel* warning() { return format().ctrl<QLabel>(1348); }
};

TEST_F(rows_warning_test, a_table_longer_than_a_sheet_is_warned_about_while_split_is_off)
{
    start();
    settings().set_format_version(xls_ver_80);
    settings().set_split_data(false);
    settings().table_list() = {u"items", u"many"};
    go_to_tables_from_welcome();
    next();
    ASSERT_EQ(shell().currentId(), page_format);
    EXPECT_FALSE(warning()->isVisibleTo(&format()));
    engines()->setCurrentIndex(0);
    ASSERT_TRUE(warning()->isVisibleTo(&format()));
    const QString text = warning()->text();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Warning: a sheet of Excel 5.0 holds ") + QLocale().toString(16383) +
                                QStringLiteral(" rows below its header")))
        << text.toStdString();
    EXPECT_NE(text.indexOf(QStringLiteral("below its header; many has more.")), -1) << text.toStdString();
    EXPECT_EQ(text.indexOf(QStringLiteral("items")), -1);
    engines()->setCurrentIndex(2);
    EXPECT_FALSE(warning()->isVisibleTo(&format()));

    // Split on: the rows go on in companions, nothing to warn about.
    engines()->setCurrentIndex(0);
    back();
    back();
    ASSERT_EQ(shell().currentId(), page_source);
    click_box(shell().current_wizard_page()->ctrl<QCheckBox>(1222));
    next();
    next();
    ASSERT_EQ(shell().currentId(), page_format);
    EXPECT_FALSE(warning()->isVisibleTo(&format()));
}

} // namespace
