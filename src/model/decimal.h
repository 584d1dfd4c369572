// Exact decimal numbers: the value of a DECIMAL column (up to 28 digits,
// up to 28 of them decimals) and the exact arithmetic behind every change
// between number kinds. Numbers travel as digit strings, so that rounding
// happens once, on the exact value.
// Layer model; it may use base.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// 128-bit integers for exact decimal arithmetic: a GCC and Clang extension,
// named once here (__extension__ keeps -Wpedantic quiet about it).
__extension__ typedef unsigned __int128 ole_u128;
__extension__ typedef __int128 ole_i128;

// (-1)^negative * mantissa / 10^scale; the mantissa holds at most 96 bits.
struct ole_decimal {
    ole_u128 mantissa = 0;
    std::uint8_t scale = 0;
    bool negative = false;

    bool operator==(const ole_decimal&) const = default;
};

constexpr int ole_decimal_max_scale = 28;
constexpr ole_u128 ole_decimal_max_mantissa = (ole_u128{1} << 96) - 1;

// An exact number: digits (no leading zeros; none for zero) times 10^exp10.
struct ole_exact {
    bool negative = false;
    std::string digits;
    int exp10 = 0;
};

// The marks a text of a number uses: the decimal mark and the thousands
// separator.
struct ole_number_marks {
    char decimal = '.';
    char thousands = ',';
};
// The marks of the user's locale (LC_NUMERIC), where a value meets text
// outside the server's notation.
ole_number_marks ole_locale_marks();

// A text as a number: blanks around it, one sign (leading, trailing or
// parentheses), digits with thousands separators before the decimal mark,
// an exponent, or &H / &O for hexadecimal and octal. False for anything
// else.
bool ole_parse_number(std::string_view text, ole_number_marks marks, ole_exact& out);

ole_exact ole_exact_of_integer(bool negative, ole_u128 magnitude, int scale);
ole_exact ole_exact_of(const ole_decimal& value);
// A floating-point number through its printed digits, `significant` of
// them (15 for a double, 7 for a float): 0.1 is 0.1, not the binary fraction
// nearest to it.
ole_exact ole_exact_of_double(double value, int significant);

// The number times 10^scale as an integer magnitude, rounded half to even;
// false when it does not fit 38 digits.
bool ole_scaled_integer(const ole_exact& value, int scale, ole_u128& magnitude);
// The decimal of the number, giving up decimals (each time rounded from the
// exact value) until it fits; false when its whole part does not fit.
bool ole_decimal_of(const ole_exact& value, ole_decimal& out);
// The nearest double; false beyond the double's range.
bool ole_double_of(const ole_exact& value, double& out);
// A decimal of few digits straight from its mantissa (the same double the
// digits give); false for any other.
bool ole_small_decimal_double(const ole_decimal& value, double& out);

// Fixed notation with the decimal mark given, fraction zeros dropped, "0"
// for zero.
std::string ole_fixed_text(const ole_exact& value, char decimal_mark = '.');
// A floating-point number in `significant` digits: fixed while its
// exponent is from -4 to significant-1, "1.5E+20" beyond.
std::string ole_real_text(double value, int significant, char decimal_mark = '.');
