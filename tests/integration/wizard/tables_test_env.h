// The wizard tablyra, run offscreen against the throwaway server and driven
// as a user would: one QApplication per test binary, a scratch settings
// store per test, message boxes answered through the shell's hook and the
// "Add Query" dialog driven through its own, never by waiting.
#pragma once

#include "integration/mysql/mysql_test_env.h"

#include "base/error_messages.h"
#include "convert/error_handler.h"
#include "wizard/format_page.h"
#include "wizard/frame/error_front_end.h"
#include "wizard/frame/wizard_shell.h"
#include "wizard/tables_page.h"
#include "wizard/wizard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tables_test {

namespace fs = std::filesystem;

// The QApplication of the binary; settings and documents in a scratch home.
class qt_environment : public testing::Environment {
public:
    void SetUp() override
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        char pattern[] = "/tmp/tablyra-wizard-test.XXXXXX";
        const char* const made = ::mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        home = made;
        ::setenv("HOME", home.c_str(), 1);
        m_app = std::make_unique<QApplication>(m_argc, m_argv);
    }
    void TearDown() override
    {
        m_app.reset();
        std::error_code ignored;
        fs::remove_all(home, ignored);
    }

    static inline fs::path home;

private:
    int m_argc = 1;
    char m_name[16] = "wizard_test";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QApplication> m_app;
};

inline testing::Environment* const qt_env = testing::AddGlobalTestEnvironment(new qt_environment);

// Every message box the wizard shows, answered from a list (questions only;
// No when the list is empty).
class box_log {
public:
    struct entry {
        box_kind kind;
        std::u16string caption;
        std::u16string text;
        bool no_default;
        QWidget* owner;
    };

    box_log()
    {
        wizard_shell::set_box_hook([this](const box_request& request) {
            seen.push_back({request.kind, request.caption, request.text, request.no_default, request.owner});
            if (request.kind != box_kind::question || answers.empty())
                return false;
            const bool answer = answers.front();
            answers.pop_front();
            return answer;
        });
    }
    ~box_log() { wizard_shell::set_box_hook(nullptr); }
    box_log(const box_log&) = delete;
    box_log& operator=(const box_log&) = delete;

    std::vector<std::u16string> texts() const
    {
        std::vector<std::u16string> out;
        for (const entry& e : seen)
            out.push_back(e.text);
        return out;
    }

    std::vector<entry> seen;
    std::deque<bool> answers;
};

// Drives each "Add Query" dialog with the next script, once it is shown.
class dialog_driver {
public:
    using script = std::function<void(set_query_dlg&)>;

    dialog_driver()
    {
        set_query_dlg::set_show_hook([this](set_query_dlg& dialog) {
            ++shown;
            if (scripts.empty()) {
                ADD_FAILURE() << "a query dialog nobody expected";
                dialog.reject();
                return;
            }
            const script next = scripts.front();
            scripts.pop_front();
            next(dialog);
            // A script that forgot to close its dialog would hold the test.
            if (dialog.isVisible()) {
                ADD_FAILURE() << "the script left the query dialog open";
                dialog.reject();
            }
        });
    }
    ~dialog_driver() { set_query_dlg::set_show_hook(nullptr); }
    dialog_driver(const dialog_driver&) = delete;
    dialog_driver& operator=(const dialog_driver&) = delete;

    std::deque<script> scripts;
    int shown = 0;
};

inline void click(QAbstractButton* button)
{
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible() && button->isEnabled()) << button->text().toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
}

// Clicks a check box on its box (a box stretched by its layout does not
// answer clicks beyond its text).
inline void click_box(QAbstractButton* box)
{
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(box->isVisible() && box->isEnabled());
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->height() / 2, box->height() / 2));
}

// Types text as the keyboard would: printable ASCII key by key, line breaks
// as Return, anything else (accents, emoji) as an input method commits it.
inline void type_text(QWidget* widget, const QString& text)
{
    widget->setFocus(Qt::OtherFocusReason);
    QString run;
    const auto flush = [&] {
        if (run.isEmpty())
            return;
        QInputMethodEvent commit;
        commit.setCommitString(run);
        QApplication::sendEvent(widget, &commit);
        run.clear();
    };
    for (const QChar c : text) {
        if (c == QLatin1Char('\n')) {
            flush();
            QTest::keyClick(widget, Qt::Key_Return);
        } else if (c.unicode() >= 0x20 && c.unicode() < 0x7F) {
            flush();
            QTest::keyClicks(widget, QString(c));
        } else {
            run.append(c);
        }
    }
    flush();
}

// Pastes text from the clipboard with Ctrl+V.
inline void paste_text(QWidget* widget, const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
    widget->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(widget, Qt::Key_V, Qt::ControlModifier);
}

inline QStringList entries(const QListWidget* list)
{
    QStringList out;
    for (int row = 0; row < list->count(); ++row)
        out.append(list->item(row)->text());
    return out;
}

inline void double_click_row(QListWidget* list, int row)
{
    QListWidgetItem* const item = list->item(row);
    ASSERT_NE(item, nullptr);
    list->scrollToItem(item);
    const QPoint at = list->visualItemRect(item).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

inline void click_row(QListWidget* list, int row)
{
    QListWidgetItem* const item = list->item(row);
    ASSERT_NE(item, nullptr);
    list->scrollToItem(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
}

// The wizard of one test, connected to the test server and standing on the
// table page of a scratch database. The settings store is the test's own.
class wizard_fixture : public testing::Test {
protected:
    explicit wizard_fixture(const std::string& fixture_sql)
    {
        static int counter = 0;
        config = qt_environment::home / ("config-" + std::to_string(++counter));
        fs::create_directories(config);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        output = qt_environment::home / ("out-" + std::to_string(counter));
        fs::create_directories(output);
        if (!fixture_sql.empty()) {
            scratch.admin().run("USE `" + scratch.name() + "`");
            scratch.admin().run(fixture_sql);
        }
    }

    void start()
    {
        handler = std::make_unique<error_handler>(
            tk_dao_error_table_size, tk_dao_error_table,
            std::make_unique<wizard_error_front_end>([](int status) { ADD_FAILURE() << "exit " << status; }));
        handler->load_err_map(tk_mysql_error_table_size, tk_mysql_error_table);
        program = std::make_unique<wizard_program>();
        program->start("", u"");
        settings().set_source_name(scratch.wname());
        settings().set_destination((output / "book.xls").u16string());
        shell().show();
    }

    // From the welcome page to the table page, as a user connects.
    void go_to_tables()
    {
        start();
        go_to_tables_from_welcome();
    }

    void go_to_tables_from_welcome()
    {
        next();
        ASSERT_EQ(shell().currentId(), page_connection);
        wizard_page& connection = *shell().current_wizard_page();
        const sql_test::server_settings s = sql_test::settings();
        click(connection.ctrl<QRadioButton>(1330));
        connection.ctrl<QLineEdit>(1014)->setText(QString::fromStdString(s.host));
        connection.ctrl<QLineEdit>(1015)->setText(QString::number(s.port));
        connection.ctrl<QLineEdit>(1012)->setText(QString::fromStdString(s.user));
        connection.ctrl<QLineEdit>(1013)->setText(QString::fromStdString(s.password));
        next();
        ASSERT_EQ(shell().currentId(), page_source) << "connecting failed";
        next();
        ASSERT_EQ(shell().currentId(), page_tables);
    }

    ~wizard_fixture() override
    {
        if (program && program->shell() != nullptr)
            program->shell()->hide();
        program.reset();
        handler.reset();
    }

    wizard_shell& shell() { return *program->shell(); }
    quorvel_converter& settings() { return *program->converter(); }
    sel_tables_page& tables() { return dynamic_cast<sel_tables_page&>(*shell().page_by_template(page_tables)); }
    format_page& format() { return dynamic_cast<format_page&>(*shell().page_by_template(page_format)); }

    void next()
    {
        QTest::mouseClick(shell().button(QWizard::NextButton), Qt::LeftButton);
        shell().rethrow_escaped();
    }
    void back()
    {
        QTest::mouseClick(shell().button(QWizard::BackButton), Qt::LeftButton);
        shell().rethrow_escaped();
    }
    QPushButton* page_button(int id) { return tables().ctrl<QPushButton>(id); }

    sql_test::scratch_database scratch;
    fs::path config;
    fs::path output;
    box_log boxes;
    dialog_driver dialogs;
    std::unique_ptr<error_handler> handler;
    std::unique_ptr<wizard_program> program;
};

} // namespace tables_test
