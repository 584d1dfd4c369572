/*
 * Emulates the Windows code page conversion and string comparison calls on top of the text service
 * of win32_text.h and ICU. Every narrow/wide conversion passes through UTF-16: the narrow side is
 * decoded or encoded by the name that win32_codepage_name gives, and the wide side is converted to
 * or from UTF-16 separately. The Windows-shaped entry points wrap the string forms and add
 * terminator handling, size queries and errno. Case-insensitive comparison and win32_nocase_key
 * use the same fold_options, so equal keys mean equal comparisons.
 */
#include "platform/win32/win32_cp.h"
#include "platform/win32/win32_text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <langinfo.h>
#include <memory>
#include <vector>

namespace {

// Only these four spellings are recognised; any other codeset name is handed on unchanged by
// win32_codepage_name.
bool is_utf8_name(const std::string& name)
{
    return name == "UTF-8" || name == "utf-8" || name == "utf8" || name == "UTF8";
}

// Strict maps to failing on bad input; otherwise the text service substitutes.
win32_text_errors errors_for(bool strict)
{
    return strict ? win32_text_errors::fail : win32_text_errors::substitute;
}

// ok is true only for an ok status; out is returned whatever the status.
std::wstring utf16_to_wide(const std::u16string& in, bool strict, bool& ok)
{
    std::wstring out;
    ok = win32_utf16_to_wide(in, out, errors_for(strict)) == win32_text_status::ok;
    return out;
}

std::u16string wide_to_utf16(std::wstring_view in, bool strict, bool& ok)
{
    std::u16string out;
    ok = win32_wide_to_utf16(in, out, errors_for(strict)) == win32_text_status::ok;
    return out;
}

// errno for a conversion that did not succeed.
int errno_for(win32_text_status status)
{
    // An unknown code page gives EINVAL; every other non-ok status gives EILSEQ.
    return status == win32_text_status::unknown_code_page ? EINVAL : EILSEQ;
}

} // namespace

std::string win32_codepage_name(UINT code_page)
{
    // CP_UTF8 is tested first; any other number except CP_ACP is named by its digits, e.g. 1252
    // gives "windows-1252".
    if (code_page == CP_UTF8)
        return "UTF-8";
    if (code_page != CP_ACP)
        return "windows-" + std::to_string(code_page);
    // nl_langinfo reflects LC_CTYPE, so the answer depends on setlocale having been called first.
    const char* const codeset = nl_langinfo(CODESET);
    // The C and POSIX locales report ASCII; they count as UTF-8 here.
    if (codeset == nullptr || *codeset == '\0' || std::strcmp(codeset, "ANSI_X3.4-1968") == 0)
        return "UTF-8";
    // Folding the UTF-8 spellings to one form lets GetACP recognise UTF-8 with a single
    // comparison.
    return is_utf8_name(codeset) ? std::string("UTF-8") : std::string(codeset);
}

UINT GetACP()
{
    const std::string name = win32_codepage_name(CP_ACP);
    if (name == "UTF-8")
        return CP_UTF8;
    // Names must match the codeset exactly as win32_codepage_name returns it, letter case
    // included; anything not listed makes GetACP return 0.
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
    // Cleared first so that every failure leaves out empty.
    out.clear();
    std::u16string utf16;
    const win32_text_status decoded =
        win32_decode_code_page(win32_codepage_name(code_page), in, utf16, errors_for(strict));
    if (decoded != win32_text_status::ok) {
        errno = errno_for(decoded);
        return false;
    }
    bool ok = false;
    // The second step (UTF-16 to wchar_t) can fail on its own; its failure is reported as EILSEQ.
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
    const win32_text_status encoded =
        win32_encode_code_page(win32_codepage_name(code_page), utf16, out, errors_for(strict));
    if (encoded != win32_text_status::ok) {
        // Encoding may have written part of the text before failing, so out is emptied again.
        out.clear();
        errno = errno_for(encoded);
        return false;
    }
    return true;
}

int MultiByteToWideChar(UINT code_page, DWORD flags, const char* in, int in_bytes, wchar_t* out,
                        int out_chars) noexcept
{
    if (in == nullptr || in_bytes < -1 || out_chars < 0 || (out_chars > 0 && out == nullptr)) {
        errno = EINVAL;
        return 0;
    }
    try {
        // With -1 the terminator is not converted but is counted in the result, e.g. "abc" gives 3
        // wide characters and a result of 4; wmemcpy then copies the terminator from c_str.
        const bool with_terminator = in_bytes == -1;
        const size_t length = with_terminator ? std::strlen(in) : static_cast<size_t>(in_bytes);
        std::wstring wide;
        if (!win32_narrow_to_wide(code_page, std::string_view(in, length), wide,
                                  (flags & MB_ERR_INVALID_CHARS) != 0))
            return 0;
        const size_t needed = wide.size() + (with_terminator ? 1 : 0);
        // needed is 0 only for an explicit input length of 0.
        if (needed == 0) {
            errno = EINVAL;
            return 0;
        }
        // A zero output size only reports the count; nothing is written.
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
        // The strict attempt is made first only to learn whether substitution is needed; the
        // non-strict retry then produces the substituted text.
        if (!win32_wide_to_narrow(code_page, text, narrow, true)) {
            if (flags & WC_ERR_INVALID_CHARS)
                return 0;
            substituted = true;
            if (!win32_wide_to_narrow(code_page, text, narrow, false))
                return 0;
        }
        // used_default is written only after a successful conversion.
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

// Letter case is folded by one rule whatever the locale (Unicode's default
// folding): names compared here are also compared by the workbook writer,
// and two rules would let a Turkish locale call "INFO" and "info" two names
// where the workbook sees one.
constexpr uint32_t fold_options = U_FOLD_CASE_DEFAULT;

bool win32_nocase_key(std::wstring_view text, std::wstring& key)
{
    bool ok = false;
    const std::u16string text16 = wide_to_utf16(text, false, ok);
    if (!ok)
        return false;
    const uint32_t options = fold_options;
    // Folding can lengthen text (ß folds to "ss"), so the buffer starts eight units larger than
    // the input.
    std::u16string folded(text16.size() + 8, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t n = u_strFoldCase(folded.data(), static_cast<int32_t>(folded.size()), text16.data(),
                                        static_cast<int32_t>(text16.size()), options, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            // On overflow u_strFoldCase returns the length it needs, so the second attempt gets a
            // buffer of exactly that size.
            folded.assign(static_cast<std::size_t>(n), u'\0');
            continue;
        }
        if (U_FAILURE(status))
            return false;
        // n is the folded length; the resize drops the unused tail of the buffer.
        folded.resize(static_cast<std::size_t>(n));
        key = utf16_to_wide(folded, false, ok);
        return ok;
    }
    // Reached only when the second, exactly sized attempt also overflows.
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
        // Conversion is non-strict; a false ok here is reported as EINVAL.
        const std::u16string a16 = wide_to_utf16(left, false, ok_left);
        const std::u16string b16 = wide_to_utf16(right, false, ok_right);
        if (!ok_left || !ok_right) {
            errno = EINVAL;
            return 0;
        }
        int32_t order = 0;
        if (flags & NORM_IGNORECASE) {
            UErrorCode status = U_ZERO_ERROR;
            // Code point order with the same folding as win32_nocase_key keeps the two in
            // agreement.
            const uint32_t options = U_COMPARE_CODE_POINT_ORDER | fold_options;
            order = u_strCaseCompare(a16.data(), static_cast<int32_t>(a16.size()), b16.data(),
                                     static_cast<int32_t>(b16.size()), options, &status);
            if (U_FAILURE(status)) {
                errno = EINVAL;
                return 0;
            }
        } else {
            // The final true asks for code point order rather than UTF-16 code unit order,
            // matching the case-insensitive branch.
            order = u_strCompare(a16.data(), static_cast<int32_t>(a16.size()), b16.data(),
                                 static_cast<int32_t>(b16.size()), true);
        }
        // The sign is mapped to 1, 2 or 3, leaving 0 to mean failure.
        return order < 0 ? CSTR_LESS_THAN : order > 0 ? CSTR_GREATER_THAN : CSTR_EQUAL;
    } catch (...) {
        errno = ENOMEM;
        return 0;
    }
}
