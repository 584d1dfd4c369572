// Implements error_handler.h.
// Layer convert; it may use base, model, mysql, xls/cfb and xls.

#include "convert/error_handler.h"
#include "convert/run_status.h"

#include "base/text.h"
#include "base/trace.h"

#include <algorithm>
#include <utility>

// The stream and the exit function are kept as given; with the default exit function, ending the
// process throws tk_exit_exception instead of returning.
console_error_front_end::console_error_front_end(std::FILE* out, std::function<void(int)> exit_fn)
    : m_out(out), m_exit(std::move(exit_fn))
{
}

void console_error_front_end::show_internal_error(const std::string& text)
{
    std::fprintf(m_out, "Internal error: %s\n", text.c_str());
    // Each report is flushed at once, so the text is on the stream before an exit_process that may
    // follow unwinds the program.
    std::fflush(m_out);
}

void console_error_front_end::print_error(const std::string& message)
{
    std::fprintf(m_out, "Error:\n%s\n", message.c_str());
    std::fflush(m_out);
}

void console_error_front_end::print_warning(const std::string& message)
{
    std::fprintf(m_out, "Warning:\n%s\n", message.c_str());
    std::fflush(m_out);
}

// With default_exit this never returns; a test's exit function may return, and
// error_handler::end_process then throws tk_final_exception itself.
void console_error_front_end::exit_process(int status) { m_exit(status); }

void console_error_front_end::default_exit(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    throw tk_exit_exception(status);
}

error_handler::error_handler(std::size_t table_size, const tk_error_entry* table,
                             std::unique_ptr<error_front_end> front_end)
    : m_messages(table_size, table), m_front_end(std::move(front_end))
{
    // Every report goes through the front end without a null check, so one is required here.
    TK_ASSERT(m_front_end != nullptr);
    tk_trace(2, "error_handler::ctor");
}

error_handler::~error_handler() { tk_trace(2, "error_handler::dtor"); }

void error_handler::load_err_map(std::size_t table_size, const tk_error_entry* table)
{
    tk_trace(2, "error_handler::load_err_map");
    m_messages.load_map(table_size, table);
}

// The item is turned into the locale's code page and made printable; with a record, item "Orders"
// and record 5 give "Orders, record #5".
void error_handler::set_context(const std::u16string& item) { m_context = tk_printable(tk_u16_to_ansi(item)); }

void error_handler::set_context(const std::u16string& item, int record)
{
    m_context = tk_printable(tk_u16_to_ansi(item)) + ", record #" + std::to_string(record);
}

std::string error_handler::message_for(const tk_exception& error) const
{
    // The prefix is added only when a context is set, and a table text for the error's code
    // replaces the exception's own message; context "Orders, record #5" gives "Orders, record #5:
    // " followed by that text.
    std::string message = m_context.empty() ? std::string() : m_context + ": ";
    const std::string mapped = m_messages.convert(error.code());
    message += mapped.empty() ? error.message() : mapped;
    return message;
}

int error_handler::finished_run_status() const noexcept
{
    // Any reported error makes the run incomplete, even when adaptations were counted too;
    // adaptations decide only when no error was reported.
    if (m_reported != 0)
        return run_status_incomplete;
    return m_adapted != 0 ? run_status_adapted : run_status_converted;
}

void error_handler::end_process()
{
    m_front_end->exit_process(-1);
    // Only a front end under test comes back; the conversion must not go on.
    throw tk_final_exception();
}

void error_handler::handle(const tk_exception& error, bool continue_)
{
    tk_trace(2, "error_handler::handle");
    // An internal error is checked first: it is neither counted nor logged, it is shown even when
    // silent, and end_process does not return.
    if (error.level() >= tk_level_internal) {
        tk_trace(3, "Internal error:\n%s", error.what());
        m_front_end->show_internal_error(error.message());
        end_process();
    }
    // Counted before anything below can throw, so finished_run_status sees the error even when the
    // run stops here.
    ++(error.adapted() ? m_adapted : m_reported);
    std::string message = message_for(error);
    tk_trace(3, error.adapted() ? "Warning:\n%s" : "Error:\n%s", message.c_str());
    // Line breaks become spaces so that the log and the printed report get one line; the trace
    // above keeps the original breaks.
    std::replace(message.begin(), message.end(), '\n', ' ');
    if (error.adapted())
        m_front_end->append_warning(message);
    else
        m_front_end->append_error(message);
    const bool interactive = m_front_end->interactive();
    // Silence stops only the printed report; the front end's log still receives every message.
    if (!interactive && !m_silent) {
        if (error.adapted())
            m_front_end->print_warning(message);
        else
            m_front_end->print_error(message);
    }

    // A fatal error ends a non-interactive process; an interactive one shows it unless silent,
    // then stops by throwing unless continue_ is set.
    if (error.level() == tk_level_fatal) {
        tk_trace(1, "Got 1-level error");
        if (!interactive)
            end_process();
        if (!m_silent) {
            tk_trace(1, "Showing the error to the user");
            m_front_end->show_error(message);
        }
        if (!continue_)
            throw tk_final_exception();
        return;
    }

    tk_trace(1, "Got 0-level error");
    // A value adapted to the format is told, not asked about: its item was
    // converted, and there is nothing to abort for.
    if (!interactive || m_silent || error.adapted())
        return;
    // Abort is obeyed only when stopping is possible, but "do not show again" takes effect for
    // later errors either way.
    const error_answer answer = m_front_end->ask_continue(message);
    if (!continue_ && answer.abort)
        throw tk_final_exception();
    m_silent = answer.stay_silent;
}
