// Implements text.h.
// Layer base; it uses no other layer.

#include "base/text.h"
#include "base/exceptions.h"
#include "base/trace.h"

#include "base/text_service.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <langinfo.h>

#include <cstring>

#include <climits>
#include <unistd.h>

#include <memory>

namespace {

// The locale's code page, as ICU names it. The C and POSIX locales report
// ASCII; they count as UTF-8 here, as they do for the terminal and the file
// system.
std::string locale_code_page()
{
    // Spellings of UTF-8 are reduced to the single name "UTF-8" that decode and encode test for.
    // For example, "utf8" gives "UTF-8", while "ISO-8859-1" passes through unchanged for ICU to
    // resolve.
    const char* const codeset = nl_langinfo(CODESET);
    if (codeset == nullptr || *codeset == '\0' || std::strcmp(codeset, "ANSI_X3.4-1968") == 0)
        return "UTF-8";
    const std::string_view name(codeset);
    if (name == "UTF-8" || name == "utf-8" || name == "utf8" || name == "UTF8")
        return "UTF-8";
    return std::string(name);
}

win32_text_errors errors_for(bool strict) { return strict ? win32_text_errors::fail : win32_text_errors::substitute; }

// False only in strict mode on text that does not convert, or when ICU knows no converter for the
// locale's code page. In both cases the conversion leaves out empty.
bool decode(std::string_view text, std::u16string& out, bool strict)
{
    const std::string code_page = locale_code_page();
    const win32_text_status status = code_page == "UTF-8"
                                         ? win32_utf8_to_utf16(text, out, errors_for(strict))
                                         : win32_decode_code_page(code_page, text, out, errors_for(strict));
    return status == win32_text_status::ok;
}

bool encode(std::u16string_view text, std::string& out, bool strict)
{
    const std::string code_page = locale_code_page();
    const win32_text_status status = code_page == "UTF-8"
                                         ? win32_utf16_to_utf8(text, out, errors_for(strict))
                                         : win32_encode_code_page(code_page, text, out, errors_for(strict));
    return status == win32_text_status::ok;
}

// Letter case is folded by one rule whatever the locale (Unicode's default
// folding): names compared here are also compared by the workbook writer,
// and two rules would let a Turkish locale call "INFO" and "info" two names
// where the workbook sees one.
constexpr std::uint32_t fold_options = U_FOLD_CASE_DEFAULT;

} // namespace

// The status from decode is dropped, so the result is empty when the locale's code page has no
// converter.
std::u16string tk_ansi_to_u16(std::string_view text)
{
    std::u16string out;
    decode(text, out, false);
    return out;
}

std::string tk_u16_to_ansi(std::u16string_view text)
{
    std::string out;
    encode(text, out, false);
    return out;
}

std::u16string tk_utf8_to_u16(std::string_view text)
{
    std::u16string out;
    win32_utf8_to_utf16(text, out, win32_text_errors::substitute);
    return out;
}

bool tk_utf8_to_u16_exact(std::string_view text, std::u16string& out)
{
    return win32_utf8_to_utf16(text, out, win32_text_errors::fail) == win32_text_status::ok;
}

std::string tk_u16_to_utf8(std::u16string_view text)
{
    std::string out;
    win32_utf16_to_utf8(text, out, win32_text_errors::substitute);
    return out;
}

// Goes through UTF-16, so a character missing from the locale's code page arrives as the
// converter's substitute ('?' where the code page accepts it).
std::string tk_ansi_to_utf8(std::string_view text) { return tk_u16_to_utf8(tk_ansi_to_u16(text)); }

std::string tk_utf8_to_ansi(std::string_view text) { return tk_u16_to_ansi(tk_utf8_to_u16(text)); }

bool tk_u16_to_ansi_exact(std::u16string_view text, std::string& out) { return encode(text, out, true); }

int tk_compare_nocase(std::u16string_view a, std::u16string_view b)
{
    UErrorCode status = U_ZERO_ERROR;
    // U_COMPARE_CODE_POINT_ORDER orders by code point rather than by UTF-16 unit, so a
    // supplementary character sorts after U+FFFF. Any ICU failure is an internal error.
    const std::int32_t order =
        u_strCaseCompare(a.data(), static_cast<std::int32_t>(a.size()), b.data(), static_cast<std::int32_t>(b.size()),
                         U_COMPARE_CODE_POINT_ORDER | fold_options, &status);
    TK_ASSERT(U_SUCCESS(status));
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

std::u16string tk_nocase_key(std::u16string_view text)
{
    // Folding can lengthen text, for example "ß" folds to "ss", so the first buffer has 8 units of
    // slack. On overflow, n is the exact length needed and the second attempt fits it. An exactly
    // full buffer only raises a warning, which U_FAILURE does not count. Any other failure returns
    // the text unfolded.
    std::u16string folded(text.size() + 8, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const std::int32_t n = u_strFoldCase(folded.data(), static_cast<std::int32_t>(folded.size()), text.data(),
                                             static_cast<std::int32_t>(text.size()), fold_options, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            folded.assign(static_cast<std::size_t>(n), u'\0');
            continue;
        }
        if (U_FAILURE(status))
            break;
        folded.resize(static_cast<std::size_t>(n));
        return folded;
    }
    return std::u16string(text);
}

namespace {

template <class S>
S trim_left(S text)
{
    // The space is cast to the string's own character type, so one template serves both
    // std::string and std::u16string.
    const auto first = text.find_first_not_of(typename S::value_type(' '));
    if (first == S::npos)
        return S();
    text.erase(0, first);
    return text;
}

template <class S>
S trim_right(S text)
{
    const auto last = text.find_last_not_of(typename S::value_type(' '));
    if (last == S::npos) {
        // Traces only a non-empty string made of spaces alone; an empty input returns silently.
        if (!text.empty())
            tk_trace(1, "Special processing for all-spaces-string");
        return S();
    }
    text.erase(last + 1);
    return text;
}

} // namespace

std::string tk_trim_left(std::string text) { return trim_left(std::move(text)); }
std::u16string tk_trim_left(std::u16string text) { return trim_left(std::move(text)); }
std::string tk_trim_right(std::string text) { return trim_right(std::move(text)); }
std::u16string tk_trim_right(std::u16string text) { return trim_right(std::move(text)); }
// Right first, then left; an all-space input is already empty after trim_right.
std::string tk_trim(std::string text) { return trim_left(trim_right(std::move(text))); }
std::u16string tk_trim(std::u16string text) { return trim_left(trim_right(std::move(text))); }

void tk_hex(const void* data, std::size_t size, char* out)
{
    TK_ASSERT(out != nullptr);
    TK_ASSERT(data != nullptr || size == 0);
    static const char digits[] = "0123456789ABCDEF";
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Each byte gives its high nibble, then its low one: 0x3A becomes "3A".
    for (std::size_t i = 0; i < size; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    out[2 * size] = '\0';
}

std::string tk_hex(const void* data, std::size_t size)
{
    // One character longer for the terminator that tk_hex writes, then cut back.
    std::string out(2 * size + 1, '\0');
    tk_hex(data, size, out.data());
    out.resize(2 * size);
    return out;
}

std::string tk_get_program_path()
{
    // The program's path as the kernel reports it.
    std::string path(256, '\0');
    for (;;) {
        // readlink neither terminates nor reports truncation, so a result filling the whole buffer
        // may be cut. The buffer doubles (256, 512, ...) until the result is shorter than the
        // buffer.
        const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
        TK_ASSERT(n > 0);
        if (static_cast<std::size_t>(n) < path.size()) {
            path.resize(static_cast<std::size_t>(n));
            return path;
        }
        TK_ASSERT(path.size() < PATH_MAX);
        path.resize(path.size() * 2);
    }
}

std::string tk_get_program_folder()
{
    const std::string path = tk_get_program_path();
    // Keeps everything up to and including the last '/': "/opt/app/tool" gives "/opt/app/".
    return path.substr(0, path.rfind('/') + 1);
}

std::string tk_get_program_path_ext(const std::string& extension)
{
    const std::string path = tk_get_program_path();
    const size_t name_start = path.rfind('/') + 1;
    const size_t dot = path.rfind('.');
    // A leading dot starts a name, not an extension.
    const size_t stem_end = dot != std::string::npos && dot > name_start ? dot : path.size();
    std::string dotted = extension;
    // The extension may come with or without its dot; an empty one leaves just the stem.
    if (!dotted.empty() && dotted.front() != '.')
        dotted.insert(dotted.begin(), '.');
    return path.substr(0, stem_end) + dotted;
}

namespace {

void append_escape(std::string& out, unsigned code)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    out += "\\x";
    if (code > 0xFF)
        out += {digits[(code >> 12) & 0xF], digits[(code >> 8) & 0xF]};
    // The code's last two hex digits: 0x1B gives "\x1B".
    out += {digits[(code >> 4) & 0xF], digits[code & 0xF]};
}

} // namespace

std::string tk_printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Only control bytes are touched; other bytes at 0x80 or above pass unchanged, so
        // multi-byte UTF-8 stays whole.
        if (byte < 0x20 || byte == 0x7F) {
            append_escape(out, byte);
        } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080 to U+009F in UTF-8: C1 controls (CSI among them).
            append_escape(out, static_cast<unsigned char>(text[++i]));
        } else {
            out += text[i];
        }
    }
    return out;
}

std::u16string tk_printable(std::u16string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (const char16_t c : text) {
        const auto code = static_cast<unsigned>(c);
        // In UTF-16, DEL and the C1 controls are single units from 0x7F to 0x9F. The escape is
        // built in ASCII and widened one character at a time.
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
            std::string escaped;
            append_escape(escaped, code);
            out.append(escaped.begin(), escaped.end());
        } else {
            out += c;
        }
    }
    return out;
}
