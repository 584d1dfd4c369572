/*
 * Gathers helpers used across the program: conversions between the ANSI code page, UTF-8 and wide
 * strings through the win32 code-page wrappers, locale-aware caseless comparison and keys, space
 * trimming, splitting, and hexadecimal and printable renderings of text. It also looks up the
 * program's own path. get_dll_version loads a library, calls its DllGetVersion export and packs
 * the major and minor numbers. Conversions between ANSI and UTF-8 pass through a wide string, so
 * each one is two conversions.
 */
#include "TK/tk_utils.h"
#include "TK/tk_except.h"
#include "TK/tk_trace.h"

#include "platform/win32/win32_base.h"
#include "platform/win32/win32_cp.h"

#include <dlfcn.h>

#include <memory>

std::wstring tk_ansi_to_wide(std::string_view text)
{
    std::wstring out;
    win32_narrow_to_wide(CP_ACP, text, out, false);
    return out;
}

std::string tk_wide_to_ansi(std::wstring_view text)
{
    std::string out;
    win32_wide_to_narrow(CP_ACP, text, out, false);
    return out;
}

std::wstring tk_utf8_to_wide(std::string_view text)
{
    std::wstring out;
    win32_narrow_to_wide(CP_UTF8, text, out, false);
    return out;
}

std::string tk_wide_to_utf8(std::wstring_view text)
{
    std::string out;
    win32_wide_to_narrow(CP_UTF8, text, out, false);
    return out;
}

std::string tk_ansi_to_utf8(std::string_view text)
{
    return tk_wide_to_utf8(tk_ansi_to_wide(text));
}

std::string tk_utf8_to_ansi(std::string_view text)
{
    return tk_wide_to_ansi(tk_utf8_to_wide(text));
}

bool tk_wide_to_ansi_exact(std::wstring_view text, std::string& out)
{
    return win32_wide_to_narrow(CP_ACP, text, out, true);
}

int tk_compare_nocase(std::wstring_view a, std::wstring_view b)
{
    // CompareStringW gives CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN (1, 2, 3). Subtracting
    // CSTR_EQUAL maps them to -1, 0 and 1, and a return of 0 from the call means failure.
    const int result = CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(),
                                      static_cast<int>(a.size()), b.data(),
                                      static_cast<int>(b.size()));
    TK_ASSERT(result != 0);
    return result - CSTR_EQUAL;
}

std::wstring tk_nocase_key(std::wstring_view text)
{
    std::wstring key;
    // Falls back to the text itself when no key can be made, so callers still get a key to use.
    if (!win32_nocase_key(text, key))
        return std::wstring(text);
    return key;
}

namespace {

template <class S>
S trim_left(S text)
{
    // Only the space character is trimmed; tabs and newlines stay.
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
    // Empty input returns empty without the trace; an all-space string traces once.
    if (last == S::npos) {
        if (!text.empty())
            tk_trace(1, "Special processing for all-spaces-string");
        return S();
    }
    text.erase(last + 1);
    return text;
}

} // namespace

std::string tk_trim_left(std::string text) { return trim_left(std::move(text)); }
std::wstring tk_trim_left(std::wstring text) { return trim_left(std::move(text)); }
std::string tk_trim_right(std::string text) { return trim_right(std::move(text)); }
std::wstring tk_trim_right(std::wstring text) { return trim_right(std::move(text)); }
// Trims the right side first, so an all-space string is emptied before the left trim runs.
std::string tk_trim(std::string text) { return trim_left(trim_right(std::move(text))); }
std::wstring tk_trim(std::wstring text) { return trim_left(trim_right(std::move(text))); }

std::vector<std::string> tk_split(std::string_view text, char separator)
{
    std::vector<std::string> parts;
    // Empty text gives no parts, not one empty part.
    if (text.empty())
        return parts;
    size_t start = 0;
    // Example: "a,,b" gives "a", "", "b", and "a," gives "a" and a final "", because the text
    // after the last separator is always added.
    for (;;) {
        const size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
}

void tk_hex(const void* data, std::size_t size, char* out)
{
    // out must hold 2 * size + 1 chars. Each byte gives two uppercase digits; for example, {0x1F,
    // 0xA0} gives "1FA0".
    TK_ASSERT(out != nullptr);
    TK_ASSERT(data != nullptr || size == 0);
    static const char digits[] = "0123456789ABCDEF";
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    out[2 * size] = '\0';
}

std::string tk_hex(const void* data, std::size_t size)
{
    // One extra char holds the terminator that tk_hex writes; resize removes it again.
    std::string out(2 * size + 1, '\0');
    tk_hex(data, size, out.data());
    out.resize(2 * size);
    return out;
}

std::string tk_get_program_path()
{
    std::string path(MAX_PATH + 1, '\0');
    const DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A path cut to fit the buffer returns the buffer's size, which the assert rejects.
    TK_ASSERT(length != 0 && length < path.size());
    path.resize(length);
    return path;
}

std::wstring tk_get_program_wpath()
{
    std::wstring path(MAX_PATH + 1, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    TK_ASSERT(length != 0 && length < path.size());
    path.resize(length);
    return path;
}

std::string tk_get_program_folder()
{
    const std::string path = tk_get_program_path();
    // Keeps the trailing '/'. With no '/', rfind gives npos, which plus one wraps to 0, so the
    // result is empty.
    return path.substr(0, path.rfind('/') + 1);
}

std::string tk_get_program_path_ext(const std::string& extension)
{
    const std::string path = tk_get_program_path();
    // With no '/', npos plus one wraps to 0 and the whole path is the name.
    const size_t name_start = path.rfind('/') + 1;
    const size_t dot = path.rfind('.');
    // A leading dot starts a name, not an extension.
    const size_t stem_end = dot != std::string::npos && dot > name_start ? dot : path.size();
    std::string dotted = extension;
    if (!dotted.empty() && dotted.front() != '.')
        dotted.insert(dotted.begin(), '.');
    return path.substr(0, stem_end) + dotted;
}

namespace {

struct DLLVERSIONINFO {
    DWORD cbSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformID;
};
// DllGetVersion checks cbSize against the layout it expects, so the struct must be exactly five
// DWORDs.
static_assert(sizeof(DLLVERSIONINFO) == 20);

using dll_get_version_fn = HRESULT (*)(DLLVERSIONINFO*);

struct library_closer {
    void operator()(void* handle) const { dlclose(handle); }
};

} // namespace

std::uint32_t get_dll_version(const char* library_name)
{
    TK_ASSERT(library_name != nullptr);
    tk_trace(2, "get_dll_version(%s)", library_name);
    // The unique_ptr closes the library on every return path.
    const std::unique_ptr<void, library_closer> library(dlopen(library_name, RTLD_NOW | RTLD_LOCAL));
    if (!library) {
        tk_trace(1, "get_dll_version failed to load DLL");
        return 0;
    }
    void* const symbol = dlsym(library.get(), "DllGetVersion");
    if (symbol == nullptr) {
        tk_trace(1, "get_dll_version failed to obtain DllGetVersion");
        return 0;
    }
    const auto get_version = reinterpret_cast<dll_get_version_fn>(symbol);
    DLLVERSIONINFO info{};
    // cbSize must be set before the call; every failure along the way gives 0.
    info.cbSize = sizeof info;
    if (FAILED(get_version(&info)))
        return 0;
    // The major number goes in the high 16 bits and the minor in the low 16: version 6.1 gives
    // 0x00060001.
    return (info.dwMajorVersion << 16) + info.dwMinorVersion;
}

namespace {

void append_escape(std::string& out, unsigned code)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    out += "\\x";
    // Codes above 0xFF get four hex digits and others two; for example, 0x1B gives "\x1B".
    if (code > 0xFF)
        out += {digits[(code >> 12) & 0xF], digits[(code >> 8) & 0xF]};
    out += {digits[(code >> 4) & 0xF], digits[code & 0xF]};
}

} // namespace

std::string tk_printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // ASCII controls and DEL are escaped byte by byte. A C1 control, encoded as 0xC2 followed
        // by 0x80 to 0x9F, is escaped as its second byte: C2 9B gives "\x9B", matching the wide
        // form for U+009B. Other bytes, other UTF-8 sequences included, pass through.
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

std::wstring tk_printable(std::wstring_view text)
{
    std::wstring out;
    out.reserve(text.size());
    for (const wchar_t c : text) {
        const auto code = static_cast<unsigned>(c);
        // Escapes the same ranges (C0, DEL and C1) by code unit, so no escape here exceeds two
        // digits.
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
