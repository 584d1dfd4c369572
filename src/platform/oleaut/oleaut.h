// OLE Automation, as far as this program uses it: VARIANT, BSTR, one-dimensional
// SAFEARRAYs of plain elements, CY, DECIMAL, the date number and the Var*
// conversions.
//
// The names, layouts and result codes are those OLE Automation documents, so
// that the value model and the workbook writer use one well-described
// vocabulary. Failures are reported as HRESULTs; nothing here throws.
//
// Text is UTF-16 (OLECHAR is char16_t), as a BSTR is defined; the helpers at
// the end convert to and from std::wstring.
//
// Locales. The functions take an LCID. LOCALE_USER_DEFAULT, LOCALE_SYSTEM_DEFAULT
// and LOCALE_NEUTRAL stand for the C library's current locale (what
// setlocale(LC_ALL, "") selected): its decimal and thousands separators and the
// order of its short date format. A few explicit LCIDs are known (en-US 1033,
// en-GB 2057, de-DE 1031, fr-FR 1036, the invariant locale 127); any other LCID
// is answered with E_INVALIDARG.
#pragma once

// SYSTEMTIME, UINT and LOCALE_USER_DEFAULT come from the base services.
#include "platform/win32/win32_cp.h"
#include "OLE/ole_kind.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

using VARIANT_BOOL = std::int16_t;
using SCODE = LONG;
using DATE = double;
using OLECHAR = char16_t;
using BSTR = OLECHAR*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using CHAR = char;
using INT = int;
using UINT = unsigned int;
using FLOAT = float;
using DOUBLE = double;

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// Result codes of the dispatch facility, with their Windows values.
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = static_cast<HRESULT>(0x80020001u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
constexpr HRESULT DISP_E_PARAMNOTFOUND = static_cast<HRESULT>(0x80020004u);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);
constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000Au);
constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000Bu);
constexpr HRESULT DISP_E_ARRAYISLOCKED = static_cast<HRESULT>(0x8002000Du);
constexpr HRESULT DISP_E_DIVBYZERO = static_cast<HRESULT>(0x80020012u);

// Variant type codes: the value kinds' own (one list for both).

// Flags of VariantChangeType(Ex). Only VARIANT_ALPHABOOL changes a result here:
// it makes a boolean print as "True"/"False" instead of "-1"/"0".
constexpr USHORT VARIANT_NOVALUEPROP = 0x01;
constexpr USHORT VARIANT_ALPHABOOL = 0x02;
constexpr USHORT VARIANT_NOUSEROVERRIDE = 0x04;
constexpr USHORT VARIANT_LOCALBOOL = 0x10;

// Flags of the VarXxxFromStr family that matter here.
constexpr ULONG LOCALE_NOUSEROVERRIDE = 0x80000000u;
constexpr ULONG VAR_TIMEVALUEONLY = 0x00000001u;
constexpr ULONG VAR_DATEVALUEONLY = 0x00000002u;

constexpr LCID LOCALE_NEUTRAL = 0x0000;
constexpr LCID LOCALE_INVARIANT = 0x007F;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;

// Currency: the amount times 10 000 in a signed 64-bit integer.
struct CY {
    LONGLONG int64;
};

// Decimal: a 96-bit unsigned mantissa (Hi32:Lo64), a power-of-ten scale 0..28
// and a sign byte (0 or DECIMAL_NEG). Value = (-1)^sign * mantissa / 10^scale.
// wReserved overlays the type code when a DECIMAL sits in a VARIANT.
struct DECIMAL {
    USHORT wReserved;
    BYTE scale;
    BYTE sign;
    ULONG Hi32;
    ULONGLONG Lo64;
};
constexpr BYTE DECIMAL_NEG = 0x80;
constexpr BYTE DECIMAL_MAX_SCALE = 28;
static_assert(sizeof(DECIMAL) == 16);

static_assert(sizeof(SYSTEMTIME) == 16);

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};

struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    void* pvData;
    SAFEARRAYBOUND rgsabound[1];
};

constexpr USHORT FADF_HAVEVARTYPE = 0x0080;

// The VARIANT: a type code, three reserved words and an 8-byte payload; a
// DECIMAL overlays the whole of it (its wReserved is the type code). A
// VARIANT owns its BSTR and its array, and holds one reference of an
// IUnknown (VT_UNKNOWN, VT_DISPATCH): VariantClear frees or releases them.
struct VARIANT {
    union {
        struct {
            VARTYPE vt;
            WORD wReserved1;
            WORD wReserved2;
            WORD wReserved3;
            union {
                LONGLONG llVal;
                LONG lVal;
                BYTE bVal;
                SHORT iVal;
                FLOAT fltVal;
                DOUBLE dblVal;
                VARIANT_BOOL boolVal;
                SCODE scode;
                CY cyVal;
                DATE date;
                BSTR bstrVal;
                SAFEARRAY* parray;
                CHAR cVal;
                USHORT uiVal;
                ULONG ulVal;
                ULONGLONG ullVal;
                INT intVal;
                UINT uintVal;
                IUnknown* punkVal;
                void* byref;
            };
        };
        DECIMAL decVal;
    };
};
using VARIANTARG = VARIANT;
static_assert(sizeof(VARIANT) == 16);

// ---- BSTR -----------------------------------------------------------------
// A BSTR points at its first character; the length in bytes sits in the four
// bytes before it and a NUL follows the last character. Embedded NULs are kept.

BSTR SysAllocString(LPCOLESTR psz);
BSTR SysAllocStringLen(const OLECHAR* str, UINT cch);
BSTR SysAllocStringByteLen(const char* psz, UINT len);
INT SysReAllocString(BSTR* pbstr, LPCOLESTR psz);
INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);
void SysFreeString(BSTR bstr);
UINT SysStringLen(BSTR bstr);
UINT SysStringByteLen(BSTR bstr);

// ---- SAFEARRAY ------------------------------------------------------------
// One dimension of fixed-size elements (VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4,
// VT_UI4, VT_INT, VT_UINT, VT_I8, VT_UI8, VT_R4, VT_R8, VT_CY, VT_DATE,
// VT_BOOL, VT_ERROR); anything else is refused (null array / E_INVALIDARG).

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* rgsabound);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
HRESULT SafeArrayRedim(SAFEARRAY* psa, const SAFEARRAYBOUND* psaboundNew);
HRESULT SafeArrayCopy(const SAFEARRAY* psa, SAFEARRAY** ppsaOut);
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
HRESULT SafeArrayLock(SAFEARRAY* psa);
HRESULT SafeArrayUnlock(SAFEARRAY* psa);
HRESULT SafeArrayGetLBound(const SAFEARRAY* psa, UINT nDim, LONG* plLbound);
HRESULT SafeArrayGetUBound(const SAFEARRAY* psa, UINT nDim, LONG* plUbound);
UINT SafeArrayGetDim(const SAFEARRAY* psa);
UINT SafeArrayGetElemsize(const SAFEARRAY* psa);
HRESULT SafeArrayGetVartype(const SAFEARRAY* psa, VARTYPE* pvt);

// ---- VARIANT --------------------------------------------------------------

void VariantInit(VARIANTARG* pvarg);
HRESULT VariantClear(VARIANTARG* pvarg);
HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);
HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags,
                          VARTYPE vt);
HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID lcid,
                            USHORT wFlags, VARTYPE vt);

// ---- Conversions ----------------------------------------------------------
// Integer results are rounded half to even; results outside the target's range
// give DISP_E_OVERFLOW, texts that are no number DISP_E_TYPEMISMATCH. A text
// argument ends at its first NUL.

HRESULT VarCyFromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, CY* pcyOut);
HRESULT VarDecFromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, DECIMAL* pdecOut);
HRESULT VarR8FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, DOUBLE* pdblOut);
HRESULT VarI4FromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, LONG* plOut);
// Dates are read as a MySQL server and a user write them:
//  - a date of three numbers, a time, or both, in either order; ISO's "T"
//    may join them. Times are H:MM, H:MM:SS or H:MM:SS.fff, with an
//    optional AM/PM (or A/P): 12 AM is midnight, 12 PM noon;
//  - three numbers whose first has three or more digits are year, month,
//    day (2004-12-31, 2004/12/31, 2004.12.31);
//  - other three numbers follow the locale's order (month first for en-US,
//    day first for en-GB, de-DE, fr-FR); when that is no date the other of
//    day-first and month-first is tried, so 31/12/2004 reads in every locale;
//  - an English month name (full or three letters) with two numbers: the
//    first number is the day and the second the year, unless the first has
//    three or more digits ("Dec 31, 2004", "31 Dec 2004", "2004 Dec 31");
//    English weekday names are ignored;
//  - two-digit years are 1930..2029; years must be 100..9999;
//  - a time alone is on 1899-12-30 (a date number below 1).
// Anything else, an impossible date (2004-02-30) or time (24:00) gives
// DISP_E_TYPEMISMATCH. VAR_DATEVALUEONLY / VAR_TIMEVALUEONLY drop a part.
HRESULT VarDateFromStr(LPCOLESTR strIn, LCID lcid, ULONG dwFlags, DATE* pdateOut);

HRESULT VarBstrFromDec(const DECIMAL* pdecIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut);
HRESULT VarBstrFromCy(CY cyIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut);
HRESULT VarBstrFromR8(DOUBLE dblIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut);
HRESULT VarBstrFromDate(DATE dateIn, LCID lcid, ULONG dwFlags, BSTR* pbstrOut);

HRESULT VarI4FromDec(const DECIMAL* pdecIn, LONG* plOut);
HRESULT VarI4FromR8(DOUBLE dblIn, LONG* plOut);
HRESULT VarI4FromCy(CY cyIn, LONG* plOut);
HRESULT VarI8FromDec(const DECIMAL* pdecIn, LONGLONG* pi64Out);
HRESULT VarR8FromDec(const DECIMAL* pdecIn, DOUBLE* pdblOut);
HRESULT VarR8FromCy(CY cyIn, DOUBLE* pdblOut);
HRESULT VarDecFromCy(CY cyIn, DECIMAL* pdecOut);
HRESULT VarDecFromR8(DOUBLE dblIn, DECIMAL* pdecOut);
HRESULT VarDecFromI8(LONGLONG i64In, DECIMAL* pdecOut);
HRESULT VarDecFromUI8(ULONGLONG ui64In, DECIMAL* pdecOut);
HRESULT VarCyFromDec(const DECIMAL* pdecIn, CY* pcyOut);
HRESULT VarCyFromR8(DOUBLE dblIn, CY* pcyOut);
HRESULT VarCyFromI8(LONGLONG i64In, CY* pcyOut);

// ---- Dates ----------------------------------------------------------------
// The date number: days since 1899-12-30 with the time of day as the fraction.
// Before that day the whole part counts back while the fraction still adds the
// time of day: -1.25 is 1899-12-29 06:00. Valid from year 100 to 9999.
// Both return TRUE on success and FALSE otherwise, as documented for them.

INT SystemTimeToVariantTime(const SYSTEMTIME* lpSystemTime, DOUBLE* pvtime);
INT VariantTimeToSystemTime(DOUBLE vtime, SYSTEMTIME* lpSystemTime);

// ---- Text helpers ---------------------------------------------------------
// std::wstring holds UTF-32 on Linux; OLE text is UTF-16. Characters beyond
// U+FFFF become surrogate pairs and back; a lone surrogate is carried as the
// code unit it is; a wchar_t that is no character becomes U+FFFD.

// A new BSTR of exactly these characters (embedded NULs kept); null only when
// memory is exhausted.
BSTR bstr_from_wstring(std::wstring_view text);
// The whole text of a BSTR, its explicit length (embedded NULs kept).
std::wstring bstr_to_wstring(BSTR bstr);
// A counted UTF-16 text; a null pointer gives empty text.
std::wstring olestr_to_wstring(const OLECHAR* text, std::size_t length);
// A NUL-terminated UTF-16 text, for the LPCOLESTR arguments above.
std::u16string wstring_to_u16(std::wstring_view text);
std::wstring u16_to_wstring(std::u16string_view text);

// Owners for the two resources, for callers that hold them in C++ code.
struct bstr_deleter {
    void operator()(OLECHAR* bstr) const { SysFreeString(bstr); }
};
using unique_bstr = std::unique_ptr<OLECHAR, bstr_deleter>;

struct safearray_deleter {
    void operator()(SAFEARRAY* psa) const { SafeArrayDestroy(psa); }
};
using unique_safearray = std::unique_ptr<SAFEARRAY, safearray_deleter>;
