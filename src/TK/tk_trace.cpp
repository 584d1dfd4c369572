/*
 * Writes trace lines to a log file. tk_trace and tk_wtrace fetch the log instance, if any, and let
 * prepare decide by level whether to go on. They then format the arguments and hand the bytes to
 * write_bytes, which opens the file in append mode and closes it again for each line, under the
 * log's mutex. While holding, lines are kept in memory instead; set_logfile later replays them
 * into the chosen file, and drop_held discards them. Wide formats are first rewritten from the
 * Windows %s convention to the C library's, and the result is stored as UTF-8.
 */
#include "TK/tk_trace.h"
#include "TK/tk_utils.h"

#include "platform/win32/win32_base.h"
#include "platform/win32/win32_cp.h"

#include <cstdio>
#include <cwchar>
#include <memory>
#include <vector>

namespace {

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// A wide line is formatted into this many characters first; longer lines get
// a larger buffer, up to the cap, and are cut beyond it.
constexpr size_t wide_line_start = 10240;
// The loop doubles from 10240 to 163840 characters, five tries in all.
constexpr size_t wide_line_cap = wide_line_start * 16;

bool is_flag_or_width(wchar_t c)
{
    return c == L'-' || c == L'+' || c == L' ' || c == L'#' || c == L'0' || c == L'\'' ||
           c == L'.' || c == L'*' || c == L'$' || (c >= L'0' && c <= L'9');
}

bool is_length(wchar_t c)
{
    return c == L'h' || c == L'l' || c == L'L' || c == L'q' || c == L'j' || c == L'z' ||
           c == L't' || c == L'w';
}

// Turns a format written in the Windows convention ("%s" is a wide string,
// "%hs" a narrow one) into the C library's ("%ls" wide, "%s" narrow).
std::wstring to_c_wide_format(const wchar_t* format)
{
    // Example: L"%s=%hs %5d %%" becomes L"%ls=%s %5d %%"; %S with no length letter becomes %s, and
    // %lS becomes %ls.
    std::wstring out;
    for (const wchar_t* p = format; *p;) {
        out += *p;
        if (*p++ != L'%')
            continue;
        if (*p == L'%') {
            out += *p++;
            continue;
        }
        while (*p && is_flag_or_width(*p))
            out += *p++;
        std::wstring length;
        while (*p && is_length(*p))
            length += *p++;
        const wchar_t conversion = *p;
        // A format that ends right after '%' keeps what was read and stops.
        if (conversion == L'\0') {
            out += length;
            break;
        }
        ++p;
        // Only text conversions are rewritten; all others keep their length letters as written.
        const bool text = conversion == L's' || conversion == L'c' || conversion == L'S' ||
                          conversion == L'C';
        if (!text) {
            out += length + conversion;
            continue;
        }
        const wchar_t lower = conversion == L'S' ? L's' : conversion == L'C' ? L'c' : conversion;
        // %S and %C take the other width than %s and %c: narrow here.
        const bool narrow = length == L"h" || (length.empty() && lower != conversion);
        if (!narrow)
            out += L'l';
        out += lower;
    }
    return out;
}

} // namespace

tk_trace_log::tk_trace_log(std::optional<std::string> path, bool enabled, int threshold,
                           bool timestamps)
    : m_path(path ? std::move(*path) : tk_get_program_path_ext(".log")),
      m_threshold(threshold), m_enabled(enabled), m_timestamps(timestamps)
{
    // A disabled log is not prepared here; tk_trace still calls prepare on every line.
    if (enabled)
        prepare(threshold);
}

tk_trace_log::~tk_trace_log() = default;

void tk_trace_log::set_logfile(const std::string& path)
{
    // Held lines are taken out under the lock and written after it is released, since write_bytes
    // takes the same mutex.
    std::vector<std::string> held;
    {
        const std::lock_guard lock(m_mutex);
        m_path = path;
        m_holding = false;
        held.swap(m_held);
    }
    m_enabled.store(true, std::memory_order_relaxed);
    // Lines are replayed only if prepare succeeds for the stored threshold; otherwise they are
    // dropped. With timestamps on, replayed lines get the time of replay, not of the original
    // call.
    if (held.empty() || !prepare(m_threshold))
        return;
    for (const std::string& line : held)
        write_bytes(line.data(), line.size());
}

void tk_trace_log::hold()
{
    {
        const std::lock_guard lock(m_mutex);
        // While holding, write_bytes keeps each line in memory instead of opening a file, so
        // tracing can go on before a log path is set.
        m_holding = true;
    }
    m_enabled.store(true, std::memory_order_relaxed);
}

void tk_trace_log::drop_held()
{
    const std::lock_guard lock(m_mutex);
    // Does nothing unless hold is in effect; when it is, this also turns tracing off.
    if (!m_holding)
        return;
    m_holding = false;
    m_held.clear();
    m_enabled.store(false, std::memory_order_relaxed);
}

std::string tk_trace_log::path() const
{
    const std::lock_guard lock(m_mutex);
    return m_path;
}

void tk_trace_log::empty_file() noexcept
{
    const std::lock_guard lock(m_mutex);
    // The file is truncated at most once per log, and never while lines are being held.
    if (m_created.load(std::memory_order_relaxed) || m_holding)
        return;
    const file_ptr file(std::fopen(m_path.c_str(), "wb"));
    if (!file) {
        // Nowhere to write: stop tracing rather than retry on every call.
        m_enabled.store(false, std::memory_order_relaxed);
        return;
    }
    // Marks the file as made, so later calls leave its contents alone.
    m_created.store(true, std::memory_order_release);
}

void tk_trace_log::write_bytes(const char* data, size_t size) noexcept
{
    const std::lock_guard lock(m_mutex);
    if (m_holding) {
        m_held.emplace_back(data, size);
        return;
    }
    // The file is opened and closed for each line, so each line is flushed on close before the
    // next is written; a failed open loses the line without notice.
    const file_ptr file(std::fopen(m_path.c_str(), "ab"));
    if (!file)
        return;
    // The prefix is the local time as HH:MM:SS and a space; m_line_end appends CRLF after the
    // data.
    if (m_timestamps) {
        SYSTEMTIME now{};
        GetLocalTime(&now);
        std::fprintf(file.get(), "%02d:%02d:%02d ", now.wHour, now.wMinute, now.wSecond);
    }
    std::fwrite(data, 1, size, file.get());
    if (m_line_end)
        std::fwrite("\r\n", 1, 2, file.get());
}

void tk_trace_log::write_line(const char* format, va_list args) noexcept
{
    try {
        va_list measure;
        va_copy(measure, args);
        // A first pass on a copy of the arguments measures the length. The second pass formats
        // into a buffer one char larger for the NUL, and only the measured bytes are written.
        const int needed = std::vsnprintf(nullptr, 0, format, measure);
        va_end(measure);
        if (needed < 0)
            return;
        std::vector<char> text(static_cast<size_t>(needed) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        write_bytes(text.data(), static_cast<size_t>(needed));
    } catch (...) {
        // Out of memory: the line is lost, the program goes on.
    }
}

void tk_trace_log::write_wide_line(const wchar_t* format, va_list args) noexcept
{
    try {
        const std::wstring c_format = to_c_wide_format(format);
        std::vector<wchar_t> text;
        int length = -1;
        // Each attempt formats from a fresh copy of the arguments, since a va_list may be read
        // only once.
        for (size_t size = wide_line_start; size <= wide_line_cap && length < 0; size *= 2) {
            text.assign(size, L'\0');
            va_list attempt;
            va_copy(attempt, args);
            length = std::vswprintf(text.data(), text.size(), c_format.c_str(), attempt);
            va_end(attempt);
        }
        if (length < 0) {
            // Too long even for the largest buffer, or a narrow argument that
            // is not valid in the locale: keep what was formatted.
            text.back() = L'\0';
            length = static_cast<int>(std::wcslen(text.data()));
        }
        std::string utf8;
        // The wide text is converted to UTF-8, so narrow and wide lines share one encoding in the
        // file.
        win32_wide_to_narrow(CP_UTF8, std::wstring_view(text.data(), static_cast<size_t>(length)),
                             utf8, false);
        write_bytes(utf8.data(), utf8.size());
    } catch (...) {
        // Out of memory: the line is lost, the program goes on.
    }
}

void tk_trace(int level, const char* format, ...) noexcept
{
    tk_trace_log* const log = tk_trace_log::instance_if_any();
    // A missing log, a null format or a level that prepare rejects ends the call before the
    // arguments are read.
    if (log == nullptr || format == nullptr || !log->prepare(level))
        return;
    va_list args;
    va_start(args, format);
    log->write_line(format, args);
    va_end(args);
}

void tk_wtrace(int level, const wchar_t* format, ...) noexcept
{
    tk_trace_log* const log = tk_trace_log::instance_if_any();
    if (log == nullptr || format == nullptr || !log->prepare(level))
        return;
    va_list args;
    va_start(args, format);
    log->write_wide_line(format, args);
    va_end(args);
}

namespace {
const char* const password_none = "(none)";
const char* const password_mask = "********";
} // namespace

const char* tk_password_mask(const char* password) noexcept
{
    // Null and empty give "(none)"; any other password gives eight stars, whatever its length.
    return password == nullptr || *password == '\0' ? password_none : password_mask;
}

const char* tk_password_mask(const std::string& password) noexcept
{
    return tk_password_mask(password.c_str());
}

const wchar_t* tk_password_wmask(const std::wstring& password) noexcept
{
    // The wide form has no null case, only empty or not.
    return password.empty() ? L"(none)" : L"********";
}
