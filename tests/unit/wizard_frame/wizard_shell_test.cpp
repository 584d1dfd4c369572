// The wizard frame driven offscreen: captions, Cancel, navigation, the
// refresh timer, boxes asked for by a worker, the error list, help.
#include "base/exceptions.h"
#include "unit/wizard_frame/gui_test_env.h"
#include "wizard/frame/help_window.h"
#include "wizard/frame/wizard_page.h"
#include "wizard/frame/wizard_shell.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

// The title ends with a blank, and the test after show expects windowTitle() to equal it
// unchanged; the box captions are built from it.
constexpr const char16_t* title = u"Tablyra 3.1 ";
// Control ids that every probe_page registers; tests reach the widgets through ctrl<T>(id) with
// these ids.
constexpr int id_edit = 500;
constexpr int id_box = 501;

// A page that counts what the shell does to it.
class probe_page : public wizard_page {
public:
    // The arguments pass straight to wizard_page. The template id is what currentId() and
    // select_page() use (103, 123, 126 below), and the help number is the anchor the help window
    // opens at. Both controls go into a vertical layout so that they are shown and can take keys
    // and focus.
    probe_page(int template_id, int nav, const char16_t* header, const char16_t* subtitle, int help)
        : wizard_page(template_id, nav, header, subtitle, help)
    {
        auto* const edit = new QLineEdit(this);
        auto* const box = new wizard_check_box(QStringLiteral("&Box"), this);
        register_control(id_edit, edit);
        register_control(id_box, box);
        auto* const layout = new QVBoxLayout(this);
        layout->addWidget(edit);
        layout->addWidget(box);
    }
    // Counts each time the shell makes this page current, including returns by Back.
    bool page_init() override
    {
        ++activations;
        return true;
    }
    // Counts the call, then throws when a test asks it to. Otherwise it returns next_result: 0
    // lets the shell advance, and -1 keeps the page current, as
    // a_page_that_refuses_next_stays_current shows.
    int on_next() override
    {
        ++nexts;
        if (throw_on_next)
            throw tk_exception("broken page", tk_level_fatal);
        return next_result;
    }
    // Counts leaving by Back; cancel_asks... checks this stays 0 when the wizard is closed
    // instead.
    int on_back() override
    {
        ++backs;
        return 0;
    }
    // Counts the request and then lets the base class open the help window at the page's topic.
    void on_help() override
    {
        ++helps;
        wizard_page::on_help();
    }

    // Counters that only the tests read; they start at zero for each fixture, because SetUp builds
    // new pages.
    int activations = 0;
    int nexts = 0;
    int backs = 0;
    int helps = 0;
    // Set by a test before navigating, to change what the next on_next returns or whether it
    // throws.
    int next_result = 0;
    bool throw_on_next = false;
};

// Each test gets a new shell with three pages added in this order, so Next runs 103, 123, 126:
// Next only with topic 1012, Back and Next with a header and topic 1010, and Finish with topic -1,
// which shows no Help button.
class wizard_shell_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        shell = std::make_unique<wizard_shell>(title, wizard_pictures{});
        shell->set_help_file(TABLYRA_HELP_FILE);
        first = new probe_page(103, nav_next, nullptr, nullptr, 1012);
        second = new probe_page(123, nav_back | nav_next, u"Step 1 of 5", u"Connect to MySQL server", 1010);
        last = new probe_page(126, nav_finish, nullptr, nullptr, -1);
        shell->add_page(first);
        shell->add_page(second);
        shell->add_page(last);
    }
    void TearDown() override
    {
        // The shell is hidden and destroyed in every test, so no window or timer is carried into
        // the next test.
        shell->hide();
        shell.reset();
    }

    // The enabled check comes first because clicking a disabled button does nothing. A skipped
    // step would then show up later as a puzzling wrong page; here it fails with the button's
    // number. ASSERT_TRUE returns only from this helper.
    void click(QWizard::WizardButton which)
    {
        QAbstractButton* const button = shell->button(which);
        ASSERT_TRUE(button->isEnabled()) << "button " << which << " is disabled";
        button->click();
    }

    // Declared before shell, so it is built before the shell and destroyed after it; it records
    // every box the shell asks for, including any asked during TearDown.
    gui_test::box_recorder boxes;
    std::unique_ptr<wizard_shell> shell;
    probe_page* first = nullptr;
    probe_page* second = nullptr;
    probe_page* last = nullptr;
};

// Before the first show the shell is not initialized, so captions are the bare word and no box has
// a parent window.
TEST_F(wizard_shell_test, boxes_before_the_first_show_have_plain_captions_and_no_owner)
{
    EXPECT_FALSE(shell->is_initialized());
    shell->error(std::u16string(u"e"));
    shell->message(u"m");
    shell->question(u"q");
    const std::vector<gui_test::seen_box> seen = boxes.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].caption, u"Error");
    EXPECT_EQ(seen[1].caption, u"Message");
    EXPECT_EQ(seen[2].caption, u"Question");
    for (const gui_test::seen_box& box : seen)
        EXPECT_EQ(box.owner, nullptr);
}

// After show, each caption is the title followed by a blank and the word, and the wizard is the
// parent of each box.
TEST_F(wizard_shell_test, boxes_after_the_first_show_carry_the_title_and_are_owned_by_the_wizard)
{
    shell->show();
    EXPECT_TRUE(shell->is_initialized());
    shell->error(std::u16string(u"e"));
    shell->message(u"m");
    shell->question(u"q");
    const std::vector<gui_test::seen_box> seen = boxes.seen();
    ASSERT_EQ(seen.size(), 3u);
    // An empty build tag leaves two blanks between the version and the word.
    EXPECT_EQ(seen[0].caption, u"Tablyra 3.1  Error");
    EXPECT_EQ(seen[1].caption, u"Tablyra 3.1  Message");
    EXPECT_EQ(seen[2].caption, u"Tablyra 3.1  Question");
    for (const gui_test::seen_box& box : seen)
        EXPECT_EQ(box.owner, shell.get());
    EXPECT_EQ(shell->windowTitle(), QStringLiteral("Tablyra 3.1 "));
}

// The position set after the first show survives Next and Back, so centring happens only on the
// first show.
TEST_F(wizard_shell_test, the_sheet_is_centred_once_and_not_again_when_pages_change)
{
    shell->show();
    shell->move(7, 9);
    click(QWizard::NextButton);
    click(QWizard::BackButton);
    EXPECT_EQ(shell->pos(), QPoint(7, 9));
}

// The recorder answers the question at once with the answer set before each click. No keeps the
// current page (123) and the typed text; Yes hides the wizard with Rejected.
TEST_F(wizard_shell_test, cancel_asks_with_no_as_default_and_no_keeps_the_page_and_its_contents)
{
    shell->show();
    click(QWizard::NextButton);
    second->ctrl<QLineEdit>(id_edit)->setText(QStringLiteral("typed"));
    boxes.answer(false);
    click(QWizard::CancelButton);
    const gui_test::seen_box asked = boxes.last();
    EXPECT_EQ(asked.kind, box_kind::question);
    EXPECT_EQ(asked.text, u"Are you sure you want to exit the wizard?");
    EXPECT_TRUE(asked.no_default);
    EXPECT_TRUE(shell->isVisible());
    EXPECT_EQ(shell->currentId(), 123);
    EXPECT_EQ(second->ctrl<QLineEdit>(id_edit)->text(), QStringLiteral("typed"));

    // The second round gives Yes to the same question.
    boxes.answer(true);
    click(QWizard::CancelButton);
    EXPECT_FALSE(shell->isVisible());
    EXPECT_EQ(shell->result(), QDialog::Rejected);
    // Closing is not leaving the pages by Back: nothing was stored.
    EXPECT_EQ(first->backs, 0);
    EXPECT_EQ(second->backs, 0);
}

// Escape sent to a control inside the page raises the same exit question as the Cancel button.
TEST_F(wizard_shell_test, escape_asks_the_cancel_question)
{
    shell->show();
    boxes.answer(false);
    QTest::keyClick(first->ctrl<QLineEdit>(id_edit), Qt::Key_Escape);
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.last().text, u"Are you sure you want to exit the wizard?");
    EXPECT_TRUE(shell->isVisible());
}

// Return in a line edit acts as Next: the page's on_next runs once and the wizard moves to 123.
TEST_F(wizard_shell_test, enter_in_a_box_presses_next)
{
    shell->show();
    QTest::keyClick(first->ctrl<QLineEdit>(id_edit), Qt::Key_Return);
    EXPECT_EQ(shell->currentId(), 123);
    EXPECT_EQ(first->nexts, 1);
}

// Trace: show makes first active (1); Next makes second active (1); Back calls second->on_back (1)
// and makes first active again (2); Next makes second active (2), and first->nexts is then 2.
TEST_F(wizard_shell_test, page_init_runs_on_every_activation_and_back_stores_the_page_it_leaves)
{
    shell->show();
    EXPECT_EQ(first->activations, 1);
    click(QWizard::NextButton);
    EXPECT_EQ(second->activations, 1);
    click(QWizard::BackButton);
    EXPECT_EQ(second->backs, 1);
    EXPECT_EQ(first->activations, 2);
    click(QWizard::NextButton);
    EXPECT_EQ(second->activations, 2);
    EXPECT_EQ(first->nexts, 2);
}

// With next_result at -1 the wizard stays on 123, and the finish page is never made current.
TEST_F(wizard_shell_test, a_page_that_refuses_next_stays_current)
{
    shell->show();
    click(QWizard::NextButton);
    second->next_result = -1;
    click(QWizard::NextButton);
    EXPECT_EQ(shell->currentId(), 123);
    EXPECT_EQ(second->nexts, 1);
    EXPECT_EQ(last->activations, 0);
}

// Back and Next follow each page's nav mask, even when the mask changes while the page is current
// (set_wizard_buttons). Cancel stays enabled with nav_none.
TEST_F(wizard_shell_test, each_page_enables_the_buttons_of_its_mask)
{
    shell->show();
    EXPECT_FALSE(shell->button(QWizard::BackButton)->isEnabled());
    EXPECT_TRUE(shell->button(QWizard::NextButton)->isEnabled());
    EXPECT_TRUE(shell->testOption(QWizard::HaveHelpButton));

    click(QWizard::NextButton);
    EXPECT_TRUE(shell->button(QWizard::BackButton)->isEnabled());
    EXPECT_TRUE(shell->button(QWizard::NextButton)->isEnabled());

    second->set_wizard_buttons(nav_none);
    EXPECT_FALSE(shell->button(QWizard::BackButton)->isEnabled());
    EXPECT_FALSE(shell->button(QWizard::NextButton)->isEnabled());
    EXPECT_TRUE(shell->button(QWizard::CancelButton)->isEnabled());

    second->set_wizard_buttons(nav_back | nav_next);
    click(QWizard::NextButton);
    EXPECT_EQ(shell->currentId(), 126);
    EXPECT_TRUE(shell->button(QWizard::FinishButton)->isEnabled());
    // The finish page has no Help button.
    EXPECT_FALSE(shell->testOption(QWizard::HaveHelpButton));
}

// select_page moves straight to 126 without on_next or a visit to 123. The history holds only the
// pages actually shown, so Back from 126 would lead to 103.
TEST_F(wizard_shell_test, select_page_jumps_by_template_id_without_asking_the_page_and_keeps_the_history)
{
    shell->show();
    shell->select_page(126);
    EXPECT_EQ(shell->currentId(), 126);
    EXPECT_EQ(first->nexts, 0);
    EXPECT_EQ(second->activations, 0);
    EXPECT_EQ(shell->visitedIds(), (QList<int>{103, 126}));
}

// Of 25 messages only the first 20 are kept, in order; messages 21 to 25 are dropped, and the
// oldest ones are not pushed out.
TEST_F(wizard_shell_test, the_error_list_keeps_the_first_twenty_messages)
{
    for (int i = 1; i <= 25; ++i)
        shell->add_error("message " + std::to_string(i));
    const std::vector<std::string> errors = shell->errors();
    ASSERT_EQ(errors.size(), 20u);
    EXPECT_EQ(errors.front(), "message 1");
    EXPECT_EQ(errors.back(), "message 20");
}

TEST_F(wizard_shell_test, a_timer_start_asked_by_another_thread_takes_effect_on_the_gui_thread)
{
    // The worker is joined before the checks, so its request waits, not yet delivered, in the GUI
    // thread's queue.
    std::thread worker([this] { shell->start_timer(200); });
    worker.join();
    // Nothing has happened on the worker's side.
    EXPECT_FALSE(shell->timer_running());
    // Delivering the posted events on this thread is what starts the timer, with the period asked
    // for.
    gui_test::deliver_posted();
    EXPECT_TRUE(shell->timer_running());
    EXPECT_EQ(shell->timer_period(), 200);
    shell->stop_timer();
    EXPECT_FALSE(shell->timer_running());
}

// A second start_timer while the timer runs throws tk_mail_assertion; the timer is stopped
// afterwards so it does not outlive the test.
TEST_F(wizard_shell_test, starting_the_timer_while_it_runs_is_an_internal_error)
{
    shell->start_timer(200);
    EXPECT_THROW(shell->start_timer(200), tk_mail_assertion);
    shell->stop_timer();
}

// question() called on the worker blocks the worker until the GUI thread has shown the box and has
// the answer.
TEST_F(wizard_shell_test, a_box_asked_by_a_worker_is_shown_on_the_gui_thread_while_the_worker_waits)
{
    shell->show();
    boxes.answer(true);
    // Atomic because the worker writes it while this thread may read it; -1 means no answer yet.
    std::atomic<int> answer{-1};
    std::thread worker([&] { answer = shell->question(u"From the worker?") ? 1 : 0; });
    // The worker's request arrives as an event of the GUI thread.
    while (boxes.count() == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    worker.join();
    EXPECT_EQ(answer, 1);
    const gui_test::seen_box shown = boxes.last();
    EXPECT_TRUE(shown.on_gui_thread);
    EXPECT_EQ(shown.text, u"From the worker?");
    EXPECT_EQ(shown.caption, u"Tablyra 3.1  Question");
}

TEST_F(wizard_shell_test, a_worker_waiting_for_a_box_is_released_with_no_when_the_wizard_closes)
{
    shell->show();
    // The recorder would say Yes, so a 0 answer can only come from abandon_waits.
    boxes.answer(true);
    std::atomic<int> answer{-1};
    std::thread worker([&] { answer = shell->question(u"Still there?") ? 1 : 0; });
    // The GUI thread closes the wizard and joins the worker without serving
    // its request: no deadlock, the safe answer.
    shell->abandon_waits();
    worker.join();
    EXPECT_EQ(answer, 0);
    gui_test::deliver_posted();
    EXPECT_EQ(boxes.count(), 0u);
}

// enable_button changes the sheet's own Cancel and Help buttons. The disabled Cancel stays
// disabled after Next moves to page 123, until it is enabled again.
TEST_F(wizard_shell_test, enable_button_turns_the_sheets_cancel_and_help_buttons_off_and_on)
{
    shell->show();
    shell->enable_button(wizard_shell::id_cancel, false);
    shell->enable_button(wizard_shell::id_help, false);
    EXPECT_FALSE(shell->button(QWizard::CancelButton)->isEnabled());
    EXPECT_FALSE(shell->button(QWizard::HelpButton)->isEnabled());
    click(QWizard::NextButton);
    EXPECT_FALSE(shell->button(QWizard::CancelButton)->isEnabled());
    shell->enable_button(wizard_shell::id_cancel, true);
    EXPECT_TRUE(shell->button(QWizard::CancelButton)->isEnabled());
}

// Help calls the current page's on_help, which opens the help file at anchor 1012. The text check
// makes sure the real document was loaded, not an empty browser.
TEST_F(wizard_shell_test, help_opens_the_help_window_at_the_pages_topic)
{
    shell->show();
    click(QWizard::HelpButton);
    EXPECT_EQ(first->helps, 1);
    // ASSERT, because the lines below use the help window through this pointer.
    ASSERT_NE(shell->help(), nullptr);
    EXPECT_TRUE(shell->help()->isVisible());
    EXPECT_EQ(shell->help()->anchor(), QStringLiteral("1012"));
    EXPECT_EQ(shell->help()->browser()->source().toLocalFile(), QString::fromUtf8(TABLYRA_HELP_FILE));
    // The topic is a real part of the document.
    EXPECT_TRUE(shell->help()->browser()->toHtml().contains(QStringLiteral("Connection errors")));

    // display_help reuses the same window for a new topic, and no error box is shown.
    shell->display_help(1015);
    EXPECT_EQ(shell->help()->anchor(), QStringLiteral("1015"));
    EXPECT_EQ(boxes.count(), 0u);
}

// The shell is made the active window before F1 is sent; F1 then goes to the current page's
// on_help and opens topic 1010.
TEST_F(wizard_shell_test, f1_asks_the_current_page_for_help_as_the_button_does)
{
    shell->show();
    click(QWizard::NextButton);
    QApplication::setActiveWindow(shell.get());
    QTest::keyClick(second->ctrl<QLineEdit>(id_edit), Qt::Key_F1);
    EXPECT_EQ(second->helps, 1);
    ASSERT_NE(shell->help(), nullptr);
    EXPECT_EQ(shell->help()->anchor(), QStringLiteral("1010"));
}

// With a help file that does not exist, display_help shows one error box and opens no help window,
// and the wizard stays open.
TEST_F(wizard_shell_test, a_missing_help_file_is_reported_and_the_wizard_goes_on)
{
    shell->show();
    shell->set_help_file("/nonexistent/tablyra.html");
    shell->display_help(1010);
    EXPECT_EQ(boxes.last().kind, box_kind::error);
    EXPECT_EQ(boxes.last().text, u"Help file does not exist. Reinstall the program.");
    EXPECT_EQ(shell->help(), nullptr);
    EXPECT_TRUE(shell->isVisible());
}

// A click leaves the check box unchanged; only invert_chbox changes it, and it returns the new
// state (true, then false).
TEST_F(wizard_shell_test, a_wizard_check_box_is_flipped_by_its_page_not_by_the_click)
{
    shell->show();
    auto* const box = first->ctrl<QCheckBox>(id_box);
    box->click();
    EXPECT_FALSE(box->isChecked());
    EXPECT_TRUE(first->invert_chbox(id_box));
    EXPECT_TRUE(box->isChecked());
    EXPECT_FALSE(first->invert_chbox(id_box));
}

// Enabling a control gives it the focus, so after id_box and then id_edit are enabled, the focus
// ends on the edit, the last one enabled.
TEST_F(wizard_shell_test, enable_ctrl_gives_an_enabled_control_the_focus)
{
    shell->show();
    auto* const edit = first->ctrl<QLineEdit>(id_edit);
    first->enable_ctrl(id_edit, false);
    EXPECT_FALSE(edit->isEnabled());
    first->enable_ctrl(id_box, true);
    first->enable_ctrl(id_edit, true);
    EXPECT_TRUE(edit->isEnabled());
    EXPECT_EQ(shell->focusWidget(), edit);
}

// The click is queued so that it runs inside run_modal's event loop. The exception thrown by
// on_next leaves run_modal to the caller, and the wizard is hidden.
TEST_F(wizard_shell_test, an_exception_escaping_a_page_handler_ends_the_modal_wizard_and_reaches_the_caller)
{
    first->throw_on_next = true;
    QMetaObject::invokeMethod(
        shell.get(), [this] { shell->button(QWizard::NextButton)->click(); }, Qt::QueuedConnection);
    EXPECT_THROW(shell->run_modal(), tk_exception);
    EXPECT_FALSE(shell->isVisible());
}

// Asking a page for an id it never registered throws tk_mail_assertion.
TEST_F(wizard_shell_test, an_unknown_control_id_is_an_internal_error)
{
    EXPECT_THROW(first->control(4242), tk_mail_assertion);
}

} // namespace

namespace {

// find_help_file looks beside the given folder first, then in ../share/tablyra. When neither file
// exists it returns the path beside the program, so the missing-file report names that place.
TEST(help_file, is_found_beside_the_program_first_then_in_the_installed_share_folder)
{
    // A new folder under the system temp directory for each call; it is removed only if the test
    // reaches its last line.
    const std::string root = gui_test::make_scratch_folder("help");
    std::filesystem::create_directories(root + "/bin");
    std::filesystem::create_directories(root + "/share/tablyra");
    // Neither: the place beside the program is named (and reported missing).
    EXPECT_EQ(help_window::find_help_file(root + "/bin/"), root + "/bin/tablyra.html");
    std::ofstream(root + "/share/tablyra/tablyra.html") << "<html></html>";
    // The share path is built from the given folder with "..", and the result is not normalised.
    EXPECT_EQ(help_window::find_help_file(root + "/bin/"), root + "/bin/../share/tablyra/tablyra.html");
    std::ofstream(root + "/bin/tablyra.html") << "<html></html>";
    EXPECT_EQ(help_window::find_help_file(root + "/bin/"), root + "/bin/tablyra.html");
    gui_test::remove_scratch_folder(root);
}

} // namespace
