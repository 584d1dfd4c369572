/*
 * Wraps one registry key handle through the ANSI and wide registry calls. create opens or makes
 * the key and replaces any held handle. The get_value and set_value overloads move DWORD and
 * string values, and the exchange overloads route a load or a store onto them according to the
 * store flag. The object owns the handle and releases it in close, which the destructor calls.
 * Signed and boolean settings travel as a DWORD, and both string forms are written as REG_SZ with
 * their terminator.
 */
#include "TK/tk_regk.h"
#include "TK/tk_except.h"
#include "TK/tk_trace.h"

#include <cstring>
#include <cwchar>
#include <vector>

// Only records the path; no key is opened until create is called.
tk_reg_key::tk_reg_key(std::string path)
    : m_path(std::move(path))
{
    tk_trace(2, "tk_reg_key::ctor(%s)", m_path.c_str());
}

tk_reg_key::~tk_reg_key()
{
    close();
}

LSTATUS tk_reg_key::create(HKEY root, const std::string& path, REGSAM access)
{
    tk_trace(2, "tk_reg_key::create(%s)", path.c_str());
    TK_ASSERT(root != nullptr);
    HKEY opened = nullptr;
    DWORD disposition = 0;
    // The access rights and the non-volatile option apply to this open; the disposition, created
    // or opened, is not used further.
    const LSTATUS status = RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           access, nullptr, &opened, &disposition);
    // On failure the earlier handle and path stay as they were.
    if (status != ERROR_SUCCESS)
        return status;
    // The old handle is closed only once the new one is in hand, so a failed create never leaves
    // the object without its previous key.
    close();
    m_key = opened;
    m_path = path;
    return ERROR_SUCCESS;
}

void tk_reg_key::close() noexcept
{
    // Calling close twice, or on a key that was never opened, does nothing.
    if (m_key == nullptr)
        return;
    RegCloseKey(m_key);
    m_key = nullptr;
}

bool tk_reg_key::get_value(const char* name, DWORD& value) const
{
    TK_ASSERT(name != nullptr);
    tk_trace(2, "tk_reg_key::get_value(ulong, %s)", name);
    if (!is_open())
        return false;
    DWORD type = REG_NONE;
    DWORD number = 0;
    // Only four bytes are offered, so a larger value makes the query fail and the method return
    // false; a shorter value, or one of another type, fills the zeroed number as far as it goes.
    DWORD size = sizeof number;
    const LSTATUS status =
        RegQueryValueExA(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(&number), &size);
    tk_trace(1, "type=%d, size=%d", static_cast<int>(type), static_cast<int>(size));
    if (status != ERROR_SUCCESS)
        return false;
    value = number;
    return true;
}

bool tk_reg_key::get_value(const char* name, std::string& value) const
{
    TK_ASSERT(name != nullptr);
    tk_trace(2, "tk_reg_key::get_value(LPSTR, %s)", name);
    if (!is_open())
        return false;
    DWORD type = REG_NONE;
    DWORD size = 0;
    // The first call asks only for the size; an empty or missing value returns false without
    // touching value.
    LSTATUS status = RegQueryValueExA(m_key, name, nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS || size == 0) {
        tk_trace(1, "type=%d, size=%d", static_cast<int>(type), static_cast<int>(size));
        return false;
    }
    // One byte beyond the reported size stays NUL, so data stored without a terminator still ends
    // inside the buffer.
    std::vector<char> buffer(size + 1, '\0');
    // If the value grew between the two calls, this call fails and false is returned.
    status = RegQueryValueExA(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                              &size);
    tk_trace(1, "type=%d, size=%d", static_cast<int>(type), static_cast<int>(size));
    if (status != ERROR_SUCCESS)
        return false;
    // strnlen stops at the first NUL within the returned size, so the terminator and anything
    // after it are not kept.
    value.assign(buffer.data(), strnlen(buffer.data(), size));
    return true;
}

bool tk_reg_key::get_value(const char* name, std::wstring& value) const
{
    TK_ASSERT(name != nullptr);
    tk_trace(2, "tk_reg_key::get_value(LPWSTR, %s)", name);
    if (!is_open())
        return false;
    const std::wstring wide_name(name, name + std::strlen(name)); // value names are ASCII
    DWORD type = REG_NONE;
    DWORD size = 0;
    LSTATUS status = RegQueryValueExW(m_key, wide_name.c_str(), nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS || size == 0) {
        tk_trace(1, "type=%d, size=%d", static_cast<int>(type), static_cast<int>(size));
        return false;
    }
    // size is in bytes; for example, 10 bytes give 5 characters plus one NUL slot.
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
    status = RegQueryValueExW(m_key, wide_name.c_str(), nullptr, &type,
                              reinterpret_cast<BYTE*>(buffer.data()), &size);
    tk_trace(1, "type=%d, size=%d", static_cast<int>(type), static_cast<int>(size));
    if (status != ERROR_SUCCESS)
        return false;
    value.assign(buffer.data(), wcsnlen(buffer.data(), size / sizeof(wchar_t)));
    return true;
}

bool tk_reg_key::set_value(const char* name, DWORD value)
{
    TK_ASSERT(name != nullptr);
    TK_ASSERT(is_open());
    return RegSetValueExA(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value) == ERROR_SUCCESS;
}

bool tk_reg_key::set_value(const char* name, const std::string& value)
{
    TK_ASSERT(name != nullptr);
    TK_ASSERT(is_open());
    // The byte count includes the terminating NUL; for example, "abc" is written as 4 bytes.
    return RegSetValueExA(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
}

bool tk_reg_key::set_value(const char* name, const std::wstring& value)
{
    TK_ASSERT(name != nullptr);
    TK_ASSERT(is_open());
    const std::wstring wide_name(name, name + std::strlen(name));
    // The wide size is in bytes and includes the terminator: "abc" gives (3 + 1) * 2 = 8.
    return RegSetValueExW(m_key, wide_name.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool tk_reg_key::exchange(const char* name, std::uint32_t& value, bool store)
{
    if (!is_open())
        return false;
    // A store does not check whether the value already exists; a load assigns only after a
    // successful read.
    if (store)
        return set_value(name, static_cast<DWORD>(value));
    DWORD loaded = 0;
    if (!get_value(name, loaded))
        return false;
    value = loaded;
    return true;
}

bool tk_reg_key::exchange(const char* name, std::int32_t& value, bool store)
{
    // Signed values travel as their bit pattern: -1 is stored as 0xFFFFFFFF and loads back as -1.
    std::uint32_t bits = static_cast<std::uint32_t>(value);
    if (!exchange(name, bits, store))
        return false;
    value = static_cast<std::int32_t>(bits);
    return true;
}

bool tk_reg_key::exchange(const char* name, bool& value, bool store)
{
    // Stored as 1 or 0; on load, any nonzero DWORD gives true.
    std::uint32_t number = value ? 1 : 0;
    if (!exchange(name, number, store))
        return false;
    value = number != 0;
    return true;
}

bool tk_reg_key::exchange(const char* name, std::string& value, bool store)
{
    // The open check comes before set_value, which asserts on a closed key.
    if (!is_open())
        return false;
    return store ? set_value(name, value) : get_value(name, value);
}

bool tk_reg_key::exchange(const char* name, std::wstring& value, bool store)
{
    if (!is_open())
        return false;
    return store ? set_value(name, value) : get_value(name, value);
}
