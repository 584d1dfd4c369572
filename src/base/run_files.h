// Files that exist only while a run is in progress: the workbooks being
// written beside their destination and the destination's lock. Their owners
// remove them when a run ends early (the failure unwinds to main); this list
// removes whatever a way out of the process leaves behind: SIGINT, SIGTERM or
// SIGHUP once the console agent has installed its handlers, and, as a last
// resort, an exit() that skips the owners (an exit handler that only
// removes, never writes). A file is forgotten (no
// longer removed) once it has been put in place or removed by its owner.
//
// A signal that arrives while the run puts its files in place (renames,
// registry changes) is held back until that is done, so the destination is
// either the old workbook or the new one, never a half-renamed set.
// Layer base; it uses no other layer.
#pragma once

#include <string>

// Made first thing in main. Standard input, output and error that a caller
// closed (a cron job's `>&-`) are opened on /dev/null, so that no file the
// program opens later (the server connection, a workbook) takes their
// numbers and receives its messages. Core dumps are off: the process holds
// a password. SIGXFSZ (a file size limit, ulimit -f) is ignored, so that a
// write fails as on a full disk and the run ends with its message instead
// of being killed with its files left behind.
void tk_protect_process() noexcept;

namespace tk_run_files {

// Registers a path to remove should the process end early.
void add(const std::string& path);
// No longer removes it.
void forget(const std::string& path);
// Removes every registered path now (also from a signal handler).
void remove_all() noexcept;

// SIGINT, SIGTERM and SIGHUP: remove the registered files, write
// "Stopped by signal N." on standard error unless quiet, and end the process
// with status 128 + N.
void install_signal_handlers();

// The run's result has been put in place: a signal held back while that was
// done, or one that comes from now on, no longer ends the process as
// stopped (the result stands, and the program is at its end).
void result_in_place() noexcept;
void set_quiet(bool quiet) noexcept;
// Where "Stopped by signal N." goes while standard error is relayed through
// a pipe (whose reader ends with the process): the terminal itself, whose
// live line is erased first. -1 goes back to standard error.
void set_signal_console(int terminal_fd) noexcept;

// While one lives, the three signals wait (see above).
// Whether a signal is waiting for a hold to end.
bool signal_pending() noexcept;

class hold_signals {
public:
    hold_signals() noexcept;
    ~hold_signals();
    hold_signals(const hold_signals&) = delete;
    hold_signals& operator=(const hold_signals&) = delete;
};

} // namespace tk_run_files
