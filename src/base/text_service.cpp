// Text conversion through ICU (see text_service.h). UTF-8 goes through
// ICU's string functions; other code pages through converters, one
// per code page and error mode, opened on first use and kept for the life of
// the process. An ICU converter keeps state between calls, so each is used
// under the cache's lock; a conversion is short, and the lock is never held
// while anything else is waited for.
// Layer base; it uses no other layer.
#include "base/text_service.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace {

constexpr UChar32 replacement_char = 0xFFFD;

UChar32 substitute_for(win32_text_errors errors)
{
    return errors == win32_text_errors::fail ? U_SENTINEL : replacement_char;
}

bool is_utf8(std::string_view name) { return name == "UTF-8" || name == "utf-8" || name == "utf8" || name == "UTF8"; }

struct converter_closer {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using converter_ptr = std::unique_ptr<UConverter, converter_closer>;

struct converter_cache {
    std::mutex lock;
    std::map<std::pair<std::string, bool>, converter_ptr> converters;
};

// Never destroyed: text may still be converted while the process ends.
converter_cache& cache()
{
    static auto* c = new converter_cache;
    return *c;
}

// The converter of a code page in one error mode, opened when first asked
// for; null when ICU has none of that name. Called under the cache's lock.
UConverter* converter_for(converter_cache& c, std::string_view name, win32_text_errors errors)
{
    const bool strict = errors == win32_text_errors::fail;
    auto& slot = c.converters[{std::string(name), strict}];
    if (slot)
        return slot.get();
    UErrorCode status = U_ZERO_ERROR;
    converter_ptr opened(ucnv_open(std::string(name).c_str(), &status));
    if (U_FAILURE(status) || !opened)
        return nullptr;
    if (strict) {
        ucnv_setFromUCallBack(opened.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        ucnv_setToUCallBack(opened.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    } else {
        ucnv_setFromUCallBack(opened.get(), UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
        ucnv_setToUCallBack(opened.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
        if (U_SUCCESS(status)) {
            // Multi-byte code pages may refuse a one-byte substitute; they
            // keep their own.
            UErrorCode ignored = U_ZERO_ERROR;
            ucnv_setSubstChars(opened.get(), "?", 1, &ignored);
        }
    }
    if (U_FAILURE(status))
        return nullptr;
    slot = std::move(opened);
    return slot.get();
}

// Runs one ICU string conversion into `out`, growing it once when the first
// guess of its size was too small.
template <class Out, class Convert>
bool convert_into(Out& out, std::size_t guess, Convert convert)
{
    out.assign(guess, typename Out::value_type{});
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = convert(out.data(), static_cast<int32_t>(out.size()), status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(length) + 1, typename Out::value_type{});
        status = U_ZERO_ERROR;
        length = convert(out.data(), static_cast<int32_t>(out.size()), status);
    }
    if (U_FAILURE(status) || length < 0) {
        out.clear();
        return false;
    }
    out.resize(static_cast<std::size_t>(length));
    return true;
}

win32_text_status result(bool ok) { return ok ? win32_text_status::ok : win32_text_status::invalid; }

} // namespace

win32_text_status win32_utf8_to_utf16(std::string_view in, std::u16string& out, win32_text_errors errors)
{
    return result(convert_into(out, in.size() + 1, [&](char16_t* buffer, int32_t size, UErrorCode& status) {
        int32_t length = 0;
        u_strFromUTF8WithSub(buffer, size, &length, in.data(), static_cast<int32_t>(in.size()), substitute_for(errors),
                             nullptr, &status);
        return length;
    }));
}

win32_text_status win32_utf16_to_utf8(std::u16string_view in, std::string& out, win32_text_errors errors)
{
    return result(convert_into(out, in.size() * 3 + 1, [&](char* buffer, int32_t size, UErrorCode& status) {
        int32_t length = 0;
        u_strToUTF8WithSub(buffer, size, &length, in.data(), static_cast<int32_t>(in.size()), substitute_for(errors),
                           nullptr, &status);
        return length;
    }));
}

namespace {

// Runs `convert` with the code page's converter, under the cache's lock.
template <class Out, class Convert>
win32_text_status with_converter(std::string_view code_page, win32_text_errors errors, Out& out, std::size_t guess,
                                 Convert convert)
{
    converter_cache& c = cache();
    const std::lock_guard guard(c.lock);
    UConverter* const converter = converter_for(c, code_page, errors);
    if (converter == nullptr) {
        out.clear();
        return win32_text_status::unknown_code_page;
    }
    return result(convert_into(out, guess, [&](auto* buffer, int32_t size, UErrorCode& status) {
        return convert(converter, buffer, size, status);
    }));
}

} // namespace

win32_text_status win32_decode_code_page(std::string_view code_page, std::string_view in, std::u16string& out,
                                         win32_text_errors errors)
{
    if (is_utf8(code_page))
        return win32_utf8_to_utf16(in, out, errors);
    // A byte of a legacy code page never gives more than two UTF-16 units.
    return with_converter(code_page, errors, out, in.size() * 2 + 1,
                          [&](UConverter* converter, char16_t* buffer, int32_t size, UErrorCode& status) {
                              ucnv_resetToUnicode(converter);
                              return ucnv_toUChars(converter, buffer, size, in.data(), static_cast<int32_t>(in.size()),
                                                   &status);
                          });
}

win32_text_status win32_encode_code_page(std::string_view code_page, std::u16string_view in, std::string& out,
                                         win32_text_errors errors)
{
    if (is_utf8(code_page))
        return win32_utf16_to_utf8(in, out, errors);
    return with_converter(code_page, errors, out, in.size() * 2 + 4,
                          [&](UConverter* converter, char* buffer, int32_t size, UErrorCode& status) {
                              ucnv_resetFromUnicode(converter);
                              return ucnv_fromUChars(converter, buffer, size, in.data(),
                                                     static_cast<int32_t>(in.size()), &status);
                          });
}

std::string win32_windows_code_page(std::uint16_t number) { return "windows-" + std::to_string(number); }
