/*
 * Implements the last-error, message-text, module-name and local-time services over POSIX, with
 * the thread's errno as the last error. FormatMessageA and GetModuleFileNameA each get a
 * std::string from a helper, turn an exception into ENOMEM, and copy the text with its terminator
 * into the caller's buffer. On most failures they set errno before returning 0.
 */
#include "platform/win32/win32_base.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/time.h>
#include <unistd.h>

DWORD GetLastError() noexcept
{
    return static_cast<DWORD>(errno);
}

void SetLastError(DWORD code) noexcept
{
    errno = static_cast<int>(code);
}

std::string win32_error_text(DWORD code)
{
    char buffer[512];
    // The GNU strerror_r may return a static text instead of filling buffer.
    const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
    return text ? std::string(text) : std::string();
}

DWORD FormatMessageA(DWORD flags, const void*, DWORD message_id, DWORD, char* buffer, DWORD size,
                     void*) noexcept
{
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || buffer == nullptr || size == 0) {
        errno = EINVAL;
        return 0;
    }
    std::string text;
    try {
        text = win32_error_text(message_id);
    } catch (...) {
        errno = ENOMEM;
        return 0;
    }
    if (text.empty())
        return 0;
    // The buffer needs room for the terminator: with size 10, 9 characters fit and 10 give ERANGE.
    if (text.size() + 1 > size) {
        errno = ERANGE;
        return 0;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

namespace {

// The program's path as the kernel reports it; empty on failure (errno set).
std::string self_exe()
{
    // Starts at 256 bytes and doubles. readlink does not terminate the name and cuts it silently,
    // so only a result shorter than the buffer proves it is whole. Growth stops with ENAMETOOLONG
    // at PATH_MAX.
    std::string path(256, '\0');
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0)
            return {};
        if (static_cast<size_t>(n) < path.size()) {
            path.resize(static_cast<size_t>(n));
            return path;
        }
        if (path.size() >= PATH_MAX) {
            errno = ENAMETOOLONG;
            return {};
        }
        path.resize(path.size() * 2);
    }
}

} // namespace

DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size) noexcept
{
    if (module != nullptr || buffer == nullptr || size == 0) {
        errno = EINVAL;
        return 0;
    }
    std::string path;
    try {
        path = self_exe();
    } catch (...) {
        errno = ENOMEM;
        return 0;
    }
    if (path.empty())
        return 0;
    // A 20-character path with size 8 gets 7 characters and a terminator, and 8 is returned.
    if (path.size() + 1 > size) {
        std::memcpy(buffer, path.data(), size - 1);
        buffer[size - 1] = '\0';
        errno = ERANGE;
        return size;
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

void GetLocalTime(SYSTEMTIME* time) noexcept
{
    if (time == nullptr)
        return;
    timeval now{};
    // Seconds and milliseconds come from one reading, so they agree. tm years count from 1900 and
    // months from 0, hence the additions.
    gettimeofday(&now, nullptr);
    std::tm local{};
    const std::time_t seconds = now.tv_sec;
    localtime_r(&seconds, &local);
    time->wYear = static_cast<WORD>(local.tm_year + 1900);
    time->wMonth = static_cast<WORD>(local.tm_mon + 1);
    time->wDayOfWeek = static_cast<WORD>(local.tm_wday);
    time->wDay = static_cast<WORD>(local.tm_mday);
    time->wHour = static_cast<WORD>(local.tm_hour);
    time->wMinute = static_cast<WORD>(local.tm_min);
    time->wSecond = static_cast<WORD>(local.tm_sec);
    time->wMilliseconds = static_cast<WORD>(now.tv_usec / 1000);
}
