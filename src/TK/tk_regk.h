// A registry key with typed value exchange, closed when the object goes.
//
// exchange(name, setting, store) stores the setting under the name, or loads
// it from there; true on success. With no open key it returns false and the
// setting is untouched; a failed load leaves the setting as it was. The
// stored type is not checked against the setting's: a number stored where a
// text is expected loads whatever bytes it has.
#pragma once

#include "platform/win32/win32_reg.h"

#include <cstdint>
#include <string>

class tk_reg_key {
public:
    explicit tk_reg_key(std::string path);
    ~tk_reg_key();
    tk_reg_key(const tk_reg_key&) = delete;
    tk_reg_key& operator=(const tk_reg_key&) = delete;

    // Creates the key when missing, else opens it; a missing root is an
    // internal error. On success an earlier handle is closed and the new one
    // kept. Returns the system's status (ERROR_SUCCESS).
    LSTATUS create(HKEY root, const std::string& path, REGSAM access);
    LSTATUS create(HKEY root, REGSAM access) { return create(root, m_path, access); }
    void close() noexcept;
    bool is_open() const noexcept { return m_key != nullptr; }
    const std::string& path() const noexcept { return m_path; }

    bool exchange(const char* name, std::int32_t& value, bool store);
    bool exchange(const char* name, std::uint32_t& value, bool store);
    bool exchange(const char* name, bool& value, bool store);
    bool exchange(const char* name, std::string& value, bool store);
    bool exchange(const char* name, std::wstring& value, bool store);

    // Low level: a missing name, or writing without an open key, is an
    // internal error. Readers return false when the key is closed.
    bool get_value(const char* name, DWORD& value) const;
    bool get_value(const char* name, std::string& value) const;
    bool get_value(const char* name, std::wstring& value) const;
    bool set_value(const char* name, DWORD value);
    bool set_value(const char* name, const std::string& value);
    bool set_value(const char* name, const std::wstring& value);

private:
    HKEY m_key = nullptr;
    std::string m_path;
};
