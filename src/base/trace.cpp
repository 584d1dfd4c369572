// Implements trace.h.
// Layer base; it uses no other layer.

#include "base/trace.h"
#include "base/file_names.h"
#include "base/text.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// A wide line is cut at this many bytes of UTF-8.
constexpr size_t wide_line_cap = 10240 * 16;

bool is_flag_or_width(char16_t c)
{
    return c == u'-' || c == u'+' || c == u' ' || c == u'#' || c == u'0' || c == u'\'' || c == u'.' ||
           (c >= u'0' && c <= u'9');
}

bool is_length(char16_t c)
{
    return c == u'h' || c == u'l' || c == u'L' || c == u'q' || c == u'j' || c == u'z' || c == u't' || c == u'w';
}

// Appends one conversion of the C library's printf, whose spec is narrow.
template <class T>
void append_formatted(std::string& out, const std::string& spec, T value)
{
    char small[128];
    const int n = std::snprintf(small, sizeof small, spec.c_str(), value);
    if (n < 0)
        return;
    if (static_cast<size_t>(n) < sizeof small) {
        out.append(small, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), spec.c_str(), value);
    out.append(big.data(), static_cast<size_t>(n));
}

// Formats a line written in the Windows convention ("%s" and "%c" take UTF-16
// strings and characters, "%hs" and "%hc" narrow ones, "%ls" and "%lc" UTF-16
// ones, "%S" and "%C" narrow ones) into UTF-8. Numbers go through the C
// library's printf with the same flags, width, precision and length; a
// width or precision given as '*' is not supported by this trace.
std::string format_wide(const char16_t* format, va_list args)
{
    std::string out;
    for (const char16_t* p = format; *p && out.size() < wide_line_cap;) {
        if (*p != u'%') {
            const char16_t* run = p;
            while (*p && *p != u'%')
                ++p;
            out += tk_u16_to_utf8(std::u16string_view(run, static_cast<size_t>(p - run)));
            continue;
        }
        ++p;
        if (*p == u'%') {
            out += '%';
            ++p;
            continue;
        }
        std::string spec = "%";
        while (*p && is_flag_or_width(*p))
            spec += static_cast<char>(*p++);
        std::string length;
        while (*p && is_length(*p))
            length += static_cast<char>(*p++);
        const char16_t conversion = *p;
        if (conversion == u'\0')
            break;
        ++p;
        switch (conversion) {
        case u's':
        case u'S': {
            const bool narrow = length == "h" || (length.empty() && conversion == u'S');
            if (narrow) {
                const char* text = va_arg(args, const char*);
                append_formatted(out, spec + "s", text != nullptr ? text : "(null)");
            } else {
                const char16_t* text = va_arg(args, const char16_t*);
                append_formatted(out, spec + "s", text != nullptr ? tk_u16_to_utf8(text).c_str() : "(null)");
            }
            break;
        }
        case u'c':
        case u'C': {
            const int c = va_arg(args, int);
            const bool narrow = length == "h" || (length.empty() && conversion == u'C');
            if (narrow)
                out += static_cast<char>(c);
            else
                out += tk_u16_to_utf8(std::u16string(1, static_cast<char16_t>(c)));
            break;
        }
        case u'd':
        case u'i':
        case u'u':
        case u'o':
        case u'x':
        case u'X': {
            const char conv = static_cast<char>(conversion);
            if (length == "ll" || length == "q" || length == "j")
                append_formatted(out, spec + "ll" + conv, va_arg(args, long long));
            else if (length == "l" || length == "z" || length == "t")
                append_formatted(out, spec + "l" + conv, va_arg(args, long));
            else
                append_formatted(out, spec + conv, va_arg(args, int));
            break;
        }
        case u'f':
        case u'F':
        case u'e':
        case u'E':
        case u'g':
        case u'G':
            if (length == "L")
                append_formatted(out, spec + "L" + static_cast<char>(conversion), va_arg(args, long double));
            else
                append_formatted(out, spec + static_cast<char>(conversion), va_arg(args, double));
            break;
        case u'p':
            append_formatted(out, spec + "p", va_arg(args, void*));
            break;
        default:
            // Unknown: shown as written, no argument taken.
            out += spec + length;
            out += tk_u16_to_utf8(std::u16string(1, conversion));
            break;
        }
    }
    if (out.size() > wide_line_cap)
        out.resize(wide_line_cap);
    return out;
}

} // namespace

tk_trace_log::tk_trace_log(std::optional<std::string> path, bool enabled, int threshold, bool timestamps)
    : m_path(path ? std::move(*path) : tk_get_program_path_ext(".log")), m_threshold(threshold), m_enabled(enabled),
      m_timestamps(timestamps)
{
    if (enabled)
        prepare(threshold);
}

tk_trace_log::~tk_trace_log() = default;

void tk_trace_log::set_logfile(const std::string& path)
{
    std::vector<std::string> held;
    {
        const std::lock_guard lock(m_mutex);
        m_path = path;
        m_holding = false;
        held.swap(m_held);
    }
    m_enabled.store(true, std::memory_order_relaxed);
    if (held.empty() || !prepare(m_threshold))
        return;
    for (const std::string& line : held)
        write_bytes(line.data(), line.size());
}

void tk_trace_log::hold()
{
    {
        const std::lock_guard lock(m_mutex);
        m_holding = true;
    }
    m_enabled.store(true, std::memory_order_relaxed);
}

void tk_trace_log::drop_held()
{
    const std::lock_guard lock(m_mutex);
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
    if (m_created.load(std::memory_order_relaxed) || m_holding)
        return;
    // Created afresh without following a link another user may have put
    // in the name's place; an existing log is emptied, unless it is a link
    // that another user planted in a shared folder (it could point anywhere).
    int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST && !tk_is_foreign_link(m_path))
        fd = ::open(m_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        // Nowhere to write: stop tracing rather than retry on every call.
        m_enabled.store(false, std::memory_order_relaxed);
        return;
    }
    ::close(fd);
    m_created.store(true, std::memory_order_release);
}

void tk_trace_log::write_bytes(const char* data, size_t size) noexcept
{
    const std::lock_guard lock(m_mutex);
    if (m_holding) {
        m_held.emplace_back(data, size);
        return;
    }
    const file_ptr file(std::fopen(m_path.c_str(), "ab"));
    if (!file)
        return;
    if (m_timestamps) {
        const std::time_t seconds = std::time(nullptr);
        std::tm now{};
        localtime_r(&seconds, &now);
        std::fprintf(file.get(), "%02d:%02d:%02d ", now.tm_hour, now.tm_min, now.tm_sec);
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

void tk_trace_log::write_wide_line(const char16_t* format, va_list args) noexcept
{
    try {
        const std::string utf8 = format_wide(format, args);
        write_bytes(utf8.data(), utf8.size());
    } catch (...) {
        // Out of memory: the line is lost, the program goes on.
    }
}

void tk_trace(int level, const char* format, ...) noexcept
{
    tk_trace_log* const log = tk_trace_log::instance_if_any();
    if (log == nullptr || format == nullptr || !log->prepare(level))
        return;
    va_list args;
    va_start(args, format);
    log->write_line(format, args);
    va_end(args);
}

void tk_wtrace(int level, const char16_t* format, ...) noexcept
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
    return password == nullptr || *password == '\0' ? password_none : password_mask;
}

const char* tk_password_mask(const std::string& password) noexcept { return tk_password_mask(password.c_str()); }
