// Implements error_front_end.h.
// Layer wizard/frame; it may use base, model, mysql, xls/cfb, xls and convert.

#include "wizard/frame/error_front_end.h"

#include "base/text.h"
#include "wizard/frame/wizard_shell.h"

#include <cstdio>
#include <utility>

wizard_error_front_end::wizard_error_front_end(std::function<void(int)> exit_fn) : m_exit(std::move(exit_fn)) {}

// The text is converted from ANSI to UTF-16 for the internal-error box.
void wizard_error_front_end::show_internal_error(const std::string& text)
{
    wizard_shell::show_box(box_kind::internal_error, tk_ansi_to_u16(text));
}

void wizard_error_front_end::append_error(const std::string& message)
{
    // Without a shell, or before it is initialized, the message is dropped and nothing is shown.
    wizard_shell* const shell = wizard_shell::instance_if_any();
    if (shell != nullptr && shell->is_initialized())
        shell->add_error(message);
}

void wizard_error_front_end::append_warning(const std::string& message)
{
    wizard_shell* const shell = wizard_shell::instance_if_any();
    if (shell != nullptr && shell->is_initialized())
        shell->add_warning(message);
}

void wizard_error_front_end::show_error(const std::string& message)
{
    wizard_shell::show_box(box_kind::error, tk_ansi_to_u16(message));
}

// With no shell, a plain continue/abort box answers and stay_silent keeps its default; with a
// shell, continue_abort also fills stay_silent from the dialog's check box.
error_answer wizard_error_front_end::ask_continue(const std::string& message)
{
    error_answer answer;
    wizard_shell* const shell = wizard_shell::instance_if_any();
    if (shell == nullptr) {
        answer.abort = wizard_shell::show_box(box_kind::continue_abort, tk_ansi_to_u16(message));
        return answer;
    }
    answer.abort = shell->continue_abort(tk_ansi_to_u16(message), answer.stay_silent);
    return answer;
}

// The exit goes through m_exit, so tests can end a run without the throw.
void wizard_error_front_end::exit_process(int status) { m_exit(status); }

void wizard_error_front_end::default_exit(int status)
{
    // Buffered output reaches its streams before the exception unwinds the stack.
    std::fflush(stdout);
    std::fflush(stderr);
    throw tk_exit_exception(status);
}
