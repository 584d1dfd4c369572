// Implements safe_destination.h.
// Layer convert; it may use base, model, mysql, xls/cfb and xls.

#include "convert/safe_destination.h"

#include "base/exceptions.h"
#include "base/file_names.h"
#include "base/run_files.h"
#include "base/text.h"
#include "base/trace.h"
#include "convert/sheet_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>

namespace {

constexpr const char* lock_suffix = ".tablyra-lock";
constexpr const char* staging_suffix = ".tablyra-tmp-";

std::string folder_of(const std::string& path)
{
    const std::filesystem::path p(path);
    return p.parent_path().empty() ? std::string(".") : p.parent_path().string();
}

std::string name_of(const std::string& path) { return std::filesystem::path(path).filename().string(); }

[[noreturn]] void fail(const std::string& message) { throw tk_exception(message, tk_level_fatal); }

void sync_folder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// What mkstemp puts in place of its six Xs.
bool is_unique_suffix(std::string_view text)
{
    return text.size() == 6 &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// "<prefix><part>-XXXXXX", a staging file of the destination whose prefix
// this is. Matched whole: a prefix alone would also take the files of
// another destination whose name starts with a dot (".book.xls" against
// "book.xls").
bool is_staging_name(std::string_view name, std::string_view prefix)
{
    if (name.substr(0, prefix.size()) != prefix)
        return false;
    name.remove_prefix(prefix.size());
    const std::size_t dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos)
        return false;
    const std::string_view part = name.substr(0, dash);
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           is_unique_suffix(name.substr(dash + 1));
}

// ".<staging name>.XXXXXX", the file the writer of earlier versions saved
// before renaming it to the staging name: a killed run of such a version
// may have left one.
bool is_writer_name(std::string_view name, std::string_view prefix)
{
    if (name.size() < 8 || name[0] != '.' || name[name.size() - 7] != '.')
        return false;
    return is_unique_suffix(name.substr(name.size() - 6)) && is_staging_name(name.substr(1, name.size() - 8), prefix);
}

struct dir_closer {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

} // namespace

std::u16string xls_companion_path(const std::u16string& destination, int n)
{
    if (n == 0)
        return destination;
    tk_file_wname name;
    name.initialize(destination.c_str());
    return name.folder() + name.file_name() + u"(" + tk_to_u16string(n) + u")" + name.extension();
}

std::optional<std::u16string> xls_workbook_path(const std::u16string& name, const std::u16string& extension)
{
    // Without a file name the folder (or the current folder, for an empty
    // value) would receive a hidden ".xls": treated as no destination.
    if (name.empty() || name.back() == u'/')
        return std::nullopt;
    tk_file_wname parts;
    parts.initialize(name.c_str());
    if (parts.file_name().empty())
        return std::nullopt;
    parts.set_extension(extension);
    return parts.full_path();
}

std::vector<std::u16string> xls_files_replaced(const std::u16string& destination, bool split_data)
{
    std::vector<std::u16string> files;
    if (tk_is_file_exist(destination.c_str(), tk_file_exists))
        files.push_back(destination);
    if (!split_data)
        return files;
    // Every companion number there is, gaps included: a longer run writes
    // past a gap and replaces what it finds there.
    tk_file_wname name;
    name.initialize(destination.c_str());
    const std::u16string head = name.file_name() + u"(";
    const std::u16string tail = u")" + name.extension();
    std::vector<int> numbers;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(tk_u16_to_ansi(name.folder()), error)) {
        const std::u16string file = tk_ansi_to_u16(entry.path().filename().string());
        if (file.size() <= head.size() + tail.size() || file.compare(0, head.size(), head) != 0 ||
            file.compare(file.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        const std::u16string digits = file.substr(head.size(), file.size() - head.size() - tail.size());
        if (digits.size() > 9 || digits.front() == u'0' ||
            !std::all_of(digits.begin(), digits.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }))
            continue;
        numbers.push_back(std::stoi(tk_u16_to_ansi(digits)));
    }
    std::sort(numbers.begin(), numbers.end());
    for (const int n : numbers)
        files.push_back(xls_companion_path(destination, n));
    return files;
}

// Built by appending: g++ 12 sees overlaps that are not there in
// "." + a temporary string.
std::string xls_destination::lock_path(const std::string& destination)
{
    std::string path = folder_of(destination);
    path += "/.";
    path += name_of(destination);
    path += lock_suffix;
    return path;
}

std::string xls_destination::staging_prefix(const std::string& destination)
{
    std::string prefix = ".";
    prefix += name_of(destination);
    prefix += staging_suffix;
    return prefix;
}

xls_destination::xls_destination(std::u16string path, sheet_writer& writer)
    : m_path(std::move(path)), m_narrow(tk_u16_to_ansi(m_path)), m_writer(writer)
{
    TK_WTRACE(2, u"xls_destination::xls_destination(%s)", m_path.c_str());
    m_lock_path = lock_path(m_narrow);
    refuse_long_name();
    // Another run may remove the lock file between our open and our flock;
    // a lock on a file that is no longer the one of that name counts for
    // nothing, so try again.
    for (;;) {
        const int fd = ::open(m_lock_path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            const int error = errno;
            fail("Cannot write the destination " + m_narrow + ": " + std::strerror(error) +
                 " (no file can be made in its folder).");
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK)
                fail("The destination " + m_narrow + " is in use by another conversion.");
            fail("Cannot lock the destination " + m_narrow + ": " + std::strerror(error));
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && ::stat(m_lock_path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev) {
            m_lock_fd = fd;
            break;
        }
        ::close(fd);
    }
    tk_run_files::add(m_lock_path);
    refuse_foreign_link();
    remove_stale_files();
}

// The longest names of the run's own files beside the destination (the
// writer's file of a staging file: "." + "." + name + ".tablyra-tmp-" +
// part + "-XXXXXX" + ".XXXXXX", for up to 999 parts) must fit the folder's
// file system, else a write late in the run would fail with a message about
// some other file.
void xls_destination::refuse_long_name() const
{
    const std::string folder = folder_of(m_narrow);
    const long name_max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (name_max <= 0)
        return;
    const std::size_t extra = 2 + std::strlen(staging_suffix) + 3 + 7 + 7;
    const std::size_t length = name_of(m_narrow).size();
    if (length + extra <= static_cast<std::size_t>(name_max))
        return;
    fail("The destination file name " + name_of(m_narrow) +
         " is too long: the run writes files beside it whose "
         "names are " +
         std::to_string(extra) + " bytes longer, and this folder takes names of at most " + std::to_string(name_max) +
         " bytes. Use a name of at most " + std::to_string(static_cast<std::size_t>(name_max) - extra) + " bytes.");
}

// As the kernel's protected-symlinks rule: in a sticky folder that others
// may write (/tmp), a link that neither we nor the folder's owner made is
// not ours to write through or replace.
void xls_destination::refuse_foreign_link() const
{
    if (tk_is_foreign_link(m_narrow))
        fail("The destination " + m_narrow +
             " is a symbolic link that another user made in a shared folder: "
             "it is not written.");
}

xls_destination::~xls_destination()
{
    tk_trace(2, "xls_destination::dtor");
    discard();
    // Removed while still locked, so the next run makes a new one.
    ::unlink(m_lock_path.c_str());
    tk_run_files::forget(m_lock_path);
    ::close(m_lock_fd);
}

void xls_destination::remove_stale_files() const
{
    const std::string folder = folder_of(m_narrow);
    const std::string prefix = staging_prefix(m_narrow);
    const std::unique_ptr<DIR, dir_closer> dir(::opendir(folder.c_str()));
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        // An earlier writer's own file beside a staging file: a killed run
        // can leave that too.
        if (!is_staging_name(name, prefix) && !is_writer_name(name, prefix))
            continue;
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        TK_TRACE(2, "Removing a staging file of an earlier run: %s", path.c_str());
        ::unlink(path.c_str());
    }
}

std::u16string xls_destination::staging_path(int part)
{
    TK_ASSERT(part >= 0);
    const auto index = static_cast<std::size_t>(part);
    if (index >= m_staging.size())
        m_staging.resize(index + 1);
    if (m_staging[index].empty()) {
        std::string name = folder_of(m_narrow) + "/" + staging_prefix(m_narrow) + std::to_string(part) + "-XXXXXX";
        const int fd = ::mkstemp(name.data());
        if (fd < 0) {
            const int error = errno;
            fail("Cannot write the destination " + m_narrow + ": " + std::strerror(error));
        }
        ::close(fd);
        // Only the name is wanted: the driver makes a workbook where no file
        // is. The lock keeps other runs of ours away from it.
        ::unlink(name.c_str());
        tk_run_files::add(name);
        m_staging[index] = name;
    }
    return tk_ansi_to_u16(m_staging[index]);
}

std::vector<std::u16string> xls_destination::staged_files() const
{
    std::vector<std::u16string> files;
    for (const std::string& path : m_staging)
        if (!path.empty() && tk_is_file_exist(path.c_str(), tk_file_exists))
            files.push_back(tk_ansi_to_u16(path));
    return files;
}

void xls_destination::install(bool split_data)
{
    tk_trace(2, "xls_destination::install");
    const tk_run_files::hold_signals hold;
    // The workbooks this run wrote, each with the name it takes.
    struct staged {
        std::size_t part;
        std::string final_path;
    };
    std::vector<staged> written;
    for (std::size_t part = 0; part < m_staging.size(); ++part) {
        const std::string& staging = m_staging[part];
        if (staging.empty())
            continue;
        // A workbook of the set that is not where it was written (removed
        // by someone else in the meantime) would leave an old file beside
        // new ones: the set is replaced whole or not at all.
        struct stat st {};
        if (::lstat(staging.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            fail("The new workbook written to " + staging + " is missing. Nothing was replaced.");
        written.push_back({part, tk_u16_to_ansi(xls_companion_path(m_path, static_cast<int>(part)))});
    }
    // Every target is checked before the first rename, so that a set of
    // workbooks is not left half old and half new by a name that cannot be
    // replaced (a folder called like a companion, say).
    for (const staged& w : written) {
        struct stat old {};
        if (::lstat(w.final_path.c_str(), &old) == 0 && !S_ISREG(old.st_mode) && !S_ISLNK(old.st_mode))
            fail("Cannot replace " + w.final_path + ": it is not a file. Nothing was replaced.");
    }
    int last = -1;
    m_installed.clear();
    for (const staged& w : written) {
        const std::string& staging = m_staging[w.part];
        const std::string& final_path = w.final_path;
        // Only a file of that name is the old workbook: a symbolic link
        // there is replaced by the new file, which is ours with the usual
        // mode (following it would hand the data to the link target's
        // owner, who may be whoever planted the link).
        struct stat old {};
        if (::lstat(final_path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
            ::chmod(staging.c_str(), old.st_mode & 07777);
            // Keeps the owner and group where we may (root, or a group we
            // belong to); otherwise the file is ours, as any new file.
            if (::chown(staging.c_str(), old.st_uid, old.st_gid) != 0 &&
                ::chown(staging.c_str(), static_cast<uid_t>(-1), old.st_gid) != 0)
                tk_trace(1, "Owner and group of the old workbook not taken over");
        } else {
            const mode_t mask = ::umask(022);
            ::umask(mask);
            ::chmod(staging.c_str(), 0666 & ~mask);
        }
        if (s_rename(staging.c_str(), final_path.c_str()) != 0) {
            const int error = errno;
            const std::string message = "Cannot replace " + final_path + ": " + std::strerror(error);
            if (last < 0)
                fail(message + ". Nothing was replaced.");
            // Part of the set is new: that is no run that left everything
            // as it was, and the user learns where the new files end.
            sync_folder(folder_of(m_narrow));
            throw tk_exception(message + ". The workbooks before it in the set were replaced; it and the ones "
                                         "after it were not.",
                               tk_level_item);
        }
        tk_run_files::forget(staging);
        m_staging[w.part].clear();
        m_installed.push_back(xls_companion_path(m_path, static_cast<int>(w.part)));
        last = static_cast<int>(w.part);
    }
    if (split_data && last >= 0) {
        for (int n = last + 1;; ++n) {
            const std::string stale = tk_u16_to_ansi(xls_companion_path(m_path, n));
            if (!tk_is_file_exist(stale.c_str(), tk_file_exists))
                break;
            TK_TRACE(2, "Removing companion of an earlier conversion: %s", stale.c_str());
            ::unlink(stale.c_str());
        }
    }
    sync_folder(folder_of(m_narrow));
    tk_run_files::result_in_place();
}

int (*xls_destination::s_rename)(const char*, const char*) = &::rename;

void xls_destination::discard() noexcept
{
    for (std::string& staging : m_staging) {
        if (staging.empty())
            continue;
        m_writer.discard(tk_ansi_to_u16(staging));
        ::unlink(staging.c_str());
        tk_run_files::forget(staging);
        staging.clear();
    }
}
