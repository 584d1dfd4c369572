// Compound files, as far as workbooks need them: a new file written from its
// named streams, and one stream of an existing file read, or rewritten in
// place, through a position.
//
// Reading trusts nothing: the whole container (header, DIFAT, FAT,
// directory, mini FAT, every chain) is checked when a file is opened, and a
// damaged file is refused whole rather than half opened, so that reads and
// in-place writes stay inside the stream they target. Version 3 and 4 files
// are read; new files are version 3 (512-byte sectors, streams under 4096
// bytes in the mini stream). A large stream is written straight into its
// sectors as it grows: tens of megabytes cost linear time and little memory.
//
// Errors are thrown as cfb::error. Writes keep their first failure: every
// later write and commit reports it, so a writer that checks only at the end
// still learns of a full disk met half way.
// Layer xls/cfb; it may use base.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace stg_detail {
class compound_file;
}

namespace cfb {

class error : public std::runtime_error {
public:
    enum class kind {
        damaged, // not a compound file, or one that fails the checks
        missing_stream, // no stream of the names asked for
        cannot_open, // the file cannot be opened (errno tells why)
        medium_full, // a full disk, a quota, the file size limit
        write_fault, // any other failed write or flush
        read_fault,
        invalid, // a use the module does not allow (a position outside the stream, ...)
    };
    error(kind k, int sys_errno, const std::string& what);
    kind which() const noexcept { return m_kind; }
    int sys_errno() const noexcept { return m_errno; }

private:
    kind m_kind;
    int m_errno;
};

// The bytes a compound file lives in: a file, or memory. Every call answers
// 0 or an errno value; nothing throws.
class medium {
public:
    virtual ~medium() = default;
    // Reads up to n bytes at offset into data; got is short only at the end.
    virtual int read_at(std::uint64_t offset, void* data, std::size_t n, std::size_t& got) = 0;
    // Writes all n bytes at offset, growing the medium as needed.
    virtual int write_at(std::uint64_t offset, const void* data, std::size_t n) = 0;
    // Makes everything written durable (a file reaches the disk).
    virtual int flush() = 0;
    virtual int set_size(std::uint64_t size) = 0;
    virtual int size(std::uint64_t& out) = 0;
};

enum class access {
    read, // an existing file
    update, // an existing file, read and written
    create, // created readable by its owner only if missing (its bytes are
    // kept); never through a link, and only a file of ours
};
// The file at path. Throws error::cannot_open.
std::unique_ptr<medium> file_medium(const std::string& path, access how);
// Memory holding a copy of bytes. max_size, when not 0, caps its growth:
// writes beyond it fail with ENOSPC, as a full disk would.
std::unique_ptr<medium> memory_medium(std::vector<std::uint8_t> bytes, std::uint64_t max_size = 0);
// What a medium holds (for memory media in tests and fuzzing).
std::vector<std::uint8_t> contents(medium& m);

// The class id of the root storage, as its 16 bytes in the file.
using class_id = std::array<std::uint8_t, 16>;

// Where a stream's bytes are written, in order, while a file is made.
class output {
public:
    virtual ~output() = default;
    // Appends n bytes to the stream; throws error on a failed write.
    virtual void write(const void* data, std::size_t n) = 0;
};

// A stream of a new file: its name and what writes its bytes.
struct named_stream {
    std::u16string name;
    std::function<void(output&)> produce;
    // A stream whose bytes are all at hand.
    static named_stream of_bytes(std::u16string name, std::vector<std::uint8_t> bytes);
};

// Writes a new compound file into the medium (emptied first) or at path
// (created, or an existing file emptied and rewritten), one stream after
// another, in the order given, then its tables, and flushes it to disk.
// Anything produce throws goes through; the file is then not complete.
void write_file(medium& m, const class_id& root_class, const std::vector<named_stream>& streams);
void write_file(const std::string& path, const class_id& root_class, const std::vector<named_stream>& streams);

// A position in a sequence of bytes that can be read, written and sought:
// a stream of a compound file, or a view of one.
class io {
public:
    virtual ~io() = default;
    // Reads up to n bytes at the position and moves past them; fewer only
    // at the end.
    virtual std::size_t read(void* data, std::size_t n) = 0;
    // Writes n bytes at the position and moves past them.
    virtual void write(const void* data, std::size_t n) = 0;
    // Any position is allowed; past the end, reads give nothing.
    virtual void seek(std::uint64_t position) = 0;
    virtual std::uint64_t position() const = 0;
    virtual std::uint64_t size() = 0;
};

// One stream of an existing compound file, the first of `names` that the
// file holds (names compare without letter case). Opened writable, its bytes
// can be rewritten in place; a write past its end is refused (the file's
// layout never changes). commit() makes what was written durable and reports
// any write that failed; the destructor cannot report, so a writer commits.
class stream final : public io {
public:
    static stream open(std::shared_ptr<medium> m, const std::vector<std::u16string>& names, bool writable);
    static stream open(const std::string& path, const std::vector<std::u16string>& names, bool writable);

    stream(stream&&) noexcept;
    stream& operator=(stream&&) = delete;
    ~stream() override;

    const std::u16string& name() const;
    std::size_t read(void* data, std::size_t n) override;
    void write(const void* data, std::size_t n) override;
    void seek(std::uint64_t position) override { m_position = position; }
    std::uint64_t position() const override { return m_position; }
    std::uint64_t size() override;
    void commit();

private:
    stream(std::shared_ptr<medium> m, std::shared_ptr<stg_detail::compound_file> file, std::uint32_t index);

    std::shared_ptr<medium> m_medium; // outlives m_file, which writes to it when it goes
    std::shared_ptr<stg_detail::compound_file> m_file;
    std::uint32_t m_index = 0;
    std::uint64_t m_position = 0;
};

} // namespace cfb
