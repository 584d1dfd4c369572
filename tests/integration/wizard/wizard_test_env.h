// A whole wizard for one test: error handler, converter, shell and the seven
// pages, shown offscreen, with a fresh settings store, a scratch folder as
// the current directory and as HOME, and recorders for boxes and dialogs.
#pragma once

#include "base/error_messages.h"
#include "convert/error_handler.h"
#include "unit/wizard_frame/gui_test_env.h"
#include "wizard/frame/error_front_end.h"
#include "wizard/frame/help_window.h"
#include "wizard/frame/wizard_shell.h"
#include "wizard/wizard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <unistd.h>

namespace wizard_test {

inline std::u16string wide(const std::string& text) { return QString::fromStdString(text).toStdU16String(); }

class wizard_fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fresh settings store: nothing of an earlier test is loaded.
        const std::filesystem::path config = std::getenv("XDG_CONFIG_HOME");
        std::filesystem::remove_all(config);
        std::filesystem::create_directories(config);
        folder = gui_test::make_scratch_folder("wizard");
        saved_home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
        ::setenv("HOME", folder.c_str(), 1);
        char cwd[4096] = {};
        saved_cwd = ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/";
        ASSERT_EQ(::chdir(folder.c_str()), 0);

        handler = std::make_unique<error_handler>(
            tk_dao_error_table_size, tk_dao_error_table,
            std::make_unique<wizard_error_front_end>([](int status) { FAIL() << "process ended with " << status; }));
        handler->load_err_map(tk_mysql_error_table_size, tk_mysql_error_table);
        handler->load_err_map(qvl_wizard_error_table_size, qvl_wizard_error_table);
        program = std::make_unique<wizard_program>();
    }

    void TearDown() override
    {
        if (program && program->shell() != nullptr)
            program->shell()->hide();
        program.reset();
        handler.reset();
        ::setenv("HOME", saved_home.c_str(), 1);
        if (::chdir(saved_cwd.c_str()) != 0)
            ADD_FAILURE() << "cannot return to " << saved_cwd;
        gui_test::remove_scratch_folder(folder);
    }

    // Builds the wizard (once): converter, command-line profile, shell,
    // pages. Settings changed after this and before start() are what the
    // pages find, as if they had been stored.
    void build(const std::string& command_line = {})
    {
        if (program->shell() != nullptr)
            return;
        program->start(command_line, u"");
        shell().set_help_file(TABLYRA_HELP_FILE);
    }

    // Shows the first page.
    void start(const std::string& command_line = {})
    {
        build(command_line);
        shell().show();
        QApplication::setActiveWindow(&shell());
        // The window system's activation arrives as an event: keys reach the
        // mnemonics only once the window has the focus.
        QCoreApplication::processEvents();
    }

    // Processes events until the condition holds; a button pressed by its
    // mnemonic clicks when its short press animation ends. Bounded, so a
    // broken mnemonic fails instead of hanging.
    bool until(const std::function<bool()>& condition)
    {
        QDeadlineTimer deadline(5000);
        while (!condition()) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        }
        return true;
    }

    wizard_shell& shell() { return *program->shell(); }
    quorvel_converter& settings()
    {
        build();
        return *program->converter();
    }
    wizard_page& page() { return *shell().current_wizard_page(); }

    void click(QWizard::WizardButton which)
    {
        QAbstractButton* const button = shell().button(which);
        ASSERT_TRUE(button->isEnabled()) << "wizard button " << which << " is disabled";
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Where a key goes: the control with the keyboard focus.
    QWidget* focus()
    {
        QWidget* const widget = shell().focusWidget();
        return widget != nullptr ? widget : &shell();
    }

    // Replaces the text of an edit box by typing.
    void type(int control_id, const std::string& text)
    {
        auto* const edit = page().ctrl<QLineEdit>(control_id);
        edit->clear();
        QTest::keyClicks(edit, QString::fromStdString(text));
    }

    std::string folder;
    gui_test::box_recorder boxes;
    gui_test::file_dialog_recorder dialogs;
    std::unique_ptr<error_handler> handler;
    std::unique_ptr<wizard_program> program;

private:
    std::string saved_home;
    std::string saved_cwd;
};

} // namespace wizard_test
