// Implements file_names.h.
// Layer base; it uses no other layer.

#include "base/file_names.h"
#include "base/exceptions.h"
#include "base/text.h"
#include "base/trace.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char* const too_long_message = "The path is too long.";

// The opened descriptor is examined with fstat rather than the path with stat. This way the folder
// test applies to the file actually opened, and a folder, which opens read-only, is still refused.
// Any mode other than tk_file_writable opens for reading only.
bool open_existing(const char* path, int mode)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    const int flags = (mode == tk_file_writable ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    const int fd = ::open(path, flags);
    if (fd < 0)
        return false;
    struct stat info {};
    const bool is_file = fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode);
    ::close(fd);
    return is_file;
}

std::string current_dir()
{
    // A getcwd failure is raised at once through tk_exception_ex, which reads errno before
    // anything else can change it.
    std::vector<char> buffer(PATH_MAX + 1);
    if (::getcwd(buffer.data(), buffer.size()) == nullptr)
        throw tk_exception_ex();
    return buffer.data();
}

// Converts narrow paths, such as the current or program folder, to the character type of the path
// being handled.
template <class Ch>
std::basic_string<Ch> widen_as(const std::string& text);
template <>
std::string widen_as<char>(const std::string& text)
{
    return text;
}
template <>
std::u16string widen_as<char16_t>(const std::string& text)
{
    return tk_ansi_to_u16(text);
}

// Gives the narrow form used for tracing and for the PATH_MAX check.
std::string narrow_path(const std::string& path) { return path; }
std::string narrow_path(const std::u16string& path) { return tk_u16_to_ansi(path); }

// Makes path absolute and resolves "." and ".." as text, keeping a final '/'.
template <class Ch>
std::basic_string<Ch> absolute(const std::basic_string<Ch>& path)
{
    using string_type = std::basic_string<Ch>;
    const Ch slash = Ch('/');
    const string_type full = !path.empty() && path.front() == slash ? path : widen_as<Ch>(current_dir()) + slash + path;
    std::vector<string_type> parts;
    size_t start = 0;
    // The bound uses <= so the part after the last slash is also visited. Empty parts come from
    // the leading slash, doubled slashes or a final slash, and are skipped like ".". Example:
    // "/a/./b/../c/" keeps a and c and gives "/a/c/". A ".." at the root is dropped.
    while (start <= full.size()) {
        size_t end = full.find(slash, start);
        if (end == string_type::npos)
            end = full.size();
        const string_type part = full.substr(start, end - start);
        if (part == string_type(1, Ch('.')) || part.empty()) {
        } else if (part == string_type(2, Ch('.'))) {
            if (!parts.empty())
                parts.pop_back();
        } else {
            parts.push_back(part);
        }
        start = end + 1;
    }
    string_type result;
    for (const string_type& part : parts)
        result += slash + part;
    // "/a/b/.." still names a folder, so it gets a final '/' and initialize splits it with an
    // empty file name. An empty result is the root "/".
    const bool names_folder = full.back() == slash || full.ends_with(string_type{slash, Ch('.')}) ||
                              full.ends_with(string_type{slash, Ch('.'), Ch('.')});
    if (result.empty() || names_folder)
        result += slash;
    return result;
}

} // namespace

bool tk_is_file_exist(const char* path, int mode)
{
    TK_ASSERT(path != nullptr);
    tk_trace(1, "tk_is_file_exist(%s)", path);
    if (open_existing(path, mode))
        return true;
    tk_trace(1, "File not exists!");
    return false;
}

bool tk_is_file_exist(const char16_t* path, int mode)
{
    TK_ASSERT(path != nullptr);
    std::string narrow;
    // A name with no exact narrow form is reported as missing without touching the file system.
    if (!tk_u16_to_ansi_exact(path, narrow)) {
        tk_trace(1, "File not exists!");
        return false;
    }
    return tk_is_file_exist(narrow.c_str(), mode);
}

bool tk_is_path_exist(const char* path)
{
    TK_ASSERT(path != nullptr);
    tk_trace(1, "tk_is_path_exist(%s)", path);
    struct stat info {};
    if (::stat(path, &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    // stat follows links. Search permission, checked with effective ids, is what a chdir into the
    // folder would need; the current directory is left as it is.
    return ::faccessat(AT_FDCWD, path, X_OK, AT_EACCESS) == 0;
}

bool tk_is_path_exist(const char16_t* path)
{
    TK_ASSERT(path != nullptr);
    std::string narrow;
    if (!tk_u16_to_ansi_exact(path, narrow))
        return false;
    return tk_is_path_exist(narrow.c_str());
}

tk_cur_dir_guard::tk_cur_dir_guard(const std::string& folder)
{
    tk_trace(2, "tk_cur_dir_guard::ctor(%s)", folder.c_str());
    // The directory to return to is read first: if that throws, no change has been made.
    m_saved = current_dir();
    const std::string target = folder.empty() ? tk_get_program_folder() : folder;
    m_changed = ::chdir(target.c_str()) == 0;
}

tk_cur_dir_guard::~tk_cur_dir_guard()
{
    // A destructor must not throw, so a failed return is only traced.
    if (m_changed && ::chdir(m_saved.c_str()) != 0)
        tk_trace(1, "tk_cur_dir_guard: cannot return to %s", m_saved.c_str());
}

template <class Ch>
void tk_basic_file_name<Ch>::initialize(const Ch* path)
{
    TK_ASSERT(path != nullptr);
    const string_type given(path);
    TK_TRACE(1, "tk_file_wname::initialize(%s)", narrow_path(given).c_str());
    const bool program_folder = given.empty();
    const string_type full = program_folder ? widen_as<Ch>(tk_get_program_path()) : absolute<Ch>(given);
    // The limit is compared with the narrow form, the one the system calls receive.
    if (narrow_path(full).size() >= PATH_MAX)
        throw tk_exception(too_long_message, tk_level_fatal);
    // For "/a/c/", name_start equals the size, so the name is empty.
    const size_t name_start = full.rfind(Ch('/')) + 1;
    m_drive.clear();
    m_dir = full.substr(0, name_start);
    const string_type name = full.substr(name_start);
    // The test dot > 0 leaves ".profile" without extension. "a.tar.gz" splits into "a.tar" and
    // ".gz".
    const size_t dot = name.rfind(Ch('.'));
    const bool has_extension = dot != string_type::npos && dot > 0;
    m_fname = has_extension ? name.substr(0, dot) : name;
    m_ext = has_extension ? name.substr(dot) : string_type();
    // Only the folder of the program's path is kept.
    if (program_folder)
        m_fname.clear();
}

template <class Ch>
void tk_basic_file_name<Ch>::set_extension(const string_type& extension)
{
    if (extension.empty() || extension.front() == Ch('.'))
        m_ext = extension;
    else
        m_ext = Ch('.') + extension;
}

// The header's extern template declarations make other units use these two instantiations.
template class tk_basic_file_name<char>;
template class tk_basic_file_name<char16_t>;

namespace {

template <class Ch>
std::basic_string<Ch> compose(const std::basic_string<Ch>& base, const std::basic_string<Ch>& name,
                              const std::basic_string<Ch>& extension, bool name_only)
{
    using string_type = std::basic_string<Ch>;
    if (name_only)
        return name;
    string_type folder;
    // Everything up to and including base's last slash is kept. For example, "/x/db.mdb" with
    // "out" and "xls" gives "/x/out.xls".
    if (!base.empty() && base.front() == Ch('/'))
        folder = base.substr(0, base.rfind(Ch('/')) + 1);
    else
        folder = widen_as<Ch>(tk_get_program_folder());
    string_type dotted = extension;
    if (!dotted.empty() && dotted.front() != Ch('.'))
        dotted.insert(dotted.begin(), Ch('.'));
    return folder + name + dotted;
}

} // namespace

std::string tk_compose_file_name(const std::string& base, const std::string& name, const std::string& extension,
                                 bool name_only)
{
    return compose(base, name, extension, name_only);
}

std::u16string tk_compose_file_name(const std::u16string& base, const std::u16string& name,
                                    const std::u16string& extension, bool name_only)
{
    return compose(base, name, extension, name_only);
}

void common_check_dest(const std::string& dest)
{
    tk_trace(1, "common_check_dest(%s)", dest.c_str());
    // The folder test comes first, so an existing folder is never reported as a read-only file.
    if (dest.empty() || tk_is_path_exist(dest.c_str()))
        throw tk_exception("Destination name should specify a file, not folder.", tk_level_fatal);
    if (tk_is_file_exist(dest.c_str(), tk_file_exists) && !tk_is_file_exist(dest.c_str(), tk_file_writable))
        throw tk_exception("Destination name specifies an existing read-only file.", tk_level_fatal);
    tk_file_name name;
    name.initialize(dest.c_str());
    // A relative destination is resolved against the current directory before its folder is
    // tested.
    if (!tk_is_path_exist(name.folder().c_str()))
        throw tk_exception("Destination path does not exist.\nPlease verify the correct path was given.",
                           tk_level_fatal);
}

void common_check_dest(const std::u16string& dest)
{
    std::string narrow;
    // A name with no exact narrow form is reported as a missing path.
    if (!tk_u16_to_ansi_exact(dest, narrow))
        throw tk_exception("Destination path does not exist.\nPlease verify the correct path was given.",
                           tk_level_fatal);
    common_check_dest(narrow);
}

bool tk_is_foreign_link(const std::string& path)
{
    struct stat link {};
    struct stat folder {};
    // lstat examines the link itself, not its target.
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
        return false;
    const std::string::size_type slash = path.find_last_of('/');
    // A name without a slash lies in "."; for "/x" the parent is "/".
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (::stat(parent.c_str(), &folder) != 0)
        return false;
    // The parent must be both sticky and writable by others. The link must be owned by neither the
    // effective user nor the folder's owner.
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return shared && link.st_uid != ::geteuid() && link.st_uid != folder.st_uid;
}
