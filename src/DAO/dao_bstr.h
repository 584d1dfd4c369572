// dao_bstr: the owner of one system string. Every name, path, connect string
// and SQL text the writer hands to DAO goes through one, so no BSTR is ever
// leaked on an error path.
//
// Header only.
#pragma once

#include "TK/tk_utils.h"
#include "platform/oleaut/oleaut.h"

#include <new>
#include <string>
#include <string_view>

class dao_bstr {
public:
    explicit dao_bstr(std::wstring_view text) : m_bstr(bstr_from_wstring(text))
    {
        if (!m_bstr)
            throw std::bad_alloc();
    }
    // Narrow text is in the locale's code page.
    explicit dao_bstr(std::string_view text) : dao_bstr(std::wstring_view(tk_ansi_to_wide(text))) {}
    explicit dao_bstr(const wchar_t* text) : dao_bstr(std::wstring_view(text)) {}
    explicit dao_bstr(const std::wstring& text) : dao_bstr(std::wstring_view(text)) {}
    explicit dao_bstr(const std::string& text) : dao_bstr(std::string_view(text)) {}

    dao_bstr(const dao_bstr&) = delete;
    dao_bstr& operator=(const dao_bstr&) = delete;
    dao_bstr(dao_bstr&& other) noexcept : m_bstr(other.m_bstr) { other.m_bstr = nullptr; }
    ~dao_bstr() { SysFreeString(m_bstr); }

    BSTR get() const noexcept { return m_bstr; }

    // A VT_BSTR view of the string for a by-value VARIANT argument; it
    // borrows the string, so it must not outlive this owner and must never
    // be cleared.
    VARIANT variant() const noexcept
    {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = m_bstr;
        return v;
    }

private:
    BSTR m_bstr;
};
