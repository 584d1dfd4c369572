// The row store: a workbook's rows in a temporary file, written a block at
// a time and read back per sheet (see row_store.h).
#include "xls/row_store.h"

#include "xls/biff_records.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace jet {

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

row_store::row_store() : file_(temporary_file())
{
    if (file_)
        block_.reserve(block_size + 4096);
}

bool row_store::flush()
{
    if (!file_)
        return false;
    const int fd = ::fileno(file_.get());
    std::size_t done = 0;
    while (done < block_.size()) {
        const ssize_t n = ::pwrite(fd, block_.data() + done, block_.size() - done,
                                   static_cast<off_t>(written_ + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    // What reached the file leaves the block; the rest waits for room.
    block_.erase(0, done);
    written_ += done;
    return block_.empty();
}

bool row_store::append(std::vector<extent>& extents, std::string_view row)
{
    if (!file_)
        return false;
    // A full block goes to the file before more is taken: a block that
    // cannot be written refuses the row, and no block grows without bound.
    if (block_.size() >= block_size && !flush())
        return false;
    const auto n = static_cast<std::uint32_t>(row.size());
    const char len[4] = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                         static_cast<char>(n >> 24)};
    block_.append(len, 4);
    block_.append(row);
    if (!extents.empty() && extents.back().offset + extents.back().size == end_)
        extents.back().size += 4 + n;
    else
        extents.push_back({end_, 4u + n});
    end_ += 4 + n;
    return true;
}

bool row_store::reader::read_at(std::uint64_t offset, void* out, std::size_t n)
{
    const std::uint64_t buffered_end = buffer_offset_ + buffer_.size();
    if (offset < buffer_offset_ || offset + n > buffered_end) {
        // A new window starting here, large enough for this read.
        buffer_.resize(std::max<std::size_t>(block_size, n));
        const int fd = ::fileno(store_.file_.get());
        std::size_t got = 0;
        while (got < buffer_.size()) {
            const ssize_t r = ::pread(fd, buffer_.data() + got, buffer_.size() - got, static_cast<off_t>(offset + got));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            got += static_cast<std::size_t>(r);
        }
        buffer_.resize(got);
        buffer_offset_ = offset;
        if (got < n)
            return false;
    }
    std::memcpy(out, buffer_.data() + (offset - buffer_offset_), n);
    return true;
}

bool row_store::reader::next(std::string& row)
{
    while (index_ < extents_.size() && done_ == extents_[index_].size) {
        ++index_;
        done_ = 0;
    }
    if (index_ >= extents_.size() || failed_)
        return false;
    // Rows still in memory are written out first: a reader reads the file.
    if (!store_.block_.empty() && !store_.flush()) {
        failed_ = true;
        return false;
    }
    const extent& e = extents_[index_];
    unsigned char len[4];
    if (!read_at(e.offset + done_, len, 4)) {
        failed_ = true;
        return false;
    }
    row.resize(get_u32(len));
    if (done_ + 4 + row.size() > e.size || !read_at(e.offset + done_ + 4, row.data(), row.size())) {
        failed_ = true;
        return false;
    }
    done_ += 4 + row.size();
    return true;
}

}  // namespace jet
