// The wizard's side of the error handler: errors are shown in message boxes
// (on the GUI thread, also when the conversion worker reports them) and
// collected in the shell's error list for the finish page.
// Layer wizard/frame; it may use base, model, mysql, xls/cfb, xls and convert.
#pragma once

#include "convert/error_handler.h"

#include <functional>

class wizard_error_front_end : public error_front_end {
public:
    // exit_fn ends the process (tests give their own); by default the
    // standard streams are flushed and tk_exit_exception is thrown: on the
    // GUI thread the shell's guard carries it out of the modal loop to
    // tablyra_main, which returns the status; a worker thread catches it at
    // its top and hands it to the GUI thread.
    explicit wizard_error_front_end(std::function<void(int)> exit_fn = default_exit);

    bool interactive() const override { return true; }
    void show_internal_error(const std::string& text) override;
    // Kept while the shell is initialized and its list has room.
    void append_error(const std::string& message) override;
    // Into the shell's warnings; nothing is asked.
    void append_warning(const std::string& message) override;
    void print_error(const std::string&) override {}
    void show_error(const std::string& message) override;
    error_answer ask_continue(const std::string& message) override;
    void exit_process(int status) override;

    [[noreturn]] static void default_exit(int status);

private:
    std::function<void(int)> m_exit;
};
