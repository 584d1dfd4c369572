// ole_variant: the one value type. An OLE Automation VARIANT with two payloads
// of its own beside it: 64-bit integers (VT_I8, VT_UI8) and a broken-down
// date (VT_DATE), which is the authority for a date even when no OLE date
// number can be made of it (the zero date of MySQL).
//
// A value owns its text and its byte array. Conversions the type cannot make
// raise ole_type_exception; texts that cannot be read as the kind asked give
// VT_EMPTY or 0 instead (see from_string).
#pragma once

#include "OLE/ole_misc.h"
#include "platform/oleaut/oleaut.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A one-dimensional array of bytes: every binary value.
constexpr VARTYPE VT_UI1_ARRAY = VT_ARRAY | VT_UI1;

class ole_variant {
public:
    ole_variant() noexcept;
    explicit ole_variant(bool value);
    explicit ole_variant(char value);
    explicit ole_variant(signed char value) : ole_variant(static_cast<char>(value)) {}
    explicit ole_variant(unsigned char value);
    explicit ole_variant(short value);
    explicit ole_variant(unsigned short value);
    explicit ole_variant(int value);
    explicit ole_variant(unsigned int value);
    explicit ole_variant(long long value);
    explicit ole_variant(unsigned long long value);
    explicit ole_variant(long value) : ole_variant(static_cast<long long>(value)) {}
    explicit ole_variant(unsigned long value) : ole_variant(static_cast<unsigned long long>(value)) {}
    explicit ole_variant(float value);
    explicit ole_variant(double value);
    explicit ole_variant(const SYSTEMTIME& value);
    // A date whose second also has microseconds beyond the milliseconds the
    // calendar fields hold (0 to 999): the server's fractions to the last digit.
    ole_variant(const SYSTEMTIME& value, unsigned extra_microseconds);
    explicit ole_variant(const CY& value);
    explicit ole_variant(const DECIMAL& value);
    // NUL-terminated wide text.
    explicit ole_variant(const wchar_t* text);
    explicit ole_variant(const OLECHAR* text);
    explicit ole_variant(const char* text) : ole_variant(std::string(text ? text : "")) {}
    explicit ole_variant(const std::string& text);
    explicit ole_variant(const std::wstring& text);
    explicit ole_variant(const std::vector<BYTE>& bytes);

    ole_variant(const ole_variant& other);
    ole_variant(ole_variant&& other) noexcept;
    ole_variant& operator=(const ole_variant& other);
    ole_variant& operator=(ole_variant&& other) noexcept;
    virtual ~ole_variant();

    // The value as narrow text (locale code page) and as wide text.
    virtual std::string to_string() const;
    virtual std::wstring to_wstring() const;

    std::int32_t to_long() const;
    bool to_bool() const;
    VARTYPE get_vt() const noexcept { return m_var.vt; }

    // A value of the kind asked, read from text.
    static ole_variant from_string(std::string_view text, VARTYPE kind);
    static ole_variant from_wstring(const std::wstring& text, VARTYPE kind);
    // Text (VT_BSTR) from UTF-8, in one conversion: what is not UTF-8
    // becomes U+FFFD, every other character (NUL included) is kept.
    static ole_variant from_utf8(std::string_view text);
    // Text (VT_BSTR) of these UTF-16 units, as they are.
    static ole_variant from_utf16(std::u16string_view text);
    // Makes the value the text from_utf8 makes, in the text buffer it
    // already holds when it is a text (a reader refilling its records).
    void assign_utf8(std::string_view text);
    // The UTF-16 units of a VT_BSTR value, without a copy (empty for any
    // other kind); valid while the value is unchanged.
    std::u16string_view text_view() const noexcept;
    // Converts in place; raises ole_type_exception when it cannot.
    void change_type(VARTYPE kind);

    void attach_string(const std::string& text);
    void attach_wstring(const std::wstring& text);
    void attach_binary(const std::vector<BYTE>& bytes);
    void attach_binary(const BYTE* data, std::size_t size);
    // Makes the value a byte array of n elements (zero-filled when new;
    // an existing byte array keeps its bytes and its lower bound).
    void allocate_safe_array(std::size_t n);

    // The platform value, for the workbook writer: for VT_I8 and VT_UI8 its
    // llVal/ullVal holds the number as well, for VT_DATE the OLE date number
    // when there is one (0 otherwise).
    const VARIANT& get_variant() const noexcept { return m_var; }
    std::int64_t get_i8() const noexcept { return m_i8; }
    std::uint64_t get_ui8() const noexcept { return m_ui8; }
    const SYSTEMTIME& get_date() const noexcept { return m_date; }
    // The fraction of the date's second in microseconds (0 to 999 999).
    unsigned get_date_microseconds() const noexcept { return m_date.wMilliseconds * 1000u + m_date_micro; }
    // The bytes of a byte array; empty for any other kind.
    std::vector<BYTE> get_binary() const;

private:
    void clear() noexcept;
    void copy_from(const ole_variant& other);
    void set_binary_kind_from_payload(VARTYPE from);
    void change_from_64(VARTYPE kind);
    void change_to_64(VARTYPE kind);
    void set_i8(std::int64_t v) noexcept;
    void set_ui8(std::uint64_t v) noexcept;
    std::size_t array_size() const noexcept;

    std::int64_t m_i8 = 0;
    std::uint64_t m_ui8 = 0;
    SYSTEMTIME m_date{};
    std::uint16_t m_date_micro = 0; // microseconds beyond m_date's milliseconds
    VARIANT m_var;
};
