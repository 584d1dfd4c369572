// Tests of model/value.h.
#include "model/value.h"

#include "base/trace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

// Reads the whole log into a string. A file that cannot be opened gives an empty string.
std::string trace_text(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Builds a broken-down date whose seventh part is 0. Omitted time parts default to midnight.
ole_datetime st(std::uint16_t y, std::uint16_t mo, std::uint16_t d, std::uint16_t h = 0, std::uint16_t mi = 0,
                std::uint16_t s = 0)
{
    return ole_datetime{y, mo, d, h, mi, s, 0};
}

// Builds an ole_decimal by parsing text. The EXPECT names any text that did not parse, but the
// function still returns get_decimal of whatever came back.
ole_decimal dec_of(const char* text)
{
    const ole_variant v = ole_variant::from_string(text, VT_DECIMAL);
    EXPECT_EQ(v.get_vt(), VT_DECIMAL) << text;
    return v.get_decimal();
}

} // namespace

TEST(OleVariant, ConstructionSetsKindAndPayload)
{
    EXPECT_EQ(ole_variant().get_vt(), VT_EMPTY);
    EXPECT_EQ(ole_variant(true).get_vt(), VT_BOOL);
    // VT_BOOL stores true with all bits set, so get_i8 reads -1. The same -1 appears below in
    // ToLongAndToBool and in BOOL to I8.
    EXPECT_EQ(ole_variant(true).get_i8(), -1) << "true is all bits set";
    EXPECT_EQ(ole_variant(false).get_i8(), 0);
    EXPECT_EQ(ole_variant('a').get_vt(), VT_I1);
    EXPECT_EQ(ole_variant(static_cast<unsigned char>(200)).get_vt(), VT_UI1);
    EXPECT_EQ(ole_variant(static_cast<short>(-3)).get_vt(), VT_I2);
    EXPECT_EQ(ole_variant(static_cast<unsigned short>(3)).get_vt(), VT_UI2);
    EXPECT_EQ(ole_variant(3).get_vt(), VT_I4);
    EXPECT_EQ(ole_variant(3u).get_vt(), VT_UI4);
    EXPECT_EQ(ole_variant(1.5f).get_vt(), VT_R4);
    EXPECT_EQ(ole_variant(1.5).get_vt(), VT_R8);
    EXPECT_EQ(ole_variant(ole_currency{5}).get_vt(), VT_CY);
    // A string literal must select the text constructor, not the bool conversion a pointer would
    // otherwise allow.
    EXPECT_EQ(ole_variant("text").get_vt(), VT_BSTR) << "a literal is text, not a boolean";
    EXPECT_EQ(ole_variant(u"text").to_wstring(), u"text");
    EXPECT_EQ(ole_variant(std::u16string(u"text")).to_string(), "text");

    const ole_variant i8(static_cast<long long>(-5));
    EXPECT_EQ(i8.get_vt(), VT_I8);
    EXPECT_EQ(i8.get_i8(), -5);
    // get_i8 and get_ui8 answer only for their own kind and give 0 for the other, even when the
    // value would fit.
    EXPECT_EQ(i8.get_ui8(), 0u);
    const ole_variant ui8(static_cast<unsigned long long>(7));
    EXPECT_EQ(ui8.get_vt(), VT_UI8);
    EXPECT_EQ(ui8.get_ui8(), 7u);
    EXPECT_EQ(ui8.get_i8(), 0);

    const ole_variant d(dec_of("-1.25"));
    EXPECT_EQ(d.get_vt(), VT_DECIMAL);
    EXPECT_EQ(d.to_string(), "-1.25");
}

TEST(OleVariant, DateKeepsBrokenDownDateWhenNoDateNumberExists)
{
    const ole_variant real(st(2004, 12, 31, 18));
    EXPECT_EQ(real.get_vt(), VT_DATE);
    double serial = 0;
    ASSERT_TRUE(ole_date_serial(real.get_date(), serial));
    // 18 hours is 0.75 of a day, so 2004-12-31 18:00 gives serial 38352.75. Midnight of the same
    // day gives 38352.0 in FromStringDatesKeepTheirParts.
    EXPECT_DOUBLE_EQ(serial, 38352.75);
    const ole_variant zero(st(0, 0, 0));
    EXPECT_EQ(zero.get_vt(), VT_DATE);
    // The value keeps the broken-down parts, so the zero date still prints even though it has no
    // serial.
    EXPECT_FALSE(ole_date_serial(zero.get_date(), serial)) << "the zero date has no date number";
    EXPECT_EQ(zero.to_string(), "0000-00-00 00:00:00");
}

TEST(OleVariant, TextKeepsEmbeddedNulsAndItsLength)
{
    // Five UTF-16 units: 'a', NUL, 'b' and the surrogate pair for U+1F600. The explicit length
    // keeps the NUL from ending the string.
    const std::u16string text(u"a\0b\U0001F600", 5);
    const ole_variant v(text);
    EXPECT_EQ(v.text_view().size(), 5u);
    EXPECT_EQ(v.to_wstring(), text);
    // Narrowing yields UTF-8 with 1+1+1+4 = 7 bytes, the surrogate pair becoming one four-byte
    // sequence.
    EXPECT_EQ(v.to_string(), std::string("a\0b\xF0\x9F\x98\x80", 7));
}

// Server text arrives as UTF-8 and becomes the value's UTF-16 in one step:
// every character kept (NULs, pairs), what is not UTF-8 as U+FFFD.
TEST(OleVariant, TextFromUtf8KeepsEveryCharacter)
{
    // The invalid rows show how U+FFFD is counted: the truncated three-byte sequence "\xE2\x82"
    // gives one U+FFFD, while the overlong "\xC0\xAF" gives one per byte, two in all.
    const struct {
        std::string utf8;
        std::u16string units;
    } cases[] = {
        {"", u""},
        {"plain ascii", u"plain ascii"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"Zo\xC3\xAB \xE2\x82\xAC", u"Zo\u00EB \u20AC"},
        {"\xF0\x9F\x98\x80!", u"\U0001F600!"},
        {"cut \xE2\x82", u"cut \uFFFD"},
        {"stray \x80 byte", u"stray \uFFFD byte"},
        {"overlong \xC0\xAF", u"overlong \uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        const ole_variant v = ole_variant::from_utf8(c.utf8);
        ASSERT_EQ(v.get_vt(), VT_BSTR) << c.utf8;
        EXPECT_EQ(std::u16string(v.text_view()), c.units) << c.utf8;
    }
    // A non-text value has an empty text view rather than raising.
    EXPECT_TRUE(ole_variant(3).text_view().empty());
    // Assigned over a text, a number or nothing, the result is the same.
    for (ole_variant start : {ole_variant::from_utf8("an earlier, longer text"), ole_variant(7), ole_variant()}) {
        for (const auto& c : cases) {
            start.assign_utf8(c.utf8);
            ASSERT_EQ(start.get_vt(), VT_BSTR);
            EXPECT_EQ(std::u16string(start.text_view()), c.units) << c.utf8;
        }
    }
    // from_utf16 uses the view's length, so the inner NUL survives.
    EXPECT_EQ(std::u16string(ole_variant::from_utf16(std::u16string_view(u"x\0y", 3)).text_view()),
              std::u16string(u"x\0y", 3));
}

TEST(OleVariant, NarrowTextUsesTheLocaleCodePage)
{
    // The expectation of three units holds only when the locale code page is UTF-8, turning each
    // two-byte "\xC3\xA9" into one U+00E9.
    const ole_variant v(std::string("\xC3\xA9t\xC3\xA9"));
    EXPECT_EQ(v.text_view().size(), 3u);
    EXPECT_EQ(v.to_wstring(), u"\u00E9t\u00E9");
}

// Copies, moves and assignments of every owning kind; leaks and double frees
// show under AddressSanitizer.
TEST(OleVariant, CopyAssignMoveAndDestroy)
{
    // Owning kinds (text, bytes) are mixed with plain kinds. The inner loop then assigns every
    // kind over every other kind, including over a copy of the same kind.
    std::vector<ole_variant> values;
    values.emplace_back(std::u16string(u"some text"));
    values.emplace_back(std::vector<std::uint8_t>{1, 2, 3});
    values.emplace_back(st(2004, 12, 31, 10, 11, 12));
    values.emplace_back(static_cast<long long>(-9));
    values.emplace_back(static_cast<unsigned long long>(9));
    values.emplace_back(42);
    for (const ole_variant& original : values) {
        // Failures are labelled with the kind number of the original.
        SCOPED_TRACE(original.get_vt());
        const ole_variant copy(original);
        EXPECT_EQ(copy.get_vt(), original.get_vt());
        EXPECT_EQ(copy.to_string(), original.to_string());
        if (original.get_vt() == VT_BSTR) {
            // A copy must get its own buffer. Equal pointers would mean shared storage that both
            // values later free.
            EXPECT_NE(copy.text_view().data(), original.text_view().data());
        }
        if (original.get_vt() == VT_UI1_ARRAY) {
            EXPECT_NE(copy.get_binary().data(), original.get_binary().data());
        }
        for (const ole_variant& other : values) {
            ole_variant target(other);
            // Assigning over any kind must release the old payload and take the new one. All four
            // accessors and operator== must then agree with the original.
            target = original;
            EXPECT_EQ(target.to_string(), original.to_string());
            EXPECT_EQ(target.get_i8(), original.get_i8());
            EXPECT_EQ(target.get_ui8(), original.get_ui8());
            EXPECT_EQ(target.get_date(), original.get_date());
            EXPECT_EQ(target, original);
        }
        ole_variant moved_from(original);
        const ole_variant moved(std::move(moved_from));
        EXPECT_EQ(moved.to_string(), original.to_string());
        // A moved-from value is reset to VT_EMPTY, so its destructor has nothing left to free.
        EXPECT_EQ(moved_from.get_vt(), VT_EMPTY);
        ole_variant assigned(std::u16string(u"old"));
        // Move-assigning a temporary over text must free "old".
        assigned = ole_variant(original);
        EXPECT_EQ(assigned.to_string(), original.to_string());
    }
    ole_variant self(std::vector<std::uint8_t>{7});
    const ole_variant& alias = self;
    // Self-assignment through a reference must keep the bytes. Releasing the old payload before
    // copying would read freed memory.
    self = alias;
    EXPECT_EQ(self.to_string(), "0x07");
}

TEST(OleVariant, BinaryValues)
{
    ole_variant v(std::vector<std::uint8_t>{0xAB, 0xCD, 0x01});
    EXPECT_EQ(v.get_vt(), VT_UI1_ARRAY);
    // Bytes print as "0x" followed by two uppercase hex digits per byte.
    EXPECT_EQ(v.to_string(), "0xABCD01");
    EXPECT_EQ(v.get_binary(), (std::vector<std::uint8_t>{0xAB, 0xCD, 0x01}));
    // An empty array keeps kind VT_UI1_ARRAY but prints "", with no "0x", just like ole_hex_text
    // given zero bytes.
    v.attach_binary(std::vector<std::uint8_t>{});
    EXPECT_EQ(v.get_vt(), VT_UI1_ARRAY);
    EXPECT_EQ(v.to_string(), "");
    // get_binary of a non-binary kind is empty rather than raising.
    EXPECT_TRUE(ole_variant(std::u16string(u"x")).get_binary().empty());
}

TEST(OleVariant, HexTextOfALargeArrayIsCapped)
{
    // 400000 bytes that count 0 to 255 over and over, so any printed position reveals its index
    // modulo 256.
    std::vector<std::uint8_t> bytes(400000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    const ole_variant v(bytes);
    const std::string text = v.to_string();
    // The text is capped at 655360 hex digits after "0x", which is 327680 bytes. The last byte
    // printed has index 327679, and 327679 mod 256 = 255, so the text ends "FF" preceded by "FE".
    ASSERT_EQ(text.size(), 2u + 655360u);
    EXPECT_EQ(text.substr(0, 8), "0x000102");
    EXPECT_EQ(text.substr(text.size() - 4), "FEFF") << "byte 327679 is the last one printed";
}

TEST(OleVariant, ToStringByKind)
{
    // A 29-digit decimal must print with every digit, with no exponent form.
    const ole_decimal dec = dec_of("79228162514264337593543950335");
    // R4 prints in exponent form with 6 digits after the point, and R8 with 15. Currency carries
    // four implied decimals, so -12345 prints "-1.2345". A date whose time is midnight prints the
    // date alone.
    struct {
        ole_variant value;
        const char* text;
    } const cases[] = {
        {ole_variant(static_cast<char>(-5)), "-5"},
        {ole_variant(static_cast<unsigned char>(250)), "250"},
        {ole_variant(static_cast<short>(-300)), "-300"},
        {ole_variant(static_cast<unsigned short>(65535)), "65535"},
        {ole_variant(-70000), "-70000"},
        {ole_variant(4294967295u), "4294967295"},
        {ole_variant(static_cast<long long>(INT64_MIN)), "-9223372036854775808"},
        {ole_variant(static_cast<unsigned long long>(UINT64_MAX)), "18446744073709551615"},
        {ole_variant(1.5f), "1.500000e+00"},
        {ole_variant(0.1), "1.000000000000000e-01"},
        {ole_variant(true), "1"},
        {ole_variant(false), "0"},
        {ole_variant(ole_currency{-12345}), "-1.2345"},
        {ole_variant(ole_currency{INT64_MAX}), "922337203685477.5807"},
        {ole_variant(dec), "79228162514264337593543950335"},
        {ole_variant(st(2004, 12, 31)), "2004-12-31"},
        {ole_variant(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.value.to_string(), c.text);
        // For these ASCII texts, to_wstring must equal to_string widened unit by unit.
        EXPECT_EQ(c.value.to_wstring(), std::u16string(c.text, c.text + std::strlen(c.text)));
    }
}

// Each row gives the text, the requested kind, the kind that results and the printed value. Empty
// text gives VT_EMPTY for every requested kind except text, which gets an empty VT_BSTR. Integer
// kinds read a leading number ("  42abc" gives 42). Unparsable or out-of-range text keeps the
// integer kind with value 0 rather than another number. CY, DECIMAL, bytes and dates fall back to
// VT_EMPTY instead.
TEST(OleVariant, FromString)
{
    struct {
        const char* text;
        VARTYPE kind;
        VARTYPE vt;
        const char* printed;
    } const cases[] = {
        {"", VT_I4, VT_EMPTY, ""},
        {"", VT_DATE, VT_EMPTY, ""},
        {"", VT_BSTR, VT_BSTR, ""},
        {"  42abc", VT_I4, VT_I4, "42"},
        {"-7", VT_I1, VT_I1, "-7"},
        {"x", VT_I2, VT_I2, "0"},
        {"300", VT_UI1, VT_UI1, "0"}, // out of range: no number, not another one
        {"70000", VT_I2, VT_I2, "0"},
        {"4294967295", VT_UI4, VT_UI4, "4294967295"},
        {"-1", VT_UI4, VT_UI4, "0"},
        {"-9223372036854775808", VT_I8, VT_I8, "-9223372036854775808"},
        {"18446744073709551615", VT_UI8, VT_UI8, "18446744073709551615"},
        {"18446744073709551616", VT_UI8, VT_UI8, "0"},
        {"3,5", VT_R8, VT_R8, "3.500000000000000e+00"},
        {"2.5e1", VT_R4, VT_R4, "2.500000e+01"},
        {"pi", VT_R8, VT_R8, "0.000000000000000e+00"},
        {"12,34", VT_CY, VT_CY, "12.34"},
        {"922337203685477.5808", VT_CY, VT_EMPTY, ""},
        {"abc", VT_CY, VT_EMPTY, ""},
        {"-0,05", VT_DECIMAL, VT_DECIMAL, "-0.05"},
        {"1e40", VT_DECIMAL, VT_EMPTY, ""},
        {"TRUE", VT_BOOL, VT_BOOL, "1"},
        {"No", VT_BOOL, VT_BOOL, "0"},
        {"7", VT_BOOL, VT_BOOL, "1"},
        {"Yes", VT_BOOL, VT_BOOL, "1"},
        {"false", VT_BOOL, VT_BOOL, "0"},
        {"0", VT_BOOL, VT_BOOL, "0"},
        {"maybe", VT_BOOL, VT_BOOL, "0"},
        {"0xABCD", VT_UI1_ARRAY, VT_UI1_ARRAY, "0xABCD"},
        {"abcd", VT_BLOB, VT_UI1_ARRAY, "0xABCD"},
        {"0XabC", VT_UI1_ARRAY, VT_EMPTY, ""},
        {"ABC", VT_UI1_ARRAY, VT_EMPTY, ""},
        {"0xZZ", VT_UI1_ARRAY, VT_EMPTY, ""},
        {"0x", VT_UI1_ARRAY, VT_UI1_ARRAY, ""},
        {"0000-00-00", VT_DATE, VT_DATE, "0000-00-00 00:00:00"},
        {"2004-12-31 00:00:00", VT_DATE, VT_DATE, "2004-12-31"},
        {"2004-12-31 10:11:12", VT_DATE, VT_DATE, "2004-12-31 10:11:12"},
        {"10:11:12.6", VT_DATE, VT_DATE, "0000-00-00 10:11:13"},
        {"23:59:59.7", VT_DATE, VT_DATE, "0000-00-00 23:59:59"}, // rounds within the day
        {"31.12.2004", VT_DATE, VT_DATE, "2004-12-31"},
        {"2004-13-01", VT_DATE, VT_EMPTY, ""},
        {"838:59:59", VT_DATE, VT_EMPTY, ""},
        {"some text", VT_BSTR, VT_BSTR, "some text"},
        {"12", VT_INT, VT_INT, ""},
    };
    // Commas act as decimal points ("3,5" gives 3.5). Booleans give 1 for TRUE, Yes or any nonzero
    // number, and 0 otherwise, including "maybe". Bytes accept a lowercase "0x" or no prefix,
    // refuse "0X", odd digit counts and non-hex text, and "0x" alone gives an empty array.
    // Fractional seconds round ("12.6" gives 13), except that 23:59:59.7 stays at 59 rather than
    // rolling into the next day. Day-first "31.12.2004" is read, and month 13 or hour 838 is
    // refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " as " + std::to_string(c.kind));
        const ole_variant v = ole_variant::from_string(c.text, c.kind);
        EXPECT_EQ(v.get_vt(), c.vt);
        EXPECT_EQ(v.to_string(), c.printed);
    }
}

TEST(OleVariant, FromStringDatesKeepTheirParts)
{
    const ole_variant v = ole_variant::from_string("31.12.2004", VT_DATE);
    EXPECT_EQ(v.get_date().year, 2004);
    EXPECT_EQ(v.get_date().month, 12);
    EXPECT_EQ(v.get_date().day, 31);
    double serial = 0;
    ASSERT_TRUE(ole_date_serial(v.get_date(), serial));
    // With no time part the serial is whole: 38352.0, exactly 0.75 below the 18:00 case above.
    EXPECT_DOUBLE_EQ(serial, 38352.0);
    const ole_variant zero = ole_variant::from_string("0000-00-00", VT_DATE);
    // The zero date parses to an ole_datetime with every part 0.
    EXPECT_EQ(zero.get_date(), ole_datetime{});
}

TEST(OleVariant, FromStringWithoutAConversionRaises)
{
    // Text has no conversion to VT_ERROR or VT_NULL, so these raise. VT_INT raises only for
    // non-numeric text, since "12" as VT_INT succeeded in FromString.
    EXPECT_THROW(ole_variant::from_string("12", VT_ERROR), ole_type_exception);
    EXPECT_THROW(ole_variant::from_string("12", VT_NULL), ole_type_exception);
    EXPECT_THROW(ole_variant::from_string("not a number", VT_INT), ole_type_exception);
}

TEST(OleVariant, FromWideString)
{
    const std::u16string text(u"a\0b", 3);
    // from_wstring keeps the embedded NUL and applies the same comma and day-first date rules as
    // from_string.
    const ole_variant v = ole_variant::from_wstring(text, VT_BSTR);
    EXPECT_EQ(v.to_wstring(), text);
    EXPECT_EQ(ole_variant::from_wstring(u"3,5", VT_R8).to_string(), "3.500000000000000e+00");
    EXPECT_EQ(ole_variant::from_wstring(u"31.12.2004", VT_DATE).to_string(), "2004-12-31");
}

// to_long truncates toward zero (-2.9 gives -2) and saturates 1e12 at INT32_MAX. It keeps the low
// 32 bits of 64-bit values, so 0x100000002 gives 2 and 0x100000000 gives 0. It reads 4294967295u
// as -1. to_bool looks at the whole value, so 0.4f and 0x100000000 are true even though their long
// is 0, while the decimal 1e20 gives 0 and false.
TEST(OleVariant, ToLongAndToBool)
{
    const ole_decimal dec = dec_of("2.5");
    const ole_decimal huge = dec_of("1e20");
    struct {
        ole_variant value;
        std::int32_t as_long;
        bool as_bool;
    } const cases[] = {
        {ole_variant(), 0, false},
        {ole_variant(static_cast<short>(-2)), -2, true},
        {ole_variant(true), -1, true},
        {ole_variant(false), 0, false},
        {ole_variant(70000), 70000, true},
        {ole_variant(4294967295u), -1, true},
        {ole_variant(-2.9), -2, true},
        {ole_variant(0.4f), 0, true},
        {ole_variant(1e12), INT32_MAX, true},
        {ole_variant(dec), 2, true},
        {ole_variant(huge), 0, false},
        {ole_variant(static_cast<char>(-1)), -1, true},
        {ole_variant(static_cast<unsigned char>(255)), 255, true},
        {ole_variant(static_cast<unsigned short>(65535)), 65535, true},
        {ole_variant(static_cast<long long>(0x100000002LL)), 2, true},
        {ole_variant(static_cast<unsigned long long>(0x100000000ULL)), 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.to_string());
        EXPECT_EQ(c.value.to_long(), c.as_long);
        EXPECT_EQ(c.value.to_bool(), c.as_bool);
    }
}

TEST(OleVariant, ToLongAndToBoolOfOtherKindsAreInternalErrors)
{
    // Text, currency and dates are not handled by to_long or to_bool. They raise tk_mail_assertion
    // at internal level instead of guessing a number.
    const ole_variant text(std::u16string(u"1"));
    EXPECT_THROW(text.to_long(), tk_mail_assertion);
    EXPECT_THROW(text.to_bool(), tk_mail_assertion);
    const ole_variant cy(ole_currency{10000});
    EXPECT_THROW(cy.to_bool(), tk_mail_assertion);
    EXPECT_THROW(cy.to_long(), tk_mail_assertion);
    const ole_variant date(st(2004, 1, 1));
    EXPECT_THROW(date.to_long(), tk_mail_assertion);
    try {
        date.to_bool();
        FAIL() << "no assertion";
    } catch (const tk_mail_assertion& e) {
        EXPECT_EQ(e.level(), tk_level_internal);
    }
}

namespace {

// Short builders for the change_type tables. text takes a NUL-terminated literal.
ole_variant i8(long long v) { return ole_variant(v); }
ole_variant ui8(unsigned long long v) { return ole_variant(v); }
ole_variant text(const char16_t* t) { return ole_variant(std::u16string(t)); }
ole_variant decimal(const char* t) { return ole_variant(dec_of(t)); }

} // namespace

// I8 asked for VT_UI4 gives kind VT_UINT, which prints empty. Currency and decimal round half away
// from zero: 2.5 gives 3, -2.5 gives -3, 2.4999 gives 2 and 7.5 gives 8. R8 to I4 rounds half to
// even (2.5 gives 2), while R8 to I8 truncates (-2.7 gives -2). Requests for VT_BLOB or
// VT_BLOB_OBJECT give VT_UI1_ARRAY holding the value's bytes lowest first: 0x01020304 becomes
// 04030201, and true becomes the two bytes FFFF. Text becomes a DATE only in full "YYYY-MM-DD
// hh:mm:ss" form.
TEST(OleVariant, ChangeType)
{
    struct {
        const char* what;
        ole_variant value;
        VARTYPE kind;
        VARTYPE vt;
        const char* printed;
    } const cases[] = {
        {"I8 to UI4 gives UINT", i8(5), VT_UI4, VT_UINT, ""},
        {"I8 to I1", i8(-1), VT_I1, VT_I1, "-1"},
        {"I8 to I4", i8(-2147483648LL), VT_I4, VT_I4, "-2147483648"},
        {"I8 to UI8", i8(5), VT_UI8, VT_UI8, "5"},
        {"I8 to R8", i8(1LL << 53), VT_R8, VT_R8, "9.007199254740992e+15"},
        {"I8 to CY", i8(-123), VT_CY, VT_CY, "-123"},
        {"I8 to DECIMAL", i8(INT64_MIN), VT_DECIMAL, VT_DECIMAL, "-9223372036854775808"},
        {"I8 to BSTR", i8(-42), VT_BSTR, VT_BSTR, "-42"},
        {"I8 to BOOL", i8(65536), VT_BOOL, VT_BOOL, "1"},
        {"I8 to bytes", i8(0x0102030405060708LL), VT_UI1_ARRAY, VT_UI1_ARRAY, "0x0807060504030201"},
        {"UI8 to I8", ui8(5), VT_I8, VT_I8, "5"},
        {"UI8 to R8", ui8(UINT64_MAX), VT_R8, VT_R8, "1.844674407370955e+19"},
        {"UI8 to BSTR", ui8(UINT64_MAX), VT_BSTR, VT_BSTR, "18446744073709551615"},
        {"UI8 to blob", ui8(1), VT_BLOB, VT_UI1_ARRAY, "0x0100000000000000"},
        {"DATE to BSTR", ole_variant(st(2004, 12, 31, 10, 11, 12)), VT_BSTR, VT_BSTR, "2004-12-31 10:11:12"},
        {"zero DATE to BSTR", ole_variant(st(0, 0, 0)), VT_BSTR, VT_BSTR, "0000-00-00 00:00:00"},
        {"I2 to I8", ole_variant(static_cast<short>(-2)), VT_I8, VT_I8, "-2"},
        {"BOOL to I8", ole_variant(true), VT_I8, VT_I8, "-1"},
        {"UI4 to I8", ole_variant(4294967295u), VT_I8, VT_I8, "4294967295"},
        {"UI1 to UI8", ole_variant(static_cast<unsigned char>(255)), VT_UI8, VT_UI8, "255"},
        {"R8 to I8 truncates", ole_variant(-2.7), VT_I8, VT_I8, "-2"},
        {"CY 2.5 to I8", ole_variant(ole_currency{25000}), VT_I8, VT_I8, "3"},
        {"CY 2.4999 to I8", ole_variant(ole_currency{24999}), VT_I8, VT_I8, "2"},
        {"CY -2.5 to I8", ole_variant(ole_currency{-25000}), VT_I8, VT_I8, "-3"},
        {"CY -2.4 to I8", ole_variant(ole_currency{-24000}), VT_I8, VT_I8, "-2"},
        {"DECIMAL to I8", decimal("7.5"), VT_I8, VT_I8, "8"},
        {"I4 to bytes", ole_variant(0x01020304), VT_BLOB, VT_UI1_ARRAY, "0x04030201"},
        {"BOOL to bytes", ole_variant(true), VT_UI1_ARRAY, VT_UI1_ARRAY, "0xFFFF"},
        {"R8 to bytes", ole_variant(1.0), VT_BLOB_OBJECT, VT_UI1_ARRAY, "0x000000000000F03F"},
        {"UI1 to bytes", ole_variant(static_cast<unsigned char>(0x5A)), VT_BLOB, VT_UI1_ARRAY, "0x5A"},
        {"canonical text to DATE", text(u"2004-12-31 10:11:12"), VT_DATE, VT_DATE, "2004-12-31 10:11:12"},
        {"I4 to BSTR", ole_variant(42), VT_BSTR, VT_BSTR, "42"},
        {"BSTR to R8", text(u"12.5"), VT_R8, VT_R8, "1.250000000000000e+01"},
        {"CY to R8", ole_variant(ole_currency{15000}), VT_R8, VT_R8, "1.500000000000000e+00"},
        {"R8 to I4 rounds half to even", ole_variant(2.5), VT_I4, VT_I4, "2"},
        {"I4 to BOOL", ole_variant(3), VT_BOOL, VT_BOOL, "1"},
        {"EMPTY stays", ole_variant(), VT_I4, VT_EMPTY, ""},
        {"bytes stay bytes", ole_variant(std::vector<std::uint8_t>{1}), VT_BLOB, VT_UI1_ARRAY, "0x01"},
        {"same kind", ole_variant(7), VT_I4, VT_I4, "7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The table is const, so each case converts its own copy.
        ole_variant v(c.value);
        v.change_type(c.kind);
        EXPECT_EQ(v.get_vt(), c.vt);
        EXPECT_EQ(v.to_string(), c.printed);
    }
}

// Each of these conversions raises ole_type_exception rather than producing a wrapped or made-up
// value. That covers out-of-range and negative-to-unsigned integers, NaN and huge doubles, dates
// to numbers or bytes, numbers to dates, text to integers or bytes, and short date text.
TEST(OleVariant, ChangeTypeFailures)
{
    struct {
        const char* what;
        ole_variant value;
        VARTYPE kind;
    } const cases[] = {
        {"DATE to I4", ole_variant(st(2004, 12, 31)), VT_I4},
        {"DATE to bytes", ole_variant(st(2004, 12, 31)), VT_UI1_ARRAY},
        {"I8 beyond I1", i8(300), VT_I1},
        {"I8 beyond I4", i8(5000000000LL), VT_I4},
        {"negative I8 to UI8", i8(-5), VT_UI8},
        {"negative I8 to UI4", i8(-5), VT_UI4},
        {"I8 beyond currency", i8(INT64_MAX), VT_CY},
        {"UI8 beyond I8", ui8(UINT64_MAX), VT_I8},
        {"I8 to DATE", i8(1), VT_DATE},
        {"I8 to ERROR", i8(1), VT_ERROR},
        {"negative I4 to UI8", ole_variant(-1), VT_UI8},
        {"huge R8 to I8", ole_variant(1e20), VT_I8},
        {"NaN to I8", ole_variant(std::nan("")), VT_I8},
        {"text to I8", text(u"5"), VT_I8},
        {"decimal beyond currency to I8", decimal("1e20"), VT_I8},
        {"text to bytes", text(u"AB"), VT_BLOB},
        {"short text to DATE", text(u"2004-12-31"), VT_DATE},
        {"I4 to DATE", ole_variant(38352), VT_DATE},
        {"text to I4", text(u"abc"), VT_I4},
        {"R8 beyond I2", ole_variant(40000.0), VT_I2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ole_variant v(c.value);
        EXPECT_THROW(v.change_type(c.kind), ole_type_exception);
    }
}

TEST(OleVariant, TracesGoToTheLogOnlyAtTheirLevel)
{
    char path[] = "/tmp/ole_var_traceXXXXXX";
    // mkstemp creates a unique file by replacing the XXXXXX. The descriptor is closed at once
    // because the log opens the file by its path.
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    {
        // With 1 as the third argument, the entry and result traces of from_string are written.
        // The log is destroyed at the end of the block, before the file is read back.
        const tk_trace_log log(std::string(path), true, 1, false);
        const ole_variant v = ole_variant::from_string("0000-00-00", VT_DATE);
        (void)v;
    }
    const std::string detailed = trace_text(path);
    // The entry trace quotes the text and prints the kind as eight hex digits, 0x00000007 for
    // VT_DATE.
    EXPECT_NE(detailed.find("ole_variant::from_string('0000-00-00', 0x00000007)"), std::string::npos);
    EXPECT_NE(detailed.find("GOT VT_DATE"), std::string::npos);
    {
        const tk_trace_log log(std::string(path), true, 2, false);
        // "ABC" has an odd number of hex digits, so parsing it as bytes writes the BLOB warning.
        const ole_variant v = ole_variant::from_string("ABC", VT_UI1_ARRAY);
        (void)v;
    }
    const std::string quiet = trace_text(path);
    EXPECT_NE(quiet.find("Incorrect BLOB (size is odd)"), std::string::npos);
    // quiet must hold no from_string line, even from the first run. So at level 2 the file starts
    // afresh, and level-1 traces are left out.
    EXPECT_EQ(quiet.find("from_string"), std::string::npos) << "level 1 lines stay out";
    std::remove(path);
}
