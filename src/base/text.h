// String and code-page functions, and the program's own path.
// Layer base; it uses no other layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Decimal text of a number, as std::to_string gives it, in UTF-16.
template <class T>
std::u16string tk_to_u16string(T value)
{
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// Code pages. "ansi" is the locale's code page (UTF-8 in the C/POSIX
// locale). Text that does not fit the target is substituted (U+FFFD into
// UTF-16 and UTF-8 text, '?' into a legacy code page), never cut.
std::u16string tk_ansi_to_u16(std::string_view text);
std::string tk_u16_to_ansi(std::u16string_view text);
std::u16string tk_utf8_to_u16(std::string_view text);
// False when the text is not valid UTF-8 (out then holds nothing useful).
bool tk_utf8_to_u16_exact(std::string_view text, std::u16string& out);
std::string tk_u16_to_utf8(std::u16string_view text);
std::string tk_ansi_to_utf8(std::string_view text);
std::string tk_utf8_to_ansi(std::string_view text);
// Strict form for file names: false when some character cannot be
// represented in the locale's code page (a substituted name would be
// another file).
bool tk_u16_to_ansi_exact(std::u16string_view text, std::string& out);

// Letter case ignored by one rule in every locale (Unicode default folding):
// <0, 0, >0. Used for lookups of tables, fields and indexes by name.
int tk_compare_nocase(std::u16string_view a, std::u16string_view b);
inline bool tk_equal_nocase(std::u16string_view a, std::u16string_view b) { return tk_compare_nocase(a, b) == 0; }
// A text's key for lookups that ignore letter case: two texts have the same
// key exactly when tk_equal_nocase finds them equal.
std::u16string tk_nocase_key(std::u16string_view text);

// Trimming: only the space character (32) counts.
std::string tk_trim_left(std::string text);
std::u16string tk_trim_left(std::u16string text);
std::u16string tk_trim_right(std::u16string text);
std::string tk_trim_right(std::string text);
std::string tk_trim(std::string text);
std::u16string tk_trim(std::u16string text);

// A name or a server's text as it may go to a console or a log: control
// characters (C0, DEL, and C1 in UTF-8 or UTF-16 text) become "\xHH", so a
// table name can neither start a line of its own nor send terminal escapes.
std::string tk_printable(std::string_view text);
std::u16string tk_printable(std::u16string_view text);

// Each byte as two uppercase hex digits into out, which holds at least
// 2 * size + 1 characters, then a terminator. A missing out is an internal
// error.
void tk_hex(const void* data, std::size_t size, char* out);
std::string tk_hex(const void* data, std::size_t size);

// The program's own file (from the system, at most the platform's path
// limit; a failure is an internal error), its folder with a trailing '/',
// and its path with another extension (".log", ".chm").
std::string tk_get_program_path();
std::string tk_get_program_folder();
std::string tk_get_program_path_ext(const std::string& extension);
