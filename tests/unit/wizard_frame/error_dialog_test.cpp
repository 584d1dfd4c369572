// The Continue/Abort and internal-error dialogs, driven with the keyboard
// and the mouse inside their modal loops; the bug report caught by a URL
// handler of the test, the clipboard read back.
#include "base/error_messages.h"
#include "convert/error_handler.h"
#include "unit/wizard_frame/gui_test_env.h"
#include "wizard/frame/clipboard_and_report.h"
#include "wizard/frame/error_dialog.h"
#include "wizard/frame/error_front_end.h"
#include "wizard/frame/wizard_page.h"
#include "wizard/frame/wizard_shell.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QLabel>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

// Catches the mailto: links handed to the desktop.
class mail_catcher : public QObject {
    Q_OBJECT
public:
    // Registers this object's open slot, named by string, as the desktop handler for the mailto
    // scheme. A link the dialog opens is then stored in seen and never reaches a mail program.
    // Because the slot is looked up by name, open sits under public slots and the file includes
    // its moc output.
    mail_catcher() { QDesktopServices::setUrlHandler(QStringLiteral("mailto"), this, "open"); }
    // Unregistering the scheme on destruction keeps a later link from being delivered to a
    // destroyed object.
    ~mail_catcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("mailto")); }
    // The links received, in arrival order; a test checks the size to know exactly one link was
    // opened.
    std::vector<QUrl> seen;

public slots:
    void open(const QUrl& url) { seen.push_back(url); }
};

// Drives the next shown dialog with the script; a script that leaves it
// open fails and the dialog is closed, so a test never hangs.
class dialog_script {
public:
    explicit dialog_script(std::function<void(error_dialog_base&)> script)
    {
        // The hook captures this, so the script object must outlive each dialog run while the hook
        // is installed. Each test declares the script before its dialog for that reason.
        error_dialog_base::set_show_hook([this, script](error_dialog_base& dialog) {
            ++shown;
            caption = dialog.windowTitle();
            script(dialog);
            // A dialog still visible after the script means its modal loop was never ended.
            // done(-1) closes it with a result no button gives, so run returns and the test fails
            // instead of hanging.
            if (dialog.isVisible()) {
                ADD_FAILURE() << "the script left the dialog open";
                dialog.done(-1);
            }
        });
    }
    // Clearing the hook lets later dialogs show without a script and keeps the captured this from
    // dangling.
    ~dialog_script() { error_dialog_base::set_show_hook(nullptr); }
    int shown = 0;
    QString caption;
};

// The cast is only meaningful for ids of push buttons, such as id_abort, id_ok and id_copy.
QAbstractButton* button(error_dialog_base& dialog, int id) { return static_cast<QAbstractButton*>(dialog.control(id)); }

// A control pressed by its mnemonic clicks when its press animation ends:
// events are processed until then (bounded).
bool ticked_by_key(error_dialog_base& dialog)
{
    auto* const box = static_cast<QCheckBox*>(dialog.control(dlg_error_continue::id_do_not_show));
    // Mnemonics act in the active window; offscreen, the activation the
    // window system would give is given here.
    QApplication::setActiveWindow(&dialog);
    QTest::keyClick(&dialog, Qt::Key_D, Qt::AltModifier);
    // Waits at most 5000 ms in total, letting processEvents block up to 50 ms per pass. The result
    // tells whether the box got checked or the deadline ran out.
    QDeadlineTimer deadline(5000);
    while (!box->isChecked() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return box->isChecked();
}

// The script also checks that the message label shows exactly the text passed to the constructor.
TEST(dlg_error_continue, escape_means_continue_and_leaves_the_box_alone)
{
    dialog_script script([](error_dialog_base& dialog) {
        EXPECT_EQ(static_cast<QLabel*>(dialog.control(dlg_error_continue::id_message))->text(),
                  QStringLiteral("orders, record #3: bad value"));
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    dlg_error_continue dialog(u"Error", u"orders, record #3: bad value");
    EXPECT_EQ(dialog.run(), dlg_error_continue::id_continue);
    EXPECT_FALSE(dialog.do_not_show());
    EXPECT_EQ(script.shown, 1);
    EXPECT_EQ(script.caption, QStringLiteral("Error"));
}

TEST(dlg_error_continue, enter_chooses_continue)
{
    dialog_script script([](error_dialog_base& dialog) { QTest::keyClick(&dialog, Qt::Key_Return); });
    dlg_error_continue dialog(u"Error", u"m");
    EXPECT_EQ(dialog.run(), dlg_error_continue::id_continue);
}

TEST(dlg_error_continue, ticking_the_box_by_its_key_then_abort_returns_1_with_the_flag_set)
{
    dialog_script script([](error_dialog_base& dialog) {
        EXPECT_TRUE(ticked_by_key(dialog));
        QTest::mouseClick(button(dialog, dlg_error_continue::id_abort), Qt::LeftButton);
    });
    dlg_error_continue dialog(u"Error", u"m");
    EXPECT_EQ(dialog.run(), dlg_error_continue::id_abort);
    EXPECT_TRUE(dialog.do_not_show());
}

// Continue and Abort answer their mnemonics, Alt+C and Alt+A.
TEST(dlg_error_continue, alt_c_continues_and_alt_a_aborts)
{
    // Each case pairs a mnemonic key with the result it must produce. A fresh script and dialog
    // are built per case, so each run gets its own hook.
    const struct {
        Qt::Key key;
        int result;
    } cases[] = {{Qt::Key_C, dlg_error_continue::id_continue}, {Qt::Key_A, dlg_error_continue::id_abort}};
    for (const auto& c : cases) {
        dialog_script script([&c](error_dialog_base& dialog) {
            QApplication::setActiveWindow(&dialog);
            QTest::keyClick(&dialog, c.key, Qt::AltModifier);
            QDeadlineTimer deadline(5000);
            // Waits, bounded at five seconds, for the mnemonic's click to close the dialog. A key
            // that triggers nothing leaves it visible, and dialog_script then reports a failure
            // and closes it.
            while (dialog.isVisible() && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        });
        dlg_error_continue dialog(u"Error", u"m");
        EXPECT_EQ(dialog.run(), c.result) << c.key;
        EXPECT_FALSE(dialog.do_not_show());
    }
}

// Unlike the Continue dialog, neither Escape nor close() ends this one; only a button does, here
// OK.
TEST(dlg_error_ex, escape_and_the_close_box_leave_it_open_and_ok_closes_it)
{
    dialog_script script([](error_dialog_base& dialog) {
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_TRUE(dialog.isVisible());
        dialog.close();
        EXPECT_TRUE(dialog.isVisible());
        QTest::mouseClick(button(dialog, dlg_error_ex::id_ok), Qt::LeftButton);
    });
    dlg_error_ex dialog(u"Error", u"Internal error: \ncode=615c31", u"");
    EXPECT_EQ(dialog.run(), dlg_error_ex::id_ok);
}

// Return triggers the send-bug action. The caught link is taken apart into scheme, path and
// decoded query, so subject and body compare as plain text. The subject is "Bug report on " plus
// the third constructor argument with its trailing space kept, and the body is the message.
TEST(dlg_error_ex, enter_sends_the_bug_report_to_the_mail_handler)
{
    mail_catcher mail;
    dialog_script script([](error_dialog_base& dialog) { QTest::keyClick(&dialog, Qt::Key_Return); });
    dlg_error_ex dialog(u"Tablyra 3.1  Error", u"Internal error: \ncode=615c31", u"Tablyra 3.1 ");
    EXPECT_EQ(dialog.run(), dlg_error_ex::id_send_bug);
    ASSERT_EQ(mail.seen.size(), 1u);
    const QUrl& link = mail.seen.front();
    EXPECT_EQ(link.scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(link.path(), QStringLiteral("support@velmora.example"));
    const QUrlQuery query(link);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
              QStringLiteral("Bug report on Tablyra 3.1 "));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded),
              QStringLiteral("Internal error: \ncode=615c31"));
}

TEST(dlg_error_ex, copy_to_clipboard_puts_the_message_there)
{
    // Clearing first proves the text read back came from this click. The message holds a newline,
    // an ampersand and a non-ASCII letter to show they reach the clipboard unchanged.
    QGuiApplication::clipboard()->clear();
    dialog_script script(
        [](error_dialog_base& dialog) { QTest::mouseClick(button(dialog, dlg_error_ex::id_copy), Qt::LeftButton); });
    dlg_error_ex dialog(u"Error", u"Internal error: \ncode=61 & ü", u"");
    EXPECT_EQ(dialog.run(), dlg_error_ex::id_copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Internal error: \ncode=61 & ü"));
}

TEST(bug_report_link, escapes_what_means_something_in_a_link)
{
    // The expected link shows each character with meaning in a URL percent-escaped in both parts:
    // & as %26, = as %3D, ? as %3F, space as %20, # as %23, newline as %0A.
    const std::string link = tk_bug_report_link("A&B", "x=1?&y #2\n");
    EXPECT_EQ(link, "mailto:support@velmora.example?subject=Bug%20report%20on%20A%26B&body=x%3D1%3F%26y%20%232%0A");
}

// A worker's Continue/Abort question: the real dialog on the GUI thread,
// the worker waiting for its answer.
TEST(error_dialogs, a_question_of_the_worker_is_the_dialog_on_the_gui_thread)
{
    error_handler handler(tk_dao_error_table_size, tk_dao_error_table,
                          std::make_unique<wizard_error_front_end>([](int) {}));
    wizard_shell shell(u"Tablyra 3.1 ", wizard_pictures{});
    // The shell gets a page and is shown because errors reach its list only after the first show.
    shell.add_page(new wizard_page(103, nav_next, nullptr, nullptr, 1012));
    shell.show();
    bool on_gui = false;
    dialog_script script([&](error_dialog_base& dialog) {
        on_gui = QThread::currentThread() == QCoreApplication::instance()->thread();
        EXPECT_TRUE(ticked_by_key(dialog));
        QTest::mouseClick(button(dialog, dlg_error_continue::id_abort), Qt::LeftButton);
    });
    std::atomic<bool> stopped{false};
    std::atomic<bool> done{false};
    // The second argument false makes the answer matter: a ticked box plus Abort makes handle
    // throw tk_final_exception, which sets stopped.
    std::thread worker([&] {
        try {
            handler.handle(tk_exception("bad row", tk_level_item), false);
        } catch (const tk_final_exception&) {
            stopped = true;
        }
        done = true;
    });
    // The GUI thread must keep serving events until the worker finishes, since the worker waits
    // for an answer that only a dialog shown by this loop can give.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    worker.join();
    EXPECT_TRUE(on_gui);
    EXPECT_TRUE(stopped);
    // The caption is the shell's title with " Error" appended; the title's trailing space yields
    // two spaces.
    EXPECT_EQ(script.caption, QStringLiteral("Tablyra 3.1  Error"));
    EXPECT_EQ(shell.errors(), std::vector<std::string>{"bad row"});
    shell.hide();
}

} // namespace

#include "error_dialog_test.moc"
