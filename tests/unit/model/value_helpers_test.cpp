// Tests of model/value_helpers.h.
#include "model/value_helpers.h"

#include <gtest/gtest.h>

// ole_type_exception is a tk_exception with a fixed message, code 0 and fatal level.
TEST(OleMisc, TypeExceptionIsAFatalToolkitException)
{
    const ole_type_exception e;
    const tk_exception& base = e;
    EXPECT_EQ(base.message(), "The operating type is not supported yet");
    EXPECT_EQ(base.code(), 0);
    EXPECT_EQ(base.level(), tk_level_fatal);
}

// The ole_leading_* parsers skip leading blanks and read the number prefix, ignoring what follows
// it. On failure they write 0 to the output, as the resets of -1 and 1 show.
TEST(OleMisc, LeadingNumbers)
{
    long long i = -1;
    EXPECT_TRUE(ole_leading_integer("  -42abc", i));
    EXPECT_EQ(i, -42);
    EXPECT_TRUE(ole_leading_integer("-9223372036854775808", i));
    EXPECT_EQ(i, INT64_MIN);
    // One past INT64_MAX is refused instead of wrapping around.
    EXPECT_FALSE(ole_leading_integer("9223372036854775808", i));
    EXPECT_EQ(i, 0);
    // The sign must touch the digits: "- 1" gives no number.
    EXPECT_FALSE(ole_leading_integer("- 1", i));
    unsigned long long u = 1;
    EXPECT_TRUE(ole_leading_unsigned("+18446744073709551615", u));
    EXPECT_EQ(u, UINT64_MAX);
    // The unsigned parser refuses a minus sign rather than wrapping "-1" to UINT64_MAX.
    EXPECT_FALSE(ole_leading_unsigned("-1", u));
    EXPECT_EQ(u, 0u);
    double d = -1;
    EXPECT_TRUE(ole_leading_double(" 3.5e2xyz", d));
    EXPECT_EQ(d, 350.0);
    EXPECT_TRUE(ole_leading_double("-.5", d));
    EXPECT_EQ(d, -0.5);
    // Infinities, NaN and a literal that overflows to infinity are all refused, and d ends at 0.
    EXPECT_FALSE(ole_leading_double("inf", d)) << "no cell can hold it";
    EXPECT_FALSE(ole_leading_double("-nan", d));
    EXPECT_FALSE(ole_leading_double("1e999", d));
    EXPECT_EQ(d, 0.0);
}

TEST(OleMisc, HexTextIsCapped)
{
    const std::uint8_t bytes[] = {0x00, 0xAB, 0x7F};
    // The third argument caps the number of bytes printed, not characters: a cap of 2 gives
    // "0x00AB". Zero bytes give an empty string, without the "0x" prefix.
    EXPECT_EQ(ole_hex_text(bytes, 3, 100), "0x00AB7F");
    EXPECT_EQ(ole_hex_text(bytes, 3, 2), "0x00AB");
    EXPECT_EQ(ole_hex_text(bytes, 0, 2), "");
}

TEST(OleMisc, CommasBecomeDots) { EXPECT_EQ(ole_comma_to_dot("1,2,3"), "1.2.3"); }
