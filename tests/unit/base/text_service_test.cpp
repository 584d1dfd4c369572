// The text service: the edge cases every converting caller relies on.
#include "base/text_service.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

constexpr auto substitute = win32_text_errors::substitute;
constexpr auto fail = win32_text_errors::fail;
using status = win32_text_status;

// Each case starts from "old" so the test shows the output is replaced, not appended to. With
// substitute the status is always ok. The overlong pair and the encoded surrogate give one
// replacement per byte, two and three respectively.
TEST(win32_text, invalid_utf8_becomes_one_replacement_per_bad_sequence_or_fails)
{
    const struct {
        const char* what;
        std::string in;
        std::u16string substituted;
    } cases[] = {
        {"a byte that starts nothing",
         "a\xFF"
         "b",
         u"a\uFFFDb"},
        {"a sequence cut at the end", "a\xC3", u"a\uFFFD"},
        {"an overlong form of '/'", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"an encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"an embedded NUL is a character", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const auto& c : cases) {
        std::u16string out = u"old";
        EXPECT_EQ(win32_utf8_to_utf16(c.in, out, substitute), status::ok) << c.what;
        EXPECT_EQ(out, c.substituted) << c.what;
        // A case counts as valid when its expected substituted text holds no U+FFFD. Invalid cases
        // must then fail under fail and leave the output empty.
        const bool valid = c.substituted.find(u'\uFFFD') == std::u16string::npos;
        out = u"old";
        EXPECT_EQ(win32_utf8_to_utf16(c.in, out, fail), valid ? status::ok : status::invalid) << c.what;
        if (!valid) {
            EXPECT_TRUE(out.empty()) << c.what;
        }
    }
}

TEST(win32_text, unpaired_surrogates_are_replaced_or_refused_in_every_direction)
{
    // One string has a high surrogate with nothing after it and the other a low surrogate with
    // nothing before it. Both must be replaced under substitute, giving the UTF-8 form of U+FFFD,
    // and refused under fail, including when encoding to a code page.
    const std::u16string lone_high{u'x', static_cast<char16_t>(0xD800)};
    const std::u16string lone_low{static_cast<char16_t>(0xDC00), u'y'};
    for (const std::u16string& in : {lone_high, lone_low}) {
        std::string utf8;
        EXPECT_EQ(win32_utf16_to_utf8(in, utf8, substitute), status::ok);
        EXPECT_NE(utf8.find("\xEF\xBF\xBD"), std::string::npos);
        EXPECT_EQ(win32_utf16_to_utf8(in, utf8, fail), status::invalid);
        EXPECT_TRUE(utf8.empty());

        std::string narrow;
        EXPECT_EQ(win32_encode_code_page("windows-1252", in, narrow, fail), status::invalid);
    }
    // A pair is one character, kept whole.
    std::string utf8;
    // A valid pair forms one character outside the BMP and becomes a single four-byte UTF-8
    // sequence.
    ASSERT_EQ(win32_utf16_to_utf8(u"\U0001D11E", utf8, fail), status::ok);
    EXPECT_EQ(utf8, "\xF0\x9D\x84\x9E");
}

TEST(win32_text, an_unknown_code_page_is_reported_as_such_with_empty_output)
{
    // In both error modes an unknown name gives its own status, distinct from invalid, and clears
    // output that held text before.
    for (const win32_text_errors errors : {substitute, fail}) {
        std::u16string wide = u"old";
        EXPECT_EQ(win32_decode_code_page("windows-9999", "abc", wide, errors), status::unknown_code_page);
        EXPECT_TRUE(wide.empty());
        std::string narrow = "old";
        EXPECT_EQ(win32_encode_code_page("no-such-charset", u"abc", narrow, errors), status::unknown_code_page);
        EXPECT_TRUE(narrow.empty());
    }
}

TEST(win32_text, a_character_the_code_page_lacks_becomes_a_question_mark_or_fails)
{
    std::string narrow;
    // In windows-1252 the e with acute becomes 0xE9 and the euro sign 0x80. The CJK character has
    // no byte there, so substitute writes '?'.
    ASSERT_EQ(win32_encode_code_page(win32_windows_code_page(1252), u"\u00E9\u20AC\u65E5", narrow, substitute),
              status::ok);
    EXPECT_EQ(narrow, "\xE9\x80?");
    EXPECT_EQ(win32_encode_code_page("windows-1252", u"\u65E5", narrow, fail), status::invalid);
    EXPECT_TRUE(narrow.empty());
    // The same character in a code page that has it.
    ASSERT_EQ(win32_encode_code_page("windows-1251", u"\u0416", narrow, fail), status::ok);
    EXPECT_EQ(narrow, "\xC6");
}

TEST(win32_text, a_byte_the_code_page_does_not_define_is_replaced_or_refused)
{
    // 0xD2 has no character in windows-1253 (Greek).
    std::u16string wide;
    ASSERT_EQ(win32_decode_code_page("windows-1253",
                                     "a\xD2"
                                     "b",
                                     wide, substitute),
              status::ok);
    ASSERT_EQ(wide.size(), 3u);
    EXPECT_EQ(wide[0], u'a');
    // The replacement depends on the converter, so either U+FFFD or U+001A is accepted. The output
    // length still stays at three, one unit per input byte.
    EXPECT_TRUE(wide[1] == u'\uFFFD' || wide[1] == u'\x1A') << static_cast<int>(wide[1]);
    EXPECT_EQ(wide[2], u'b');
    EXPECT_EQ(win32_decode_code_page("windows-1253",
                                     "a\xD2"
                                     "b",
                                     wide, fail),
              status::invalid);
    EXPECT_TRUE(wide.empty());
}

TEST(win32_text, output_longer_than_the_first_guess_is_converted_whole)
{
    // GB18030 takes four bytes for a character outside the BMP: more than
    // two bytes per UTF-16 unit.
    std::u16string text;
    // 1000 characters, each a surrogate pair, take 4000 bytes in GB18030, twice the UTF-16 unit
    // count. The round trip must give the text back unchanged.
    for (int i = 0; i < 1000; ++i)
        text += u"\U0001F600";
    std::string narrow;
    ASSERT_EQ(win32_encode_code_page("GB18030", text, narrow, fail), status::ok);
    EXPECT_EQ(narrow.size(), 4000u);
    std::u16string back;
    ASSERT_EQ(win32_decode_code_page("GB18030", narrow, back, fail), status::ok);
    EXPECT_EQ(back, text);
}

TEST(win32_text, conversions_from_several_threads_give_each_its_own_result)
{
    // The converters are shared; each thread must see only its own text.
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    // Each thread converts its own letter, U+00C0 plus its index, 200 times. It counts mismatches
    // only in its own slot of wrong, so the threads never write the same element.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &wrong] {
            const std::u16string text(50, static_cast<char16_t>(u'\u00C0' + t));
            for (int i = 0; i < 200; ++i) {
                std::string narrow;
                std::u16string back;
                if (win32_encode_code_page("windows-1252", text, narrow, fail) != status::ok ||
                    win32_decode_code_page("windows-1252", narrow, back, fail) != status::ok || back != text)
                    ++wrong[static_cast<std::size_t>(t)];
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    // Every thread must finish with zero mismatches.
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

} // namespace
