// ole_variant: the one value type. A kind code and the plain value of that
// kind: an integer (signed or unsigned, 64 bits, whatever width the kind
// names), a real, a currency amount, an exact decimal, a calendar date and
// time, text (UTF-16, as a workbook stores it) or bytes.
//
// A date keeps its calendar fields to the microsecond, also where no date
// number can be made of them (the zero date of MySQL); the writer makes the
// date number of it.
//
// Conversions the type cannot make raise ole_type_exception; texts that
// cannot be read as the kind asked give VT_EMPTY or 0 instead (see
// from_string).
// Layer model; it may use base.
#pragma once

#include "model/dates.h"
#include "model/decimal.h"
#include "model/value_helpers.h"
#include "model/value_kinds.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// A currency amount: the amount times 10 000.
struct ole_currency {
    std::int64_t units = 0;

    bool operator==(const ole_currency&) const = default;
};

class ole_variant {
public:
    ole_variant() noexcept = default;
    explicit ole_variant(bool value) : m_kind(VT_BOOL), m_value(value) {}
    explicit ole_variant(char value) : m_kind(VT_I1), m_value(std::int64_t{static_cast<signed char>(value)}) {}
    explicit ole_variant(signed char value) : ole_variant(static_cast<char>(value)) {}
    explicit ole_variant(unsigned char value) : m_kind(VT_UI1), m_value(std::uint64_t{value}) {}
    explicit ole_variant(short value) : m_kind(VT_I2), m_value(std::int64_t{value}) {}
    explicit ole_variant(unsigned short value) : m_kind(VT_UI2), m_value(std::uint64_t{value}) {}
    explicit ole_variant(int value) : m_kind(VT_I4), m_value(std::int64_t{value}) {}
    explicit ole_variant(unsigned int value) : m_kind(VT_UI4), m_value(std::uint64_t{value}) {}
    explicit ole_variant(long long value) : m_kind(VT_I8), m_value(std::int64_t{value}) {}
    explicit ole_variant(unsigned long long value) : m_kind(VT_UI8), m_value(std::uint64_t{value}) {}
    explicit ole_variant(long value) : ole_variant(static_cast<long long>(value)) {}
    explicit ole_variant(unsigned long value) : ole_variant(static_cast<unsigned long long>(value)) {}
    // A float is kept as the double of the same value.
    explicit ole_variant(float value) : m_kind(VT_R4), m_value(static_cast<double>(value)) {}
    explicit ole_variant(double value) : m_kind(VT_R8), m_value(value) {}
    explicit ole_variant(const ole_datetime& value) : m_kind(VT_DATE), m_value(value) {}
    explicit ole_variant(const ole_currency& value) : m_kind(VT_CY), m_value(value) {}
    explicit ole_variant(const ole_decimal& value) : m_kind(VT_DECIMAL), m_value(value) {}
    // NUL-terminated UTF-16 text.
    explicit ole_variant(const char16_t* text);
    explicit ole_variant(const char* text) : ole_variant(std::string(text ? text : "")) {}
    // Narrow text in the locale's code page.
    explicit ole_variant(const std::string& text);
    explicit ole_variant(std::u16string text) : m_kind(VT_BSTR), m_value(std::move(text)) {}
    explicit ole_variant(std::vector<std::uint8_t> bytes) : m_kind(VT_UI1_ARRAY), m_value(std::move(bytes)) {}

    virtual ~ole_variant() = default;
    ole_variant(const ole_variant&) = default;
    ole_variant(ole_variant&& other) noexcept
        : m_kind(std::exchange(other.m_kind, VARTYPE{VT_EMPTY})), m_value(std::exchange(other.m_value, {}))
    {
    }
    ole_variant& operator=(const ole_variant&) = default;
    ole_variant& operator=(ole_variant&& other) noexcept
    {
        m_kind = std::exchange(other.m_kind, VARTYPE{VT_EMPTY});
        m_value = std::exchange(other.m_value, {});
        return *this;
    }

    // The same kind and the same value.
    bool operator==(const ole_variant& other) const { return m_kind == other.m_kind && m_value == other.m_value; }

    // The value as narrow text (locale code page) and as UTF-16 text.
    virtual std::string to_string() const;
    virtual std::u16string to_wstring() const;

    std::int32_t to_long() const;
    bool to_bool() const;
    VARTYPE get_vt() const noexcept { return m_kind; }

    // A value of the kind asked, read from text.
    static ole_variant from_string(std::string_view text, VARTYPE kind);
    static ole_variant from_wstring(const std::u16string& text, VARTYPE kind);
    // Text from UTF-8, in one conversion: what is not UTF-8 becomes U+FFFD,
    // every other character (NUL included) is kept.
    static ole_variant from_utf8(std::string_view text);
    // Text of these UTF-16 units, as they are.
    static ole_variant from_utf16(std::u16string_view text) { return ole_variant(std::u16string(text)); }
    // Makes the value the text from_utf8 makes, in the text buffer it
    // already holds when it is a text (a reader refilling its records).
    void assign_utf8(std::string_view text);
    // The UTF-16 units of a text (empty for any other kind), without a copy;
    // valid while the value is unchanged.
    std::u16string_view text_view() const noexcept;
    // Converts in place; raises ole_type_exception when it cannot.
    void change_type(VARTYPE kind);

    // Makes the value these bytes.
    void attach_binary(const std::uint8_t* data, std::size_t size);
    void attach_binary(std::vector<std::uint8_t> bytes) { *this = ole_variant(std::move(bytes)); }

    // The payloads. Each is that of its kinds and zero (or empty) for any
    // other: get_i8 of the signed integer kinds (VT_I1 to VT_I8, VT_INT,
    // VT_BOOL as 0/-1), get_ui8 of the unsigned ones, get_real of VT_R4 and
    // VT_R8.
    std::int64_t get_i8() const noexcept;
    std::uint64_t get_ui8() const noexcept;
    double get_real() const noexcept;
    ole_currency get_currency() const noexcept;
    ole_decimal get_decimal() const noexcept;
    // The calendar fields of a date (all zero for any other kind).
    ole_datetime get_date() const noexcept;
    // The fraction of the date's second in microseconds (0 to 999 999).
    unsigned get_date_microseconds() const noexcept { return get_date().microsecond; }
    // The bytes of a byte array; empty for any other kind.
    const std::vector<std::uint8_t>& get_binary() const noexcept;

private:
    using payload = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, ole_currency, ole_decimal,
                                 ole_datetime, std::u16string, std::vector<std::uint8_t>>;

    ole_variant(VARTYPE kind, payload value) : m_kind(kind), m_value(std::move(value)) {}
    static ole_variant integer_of_kind(VARTYPE kind, ole_i128 n);
    static ole_variant changed(const ole_variant& value, VARTYPE kind);
    void change_from_64(VARTYPE kind);
    void change_to_64(VARTYPE kind);
    void set_binary_kind_from_payload();

    VARTYPE m_kind = VT_EMPTY;
    payload m_value;
};
