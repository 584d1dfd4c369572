// Tests of base/text.h.
#include "base/exceptions.h"
#include "base/text.h"

#include <gtest/gtest.h>

#include <clocale>

// Each case gives an input with its expected left, right and two-sided trims. Only the space
// character is trimmed, so "\ta\t " loses just its final space and its tabs stay as text. Every
// case then runs again on a UTF-16 copy, so the narrow and wide overloads must agree.
TEST(tk_trim, only_spaces_count)
{
    const struct {
        std::string text;
        std::string left;
        std::string right;
        std::string both;
    } cases[] = {
        {"", "", "", ""},
        {"   ", "", "", ""},
        {"  a b  ", "a b  ", "  a b", "a b"},
        {"\ta\t ", "\ta\t ", "\ta\t", "\ta\t"},
        {"x", "x", "x", "x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tk_trim_left(c.text), c.left) << '"' << c.text << '"';
        EXPECT_EQ(tk_trim_right(c.text), c.right) << '"' << c.text << '"';
        EXPECT_EQ(tk_trim(c.text), c.both) << '"' << c.text << '"';
        // Copying unit by unit widens each byte unchanged, which gives the same text only because
        // every case is plain ASCII.
        const std::u16string wide(c.text.begin(), c.text.end());
        EXPECT_EQ(tk_trim_left(wide), std::u16string(c.left.begin(), c.left.end()));
        EXPECT_EQ(tk_trim_right(wide), std::u16string(c.right.begin(), c.right.end()));
        EXPECT_EQ(tk_trim(wide), std::u16string(c.both.begin(), c.both.end()));
    }
}

TEST(tk_hex, two_uppercase_digits_per_byte)
{
    const unsigned char bytes[] = {0x00, 0x0A, 0xAB, 0xFF};
    // Two digits per byte plus the terminator: four bytes need nine chars, and EXPECT_STREQ relies
    // on the terminator being written.
    char out[2 * sizeof bytes + 1];
    tk_hex(bytes, sizeof bytes, out);
    EXPECT_STREQ(out, "000AABFF");
    EXPECT_EQ(tk_hex(bytes, 0), "");
    // A null buffer is refused with the internal-error exception instead of being written through.
    EXPECT_THROW(tk_hex(bytes, sizeof bytes, nullptr), tk_mail_assertion);
}

TEST(tk_code_pages, conversions_in_the_c_locale_are_utf8)
{
    // The conversions named ansi are checked in the C locale, where they must give exactly the
    // same bytes as the explicit UTF-8 conversions.
    std::setlocale(LC_ALL, "C");
    const std::string utf8 = "Gr\xC3\xBC\xC3\x9F"
                             "e \xE2\x82\xAC \xF0\x9D\x84\x9E";
    const std::u16string wide = u"Gr\u00FC\u00DFe \u20AC \U0001D11E";
    EXPECT_EQ(tk_utf8_to_u16(utf8), wide);
    EXPECT_EQ(tk_u16_to_utf8(wide), utf8);
    EXPECT_EQ(tk_ansi_to_u16(utf8), wide);
    EXPECT_EQ(tk_u16_to_ansi(wide), utf8);
    EXPECT_EQ(tk_ansi_to_utf8(utf8), utf8);
    // The byte 0xFF never occurs in UTF-8; it becomes one U+FFFD, and the "a" before it survives.
    EXPECT_EQ(tk_utf8_to_u16("a\xFF"), u"a\uFFFD");
    std::string exact;
    EXPECT_TRUE(tk_u16_to_ansi_exact(wide, exact));
    // A lone low surrogate has no UTF-8 encoding, so the exact variant returns false for it.
    EXPECT_FALSE(tk_u16_to_ansi_exact(std::u16string(1, static_cast<char16_t>(0xDC00)), exact));
}

TEST(tk_compare_nocase, ignores_case_only)
{
    EXPECT_EQ(tk_compare_nocase(u"Customers", u"CUSTOMERS"), 0);
    EXPECT_TRUE(tk_equal_nocase(u"\u00C4pfel", u"\u00E4PFEL"));
    EXPECT_LT(tk_compare_nocase(u"a", u"B"), 0);
    EXPECT_GT(tk_compare_nocase(u"orders2", u"ORDERS"), 0);
    // Folding does not turn ä into "ae", so these differ, while ß does fold to "ss" in the table
    // below.
    EXPECT_FALSE(tk_equal_nocase(u"ae", u"\u00E4"));

    // Full case folding, the same in every locale, in code point order (a
    // character beyond U+FFFF after every one below it).
    const struct {
        const char16_t* a;
        const char16_t* b;
        // Expected sign of the comparison. The fourth case checks code point order: U+1D11E is
        // stored as the pair D834 DD1E, whose first unit is below 0xFFFD, yet it must sort after
        // U+FFFD.
        int sign;
    } cases[] = {
        {u"Stra\u00DFe", u"STRASSE", 0},
        {u"\u03A3\u039F\u03A6\u0399\u0391", u"\u03C3\u03BF\u03C6\u03B9\u03B1", 0},
        {u"ab", u"AB\U0001D11E", -1},
        {u"\U0001D11E", u"\uFFFD", 1},
        {u"", u"", 0},
    };
    for (const auto& c : cases) {
        const int order = tk_compare_nocase(c.a, c.b);
        // tk_compare_nocase may return any magnitude, so only its sign is checked, reduced to -1,
        // 0 or 1 by the two comparisons. Keys must be equal exactly for the pairs that compare
        // equal.
        EXPECT_EQ((order > 0) - (order < 0), c.sign) << testing::PrintToString(std::u16string(c.a));
        EXPECT_EQ(tk_nocase_key(c.a) == tk_nocase_key(c.b), c.sign == 0);
    }
}

// The folder keeps its trailing slash, so folder plus file name gives the path back.
TEST(tk_program_path, names_the_running_test)
{
    const std::string path = tk_get_program_path();
    EXPECT_EQ(path.front(), '/');
    EXPECT_TRUE(path.ends_with("/text_test")) << path;
    EXPECT_EQ(tk_get_program_folder() + "text_test", path);
    EXPECT_EQ(tk_get_program_path_ext(".log"), path + ".log");
    // An extension given without its dot gets one added, the same result as passing ".chm".
    EXPECT_EQ(tk_get_program_path_ext("chm"), path + ".chm");
}

// Control characters of a name cannot start a line of their own or reach a
// terminal as escapes; everything else stays as it is.
TEST(tk_printable, escapes_control_characters_only)
{
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"orders", "orders"},
        {"a\nb", "a\\x0Ab"},
        {"\x1b[31mred", "\\x1B[31mred"},
        {"tab\there\r", "tab\\x09here\\x0D"},
        {"del\x7f", "del\\x7F"},
        {"csi \xC2\x9B"
         "2J",
         "csi \\x9B2J"}, // U+009B in UTF-8
        {"Stra\xC3\x9F"
         "e",
         "Stra\xC3\x9F"
         "e"}, // U+00DF stays
        {"back\\slash", "back\\slash"},
    };
    // Control bytes appear as \x and two uppercase hex digits. The two-byte UTF-8 form of U+009B
    // becomes one escape of its code point, not of its bytes, while other non-ASCII text and the
    // backslash pass through unchanged.
    for (const auto& c : cases)
        EXPECT_EQ(tk_printable(c.text), c.shown) << c.shown;
    EXPECT_EQ(tk_printable(std::u16string(u"a\x1b\x9b\xdf")), u"a\\x1B\\x9B\xdf");
}

// Names looked up by key find exactly the names the comparison finds equal.
TEST(tk_nocase_key, same_key_exactly_when_equal_ignoring_case)
{
    const std::u16string names[] = {u"Orders",  u"ORDERS",  u"orders",  u"Straße", u"STRASSE", u"strasse", u"Ünïcødé",
                                    u"üNÏCØDÉ", u"Σίσυφος", u"ΣΊΣΥΦΟΣ", u"a_b",    u"a b",     u""};
    // All 169 ordered pairs, each name with itself included, must give equal keys exactly when
    // tk_equal_nocase says equal; "a_b" against "a b" and the empty name check that different
    // names do not share a key.
    for (const std::u16string& a : names)
        for (const std::u16string& b : names)
            EXPECT_EQ(tk_nocase_key(a) == tk_nocase_key(b), tk_equal_nocase(a, b))
                << testing::PrintToString(a) << " " << testing::PrintToString(b);
}
