// The trace log: trace calls become lines of a text file when, and only
// when, a log exists and is enabled.
//
// Levels: 1 detail, 2 entry into an operation ("class::operation"), 3 what a
// user would recognise (start, end, each table, every error message). A line
// is written when its level is at least the log's threshold. Without a log
// (the wizard never makes one) every call returns at once.
//
// The file is emptied once per run, at the first trace call after the log is
// enabled, whatever that call's level. If it cannot be emptied the log turns
// itself off; a later set_logfile() tries again.
//
// Arguments of a trace call are evaluated even when nothing is written. When
// building an argument costs something (a value's text, a formatted name),
// write TK_TRACE / TK_WTRACE, which evaluate their arguments only for lines
// that are written, or test tk_trace_enabled(level) first.
//
// Never pass a password to a trace call: trace tk_password_mask(password).
// Layer base; it uses no other layer.
#pragma once

#include "base/singleton.h"

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class tk_trace_log : public tk_singleton<tk_trace_log> {
public:
    // path: the log file; none means the program's path with ".log".
    tk_trace_log(std::optional<std::string> path, bool enabled, int threshold, bool timestamps);
    ~tk_trace_log();

    // Sets the path and enables the log; an earlier emptying still counts.
    // Lines held until then are written first.
    void set_logfile(const std::string& path);
    // Until set_logfile or drop_held, lines are kept in memory instead of
    // written: a program that learns its log's name (and checks it) only
    // after reading its command line still logs what reading it said.
    void hold();
    void drop_held();
    void set_enabled(bool enabled) noexcept { m_enabled.store(enabled, std::memory_order_relaxed); }

    std::string path() const;
    int threshold() const noexcept { return m_threshold; }
    bool enabled() const noexcept { return m_enabled.load(std::memory_order_relaxed); }
    bool created() const noexcept { return m_created.load(std::memory_order_relaxed); }

    // Steps before a line: false when this level writes nothing. Empties the
    // file if that is still due, whatever the level. Inline, so that a call
    // below the threshold costs two flag tests and a comparison.
    bool prepare(int level) noexcept
    {
        if (!m_enabled.load(std::memory_order_relaxed))
            return false;
        if (!m_created.load(std::memory_order_acquire))
            empty_file();
        return level >= m_threshold && m_enabled.load(std::memory_order_relaxed);
    }

    void write_line(const char* format, va_list args) noexcept;
    void write_wide_line(const char16_t* format, va_list args) noexcept;

private:
    void empty_file() noexcept;
    void write_bytes(const char* data, size_t size) noexcept;

    mutable std::mutex m_mutex; // the file, path and held lines
    std::string m_path;
    bool m_holding = false;
    std::vector<std::string> m_held;
    const int m_threshold;
    const bool m_line_end = true;
    std::atomic<bool> m_enabled;
    std::atomic<bool> m_created{false};
    const bool m_timestamps;
};

// Would a trace call at this level write a line? Behaves as a trace call
// that writes nothing (so it also empties the file when that is due).
inline bool tk_trace_enabled(int level) noexcept
{
    tk_trace_log* const log = tk_trace_log::instance_if_any();
    return log != nullptr && log->prepare(level);
}

// printf-style narrow trace; the bytes produced are written as they are.
void tk_trace(int level, const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));

// Trace of UTF-16 text, written in UTF-8. The format follows the Windows
// convention: "%s" and "%c" take UTF-16 strings and characters, "%hs" and
// "%hc" narrow ones, "%ls" and "%lc" UTF-16 ones; numbers as printf takes them.
void tk_wtrace(int level, const char16_t* format, ...) noexcept;

// What a trace line shows instead of a password: "(none)" for an empty one,
// else a fixed mask that does not give away the length.
const char* tk_password_mask(const char* password) noexcept;
const char* tk_password_mask(const std::string& password) noexcept;

#define TK_TRACE(level, ...)                                                                                           \
    do {                                                                                                               \
        if (tk_trace_enabled(level))                                                                                   \
            tk_trace(level, __VA_ARGS__);                                                                              \
    } while (0)

#define TK_WTRACE(level, ...)                                                                                          \
    do {                                                                                                               \
        if (tk_trace_enabled(level))                                                                                   \
            tk_wtrace(level, __VA_ARGS__);                                                                             \
    } while (0)
