#include "platform/win32/win32_cp.h"

#include <unicode/ucnv.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <langinfo.h>
#include <memory>
#include <vector>

static_assert(sizeof(wchar_t) == 4, "wide text is UTF-32 on this platform");

namespace {

constexpr UChar32 replacement_char = 0xFFFD;

bool is_utf8_name(const std::string& name)
{
    return name == "UTF-8" || name == "utf-8" || name == "utf8" || name == "UTF8";
}

// One open ICU converter per thread, reopened when the code page changes
// (a program may switch its locale).
struct converter_cache {
    struct closer {
        void operator()(UConverter* c) const { ucnv_close(c); }
    };
    std::string name;
    std::unique_ptr<UConverter, closer> converter;
};

UConverter* converter_for(const std::string& name)
{
    thread_local converter_cache cache;
    if (cache.converter && cache.name == name)
        return cache.converter.get();
    UErrorCode status = U_ZERO_ERROR;
    UConverter* const opened = ucnv_open(name.c_str(), &status);
    if (U_FAILURE(status) || opened == nullptr)
        return nullptr;
    cache.converter.reset(opened);
    cache.name = name;
    return opened;
}

std::wstring utf16_to_wide(const std::u16string& in, bool strict, bool& ok)
{
    ok = false;
    std::vector<UChar32> utf32(in.size() + 1);
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF32WithSub(utf32.data(), static_cast<int32_t>(utf32.size()), &length, in.data(),
                        static_cast<int32_t>(in.size()), strict ? U_SENTINEL : replacement_char,
                        nullptr, &status);
    if (U_FAILURE(status))
        return {};
    ok = true;
    std::wstring out(static_cast<size_t>(length), L'\0');
    std::transform(utf32.begin(), utf32.begin() + length, out.begin(),
                   [](UChar32 c) { return static_cast<wchar_t>(c); });
    return out;
}

std::u16string wide_to_utf16(std::wstring_view in, bool strict, bool& ok)
{
    ok = false;
    std::vector<UChar32> utf32(in.begin(), in.end());
    std::u16string out(in.size() * 2 + 1, u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF32WithSub(out.data(), static_cast<int32_t>(out.size()), &length, utf32.data(),
                          static_cast<int32_t>(utf32.size()), strict ? U_SENTINEL : replacement_char,
                          nullptr, &status);
    if (U_FAILURE(status))
        return {};
    ok = true;
    out.resize(static_cast<size_t>(length));
    return out;
}

bool utf8_to_utf16(std::string_view in, bool strict, std::u16string& out)
{
    out.assign(in.size() + 1, u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, in.data(),
                         static_cast<int32_t>(in.size()), strict ? U_SENTINEL : replacement_char,
                         nullptr, &status);
    if (U_FAILURE(status))
        return false;
    out.resize(static_cast<size_t>(length));
    return true;
}

bool utf16_to_utf8(const std::u16string& in, bool strict, std::string& out)
{
    out.assign(in.size() * 3 + 1, '\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, in.data(),
                       static_cast<int32_t>(in.size()), strict ? U_SENTINEL : replacement_char,
                       nullptr, &status);
    if (U_FAILURE(status))
        return false;
    out.resize(static_cast<size_t>(length));
    return true;
}

bool codepage_to_utf16(UConverter* converter, std::string_view in, bool strict, std::u16string& out)
{
    UErrorCode status = U_ZERO_ERROR;
    ucnv_reset(converter);
    ucnv_setToUCallBack(converter, strict ? UCNV_TO_U_CALLBACK_STOP : UCNV_TO_U_CALLBACK_SUBSTITUTE,
                        nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status))
        return false;
    // A byte of a legacy code page never gives more than two UTF-16 units.
    out.assign(in.size() * 2 + 1, u'\0');
    const int32_t length = ucnv_toUChars(converter, out.data(), static_cast<int32_t>(out.size()),
                                         in.data(), static_cast<int32_t>(in.size()), &status);
    if (U_FAILURE(status))
        return false;
    out.resize(static_cast<size_t>(length));
    return true;
}

bool utf16_to_codepage(UConverter* converter, const std::u16string& in, bool strict, std::string& out)
{
    UErrorCode status = U_ZERO_ERROR;
    ucnv_reset(converter);
    ucnv_setFromUCallBack(converter,
                          strict ? UCNV_FROM_U_CALLBACK_STOP : UCNV_FROM_U_CALLBACK_SUBSTITUTE,
                          nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status))
        return false;
    ucnv_setSubstChars(converter, "?", 1, &status);
    status = U_ZERO_ERROR; // multi-byte code pages may refuse a one-byte substitute
    const int32_t needed = ucnv_fromUChars(converter, nullptr, 0, in.data(),
                                           static_cast<int32_t>(in.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return false;
    out.assign(static_cast<size_t>(needed) + 1, '\0');
    status = U_ZERO_ERROR;
    ucnv_reset(converter);
    const int32_t length = ucnv_fromUChars(converter, out.data(), static_cast<int32_t>(out.size()),
                                           in.data(), static_cast<int32_t>(in.size()), &status);
    if (U_FAILURE(status))
        return false;
    out.resize(static_cast<size_t>(length));
    return true;
}

} // namespace

std::string win32_codepage_name(UINT code_page)
{
    if (code_page == CP_UTF8)
        return "UTF-8";
    if (code_page != CP_ACP)
        return "windows-" + std::to_string(code_page);
    const char* const codeset = nl_langinfo(CODESET);
    // The C and POSIX locales report ASCII; they count as UTF-8 here.
    if (codeset == nullptr || *codeset == '\0' || std::strcmp(codeset, "ANSI_X3.4-1968") == 0)
        return "UTF-8";
    return is_utf8_name(codeset) ? std::string("UTF-8") : std::string(codeset);
}

UINT GetACP()
{
    const std::string name = win32_codepage_name(CP_ACP);
    if (name == "UTF-8")
        return CP_UTF8;
    static const struct {
        const char* name;
        UINT number;
    } known[] = {{"ISO-8859-1", 28591}, {"ISO-8859-2", 28592}, {"ISO-8859-15", 28605},
                 {"KOI8-R", 20866},     {"CP1251", 1251},      {"CP1252", 1252},
                 {"EUC-JP", 20932},     {"GB2312", 936},       {"BIG5", 950}};
    for (const auto& entry : known)
        if (name == entry.name)
            return entry.number;
    return 0;
}

bool win32_narrow_to_wide(UINT code_page, std::string_view in, std::wstring& out, bool strict)
{
    out.clear();
    const std::string name = win32_codepage_name(code_page);
    std::u16string utf16;
    if (name == "UTF-8") {
        if (!utf8_to_utf16(in, strict, utf16)) {
            errno = EILSEQ;
            return false;
        }
    } else {
        UConverter* const converter = converter_for(name);
        if (converter == nullptr) {
            errno = EINVAL;
            return false;
        }
        if (!codepage_to_utf16(converter, in, strict, utf16)) {
            errno = EILSEQ;
            return false;
        }
    }
    bool ok = false;
    out = utf16_to_wide(utf16, strict, ok);
    if (!ok)
        errno = EILSEQ;
    return ok;
}

bool win32_wide_to_narrow(UINT code_page, std::wstring_view in, std::string& out, bool strict)
{
    out.clear();
    bool ok = false;
    const std::u16string utf16 = wide_to_utf16(in, strict, ok);
    if (!ok) {
        errno = EILSEQ;
        return false;
    }
    const std::string name = win32_codepage_name(code_page);
    if (name == "UTF-8") {
        ok = utf16_to_utf8(utf16, strict, out);
    } else {
        UConverter* const converter = converter_for(name);
        if (converter == nullptr) {
            errno = EINVAL;
            return false;
        }
        ok = utf16_to_codepage(converter, utf16, strict, out);
    }
    if (!ok) {
        out.clear();
        errno = EILSEQ;
    }
    return ok;
}

int MultiByteToWideChar(UINT code_page, DWORD flags, const char* in, int in_bytes, wchar_t* out,
                        int out_chars) noexcept
{
    if (in == nullptr || in_bytes < -1 || out_chars < 0 || (out_chars > 0 && out == nullptr)) {
        errno = EINVAL;
        return 0;
    }
    try {
        const bool with_terminator = in_bytes == -1;
        const size_t length = with_terminator ? std::strlen(in) : static_cast<size_t>(in_bytes);
        std::wstring wide;
        if (!win32_narrow_to_wide(code_page, std::string_view(in, length), wide,
                                  (flags & MB_ERR_INVALID_CHARS) != 0))
            return 0;
        const size_t needed = wide.size() + (with_terminator ? 1 : 0);
        if (needed == 0) {
            errno = EINVAL;
            return 0;
        }
        if (out_chars == 0)
            return static_cast<int>(needed);
        if (needed > static_cast<size_t>(out_chars)) {
            errno = ERANGE;
            return 0;
        }
        std::wmemcpy(out, wide.c_str(), needed);
        return static_cast<int>(needed);
    } catch (...) {
        errno = ENOMEM;
        return 0;
    }
}

int WideCharToMultiByte(UINT code_page, DWORD flags, const wchar_t* in, int in_chars, char* out,
                        int out_bytes, const char*, BOOL* used_default) noexcept
{
    if (in == nullptr || in_chars < -1 || out_bytes < 0 || (out_bytes > 0 && out == nullptr)) {
        errno = EINVAL;
        return 0;
    }
    try {
        const bool with_terminator = in_chars == -1;
        const size_t length = with_terminator ? std::wcslen(in) : static_cast<size_t>(in_chars);
        const std::wstring_view text(in, length);
        std::string narrow;
        bool substituted = false;
        if (!win32_wide_to_narrow(code_page, text, narrow, true)) {
            if (flags & WC_ERR_INVALID_CHARS)
                return 0;
            substituted = true;
            if (!win32_wide_to_narrow(code_page, text, narrow, false))
                return 0;
        }
        if (used_default)
            *used_default = substituted ? TRUE : FALSE;
        const size_t needed = narrow.size() + (with_terminator ? 1 : 0);
        if (needed == 0) {
            errno = EINVAL;
            return 0;
        }
        if (out_bytes == 0)
            return static_cast<int>(needed);
        if (needed > static_cast<size_t>(out_bytes)) {
            errno = ERANGE;
            return 0;
        }
        std::memcpy(out, narrow.c_str(), needed);
        return static_cast<int>(needed);
    } catch (...) {
        errno = ENOMEM;
        return 0;
    }
}

namespace {

bool turkic_collation()
{
    const char* const name = std::setlocale(LC_COLLATE, nullptr);
    if (name == nullptr)
        return false;
    return std::strncmp(name, "tr", 2) == 0 || std::strncmp(name, "az", 2) == 0;
}

} // namespace

bool win32_nocase_key(std::wstring_view text, std::wstring& key)
{
    bool ok = false;
    const std::u16string text16 = wide_to_utf16(text, false, ok);
    if (!ok)
        return false;
    const uint32_t options = turkic_collation() ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT;
    std::u16string folded(text16.size() + 8, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t n = u_strFoldCase(folded.data(), static_cast<int32_t>(folded.size()), text16.data(),
                                        static_cast<int32_t>(text16.size()), options, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            folded.assign(static_cast<std::size_t>(n), u'\0');
            continue;
        }
        if (U_FAILURE(status))
            return false;
        folded.resize(static_cast<std::size_t>(n));
        key = utf16_to_wide(folded, false, ok);
        return ok;
    }
    return false;
}

int CompareStringW(LCID, DWORD flags, const wchar_t* a, int a_chars, const wchar_t* b,
                   int b_chars) noexcept
{
    if (a == nullptr || b == nullptr || a_chars < -1 || b_chars < -1) {
        errno = EINVAL;
        return 0;
    }
    try {
        const std::wstring_view left(a, a_chars == -1 ? std::wcslen(a) : static_cast<size_t>(a_chars));
        const std::wstring_view right(b, b_chars == -1 ? std::wcslen(b) : static_cast<size_t>(b_chars));
        bool ok_left = false;
        bool ok_right = false;
        const std::u16string a16 = wide_to_utf16(left, false, ok_left);
        const std::u16string b16 = wide_to_utf16(right, false, ok_right);
        if (!ok_left || !ok_right) {
            errno = EINVAL;
            return 0;
        }
        int32_t order = 0;
        if (flags & NORM_IGNORECASE) {
            UErrorCode status = U_ZERO_ERROR;
            const uint32_t options = U_COMPARE_CODE_POINT_ORDER |
                                     (turkic_collation() ? U_FOLD_CASE_EXCLUDE_SPECIAL_I
                                                         : U_FOLD_CASE_DEFAULT);
            order = u_strCaseCompare(a16.data(), static_cast<int32_t>(a16.size()), b16.data(),
                                     static_cast<int32_t>(b16.size()), options, &status);
            if (U_FAILURE(status)) {
                errno = EINVAL;
                return 0;
            }
        } else {
            order = u_strCompare(a16.data(), static_cast<int32_t>(a16.size()), b16.data(),
                                 static_cast<int32_t>(b16.size()), true);
        }
        return order < 0 ? CSTR_LESS_THAN : order > 0 ? CSTR_GREATER_THAN : CSTR_EQUAL;
    } catch (...) {
        errno = ENOMEM;
        return 0;
    }
}
