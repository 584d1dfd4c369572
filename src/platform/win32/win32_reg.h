// The registry: a typed key/value store kept in files.
//
// Each key is one file, <config>/winreg/<root>/<key path with '/'>.key,
// where <config> is $XDG_CONFIG_HOME (when absolute) or ~/.config. Folders
// are created with mode 0700 and key files with 0600. A write replaces the
// whole file through a temporary file and a rename, so a reader sees the old
// or the new file and never a half-written one; writers of one folder are
// serialised by a lock on that folder. A key file that is damaged (bad
// header, sizes or checksum) reads as a key without values.
//
// Key components may not be ".", ".." or contain '/'. Value names ignore
// ASCII letter case, as the Windows registry does; key names do not.
// Texts are stored in UTF-8: the A functions take and give the locale's
// code page, the W functions wchar_t.
#pragma once

#include "platform/win32/win32_base.h"

#include <cstdint>
#include <string>

struct HKEY__; // an open key; closed by RegCloseKey
using HKEY = HKEY__*;
using REGSAM = DWORD;

inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001});
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002});

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;

// subkey is relative to root (a predefined root or an open key).
LSTATUS RegCreateKeyExA(HKEY root, const char* subkey, DWORD reserved, char* key_class,
                        DWORD options, REGSAM access, void* security, HKEY* result,
                        DWORD* disposition) noexcept;
LSTATUS RegOpenKeyExA(HKEY root, const char* subkey, DWORD options, REGSAM access,
                      HKEY* result) noexcept;
LSTATUS RegCloseKey(HKEY key) noexcept;

// data == nullptr asks for the size only. A text comes with its terminator
// and its size counts it. A buffer that is too small gives ERROR_MORE_DATA
// with the size needed.
LSTATUS RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type, BYTE* data,
                         DWORD* size) noexcept;
LSTATUS RegQueryValueExW(HKEY key, const wchar_t* name, DWORD* reserved, DWORD* type, BYTE* data,
                         DWORD* size) noexcept;
LSTATUS RegSetValueExA(HKEY key, const char* name, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD size) noexcept;
LSTATUS RegSetValueExW(HKEY key, const wchar_t* name, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD size) noexcept;
LSTATUS RegDeleteValueA(HKEY key, const char* name) noexcept;

// The file that holds an open key (empty for a predefined root).
std::string win32_registry_key_file(HKEY key);
