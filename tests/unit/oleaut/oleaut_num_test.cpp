/*
 * Checks the numeric conversions among text, currency, DECIMAL, double and integers. Currency is a
 * 64-bit integer scaled by 10000, and DECIMAL is a 96-bit magnitude with a sign and a power-of-ten
 * scale. The tests pin their limits, the overflow errors, and rounding half to even wherever
 * digits are dropped. Text values pass through VarDecFromStr and VarBstrFromDec via the dec and
 * dec_text helpers, and the path from DECIMAL to double is checked against a reference built from
 * the exact digits.
 */
#include "platform/oleaut/oleaut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Takes ownership of b: it copies the counted text and then frees it, so callers pass a fresh BSTR
// and must not use it afterwards.
std::u16string bstr_text(BSTR b)
{
    std::u16string s(b, SysStringLen(b));
    SysFreeString(b);
    return s;
}

// Reads under locale 1033. If reading fails, the EXPECT reports it without stopping the test, and
// a zeroed DECIMAL is returned.
DECIMAL dec(const char16_t* text)
{
    DECIMAL d{};
    EXPECT_EQ(VarDecFromStr(text, 1033, 0, &d), S_OK) << "reading a test value";
    return d;
}

std::u16string dec_text(const DECIMAL& d)
{
    BSTR b = nullptr;
    EXPECT_EQ(VarBstrFromDec(&d, 1033, 0, &b), S_OK);
    return bstr_text(b);
}

} // namespace

// Currency holds four decimal places in 64 bits: from -922337203685477.5808
// to 922337203685477.5807, rounding half to even at the fourth place.
TEST(OleautCurrency, FromTextLimitsAndRounding)
{
    // Half to even at the fourth place: 1.00005 is 10000.5 units and goes to the even 10000,
    // 1.00015 is 10001.5 and goes to 10002, and any nonzero digit past the tie, as in 1.000050001,
    // rounds up. At the top, ...58074 rounds down to INT64_MAX, while ...58075 is a tie whose even
    // neighbour ...5808 no longer fits.
    struct {
        const char16_t* text;
        HRESULT hr;
        LONGLONG value;
    } const cases[] = {
        {u"922337203685477.5807", S_OK, INT64_MAX},
        {u"-922337203685477.5808", S_OK, INT64_MIN},
        {u"922337203685477.5808", DISP_E_OVERFLOW, 0},
        {u"-922337203685477.5809", DISP_E_OVERFLOW, 0},
        {u"922337203685477.58074", S_OK, INT64_MAX},
        {u"922337203685477.58075", DISP_E_OVERFLOW, 0},
        {u"1.00005", S_OK, 10000},
        {u"1.00015", S_OK, 10002},
        {u"1.000050001", S_OK, 10001},
        {u"-1.00005", S_OK, -10000},
        {u"-1.00025", S_OK, -10002},
        {u"0.00004999", S_OK, 0},
        {u"12.5", S_OK, 125000},
        {u"1E-10", S_OK, 0},
        {u"1E300", DISP_E_OVERFLOW, 0},
        {u"12,5", S_OK, 1250000}, // en-US: the comma groups thousands
        {u"12.5.1", DISP_E_TYPEMISMATCH, 0},
        {u"", DISP_E_TYPEMISMATCH, 0},
        {u"$5", DISP_E_TYPEMISMATCH, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        // The output starts at -1, so a success that writes nothing is caught.
        CY cy{-1};
        ASSERT_EQ(VarCyFromStr(c.text, 1033, 0, &cy), c.hr);
        if (SUCCEEDED(c.hr)) {
            EXPECT_EQ(cy.int64, c.value);
        }
    }
}

TEST(OleautCurrency, ToAndFromOtherKinds)
{
    LONG l = 0;
    // 25000 units is 2.5 and rounds to the even 2; 35000 is 3.5 and rounds to 4.
    EXPECT_EQ(VarI4FromCy(CY{25000}, &l), S_OK);
    EXPECT_EQ(l, 2);
    EXPECT_EQ(VarI4FromCy(CY{35000}, &l), S_OK);
    EXPECT_EQ(l, 4);
    EXPECT_EQ(VarI4FromCy(CY{INT64_MAX}, &l), DISP_E_OVERFLOW);
    double d = 0;
    EXPECT_EQ(VarR8FromCy(CY{-12345}, &d), S_OK);
    EXPECT_DOUBLE_EQ(d, -1.2345);
    CY cy{};
    EXPECT_EQ(VarCyFromR8(-2.5, &cy), S_OK);
    EXPECT_EQ(cy.int64, -25000);
    // 922337203685477 × 10000 still fits in 64 bits, but 922337203685478 × 10000 exceeds
    // INT64_MAX.
    EXPECT_EQ(VarCyFromI8(922337203685477, &cy), S_OK);
    EXPECT_EQ(cy.int64, 9223372036854770000);
    EXPECT_EQ(VarCyFromI8(922337203685478, &cy), DISP_E_OVERFLOW);
    BSTR b = nullptr;
    ASSERT_EQ(VarBstrFromCy(CY{10000}, 1033, 0, &b), S_OK);
    EXPECT_EQ(bstr_text(b), u"1");
    // Locale 1031 writes a decimal comma, and all four places are kept: -15 units prints as
    // -0,0015.
    ASSERT_EQ(VarBstrFromCy(CY{-15}, 1031, 0, &b), S_OK);
    EXPECT_EQ(bstr_text(b), u"-0,0015");
}

// DECIMAL: a 96-bit mantissa (up to 79228162514264337593543950335) and a
// scale of 0..28.
TEST(OleautDecimal, FromTextKeepsScaleAndLimits)
{
    // The largest mantissa, 2^96 - 1, fits at scale 0, and one more overflows. Fraction digits
    // past 28 are rounded away, ties to even. When 29 significant digits exceed 2^96 - 1, the last
    // fraction digit is dropped with rounding: 7922816251426433759354395033.6 becomes ...034 at
    // scale 27. "-0" loses its sign.
    struct {
        const char16_t* text;
        HRESULT hr;
        ULONG hi;
        ULONGLONG lo;
        int scale;
        bool neg;
    } const cases[] = {
        {u"1.50", S_OK, 0, 150, 2, false},
        {u"-0.05", S_OK, 0, 5, 2, true},
        {u"-0", S_OK, 0, 0, 0, false},
        {u"79228162514264337593543950335", S_OK, 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 0, false},
        {u"-79228162514264337593543950335", S_OK, 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 0, true},
        {u"79228162514264337593543950336", DISP_E_OVERFLOW, 0, 0, 0, false},
        {u"0.0000000000000000000000000001", S_OK, 0, 1, 28, false},
        {u"0.00000000000000000000000000005", S_OK, 0, 0, 28, false},  // half: to the even 0
        {u"0.00000000000000000000000000015", S_OK, 0, 2, 28, false},  // half: to the even 2
        {u"0.00000000000000000000000000025", S_OK, 0, 2, 28, false},
        // 29 significant digits beyond 96 bits: one fraction digit goes, rounded.
        {u"7.9228162514264337593543950335", S_OK, 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 28, false},
        {u"7.9228162514264337593543950336", S_OK, 0x19999999, 0x999999999999999A, 27, false},
        {u"1e28", S_OK, 0x204FCE5E, 0x3E25026110000000, 0, false},
        {u"1e29", DISP_E_OVERFLOW, 0, 0, 0, false},
        {u"1.5e-3", S_OK, 0, 15, 4, false},
        {u"x", DISP_E_TYPEMISMATCH, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        DECIMAL d{};
        ASSERT_EQ(VarDecFromStr(c.text, 1033, 0, &d), c.hr);
        if (FAILED(c.hr))
            continue;
        EXPECT_EQ(d.Hi32, c.hi);
        EXPECT_EQ(d.Lo64, c.lo);
        EXPECT_EQ(d.scale, c.scale);
        EXPECT_EQ(d.sign, c.neg ? DECIMAL_NEG : 0);
    }
}

TEST(OleautDecimal, PrintsWithoutTrailingZeros)
{
    // Printing trims trailing fraction zeros, so 1.50 stored at scale 2 prints as 1.5, while the
    // zeros of the integer 100 stay.
    EXPECT_EQ(dec_text(dec(u"1.50")), u"1.5");
    EXPECT_EQ(dec_text(dec(u"-0.05")), u"-0.05");
    EXPECT_EQ(dec_text(dec(u"100")), u"100");
    EXPECT_EQ(dec_text(dec(u"0.0000000000000000000000000001")), u"0.0000000000000000000000000001");
    EXPECT_EQ(dec_text(dec(u"-79228162514264337593543950335")), u"-79228162514264337593543950335");
    BSTR b = nullptr;
    const DECIMAL d = dec(u"2.25");
    // Locale 1036 prints a decimal comma.
    ASSERT_EQ(VarBstrFromDec(&d, 1036, 0, &b), S_OK);
    EXPECT_EQ(bstr_text(b), u"2,25");
    DECIMAL bad = d;
    // Scale 29 is outside the range 0..28, so formatting refuses it with E_INVALIDARG.
    bad.scale = 29;
    EXPECT_EQ(VarBstrFromDec(&bad, 1033, 0, &b), E_INVALIDARG);
}

TEST(OleautDecimal, ToIntegerRoundsHalfToEven)
{
    // Ties go to the even integer for either sign: -2.5 gives -2 and -3.5 gives -4, while
    // 2.5000000001 lies past the tie and gives 3. At the limits, 2147483647.5 rounds to
    // 2147483648, past LONG, while -2147483648.5 rounds to the even -2147483648, which fits.
    struct {
        const char16_t* text;
        HRESULT hr;
        LONG value;
    } const cases[] = {
        {u"0.5", S_OK, 0},       {u"1.5", S_OK, 2},   {u"2.5", S_OK, 2},
        {u"-2.5", S_OK, -2},     {u"-3.5", S_OK, -4}, {u"2.5000000001", S_OK, 3},
        {u"2147483647.4999", S_OK, 2147483647},       {u"2147483647.5", DISP_E_OVERFLOW, 0},
        {u"-2147483648.5", S_OK, INT32_MIN},           {u"-2147483649", DISP_E_OVERFLOW, 0},
        {u"79228162514264337593543950335", DISP_E_OVERFLOW, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        const DECIMAL d = dec(c.text);
        LONG l = -99;
        ASSERT_EQ(VarI4FromDec(&d, &l), c.hr);
        if (SUCCEEDED(c.hr)) {
            EXPECT_EQ(l, c.value);
        }
    }
    LONGLONG ll = 0;
    // -9223372036854775808.4 rounds to INT64_MIN, whose magnitude has no positive 64-bit
    // counterpart.
    const DECIMAL big = dec(u"-9223372036854775808.4");
    ASSERT_EQ(VarI8FromDec(&big, &ll), S_OK);
    EXPECT_EQ(ll, INT64_MIN);
}

TEST(OleautDecimal, CurrencyBothWays)
{
    DECIMAL d{};
    // The currency units map straight onto a DECIMAL: their magnitude becomes the mantissa at
    // scale 4, the sign goes into sign, and wReserved stays 0.
    ASSERT_EQ(VarDecFromCy(CY{-123456}, &d), S_OK);
    EXPECT_EQ(d.scale, 4);
    EXPECT_EQ(d.sign, DECIMAL_NEG);
    EXPECT_EQ(d.Lo64, 123456u);
    EXPECT_EQ(d.wReserved, 0);
    EXPECT_EQ(dec_text(d), u"-12.3456");
    // The magnitude of INT64_MIN, 9223372036854775808, has no positive int64, yet it fits the
    // DECIMAL mantissa.
    ASSERT_EQ(VarDecFromCy(CY{INT64_MIN}, &d), S_OK);
    EXPECT_EQ(dec_text(d), u"-922337203685477.5808");

    CY cy{};
    // 1.23445 is 12344.5 units, a tie that goes to the even 12344; 1.23455 is 12345.5 and goes to
    // 12346.
    const DECIMAL tie = dec(u"1.23445");
    ASSERT_EQ(VarCyFromDec(&tie, &cy), S_OK);
    EXPECT_EQ(cy.int64, 12344);
    const DECIMAL tie_up = dec(u"1.23455");
    ASSERT_EQ(VarCyFromDec(&tie_up, &cy), S_OK);
    EXPECT_EQ(cy.int64, 12346);
    // 922337203685478 is past the currency maximum of 922337203685477.5807.
    const DECIMAL huge = dec(u"922337203685478");
    EXPECT_EQ(VarCyFromDec(&huge, &cy), DISP_E_OVERFLOW);
}

TEST(OleautDecimal, FloatingPointGoesThroughItsDigits)
{
    DECIMAL d{};
    // The double is converted through its decimal digits rather than its exact binary value, which
    // has many more digits; so 0.1 prints as 0.1.
    ASSERT_EQ(VarDecFromR8(0.1, &d), S_OK);
    EXPECT_EQ(dec_text(d), u"0.1");
    ASSERT_EQ(VarDecFromR8(-1234.5678, &d), S_OK);
    EXPECT_EQ(dec_text(d), u"-1234.5678");
    // 1e30 is past the DECIMAL maximum of about 7.9e28.
    ASSERT_EQ(VarDecFromR8(1e30, &d), DISP_E_OVERFLOW);
    double r = 0;
    // The 28 threes round to the same double as 1.0 / 3.0.
    const DECIMAL third = dec(u"0.3333333333333333333333333333");
    ASSERT_EQ(VarR8FromDec(&third, &r), S_OK);
    EXPECT_DOUBLE_EQ(r, 1.0 / 3.0);
    // Both 64-bit extremes fit the 96-bit mantissa at scale 0, including the magnitude of
    // INT64_MIN.
    ASSERT_EQ(VarDecFromI8(INT64_MIN, &d), S_OK);
    EXPECT_EQ(dec_text(d), u"-9223372036854775808");
    ASSERT_EQ(VarDecFromUI8(UINT64_MAX, &d), S_OK);
    EXPECT_EQ(dec_text(d), u"18446744073709551615");
}

// A DECIMAL becomes the double nearest its exact value, whatever the size
// of its digits and scale: the value read from its digits is the reference.
TEST(OleautDecimal, DoubleIsTheNearestToTheExactValue)
{
    // A xorshift generator with a fixed seed, so every run checks the same 20000 values.
    std::uint64_t seed = 0x9E3779B97F4A7C15u;
    const auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    for (int n = 0; n < 20000; ++n) {
        DECIMAL d{};
        // Mantissas of every width up to 2^64, scales 0 to 28, both signs.
        const int bits = 1 + static_cast<int>(next() % 64);
        // At 64 bits the mask would need a shift by 64, which C++ leaves undefined for a 64-bit
        // value, so the whole random word is used instead.
        d.Lo64 = bits == 64 ? next() : next() & ((std::uint64_t{1} << bits) - 1);
        // Only every tenth value gets high bits, at most 999. This keeps the mantissa well under
        // 2^96 while still covering magnitudes beyond 64 bits.
        d.Hi32 = n % 10 == 0 ? static_cast<ULONG>(next() % 1000) : 0;
        d.scale = static_cast<BYTE>(next() % 29);
        d.sign = next() % 2 ? DECIMAL_NEG : 0;
        // The exact magnitude needs 128 bits, and its decimal digits are built from the lowest one
        // upward.
        const unsigned __int128 mag = (static_cast<unsigned __int128>(d.Hi32) << 64) | d.Lo64;
        std::string digits;
        for (unsigned __int128 m = mag; m != 0; m /= 10)
            digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
        if (digits.empty())
            digits = "0";
        // strtod reads the exact digits with an exponent of minus the scale, which gives the
        // reference double; a zero mantissa is written as "0".
        const double magnitude = std::strtod((digits + "e-" + std::to_string(d.scale)).c_str(), nullptr);
        // A zero magnitude is not negated, so a negative zero DECIMAL is expected to give +0.0.
        const double expected = d.sign == DECIMAL_NEG && mag != 0 ? -magnitude : magnitude;

        double direct = 1;
        ASSERT_EQ(VarR8FromDec(&d, &direct), S_OK);
        VARIANT in;
        VariantInit(&in);
        in.decVal = d;
        in.vt = VT_DECIMAL;
        VARIANT out;
        VariantInit(&out);
        // The same conversion through VariantChangeType must agree with the direct call.
        ASSERT_EQ(VariantChangeType(&out, &in, 0, VT_R8), S_OK);
        ASSERT_EQ(direct, expected) << digits << "e-" << int{d.scale};
        ASSERT_EQ(out.dblVal, expected) << digits << "e-" << int{d.scale};
        // ASSERT_EQ treats -0.0 and 0.0 as equal, so the sign of a zero result is checked
        // separately.
        ASSERT_FALSE(std::signbit(direct) && mag == 0) << "zero keeps no sign";
    }
}

TEST(OleautNumber, TextToDoubleAndInteger)
{
    double d = 0;
    ASSERT_EQ(VarR8FromStr(u"-1.25e2", 1033, 0, &d), S_OK);
    EXPECT_EQ(d, -125.0);
    // Locale 1031 reads the comma as the decimal point.
    ASSERT_EQ(VarR8FromStr(u"3,5", 1031, 0, &d), S_OK);
    EXPECT_EQ(d, 3.5);
    LONG l = 0;
    // Text and doubles both round to the nearest integer, ties to even: 2.5 gives 2 and -1.5 gives
    // -2, while 2147483647.5 rounds to 2147483648, past LONG.
    ASSERT_EQ(VarI4FromStr(u"2.5", 1033, 0, &l), S_OK);
    EXPECT_EQ(l, 2);
    ASSERT_EQ(VarI4FromR8(-1.5, &l), S_OK);
    EXPECT_EQ(l, -2);
    EXPECT_EQ(VarI4FromR8(2147483647.5, &l), DISP_E_OVERFLOW);
    BSTR b = nullptr;
    // 0.00001 and 1e15 print in exponent form with a sign and two exponent digits, while 0.0001
    // and the fifteen-digit 999999999999999 stay plain.
    ASSERT_EQ(VarBstrFromR8(0.0001, 1033, 0, &b), S_OK);
    EXPECT_EQ(bstr_text(b), u"0.0001");
    ASSERT_EQ(VarBstrFromR8(0.00001, 1033, 0, &b), S_OK);
    EXPECT_EQ(bstr_text(b), u"1E-05");
    ASSERT_EQ(VarBstrFromR8(1e15, 1033, 0, &b), S_OK);
    EXPECT_EQ(bstr_text(b), u"1E+15");
    ASSERT_EQ(VarBstrFromR8(999999999999999.0, 1033, 0, &b), S_OK);
    EXPECT_EQ(bstr_text(b), u"999999999999999");
}
