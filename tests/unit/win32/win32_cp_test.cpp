/*
 * Tests the code-page layer: in the C locale the ANSI code page is UTF-8, UTF-8 round-trips
 * through wide strings, bad input is replaced with U+FFFD or refused depending on the strict flag,
 * code page 1252 maps and substitutes, Windows-style sizes and terminators hold, and
 * CompareStringW folds case fully.
 */
#include "platform/win32/win32_cp.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <string>

namespace {

class win32_cp : public ::testing::Test {
protected:
    // Each test starts from the C locale, which the CP_ACP checks rely on.
    void SetUp() override { std::setlocale(LC_ALL, "C"); }
};

} // namespace

TEST_F(win32_cp, c_locale_counts_as_utf8)
{
    EXPECT_EQ(win32_codepage_name(CP_ACP), "UTF-8");
    EXPECT_EQ(GetACP(), CP_UTF8);
}

TEST_F(win32_cp, utf8_round_trip)
{
    const struct {
        const char* utf8;
        std::wstring wide;
    } cases[] = {
        {"", L""},
        {"plain", L"plain"},
        {"Gr\xC3\xBC\xC3\x9F" "e", L"Gr\u00FC\u00DFe"},
        {"\xE2\x82\xAC 5", L"\u20AC 5"},
        {"\xF0\x9D\x84\x9E", L"\U0001D11E"}, // outside the BMP: one wchar_t, a pair in UTF-16
        {"\xE6\x97\xA5\xE6\x9C\xAC", L"\u65E5\u672C"},
    };
    // Each case goes to wide, back to UTF-8 and to CP_ACP; both narrow results must equal the
    // input bytes.
    for (const auto& c : cases) {
        std::wstring wide;
        ASSERT_TRUE(win32_narrow_to_wide(CP_UTF8, c.utf8, wide, true)) << c.utf8;
        EXPECT_EQ(wide, c.wide) << c.utf8;
        std::string back;
        ASSERT_TRUE(win32_wide_to_narrow(CP_UTF8, wide, back, true));
        EXPECT_EQ(back, c.utf8);
        // In the C locale the "ANSI" code page is UTF-8 too.
        std::string ansi;
        ASSERT_TRUE(win32_wide_to_narrow(CP_ACP, wide, ansi, true));
        EXPECT_EQ(ansi, c.utf8);
    }
}

TEST_F(win32_cp, invalid_input_is_substituted_or_refused)
{
    std::wstring wide;
    // The literal is split where a hex digit follows an escape, so the escape ends after two
    // digits; with strict off, each bad byte and the cut-off trailing lead byte become U+FFFD.
    EXPECT_TRUE(win32_narrow_to_wide(CP_UTF8, "a\xFF" "b\xC3", wide, false));
    EXPECT_EQ(wide, L"a\uFFFDb\uFFFD");
    // Strict mode fails with errno EILSEQ and clears the output, even though it still held the
    // previous result.
    EXPECT_FALSE(win32_narrow_to_wide(CP_UTF8, "a\xFF", wide, true));
    EXPECT_EQ(errno, EILSEQ);
    EXPECT_TRUE(wide.empty());

    // A lone surrogate or a value beyond Unicode cannot be encoded.
    const std::wstring bad{L'x', static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000)};
    std::string narrow;
    EXPECT_TRUE(win32_wide_to_narrow(CP_UTF8, bad, narrow, false));
    EXPECT_EQ(narrow, "x\xEF\xBF\xBD\xEF\xBF\xBD");
    // The same input is refused in strict mode.
    EXPECT_FALSE(win32_wide_to_narrow(CP_UTF8, bad, narrow, true));
}

TEST_F(win32_cp, legacy_code_page_maps_and_substitutes)
{
    std::wstring wide;
    ASSERT_TRUE(win32_narrow_to_wide(1252, "\x80\xE9", wide, true));
    EXPECT_EQ(wide, L"\u20AC\u00E9");

    char out[16];
    BOOL used_default = FALSE;
    // Without the error flag the character 1252 cannot hold becomes '?', used_default is set, and
    // the length 2 covers both characters.
    const int length = WideCharToMultiByte(1252, 0, L"\u00E9\u65E5", 2, out, sizeof out, nullptr,
                                           &used_default);
    ASSERT_EQ(length, 2);
    EXPECT_EQ(std::string(out, 2), "\xE9?");
    EXPECT_EQ(used_default, TRUE);
    // WC_ERR_INVALID_CHARS turns that substitution into a failure returning 0.
    EXPECT_EQ(WideCharToMultiByte(1252, WC_ERR_INVALID_CHARS, L"\u65E5", 1, out, sizeof out,
                                  nullptr, nullptr),
              0);
}

TEST_F(win32_cp, windows_shaped_sizes_and_terminators)
{
    // -1 counts the terminator; an output size of 0 asks for the size.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xC3\xA4x", -1, nullptr, 0), 3);
    wchar_t wide[3];
    // Three slots hold the two characters plus the terminator; the two-slot buffer below is too
    // small, so it returns 0 with ERANGE.
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xC3\xA4x", -1, wide, 3), 3);
    EXPECT_EQ(std::wstring(wide), L"\u00E4x");
    wchar_t small[2];
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xC3\xA4x", -1, small, 2), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERANGE));

    // 4 bytes are two for the first character, one for x and one terminator; with an explicit
    // length of 2 no terminator is counted, giving 3.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u00E4x", -1, nullptr, 0, nullptr, nullptr), 4);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u00E4x", 2, nullptr, 0, nullptr, nullptr), 3);
}

// Exact results follow code-point order, for example 'B' (0x42) before 'a' (0x61); ignoring case,
// U+00DF matches "SS", and a shorter prefix compares less.
TEST_F(win32_cp, compare_ignoring_case_uses_full_case_folding)
{
    const struct {
        const wchar_t* a;
        const wchar_t* b;
        int nocase;
        int exact;
    } cases[] = {
        {L"Stra\u00DFe", L"STRASSE", CSTR_EQUAL, CSTR_GREATER_THAN},
        {L"\u00C4rger", L"\u00E4RGER", CSTR_EQUAL, CSTR_LESS_THAN},
        {L"\u03A3\u039F\u03A6\u0399\u0391", L"\u03C3\u03BF\u03C6\u03B9\u03B1", CSTR_EQUAL,
         CSTR_LESS_THAN},
        {L"abc", L"ABD", CSTR_LESS_THAN, CSTR_GREATER_THAN},
        {L"B", L"a", CSTR_GREATER_THAN, CSTR_LESS_THAN},
        {L"", L"", CSTR_EQUAL, CSTR_EQUAL},
        {L"ab", L"AB\U0001D11E", CSTR_LESS_THAN, CSTR_GREATER_THAN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, c.a, -1, c.b, -1), c.nocase)
            << testing::PrintToString(std::wstring(c.a));
        EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, c.a, -1, c.b, -1), c.exact)
            << testing::PrintToString(std::wstring(c.a));
    }
    // Explicit lengths stop before the terminator.
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, L"abX", 2, L"ABY", 2), CSTR_EQUAL);
    // A null string is a failure, 0, not one of the CSTR_ results.
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, nullptr, -1, L"a", -1), 0);
}
