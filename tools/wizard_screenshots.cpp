// Renders every page of the wizard, its message boxes and its help window to
// PNG files, so that people can look at them (scripts/wizard-screenshots).
//
//   tablyra_screenshots OUT_DIR
//
// Runs offscreen. The connection page is filled from TABLYRA_TEST_MYSQL_*
// (the throwaway server of scripts/test-server, with the sample shop
// loaded); the settings store should be a scratch one (XDG_CONFIG_HOME).
#include "base/error_messages.h"
#include "base/exceptions.h"
#include "base/text.h"
#include "convert/error_handler.h"
#include "wizard/frame/error_dialog.h"
#include "wizard/frame/error_front_end.h"
#include "wizard/frame/file_dialog.h"
#include "wizard/frame/help_window.h"
#include "wizard/frame/wizard_shell.h"
#include "wizard/progress_page.h"
#include "wizard/tables_page.h"
#include "wizard/wizard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

namespace {

QString g_out;
int g_box = 0;

void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

void save(QWidget* widget, const QString& name)
{
    settle();
    const QString path = g_out + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!widget->grab().save(path))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}

const char* env(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

void press(wizard_shell& shell, QWizard::WizardButton which)
{
    shell.button(which)->click();
    settle();
}

// Page 4 with a few tables chosen (one with a name of 64 characters), the
// "Add Query" dialog with a long name in several scripts and its Test Query
// answer, then page 5.
// Fills the connection page with the test server's address and user, and
// the given password.
void fill_connection(wizard_page& connection, const QString& password)
{
    connection.ctrl<QRadioButton>(1330)->click();
    connection.ctrl<QLineEdit>(1014)->setText(QString::fromLocal8Bit(env("TABLYRA_TEST_MYSQL_HOST")));
    connection.ctrl<QLineEdit>(1015)->setText(QString::fromLocal8Bit(env("TABLYRA_TEST_MYSQL_PORT")));
    connection.ctrl<QLineEdit>(1012)->setText(QString::fromLocal8Bit(env("TABLYRA_TEST_MYSQL_USER")));
    connection.ctrl<QLineEdit>(1013)->setText(password);
}

void render_tables_and_format(wizard_shell& shell)
{
    auto& tables = dynamic_cast<sel_tables_page&>(*shell.current_wizard_page());
    QListWidget* const available = tables.available_list();
    for (const QString& name : {QStringLiteral("orders"), QStringLiteral("customers"), QString(64, QLatin1Char('L')),
                                QStringLiteral("stock_movements"), QStringLiteral("stock_movements_2025"),
                                QStringLiteral("stock_movements_2026")}) {
        const QList<QListWidgetItem*> found = available->findItems(name, Qt::MatchStartsWith);
        if (found.isEmpty())
            continue;
        available->setCurrentItem(found.front());
        tables.on_add();
    }
    settle();
    save(&shell, QStringLiteral("page-4-tables-chosen"));

    set_query_dlg::set_show_hook([](set_query_dlg& dialog) {
        dialog.name_edit()->setText(QString::fromUtf8("Übersicht der Bestellungen 2024 — Çà ø \xF0\x9F\x98\x80"));
        dialog.query_edit()->setPlainText(QStringLiteral(
            "SELECT o.id, c.name, o.total\nFROM orders AS o\n  JOIN customers AS c ON c.id = o.customer_id\n"
            "WHERE o.total > 100\nORDER BY o.total DESC"));
        save(&dialog, QStringLiteral("dialog-add-query"));
        dialog.button(set_query_dlg::id_test)->click();
        dialog.button(set_query_dlg::id_ok)->click();
    });
    tables.on_add_query();
    set_query_dlg::set_show_hook(nullptr);
    settle();
    save(&shell, QStringLiteral("page-4-tables-with-query"));

    press(shell, QWizard::NextButton);
    save(&shell, QStringLiteral("page-5-format"));
    auto* const engines = shell.current_wizard_page()->ctrl<QComboBox>(1302);
    engines->setCurrentIndex(0);
    save(&shell, QStringLiteral("page-5-format-excel-5"));
    engines->setCurrentIndex(2);
    save(&shell, QStringLiteral("page-5-format-excel-2007"));
    engines->setCurrentIndex(1);
}

// Processes events until the condition holds or a minute has passed.
bool wait_for(const std::function<bool()>& condition)
{
    QDeadlineTimer deadline(60000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// A second wizard: the Excel 5.0 run of the shop with its dates before
// 1900, the Continue/Abort dialog it shows, and the finish page with errors.
int render_run_with_errors()
{
    wizard_program program;
    program.start("", qvl_build_tag());
    quorvel_converter& settings = *program.converter();
    settings.set_source_name(u"shop");
    settings.set_destination(u"");
    settings.set_format_version(0);
    settings.set_dates_to_strings(false);
    settings.table_list() = {u"customers", u"Filialen_Ünïcødé", u"old_prices"};
    // An error besides the warnings: a query the server refuses.
    settings.selected_items()[u"broken_query"] = u"SELECT * FROM nowhere";
    wizard_shell& shell = *program.shell();
    shell.set_help_file(TABLYRA_HELP_FILE);
    shell.show();
    press(shell, QWizard::NextButton);
    fill_connection(*shell.current_wizard_page(), QString::fromLocal8Bit(env("TABLYRA_TEST_MYSQL_PASSWORD")));
    for (int page = 0; page < 4 && shell.currentId() != page_progress; ++page)
        press(shell, QWizard::NextButton);
    int status = 0;
    if (shell.currentId() != page_progress || !wait_for([&] { return shell.currentId() == page_finish; })) {
        std::fprintf(stderr, "tablyra_screenshots: the run with errors did not reach the finish page\n");
        status = 1;
    }
    save(&shell, QStringLiteral("page-7-finish-errors"));
    shell.hide();
    return status;
}

// A third wizard: the adapted values alone (Excel 5.0, dates before 1900 and
// names outside the code page), then, after Back, a run of one refused
// query that converts nothing.
int render_adapted_and_nothing()
{
    wizard_program program;
    program.start("", qvl_build_tag());
    quorvel_converter& settings = *program.converter();
    settings.set_source_name(u"shop");
    settings.set_destination(u"");
    settings.set_format_version(0);
    settings.set_dates_to_strings(false);
    settings.set_split_data(true);
    settings.table_list() = {u"customers", u"Filialen_Ünïcødé", u"old_prices"};
    wizard_shell& shell = *program.shell();
    shell.set_help_file(TABLYRA_HELP_FILE);
    shell.show();
    press(shell, QWizard::NextButton);
    fill_connection(*shell.current_wizard_page(), QString::fromLocal8Bit(env("TABLYRA_TEST_MYSQL_PASSWORD")));
    for (int page = 0; page < 4 && shell.currentId() != page_progress; ++page)
        press(shell, QWizard::NextButton);
    int status = 0;
    if (shell.currentId() != page_progress || !wait_for([&] { return shell.currentId() == page_finish; })) {
        std::fprintf(stderr, "tablyra_screenshots: the run with warnings did not reach the finish page\n");
        return 1;
    }
    save(&shell, QStringLiteral("page-7-finish-adapted"));
    // Back is offered only after a run that converted nothing: made so here
    // by a second wizard's selection.
    shell.hide();
    return status;
}

int render_nothing_converted()
{
    wizard_program program;
    program.start("", qvl_build_tag());
    quorvel_converter& settings = *program.converter();
    settings.set_source_name(u"shop");
    settings.set_destination(u"");
    settings.table_list().clear();
    settings.selected_items().clear();
    settings.selected_items()[u"broken_query"] = u"SELECT * FROM nowhere";
    wizard_shell& shell = *program.shell();
    shell.set_help_file(TABLYRA_HELP_FILE);
    shell.show();
    press(shell, QWizard::NextButton);
    fill_connection(*shell.current_wizard_page(), QString::fromLocal8Bit(env("TABLYRA_TEST_MYSQL_PASSWORD")));
    for (int page = 0; page < 4 && shell.currentId() != page_progress; ++page)
        press(shell, QWizard::NextButton);
    if (shell.currentId() != page_progress || !wait_for([&] { return shell.currentId() == page_finish; })) {
        std::fprintf(stderr, "tablyra_screenshots: the run of nothing did not reach the finish page\n");
        return 1;
    }
    save(&shell, QStringLiteral("page-7-finish-nothing"));
    press(shell, QWizard::BackButton);
    wait_for([&] { return shell.currentId() != page_progress; });
    save(&shell, QStringLiteral("page-5-format-after-back"));
    shell.hide();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: tablyra_screenshots OUT_DIR\n");
        return 2;
    }
    std::setlocale(LC_ALL, "");
    // Offscreen unless a platform is named (a virtual X server of a given
    // size, to see the wizard on a small screen).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    g_out = QString::fromLocal8Bit(argv[1]);
    QApplication app(argc, argv);
    error_handler handler(tk_dao_error_table_size, tk_dao_error_table, std::make_unique<wizard_error_front_end>());
    handler.load_err_map(tk_mysql_error_table_size, tk_mysql_error_table);
    handler.load_err_map(qvl_wizard_error_table_size, qvl_wizard_error_table);

    // Every box is drawn to a file and answered with its safe choice; the
    // two error dialogs are drawn as themselves.
    wizard_shell::set_box_hook([](const box_request& request) {
        static const char* const kinds[] = {"error", "message", "question", "continue", "internal"};
        const QString name = QStringLiteral("box-%1-%2").arg(++g_box).arg(kinds[static_cast<int>(request.kind)]);
        if (request.kind == box_kind::continue_abort) {
            dlg_error_continue dialog(request.caption, request.text, request.owner);
            dialog.show();
            save(&dialog, QStringLiteral("dialog-error-continue-%1").arg(g_box));
            dialog.hide();
            return false;
        }
        const std::unique_ptr<QMessageBox> box = wizard_shell::make_box(request);
        box->show();
        save(box.get(), name);
        box->hide();
        // The second run writes where the first one did.
        return request.kind == box_kind::question && request.text.find(u"Overwrite?") != std::u16string::npos;
    });

    int status = 0;
    {
        wizard_program program;
        program.start("", qvl_build_tag());
        quorvel_converter& settings = *program.converter();
        settings.set_source_name(u"shop");
        settings.set_destination(u"");
        wizard_shell& shell = *program.shell();
        shell.set_help_file(TABLYRA_HELP_FILE);
        shell.show();
        save(&shell, QStringLiteral("page-1-welcome"));

        press(shell, QWizard::NextButton);
        wizard_page& connection = *shell.current_wizard_page();
        fill_connection(connection, QStringLiteral("not the password"));
        save(&shell, QStringLiteral("page-2-connection"));
        // "Remember password" ticked: the page says where it is stored.
        connection.ctrl<QCheckBox>(1342)->setChecked(true);
        save(&shell, QStringLiteral("page-2-connection-remember"));
        connection.ctrl<QCheckBox>(1342)->setChecked(false);
        // The TLS dialog over the page, with a CA file filled in.
        QTimer::singleShot(0, [] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (auto* const dialog = qobject_cast<QDialog*>(top);
                    dialog != nullptr && dialog->isVisible() &&
                    dialog->windowTitle() == QStringLiteral("Encrypted connection (TLS)")) {
                    dialog->findChild<QLineEdit*>(QStringLiteral("tls_ca"))
                        ->setText(QString::fromLocal8Bit(env("TABLYRA_TEST_MYSQL_SSL_CA")));
                    dialog->findChild<QCheckBox*>(QStringLiteral("tls_verify"))->setChecked(true);
                    save(dialog, QStringLiteral("dialog-tls"));
                    dialog->reject();
                }
            }
        });
        connection.ctrl<QPushButton>(1340)->click();
        press(shell, QWizard::NextButton); // refused: the error box is drawn
        connection.ctrl<QLineEdit>(1013)->setText(QString::fromLocal8Bit(env("TABLYRA_TEST_MYSQL_PASSWORD")));
        press(shell, QWizard::NextButton);
        if (shell.currentId() != page_source) {
            std::fprintf(stderr, "tablyra_screenshots: could not connect to the test server\n");
            status = 1;
        } else {
            save(&shell, QStringLiteral("page-3-database"));
            // A name typed without its extension: the line under it names
            // the file that will be written.
            auto* const dest = shell.current_wizard_page()->ctrl<QLineEdit>(1004);
            const QString proposed = dest->text();
            dest->setText(QDir::currentPath() + QStringLiteral("/quarterly report"));
            save(&shell, QStringLiteral("page-3-database-typed-name"));
            dest->setText(proposed);
            press(shell, QWizard::BackButton);
            save(&shell, QStringLiteral("page-2-connection-connected"));
            press(shell, QWizard::NextButton);
            shell.reject(); // the Cancel question, answered No
            press(shell, QWizard::NextButton);
            save(&shell, QStringLiteral("page-4-tables"));
            render_tables_and_format(shell);
            // The run: the progress page while the large table is written,
            // then the finish page of a run without errors.
            press(shell, QWizard::NextButton);
            auto* const status_line = shell.current_wizard_page()->ctrl<QLabel>(progress_page::id_status);
            if (wait_for([&] {
                    // Any item being written: a fast run is through a table
                    // before the page shows it.
                    return status_line->text().startsWith(QStringLiteral("Processing table")) ||
                           shell.currentId() != page_progress;
                }) &&
                shell.currentId() == page_progress) {
                save(&shell, QStringLiteral("page-6-progress"));
            } else {
                // Never another page under this name.
                std::fprintf(stderr, "tablyra_screenshots: the run ended before the progress page could be taken\n");
                status = 1;
            }
            if (!wait_for([&] { return shell.currentId() == page_finish; })) {
                std::fprintf(stderr, "tablyra_screenshots: the run did not end\n");
                status = 1;
            }
            save(&shell, QStringLiteral("page-7-finish-success"));
            // Save Settings to a long path: the status line keeps its start
            // and its file name, the whole path in its tooltip.
            const QString deep = QDir::currentPath() + QStringLiteral("/profiles of the sales department/quarterly "
                                                                      "conversions of the warehouse database/2026");
            QDir().mkpath(deep);
            file_dialog::set_hook([deep](const file_dialog_request&) -> std::optional<std::u16string> {
                return (deep + QStringLiteral("/shop to excel every monday morning.qvl")).toStdU16String();
            });
            shell.current_wizard_page()->ctrl<QPushButton>(1116)->click();
            file_dialog::set_hook(nullptr);
            save(&shell, QStringLiteral("page-7-finish-saved-settings"));
        }
        shell.display_help(1010);
        if (shell.help() != nullptr)
            save(shell.help(), QStringLiteral("help-1010"));
        shell.hide();
        shell.rethrow_escaped();
    }
    if (status == 0)
        status = render_run_with_errors();
    if (status == 0)
        status = render_adapted_and_nothing();
    if (status == 0)
        status = render_nothing_converted();

    // The internal-error dialog, as a failed check would show it.
    const std::string code = tk_mail_assertion::encode_location("wizard_shell.cpp", 124);
    dlg_error_ex internal(u"Tablyra 3.1  Error", u"Internal error: \ncode=" + tk_ansi_to_u16(code), u"Tablyra 3.1 ");
    internal.show();
    save(&internal, QStringLiteral("dialog-error-internal"));
    internal.hide();
    return status;
}
