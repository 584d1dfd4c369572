// The compound file itself: the container's tables held in memory, the
// stream bytes mapped onto sectors, and the rewrite of the tables on commit.
// Internal to the storage layer; callers use streams.h.
// Layer xls/cfb; it may use base.
#pragma once

#include "xls/cfb/streams.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace stg_detail {

// What a step of the engine came to; streams.cpp turns failures into cfb::error.
enum class status {
    ok,
    not_compound, // no compound-file signature, or shorter than a header
    bad_header, // a header this reader does not take
    corrupt, // tables or chains that do not hold together
    too_large, // more sectors than the format can number
    no_memory,
    invalid, // a use the engine does not allow
    access_denied, // a change to a file opened for reading
    unexpected, // a broken invariant
    medium_full,
    write_fault,
    read_fault,
};
inline bool failed(status s) { return s != status::ok; }

// The status of a failed call of a medium.
status read_status(int error);
status write_status(int error);

struct table_plan; // the new tables of a commit (compound_file_commit.cpp)

constexpr std::uint32_t MAXREGSECT = 0xFFFFFFFAu;
constexpr std::uint32_t DIFSECT = 0xFFFFFFFCu;
constexpr std::uint32_t FATSECT = 0xFFFFFFFDu;
constexpr std::uint32_t ENDOFCHAIN = 0xFFFFFFFEu;
constexpr std::uint32_t FREESECT = 0xFFFFFFFFu;
constexpr std::uint32_t NOSTREAM = 0xFFFFFFFFu;

constexpr std::uint32_t MINI_CUTOFF = 4096;
constexpr unsigned MINI_SHIFT = 6;
constexpr std::uint32_t MINI_SIZE = 1u << MINI_SHIFT;
constexpr std::uint32_t DIR_ENTRY_SIZE = 128;
constexpr std::uint32_t HEADER_SIZE = 512;
constexpr unsigned MAX_NAME_UNITS = 31;
// Streams of a version 3 file are limited to 2 GB by the format.
constexpr std::uint64_t MAX_STREAM_SIZE = 0x80000000u;

constexpr std::uint8_t TYPE_STORAGE = 1;
constexpr std::uint8_t TYPE_STREAM = 2;
constexpr std::uint8_t TYPE_ROOT = 5;

// Where a stream's bytes live.
enum class place {
    none, // empty stream, storage
    regular, // sectors of the file
    mini, // mini sectors inside the root's mini stream, as the file has them
    memory, // held here until commit writes them into a new mini stream
};

struct entry {
    std::u16string name;
    std::uint8_t type = TYPE_STREAM;
    cfb::class_id clsid = cfb::class_id{};
    std::uint32_t state_bits = 0;
    std::uint64_t ctime = 0;
    std::uint64_t mtime = 0;
    std::uint64_t size = 0;
    place where = place::none;
    std::vector<std::uint32_t> sectors; // regular or mini sector numbers, in stream order
    std::vector<std::uint8_t> data; // place::memory
    std::vector<std::uint32_t> children; // storages: indexes of the direct children
    std::uint32_t start = ENDOFCHAIN; // first sector as the file gave it (used while loading)
};

// Case-insensitive order of element names, as the directory tree sorts them:
// shorter names first, then unit by unit after upper-casing.
int compare_names(std::u16string_view a, std::u16string_view b);

class compound_file {
public:
    // Reads and checks the whole container. On failure nothing is kept.
    static status open(cfb::medium* bytes, bool writable, std::shared_ptr<compound_file>& out);
    // An empty version 3 container; its tables are written by commit.
    static status create(cfb::medium* bytes, std::shared_ptr<compound_file>& out);

    compound_file(const compound_file&) = delete;
    compound_file& operator=(const compound_file&) = delete;
    // Commits what is left (its failures cannot be reported from here).
    ~compound_file();

    bool writable() const { return m_writable; }
    // The errno of the first failed write, when the medium gave one.
    int write_errno() const { return m_write_errno; }
    const entry& at(std::uint32_t index) const { return m_entries[index]; }
    std::uint32_t root() const { return 0; }

    // Looks a name up among the children of a storage.
    bool find_child(std::uint32_t storage, std::u16string_view name, std::uint32_t& found) const;
    status add_child(std::uint32_t storage, std::u16string name, std::uint8_t type, std::uint32_t& added);

    status read(std::uint32_t index, std::uint64_t pos, void* buffer, std::uint32_t count, std::uint32_t& done);
    status write(std::uint32_t index, std::uint64_t pos, const void* buffer, std::uint32_t count, std::uint32_t& done);
    status set_class(std::uint32_t index, const cfb::class_id& clsid);

    // Rewrites the tables if the layout changed, then flushes to the medium.
    status commit();

private:
    compound_file(cfb::medium* bytes, bool writable);

    status load();
    status load_fat(const std::uint8_t* header, std::vector<std::uint8_t>& owner);
    status load_directory(std::uint32_t first, std::vector<std::uint8_t>& owner, std::vector<std::uint8_t>& raw);
    status load_tree(const std::vector<std::uint8_t>& raw);
    status load_chains(const std::uint8_t* header, std::vector<std::uint8_t>& owner);
    static status follow_chain(const std::vector<std::uint32_t>& table, std::uint32_t start, std::uint64_t needed,
                               std::vector<std::uint8_t>& owner, std::uint8_t mark, std::vector<std::uint32_t>& chain);
    status follow_chain_to_end(std::uint32_t start, std::vector<std::uint8_t>& owner,
                               std::vector<std::uint32_t>& chain) const;
    status read_table(const std::vector<std::uint32_t>& chain, std::vector<std::uint32_t>& table);
    status read_sector(std::uint32_t sector, std::uint8_t* buffer);

    status sector_io(const std::vector<std::uint32_t>& chain, std::uint64_t pos, std::uint8_t* buffer,
                     std::uint64_t count, bool writing);
    status mini_io(const entry& e, std::uint64_t pos, std::uint8_t* buffer, std::uint64_t count, bool writing);
    status stream_io(entry& e, std::uint64_t pos, std::uint8_t* buffer, std::uint64_t count, bool writing);
    status resize(std::uint32_t index, std::uint64_t size);
    status write_sectors(const std::vector<std::uint32_t>& chain, const std::vector<std::uint8_t>& bytes);
    status backend_read(std::uint64_t offset, std::uint8_t* buffer, std::uint64_t count);
    status backend_write(std::uint64_t offset, const std::uint8_t* buffer, std::uint64_t count);

    status make_changeable();
    status allocate(std::uint32_t& sector);
    status resize_regular(entry& e, std::uint64_t size);
    status write_zeros(std::uint32_t index, std::uint64_t from, std::uint64_t to);

    // Commit's rewrite of the tables, one structure at a time.
    status rebuild();
    void plan_directory(table_plan& plan) const;
    void plan_mini_stream(table_plan& plan) const;
    status allocate_tables(table_plan& plan);
    std::vector<std::uint32_t> build_fat(const table_plan& plan) const;
    std::vector<std::uint8_t> build_directory(const table_plan& plan) const;
    std::vector<std::uint8_t> build_difat(const table_plan& plan) const;
    void build_header(const table_plan& plan, std::uint8_t* header) const;
    std::uint64_t sector_offset(std::uint32_t sector) const { return (std::uint64_t{sector} + 1) << m_sector_shift; }

    cfb::medium* m_bytes;
    bool m_writable;
    unsigned m_major_version = 3;
    unsigned m_sector_shift = 9;
    std::uint32_t m_sector_size = 512;
    std::uint64_t m_sector_count = 0; // sectors the file holds or that were handed out
    std::vector<std::uint32_t> m_fat;
    std::vector<std::uint32_t> m_mini_fat;
    std::vector<entry> m_entries;

    // Sectors the tables on the medium use now; they are freed only after
    // commit has written new tables and a new header.
    std::vector<std::uint32_t> m_table_sectors;
    std::vector<std::uint32_t> m_released; // freed since the last commit
    std::set<std::uint32_t> m_free; // free for new data now

    bool m_changed = false; // the tables must be rewritten
    bool m_materialized = false; // mini-stream streams are held in memory
    bool m_unflushed = false; // bytes written since the last flush
    status m_write_error = status::ok; // first write failure, reported by every later commit
    int m_write_errno = 0; // its errno, when the medium gave one
};

} // namespace stg_detail
