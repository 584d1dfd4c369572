/*
 * Checks that the Windows-style base calls behave as on POSIX: last-error codes are errno values
 * whose system text matches strerror, the module file name is the program's absolute path, and
 * local time fields stay in range.
 */
#include "platform/win32/win32_base.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

TEST(win32_base, last_error_is_errno_and_its_text_comes_from_the_system)
{
    SetLastError(ENOENT);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));
    char text[256];
    // The returned length is used instead of strlen, so the text must match strerror exactly, with
    // nothing trailing.
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ENOENT, 0, text,
                                        sizeof text, nullptr);
    EXPECT_EQ(std::string(text, length), std::strerror(ENOENT));

    char tiny[4];
    // A four-byte buffer is too small for the message, so the call returns 0 and sets ERANGE as
    // the last error.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ENOENT, 0, tiny, sizeof tiny,
                             nullptr),
              0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERANGE));
}

TEST(win32_base, module_file_name_is_the_running_program)
{
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    ASSERT_GT(length, 0u);
    const std::string name(path, length);
    EXPECT_EQ(name.front(), '/');
    EXPECT_TRUE(name.ends_with("/win32_base_test")) << name;

    // A short buffer gets the cut name and a terminator, never more.
    char cut[8];
    // Filling with 'x' first means the string comparison below passes only if the call itself
    // wrote the terminator.
    std::memset(cut, 'x', sizeof cut);
    // On truncation the call returns the full buffer size, 8, and keeps 7 characters plus the
    // terminator.
    EXPECT_EQ(GetModuleFileNameA(nullptr, cut, sizeof cut), sizeof cut);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERANGE));
    EXPECT_EQ(std::string(cut), name.substr(0, sizeof cut - 1));
}

TEST(win32_base, local_time_fields_are_in_range)
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    EXPECT_GE(now.wYear, 2024);
    EXPECT_TRUE(now.wMonth >= 1 && now.wMonth <= 12);
    EXPECT_TRUE(now.wDay >= 1 && now.wDay <= 31);
    EXPECT_LE(now.wHour, 23);
    EXPECT_LE(now.wMinute, 59);
    // 60 leaves room for a leap second.
    EXPECT_LE(now.wSecond, 60);
    EXPECT_LE(now.wMilliseconds, 999);
}
