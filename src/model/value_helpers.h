// Helpers of the value model: the type exception, and the text helpers of
// its conversions (hex, comma, ASCII).
// Layer model; it may use base.
#pragma once

#include "base/exceptions.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A conversion the value type cannot make: level 1, code 0.
class ole_type_exception : public tk_exception {
public:
    ole_type_exception();
};

// Every ',' replaced by '.'.
std::string ole_comma_to_dot(std::string text);
// Whether every byte is ASCII: such text is the same in UTF-8, in every
// code page a value may be read in, and (unit for unit) in UTF-16.
bool ole_is_ascii(std::string_view text) noexcept;

// "0x" and two upper-case hex digits per byte for at most the first `cap`
// bytes; empty text for no bytes.
std::string ole_hex_text(const std::uint8_t* data, std::size_t size, std::size_t cap);

// The leading decimal integer of a text as strtoll reads it: optional blanks
// and sign, then digits. Returns false when there are no digits or the
// number is beyond 64 bits; value is then 0.
bool ole_leading_integer(std::string_view text, long long& value);
// The same for unsigned texts; a minus sign makes it fail.
bool ole_leading_unsigned(std::string_view text, unsigned long long& value);
// The leading decimal floating-point number ('.' as separator whatever the
// locale); false when there is none or it is beyond the type's range.
bool ole_leading_double(std::string_view text, double& value);
bool ole_leading_float(std::string_view text, float& value);
