/*
 * Checks the BSTR layer: allocation with an explicit length, the byte and character counts, the
 * hidden NUL after the text, reallocation, the unique_bstr owner, and conversion between UTF-16
 * BSTRs and wide strings. Each test builds strings with the Sys* functions and reads them back
 * through the length functions, indexing and bstr_to_wstring. The stored length, not the first
 * NUL, decides where the text ends.
 */
#include "platform/oleaut/oleaut.h"

#include <gtest/gtest.h>

TEST(OleautBstr, KeepsExplicitLengthAndEmbeddedNuls)
{
    const char16_t text[] = {u'a', 0, u'b', u'c'};
    unique_bstr b(SysAllocStringLen(text, 4));
    ASSERT_TRUE(b);
    EXPECT_EQ(SysStringLen(b.get()), 4u);
    EXPECT_EQ(SysStringByteLen(b.get()), 8u);
    EXPECT_EQ(b.get()[2], u'b');
    // Index 4 is one past the four-unit length and can still be read, because the allocation keeps
    // a NUL there.
    EXPECT_EQ(b.get()[4], 0) << "a BSTR ends in a NUL after its length";
    EXPECT_EQ(bstr_to_wstring(b.get()), std::wstring(L"a\0bc", 4));
}

TEST(OleautBstr, NullIsTheEmptyText)
{
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(bstr_to_wstring(nullptr), L"");
    // Freeing null does nothing, and allocating from a null source gives null, while an empty
    // source gives a real string of length zero.
    SysFreeString(nullptr);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    unique_bstr empty(SysAllocString(u""));
    ASSERT_TRUE(empty);
    EXPECT_EQ(SysStringLen(empty.get()), 0u);
}

TEST(OleautBstr, AllocWithoutSourceIsZeroed)
{
    unique_bstr b(SysAllocStringLen(nullptr, 3));
    ASSERT_TRUE(b);
    EXPECT_EQ(b.get()[0], 0);
    EXPECT_EQ(b.get()[2], 0);
    // Three bytes hold one whole UTF-16 unit, so the byte length stays 3 while the character
    // length is 3 / 2 = 1.
    unique_bstr odd(SysAllocStringByteLen("abc", 3));
    ASSERT_TRUE(odd);
    EXPECT_EQ(SysStringByteLen(odd.get()), 3u);
    EXPECT_EQ(SysStringLen(odd.get()), 1u);
}

TEST(OleautBstr, Reallocation)
{
    BSTR b = SysAllocString(u"first");
    ASSERT_TRUE(SysReAllocStringLen(&b, u"xy", 2));
    EXPECT_EQ(bstr_to_wstring(b), L"xy");
    ASSERT_TRUE(SysReAllocString(&b, u"longer text"));
    EXPECT_EQ(bstr_to_wstring(b), L"longer text");
    // Resized in place or moved, the text, its length and its NUL are right;
    // a source inside the old text (its own tail) is read before it goes.
    ASSERT_TRUE(SysReAllocStringLen(&b, u"a much longer text than before", 30));
    EXPECT_EQ(bstr_to_wstring(b), L"a much longer text than before");
    EXPECT_EQ(b[30], 0);
    // The source here points two units into b itself, so its text must be copied before the old
    // buffer is released.
    ASSERT_TRUE(SysReAllocStringLen(&b, b + 2, 4));
    EXPECT_EQ(bstr_to_wstring(b), L"much");
    EXPECT_EQ(b[4], 0);
    ASSERT_TRUE(SysReAllocStringLen(&b, nullptr, 3));
    EXPECT_EQ(SysStringLen(b), 3u);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[3], 0);
    SysFreeString(b);
}

TEST(OleautBstr, WideTextRoundTripsThroughSurrogatePairs)
{
    const std::wstring text = L"A\u00E9\U0001F600z";
    unique_bstr b(bstr_from_wstring(text));
    ASSERT_TRUE(b);
    EXPECT_EQ(SysStringLen(b.get()), 5u) << "U+1F600 takes two UTF-16 units";
    // U+1F600 becomes the surrogate pair D83D DE00 at positions 2 and 3, and the round trip gives
    // back the same wide string.
    EXPECT_EQ(b.get()[2], 0xD83D);
    EXPECT_EQ(b.get()[3], 0xDE00);
    EXPECT_EQ(bstr_to_wstring(b.get()), text);
}

TEST(OleautBstr, LoneSurrogatesAndNonCharacters)
{
    const char16_t lone[] = {0xDC00, u'x', 0xD800};
    // Unpaired surrogates pass through unchanged, while a value above U+10FFFF cannot be written
    // in UTF-16 and becomes U+FFFD.
    EXPECT_EQ(olestr_to_wstring(lone, 3), (std::wstring{wchar_t(0xDC00), L'x', wchar_t(0xD800)}));
    const std::wstring bad{wchar_t(0x110000)};
    EXPECT_EQ(wstring_to_u16(bad), u"\uFFFD");
}
