// Code pages and locale-aware comparison.
//
// Narrow text is in the code page of the current locale (LC_CTYPE; the C and
// POSIX locales count as UTF-8), wide text is wchar_t (UTF-32 here). Every
// conversion goes through the text service of win32_text.h (ICU). Programs
// call setlocale(LC_ALL, "") first.
#pragma once

#include "platform/win32/win32_base.h"

#include <string>
#include <string_view>

constexpr UINT CP_ACP = 0;      // the locale's code page
constexpr UINT CP_UTF8 = 65001;

constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008; // fail instead of substituting U+FFFD
constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080; // fail instead of substituting

// The ICU name of a code page: "UTF-8" for CP_UTF8, the locale's codeset for
// CP_ACP (UTF-8 in the C/POSIX locale), "windows-N" for another number.
std::string win32_codepage_name(UINT code_page);

// GetACP: CP_UTF8 when the locale's code page is UTF-8, otherwise the number
// of the Windows code page of that name when there is one, else 0.
UINT GetACP();

// String forms. Without strict, bytes that are not valid in the code page
// become U+FFFD and characters the code page lacks become '?' (U+FFFD in
// UTF-8); with strict both make the call fail. On failure out is cleared,
// false is returned and the last error is EILSEQ (or EINVAL for an unknown
// code page).
bool win32_narrow_to_wide(UINT code_page, std::string_view in, std::wstring& out, bool strict = false);
bool win32_wide_to_narrow(UINT code_page, std::wstring_view in, std::string& out, bool strict = false);

// Windows-shaped forms. A length of -1 means "up to and including the
// terminator". An output size of 0 asks for the size needed. Returns the
// number of units written (or needed), 0 on failure with the last error set
// (ERANGE when the output is too small).
int MultiByteToWideChar(UINT code_page, DWORD flags, const char* in, int in_bytes, wchar_t* out,
                        int out_chars) noexcept;
// default_char is ignored ('?' is the substitute); used_default, when given,
// tells whether any character had to be substituted.
int WideCharToMultiByte(UINT code_page, DWORD flags, const wchar_t* in, int in_chars, char* out,
                        int out_bytes, const char* default_char, BOOL* used_default) noexcept;

// Comparison.
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr DWORD NORM_IGNORECASE = 0x00000001;
constexpr int CSTR_LESS_THAN = 1;
constexpr int CSTR_EQUAL = 2;
constexpr int CSTR_GREATER_THAN = 3;

// With NORM_IGNORECASE both texts are case folded (ICU's default full case
// folding, the same in every locale, as the workbook writer folds sheet
// names) and compared; without it they are compared as they are. The order
// is code point order, so equal means equal ignoring case and the order is a
// strict weak order usable by maps. Lengths of -1 mean NUL-terminated.
// Returns CSTR_* or 0 on failure (last error EINVAL).
int CompareStringW(LCID locale, DWORD flags, const wchar_t* a, int a_chars, const wchar_t* b,
                   int b_chars) noexcept;

// The key of a text under CompareStringW with NORM_IGNORECASE: two texts have
// the same key exactly when that comparison finds them equal (the same case
// folding), so names can be looked up in a hash table instead of compared one
// by one. False when the text is not valid wide text.
bool win32_nocase_key(std::wstring_view text, std::wstring& key);
