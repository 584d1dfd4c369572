// Loading, checking, reading and writing a compound file (the tables are
// rewritten on commit by compound_file_commit.cpp).
//
// Loading trusts nothing in the file: every sector number is checked against
// the file's size, and every sector (and mini sector) may belong to one
// structure only. A chain that loops, crosses another chain, leaves the file
// or ends before its stream's size is covered makes the whole file corrupt,
// so that afterwards reads and in-place writes can map stream positions to
// sectors without further checks and can never land in another structure.
// Layer xls/cfb; it may use base.
#include "xls/cfb/compound_file.h"
#include "base/invariant.h"
#include "xls/cfb/format.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace stg_detail {

// Maps an error code from the medium's read side to a status: zero is ok, ENOMEM is no_memory, and
// every other value is a read fault.
status read_status(int error)
{
    if (error == 0)
        return status::ok;
    return error == ENOMEM ? status::no_memory : status::read_fault;
}

// Maps an error code from the medium's write side to a status. Running out of space, quota or file
// size (ENOSPC, EDQUOT, EFBIG) all become medium_full, so callers can tell a full medium apart
// from other write faults.
status write_status(int error)
{
    switch (error) {
    case 0:
        return status::ok;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return status::medium_full;
    case ENOMEM:
        return status::no_memory;
    default:
        return status::write_fault;
    }
}

namespace {

// Owners of a sector while a file is checked.
constexpr std::uint8_t own_free = 0;
// Sectors of the header-referenced structures: DIFAT, FAT, directory, mini FAT and the mini stream
// (the root's chain). load() lists these in m_table_sectors.
constexpr std::uint8_t own_table = 1;
// A stream's own sectors; the same mark is used for mini sectors in the separate mini-sector owner
// table.
constexpr std::uint8_t own_stream = 2;

} // namespace

// Orders by length first, then unit by unit after upper(). For example "B" sorts before "aa"
// because 1 < 2, and two names that differ only where upper() maps both units alike compare equal.
// load_tree sorts children with it, and find_child matches names with it.
int compare_names(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char16_t ua = upper(a[i]);
        const char16_t ub = upper(b[i]);
        if (ua != ub)
            return ua < ub ? -1 : 1;
    }
    return 0;
}

// Reads nothing; open() loads an existing file and create() sets up an empty one.
compound_file::compound_file(cfb::medium* bytes, bool writable) : m_bytes(bytes), m_writable(writable) {}

// A writable file with layout changes or unflushed writes is committed on destruction. commit's
// status is dropped here.
compound_file::~compound_file()
{
    if (m_writable && (m_changed || m_unflushed))
        commit();
}

// If load() fails, `file` still dies at the end of this call. Clearing m_writable first keeps the
// destructor from committing a half-loaded file over the medium. `out` is set only on success.
status compound_file::open(cfb::medium* bytes, bool writable, std::shared_ptr<compound_file>& out)
{
    std::shared_ptr<compound_file> file(new compound_file(bytes, writable));
    status hr = status::ok;
    try {
        hr = file->load();
    } catch (const std::bad_alloc&) {
        hr = status::no_memory;
    }
    if (failed(hr)) {
        file->m_writable = false; // nothing to commit from a file that was refused
        return hr;
    }
    out = std::move(file);
    return status::ok;
}

// Starts with a directory holding only the root. m_materialized is set because there is no mini
// stream to move to memory, and m_changed makes the first commit write the whole layout. The
// medium is emptied now; if that fails, writability is dropped so nothing is committed.
status compound_file::create(cfb::medium* bytes, std::shared_ptr<compound_file>& out)
{
    std::shared_ptr<compound_file> file(new compound_file(bytes, true));
    entry root;
    root.name = u"Root Entry";
    root.type = TYPE_ROOT;
    file->m_entries.push_back(std::move(root));
    file->m_materialized = true;
    file->m_changed = true;
    const status hr = write_status(bytes->set_size(0));
    if (failed(hr)) {
        file->m_writable = false;
        return hr;
    }
    out = std::move(file);
    return status::ok;
}

// ---- Loading -------------------------------------------------------------

status compound_file::load()
{
    // Steps run in a fixed order: header, FAT with its DIFAT, directory, tree, then stream chains.
    // Each step claims sectors in `owner`, so a sector reached by two structures is caught by
    // whichever step claims it second.
    std::uint64_t file_size = 0;
    status hr = read_status(m_bytes->size(file_size));
    if (failed(hr))
        return hr;
    if (file_size < HEADER_SIZE)
        return status::not_compound;

    std::uint8_t header[HEADER_SIZE];
    hr = backend_read(0, header, HEADER_SIZE);
    if (failed(hr))
        return hr;
    if (std::memcmp(header, signature, sizeof signature) != 0)
        return status::not_compound;

    // Only two shapes are accepted: version 3 with 512-byte sectors (shift 9) and version 4 with
    // 4096-byte sectors (shift 12).
    m_major_version = get16(header + 26);
    m_sector_shift = get16(header + 30);
    const bool v3 = m_major_version == 3 && m_sector_shift == 9;
    const bool v4 = m_major_version == 4 && m_sector_shift == 12;
    if (!v3 && !v4)
        return status::bad_header;
    // The byte-order mark, the mini-sector shift and the mini-stream cut-off must all equal the
    // format's constants.
    if (get16(header + 28) != 0xFFFE || get16(header + 32) != MINI_SHIFT || get32(header + 56) != MINI_CUTOFF)
        return status::bad_header;
    m_sector_size = 1u << m_sector_shift;
    // The header occupies the first sector-sized block, so a file must hold at least one whole
    // sector.
    if (file_size < m_sector_size)
        return status::bad_header;
    // A last sector cut short still counts: its missing bytes read as zero.
    m_sector_count = std::min<std::uint64_t>(ceil_div(file_size - m_sector_size, m_sector_size), MAXREGSECT + 1ull);

    // One owner byte per sector, numbered from the first sector after the header block. For
    // example, a 1512-byte file with 512-byte sectors has ceil(1000 / 512) = 2 sectors, and the
    // second is cut short.
    std::vector<std::uint8_t> owner(m_sector_count, own_free);
    hr = load_fat(header, owner);
    if (failed(hr))
        return hr;
    std::vector<std::uint8_t> raw;
    hr = load_directory(get32(header + 48), owner, raw);
    if (failed(hr))
        return hr;
    hr = load_tree(raw);
    if (failed(hr))
        return hr;
    hr = load_chains(header, owner);
    if (failed(hr))
        return hr;

    // Once every chain is claimed, a sector still own_free belongs to nothing. Free sectors are
    // collected only for writable files, because only writing allocates.
    for (std::uint32_t s = 0; s < m_sector_count; ++s) {
        if (owner[s] == own_table)
            m_table_sectors.push_back(s);
        if (owner[s] == own_free && m_writable)
            m_free.insert(m_free.end(), s);
    }
    return status::ok;
}

// Always reads one whole sector; bytes past the end of a file cut short arrive as zeros.
status compound_file::read_sector(std::uint32_t sector, std::uint8_t* buffer)
{
    return backend_read(sector_offset(sector), buffer, m_sector_size);
}

status compound_file::load_fat(const std::uint8_t* header, std::vector<std::uint8_t>& owner)
{
    // The FAT sector count, from offset 44. It cannot exceed the sector count, which also bounds
    // the reserve below.
    const std::uint32_t fat_count = get32(header + 44);
    if (fat_count > m_sector_count)
        return status::corrupt;

    std::vector<std::uint32_t> fat_sectors;
    fat_sectors.reserve(fat_count);
    // The header itself lists the first header_difat_entries FAT sectors, starting at offset 76.
    for (unsigned i = 0; i < header_difat_entries && fat_sectors.size() < fat_count; ++i)
        fat_sectors.push_back(get32(header + 76 + 4 * i));

    // The rest of the FAT's sector list is in the DIFAT chain.
    const std::uint32_t per_difat = m_sector_size / 4 - 1;
    std::vector<std::uint8_t> buffer(m_sector_size);
    // Each DIFAT sector holds sector_size / 4 - 1 FAT sector numbers (127 for 512-byte sectors)
    // and, in its last slot, the next DIFAT sector. The first DIFAT sector is at offset 68.
    std::uint32_t difat = get32(header + 68);
    while (fat_sectors.size() < fat_count) {
        // A DIFAT chain that loops reaches an already-claimed sector and fails here. The loop
        // stops once fat_count numbers are collected, so the chain's final link is never checked.
        if (difat >= m_sector_count || owner[difat] != own_free)
            return status::corrupt;
        owner[difat] = own_table;
        const status hr = read_sector(difat, buffer.data());
        if (failed(hr))
            return hr;
        for (std::uint32_t i = 0; i < per_difat && fat_sectors.size() < fat_count; ++i)
            fat_sectors.push_back(get32(buffer.data() + 4 * i));
        difat = get32(buffer.data() + 4 * per_difat);
    }

    // A FAT sector listed twice, or one that is also a DIFAT sector, is already claimed and fails
    // here.
    for (const std::uint32_t s : fat_sectors) {
        if (s >= m_sector_count || owner[s] != own_free)
            return status::corrupt;
        owner[s] = own_table;
    }
    return read_table(fat_sectors, m_fat);
}

// Concatenates the 32-bit entries of the chain's sectors into one table, with sector k's entries
// starting at k * per_sector. An empty chain gives an empty table.
status compound_file::read_table(const std::vector<std::uint32_t>& chain, std::vector<std::uint32_t>& table)
{
    const std::uint32_t per_sector = m_sector_size / 4;
    table.assign(chain.size() * std::size_t{per_sector}, FREESECT);
    std::vector<std::uint8_t> buffer(m_sector_size);
    for (std::size_t k = 0; k < chain.size(); ++k) {
        const status hr = read_sector(chain[k], buffer.data());
        if (failed(hr))
            return hr;
        for (std::uint32_t i = 0; i < per_sector; ++i)
            table[k * per_sector + i] = get32(buffer.data() + 4 * i);
    }
    return status::ok;
}

// Follows exactly `needed` links, a count derived from a recorded size, and claims each sector
// with `mark`. Asking for more sectors than exist is rejected before reserving. For example, 5000
// bytes in 512-byte sectors needs 10 links. The value after the last link is never examined.
status compound_file::follow_chain(const std::vector<std::uint32_t>& table, std::uint32_t start, std::uint64_t needed,
                                   std::vector<std::uint8_t>& owner, std::uint8_t mark,
                                   std::vector<std::uint32_t>& chain)
{
    chain.clear();
    if (needed > owner.size())
        return status::corrupt;
    chain.reserve(needed);
    std::uint32_t s = start;
    for (std::uint64_t i = 0; i < needed; ++i) {
        if (s >= owner.size() || s >= table.size() || owner[s] != own_free)
            return status::corrupt;
        owner[s] = mark;
        chain.push_back(s);
        s = table[s];
    }
    return status::ok;
}

// Used for chains whose length is not recorded. It follows links until ENDOFCHAIN and claims every
// sector as own_table. FREESECT or any other out-of-range link fails the range test.
status compound_file::follow_chain_to_end(std::uint32_t start, std::vector<std::uint8_t>& owner,
                                          std::vector<std::uint32_t>& chain) const
{
    chain.clear();
    for (std::uint32_t s = start; s != ENDOFCHAIN; s = m_fat[s]) {
        // Every step claims a new sector, so a loop ends here at the latest.
        if (s >= owner.size() || s >= m_fat.size() || owner[s] != own_free)
            return status::corrupt;
        owner[s] = own_table;
        chain.push_back(s);
    }
    return status::ok;
}

// The whole directory chain is read into `raw`. An empty chain is corrupt because the root entry
// must exist.
status compound_file::load_directory(std::uint32_t first, std::vector<std::uint8_t>& owner,
                                     std::vector<std::uint8_t>& raw)
{
    std::vector<std::uint32_t> chain;
    status hr = follow_chain_to_end(first, owner, chain);
    if (failed(hr))
        return hr;
    if (chain.empty())
        return status::corrupt;
    raw.resize(chain.size() * std::size_t{m_sector_size});
    for (std::size_t k = 0; k < chain.size(); ++k) {
        hr = read_sector(chain[k], raw.data() + k * m_sector_size);
        if (failed(hr))
            return hr;
    }
    return status::ok;
}

// Entries are appended to m_entries in the order the walk reaches them, not directory order.
// loaded_as maps a directory index to its loaded index; NOSTREAM means not yet reached, which also
// catches an entry reached twice.
status compound_file::load_tree(const std::vector<std::uint8_t>& raw)
{
    const std::size_t count = raw.size() / DIR_ENTRY_SIZE;
    std::vector<std::uint32_t> loaded_as(count, NOSTREAM);

    // The name length at offset 64 counts bytes, terminator included, and may be at most 64. For
    // example, 10 bytes gives 4 units, and 0 bytes gives an empty name. Version 3 sizes are masked
    // to 32 bits below.
    auto parse = [&](std::size_t index, entry& e) -> bool {
        const std::uint8_t* d = raw.data() + index * DIR_ENTRY_SIZE;
        const std::uint16_t name_bytes = get16(d + 64);
        if (name_bytes > 64 || name_bytes % 2 != 0)
            return false;
        const std::size_t units = name_bytes >= 2 ? name_bytes / 2 - 1 : 0;
        for (std::size_t i = 0; i < units; ++i)
            e.name.push_back(static_cast<char16_t>(get16(d + 2 * i)));
        e.type = d[66];
        e.clsid = get_clsid(d + 80);
        e.state_bits = get32(d + 96);
        e.ctime = get64(d + 100);
        e.mtime = get64(d + 108);
        e.start = get32(d + 116);
        e.size = get64(d + 120);
        // Version 3 files may carry anything in the size's high half.
        if (m_major_version == 3)
            e.size &= 0xFFFFFFFFu;
        return true;
    };

    // Directory entry 0 must be the root.
    entry root;
    if (!parse(0, root) || root.type != TYPE_ROOT)
        return status::corrupt;
    m_entries.push_back(std::move(root));
    loaded_as[0] = 0;

    // Walked with an explicit stack: a degenerate tree may be as deep as the
    // directory is long.
    struct pending {
        std::uint32_t index;
        std::uint32_t parent;
    };
    std::vector<pending> stack;
    // The root's child link, at offset 76 of entry 0, starts the walk.
    const std::uint32_t root_child = get32(raw.data() + 76);
    if (root_child != NOSTREAM)
        stack.push_back({root_child, 0});
    while (!stack.empty()) {
        const pending next = stack.back();
        stack.pop_back();
        // An index out of range, or one already loaded (a cycle or a shared subtree), makes the
        // directory corrupt.
        if (next.index >= count || loaded_as[next.index] != NOSTREAM)
            return status::corrupt;
        entry e;
        if (!parse(next.index, e))
            return status::corrupt;
        if (e.type != TYPE_STORAGE && e.type != TYPE_STREAM)
            return status::corrupt;
        const auto loaded = static_cast<std::uint32_t>(m_entries.size());
        loaded_as[next.index] = loaded;
        const bool storage = e.type == TYPE_STORAGE;
        m_entries.push_back(std::move(e));
        m_entries[next.parent].children.push_back(loaded);

        const std::uint8_t* d = raw.data() + std::size_t{next.index} * DIR_ENTRY_SIZE;
        const std::uint32_t left = get32(d + 68);
        const std::uint32_t right = get32(d + 72);
        const std::uint32_t child = get32(d + 76);
        // Left and right siblings stay under the same parent. Only a storage's child link opens a
        // new level; a stream's child link is ignored.
        if (left != NOSTREAM)
            stack.push_back({left, next.parent});
        if (right != NOSTREAM)
            stack.push_back({right, next.parent});
        if (storage && child != NOSTREAM)
            stack.push_back({child, loaded});
    }

    // Every child list is sorted by compare_names once the whole tree is loaded.
    for (entry& e : m_entries) {
        std::sort(e.children.begin(), e.children.end(), [this](std::uint32_t a, std::uint32_t b) {
            return compare_names(m_entries[a].name, m_entries[b].name) < 0;
        });
    }
    return status::ok;
}

// The root's chain, sized by root.size, is the mini stream. It is claimed as table data because
// commit rebuilds it.
status compound_file::load_chains(const std::uint8_t* header, std::vector<std::uint8_t>& owner)
{
    // The root's chain is the mini stream.
    entry& root = m_entries[0];
    root.where = place::regular;
    status hr = follow_chain(m_fat, root.start, ceil_div(root.size, m_sector_size), owner, own_table, root.sectors);
    if (failed(hr))
        return hr;

    const std::uint32_t mini_fat_start = get32(header + 60);
    std::vector<std::uint32_t> mini_fat_chain;
    // A start of ENDOFCHAIN or FREESECT means there is no mini FAT. m_mini_fat is then empty, and
    // any mini stream fails its range test in follow_chain.
    if (mini_fat_start != ENDOFCHAIN && mini_fat_start != FREESECT) {
        hr = follow_chain_to_end(mini_fat_start, owner, mini_fat_chain);
        if (failed(hr))
            return hr;
    }
    hr = read_table(mini_fat_chain, m_mini_fat);
    if (failed(hr))
        return hr;

    // One owner byte per mini sector of the mini stream, so mini chains can neither overlap nor
    // point beyond the mini stream.
    std::vector<std::uint8_t> mini_owner(ceil_div(root.size, MINI_SIZE), own_free);
    for (std::size_t i = 1; i < m_entries.size(); ++i) {
        entry& e = m_entries[i];
        if (e.type != TYPE_STREAM)
            continue;
        // Storages were skipped above. An empty stream has no chain, one below the cut-off lives
        // in the mini stream, and any other stream uses regular sectors.
        if (e.size == 0) {
            e.where = place::none;
        } else if (e.size < MINI_CUTOFF) {
            e.where = place::mini;
            hr = follow_chain(m_mini_fat, e.start, ceil_div(e.size, MINI_SIZE), mini_owner, own_stream, e.sectors);
        } else {
            e.where = place::regular;
            hr = follow_chain(m_fat, e.start, ceil_div(e.size, m_sector_size), owner, own_stream, e.sectors);
        }
        if (failed(hr))
            return hr;
    }
    return status::ok;
}

// ---- Bytes ---------------------------------------------------------------

status compound_file::backend_read(std::uint64_t offset, std::uint8_t* buffer, std::uint64_t count)
{
    // Transfers at most 1 GiB at a time so each count fits the medium's 32-bit length.
    while (count > 0) {
        const std::uint32_t chunk = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 1u << 30));
        std::size_t got = 0;
        const status hr = read_status(m_bytes->read_at(offset, buffer, chunk, got));
        if (failed(hr))
            return hr;
        // A short read zero-fills the rest of the whole request and still succeeds.
        if (got < chunk) {
            // Past the end of a file whose last sector was cut short.
            std::memset(buffer + got, 0, count - got);
            return status::ok;
        }
        offset += got;
        buffer += got;
        count -= got;
    }
    return status::ok;
}

// The first write failure is sticky: its status and error code are kept, and every later write
// returns it without touching the medium. m_unflushed is set before writing, so even a partial
// write leads the destructor to commit.
status compound_file::backend_write(std::uint64_t offset, const std::uint8_t* buffer, std::uint64_t count)
{
    if (failed(m_write_error))
        return m_write_error;
    m_unflushed = true;
    while (count > 0) {
        const std::uint32_t chunk = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 1u << 30));
        const int error = m_bytes->write_at(offset, buffer, chunk);
        if (error != 0) {
            m_write_error = write_status(error);
            m_write_errno = error;
            return m_write_error;
        }
        offset += chunk;
        buffer += chunk;
        count -= chunk;
    }
    return status::ok;
}

// Splits a stream position into a chain index and an offset; with 512-byte sectors, position 1300
// is index 2, offset 276. For chain [7,8,9,20], position 0 and count 2000, sectors 7 to 9 are
// contiguous, so span grows 512, 1024, 1536 and stops at 20. That gives one transfer of 1536
// bytes, then one of 464.
status compound_file::sector_io(const std::vector<std::uint32_t>& chain, std::uint64_t pos, std::uint8_t* buffer,
                                std::uint64_t count, bool writing)
{
    std::uint64_t done = 0;
    while (done < count) {
        const std::uint64_t at = pos + done;
        const std::uint64_t index = at >> m_sector_shift;
        const std::uint32_t offset = static_cast<std::uint32_t>(at & (m_sector_size - 1));
        // Loading guarantees a chain covers its stream's size, so reaching this means a broken
        // invariant.
        if (index >= chain.size()) {
            TK_INVARIANT(!"stream position outside its chain");
            return status::unexpected;
        }
        // One transfer for sectors that follow each other in the file.
        std::uint64_t last = index;
        std::uint64_t span = m_sector_size - offset;
        while (span < count - done && last + 1 < chain.size() && chain[last + 1] == chain[last] + 1) {
            ++last;
            span += m_sector_size;
        }
        const std::uint64_t n = std::min(span, count - done);
        const std::uint64_t file_offset = sector_offset(chain[index]) + offset;
        const status hr =
            writing ? backend_write(file_offset, buffer + done, n) : backend_read(file_offset, buffer + done, n);
        if (failed(hr))
            return hr;
        done += n;
    }
    return status::ok;
}

// Handles one mini sector per step. Each piece is placed within the mini stream and handed to
// sector_io over the root's chain; with 64-byte mini sectors, mini sector 5 at offset 10 is
// mini-stream position 330.
status compound_file::mini_io(const entry& e, std::uint64_t pos, std::uint8_t* buffer, std::uint64_t count,
                              bool writing)
{
    const entry& root = m_entries[0];
    std::uint64_t done = 0;
    while (done < count) {
        const std::uint64_t at = pos + done;
        const std::uint64_t index = at >> MINI_SHIFT;
        const std::uint32_t offset = static_cast<std::uint32_t>(at & (MINI_SIZE - 1));
        if (index >= e.sectors.size()) {
            TK_INVARIANT(!"stream position outside its mini chain");
            return status::unexpected;
        }
        const std::uint64_t n = std::min<std::uint64_t>(MINI_SIZE - offset, count - done);
        const std::uint64_t in_mini_stream = (std::uint64_t{e.sectors[index]} << MINI_SHIFT) + offset;
        const status hr = sector_io(root.sectors, in_mini_stream, buffer + done, n, writing);
        if (failed(hr))
            return hr;
        done += n;
    }
    return status::ok;
}

// Callers keep pos + count within the size. A memory stream is copied directly from e.data. A
// stream with no place may only take zero-byte transfers.
status compound_file::stream_io(entry& e, std::uint64_t pos, std::uint8_t* buffer, std::uint64_t count, bool writing)
{
    TK_INVARIANT(pos + count <= e.size);
    switch (e.where) {
    case place::memory:
        if (writing)
            std::memcpy(e.data.data() + pos, buffer, count);
        else
            std::memcpy(buffer, e.data.data() + pos, count);
        return status::ok;
    case place::regular:
        return sector_io(e.sectors, pos, buffer, count, writing);
    case place::mini:
        return mini_io(e, pos, buffer, count, writing);
    case place::none:
        break;
    }
    return count == 0 ? status::ok : status::unexpected;
}

// The count is clamped to the stream's end. A start at or past the end reads nothing and succeeds,
// and `done` is set only on success.
status compound_file::read(std::uint32_t index, std::uint64_t pos, void* buffer, std::uint32_t count,
                           std::uint32_t& done)
{
    done = 0;
    entry& e = m_entries[index];
    if (e.type != TYPE_STREAM)
        return status::invalid;
    if (pos >= e.size || count == 0)
        return status::ok;
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, e.size - pos));
    const status hr = stream_io(e, pos, static_cast<std::uint8_t*>(buffer), n, false);
    if (failed(hr))
        return hr;
    done = n;
    return status::ok;
}

// Writing past the end first grows the stream, then zero-fills the gap, then writes the data. For
// example, with old size 100, writing 50 bytes at 200 resizes to 250, zeros 100 to 200, and then
// writes 200 to 250.
status compound_file::write(std::uint32_t index, std::uint64_t pos, const void* buffer, std::uint32_t count,
                            std::uint32_t& done)
{
    done = 0;
    if (!m_writable)
        return status::access_denied;
    if (m_entries[index].type != TYPE_STREAM)
        return status::invalid;
    if (count == 0)
        return status::ok;
    // pos is checked first so that MAX_STREAM_SIZE - pos cannot wrap around.
    if (pos > MAX_STREAM_SIZE || count > MAX_STREAM_SIZE - pos)
        return status::medium_full;
    const std::uint64_t old_size = m_entries[index].size;
    if (pos + count > old_size) {
        status hr = resize(index, pos + count);
        if (failed(hr))
            return hr;
        hr = write_zeros(index, old_size, pos);
        if (failed(hr))
            return hr;
    }
    entry& e = m_entries[index];
    // Bytes held in memory reach the file only through the next rebuild.
    if (e.where == place::memory)
        m_changed = true;
    // stream_io takes a non-const pointer for both directions; with writing set, it only reads
    // from it.
    const status hr =
        stream_io(e, pos, const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(buffer)), count, true);
    if (failed(hr))
        return hr;
    done = count;
    return status::ok;
}

// Fills [from, to) in pieces of up to 4096 bytes from one static zero block. Memory streams need
// nothing here, since resize pads their buffer with zeros.
status compound_file::write_zeros(std::uint32_t index, std::uint64_t from, std::uint64_t to)
{
    static const std::uint8_t zeros[4096] = {};
    entry& e = m_entries[index];
    if (e.where == place::memory)
        return status::ok; // the buffer grew with zeros
    while (from < to) {
        const std::uint64_t n = std::min<std::uint64_t>(to - from, sizeof zeros);
        const status hr = stream_io(e, from, const_cast<std::uint8_t*>(zeros), n, true);
        if (failed(hr))
            return hr;
        from += n;
    }
    return status::ok;
}

// ---- Changing the layout ---------------------------------------------------

status compound_file::make_changeable()
{
    if (!m_writable)
        return status::access_denied;
    if (m_materialized) {
        m_changed = true;
        return status::ok;
    }
    // The mini stream is rebuilt by the next commit, so every stream kept
    // in it now moves to memory (they are all below 4096 bytes).
    std::vector<std::vector<std::uint8_t>> copies(m_entries.size());
    // All reads finish before any entry is touched, so a failed read leaves every entry as it was.
    for (std::size_t i = 1; i < m_entries.size(); ++i) {
        entry& e = m_entries[i];
        if (e.type != TYPE_STREAM || e.where != place::mini)
            continue;
        copies[i].resize(e.size);
        const status hr = mini_io(e, 0, copies[i].data(), e.size, false);
        if (failed(hr))
            return hr;
    }
    // This pass also catches place::none streams, which get an empty memory buffer.
    for (std::size_t i = 1; i < m_entries.size(); ++i) {
        entry& e = m_entries[i];
        if (e.type != TYPE_STREAM || e.where == place::regular)
            continue;
        e.data = std::move(copies[i]);
        e.sectors.clear();
        e.where = place::memory;
    }
    // The old mini stream's sectors are among the table sectors, freed once
    // a new header no longer refers to them.
    m_entries[0].sectors.clear();
    m_entries[0].size = 0;
    m_entries[0].where = place::none;
    m_materialized = true;
    m_changed = true;
    return status::ok;
}

// Reuses a free sector when there is one; otherwise it appends a sector at the end of the file, up
// to MAXREGSECT. Sectors in m_released are not handed out here.
status compound_file::allocate(std::uint32_t& sector)
{
    if (!m_free.empty()) {
        sector = *m_free.begin();
        m_free.erase(m_free.begin());
        return status::ok;
    }
    if (m_sector_count > MAXREGSECT)
        return status::too_large;
    sector = static_cast<std::uint32_t>(m_sector_count++);
    return status::ok;
}

// Brings the chain to ceil(size / sector_size) sectors. Dropped sectors go to m_released, not
// m_free, so allocate does not reuse them. If allocation fails partway, the sectors already added
// stay in the chain.
status compound_file::resize_regular(entry& e, std::uint64_t size)
{
    const std::uint64_t needed = ceil_div(size, m_sector_size);
    while (e.sectors.size() < needed) {
        std::uint32_t s = 0;
        const status hr = allocate(s);
        if (failed(hr))
            return hr;
        e.sectors.push_back(s);
    }
    while (e.sectors.size() > needed) {
        m_released.push_back(e.sectors.back());
        e.sectors.pop_back();
    }
    return status::ok;
}

// An unchanged size returns early without calling make_changeable. Below the cut-off, the stream
// moves to memory; for example, a 10000-byte regular stream shrunk to 3000 bytes keeps its first
// 3000 bytes and releases all its sectors.
status compound_file::resize(std::uint32_t index, std::uint64_t size)
{
    if (m_entries[index].size == size)
        return status::ok;
    status hr = make_changeable();
    if (failed(hr))
        return hr;
    entry& e = m_entries[index];

    if (size < MINI_CUTOFF) {
        if (e.where == place::regular) {
            std::vector<std::uint8_t> kept(std::min(size, e.size));
            hr = sector_io(e.sectors, 0, kept.data(), kept.size(), false);
            if (failed(hr))
                return hr;
            m_released.insert(m_released.end(), e.sectors.begin(), e.sectors.end());
            e.sectors.clear();
            e.data = std::move(kept);
        }
        e.data.resize(size, 0);
        e.where = place::memory;
        e.size = size;
        return status::ok;
    }

    // e.size is set only after allocation succeeds, and the old bytes are then written to the new
    // sectors from the start.
    if (e.where == place::memory) {
        // Crossing the cut-off: the bytes move out of memory into sectors.
        std::vector<std::uint8_t> moving = std::move(e.data);
        e.data.clear();
        e.where = place::regular;
        hr = resize_regular(e, size);
        if (failed(hr))
            return hr;
        e.size = size;
        return sector_io(e.sectors, 0, moving.data(), moving.size(), true);
    }
    hr = resize_regular(e, size);
    if (failed(hr))
        return hr;
    e.size = size;
    return status::ok;
}

// A linear scan of the storage's children; names are matched by compare_names, not by exact units.
bool compound_file::find_child(std::uint32_t storage, std::u16string_view name, std::uint32_t& found) const
{
    for (const std::uint32_t child : m_entries[storage].children) {
        if (compare_names(m_entries[child].name, name) == 0) {
            found = child;
            return true;
        }
    }
    return false;
}

// A new stream starts empty in memory; a new storage has no data at all. It is appended to its
// parent's child list without re-sorting.
status compound_file::add_child(std::uint32_t storage, std::u16string name, std::uint8_t type, std::uint32_t& added)
{
    TK_INVARIANT(type == TYPE_STREAM || type == TYPE_STORAGE);
    const status hr = make_changeable();
    if (failed(hr))
        return hr;
    entry e;
    e.name = std::move(name);
    e.type = type;
    e.where = type == TYPE_STREAM ? place::memory : place::none;
    added = static_cast<std::uint32_t>(m_entries.size());
    m_entries.push_back(std::move(e));
    m_entries[storage].children.push_back(added);
    return status::ok;
}

// An unchanged class id returns early, without making the file changeable.
status compound_file::set_class(std::uint32_t index, const cfb::class_id& clsid)
{
    if (m_entries[index].clsid == clsid)
        return status::ok;
    const status hr = make_changeable();
    if (failed(hr))
        return hr;
    m_entries[index].clsid = clsid;
    return status::ok;
}

} // namespace stg_detail
