// The error handler with the wizard's front end: what is shown, on which
// thread, what reaches the error list.
#include "base/error_messages.h"
#include "base/exceptions.h"
#include "convert/error_handler.h"
#include "unit/wizard_frame/gui_test_env.h"
#include "wizard/frame/error_front_end.h"
#include "wizard/frame/wizard_page.h"
#include "wizard/frame/wizard_shell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Each test builds a handler whose front end records the exit status instead of ending the
// process. It also gets a shell with one page, not yet shown, so tests choose when the list starts
// collecting.
class wizard_errors_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        handler = std::make_unique<error_handler>(
            tk_dao_error_table_size, tk_dao_error_table,
            std::make_unique<wizard_error_front_end>([this](int status) { exit_status = status; }));
        // The second table lets a MySQL code such as 1045 resolve to its prepared message.
        handler->load_err_map(tk_mysql_error_table_size, tk_mysql_error_table);
        shell = std::make_unique<wizard_shell>(u"Tablyra 3.1 x", wizard_pictures{});
        shell->add_page(new wizard_page(103, nav_next, nullptr, nullptr, 1012));
    }
    void TearDown() override
    {
        // The shell is hidden and destroyed before the handler it reports to.
        shell->hide();
        shell.reset();
        handler.reset();
    }

    // Declared first, the recorder is built before and destroyed after the handler and shell, so
    // any box raised during teardown is still answered.
    gui_test::box_recorder boxes;
    std::unique_ptr<error_handler> handler;
    std::unique_ptr<wizard_shell> shell;
    int exit_status = 0;
};

// Silent mode shows no box. Of 25 errors only the first 20 stay, and each message's newline
// becomes a space in the list.
TEST_F(wizard_errors_test, a_run_with_twenty_five_errors_keeps_the_first_twenty_in_the_list)
{
    shell->show();
    handler->set_silent(true);
    for (int i = 1; i <= 25; ++i)
        handler->handle(tk_exception("row " + std::to_string(i) + "\nfailed", tk_level_item), true);
    const std::vector<std::string> errors = shell->errors();
    ASSERT_EQ(errors.size(), 20u);
    EXPECT_EQ(errors.front(), "row 1 failed");
    EXPECT_EQ(errors.back(), "row 20 failed");
    EXPECT_EQ(boxes.count(), 0u);
}

TEST_F(wizard_errors_test, errors_before_the_first_show_do_not_reach_the_list)
{
    handler->set_silent(true);
    handler->handle(tk_exception("early", tk_level_item), true);
    EXPECT_EQ(shell->error_count(), 0u);
}

TEST_F(wizard_errors_test, a_one_level_error_is_shown_in_an_error_box_on_one_line_with_its_prepared_text)
{
    shell->show();
    // Code 1045 replaces the raw text with the prepared message, shown on one line under the shell
    // title plus " Error".
    handler->handle(tk_exception("raw text", tk_mysql_code(1045), tk_level_fatal), true);
    const gui_test::seen_box box = boxes.last();
    EXPECT_EQ(box.kind, box_kind::error);
    EXPECT_EQ(box.caption, u"Tablyra 3.1 x Error");
    EXPECT_EQ(box.text.find(u'\n'), std::u16string::npos);
    EXPECT_EQ(box.text.rfind(u"Access denied. Verify the user name and password are correct", 0), 0u);
    EXPECT_EQ(shell->error_count(), 1u);
}

TEST_F(wizard_errors_test, a_one_level_error_inside_the_loops_stops_the_conversion_after_its_box)
{
    shell->show();
    EXPECT_THROW(handler->handle(tk_exception("disk full", tk_level_fatal), false), tk_final_exception);
    EXPECT_EQ(boxes.count(), 1u);
}

TEST_F(wizard_errors_test, abort_in_the_continue_question_stops_and_continue_goes_on)
{
    shell->show();
    // Queued answers are consumed in order: true (Abort) makes handle throw, and false (Continue)
    // lets it return, two boxes in all.
    boxes.answer(true);
    EXPECT_THROW(handler->handle(tk_exception("bad row", tk_level_item), false), tk_final_exception);
    EXPECT_EQ(boxes.last().kind, box_kind::continue_abort);
    boxes.answer(false);
    EXPECT_NO_THROW(handler->handle(tk_exception("bad row", tk_level_item), false));
    EXPECT_EQ(boxes.count(), 2u);
}

TEST_F(wizard_errors_test, an_error_reported_by_a_worker_is_shown_on_the_gui_thread_while_the_worker_waits)
{
    shell->show();
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        handler->handle(tk_exception("table gone", tk_level_fatal), true);
        returned = true;
    });
    // The worker's box is posted to the GUI thread; events are processed until the recorder has
    // seen it, and only then is the worker joined.
    while (boxes.count() == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    worker.join();
    EXPECT_TRUE(returned);
    EXPECT_TRUE(boxes.last().on_gui_thread);
    EXPECT_EQ(boxes.last().text, u"table gone");
    EXPECT_EQ(shell->errors(), std::vector<std::string>{"table gone"});
}

TEST_F(wizard_errors_test, a_worker_reporting_while_the_wizard_closes_does_not_wait_for_ever)
{
    shell->show();
    std::atomic<bool> stopped{false};
    std::thread worker([&] {
        try {
            handler->handle(tk_exception("bad row", tk_level_item), false);
        } catch (const tk_final_exception&) {
            stopped = true;
        }
    });
    // Closing: the GUI thread joins the worker without serving its box.
    shell->done(QDialog::Rejected);
    worker.join();
    EXPECT_TRUE(stopped) << "an unanswered Continue/Abort must stop the run";
    gui_test::deliver_posted();
    EXPECT_EQ(boxes.count(), 0u);
}

TEST_F(wizard_errors_test, an_internal_error_is_shown_and_ends_the_process_with_minus_one)
{
    shell->show();
    handler->set_silent(true);
    // An internal error shows one box, calls the exit callback with -1 and then throws
    // tk_final_exception.
    EXPECT_THROW(handler->handle(tk_mail_assertion("wizard_shell.cpp", 12), true), tk_final_exception);
    EXPECT_EQ(exit_status, -1);
    EXPECT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.last().kind, box_kind::internal_error);
}

// Without a test's own exit, the front end ends the process by throwing the
// status: the shell's guard carries it to tablyra_main, which returns it.
TEST(wizard_error_front_end_exit, an_internal_error_throws_minus_one_towards_main)
{
    gui_test::box_recorder boxes;
    // No exit callback is given, so the front end throws tk_exit_exception carrying the status
    // instead.
    error_handler handler(tk_dao_error_table_size, tk_dao_error_table, std::make_unique<wizard_error_front_end>());
    handler.set_silent(true);
    try {
        handler.handle(tk_mail_assertion("wizard_shell.cpp", 12), true);
        ADD_FAILURE() << "the handler came back";
    } catch (const tk_exit_exception& e) {
        EXPECT_EQ(e.status(), -1);
    }
    EXPECT_EQ(boxes.count(), 1u);
}

} // namespace
