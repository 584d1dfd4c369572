// Implements streams.h.
// Layer xls/cfb; it may use base.

#include "xls/cfb/streams.h"

#include "xls/cfb/compound_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

namespace cfb {

using stg_detail::compound_file;
using stg_detail::status;

// Keeps the kind and the errno beside the message; the callers in this file pass errno 0 whenever
// no system error applies.
error::error(kind k, int sys_errno, const std::string& what) : std::runtime_error(what), m_kind(k), m_errno(sys_errno)
{
}

namespace {

// Every failure of the engine as the error it is, with the errno text of
// the medium's failure where there was one.
[[noreturn]] void fail(status s, int sys_errno = 0)
{
    // The errno text goes only into the medium_full, write_fault and read_fault messages; with
    // errno 0 it is empty and the message stands alone.
    const std::string cause = sys_errno != 0 ? std::string(": ") + std::strerror(sys_errno) : std::string();
    switch (s) {
    case status::not_compound:
        throw error(error::kind::damaged, 0, "Not a compound file");
    case status::bad_header:
    case status::corrupt:
        throw error(error::kind::damaged, 0, "Damaged compound file");
    case status::medium_full:
        throw error(error::kind::medium_full, sys_errno != 0 ? sys_errno : ENOSPC, "No room to write" + cause);
    case status::too_large:
        throw error(error::kind::write_fault, EFBIG, "Compound file too large");
    case status::no_memory:
        // Running out of memory surfaces as std::bad_alloc, not as an error object.
        throw std::bad_alloc();
    case status::write_fault:
        throw error(error::kind::write_fault, sys_errno != 0 ? sys_errno : EIO, "Write failed" + cause);
    case status::read_fault:
        throw error(error::kind::read_fault, sys_errno != 0 ? sys_errno : EIO, "Read failed" + cause);
    // In this file fail is reached only with a failed status, so these four, ok included, all end
    // in the generic invalid error thrown below.
    case status::access_denied:
    case status::invalid:
    case status::unexpected:
    case status::ok:
        break;
    }
    throw error(error::kind::invalid, 0, "Not allowed on this compound file");
}

// The errno comes from the file's last medium failure, so the file passed must be the one whose
// call produced s.
void check(status s, const compound_file& file)
{
    if (stg_detail::failed(s))
        fail(s, file.write_errno());
}

// Appends to one stream of a file being made.
class stream_output final : public output {
public:
    // Writes start at offset 0 and each call continues where the previous one stopped.
    stream_output(compound_file& file, std::uint32_t index) : m_file(file), m_index(index) {}
    void write(const void* data, std::size_t n) override
    {
        const auto* p = static_cast<const std::uint8_t*>(data);
        while (n > 0) {
            // Each call to the file takes at most 1 MiB so the length fits its 32-bit count. The
            // loop advances by the count the file reports, e.g. 2.5 MiB goes out as 1 MiB, 1 MiB,
            // 0.5 MiB.
            const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(n, std::size_t{1} << 20));
            std::uint32_t done = 0;
            check(m_file.write(m_index, m_position, p, chunk, done), m_file);
            m_position += done;
            p += done;
            n -= done;
        }
    }

private:
    compound_file& m_file;
    std::uint32_t m_index;
    std::uint64_t m_position = 0;
};

} // namespace

named_stream named_stream::of_bytes(std::u16string name, std::vector<std::uint8_t> bytes)
{
    // The lambda owns the bytes and hands them all to the output in one write.
    return {std::move(name), [bytes = std::move(bytes)](output& out) { out.write(bytes.data(), bytes.size()); }};
}

void write_file(medium& m, const class_id& root_class, const std::vector<named_stream>& streams)
{
    std::shared_ptr<compound_file> file;
    const status created = compound_file::create(&m, file);
    if (stg_detail::failed(created))
        fail(created);
    check(file->set_class(file->root(), root_class), *file);
    for (const named_stream& s : streams) {
        std::uint32_t index = 0;
        // Empty names, names longer than MAX_NAME_UNITS and duplicates in the root are refused
        // before anything is added for that stream.
        if (s.name.empty() || s.name.size() > stg_detail::MAX_NAME_UNITS ||
            file->find_child(file->root(), s.name, index))
            throw error(error::kind::invalid, 0, "Stream name refused");
        check(file->add_child(file->root(), s.name, stg_detail::TYPE_STREAM, index), *file);
        stream_output out(*file, index);
        // Streams are added in vector order, and each is fully produced before the next is added.
        s.produce(out);
    }
    // Only this commit writes the tables that describe the streams and flushes the medium.
    check(file->commit(), *file);
}

void write_file(const std::string& path, const class_id& root_class, const std::vector<named_stream>& streams)
{
    // The unique_ptr closes the file when write_file returns or throws.
    const std::unique_ptr<medium> m = file_medium(path, access::create);
    write_file(*m, root_class, streams);
}

stream::stream(std::shared_ptr<medium> m, std::shared_ptr<compound_file> file, std::uint32_t index)
    : m_medium(std::move(m)), m_file(std::move(file)), m_index(index)
{
}

stream::stream(stream&&) noexcept = default;
stream::~stream() = default;

// The names are tried in order; the first that names a stream in the root wins, and a storage of
// that name is passed over. The stream keeps the medium and the file alive.
stream stream::open(std::shared_ptr<medium> m, const std::vector<std::u16string>& names, bool writable)
{
    std::shared_ptr<compound_file> file;
    const status opened = compound_file::open(m.get(), writable, file);
    if (stg_detail::failed(opened))
        fail(opened);
    for (const std::u16string& name : names) {
        std::uint32_t index = 0;
        if (file->find_child(file->root(), name, index) && file->at(index).type == stg_detail::TYPE_STREAM)
            return stream(std::move(m), std::move(file), index);
    }
    throw error(error::kind::missing_stream, 0, "No such stream");
}

stream stream::open(const std::string& path, const std::vector<std::u16string>& names, bool writable)
{
    return open(file_medium(path, writable ? access::update : access::read), names, writable);
}

const std::u16string& stream::name() const { return m_file->at(m_index).name; }

std::uint64_t stream::size() { return m_file->at(m_index).size; }

// Returns less than n only at the end of the stream. For example, a 10-byte stream read at
// position 4 with n = 100 asks for 100, gets 6, stops, and returns 6.
std::size_t stream::read(void* data, std::size_t n)
{
    auto* p = static_cast<std::uint8_t*>(data);
    std::size_t total = 0;
    while (n > 0) {
        const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(n, std::size_t{1} << 20));
        std::uint32_t done = 0;
        check(m_file->read(m_index, m_position, p, chunk, done), *m_file);
        m_position += done;
        total += done;
        if (done < chunk)
            break;
        p += done;
        n -= done;
    }
    return total;
}

void stream::write(const void* data, std::size_t n)
{
    if (!m_file->writable())
        throw error(error::kind::invalid, 0, "Stream opened for reading");
    const std::uint64_t size = m_file->at(m_index).size;
    // Writes may only overwrite bytes inside the current size. With size 100 and position 90, n =
    // 20 is refused because 20 > 10; testing m_position first keeps size - m_position from
    // wrapping.
    if (m_position > size || n > size - m_position)
        throw error(error::kind::invalid, 0, "Write past the end of the stream");
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (n > 0) {
        const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(n, std::size_t{1} << 20));
        std::uint32_t done = 0;
        check(m_file->write(m_index, m_position, p, chunk, done), *m_file);
        m_position += done;
        p += done;
        n -= done;
    }
}

// Any failure to write the tables or to flush them is thrown as an error.
void stream::commit() { check(m_file->commit(), *m_file); }

} // namespace cfb
