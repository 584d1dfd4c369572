// The row store: the rows of a workbook's sheets kept in one temporary file
// while the workbook is open, so a sheet of 65536 rows costs a block of
// memory, not its rows. Rows go in as opaque bytes (their format is the
// workbook's: written by workbook::store_row in workbook.cpp, read back by
// decode_row in render.cpp) and come out per sheet, in order.
// Layer xls; it may use base and xls/cfb.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace xls {

// Where one run of a sheet's rows lies in the row file.
struct extent {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// An unnamed temporary file in $TMPDIR (else /tmp), gone with the process
// however it ends; null when none can be made.
std::FILE* temporary_file();

// One temporary file per workbook holding the rows of all its sheets in the
// order they were added (deleted on close). A sheet knows its rows as a list
// of extents, usually a single one: rows added to one sheet after another
// are contiguous.
//
// Rows are gathered in a block in memory and written a block at a time (one
// system call per block, not per row). A row counts once it is in the block;
// a block that cannot be written whole stays in memory, the part that did
// reach the file recorded, and the row being added is refused (false), as on
// a full disk: the block never grows beyond one block and one row, and no row
// that was accepted is lost. Reading writes the block out first.
class row_store {
public:
    static constexpr std::size_t block_size = 64 * 1024;

    row_store();
    bool ok() const { return m_file != nullptr; }
    bool append(std::vector<extent>& extents, std::string_view row_bytes);
    // Writes the rows still in memory; false when they cannot all be.
    bool flush();

    // Reads the rows of one sheet in order.
    class reader {
    public:
        reader(row_store& store, const std::vector<extent>& extents) : m_store(store), m_extents(extents) {}
        // The next row; false at the end or on an error (then failed()).
        bool next(std::string& row_bytes);
        bool failed() const { return m_failed; }

    private:
        bool read_at(std::uint64_t offset, void* out, std::size_t n);

        row_store& m_store;
        const std::vector<extent>& m_extents;
        std::size_t m_index = 0;
        std::uint64_t m_done = 0; // bytes read of the current extent
        bool m_failed = false;
        // A window of the file read ahead, at m_buffer_offset.
        std::vector<char> m_buffer;
        std::uint64_t m_buffer_offset = 0;
    };

private:
    struct closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, closer> m_file;
    std::uint64_t m_end = 0; // rows accepted, in bytes: file and block
    std::uint64_t m_written = 0; // bytes that reached the file
    std::string m_block; // bytes [m_written, m_end), not yet in the file
};

} // namespace xls
