// Calls to the MySQL server made off the GUI thread while the wizard shows a
// busy indicator with Cancel, so that a slow or unreachable server never
// freezes the window (connecting waits up to ten seconds for a host that
// does not answer).
//
// One call at a time: the server connection is one. Cancel gives the window
// back at once; the call itself cannot be cut short (the client library
// offers no way to), so it goes on in the background and the next call, or
// the end of the program, waits for it first, with the indicator again.
// Layer wizard; it may use base, model, mysql, xls/cfb, xls, convert and wizard/frame.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>

class QWidget;

enum class busy_result { done, failed, cancelled };

// Runs job on a thread of its own while a busy indicator with the label is
// shown over parent (after a short delay, so a quick call shows nothing).
// failed: the exception the job threw is in failure.
busy_result qvl_busy_call(QWidget* parent, const std::u16string& label, std::function<void()> job,
                          std::exception_ptr& failure);

// Waits, with the indicator, for a call that Cancel left running; false
// when the user cancelled that wait (only when cancellable).
bool qvl_busy_settle(QWidget* parent, bool cancellable);

// Waits for a call left running by Cancel, without a window (the end of the
// program).
void qvl_busy_join();

// Tests: how long the indicator waits before it shows, and a hook called
// with the indicator once it is shown (to press Cancel).
void qvl_busy_set_delay_ms(int ms);
void qvl_busy_set_show_hook(std::function<void(QWidget&)> hook);
