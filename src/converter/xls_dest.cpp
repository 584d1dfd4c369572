#include "converter/xls_dest.h"

#include "DAO/dao_engi.h"
#include "TK/tk_except.h"
#include "TK/tk_fname.h"
#include "TK/tk_runf.h"
#include "TK/tk_trace.h"
#include "TK/tk_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace {

constexpr const char* lock_suffix = ".tablyra-lock";
constexpr const char* staging_suffix = ".tablyra-tmp-";

std::string folder_of(const std::string& path)
{
    const std::filesystem::path p(path);
    return p.parent_path().empty() ? std::string(".") : p.parent_path().string();
}

std::string name_of(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

[[noreturn]] void fail(const std::string& message)
{
    throw tk_exception(message, tk_level_fatal);
}

void sync_folder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool starts_with(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

struct dir_closer {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

} // namespace

std::wstring xls_companion_path(const std::wstring& destination, int n)
{
    if (n == 0)
        return destination;
    tk_file_wname name;
    name.initialize(destination.c_str());
    return name.folder() + name.file_name() + L"(" + std::to_wstring(n) + L")" + name.extension();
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

xls_destination::xls_destination(std::wstring path) : m_path(std::move(path)), m_narrow(tk_wide_to_ansi(m_path))
{
    TK_WTRACE(2, L"xls_destination::xls_destination(%s)", m_path.c_str());
    m_lock_path = lock_path(m_narrow);
    // Another run may remove the lock file between our open and our flock;
    // a lock on a file that is no longer the one of that name counts for
    // nothing, so try again.
    for (;;) {
        const int fd = ::open(m_lock_path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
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
    remove_stale_files();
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
    // The driver writes a staging file beside itself as "." + its name + a
    // suffix: a killed run can leave that too.
    std::string beside_prefix = ".";
    beside_prefix += prefix;
    const std::unique_ptr<DIR, dir_closer> dir(::opendir(folder.c_str()));
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (!starts_with(name, prefix) && !starts_with(name, beside_prefix))
            continue;
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        TK_TRACE(2, "Removing a staging file of an earlier run: %s", path.c_str());
        ::unlink(path.c_str());
    }
}

std::wstring xls_destination::staging_path(int part)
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
    return tk_ansi_to_wide(m_staging[index]);
}

std::vector<std::wstring> xls_destination::staged_files() const
{
    std::vector<std::wstring> files;
    for (const std::string& path : m_staging)
        if (!path.empty() && tk_is_file_exist(path.c_str(), tk_file_exists))
            files.push_back(tk_ansi_to_wide(path));
    return files;
}

void xls_destination::install(bool split_data)
{
    tk_trace(2, "xls_destination::install");
    const tk_run_files::hold_signals hold;
    // Every target is checked before the first rename, so that a set of
    // workbooks is not left half old and half new by a name that cannot be
    // replaced (a folder called like a companion, say).
    for (std::size_t part = 0; part < m_staging.size(); ++part) {
        const std::string& staging = m_staging[part];
        if (staging.empty() || !tk_is_file_exist(staging.c_str(), tk_file_exists))
            continue;
        const std::string final_path = tk_wide_to_ansi(xls_companion_path(m_path, static_cast<int>(part)));
        struct stat old {};
        if (::lstat(final_path.c_str(), &old) == 0 && !S_ISREG(old.st_mode) && !S_ISLNK(old.st_mode))
            fail("Cannot replace " + final_path + ": it is not a file. Nothing was replaced.");
    }
    int last = -1;
    for (std::size_t part = 0; part < m_staging.size(); ++part) {
        const std::string& staging = m_staging[part];
        if (staging.empty() || !tk_is_file_exist(staging.c_str(), tk_file_exists))
            continue;
        const std::string final_path = tk_wide_to_ansi(xls_companion_path(m_path, static_cast<int>(part)));
        struct stat old {};
        if (::stat(final_path.c_str(), &old) == 0) {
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
        if (::rename(staging.c_str(), final_path.c_str()) != 0) {
            const int error = errno;
            fail("Cannot replace " + final_path + ": " + std::strerror(error) +
                 (last >= 0 ? std::string(". The workbooks before it in the set were already replaced.") : ""));
        }
        tk_run_files::forget(staging);
        m_staging[part].clear();
        last = static_cast<int>(part);
    }
    if (split_data && last >= 0) {
        for (int n = last + 1;; ++n) {
            const std::string stale = tk_wide_to_ansi(xls_companion_path(m_path, n));
            if (!tk_is_file_exist(stale.c_str(), tk_file_exists))
                break;
            TK_TRACE(2, "Removing companion of an earlier conversion: %s", stale.c_str());
            ::unlink(stale.c_str());
        }
    }
    sync_folder(folder_of(m_narrow));
}

void xls_destination::discard() noexcept
{
    for (std::string& staging : m_staging) {
        if (staging.empty())
            continue;
        dao_engine::discard(tk_ansi_to_wide(staging));
        ::unlink(staging.c_str());
        tk_run_files::forget(staging);
        staging.clear();
    }
}
