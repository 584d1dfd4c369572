// Windows base services carried to Linux: last error, its text, the module
// file name and the local time.
//
// The last error of a thread is errno: every service here is built on POSIX
// calls, which report through errno, so GetLastError() returns errno and
// FormatMessageA() gives strerror's text for it. Where a stand-in sets the
// last error itself it sets an errno value too (ERANGE for a short buffer,
// EILSEQ for text that cannot be converted, EINVAL for a bad argument).
// Functions that return a status of their own (the registry) return the
// Windows ERROR_* values below; those never go into the last error.
#pragma once

#include "platform/win32/wintypes.h"

#include <climits>
#include <string>

using BOOL = int;
using UINT = unsigned int;
using LSTATUS = LONG;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// The platform's own path limit replaces the classic 260 characters.
constexpr DWORD MAX_PATH = PATH_MAX;

// Status codes with their Windows values.
constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_OUTOFMEMORY = 14;
constexpr LONG ERROR_WRITE_FAULT = 29;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_INSUFFICIENT_BUFFER = 122;
constexpr LONG ERROR_FILENAME_EXCED_RANGE = 206;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_BADKEY = 1010;
constexpr LONG ERROR_CANTREAD = 1012;
constexpr LONG ERROR_CANTWRITE = 1013;
constexpr LONG ERROR_NO_UNICODE_TRANSLATION = 1113;

// Last error of the calling thread (errno).
DWORD GetLastError() noexcept;
void SetLastError(DWORD code) noexcept;

constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;

// Writes the system's text for an error number (strerror) into buffer and
// returns its length without the terminator; 0 when there is no text or the
// buffer is too small (last error then says why). Only FROM_SYSTEM is known.
DWORD FormatMessageA(DWORD flags, const void* source, DWORD message_id, DWORD language_id,
                     char* buffer, DWORD size, void* arguments) noexcept;

// The system's text for an error number, empty when it has none.
std::string win32_error_text(DWORD code);

// Module file name of the running program (/proc/self/exe). Only the program
// itself (module nullptr) is known. Returns the length copied without the
// terminator, 0 on failure; a buffer that is too small gets the cut name,
// the return value is size and the last error ERANGE.
using HMODULE = void*;
DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size) noexcept;

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

void GetLocalTime(SYSTEMTIME* time) noexcept;
