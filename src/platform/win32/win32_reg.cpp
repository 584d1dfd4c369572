/*
 * Emulates part of the Windows registry API with one file per key under <config>/winreg/<root>.
 * Opening or creating a key yields a heap HKEY__ that holds the root folder, path parts and access
 * mask; queries read and parse the key's whole file into a map keyed by folded name. Writes and
 * deletes take an exclusive flock on the key's folder, read the file, change the map and replace
 * the file through a temporary and a rename. The file holds a magic, a count, records of type,
 * name size, data size, name and data, then an FNV-1a checksum. REG_SZ texts are stored as UTF-8
 * and converted to locale narrow or wide text at the A and W entry points.
 */
#include "platform/win32/win32_reg.h"
#include "platform/win32/win32_cp.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Handle object for an opened key; the predefined roots are other HKEY values recognised by
// root_name and are never deleted.
struct HKEY__ {
    std::string root_dir;            // <config>/winreg/<root>
    std::vector<std::string> parts;  // key path below the root
    REGSAM access = 0;
};

namespace {

// Limits of the Windows registry; a file that claims more is damaged.
constexpr size_t max_name = 16383;
// Longest single part of a key path; longer parts make split_key_path fail.
constexpr size_t max_key_part = 255;
// Largest value data (1 MiB), enforced on both writing and parsing.
constexpr size_t max_data = 1u << 20;
// Largest file read (64 MiB); a larger file is treated as holding no values.
constexpr size_t max_file = 64u << 20;
// Eight bytes including the final NUL; serialise writes them first and parse requires them.
constexpr char file_magic[8] = {'T', 'B', 'R', 'E', 'G', '1', '\n', '\0'};

struct stored_value {
    std::string name; // as given, UTF-8
    DWORD type = REG_NONE;
    std::string data; // texts in UTF-8 without terminator
};
// Keyed by the name with ASCII letters in lower case.
using value_map = std::map<std::string, stored_value>;

// Owns one descriptor and closes it on destruction; copying is deleted so there is only one owner.
class fd_guard {
public:
    explicit fd_guard(int fd) : m_fd(fd) {}
    ~fd_guard()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    fd_guard(const fd_guard&) = delete;
    fd_guard& operator=(const fd_guard&) = delete;
    int get() const { return m_fd; }
    // Gives up ownership, so the destructor will not close the returned descriptor.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// Only ASCII letters change; bytes of multi-byte UTF-8 are all at least 0x80 and stay as they are,
// so "É" and "é" remain different names.
std::string fold_name(const std::string& name)
{
    std::string folded = name;
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

std::string config_dir()
{
    // XDG_CONFIG_HOME and HOME are used only when absolute; the password database is the last
    // resort, and an empty result means no usable folder.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        const passwd* const entry = getpwuid(getuid());
        home = entry ? entry->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/')
        return {};
    return std::string(home) + "/.config";
}

// Only these two roots are known; any other non-null handle is treated as an opened HKEY__.
const char* root_name(HKEY root)
{
    if (root == HKEY_CURRENT_USER)
        return "HKEY_CURRENT_USER";
    if (root == HKEY_LOCAL_MACHINE)
        return "HKEY_LOCAL_MACHINE";
    return nullptr;
}

bool is_predefined(HKEY key) { return root_name(key) != nullptr; }

bool split_key_path(const char* subkey, std::vector<std::string>& parts)
{
    // A null subkey adds nothing, so the key itself is reopened.
    if (subkey == nullptr)
        return true;
    std::string part;
    const auto flush = [&]() {
        if (part.empty())
            return true;
        // "." and ".." would let the path leave the root folder, so they are refused.
        if (part == "." || part == ".." || part.size() > max_key_part)
            return false;
        parts.push_back(part);
        part.clear();
        return true;
    };
    for (const char* p = subkey; *p; ++p) {
        // '/' would become a folder separator in the file path, so it is refused.
        if (*p == '/')
            return false;
        if (*p == '\\') {
            if (!flush())
                return false;
            continue;
        }
        part += *p;
    }
    return flush();
}

std::string key_file(const HKEY__& key)
{
    // The last part names the file and earlier parts name folders, e.g. parts Software, App give
    // <root>/Software/App.key.
    std::string path = key.root_dir;
    for (const std::string& part : key.parts)
        path += "/" + part;
    return path + ".key";
}

std::string key_folder(const HKEY__& key)
{
    const std::string file = key_file(key);
    // The folder holding the key's file; it is also the folder that gets locked.
    return file.substr(0, file.rfind('/'));
}

// Little-endian, one byte at a time, so the file layout does not depend on the host.
void put_u32(std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

bool get_u32(const std::string& in, size_t& pos, std::uint32_t& value)
{
    // The subtraction needs pos not to exceed in.size().
    if (in.size() - pos < 4)
        return false;
    value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[pos + i])) << (8 * i);
    pos += 4;
    return true;
}

std::uint32_t checksum(const char* data, size_t size)
{
    // 32-bit FNV-1a with its standard offset basis and prime.
    std::uint32_t hash = 2166136261u; // FNV-1a
    for (size_t i = 0; i < size; ++i) {
        hash ^= static_cast<unsigned char>(data[i]);
        hash *= 16777619u;
    }
    return hash;
}

std::string serialise(const value_map& values)
{
    std::string out(file_magic, sizeof file_magic);
    put_u32(out, static_cast<std::uint32_t>(values.size()));
    // Records follow map order (by folded name), so the same values always give the same bytes.
    for (const auto& [folded, value] : values) {
        put_u32(out, value.type);
        put_u32(out, static_cast<std::uint32_t>(value.name.size()));
        put_u32(out, static_cast<std::uint32_t>(value.data.size()));
        out += value.name;
        out += value.data;
    }
    // The checksum covers every byte before it, magic and count included.
    put_u32(out, checksum(out.data(), out.size()));
    return out;
}

// Anything that is not a well-formed store file gives no values.
value_map parse(const std::string& in)
{
    // 16 bytes is the smallest file: magic, count and checksum.
    if (in.size() < sizeof file_magic + 8 || in.compare(0, sizeof file_magic,
                                                        std::string(file_magic, sizeof file_magic)) != 0)
        return {};
    size_t end = in.size() - 4;
    std::uint32_t stored_sum = 0;
    if (!get_u32(in, end, stored_sum) || stored_sum != checksum(in.data(), in.size() - 4))
        return {};
    // Records are read from the body only, so a record cannot extend into the checksum.
    const std::string body = in.substr(0, in.size() - 4);
    size_t pos = sizeof file_magic;
    std::uint32_t count = 0;
    if (!get_u32(body, pos, count))
        return {};
    value_map values;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t type = 0, name_size = 0, data_size = 0;
        if (!get_u32(body, pos, type) || !get_u32(body, pos, name_size) ||
            !get_u32(body, pos, data_size))
            return {};
        // The sum is taken in size_t, so two large 32-bit sizes cannot wrap before the comparison.
        if (name_size > max_name || data_size > max_data ||
            body.size() - pos < static_cast<size_t>(name_size) + data_size)
            return {};
        stored_value value;
        value.type = type;
        value.name = body.substr(pos, name_size);
        value.data = body.substr(pos + name_size, data_size);
        pos += static_cast<size_t>(name_size) + data_size;
        // If two records fold to the same name, the later one wins.
        values[fold_name(value.name)] = std::move(value);
    }
    // Bytes left after the counted records mark the file as damaged.
    if (pos != body.size())
        return {};
    return values;
}

// Reads a key's values; false only when the file is missing or unreadable.
bool read_values(const std::string& file, value_map& values)
{
    // Cleared first so every early return leaves no values.
    values.clear();
    // O_NONBLOCK keeps opening a FIFO from blocking; the S_ISREG test then rejects it.
    const fd_guard fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0)
        return false;
    struct stat info{};
    if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    if (static_cast<size_t>(info.st_size) > max_file)
        return true; // damaged: no values
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<size_t>(n));
        // Checked during reading too, in case the file grew after fstat.
        if (content.size() > max_file)
            return true;
    }
    values = parse(content);
    return true;
}

bool write_all(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        // Writes may be partial, so the loop continues from done; EINTR is retried.
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Replaces file by the given values: temporary file, flush, rename.
LSTATUS replace_file(const std::string& file, const value_map& values)
{
    const std::string folder = file.substr(0, file.rfind('/'));
    std::string temp = folder + "/.winreg-XXXXXX";
    // The temporary is created in the target's folder so the rename stays on one file system and
    // readers see either the old or the new file.
    const fd_guard fd(mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return ERROR_CANTWRITE;
    // fsync before rename makes the new content durable before it replaces the old.
    const bool written = fchmod(fd.get(), 0600) == 0 && write_all(fd.get(), serialise(values)) &&
                         fsync(fd.get()) == 0;
    if (!written || ::rename(temp.c_str(), file.c_str()) != 0) {
        ::unlink(temp.c_str());
        return ERROR_CANTWRITE;
    }
    return ERROR_SUCCESS;
}

// Folder lock that serialises the read-modify-write of the keys in it.
class folder_lock {
public:
    explicit folder_lock(const std::string& folder)
        : m_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        // Retries only on EINTR; closing the descriptor in fd_guard also releases the lock.
        if (m_fd.get() >= 0)
            while (flock(m_fd.get(), LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~folder_lock()
    {
        if (m_fd.get() >= 0)
            flock(m_fd.get(), LOCK_UN);
    }
    // True when the folder could be opened.
    bool locked() const { return m_fd.get() >= 0; }

private:
    fd_guard m_fd;
};

bool make_folders(const std::string& path)
{
    // Each prefix is created in turn, e.g. "/a/b" makes "/a" and then "/a/b", starting after the
    // leading slash.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = slash == std::string::npos ? path : path.substr(0, slash);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            break;
    }
    struct stat info{};
    // EEXIST is also reported for a file of that name, so the final stat checks for a directory.
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The key described by root and subkey, not yet opened.
LSTATUS describe_key(HKEY root, const char* subkey, REGSAM access, HKEY__& key)
{
    if (root == nullptr)
        return ERROR_INVALID_HANDLE;
    // A predefined root resolves to the config folder; any other handle is an opened key whose
    // parts the subkey extends.
    if (is_predefined(root)) {
        const std::string base = config_dir();
        if (base.empty())
            return ERROR_FILE_NOT_FOUND;
        key.root_dir = base + "/winreg/" + root_name(root);
    } else {
        key.root_dir = root->root_dir;
        key.parts = root->parts;
    }
    if (!split_key_path(subkey, key.parts))
        return ERROR_INVALID_PARAMETER;
    // The root itself would have no file of its own, so it cannot be opened as a key.
    if (key.parts.empty() && is_predefined(root))
        return ERROR_INVALID_PARAMETER; // values directly under a root are not kept
    if (key_file(key).size() >= PATH_MAX)
        return ERROR_FILENAME_EXCED_RANGE;
    key.access = access;
    return ERROR_SUCCESS;
}

bool file_exists(const std::string& file)
{
    struct stat info{};
    return ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

LSTATUS open_or_create(HKEY root, const char* subkey, REGSAM access, bool create, HKEY* result,
                       DWORD* disposition)
{
    if (result == nullptr)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    try {
        auto key = std::make_unique<HKEY__>();
        const LSTATUS status = describe_key(root, subkey, access, *key);
        if (status != ERROR_SUCCESS)
            return status;
        const std::string file = key_file(*key);
        bool created = false;
        // A key exists exactly when its .key file does.
        if (!file_exists(file)) {
            if (!create)
                return ERROR_FILE_NOT_FOUND;
            const std::string folder = key_folder(*key);
            if (!make_folders(folder))
                return ERROR_ACCESS_DENIED;
            const folder_lock lock(folder);
            if (!lock.locked())
                return ERROR_ACCESS_DENIED;
            // Checked again under the lock so that of two concurrent creators only one writes the
            // empty file and reports REG_CREATED_NEW_KEY.
            if (!file_exists(file)) {
                // An empty map still gives a full file: magic, zero count and checksum.
                const LSTATUS written = replace_file(file, {});
                if (written != ERROR_SUCCESS)
                    return written;
                created = true;
            }
        }
        if (disposition)
            *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        *result = key.release(); // owned by the caller until RegCloseKey
        return ERROR_SUCCESS;
    } catch (...) {
        return ERROR_OUTOFMEMORY;
    }
}

// Values can be read or written only through an opened key, never through a root.
bool usable_key(HKEY key) { return key != nullptr && !is_predefined(key); }

// Converts a narrow (locale) value name to the stored UTF-8 form.
bool name_from_narrow(const char* name, std::string& out)
{
    // A null name selects the value with the empty name.
    if (name == nullptr) {
        out.clear();
        return true;
    }
    std::wstring wide;
    // Locale text goes to wide and then to UTF-8, the stored form; both steps substitute rather
    // than fail.
    return win32_narrow_to_wide(CP_ACP, name, wide, false) &&
           win32_wide_to_narrow(CP_UTF8, wide, out, false);
}

bool name_from_wide(const wchar_t* name, std::string& out)
{
    if (name == nullptr) {
        out.clear();
        return true;
    }
    return win32_wide_to_narrow(CP_UTF8, name, out, false);
}

LSTATUS find_value(HKEY key, const std::string& name, stored_value& value)
{
    if (!usable_key(key))
        return ERROR_INVALID_HANDLE;
    if (!(key->access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    value_map values;
    // A damaged file parses to no values, so it also ends in ERROR_FILE_NOT_FOUND.
    if (!read_values(key_file(*key), values))
        return ERROR_FILE_NOT_FOUND;
    const auto found = values.find(fold_name(name));
    if (found == values.end())
        return ERROR_FILE_NOT_FOUND;
    value = found->second;
    return ERROR_SUCCESS;
}

LSTATUS hand_out(const stored_value& value, const std::string& bytes, DWORD* type, BYTE* data,
                 DWORD* size)
{
    // The type is reported even when the size check below fails.
    if (type)
        *type = value.type;
    if (size == nullptr)
        return data == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    if (bytes.size() > 0xFFFFFFFFu)
        return ERROR_MORE_DATA;
    const DWORD needed = static_cast<DWORD>(bytes.size());
    // Null data with a size pointer is a size query.
    if (data == nullptr) {
        *size = needed;
        return ERROR_SUCCESS;
    }
    // A short buffer reports the needed size, e.g. a 6-byte value with *size 4 sets *size to 6 and
    // returns ERROR_MORE_DATA.
    if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    std::memcpy(data, bytes.data(), bytes.size());
    *size = needed;
    return ERROR_SUCCESS;
}

LSTATUS store_value(HKEY key, stored_value value)
{
    if (!usable_key(key))
        return ERROR_INVALID_HANDLE;
    if (!(key->access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    if (value.name.size() > max_name || value.data.size() > max_data)
        return ERROR_INVALID_PARAMETER;
    const std::string file = key_file(*key);
    // The lock is held across read, change and replace, so concurrent writers cannot lose each
    // other's values.
    const folder_lock lock(key_folder(*key));
    if (!lock.locked())
        return ERROR_ACCESS_DENIED;
    value_map values;
    // read_values fails when the key's file was removed after the key was opened.
    if (!read_values(file, values))
        return ERROR_BADKEY; // the key was removed under us
    values[fold_name(value.name)] = std::move(value);
    return replace_file(file, values);
}

} // namespace

// Reserved, class, options and security arguments are ignored.
LSTATUS RegCreateKeyExA(HKEY root, const char* subkey, DWORD, char*, DWORD, REGSAM access, void*,
                        HKEY* result, DWORD* disposition) noexcept
{
    return open_or_create(root, subkey, access, true, result, disposition);
}

LSTATUS RegOpenKeyExA(HKEY root, const char* subkey, DWORD, REGSAM access, HKEY* result) noexcept
{
    return open_or_create(root, subkey, access, false, result, nullptr);
}

LSTATUS RegCloseKey(HKEY key) noexcept
{
    if (key == nullptr)
        return ERROR_INVALID_HANDLE;
    // Roots are not heap objects, so closing one does nothing.
    if (is_predefined(key))
        return ERROR_SUCCESS;
    delete key;
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY key, const char* name, DWORD*, DWORD* type, BYTE* data,
                         DWORD* size) noexcept
{
    try {
        std::string utf8_name;
        if (!name_from_narrow(name, utf8_name))
            return ERROR_INVALID_PARAMETER;
        stored_value value;
        const LSTATUS status = find_value(key, utf8_name, value);
        if (status != ERROR_SUCCESS)
            return status;
        // Only REG_SZ is converted; every other type is handed out as stored.
        if (value.type != REG_SZ)
            return hand_out(value, value.data, type, data, size);
        std::wstring wide;
        std::string narrow;
        // Conversions are non-strict, so characters the locale lacks are substituted.
        win32_narrow_to_wide(CP_UTF8, value.data, wide, false);
        win32_wide_to_narrow(CP_ACP, wide, narrow, false);
        // The returned size counts this terminator, e.g. "Ab" needs 3 bytes.
        narrow += '\0';
        return hand_out(value, narrow, type, data, size);
    } catch (...) {
        return ERROR_OUTOFMEMORY;
    }
}

LSTATUS RegQueryValueExW(HKEY key, const wchar_t* name, DWORD*, DWORD* type, BYTE* data,
                         DWORD* size) noexcept
{
    try {
        std::string utf8_name;
        if (!name_from_wide(name, utf8_name))
            return ERROR_INVALID_PARAMETER;
        stored_value value;
        const LSTATUS status = find_value(key, utf8_name, value);
        if (status != ERROR_SUCCESS)
            return status;
        if (value.type != REG_SZ)
            return hand_out(value, value.data, type, data, size);
        std::wstring wide;
        win32_narrow_to_wide(CP_UTF8, value.data, wide, false);
        wide += L'\0';
        // Bytes of wchar_t (4 each here), terminator included, e.g. "Ab" needs 12 bytes.
        const std::string bytes(reinterpret_cast<const char*>(wide.data()),
                                wide.size() * sizeof(wchar_t));
        return hand_out(value, bytes, type, data, size);
    } catch (...) {
        return ERROR_OUTOFMEMORY;
    }
}

LSTATUS RegSetValueExA(HKEY key, const char* name, DWORD, DWORD type, const BYTE* data,
                       DWORD size) noexcept
{
    // Null data is allowed only with size 0, which stores empty data.
    if (data == nullptr && size != 0)
        return ERROR_INVALID_PARAMETER;
    try {
        stored_value value;
        if (!name_from_narrow(name, value.name))
            return ERROR_INVALID_PARAMETER;
        value.type = type;
        const char* const bytes = reinterpret_cast<const char*>(data);
        if (type == REG_SZ) {
            // The text ends at the first NUL or after size bytes, so a terminator is optional,
            // e.g. "Ab\0" with size 3 stores "Ab".
            const std::string_view text(bytes, size ? strnlen(bytes, size) : 0);
            std::wstring wide;
            win32_narrow_to_wide(CP_ACP, text, wide, false);
            win32_wide_to_narrow(CP_UTF8, wide, value.data, false);
        } else {
            value.data.assign(bytes, size);
        }
        return store_value(key, std::move(value));
    } catch (...) {
        return ERROR_OUTOFMEMORY;
    }
}

LSTATUS RegSetValueExW(HKEY key, const wchar_t* name, DWORD, DWORD type, const BYTE* data,
                       DWORD size) noexcept
{
    if (data == nullptr && size != 0)
        return ERROR_INVALID_PARAMETER;
    try {
        stored_value value;
        if (!name_from_wide(name, value.name))
            return ERROR_INVALID_PARAMETER;
        value.type = type;
        if (type == REG_SZ) {
            // Only whole characters are taken; with 4-byte wchar_t a size of 10 gives 2 characters
            // and the rest is dropped.
            std::wstring wide(size / sizeof(wchar_t), L'\0');
            if (!wide.empty())
                std::memcpy(wide.data(), data, wide.size() * sizeof(wchar_t));
            // Cut at the first NUL, which also drops a terminator the caller included.
            wide.resize(std::wcslen(wide.c_str()));
            win32_wide_to_narrow(CP_UTF8, wide, value.data, false);
        } else {
            value.data.assign(reinterpret_cast<const char*>(data), size);
        }
        return store_value(key, std::move(value));
    } catch (...) {
        return ERROR_OUTOFMEMORY;
    }
}

LSTATUS RegDeleteValueA(HKEY key, const char* name) noexcept
{
    try {
        if (!usable_key(key))
            return ERROR_INVALID_HANDLE;
        if (!(key->access & KEY_SET_VALUE))
            return ERROR_ACCESS_DENIED;
        std::string utf8_name;
        if (!name_from_narrow(name, utf8_name))
            return ERROR_INVALID_PARAMETER;
        const std::string file = key_file(*key);
        const folder_lock lock(key_folder(*key));
        if (!lock.locked())
            return ERROR_ACCESS_DENIED;
        value_map values;
        // A missing value leaves the file untouched and reports ERROR_FILE_NOT_FOUND.
        if (!read_values(file, values) || values.erase(fold_name(utf8_name)) == 0)
            return ERROR_FILE_NOT_FOUND;
        return replace_file(file, values);
    } catch (...) {
        return ERROR_OUTOFMEMORY;
    }
}

std::string win32_registry_key_file(HKEY key)
{
    // Null handles and roots give an empty path, as they have no file.
    return usable_key(key) ? key_file(*key) : std::string();
}
