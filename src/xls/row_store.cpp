// The row store: a workbook's rows in a temporary file, written a block at
// a time and read back per sheet (see row_store.h).
// Layer xls; it may use base and xls/cfb.
#include "xls/row_store.h"

#include "xls/biff_records.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace xls {

std::FILE* temporary_file()
{
    const char* folder = std::getenv("TMPDIR");
    if (folder == nullptr || *folder == '\0')
        folder = P_tmpdir;
    int fd = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a named one, unlinked at once.
        std::string name = std::string(folder) + "/tablyra-rows-XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0)
            ::unlink(name.c_str());
    }
    if (fd < 0)
        return nullptr;
    std::FILE* const file = ::fdopen(fd, "w+b");
    if (file == nullptr)
        ::close(fd);
    return file;
}

row_store::row_store() : m_file(temporary_file())
{
    if (m_file)
        m_block.reserve(block_size + 4096);
}

bool row_store::flush()
{
    if (!m_file)
        return false;
    const int fd = ::fileno(m_file.get());
    std::size_t done = 0;
    while (done < m_block.size()) {
        const ssize_t n =
            ::pwrite(fd, m_block.data() + done, m_block.size() - done, static_cast<off_t>(m_written + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    // What reached the file leaves the block; the rest waits for room.
    m_block.erase(0, done);
    m_written += done;
    return m_block.empty();
}

bool row_store::append(std::vector<extent>& extents, std::string_view row)
{
    if (!m_file)
        return false;
    // A full block goes to the file before more is taken: a block that
    // cannot be written refuses the row, and no block grows without bound.
    if (m_block.size() >= block_size && !flush())
        return false;
    const auto n = static_cast<std::uint32_t>(row.size());
    const char len[4] = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                         static_cast<char>(n >> 24)};
    m_block.append(len, 4);
    m_block.append(row);
    if (!extents.empty() && extents.back().offset + extents.back().size == m_end)
        extents.back().size += 4 + n;
    else
        extents.push_back({m_end, 4u + n});
    m_end += 4 + n;
    return true;
}

bool row_store::reader::read_at(std::uint64_t offset, void* out, std::size_t n)
{
    const std::uint64_t buffered_end = m_buffer_offset + m_buffer.size();
    if (offset < m_buffer_offset || offset + n > buffered_end) {
        // A new window starting here, large enough for this read.
        m_buffer.resize(std::max<std::size_t>(block_size, n));
        const int fd = ::fileno(m_store.m_file.get());
        std::size_t got = 0;
        while (got < m_buffer.size()) {
            const ssize_t r =
                ::pread(fd, m_buffer.data() + got, m_buffer.size() - got, static_cast<off_t>(offset + got));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            got += static_cast<std::size_t>(r);
        }
        m_buffer.resize(got);
        m_buffer_offset = offset;
        if (got < n)
            return false;
    }
    std::memcpy(out, m_buffer.data() + (offset - m_buffer_offset), n);
    return true;
}

bool row_store::reader::next(std::string& row)
{
    while (m_index < m_extents.size() && m_done == m_extents[m_index].size) {
        ++m_index;
        m_done = 0;
    }
    if (m_index >= m_extents.size() || m_failed)
        return false;
    // Rows still in memory are written out first: a reader reads the file.
    if (!m_store.m_block.empty() && !m_store.flush()) {
        m_failed = true;
        return false;
    }
    const extent& e = m_extents[m_index];
    unsigned char len[4];
    if (!read_at(e.offset + m_done, len, 4)) {
        m_failed = true;
        return false;
    }
    row.resize(get_u32(len));
    if (m_done + 4 + row.size() > e.size || !read_at(e.offset + m_done + 4, row.data(), row.size())) {
        m_failed = true;
        return false;
    }
    m_done += 4 + row.size();
    return true;
}

} // namespace xls
