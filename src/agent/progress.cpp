// Implements progress.h.
// Layer agent; it may use base, model, mysql, xls/cfb, xls and convert.

#include "agent/progress.h"

#include "base/run_files.h"
#include "base/text.h"
#include "convert/table_selection.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using clock_type = std::chrono::steady_clock;

constexpr auto redraw_interval = std::chrono::milliseconds(250);
// How often the item is looked at: its start is known to this much, so the
// rate is right from the first line on.
constexpr auto look_interval = std::chrono::milliseconds(50);
constexpr const char* clear_line = "\r\033[K";

void write_all(int fd, const char* data, std::size_t size) noexcept
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

std::string elapsed_text(double seconds)
{
    const long total = static_cast<long>(seconds);
    char buffer[32];
    if (total >= 3600)
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld", total / 60, total % 60);
    return buffer;
}

// One stream of the program put through a pipe: what is written to `fd`
// comes out of `read_end`, and goes on to `target` (the terminal).
struct diverted {
    int fd = -1;
    int target = -1;
    int read_end = -1;

    bool divert(int stream_fd)
    {
        int ends[2];
        if (::pipe(ends) != 0)
            return false;
        target = ::dup(stream_fd);
        if (target < 0 || ::dup2(ends[1], stream_fd) < 0) {
            ::close(ends[0]);
            ::close(ends[1]);
            if (target >= 0)
                ::close(target);
            target = -1;
            return false;
        }
        ::close(ends[1]);
        fd = stream_fd;
        read_end = ends[0];
        return true;
    }
    // The stream writes to the terminal again; the pipe's last writer is
    // gone, so its reader sees the end.
    void restore() noexcept
    {
        if (fd >= 0 && target >= 0)
            ::dup2(target, fd);
    }
    void close_all() noexcept
    {
        if (target >= 0)
            ::close(target);
        if (read_end >= 0)
            ::close(read_end);
        target = read_end = -1;
    }
};

} // namespace

std::string agent_progress_line(const std::string& item, std::int64_t done, std::int64_t expected, double seconds,
                                unsigned width)
{
    std::string line = item + ": " + std::to_string(done);
    if (expected > 0)
        line += " of " + std::to_string(expected);
    line += " rows";
    if (seconds > 0)
        line += ", " + std::to_string(static_cast<std::int64_t>(static_cast<double>(done) / seconds)) + " rows/s";
    line += ", " + elapsed_text(seconds);
    // A line longer than the terminal wraps, and the carriage return would
    // then clear only its last part.
    if (width > 1 && line.size() > width - 1)
        line.resize(width - 1);
    return line;
}

struct agent_progress::relay {
    const udb_converter& converter;
    diverted out;
    diverted err;
    std::thread thread;

    bool shown = false;
    bool at_line_start = true;
    std::int64_t item_index = -1;
    std::u16string item;
    clock_type::time_point item_start;
    clock_type::time_point last_draw;

    explicit relay(const udb_converter& c) : converter(c) {}

    void clear() noexcept
    {
        if (shown)
            write_all(out.target, clear_line, std::char_traits<char>::length(clear_line));
        shown = false;
    }

    unsigned width() const noexcept
    {
        winsize size{};
        if (::ioctl(out.target, TIOCGWINSZ, &size) == 0)
            return size.ws_col;
        return 0;
    }

    // Notes a new item; draws the line when it is time to.
    void look()
    {
        const auto now = clock_type::now();
        const udb_progress p = converter.progress();
        if (p.tables_done != item_index || p.item != item) {
            clear();
            item_index = p.tables_done;
            item = p.item;
            item_start = now;
        }
        if (now - last_draw < redraw_interval)
            return;
        // A line of the program's own that is not finished yet is not cut
        // into; an item ended (its counts back to 0) shows nothing, and one
        // that ends within a redraw is not drawn at all.
        if (!at_line_start || p.item.empty() || p.current_record <= 0 || now - item_start < redraw_interval)
            return;
        last_draw = now;
        const double seconds = std::chrono::duration<double>(now - item_start).count();
        const std::string line =
            clear_line + agent_progress_line(tk_printable(tk_u16_to_ansi(p.item)), p.current_record, p.records_in_item,
                                             seconds, width());
        write_all(out.target, line.data(), line.size());
        shown = true;
    }

    // Passes on what the program wrote; false at the end of the pipe.
    bool pass(diverted& from)
    {
        char buffer[4096];
        const ssize_t n = ::read(from.read_end, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            return true;
        if (n <= 0)
            return false;
        clear();
        write_all(from.target, buffer, static_cast<std::size_t>(n));
        if (&from == &out)
            at_line_start = buffer[n - 1] == '\n';
        return true;
    }

    void run()
    {
        bool out_open = true;
        bool err_open = err.read_end >= 0;
        while (out_open || err_open) {
            pollfd fds[2] = {{out_open ? out.read_end : -1, POLLIN, 0}, {err_open ? err.read_end : -1, POLLIN, 0}};
            const int ready = ::poll(fds, 2, static_cast<int>(look_interval.count()));
            if (ready < 0 && errno != EINTR)
                break;
            if (ready > 0) {
                if (fds[0].revents != 0)
                    out_open = pass(out);
                if (fds[1].revents != 0)
                    err_open = pass(err);
            }
            if (out_open)
                look();
        }
        clear();
    }
};

agent_progress::agent_progress(const udb_converter& converter, bool enabled)
{
    if (!enabled || ::isatty(STDOUT_FILENO) != 1)
        return;
    std::fflush(stdout);
    std::fflush(stderr);
    auto r = std::make_unique<relay>(converter);
    if (!r->out.divert(STDOUT_FILENO))
        return;
    // Through the pipe standard output would be buffered in full: each line
    // is to reach the terminal when it is printed, as before.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    if (::isatty(STDERR_FILENO) == 1 && r->err.divert(STDERR_FILENO))
        tk_run_files::set_signal_console(r->err.target);
    // Signals are for the converting thread, which ends the run on them.
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    r->thread = std::thread([relay = r.get()] { relay->run(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    m_relay = std::move(r);
}

agent_progress::~agent_progress()
{
    if (!m_relay)
        return;
    std::fflush(stdout);
    std::fflush(stderr);
    tk_run_files::set_signal_console(-1);
    m_relay->out.restore();
    m_relay->err.restore();
    m_relay->thread.join();
    m_relay->out.close_all();
    m_relay->err.close_all();
}
