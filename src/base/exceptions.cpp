// Implements exceptions.h.
// Layer base; it uses no other layer.

#include "base/exceptions.h"
#include "base/trace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Carried by every tk_exception given no message or an empty one, so what() never returns an empty
// text.
const char* const unknown_message = "Unknown exception";

} // namespace

tk_exception::tk_exception(int level) : m_message(unknown_message), m_level(level) {}

// Code 0 selects no prepared message from the error-message map.
tk_exception::tk_exception(std::string message, int level) : tk_exception(std::move(message), 0, level) {}

// The message is tested for emptiness before it is moved from.
tk_exception::tk_exception(std::string message, int code, int level)
    : m_message(message.empty() ? std::string(unknown_message) : std::move(message)), m_code(code), m_level(level)
{
}

tk_exception tk_adapted_value(std::string message, int code)
{
    // The adapted flag has no constructor parameter, so it is set here through friendship on an
    // item-level report.
    tk_exception report(std::move(message), code, tk_level_item);
    report.m_adapted = true;
    return report;
}

void tk_exception::set_message(std::string message)
{
    m_message = message.empty() ? std::string(unknown_message) : std::move(message);
}

tk_exception_ex::tk_exception_ex() : tk_exception(tk_level_fatal)
{
    // Read the last error before tracing can change it.
    const int error = errno;
    tk_trace(2, "tk_exception_ex::ctor");
    // The code is stored even when it is 0; the message then stays "Unknown exception".
    set_code(error);
    if (error == 0)
        return;
    std::string text = std::strerror(error);
    tk_trace(2, "Last error: %s", text.c_str());
    set_message(std::move(text));
}

std::string tk_mail_assertion::encode_location(const char* file, int line)
{
    static const char digits[] = "0123456789abcdef";
    // A null file gives an empty name, so the location starts with the backslash.
    const std::string location = std::string(file ? file : "") + "\\" + std::to_string(line);
    std::string code;
    code.reserve(location.size() * 2);
    // Reading bytes as unsigned keeps c >> 4 within 0..15. Each byte becomes two digits, high
    // nibble first: 'a' (0x61) gives "61".
    for (const unsigned char c : location) {
        code += digits[c >> 4];
        code += digits[c & 0x0F];
    }
    return code;
}

tk_mail_assertion::tk_mail_assertion(const char* file, int line)
    : tk_exception("Internal error: \ncode=" + encode_location(file, line), tk_level_internal)
{
    tk_trace(2, "tk_mail_assertion::ctor(%s)", file ? file : "");
}

tk_final_exception::tk_final_exception() { tk_trace(2, "tk_final_exception::ctor"); }
