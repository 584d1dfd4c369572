// The program tablyra: start-up, the modal wizard, shut-down.
// Layer wizard; it may use base, model, mysql, xls/cfb, xls, convert and wizard/frame.
#include "wizard/wizard.h"

#include "base/text.h"
#include "base/trace.h"
#include "convert/error_handler.h"
#include "convert/run_guard.h"
#include "convert/run_status.h"
#include "model/profile.h"
#include "wizard/busy_indicator.h"
#include "wizard/format_page.h"
#include "wizard/frame/error_front_end.h"
#include "wizard/frame/finish_page.h"
#include "wizard/keyring.h"
#include "wizard/progress_page.h"
#include "wizard/tables_page.h"

#include <QApplication>
#include <QByteArray>
#include <QtGlobal>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>

#ifndef TABLYRA_BUILD_TAG
// Without a tag from the build, --version prints the version alone, with no blank after it.
#define TABLYRA_BUILD_TAG ""
#endif

namespace {

// From the project's version (CMakeLists.txt).
constexpr int version_major = TABLYRA_VERSION_MAJOR;
constexpr int version_minor = TABLYRA_VERSION_MINOR;
// The status tablyra_main returns when the GUI cannot start, for a tk_exception the error handler
// lets pass, and for any other std::exception.
constexpr int status_failed = -1;

// Written to stderr both when no display is named and when Qt reports a fatal message while the
// QApplication is being built.
constexpr const char* gui_failed_message = "Failed to initialize GUI library";

// While the GUI library opens the display, Qt's own complaints are not for
// the user; a fatal one means no GUI.
bool g_opening_gui = false;
// The handler that was installed before gui_message_handler; messages that arrive outside the
// opening of the GUI library are passed on to it.
QtMessageHandler g_previous_handler = nullptr;

void gui_message_handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // While the QApplication is being built, every message is dropped, except that a fatal one
    // ends the program with the GUI failure text.
    if (g_opening_gui) {
        if (type == QtFatalMsg) {
            std::fputs(gui_failed_message, stderr);
            std::fputc('\n', stderr);
            std::fflush(stderr);
            // std::_Exit runs no destructors or atexit handlers and need not flush stdio, hence
            // the fflush above. status_failed & 0xFF is 255, the same status a return of -1 from
            // main gives on POSIX systems, where only the low eight bits of an exit status are
            // kept.
            std::_Exit(status_failed & 0xFF);
        }
        return;
    }
    // Outside the opening, messages go to the earlier handler; gui_message_handler stays installed
    // for the rest of the program.
    if (g_previous_handler != nullptr)
        g_previous_handler(type, context, text);
}

bool display_named()
{
    // A variable that is set but empty counts as not set. With none of the three, no QApplication
    // is built at all.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
}

// Opens the GUI library, or nothing when no display can be opened.
std::unique_ptr<QApplication> open_gui_library(int& argc, char** argv)
{
    // The handler goes in before the constructor runs, so Qt's complaints while it opens the
    // display are caught. The flag is cleared right after, so later messages reach the earlier
    // handler.
    if (!display_named())
        return nullptr;
    g_previous_handler = qInstallMessageHandler(gui_message_handler);
    g_opening_gui = true;
    auto app = std::make_unique<QApplication>(argc, argv);
    g_opening_gui = false;
    return app;
}

int version_number(const char* text)
{
    int major = 0;
    int minor = 0;
    int patch = 0;
    if (text != nullptr)
        std::sscanf(text, "%d.%d.%d", &major, &minor, &patch);
    // Each part takes a field of its own. "6.5.3" gives 0x060503 and "6.5" gives 0x060500, with
    // missing parts and a null text counting as 0. Packed numbers therefore compare as versions
    // do, as long as each part stays below 256.
    return (major << 16) | (minor << 8) | patch;
}

} // namespace

// Loaded by tablyra_main after the DAO and MySQL tables, through the same load_err_map call.
const tk_error_entry qvl_wizard_error_table[] = {
    {0x10D15, "Date fields of the source database do not fall in the\n"
              "range accepted by MS Excel. Restart the program with\n"
              "\"Convert dates into strings\" checkbox selected.\n"},
};
const std::size_t qvl_wizard_error_table_size = std::size(qvl_wizard_error_table);

std::u16string qvl_wizard_title(const std::u16string& build_tag)
{
    // With major 3, minor 1 and tag "beta" this gives "Tablyra 3.1 beta"; the blank before the tag
    // is there even when the tag is empty.
    return u"Tablyra " + tk_to_u16string(version_major) + u"." + tk_to_u16string(version_minor) + u" " + build_tag;
}

std::u16string qvl_build_tag() { return tk_utf8_to_u16(TABLYRA_BUILD_TAG); }

std::u16string qvl_check_qt_version(const char* runtime, const char* built)
{
    // Runtime "6.4.2" against built "6.5.0" compares 0x060402 with 0x060500 and yields the
    // message. An equal or newer run-time yields an empty text.
    if (version_number(runtime) >= version_number(built))
        return {};
    return u"Incorrect version of the Qt library. Qt " + tk_utf8_to_u16(built) +
           u"\nor later is required to proceed with the application.";
}

wizard_converter::wizard_converter() : quorvel_converter(quorvel_front_end::wizard)
{
    // The starter looks the shell up each time it is called, so a run that begins while no
    // wizard_shell exists starts no timer.
    set_timer_starter([] {
        if (wizard_shell* shell = wizard_shell::instance_if_any())
            shell->start_timer(init_conversion::timer_period_ms);
    });
}

void wizard_converter::report_foreign_error(const std::string& text)
{
    tk_trace(3, "ERROR:\n%s", text.c_str());
    wizard_shell::show_box(box_kind::error, tk_ansi_to_u16(text));
}

bool wizard_converter::confirm_column_cut(const std::string& message)
{
    // Abort ends the conversion; Continue goes on with the first columns.
    return !wizard_shell::show_box(box_kind::continue_abort, tk_ansi_to_u16(message));
}

std::string wizard_program::command_line_text(int argc, char** argv)
{
    std::string text;
    // Arguments after the program name are joined by single blanks: {"tablyra", "My", "Book.qvl"}
    // gives "My Book.qvl". No arguments give an empty text, for which start() loads no profile.
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            text += ' ';
        text += argv[i];
    }
    return text;
}

void wizard_program::load_profile_path(quorvel_converter& converter, const std::u16string& path)
{
    // Unlike start(), a failure here is only traced, at level 1; the user sees nothing.
    const std::string failure = load_profile_from(converter, path);
    if (!failure.empty())
        tk_trace(1, "Profile not loaded: %s", failure.c_str());
}

std::string wizard_program::load_profile_from(quorvel_converter& converter, const std::u16string& path)
{
    udb_profile profile;
    // A read failure that left no error text still gets a reason, so an empty result always means
    // the profile was loaded.
    if (!profile.read(path))
        return profile.last_error().empty() ? std::string("the file cannot be read") : profile.last_error();
    if (!converter.load_profile(profile))
        return "the file holds settings this program cannot take";
    return {};
}

void wizard_program::start(const std::string& command_line, const std::u16string& build_tag)
{
    // The converter comes first: wizard_password::load and the command-line profile both fill it
    // before any page exists.
    m_converter = std::make_unique<wizard_converter>();
    wizard_password::load(*m_converter);
    if (!command_line.empty()) {
        // Said as Load Settings says it: the user named a file and expects
        // its settings on the pages.
        const std::u16string path = tk_ansi_to_u16(command_line);
        // The whole command-line text is one path, converted with tk_ansi_to_u16. A failure is
        // both traced and shown in an error box, and start goes on to build the wizard.
        const std::string failure = load_profile_from(*m_converter, path);
        if (!failure.empty()) {
            tk_trace(1, "Profile not loaded: %s", failure.c_str());
            wizard_shell::show_box(box_kind::error,
                                   u"The settings could not be loaded from " + path + u":\n" + tk_ansi_to_u16(failure));
        }
    }

    m_shell = std::make_unique<wizard_shell>(qvl_wizard_title(build_tag), qvl_load_pictures());
    // Pages go in in wizard order; the destructor takes them back by their template ids in
    // reverse.
    m_shell->add_page(new welcome_page(qvl_profile_extension));
    m_shell->add_page(new sql_settings_page2<quorvel_converter>());
    m_shell->add_page(new sel_file_page());
    m_shell->add_page(new sel_tables_page());
    m_shell->add_page(new format_page());
    m_shell->add_page(new progress_page());
    auto* const finish =
        new gui_finish_page_ex<quorvel_converter>(qvl_finish_success_text, qvl_finish_hint_text, qvl_finish_errors_text,
                                                  qvl_finish_nothing_text, qvl_profile_extension);
    // The finish page gets its help topic and the adapted text before it is handed to the shell.
    finish->set_f1_topic(help_finish);
    finish->set_adapted_text(qvl_finish_adapted_text);
    m_shell->add_page(finish);
}

int wizard_program::run()
{
    m_shell->run_modal();
    // run_modal returns once the wizard has closed; a run may still be going then, which
    // run_status_after_close deals with.
    return run_status_after_close();
}

int wizard_program::run_status_after_close()
{
    // A run still going (Cancel, Yes) is stopped and waited for here: what it
    // reached decides the status, and it must not be read while it runs.
    if (auto* const progress = dynamic_cast<progress_page*>(m_shell->page_by_template(page_progress))) {
        // Without a progress page the cast gives null and nothing is waited for. A worker that is
        // not running is still waited for until it has finished.
        if (progress->worker().is_running())
            progress->worker().terminate();
        else
            progress->worker().wait_finished();
    }
    return run_status();
}

int wizard_program::run_status() const
{
    // A run that never reached its end (not started, cancelled, aborted,
    // nothing to convert, the workbook not written) converted nothing.
    if (!m_converter || !m_converter->completed() || !error_handler::exists())
        return run_status_nothing;
    // A completed run takes its status from the error handler, which tablyra_main keeps alive
    // until after the program is destroyed.
    return error_handler::instance().finished_run_status();
}

wizard_program::~wizard_program()
{
    // abandon_waits runs before any page goes. The pages then leave from finish back to welcome,
    // the reverse of start(), and the shell is destroyed only after them.
    if (m_shell) {
        m_shell->abandon_waits();
        for (const int id :
             {page_finish, page_progress, page_format, page_tables, page_source, page_connection, page_welcome})
            m_shell->take_page(id).reset();
    }
    m_shell.reset();
    // A server call left running by Cancel uses the converter's connection.
    qvl_busy_join();
    // keep reads the converter, so it must come before the reset below.
    if (m_converter)
        wizard_password::keep(*m_converter);
    // Stores the settings.
    m_converter.reset();
}

int tablyra_main(int argc, char** argv)
{
    // The locale is taken from the environment first, before any text is converted.
    std::setlocale(LC_ALL, "");
    // Answered on the console, before any display is needed.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(qvl_usage_text, stdout);
        return 0;
    }
    // --help, -h and --version are recognised only as the sole argument. "tablyra --version x" is
    // taken as the profile path "--version x".
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        const std::string tag = TABLYRA_BUILD_TAG;
        std::printf("tablyra %d.%d%s%s\n", version_major, version_minor, tag.empty() ? "" : " ", tag.c_str());
        return 0;
    }

    // The error handler lives in this frame until after the program and the GUI library are gone.
    // It starts with the DAO table, to which the MySQL and wizard tables are added.
    error_handler handler(tk_dao_error_table_size, tk_dao_error_table, std::make_unique<wizard_error_front_end>());
    handler.load_err_map(tk_mysql_error_table_size, tk_mysql_error_table);
    handler.load_err_map(qvl_wizard_error_table_size, qvl_wizard_error_table);

    std::unique_ptr<QApplication> app = open_gui_library(argc, argv);
    if (!app) {
        std::fputs(gui_failed_message, stderr);
        std::fputc('\n', stderr);
        return status_failed;
    }
    // Checked only once the GUI library is open, so the mismatch can be said in a box rather than
    // on the console.
    const std::u16string version_problem = qvl_check_qt_version(qVersion(), QT_VERSION_STR);
    if (!version_problem.empty()) {
        tk_trace(3, "Qt run-time %s, built with %s", qVersion(), QT_VERSION_STR);
        wizard_shell::show_box(box_kind::error, version_problem);
        return status_failed;
    }

    int result = 0;
    {
        // The program lives in this inner block, so its pages, shell and converter are destroyed
        // before app.reset() closes the GUI library.
        wizard_program program;
        try {
            program.start(wizard_program::command_line_text(argc, argv), qvl_build_tag());
            result = program.run();
        } catch (const tk_exit_exception& e) {
            // The error handler ended the program (an internal error).
            result = e.status();
        } catch (const tk_exception& e) {
            result = status_failed;
            try {
                // handle may end in tk_final_exception, which leaves status_failed, or in
                // tk_exit_exception, whose status is taken.
                handler.handle(e, true);
            } catch (const tk_final_exception&) {
            } catch (const tk_exit_exception& exit) {
                result = exit.status();
            }
        } catch (const std::exception& e) {
            wizard_shell::show_box(box_kind::error, tk_ansi_to_u16(e.what()));
            result = status_failed;
        }
    }
    // Explicit, so the GUI library closes before the error handler, the last thing torn down.
    app.reset();
    return result;
}
