// File and memory byte arrays, and the lock that makes an exclusive open
// exclusive. flock(2) keeps other processes out; it is taken per open file
// description, so it also refuses a second open in this process, but the
// table of open files here makes that independent of the lock's semantics
// (and works where flock is a no-op, e.g. some network file systems).
#include "platform/storage/stg_bytes.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <future>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

// Zero-byte requests are raised to one byte, so a successful call returns a pointer that
// CoTaskMemFree can release, whatever malloc does with a size of 0.
void* CoTaskMemAlloc(std::size_t cb) { return std::malloc(cb == 0 ? 1 : cb); }

void CoTaskMemFree(void* pv) { std::free(pv); }

namespace stg_detail {
namespace {

// Maps an errno from open(2) to the status a storage caller sees. Any errno not listed, EACCES and
// EPERM among them, falls to STG_E_ACCESSDENIED. ETXTBSY, a program being run that is opened for
// writing, counts as a share violation.
HRESULT open_error(int error)
{
    switch (error) {
    case ENOENT:
        return STG_E_FILENOTFOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return STG_E_PATHNOTFOUND;
    case EMFILE:
    case ENFILE:
        return STG_E_TOOMANYOPENFILES;
    case ENOMEM:
        return STG_E_INSUFFICIENTMEMORY;
    case EEXIST:
        return STG_E_FILEALREADYEXISTS;
    case ETXTBSY:
        return STG_E_SHAREVIOLATION;
    case EROFS:
        return STG_E_DISKISWRITEPROTECTED;
    case ENOSPC:
    case EDQUOT:
        return STG_E_MEDIUMFULL;
    default:
        return STG_E_ACCESSDENIED;
    }
}

// Maps an errno from pwrite, fdatasync or ftruncate to a status. EFBIG, a write past the largest
// file the system allows, is a full medium like ENOSPC. Every other error is a generic write
// fault.
HRESULT write_error(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return STG_E_MEDIUMFULL;
    case ENOMEM:
        return STG_E_INSUFFICIENTMEMORY;
    default:
        return STG_E_WRITEFAULT;
    }
}

// Files this process holds open, by device and inode.
class open_files {
public:
    // Records one open of the file named by device and inode. An exclusive holder refuses
    // everyone, and an exclusive request is refused while any shared holder is left; shared opens
    // stack. For example, two shared acquires leave shared at 2, and a third call with exclusive
    // returns false. A new key gets an empty entry from operator[], which always grants.
    static bool acquire(dev_t dev, ino_t ino, bool exclusive)
    {
        const std::lock_guard<std::mutex> guard(mutex());
        holders& h = table()[{dev, ino}];
        if (h.exclusive || (exclusive && h.shared > 0)) return false;
        if (exclusive)
            h.exclusive = true;
        else
            ++h.shared;
        return true;
    }

    // Undoes one acquire made with the same exclusive flag; an unknown key is ignored. Entries are
    // erased once no holder is left, so the table only lists files in use.
    static void release(dev_t dev, ino_t ino, bool exclusive)
    {
        const std::lock_guard<std::mutex> guard(mutex());
        auto it = table().find({dev, ino});
        if (it == table().end()) return;
        if (exclusive)
            it->second.exclusive = false;
        else if (it->second.shared > 0)
            --it->second.shared;
        if (!it->second.exclusive && it->second.shared == 0) table().erase(it);
    }

private:
    struct holders {
        int shared = 0;
        bool exclusive = false;
    };
    // Function-local statics are built on first use, so a call made while other files are still
    // being statically initialised finds them constructed.
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::map<std::pair<dev_t, ino_t>, holders>& table()
    {
        static std::map<std::pair<dev_t, ino_t>, holders> t;
        return t;
    }
};

// Owns the descriptor, its flock and one open_files entry. All three are given up together in the
// destructor, which runs when the last reference is released.
class file_bytes final : public ILockBytes {
public:
    // 4u << 20 is 4,194,304 bytes.
    static constexpr std::size_t background_sync_step = 4u << 20;

    // Starts with one reference, the opener's.
    file_bytes(int fd, dev_t dev, ino_t ino, bool exclusive) : fd_(fd), dev_(dev), ino_(ino), exclusive_(exclusive) {}
    file_bytes(const file_bytes&) = delete;
    file_bytes& operator=(const file_bytes&) = delete;

    ULONG AddRef() override { return ++refs_; }
    // The destructor is private, so dropping the count to zero here is the only way an instance
    // ends.
    ULONG Release() override
    {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    // Calls pread until cb bytes have arrived or end of file is reached; a short read is not an
    // error. For example, a 10-byte file read at offset 8 with cb 5 gets 2 bytes, then 0, and
    // *pcbRead is 2. An offset off_t cannot hold reads nothing and still succeeds.
    HRESULT ReadAt(ULARGE_INTEGER offset, void* pv, ULONG cb, ULONG* pcbRead) override
    {
        if (pcbRead) *pcbRead = 0;
        if (!pv && cb > 0) return STG_E_INVALIDPOINTER;
        if (offset.QuadPart > static_cast<ULONGLONG>(LLONG_MAX)) return S_OK;
        ULONG done = 0;
        while (done < cb) {
            const ssize_t n = ::pread(fd_, static_cast<char*>(pv) + done, cb - done,
                                      static_cast<off_t>(offset.QuadPart + done));
            // A signal that interrupts the call before any data moved is retried.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return STG_E_READFAULT;
            if (n == 0) break;
            done += static_cast<ULONG>(n);
        }
        if (pcbRead) *pcbRead = done;
        return S_OK;
    }

    HRESULT WriteAt(ULARGE_INTEGER offset, const void* pv, ULONG cb, ULONG* pcbWritten) override
    {
        if (pcbWritten) *pcbWritten = 0;
        if (!pv && cb > 0) return STG_E_INVALIDPOINTER;
        // Refuses a range whose end would pass the largest off_t, reported like EFBIG. Offset
        // LLONG_MAX - 10 with cb 20 fails here.
        if (offset.QuadPart > static_cast<ULONGLONG>(LLONG_MAX) - cb) return STG_E_MEDIUMFULL;
        ULONG done = 0;
        while (done < cb) {
            const ssize_t n = ::pwrite(fd_, static_cast<const char*>(pv) + done, cb - done,
                                       static_cast<off_t>(offset.QuadPart + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return write_error(errno);
            // A zero-byte write for a nonzero count would loop forever, so it ends the call as a
            // fault.
            if (n == 0) return STG_E_WRITEFAULT;
            done += static_cast<ULONG>(n);
            // Kept current after each partial write, so a failing call still tells how much
            // landed.
            if (pcbWritten) *pcbWritten = done;
        }
        // Every few MB written, the data so far is made durable on another
        // thread while writing goes on: the flush that ends the file then
        // waits for the last few MB only, not for all of them.
        unsynced_ += cb;
        // With 1 MiB writes, the fourth brings unsynced_ to 4,194,304 and starts an fdatasync.
        // Later writes keep counting while it runs, and no new one starts until it has finished.
        if (unsynced_ >= background_sync_step && !sync_in_flight()) {
            unsynced_ = 0;
            // The finished future's error is moved into sync_error_ before the future is replaced;
            // assigning over it would lose that error.
            collect_background_sync();
            // The task captures the descriptor, not this. The destructor waits for the task before
            // close, so the descriptor stays open while the task uses it.
            const int fd = fd_;
            try {
                background_sync_ = std::async(std::launch::async, [fd] { return sync_data(fd); });
            } catch (const std::system_error&) {
                // No thread to spare: the final flush does it all.
            }
        }
        return S_OK;
    }

    HRESULT Flush() override
    {
        // An error met by a flush in the background is this flush's: the
        // system reports a failed write-back once only.
        const int earlier = wait_background_sync();
        // Runs even when the background flush failed, so the data written since then is still
        // pushed out.
        const int now = sync_data(fd_);
        if (earlier != 0) return write_error(earlier);
        if (now != 0) return write_error(now);
        return S_OK;
    }

    HRESULT SetSize(ULARGE_INTEGER cb) override
    {
        if (cb.QuadPart > static_cast<ULONGLONG>(LLONG_MAX)) return STG_E_MEDIUMFULL;
        // ftruncate is retried on EINTR. Growing the file makes the new part read as zero bytes.
        while (::ftruncate(fd_, static_cast<off_t>(cb.QuadPart)) != 0) {
            if (errno != EINTR) return write_error(errno);
        }
        return S_OK;
    }

    HRESULT Stat(STATSTG* pstatstg, DWORD) override
    {
        if (!pstatstg) return STG_E_INVALIDPOINTER;
        struct stat st {};
        // Only the type and size are filled in. The flags argument is ignored and every other
        // field is left zero.
        if (::fstat(fd_, &st) != 0) return STG_E_ACCESSDENIED;
        *pstatstg = STATSTG{};
        pstatstg->type = STGTY_LOCKBYTES;
        pstatstg->cbSize.QuadPart = static_cast<ULONGLONG>(st.st_size);
        return S_OK;
    }

private:
    // 0 when the file's data reached the disk, else the error.
    static int sync_data(int fd) { return ::fdatasync(fd) != 0 && errno != EINVAL ? errno : 0; }
    // wait_for with zero seconds polls without blocking. An empty future, before the first sync or
    // after get(), counts as not in flight.
    bool sync_in_flight() const
    {
        return background_sync_.valid() &&
               background_sync_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    }
    // Waits for a flush in the background; its error, or the one an
    // earlier one met, which is then reported once.
    void collect_background_sync()
    {
        // get() leaves the future invalid, so a second collect does nothing.
        if (background_sync_.valid()) {
            const int e = background_sync_.get();
            // The first error is kept until reported; a later one meanwhile is dropped.
            if (sync_error_ == 0) sync_error_ = e;
        }
    }
    int wait_background_sync()
    {
        collect_background_sync();
        // Clearing the error as it is returned makes each error reach exactly one caller.
        return std::exchange(sync_error_, 0);
    }

    // The background sync is waited for before close, so it never runs on a closed descriptor. The
    // table entry goes only after close, when the flock is gone too.
    ~file_bytes() override
    {
        wait_background_sync();
        ::close(fd_); // also drops the flock
        open_files::release(dev_, ino_, exclusive_);
    }

    std::atomic<ULONG> refs_{1};
    int fd_;
    dev_t dev_;
    ino_t ino_;
    bool exclusive_;
    std::size_t unsynced_ = 0;  // bytes written since the last flush in the background began
    std::future<int> background_sync_;
    int sync_error_ = 0;  // met by a finished flush in the background, not yet reported
};

// A growable byte vector. Writes past the end extend it, up to limit().
class memory_bytes final : public ILockBytes {
public:
    memory_bytes(std::vector<BYTE> bytes, ULONGLONG max_size) : bytes_(std::move(bytes)), max_size_(max_size) {}

    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT ReadAt(ULARGE_INTEGER offset, void* pv, ULONG cb, ULONG* pcbRead) override
    {
        if (pcbRead) *pcbRead = 0;
        if (!pv && cb > 0) return STG_E_INVALIDPOINTER;
        // An offset at or past the end reads nothing and succeeds. For example, with 10 bytes,
        // offset 8 and cb 5, n is 2.
        if (offset.QuadPart >= bytes_.size()) return S_OK;
        const auto n = static_cast<ULONG>(std::min<ULONGLONG>(cb, bytes_.size() - offset.QuadPart));
        std::memcpy(pv, bytes_.data() + offset.QuadPart, n);
        if (pcbRead) *pcbRead = n;
        return S_OK;
    }

    HRESULT WriteAt(ULARGE_INTEGER offset, const void* pv, ULONG cb, ULONG* pcbWritten) override
    {
        if (pcbWritten) *pcbWritten = 0;
        if (!pv && cb > 0) return STG_E_INVALIDPOINTER;
        // A zero-length write succeeds before the limit is checked, even at an offset past the
        // limit.
        if (cb == 0) return S_OK;
        // Tested in two parts so offset + cb cannot overflow. With a cap of 100 and cb 30, offset
        // 80 fails (80 > 70) and offset 70 passes, ending at 100.
        if (cb > limit() || offset.QuadPart > limit() - cb) return STG_E_MEDIUMFULL;
        const ULONGLONG end = offset.QuadPart + cb;
        try {
            // The gap between the old end and offset is filled with zero bytes; WriteAt never
            // shrinks the vector.
            if (end > bytes_.size()) bytes_.resize(end);
        } catch (const std::bad_alloc&) {
            return STG_E_INSUFFICIENTMEMORY;
        }
        std::memcpy(bytes_.data() + offset.QuadPart, pv, cb);
        if (pcbWritten) *pcbWritten = cb;
        return S_OK;
    }

    HRESULT Flush() override { return S_OK; }

    HRESULT SetSize(ULARGE_INTEGER cb) override
    {
        if (cb.QuadPart > limit()) return STG_E_MEDIUMFULL;
        try {
            // Shrinks or grows; growth is zero-filled.
            bytes_.resize(cb.QuadPart);
        } catch (const std::bad_alloc&) {
            return STG_E_INSUFFICIENTMEMORY;
        }
        return S_OK;
    }

    HRESULT Stat(STATSTG* pstatstg, DWORD) override
    {
        if (!pstatstg) return STG_E_INVALIDPOINTER;
        *pstatstg = STATSTG{};
        pstatstg->type = STGTY_LOCKBYTES;
        pstatstg->cbSize.QuadPart = bytes_.size();
        return S_OK;
    }

private:
    ~memory_bytes() override = default;

    // Without a cap, memory still is not endless: 1 TB stands for "no limit"
    // and keeps offset arithmetic far from overflow.
    ULONGLONG limit() const { return max_size_ != 0 ? max_size_ : (ULONGLONG{1} << 40); }

    std::atomic<ULONG> refs_{1};
    std::vector<BYTE> bytes_;
    // 0 means no cap of the caller's.
    ULONGLONG max_size_;
};

// Example: "/a/b" checks "/a"; "/x" checks "/", since a slash at index 0 is kept as the root. A
// name with no slash counts as having a parent, the current directory.
bool parent_exists(const char* path)
{
    std::string parent(path);
    const std::size_t slash = parent.find_last_of('/');
    if (slash == std::string::npos) return true;
    parent.resize(slash == 0 ? 1 : slash);
    struct stat st {};
    return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool locale_is_ascii()
{
    const char* codeset = ::nl_langinfo(CODESET);
    // A null from nl_langinfo counts as ASCII, and so do the two ASCII codeset names compared
    // here.
    return codeset == nullptr || std::strcmp(codeset, "ANSI_X3.4-1968") == 0 || std::strcmp(codeset, "ASCII") == 0;
}

// Encodes one code point as UTF-8 and refuses surrogates and values above 0x10FFFF. For example,
// 0xE9 becomes 0xC3 0xA9.
bool append_utf8(std::string& out, wchar_t wc)
{
    const auto c = static_cast<std::uint32_t>(wc);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return true;
}

} // namespace

// In an ASCII locale the path is encoded as UTF-8 by hand, since wcsrtombs would refuse every
// non-ASCII character there. Otherwise wcsrtombs runs twice: the first pass measures and the
// second writes.
HRESULT narrow_path(const wchar_t* path, std::string& out)
{
    out.clear();
    if (locale_is_ascii()) {
        for (const wchar_t* p = path; *p; ++p)
            if (!append_utf8(out, *p)) return STG_E_INVALIDNAME;
        return S_OK;
    }
    std::mbstate_t state{};
    const wchar_t* source = path;
    const std::size_t length = std::wcsrtombs(nullptr, &source, 0, &state);
    // A character the locale cannot encode makes the whole path an invalid name.
    if (length == static_cast<std::size_t>(-1)) return STG_E_INVALIDNAME;
    out.resize(length);
    // The state and source are reset so the second pass starts exactly as the first did.
    state = std::mbstate_t{};
    source = path;
    std::wcsrtombs(out.data(), &source, length, &state);
    return S_OK;
}

HRESULT open_file_bytes(const char* path, file_open how, bool writable, bool exclusive, ILockBytes** out)
{
    *out = nullptr;
    // O_CLOEXEC keeps the descriptor out of child processes. O_NOCTTY stops a terminal from
    // becoming the controlling one. create_replace takes no O_TRUNC, so an existing file is not
    // emptied at open.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (writable ? O_RDWR : O_RDONLY);
    if (how == file_open::create_new) flags |= O_CREAT | O_EXCL;
    if (how == file_open::create_replace) flags |= O_CREAT;
    // The permissions are further reduced by the process umask.
    const int fd = ::open(path, flags, 0666);
    if (fd < 0) {
        const int error = errno;
        // Windows tells a missing folder from a missing file.
        if (error == ENOENT && !parent_exists(path)) return STG_E_PATHNOTFOUND;
        return open_error(error);
    }

    struct stat st {};
    // Anything but a regular file is refused, including directories, devices and FIFOs.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return STG_E_ACCESSDENIED;
    }
    // O_NONBLOCK only kept a FIFO from blocking the open.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    // Only the descriptor exists so far, so closing it is all the cleanup a refusal needs.
    if (!open_files::acquire(st.st_dev, st.st_ino, exclusive)) {
        ::close(fd);
        return STG_E_SHAREVIOLATION;
    }
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting; any other flock
    // error is a lock violation.
    if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        open_files::release(st.st_dev, st.st_ino, exclusive);
        return error == EWOULDBLOCK ? STG_E_SHAREVIOLATION : STG_E_LOCKVIOLATION;
    }
    // From here on the object owns the descriptor, the lock and the table entry.
    ILockBytes* bytes = new (std::nothrow) file_bytes(fd, st.st_dev, st.st_ino, exclusive);
    if (!bytes) {
        ::close(fd);
        open_files::release(st.st_dev, st.st_ino, exclusive);
        return STG_E_INSUFFICIENTMEMORY;
    }
    // Emptied only now that the lock is ours: a file open elsewhere is left as it is.
    if (how == file_open::create_replace) {
        const HRESULT hr = bytes->SetSize(ULARGE_INTEGER{0});
        if (FAILED(hr)) {
            // Release runs the destructor, which gives up the descriptor, the lock and the table
            // entry.
            bytes->Release();
            return hr;
        }
    }
    *out = bytes;
    return S_OK;
}

} // namespace stg_detail

// Copies cb bytes, so the caller's buffer is not kept. A max_size of 0 means limit()'s default. On
// success the caller gets the one reference the object starts with.
HRESULT CreateILockBytesOnMemory(const void* data, std::size_t cb, ULONGLONG max_size, ILockBytes** pplkbyt)
{
    if (!pplkbyt) return STG_E_INVALIDPOINTER;
    *pplkbyt = nullptr;
    if (!data && cb > 0) return STG_E_INVALIDPOINTER;
    try {
        const auto* first = static_cast<const BYTE*>(data);
        std::vector<BYTE> bytes(first, first + cb);
        *pplkbyt = new stg_detail::memory_bytes(std::move(bytes), max_size);
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    }
    return S_OK;
}
