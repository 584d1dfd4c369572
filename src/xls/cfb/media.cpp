// File and memory media under a compound file. Whoever writes a file
// decides who else may touch it (the destination of a conversion holds a
// lock beside it); here a file is only opened, read, written and synced.
// Layer xls/cfb; it may use base.
#include "xls/cfb/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <future>
#include <new>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace cfb {
namespace {

class file_bytes final : public medium {
public:
    static constexpr std::size_t background_sync_step = 4u << 20;

    explicit file_bytes(int fd) : m_fd(fd) {}
    file_bytes(const file_bytes&) = delete;
    file_bytes& operator=(const file_bytes&) = delete;
    ~file_bytes() override
    {
        wait_background_sync();
        ::close(m_fd);
    }

    int read_at(std::uint64_t offset, void* data, std::size_t n, std::size_t& got) override
    {
        got = 0;
        if (offset > static_cast<std::uint64_t>(LLONG_MAX))
            return 0;
        while (got < n) {
            const ssize_t r = ::pread(m_fd, static_cast<char*>(data) + got, n - got, static_cast<off_t>(offset + got));
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0)
                return errno;
            if (r == 0)
                break;
            got += static_cast<std::size_t>(r);
        }
        return 0;
    }

    int write_at(std::uint64_t offset, const void* data, std::size_t n) override
    {
        if (offset > static_cast<std::uint64_t>(LLONG_MAX) - n)
            return EFBIG;
        std::size_t done = 0;
        while (done < n) {
            const ssize_t w =
                ::pwrite(m_fd, static_cast<const char*>(data) + done, n - done, static_cast<off_t>(offset + done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                return errno;
            if (w == 0)
                return EIO;
            done += static_cast<std::size_t>(w);
        }
        // Every few MB written, the data so far is made durable on another
        // thread while writing goes on: the flush that ends the file then
        // waits for the last few MB only, not for all of them.
        m_unsynced += n;
        if (m_unsynced >= background_sync_step && !sync_in_flight()) {
            m_unsynced = 0;
            collect_background_sync();
            const int fd = m_fd;
            try {
                m_background_sync = std::async(std::launch::async, [fd] { return sync_data(fd); });
            } catch (const std::system_error&) {
                // No thread to spare: the final flush does it all.
            }
        }
        return 0;
    }

    int flush() override
    {
        // An error met by a flush in the background is this flush's: the
        // system reports a failed write-back once only.
        const int earlier = wait_background_sync();
        const int now = sync_data(m_fd);
        return earlier != 0 ? earlier : now;
    }

    int set_size(std::uint64_t size) override
    {
        if (size > static_cast<std::uint64_t>(LLONG_MAX))
            return EFBIG;
        while (::ftruncate(m_fd, static_cast<off_t>(size)) != 0)
            if (errno != EINTR)
                return errno;
        return 0;
    }

    int size(std::uint64_t& out) override
    {
        struct stat st {};
        if (::fstat(m_fd, &st) != 0)
            return errno;
        out = static_cast<std::uint64_t>(st.st_size);
        return 0;
    }

private:
    // 0 when the file's data reached the disk, else the error.
    static int sync_data(int fd) { return ::fdatasync(fd) != 0 && errno != EINVAL ? errno : 0; }
    bool sync_in_flight() const
    {
        return m_background_sync.valid() &&
               m_background_sync.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    }
    // Waits for a flush in the background; its error, or the one an
    // earlier one met, which is then reported once.
    void collect_background_sync()
    {
        if (m_background_sync.valid()) {
            const int e = m_background_sync.get();
            if (m_sync_error == 0)
                m_sync_error = e;
        }
    }
    int wait_background_sync()
    {
        collect_background_sync();
        return std::exchange(m_sync_error, 0);
    }

    int m_fd;
    std::size_t m_unsynced = 0; // bytes written since the last flush in the background began
    std::future<int> m_background_sync;
    int m_sync_error = 0; // met by a finished flush in the background, not yet reported
};

class memory_bytes final : public medium {
public:
    memory_bytes(std::vector<std::uint8_t> bytes, std::uint64_t max_size)
        : m_bytes(std::move(bytes)), m_max_size(max_size)
    {
    }

    int read_at(std::uint64_t offset, void* data, std::size_t n, std::size_t& got) override
    {
        got = 0;
        if (offset >= m_bytes.size())
            return 0;
        got = static_cast<std::size_t>(std::min<std::uint64_t>(n, m_bytes.size() - offset));
        if (got > 0)
            std::memcpy(data, m_bytes.data() + offset, got);
        return 0;
    }

    int write_at(std::uint64_t offset, const void* data, std::size_t n) override
    {
        if (n == 0)
            return 0;
        if (n > limit() || offset > limit() - n)
            return ENOSPC;
        const std::uint64_t end = offset + n;
        try {
            if (end > m_bytes.size())
                m_bytes.resize(end);
        } catch (const std::bad_alloc&) {
            return ENOMEM;
        }
        std::memcpy(m_bytes.data() + offset, data, n);
        return 0;
    }

    int flush() override { return 0; }

    int set_size(std::uint64_t size) override
    {
        if (size > limit())
            return ENOSPC;
        try {
            m_bytes.resize(size);
        } catch (const std::bad_alloc&) {
            return ENOMEM;
        }
        return 0;
    }

    int size(std::uint64_t& out) override
    {
        out = m_bytes.size();
        return 0;
    }

private:
    // Without a cap, memory still is not endless: 1 TB stands for "no limit"
    // and keeps offset arithmetic far from overflow.
    std::uint64_t limit() const { return m_max_size != 0 ? m_max_size : (std::uint64_t{1} << 40); }

    std::vector<std::uint8_t> m_bytes;
    std::uint64_t m_max_size;
};

} // namespace

std::unique_ptr<medium> file_medium(const std::string& path, access how)
{
    // O_NONBLOCK only keeps a FIFO from blocking the open. A file to create
    // is written where it is named, never through a link, and only if it is
    // ours: a name that someone else took between its reservation and this
    // open (a shared folder) does not get our data.
    const bool creating = how == access::create;
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    flags |= how == access::read ? O_RDONLY : creating ? O_RDWR | O_CREAT | O_NOFOLLOW : O_RDWR;
    // A new file is readable by its owner only: until it is put in place,
    // nobody else is to read what it holds.
    const int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) {
        const int e = errno;
        throw error(error::kind::cannot_open, e, "Cannot open " + path + ": " + std::strerror(e));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (creating && st.st_uid != ::geteuid())) {
        ::close(fd);
        throw error(error::kind::cannot_open, EACCES, "Cannot open " + path + ": not a file of ours");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    try {
        return std::make_unique<file_bytes>(fd);
    } catch (...) {
        ::close(fd);
        throw;
    }
}

std::unique_ptr<medium> memory_medium(std::vector<std::uint8_t> bytes, std::uint64_t max_size)
{
    return std::make_unique<memory_bytes>(std::move(bytes), max_size);
}

std::vector<std::uint8_t> contents(medium& m)
{
    std::uint64_t size = 0;
    std::vector<std::uint8_t> out;
    if (m.size(size) != 0)
        return out;
    out.resize(static_cast<std::size_t>(size));
    std::size_t got = 0;
    if (m.read_at(0, out.data(), out.size(), got) != 0)
        got = 0;
    out.resize(got);
    return out;
}

} // namespace cfb
