// The error handler: where every toolkit exception that is not simply
// swallowed ends up. It builds the text the user sees, writes it to the
// conversion log, has the front end show or print it, and decides by the
// exception's level and the caller's continue flag whether the conversion
// goes on, stops (tk_final_exception) or the process ends.
//
// The front end is a small interface so that the console agent and the
// wizard (dialogs, its error list) share the decisions. Ending the process
// is one of its operations (by default it throws tk_exit_exception, which
// unwinds to main), so tests can watch the decision without dying.
// Layer convert; it may use base, model, mysql, xls/cfb and xls.
#pragma once

#include "base/error_messages.h"
#include "base/exceptions.h"
#include "base/singleton.h"

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

// What the user answered in the Continue/Abort dialog.
struct error_answer {
    bool abort = false;
    // "Do not show this dialog box again" was ticked.
    bool stay_silent = false;
};

class error_front_end {
public:
    virtual ~error_front_end() = default;

    // True for a front end with dialogs: a 1-level error stops the
    // conversion rather than the process, a 0-level error asks the user.
    virtual bool interactive() const = 0;
    // A failed internal check, shown even in silent mode; the process ends
    // right after.
    virtual void show_internal_error(const std::string& text) = 0;
    // The conversion log of the front end (the wizard's error list).
    virtual void append_error(const std::string& message) = 0;
    // A value adapted to the format (status 2): a warning in that log; the
    // handler asks nothing about it.
    virtual void append_warning(const std::string& message) { append_error(message); }
    // The non-interactive report ("Error:" block); not called when silent.
    virtual void print_error(const std::string& message) = 0;
    // The same for values adapted to the format ("Warning:" block on the
    // console, where a value changed is not reported as an error).
    virtual void print_warning(const std::string& message) { print_error(message); }
    // The interactive report of a 1-level error; not called when silent.
    virtual void show_error(const std::string& message) = 0;
    // The Continue/Abort question of a 0-level error; not called when silent.
    virtual error_answer ask_continue(const std::string& message) = 0;
    // Ends the process: throws tk_exit_exception. Should it return (a
    // test), the handler throws tk_final_exception instead of going on.
    virtual void exit_process(int status) = 0;
};

// The console agent's front end: reports on the given stream (standard
// output), answers no questions, ends the process through exit_fn.
class console_error_front_end : public error_front_end {
public:
    explicit console_error_front_end(std::FILE* out = stdout, std::function<void(int)> exit_fn = default_exit);

    bool interactive() const override { return false; }
    void show_internal_error(const std::string& text) override;
    void append_error(const std::string&) override {}
    void print_error(const std::string& message) override;
    void print_warning(const std::string& message) override;
    void show_error(const std::string&) override {}
    error_answer ask_continue(const std::string&) override { return {}; }
    void exit_process(int status) override;

    // Flushes the standard streams and throws tk_exit_exception(status);
    // main returns the status (-1 is 255).
    [[noreturn]] static void default_exit(int status);

private:
    std::FILE* m_out;
    std::function<void(int)> m_exit;
};

class error_handler : public tk_singleton<error_handler> {
public:
    // The first error-message table; load_err_map adds the others.
    error_handler(std::size_t table_size, const tk_error_entry* table, std::unique_ptr<error_front_end> front_end);
    ~error_handler();

    void load_err_map(std::size_t table_size, const tk_error_entry* table);

    // Where the next error happened: an item's name (in the locale's code
    // page), or an item and a record number counted from 1.
    void set_context(const std::u16string& item);
    void set_context(const std::u16string& item, int record);
    void clear_context() noexcept { m_context.clear(); }
    const std::string& context() const noexcept { return m_context; }

    bool silent() const noexcept { return m_silent; }
    void set_silent(bool silent) noexcept { m_silent = silent; }

    // Reports the error and decides. continue_ is true where stopping is not
    // possible or needed (the top of a run or of the program); false inside
    // the table and record loops, where a stop is thrown as
    // tk_final_exception. An internal error always ends the process.
    void handle(const tk_exception& error, bool continue_);

    // The one-line text the user sees for this error.
    std::string message_for(const tk_exception& error) const;

    // Errors reported so far (every level-0 and level-1 report, shown or
    // silent, that is not an adapted value), and item failures the caller
    // reported in its own words. A run that finished with any of them did
    // not convert everything: its status is then 1, not 0.
    std::size_t reported_errors() const noexcept { return m_reported; }
    void note_item_error() noexcept { ++m_reported; }
    // Reports of values adapted to the format (tk_adapted_value): the items
    // were converted, some values not as the server holds them (status 2).
    std::size_t reported_adaptations() const noexcept { return m_adapted; }
    // The status of a run that reached its end (see run_status.h).
    int finished_run_status() const noexcept;
    // A new run in the same process (the wizard's Convert again): its
    // counts start from nothing, and "do not show again" is forgotten.
    void begin_run() noexcept
    {
        m_reported = 0;
        m_adapted = 0;
        m_silent = false;
    }

private:
    [[noreturn]] void end_process();

    std::string m_context;
    bool m_silent = false;
    std::size_t m_reported = 0;
    std::size_t m_adapted = 0;
    tk_error_converter m_messages;
    std::unique_ptr<error_front_end> m_front_end;
};
