// Implements run_files.h.
// Layer base; it uses no other layer.

#include "base/run_files.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <vector>

// Each of descriptors 0, 1 and 2 that F_GETFD reports as not open is filled in turn. Because open
// returns the lowest free number, the descriptor being filled normally gets /dev/null directly,
// and dup2 runs only when open lands elsewhere.
void tk_protect_process() noexcept
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1)
            continue;
        // The lowest free number: this one.
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    ::signal(SIGXFSZ, SIG_IGN);
}

namespace tk_run_files {

namespace {

// Changed only with signals held back, so the handler never sees the list in
// the middle of a change. Never destroyed: the exit handler and a late
// signal may still read it.
std::vector<std::string>& files()
{
    static auto* list = new std::vector<std::string>;
    return *list;
}

// Allocated and never freed, like the list, so add or forget still find it while the process ends.
std::mutex& files_lock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

// The number of live hold_signals objects; holds nest, and only the release of the last one acts
// on a waiting signal.
std::atomic<int> held{0};
// The last signal that arrived during a hold, 0 for none; a second one overwrites the first.
std::atomic<int> pending{0};
std::atomic<bool> quiet{false};
std::atomic<bool> in_place{false};
std::atomic<int> signal_console{-1};
std::once_flag exit_handler_once;

// The length is counted by hand and write is repeated after partial writes. The first error or
// zero-byte write ends it silently, since a handler has nowhere to report it.
void write_text(const char* text) noexcept
{
    const int console = signal_console.load();
    const int fd = console >= 0 ? console : STDERR_FILENO;
    std::size_t n = 0;
    while (text[n] != '\0')
        ++n;
    while (n > 0) {
        const ssize_t done = ::write(fd, text, n);
        if (done <= 0)
            return;
        text += done;
        n -= static_cast<std::size_t>(done);
    }
}

// Example: SIGTERM (15) removes the files, prints "Stopped by signal 15." and exits with status
// 143.
[[noreturn]] void stop_for(int signal) noexcept
{
    remove_all();
    if (!quiet.load()) {
        // Formatted by hand: nothing of the C library is safe in a handler.
        char number[4] = {};
        int n = 0;
        // Digits come out lowest first and are reversed. For 15 the loop stores "51", which
        // becomes "15"; the n == 0 test makes 0 print as "0". At most three digits fit.
        for (int rest = signal; n < 3 && (rest != 0 || n == 0); rest /= 10)
            number[n++] = static_cast<char>('0' + rest % 10);
        std::reverse(number, number + n);
        if (signal_console.load() >= 0)
            write_text("\r\033[K");
        write_text("Stopped by signal ");
        write_text(number);
        write_text(".\n");
    }
    ::_exit(128 + signal);
}

extern "C" void on_signal(int signal)
{
    // Checked before held: once the result is in place, every signal is ignored and the process
    // runs on.
    if (in_place.load())
        return;
    if (held.load() > 0) {
        pending.store(signal);
        return;
    }
    stop_for(signal);
}

void remove_at_exit() { remove_all(); }

} // namespace

void add(const std::string& path)
{
    // Registers the exit handler once, on the first add.
    std::call_once(exit_handler_once, [] { std::atexit(remove_at_exit); });
    const std::lock_guard lock(files_lock());
    // Taken after the mutex, so a pending signal can fire in this hold's destructor while the
    // mutex is still held. remove_all takes no lock, so that cannot deadlock.
    const hold_signals hold;
    files().push_back(path);
}

void forget(const std::string& path)
{
    const std::lock_guard lock(files_lock());
    const hold_signals hold;
    auto& list = files();
    // Only the first match is erased; a path added twice needs two forgets.
    const auto found = std::find(list.begin(), list.end(), path);
    if (found != list.end())
        list.erase(found);
}

void remove_all() noexcept
{
    // Takes no lock and keeps the list as it is; unlink failures, such as a file already gone, are
    // ignored.
    for (const std::string& path : files())
        ::unlink(path.c_str());
}

void install_signal_handlers()
{
    struct sigaction action {};
    action.sa_handler = on_signal;
    // While the handler runs, the other two signals are blocked, so stop_for is not entered twice.
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&action.sa_mask, signal);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

void result_in_place() noexcept
{
    in_place.store(true);
    // Cleared so that a hold ending later finds nothing to act on.
    pending.store(0);
}

void set_signal_console(int terminal_fd) noexcept { signal_console.store(terminal_fd); }

void set_quiet(bool on) noexcept { quiet.store(on); }

bool signal_pending() noexcept { return pending.load() != 0; }

hold_signals::hold_signals() noexcept { held.fetch_add(1); }

hold_signals::~hold_signals()
{
    // Only the release that takes the count from 1 to 0 claims the waiting signal; exchange also
    // clears it.
    if (held.fetch_sub(1) == 1) {
        const int signal = pending.exchange(0);
        if (signal != 0 && !in_place.load())
            stop_for(signal);
    }
}

} // namespace tk_run_files
