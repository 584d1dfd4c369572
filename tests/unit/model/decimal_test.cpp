// Tests of model/decimal.h.
#include "model/decimal.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

// '.' is the decimal mark and ',' the grouping mark, as "1,234.5" reading as 1234.5 shows.
constexpr ole_number_marks server{'.', ','};

// The text a decimal read from `text` prints as; "-" when it is none.
std::string decimal_text(std::string_view text)
{
    // Both parsing and conversion to the 96-bit decimal must succeed; a failure in either step
    // prints as "-".
    ole_exact exact;
    ole_decimal d;
    if (!ole_parse_number(text, server, exact) || !ole_decimal_of(exact, d))
        return "-";
    return ole_fixed_text(ole_exact_of(d));
}

} // namespace

// What a DECIMAL column's value becomes: 28 digits kept exactly, more
// decimals rounded half to even, a whole part beyond 96 bits refused.
TEST(OleDecimal, ReadsAndPrintsExactly)
{
    using namespace std::string_view_literals;
    // 79228162514264337593543950335 is 2^96-1, the largest magnitude kept, and one more is
    // refused. A 5 in the 29th decimal rounds half to even: down to 0 after a 0, up to ...2 after
    // a 1. Twenty-eight nines after "9." round up to 10. Brackets and a trailing minus both mean
    // negative. &H reads hex and &o reads octal.
    const struct {
        std::string_view text;
        const char* printed;
    } cases[] = {
        {"123.45", "123.45"},
        {"-0.05", "-0.05"},
        {"12.50", "12.5"},
        {"-0", "0"},
        {"79228162514264337593543950335", "79228162514264337593543950335"},
        {"79228162514264337593543950336", "-"},
        {"0.00000000000000000000000000005", "0"},
        {"0.00000000000000000000000000015", "0.0000000000000000000000000002"},
        {"9.9999999999999999999999999999", "10"},
        {"1.2345678901234567890123456789", "1.2345678901234567890123456789"},
        {"1,234.5", "1234.5"},
        {"(12)", "-12"},
        {"12-", "-12"},
        {"+-12", "-"},
        {" 7 ", "7"},
        {"1e3", "1000"},
        {"2.5E-2", "0.025"},
        {"&H1F", "31"},
        {"&o17", "15"},
        {"&H", "-"},
        {"", "-"},
        {"1.2.3", "-"},
        {"12abc", "-"},
        {"5\0"
         "9"sv,
         "5"}, // a text ends at its first NUL
    };
    for (const auto& c : cases)
        EXPECT_EQ(decimal_text(c.text), c.printed) << c.text;
}

TEST(OleDecimal, RoundsHalfToEvenOnTheExactValue)
{
    // scaled is the magnitude of value × 10^scale, rounded half to even. For example, 1.23455 at
    // scale 4 is 12345.5, which goes to the even 12346, and 1.23445 is 12344.5, which stays 12344.
    // -2.5 gives 2: the sign is not part of mag.
    const struct {
        const char* text;
        int scale;
        unsigned long long scaled;
    } cases[] = {
        {"2.5", 0, 2},     {"3.5", 0, 4},         {"2.51", 0, 3},        {"-2.5", 0, 2},
        {"0.49999", 0, 0}, {"1.23455", 4, 12346}, {"1.23445", 4, 12344}, {"7", 4, 70000},
    };
    for (const auto& c : cases) {
        ole_exact exact;
        ASSERT_TRUE(ole_parse_number(c.text, server, exact)) << c.text;
        ole_u128 mag = 0;
        ASSERT_TRUE(ole_scaled_integer(exact, c.scale, mag)) << c.text;
        EXPECT_EQ(static_cast<unsigned long long>(mag), c.scaled) << c.text;
    }
    ole_exact big;
    ASSERT_TRUE(ole_parse_number("1e40", server, big));
    ole_u128 mag = 0;
    // 1e40 has 41 digits, more than the 38 the 128-bit magnitude is checked against here, so the
    // scaling fails.
    EXPECT_FALSE(ole_scaled_integer(big, 0, mag)) << "beyond 38 digits";
}

// A real becomes a decimal through the digits it is good for: 0.1 is 0.1.
TEST(OleDecimal, RealsThroughTheirDigits)
{
    ole_decimal d;
    // The double goes through 15 significant digits, so 0.1 becomes exactly 0.1 and 1/3 becomes
    // fifteen 3s. ole_small_decimal_double then turns that decimal back into the nearest double of
    // the same text.
    ASSERT_TRUE(ole_decimal_of(ole_exact_of_double(0.1, 15), d));
    EXPECT_EQ(ole_fixed_text(ole_exact_of(d)), "0.1");
    ASSERT_TRUE(ole_decimal_of(ole_exact_of_double(1.0 / 3, 15), d));
    EXPECT_EQ(ole_fixed_text(ole_exact_of(d)), "0.333333333333333");
    double back = 0;
    ASSERT_TRUE(ole_small_decimal_double(d, back));
    EXPECT_EQ(back, 0.333333333333333);
    EXPECT_EQ(ole_real_text(1.5e20, 15), "1.5E+20");
    // 0.0001 still prints in plain form, while 0.00001 switches to exponent form. The third
    // argument sets the decimal mark.
    EXPECT_EQ(ole_real_text(0.0001, 15), "0.0001");
    EXPECT_EQ(ole_real_text(0.00001, 15), "1E-05");
    EXPECT_EQ(ole_real_text(-2.5, 7, ','), "-2,5");
    EXPECT_EQ(ole_real_text(0.0, 15), "0");
}
