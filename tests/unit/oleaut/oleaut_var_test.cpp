/*
 * Checks the VARIANT helpers of the automation layer: the 16-byte layout, how copying and clearing
 * handle strings, arrays and interface references, and how VariantChangeTypeEx converts between
 * kinds. The var wrapper clears its VARIANT at scope exit, so results held in one need no explicit
 * cleanup. VARIANTs built by the of_ helpers hold only scalars and need none either. Each
 * conversion table runs through one loop. Every successful result is converted once more to
 * VT_BSTR under LCID 1033, so an expected entry is the text of the converted value, not its raw
 * bits.
 */
#include "platform/oleaut/oleaut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// A VARIANT that clears itself.
struct var {
    VARIANT v;
    var() { VariantInit(&v); }
    ~var() { VariantClear(&v); }
    // Copying is deleted because two wrappers would each clear the same string, array or
    // reference.
    var(const var&) = delete;
    var& operator=(const var&) = delete;
    // Overloaded address-of yields the inner VARIANT*, so &dst in these tests hands the wrapped
    // VARIANT straight to the API.
    VARIANT* operator&() { return &v; }
};

// Overwrites tag and pointer without clearing, so out must still be empty, as a fresh var is.
void make_bstr(var& out, const char16_t* text)
{
    out.v.vt = VT_BSTR;
    out.v.bstrVal = SysAllocString(text);
}

// Uses the BSTR's stored length rather than a terminating NUL, so embedded NULs stay in the
// result.
std::u16string text_of(const VARIANT& v) { return std::u16string(v.bstrVal, SysStringLen(v.bstrVal)); }

// Release only counts down and never deletes, so a stack object works and its count can be read
// after every reference is gone.
struct counted : IUnknown {
    ULONG refs = 1;
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
};

} // namespace

TEST(OleautVariant, LayoutIsTheAutomationOne)
{
    EXPECT_EQ(sizeof(VARIANT), 16u);
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(v.vt, VT_EMPTY);
    // The 8-byte union starts after the 2-byte tag and three reserved 2-byte words.
    EXPECT_EQ(reinterpret_cast<char*>(&v.llVal) - reinterpret_cast<char*>(&v), 8);
    EXPECT_EQ(reinterpret_cast<char*>(&v.decVal.scale) - reinterpret_cast<char*>(&v), 2)
        << "a DECIMAL overlays the whole VARIANT, its reserved word being the type";
}

TEST(OleautVariant, CopyDuplicatesTextArrayAndReference)
{
    var src;
    make_bstr(src, u"text");
    var dst;
    ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
    // A BSTR is duplicated, not shared: a different pointer with the same text.
    EXPECT_NE(dst.v.bstrVal, src.v.bstrVal);
    EXPECT_EQ(text_of(dst.v), u"text");

    var arr;
    // Array copies are deep: dst gets a new SAFEARRAY whose element at index 1 carries over the 9.
    arr.v.vt = VT_ARRAY | VT_UI1;
    arr.v.parray = SafeArrayCreateVector(VT_UI1, 0, 3);
    static_cast<BYTE*>(arr.v.parray->pvData)[1] = 9;
    ASSERT_EQ(VariantCopy(&dst, &arr), S_OK) << "the old text of dst is freed (ASan checks)";
    ASSERT_NE(dst.v.parray, arr.v.parray);
    EXPECT_EQ(static_cast<BYTE*>(dst.v.parray->pvData)[1], 9);

    counted object;
    {
        var unk;
        unk.v.vt = VT_UNKNOWN;
        unk.v.punkVal = &object;
        // Starts at 1 for the reference unk holds, so after the copy's AddRef the count must be 2.
        object.refs = 1;
        var copy;
        ASSERT_EQ(VariantCopy(&copy, &unk), S_OK);
        EXPECT_EQ(object.refs, 2u);
        unk.v.vt = VT_EMPTY; // hand our own reference back by hand
        // Drops unk's reference by hand, 2 to 1; the destructor of copy at the end of the block
        // then takes it to 0.
        object.Release();
    }
    EXPECT_EQ(object.refs, 0u);
}

TEST(OleautVariant, ClearRefusesUnknownKindsAndLockedArrays)
{
    VARIANT v;
    VariantInit(&v);
    // An undefined kind makes VariantClear fail with DISP_E_BADVARTYPE; the same VARIANT is then
    // reused for the array case.
    v.vt = 0x0FFE;
    EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = SafeArrayCreateVector(VT_UI1, 0, 1);
    // While the array is locked, clearing fails and leaves it alive, so the unlock and the second
    // clear still act on the same array.
    SafeArrayLock(v.parray);
    EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
    SafeArrayUnlock(v.parray);
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
}

TEST(OleautVariant, ChangeTypeInPlaceFreesTheOldText)
{
    var v;
    make_bstr(v, u" 12.5 ");
    // Source and target are the same VARIANT, so the old BSTR must be freed after parsing; the
    // surrounding spaces are ignored.
    ASSERT_EQ(VariantChangeTypeEx(&v, &v, 1033, 0, VT_I4), S_OK);
    EXPECT_EQ(v.v.vt, VT_I4);
    EXPECT_EQ(v.v.lVal, 12) << "12.5 rounds to the even 12";
}

// One conversion and what it gives: the result text (VT_BSTR of it) or the
// failure code.
struct change_case {
    const char* what;
    // Only scalar kinds are stored here, so no table entry needs clearing.
    VARIANT src;
    VARTYPE to;
    HRESULT hr;
    const char16_t* text; // the result as en-US text, when hr is S_OK
};

// Each helper zero-fills the VARIANT before setting tag and value, so unused union bytes are zero.
VARIANT of_i4(LONG n) { VARIANT v{}; v.vt = VT_I4; v.lVal = n; return v; }
VARIANT of_r8(double d) { VARIANT v{}; v.vt = VT_R8; v.dblVal = d; return v; }
VARIANT of_r4(float f) { VARIANT v{}; v.vt = VT_R4; v.fltVal = f; return v; }
VARIANT of_cy(LONGLONG c) { VARIANT v{}; v.vt = VT_CY; v.cyVal.int64 = c; return v; }
VARIANT of_bool(bool b) { VARIANT v{}; v.vt = VT_BOOL; v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE; return v; }
VARIANT of_ui8(ULONGLONG n) { VARIANT v{}; v.vt = VT_UI8; v.ullVal = n; return v; }
VARIANT of_i8(LONGLONG n) { VARIANT v{}; v.vt = VT_I8; v.llVal = n; return v; }
VARIANT of_date(double d) { VARIANT v{}; v.vt = VT_DATE; v.date = d; return v; }
VARIANT of_kind(VARTYPE vt) { VARIANT v{}; v.vt = vt; return v; }

TEST(OleautVariant, ChangeTypeTable)
{
    // CY holds the value times 10000: 25000 is 2.5 and rounds to the even 2, 15000 is 1.5 and
    // rounds to 2, -5000 is -0.5 and rounds to 0. BOOL true is -1, so as UI1 every bit is set and
    // it reads 255.
    const change_case cases[] = {
        {"R8 2.5 to I4 is even", of_r8(2.5), VT_I4, S_OK, u"2"},
        {"R8 3.5 to I4 is even", of_r8(3.5), VT_I4, S_OK, u"4"},
        {"R8 -2.5 to I2", of_r8(-2.5), VT_I2, S_OK, u"-2"},
        {"R8 -0.5 to I1", of_r8(-0.5), VT_I1, S_OK, u"0"},
        {"R8 255.5 to UI1 overflows", of_r8(255.5), VT_UI1, DISP_E_OVERFLOW, nullptr},
        {"R8 255.4 to UI1", of_r8(255.4), VT_UI1, S_OK, u"255"},
        {"I4 -1 to UI4 overflows", of_i4(-1), VT_UI4, DISP_E_OVERFLOW, nullptr},
        {"I4 40000 to I2 overflows", of_i4(40000), VT_I2, DISP_E_OVERFLOW, nullptr},
        {"I4 -129 to I1 overflows", of_i4(-129), VT_I1, DISP_E_OVERFLOW, nullptr},
        {"I4 -128 to I1", of_i4(-128), VT_I1, S_OK, u"-128"},
        {"R8 NaN to I4 overflows", of_r8(std::nan("")), VT_I4, DISP_E_OVERFLOW, nullptr},
        {"R8 to R4 beyond range", of_r8(1e39), VT_R4, DISP_E_OVERFLOW, nullptr},
        {"CY 2.5 to I4", of_cy(25000), VT_I4, S_OK, u"2"},
        {"CY 1.5 to I4", of_cy(15000), VT_I4, S_OK, u"2"},
        {"CY -0.5 to I4", of_cy(-5000), VT_I4, S_OK, u"0"},
        {"CY to text", of_cy(123400), VT_BSTR, S_OK, u"12.34"},
        {"CY negative small to text", of_cy(-5), VT_BSTR, S_OK, u"-0.0005"},
        {"CY minimum to text", of_cy(INT64_MIN), VT_BSTR, S_OK, u"-922337203685477.5808"},
        {"R8 to CY rounds at four places", of_r8(1.23456), VT_CY, S_OK, u"1.2346"},
        {"R8 to CY beyond range", of_r8(1e15), VT_CY, DISP_E_OVERFLOW, nullptr},
        {"R8 to text, 15 digits", of_r8(1.0 / 3.0), VT_BSTR, S_OK, u"0.333333333333333"},
        {"R8 large to text", of_r8(1e20), VT_BSTR, S_OK, u"1E+20"},
        {"R8 small to text", of_r8(-1.5e-7), VT_BSTR, S_OK, u"-1.5E-07"},
        {"R8 integer to text", of_r8(123456789012345.0), VT_BSTR, S_OK, u"123456789012345"},
        {"R4 to text, 7 digits", of_r4(0.1f), VT_BSTR, S_OK, u"0.1"},
        {"R8 to DECIMAL by its digits", of_r8(0.1), VT_DECIMAL, S_OK, u"0.1"},
        {"BOOL to text", of_bool(true), VT_BSTR, S_OK, u"-1"},
        {"BOOL to I4", of_bool(true), VT_I4, S_OK, u"-1"},
        {"BOOL true to UI1 sets all bits", of_bool(true), VT_UI1, S_OK, u"255"},
        {"I4 to BOOL", of_i4(7), VT_BOOL, S_OK, u"-1"},
        {"R8 0 to BOOL", of_r8(0.0), VT_BOOL, S_OK, u"0"},
        {"UI8 max to text", of_ui8(UINT64_MAX), VT_BSTR, S_OK, u"18446744073709551615"},
        {"UI8 max to I8 overflows", of_ui8(UINT64_MAX), VT_I8, DISP_E_OVERFLOW, nullptr},
        {"I8 min to DECIMAL", of_i8(INT64_MIN), VT_DECIMAL, S_OK, u"-9223372036854775808"},
        {"I8 to CY overflows", of_i8(INT64_MAX), VT_CY, DISP_E_OVERFLOW, nullptr},
        {"EMPTY to I4", of_kind(VT_EMPTY), VT_I4, S_OK, u"0"},
        {"EMPTY to text", of_kind(VT_EMPTY), VT_BSTR, S_OK, u""},
        {"NULL to I4", of_kind(VT_NULL), VT_I4, DISP_E_TYPEMISMATCH, nullptr},
        {"ERROR to text", of_kind(VT_ERROR), VT_BSTR, DISP_E_TYPEMISMATCH, nullptr},
        {"I4 to NULL", of_i4(1), VT_NULL, DISP_E_TYPEMISMATCH, nullptr},
        {"unknown target", of_i4(1), 0x0FF0, DISP_E_BADVARTYPE, nullptr},
        {"DATE to text", of_date(38352.5), VT_BSTR, S_OK, u"12/31/2004 12:00:00 PM"},
        {"DATE to R8", of_date(-1.25), VT_R8, S_OK, u"-1.25"},
        {"R8 to DATE beyond range", of_r8(2958466.0), VT_DATE, DISP_E_OVERFLOW, nullptr},
        {"I4 to DATE", of_i4(2), VT_DATE, S_OK, u"1/1/1900"},
    };
    for (const change_case& c : cases) {
        SCOPED_TRACE(c.what);
        VARIANT out;
        // Starts EMPTY so a failed change can be seen to leave it untouched.
        VariantInit(&out);
        const HRESULT hr = VariantChangeTypeEx(&out, &c.src, 1033, 0, c.to);
        ASSERT_EQ(hr, c.hr);
        if (FAILED(hr)) {
            EXPECT_EQ(out.vt, VT_EMPTY) << "a failed change leaves the target alone";
            continue;
        }
        EXPECT_EQ(out.vt, c.to);
        VARIANT text;
        VariantInit(&text);
        // Every success is judged through its en-US text, so each expected entry also exercises
        // the conversion to BSTR.
        ASSERT_EQ(VariantChangeTypeEx(&text, &out, 1033, 0, VT_BSTR), S_OK);
        EXPECT_EQ(text_of(text), c.text);
        VariantClear(&text);
        VariantClear(&out);
    }
}

TEST(OleautVariant, TextToKinds)
{
    struct text_case {
        const char16_t* text;
        VARTYPE to;
        HRESULT hr;
        const char16_t* result;
    } const cases[] = {
        {u"  42  ", VT_I4, S_OK, u"42"},
        {u"-7", VT_I1, S_OK, u"-7"},
        {u"(5)", VT_I4, S_OK, u"-5"},
        {u"5-", VT_I4, S_OK, u"-5"},
        {u"1,234,567", VT_I4, S_OK, u"1234567"},
        {u"&HFF", VT_I4, S_OK, u"255"},
        {u"&O17", VT_I2, S_OK, u"15"},
        {u"1.5E3", VT_I4, S_OK, u"1500"},
        {u"0.5", VT_I4, S_OK, u"0"},
        {u"1.5", VT_UI1, S_OK, u"2"},
        {u"4294967295", VT_UI4, S_OK, u"4294967295"},
        {u"4294967296", VT_UI4, DISP_E_OVERFLOW, nullptr},
        {u"9223372036854775807", VT_I8, S_OK, u"9223372036854775807"},
        {u"9223372036854775808", VT_I8, DISP_E_OVERFLOW, nullptr},
        {u"abc", VT_I4, DISP_E_TYPEMISMATCH, nullptr},
        {u"", VT_I4, DISP_E_TYPEMISMATCH, nullptr},
        {u"1 2", VT_I4, DISP_E_TYPEMISMATCH, nullptr},
        {u"--1", VT_I4, DISP_E_TYPEMISMATCH, nullptr},
        {u"3.25", VT_R8, S_OK, u"3.25"},
        {u"1e400", VT_R8, DISP_E_OVERFLOW, nullptr},
        {u"true", VT_BOOL, S_OK, u"-1"},
        {u"FALSE", VT_BOOL, S_OK, u"0"},
        {u"#TRUE#", VT_BOOL, S_OK, u"-1"},
        {u"0", VT_BOOL, S_OK, u"0"},
        {u"yes", VT_BOOL, DISP_E_TYPEMISMATCH, nullptr},
        {u"2004-12-31 13:14:15", VT_DATE, S_OK, u"12/31/2004 1:14:15 PM"},
        {u"not a date", VT_DATE, DISP_E_TYPEMISMATCH, nullptr},
    };
    for (const text_case& c : cases) {
        // Narrows each UTF-16 unit to a char for the trace label, which is enough for these ASCII
        // inputs.
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        var src;
        make_bstr(src, c.text);
        var out;
        ASSERT_EQ(VariantChangeTypeEx(&out, &src, 1033, 0, c.to), c.hr);
        // A failure checks only the code; the target is not inspected here.
        if (FAILED(c.hr))
            continue;
        var text;
        ASSERT_EQ(VariantChangeTypeEx(&text, &out, 1033, 0, VT_BSTR), S_OK);
        EXPECT_EQ(text_of(text.v), c.result);
    }
}

TEST(OleautVariant, BoolAsWords)
{
    VARIANT b = of_bool(true);
    var out;
    // VARIANT_ALPHABOOL yields a word instead of the -1 that the plain table case gives.
    ASSERT_EQ(VariantChangeTypeEx(&out, &b, 1033, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
    EXPECT_EQ(text_of(out.v), u"True");
}

TEST(OleautVariant, LocaleDecidesTheSeparators)
{
    var src;
    make_bstr(src, u"1.234,5");
    var out;
    // Under LCID 1031 the dot groups thousands and the comma marks decimals, so the text parses as
    // 1234.5; printing it back gives a comma and no grouping.
    ASSERT_EQ(VariantChangeTypeEx(&out, &src, 1031, 0, VT_R8), S_OK);
    EXPECT_DOUBLE_EQ(out.v.dblVal, 1234.5);
    var text;
    ASSERT_EQ(VariantChangeTypeEx(&text, &out, 1031, 0, VT_BSTR), S_OK);
    EXPECT_EQ(text_of(text.v), u"1234,5");
    EXPECT_EQ(VariantChangeTypeEx(&text, &out, 0x0C0A, 0, VT_BSTR), E_INVALIDARG) << "an LCID we do not know";
}

TEST(OleautVariant, TextWithEmbeddedNulEndsThereForConversion)
{
    var src;
    src.v.vt = VT_BSTR;
    const char16_t t[] = {u'1', u'2', 0, u'9'};
    // Four units with a NUL at index 2; SysAllocStringLen keeps all of them.
    src.v.bstrVal = SysAllocStringLen(t, 4);
    var out;
    // Parsing stops at the NUL, so only "12" is read and the 9 is ignored.
    ASSERT_EQ(VariantChangeTypeEx(&out, &src, 1033, 0, VT_I4), S_OK);
    EXPECT_EQ(out.v.lVal, 12);
    var copy;
    ASSERT_EQ(VariantChangeTypeEx(&copy, &src, 1033, 0, VT_BSTR), S_OK);
    EXPECT_EQ(SysStringLen(copy.v.bstrVal), 4u) << "a copy keeps the whole text";
}
