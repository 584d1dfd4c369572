// Writing new tables on commit: the mini stream with its mini FAT, the
// directory (each storage's children as a red-black tree), the FAT with its
// DIFAT, and last the header that makes them current. Each structure is
// planned and built by its own function below, in the order the format
// nests them; nothing is written until every sector the new tables need has
// been allocated. Stream sectors stay where they are; the sectors of the old
// tables become free only after the new header is written, so a commit that
// fails part-way leaves the old tables current.
// Layer xls/cfb; it may use base.
#include "base/invariant.h"
#include "xls/cfb/compound_file.h"
#include "xls/cfb/format.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace stg_detail {

// The new tables, planned before anything is written.
struct table_plan {
    std::vector<std::uint32_t> order; // directory slot -> entry
    std::vector<std::uint32_t> slot; // entry -> directory slot
    std::vector<std::uint32_t> mini_start; // entry -> first mini sector (ENDOFCHAIN: none)
    std::vector<std::uint8_t> mini_stream;
    std::vector<std::uint32_t> mini_fat;
    // The sectors of each table, and all of them together.
    std::vector<std::uint32_t> root_chain, mini_fat_chain, dir_chain, fat_chain, difat_chain;
    std::vector<std::uint32_t> new_tables;
};

namespace {

constexpr std::uint8_t colour_red = 0;
constexpr std::uint8_t colour_black = 1;

// Directory tree of one storage: the children sorted by name, arranged as a
// balanced binary tree. Only the deepest level of a tree that is not full is
// red, which makes it a valid red-black tree.
struct tree_links {
    std::vector<std::uint32_t> left, right;
    std::vector<std::uint8_t> colour;
};

std::uint32_t build_tree(const std::vector<std::uint32_t>& sorted, std::size_t lo, std::size_t hi, unsigned depth,
                         unsigned red_depth, tree_links& links)
{
    if (lo >= hi)
        return NOSTREAM;
    const std::size_t mid = lo + (hi - lo) / 2;
    const std::uint32_t node = sorted[mid];
    links.left[node] = build_tree(sorted, lo, mid, depth + 1, red_depth, links);
    links.right[node] = build_tree(sorted, mid + 1, hi, depth + 1, red_depth, links);
    links.colour[node] = depth == red_depth ? colour_red : colour_black;
    return node;
}

unsigned red_depth_for(std::size_t count)
{
    unsigned deepest = 0;
    while ((std::size_t{2} << deepest) <= count)
        ++deepest; // floor(log2(count))
    const bool full = ((count + 1) & count) == 0;
    return full ? std::numeric_limits<unsigned>::max() : deepest;
}

} // namespace

status compound_file::commit()
{
    if (!m_writable)
        return status::ok;
    if (failed(m_write_error))
        return m_write_error;
    status hr = status::ok;
    try {
        if (m_changed)
            hr = rebuild();
    } catch (const std::bad_alloc&) {
        hr = status::no_memory;
    }
    if (failed(hr))
        return hr;
    if (!m_unflushed)
        return status::ok;
    const int error = m_bytes->flush();
    hr = write_status(error);
    if (failed(hr)) {
        m_write_error = hr;
        m_write_errno = error;
        return hr;
    }
    m_unflushed = false;
    return status::ok;
}

status compound_file::write_sectors(const std::vector<std::uint32_t>& chain, const std::vector<std::uint8_t>& bytes)
{
    TK_INVARIANT(bytes.size() <= chain.size() * std::size_t{m_sector_size});
    return sector_io(chain, 0, const_cast<std::uint8_t*>(bytes.data()), bytes.size(), true);
}

// Directory order: the root, then every storage's children breadth first.
void compound_file::plan_directory(table_plan& plan) const
{
    plan.order = {0};
    for (std::size_t k = 0; k < plan.order.size(); ++k)
        for (const std::uint32_t child : m_entries[plan.order[k]].children)
            plan.order.push_back(child);
    plan.slot.assign(m_entries.size(), NOSTREAM);
    for (std::size_t k = 0; k < plan.order.size(); ++k)
        plan.slot[plan.order[k]] = static_cast<std::uint32_t>(k);
}

// Mini stream: every small stream in turn, each from a mini-sector boundary,
// and the mini FAT that chains them.
void compound_file::plan_mini_stream(table_plan& plan) const
{
    const std::uint32_t per_sector = m_sector_size / 4;
    plan.mini_start.assign(m_entries.size(), ENDOFCHAIN);
    std::uint64_t mini_count = 0;
    for (const std::uint32_t i : plan.order) {
        const entry& e = m_entries[i];
        if (e.type != TYPE_STREAM || e.where != place::memory || e.size == 0)
            continue;
        TK_INVARIANT(e.size < MINI_CUTOFF && e.data.size() == e.size);
        plan.mini_start[i] = static_cast<std::uint32_t>(mini_count);
        mini_count += ceil_div(e.size, MINI_SIZE);
    }
    plan.mini_stream.assign(mini_count * MINI_SIZE, 0);
    plan.mini_fat.assign(ceil_div(mini_count, per_sector) * per_sector, FREESECT);
    for (const std::uint32_t i : plan.order) {
        const entry& e = m_entries[i];
        const std::uint32_t start = plan.mini_start[i];
        if (start == ENDOFCHAIN)
            continue;
        std::memcpy(plan.mini_stream.data() + std::uint64_t{start} * MINI_SIZE, e.data.data(), e.size);
        const std::uint64_t n = ceil_div(e.size, MINI_SIZE);
        for (std::uint64_t k = 0; k < n; ++k)
            plan.mini_fat[start + k] = k + 1 < n ? static_cast<std::uint32_t>(start + k + 1) : ENDOFCHAIN;
    }
}

// Sectors for every new table. The FAT must also cover its own sectors and
// those of the DIFAT, so both grow a sector at a time until they do.
status compound_file::allocate_tables(table_plan& plan)
{
    const std::uint32_t per_sector = m_sector_size / 4;
    auto take = [&](std::uint64_t count, std::vector<std::uint32_t>& chain) -> status {
        for (std::uint64_t k = 0; k < count; ++k) {
            std::uint32_t s = 0;
            const status hr = allocate(s);
            if (failed(hr))
                return hr;
            chain.push_back(s);
            plan.new_tables.push_back(s);
        }
        return status::ok;
    };
    status hr = take(ceil_div(plan.mini_stream.size(), m_sector_size), plan.root_chain);
    if (!failed(hr))
        hr = take(plan.mini_fat.size() / per_sector, plan.mini_fat_chain);
    if (!failed(hr))
        hr = take(ceil_div(plan.order.size() * DIR_ENTRY_SIZE, m_sector_size), plan.dir_chain);
    while (!failed(hr)) {
        const std::uint64_t fat_needed = ceil_div(m_sector_count, per_sector);
        const std::uint64_t difat_needed =
            fat_needed > header_difat_entries ? ceil_div(fat_needed - header_difat_entries, per_sector - 1) : 0;
        if (plan.fat_chain.size() < fat_needed)
            hr = take(1, plan.fat_chain);
        else if (plan.difat_chain.size() < difat_needed)
            hr = take(1, plan.difat_chain);
        else
            break;
    }
    return hr;
}

// FAT: the chains of the regular streams and of the new tables; FAT and
// DIFAT sectors marked as such.
std::vector<std::uint32_t> compound_file::build_fat(const table_plan& plan) const
{
    std::vector<std::uint32_t> fat(plan.fat_chain.size() * std::size_t{m_sector_size / 4}, FREESECT);
    for (const std::uint32_t i : plan.order)
        if (m_entries[i].where == place::regular)
            link_chain(fat, m_entries[i].sectors);
    link_chain(fat, plan.root_chain);
    link_chain(fat, plan.mini_fat_chain);
    link_chain(fat, plan.dir_chain);
    for (const std::uint32_t s : plan.fat_chain)
        fat[s] = FATSECT;
    for (const std::uint32_t s : plan.difat_chain)
        fat[s] = DIFSECT;
    return fat;
}

// Directory entries in directory order, with each storage's children as a
// sorted tree; unused entries at the end of the last sector are empty.
std::vector<std::uint8_t> compound_file::build_directory(const table_plan& plan) const
{
    tree_links links;
    links.left.assign(m_entries.size(), NOSTREAM);
    links.right.assign(m_entries.size(), NOSTREAM);
    links.colour.assign(m_entries.size(), colour_black);
    std::vector<std::uint32_t> tree_root(m_entries.size(), NOSTREAM);
    for (const std::uint32_t i : plan.order) {
        std::vector<std::uint32_t> sorted = m_entries[i].children;
        if (sorted.empty())
            continue;
        std::stable_sort(sorted.begin(), sorted.end(), [this](std::uint32_t a, std::uint32_t b) {
            return compare_names(m_entries[a].name, m_entries[b].name) < 0;
        });
        tree_root[i] = build_tree(sorted, 0, sorted.size(), 0, red_depth_for(sorted.size()), links);
    }
    auto slot_of = [&](std::uint32_t i) { return i == NOSTREAM ? NOSTREAM : plan.slot[i]; };

    std::vector<std::uint8_t> directory(plan.dir_chain.size() * std::size_t{m_sector_size}, 0);
    for (std::size_t k = 0; k < directory.size() / DIR_ENTRY_SIZE; ++k) {
        std::uint8_t* d = directory.data() + k * DIR_ENTRY_SIZE;
        put32(d + 68, NOSTREAM);
        put32(d + 72, NOSTREAM);
        put32(d + 76, NOSTREAM);
    }
    const std::uint64_t root_size = plan.mini_stream.size();
    for (std::size_t k = 0; k < plan.order.size(); ++k) {
        const std::uint32_t i = plan.order[k];
        const entry& e = m_entries[i];
        std::uint8_t* d = directory.data() + k * DIR_ENTRY_SIZE;
        const std::size_t units = std::min<std::size_t>(e.name.size(), MAX_NAME_UNITS);
        for (std::size_t u = 0; u < units; ++u)
            put16(d + 2 * u, static_cast<std::uint16_t>(e.name[u]));
        put16(d + 64, static_cast<std::uint16_t>((units + 1) * 2));
        d[66] = e.type;
        d[67] = links.colour[i];
        put32(d + 68, slot_of(links.left[i]));
        put32(d + 72, slot_of(links.right[i]));
        put32(d + 76, slot_of(tree_root[i]));
        put_clsid(d + 80, e.clsid);
        put32(d + 96, e.state_bits);
        if (e.type != TYPE_STREAM) {
            put64(d + 100, e.ctime);
            put64(d + 108, e.mtime);
        }
        std::uint32_t start = 0;
        std::uint64_t size = 0;
        if (e.type == TYPE_ROOT) {
            start = plan.root_chain.empty() ? ENDOFCHAIN : plan.root_chain.front();
            size = root_size;
        } else if (e.type == TYPE_STREAM) {
            size = e.size;
            start = e.where == place::regular ? e.sectors.front() : plan.mini_start[i];
        }
        put32(d + 116, start);
        put64(d + 120, size);
    }
    return directory;
}

// DIFAT sectors list the FAT sectors beyond the header's 109, each ending
// with the number of the next.
std::vector<std::uint8_t> compound_file::build_difat(const table_plan& plan) const
{
    const std::uint32_t per_sector = m_sector_size / 4;
    std::vector<std::uint8_t> difat(plan.difat_chain.size() * std::size_t{m_sector_size}, 0xFF);
    for (std::size_t k = 0; k < plan.difat_chain.size(); ++k) {
        std::uint8_t* d = difat.data() + k * m_sector_size;
        for (std::uint32_t j = 0; j < per_sector - 1; ++j) {
            const std::size_t f = header_difat_entries + k * (per_sector - 1) + j;
            if (f < plan.fat_chain.size())
                put32(d + 4 * j, plan.fat_chain[f]);
        }
        put32(d + 4 * (per_sector - 1), k + 1 < plan.difat_chain.size() ? plan.difat_chain[k + 1] : ENDOFCHAIN);
    }
    return difat;
}

// The header: the format's version and sector sizes, where each table starts
// and how long it is, and the first 109 FAT sectors.
void compound_file::build_header(const table_plan& plan, std::uint8_t* header) const
{
    std::memset(header, 0, HEADER_SIZE);
    std::memcpy(header, signature, sizeof signature);
    put16(header + 24, 0x003E);
    put16(header + 26, static_cast<std::uint16_t>(m_major_version));
    put16(header + 28, 0xFFFE);
    put16(header + 30, static_cast<std::uint16_t>(m_sector_shift));
    put16(header + 32, MINI_SHIFT);
    put32(header + 40, m_major_version == 3 ? 0 : static_cast<std::uint32_t>(plan.dir_chain.size()));
    put32(header + 44, static_cast<std::uint32_t>(plan.fat_chain.size()));
    put32(header + 48, plan.dir_chain.front());
    put32(header + 56, MINI_CUTOFF);
    put32(header + 60, plan.mini_fat_chain.empty() ? ENDOFCHAIN : plan.mini_fat_chain.front());
    put32(header + 64, static_cast<std::uint32_t>(plan.mini_fat_chain.size()));
    put32(header + 68, plan.difat_chain.empty() ? ENDOFCHAIN : plan.difat_chain.front());
    put32(header + 72, static_cast<std::uint32_t>(plan.difat_chain.size()));
    for (unsigned j = 0; j < header_difat_entries; ++j)
        put32(header + 76 + 4 * j, j < plan.fat_chain.size() ? plan.fat_chain[j] : FREESECT);
}

status compound_file::rebuild()
{
    TK_INVARIANT(m_materialized);
    table_plan plan;
    plan_directory(plan);
    plan_mini_stream(plan);
    status hr = allocate_tables(plan);
    if (failed(hr))
        return hr;

    const std::vector<std::uint8_t> directory = build_directory(plan);
    const std::vector<std::uint8_t> difat = build_difat(plan);
    const std::vector<std::uint8_t> fat = table_bytes(build_fat(plan));
    hr = write_sectors(plan.root_chain, plan.mini_stream);
    if (!failed(hr))
        hr = write_sectors(plan.mini_fat_chain, table_bytes(plan.mini_fat));
    if (!failed(hr))
        hr = write_sectors(plan.dir_chain, directory);
    if (!failed(hr))
        hr = write_sectors(plan.difat_chain, difat);
    if (!failed(hr))
        hr = write_sectors(plan.fat_chain, fat);
    if (failed(hr))
        return hr;

    // Every sector handed out now exists in full, also a stream's last one.
    const std::uint64_t file_size = sector_offset(static_cast<std::uint32_t>(m_sector_count - 1)) + m_sector_size;
    const int error = m_bytes->set_size(file_size);
    hr = write_status(error);
    if (failed(hr)) {
        m_write_error = hr;
        m_write_errno = error;
        return hr;
    }

    std::uint8_t header[HEADER_SIZE];
    build_header(plan, header);
    hr = backend_write(0, header, HEADER_SIZE);
    if (failed(hr))
        return hr;

    // The new tables are current: the old ones' sectors are free from now.
    m_free.insert(m_table_sectors.begin(), m_table_sectors.end());
    m_free.insert(m_released.begin(), m_released.end());
    m_released.clear();
    m_table_sectors = std::move(plan.new_tables);
    m_changed = false;
    return status::ok;
}

} // namespace stg_detail
