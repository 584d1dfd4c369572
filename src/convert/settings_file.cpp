// Implements settings_file.h.
// Layer convert; it may use base, model, mysql, xls/cfb and xls.

#include "convert/settings_file.h"

#include "base/text.h"
#include "base/trace.h"
#include "model/profile.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Settings are a few hundred bytes; anything this large is not ours.
constexpr std::size_t max_file = 1u << 20;

// Returns an absolute folder or an empty string. A relative $XDG_CONFIG_HOME is ignored, and so is
// a relative $HOME, which then falls back to the user's password entry. The result is empty only
// when neither source gives a path starting with '/'.
std::string config_folder()
{
    const char* const xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        const passwd* const entry = ::getpwuid(::getuid());
        home = entry != nullptr ? entry->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/')
        return {};
    return std::string(home) + "/.config";
}

// "/a/b" gives "/a". "/a" gives "/", and so does a name with no slash at all.
std::string parent_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// Reads errno, so it must be called straight after the failing call, before anything else can
// change errno.
std::string system_message(const char* what, const std::string& path)
{
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// Owns one descriptor and closes it at scope exit unless close() has already taken it.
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
    int get() const noexcept { return m_fd; }
    // The close of a written file is the last chance to hear of a failed write.
    bool close() noexcept
    {
        const int fd = m_fd;
        // Clearing the member first keeps the destructor from closing the same number a second
        // time.
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

enum class read_result { read, missing, failed };

read_result read_bytes(const std::string& path, std::string& bytes, std::string& error)
{
    bytes.clear();
    // O_NONBLOCK keeps the open from hanging when the path is a FIFO with no writer; the fstat
    // below then rejects it as not a regular file.
    const fd_guard fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        // Only ENOENT counts as missing. Any other failure, ENOTDIR among them, is an error with a
        // message.
        if (errno == ENOENT)
            return read_result::missing;
        error = system_message("cannot open", path);
        return read_result::failed;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        error = path + " is not a file";
        return read_result::failed;
    }
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = system_message("cannot read", path);
            return read_result::failed;
        }
        if (n == 0)
            return read_result::read;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // The size is checked after each append, so a large file is given up after at most one
        // buffer beyond the limit instead of being read whole.
        if (bytes.size() > max_file) {
            error = path + " is too large for a settings file";
            return read_result::failed;
        }
    }
}

bool write_all(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes is treated as a failure; otherwise the loop could spin forever
        // without making progress.
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Creates the missing folders of the path, each for its owner only.
bool make_folders(const std::string& path, std::string& error)
{
    // The search starts at index 1, so the root's slash yields no empty prefix. For "/h/u/.c" the
    // prefixes tried are "/h", "/h/u" and "/h/u/.c".
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = slash == std::string::npos ? path : path.substr(0, slash);
        // chmod runs only on folders made here; folders that already exist keep their mode.
        if (::mkdir(prefix.c_str(), 0700) == 0) {
            // The umask may have taken bits away; none may be added.
            ::chmod(prefix.c_str(), 0700);
        } else if (errno != EEXIST) {
            error = system_message("cannot create the folder", prefix);
            return false;
        }
        if (slash == std::string::npos)
            break;
    }
    struct stat info {};
    // EEXIST is also returned when a plain file has the name, so the whole path is checked to be a
    // folder.
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = path + " is not a folder";
        return false;
    }
    return true;
}

// Held while a process reads, changes and replaces the file.
class folder_lock {
public:
    // Locking the folder rather than the settings file matters because the file is replaced by
    // rename: a lock on the old file's inode would not cover the new one.
    explicit folder_lock(const std::string& folder) : m_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (m_fd.get() >= 0)
            while (::flock(m_fd.get(), LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~folder_lock()
    {
        // The destructor body unlocks before m_fd's own destructor closes the descriptor.
        if (m_fd.get() >= 0)
            ::flock(m_fd.get(), LOCK_UN);
    }
    folder_lock(const folder_lock&) = delete;
    folder_lock& operator=(const folder_lock&) = delete;
    bool locked() const noexcept { return m_fd.get() >= 0; }
    int fd() const noexcept { return m_fd.get(); }

private:
    fd_guard m_fd;
};

// The values of the section, or false with the parser's reason.
bool parse_settings(const std::string& bytes, std::map<std::string, std::string, std::less<>>& values,
                    std::string& error)
{
    udb_profile profile;
    if (!profile.parse(bytes)) {
        error = profile.last_error();
        return false;
    }
    values.clear();
    // A file without the section parses as valid and holds no values.
    const auto found = profile.sections().find(tk_utf8_to_u16(settings_file::section));
    if (found == profile.sections().end())
        return true;
    for (const auto& [name, value] : found->second)
        values.emplace(tk_u16_to_utf8(name), tk_u16_to_utf8(value));
    return true;
}

std::string header_line() { return std::string("[") + settings_file::section + "]\n"; }

// Whether the line reads back as exactly this name and value.
bool round_trips(const std::string& name, const std::string& value)
{
    std::u16string wide_name;
    std::u16string wide_value;
    // The exact conversions reject bytes that are not valid UTF-8 before the parser sees them.
    if (!tk_utf8_to_u16_exact(name, wide_name) || !tk_utf8_to_u16_exact(value, wide_value))
        return false;
    std::map<std::string, std::string, std::less<>> back;
    std::string ignored;
    // Builds exactly the line save would write, under the same header, and reads it back with the
    // parser load uses. The pair is kept only if it comes back as a single entry equal on both
    // sides.
    if (!parse_settings(header_line() + name + "=" + value + "\n", back, ignored))
        return false;
    return back.size() == 1 && back.begin()->first == name && back.begin()->second == value;
}

// The binary file of earlier versions: a magic, the number of values, each
// value as type, name size, data size, name, data (little-endian 32-bit
// numbers), then an FNV-1a checksum of all that. Texts are UTF-8 without a
// terminator, numbers four bytes.
namespace old_format {

constexpr char magic[8] = {'T', 'B', 'R', 'E', 'G', '1', '\n', '\0'};
constexpr std::uint32_t text = 1;
constexpr std::uint32_t number = 4;

// Reads a little-endian number at pos and advances pos by four. It fails, without moving, when
// fewer than four bytes remain; pos must not be beyond the end.
bool get_u32(std::string_view in, std::size_t& pos, std::uint32_t& value)
{
    if (in.size() - pos < 4)
        return false;
    value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[pos + i])) << (8 * i);
    pos += 4;
    return true;
}

std::uint32_t checksum(std::string_view data)
{
    std::uint32_t hash = 2166136261u;
    for (const char c : data) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

// Numbers as signed decimal text (the format version may be negative),
// texts as they are; other kinds were never written by this program.
bool parse(std::string_view in, std::map<std::string, std::string, std::less<>>& values)
{
    values.clear();
    // Sixteen bytes is the smallest valid file: the magic, the count and the checksum.
    if (in.size() < sizeof magic + 8 || in.substr(0, sizeof magic) != std::string_view(magic, sizeof magic))
        return false;
    std::size_t end = in.size() - 4;
    std::uint32_t stored_sum = 0;
    // The checksum covers every byte except its own last four, and it is verified before any entry
    // is read.
    if (!get_u32(in, end, stored_sum) || stored_sum != checksum(in.substr(0, in.size() - 4)))
        return false;
    const std::string_view body = in.substr(0, in.size() - 4);
    std::size_t pos = sizeof magic;
    std::uint32_t count = 0;
    if (!get_u32(body, pos, count))
        return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t type = 0, name_size = 0, data_size = 0;
        // The two sizes are added in size_t, so two large 32-bit values cannot wrap around and
        // pass the bounds check.
        if (!get_u32(body, pos, type) || !get_u32(body, pos, name_size) || !get_u32(body, pos, data_size) ||
            body.size() - pos < static_cast<std::size_t>(name_size) + data_size)
            return false;
        const std::string name(body.substr(pos, name_size));
        const std::string_view data = body.substr(pos + name_size, data_size);
        pos += static_cast<std::size_t>(name_size) + data_size;
        // A later entry with the same name replaces an earlier one. Entries of any other type, and
        // numbers whose data is not four bytes long, are skipped, though their bytes are still
        // consumed.
        if (type == text) {
            values[name] = std::string(data);
        } else if (type == number && data.size() == 4) {
            std::size_t at = 0;
            std::uint32_t bits = 0;
            get_u32(data, at, bits);
            // The bits are read as signed: 0xFFFFFFFF becomes "-1".
            values[name] = std::to_string(static_cast<std::int32_t>(bits));
        }
    }
    // Bytes left after the counted entries make the whole file invalid.
    return pos == body.size();
}

} // namespace old_format

} // namespace

std::string settings_file::default_path()
{
    const std::string folder = config_folder();
    // An empty folder yields an empty path, which load and save report as having no home folder.
    return folder.empty() ? folder : folder + "/Velmora/Tablyra.conf";
}

std::string settings_file::old_path()
{
    const std::string folder = config_folder();
    return folder.empty() ? folder : folder + "/winreg/HKEY_CURRENT_USER/Software/Velmora/Tablyra.key";
}

settings_file::settings_file(std::string path, std::string old_path)
    : m_path(std::move(path)), m_old_path(std::move(old_path))
{
}

bool settings_file::read_file(value_map& values)
{
    std::string bytes;
    switch (read_bytes(m_path, bytes, m_error)) {
    case read_result::missing:
        values.clear();
        return true;
    case read_result::failed:
        return false;
    case read_result::read:
        break;
    }
    if (!parse_settings(bytes, values, m_error)) {
        // Parser errors get the path prefixed. Errors from read_bytes already name the path.
        m_error = m_path + ", " + m_error;
        return false;
    }
    return true;
}

bool settings_file::load()
{
    tk_trace(2, "settings_file::load(%s)", m_path.c_str());
    // Everything is cleared first, so a load that fails holds no values and no pending changes.
    m_values.clear();
    m_changes.clear();
    m_error.clear();
    if (m_path.empty()) {
        m_error = "there is no home folder to keep the settings in";
        return false;
    }
    struct stat info {};
    // Not there, or a file in the way of its folder: the old values are
    // still the user's, whether or not the new file can be written.
    if (::stat(m_path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR) && !m_old_path.empty() &&
        ::stat(m_old_path.c_str(), &info) == 0)
        return take_over_old_file();
    value_map values;
    if (!read_file(values))
        return false;
    m_values = std::move(values);
    return true;
}

bool settings_file::take_over_old_file()
{
    std::string bytes;
    value_map old_values;
    // An old file that is missing, unreadable or corrupt is left where it is, and the load still
    // succeeds with no values.
    if (read_bytes(m_old_path, bytes, m_error) != read_result::read || !old_format::parse(bytes, old_values)) {
        // Nothing can be taken over, and nothing is lost by leaving it.
        tk_trace(1, "settings_file: the old settings in %s are not readable", m_old_path.c_str());
        m_error.clear();
        return true;
    }
    for (const auto& [name, value] : old_values)
        m_changes[name] = value;
    m_values = old_values;
    if (!save()) {
        // The old file stays until a later run can write the new one; this
        // run works with its values.
        tk_trace(3, "The settings could not be taken over from %s: %s", m_old_path.c_str(), m_error.c_str());
        m_error.clear();
        return true;
    }
    // The old file is removed only after save has fsynced and renamed the new one, so the values
    // are on disk in at least one of the two places.
    if (::unlink(m_old_path.c_str()) != 0) {
        tk_trace(3, "The old settings file %s could not be removed: %s", m_old_path.c_str(), std::strerror(errno));
        return true;
    }
    // Its folders go too, as far as they are empty.
    const std::string top = parent_of(parent_of(parent_of(parent_of(m_old_path))));
    for (std::string folder = parent_of(m_old_path); folder.size() >= top.size() && folder != "/";
         folder = parent_of(folder))
        if (::rmdir(folder.c_str()) != 0)
            break;
    return true;
}

std::optional<std::string> settings_file::get(std::string_view name) const
{
    const auto found = m_values.find(name);
    if (found == m_values.end())
        return std::nullopt;
    return found->second;
}

void settings_file::set(std::string_view name, std::string value)
{
    // Each change is recorded in both maps: m_values serves get at once, and m_changes is what
    // save applies to the file.
    m_changes[std::string(name)] = value;
    m_values[std::string(name)] = std::move(value);
}

void settings_file::erase(std::string_view name)
{
    // The erase is kept as a pending removal even when the name is not loaded, so save also drops
    // a value that another process wrote.
    m_changes[std::string(name)] = std::nullopt;
    const auto found = m_values.find(name);
    if (found != m_values.end())
        m_values.erase(found);
}

bool settings_file::save()
{
    tk_trace(2, "settings_file::save(%s)", m_path.c_str());
    m_error.clear();
    if (m_path.empty()) {
        m_error = "there is no home folder to keep the settings in";
        return false;
    }
    const std::string folder = parent_of(m_path);
    if (!make_folders(folder, m_error))
        return false;
    const folder_lock lock(folder);
    if (!lock.locked()) {
        m_error = system_message("cannot open the folder", folder);
        return false;
    }
    // Another process may have saved since this one loaded: its values stay.
    value_map current;
    // An unreadable or unparsable current file is traced and then overwritten with only this
    // process's changes.
    if (!read_file(current)) {
        tk_trace(3, "The settings file is replaced: %s", m_error.c_str());
        current.clear();
        m_error.clear();
    }
    for (const auto& [name, value] : m_changes) {
        if (value)
            current[name] = *value;
        else
            current.erase(name);
    }
    std::string bytes = header_line();
    // The map is ordered, so the lines are written sorted by name.
    for (const auto& [name, value] : current) {
        if (!round_trips(name, value)) {
            tk_trace(3, "The setting \"%s\" cannot be kept in the settings file", tk_printable(name).c_str());
            continue;
        }
        bytes += name + "=" + value + "\n";
    }

    // The temporary file is made in the same folder so that the rename stays within one file
    // system. mkostemp fills in the six Xs.
    std::string temp = folder + "/.Tablyra.conf.XXXXXX";
    fd_guard fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        m_error = system_message("cannot create a file in", folder);
        return false;
    }
    // The mode is set before any bytes are written, and the data is fsynced before the close. The
    // close is checked because it can report a failed write.
    const bool written = ::fchmod(fd.get(), S_IRUSR | S_IWUSR) == 0 && write_all(fd.get(), bytes) &&
                         ::fsync(fd.get()) == 0 && fd.close();
    if (!written || ::rename(temp.c_str(), m_path.c_str()) != 0) {
        // A failed write names the temporary file, and a failed rename names the settings file. In
        // both cases the temporary file is removed and the old file is left untouched.
        m_error = system_message(written ? "cannot replace" : "cannot write", written ? m_path : temp);
        ::unlink(temp.c_str());
        return false;
    }
    // The rename itself is on disk only once the folder is.
    ::fsync(lock.fd());
    // m_values now matches the file as written, including values saved by other processes, and
    // nothing is pending until the next set or erase.
    m_values = std::move(current);
    m_changes.clear();
    return true;
}
