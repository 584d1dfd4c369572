// Text conversion for the whole program: UTF-8, UTF-16 and the code pages
// ICU knows, with one cache of ICU converters. The program's own text is
// UTF-16; the server's UTF-8, the locale's file names and console, the
// Excel driver's BIFF5 code pages all convert through here.
//
// Text that cannot be converted (ill-formed UTF-8, an unpaired surrogate, a
// value beyond Unicode, a byte the code page does not define, a character it
// lacks) is either substituted or makes the call fail, as the caller asks.
// Substitutes: U+FFFD when decoding into UTF-16 and when
// encoding into UTF-8; '?' when encoding into another code page. On failure
// the output is empty.
//
// Code pages are named as ICU names them: "UTF-8", "windows-1252",
// "ISO-8859-2", ... (win32_windows_code_page gives the name of a Windows
// code page number). Every function may be called from any thread.
// Layer base; it uses no other layer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class win32_text_status {
    ok,
    invalid, // the text cannot be converted without loss (strict)
    unknown_code_page, // ICU has no converter of that name
};

enum class win32_text_errors {
    substitute, // what cannot be converted becomes the substitute
    fail, // what cannot be converted fails the call
};

win32_text_status win32_utf8_to_utf16(std::string_view in, std::u16string& out, win32_text_errors errors);
win32_text_status win32_utf16_to_utf8(std::u16string_view in, std::string& out, win32_text_errors errors);

// Bytes in the named code page to UTF-16, and back.
win32_text_status win32_decode_code_page(std::string_view code_page, std::string_view in, std::u16string& out,
                                         win32_text_errors errors);
win32_text_status win32_encode_code_page(std::string_view code_page, std::u16string_view in, std::string& out,
                                         win32_text_errors errors);

// The ICU name of Windows code page `number` ("windows-1252").
std::string win32_windows_code_page(std::uint16_t number);
