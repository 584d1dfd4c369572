// Compound files: reading files laid out by hand (not by our writer),
// refusing damaged ones, in-place rewrites, new files checked by an
// independent reader (xlrd's compound-document reader), locking and errors.
#include "platform/storage/storage.h"
#include "platform/win32/win32_com.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<BYTE>;

// Elements here open only with exclusive sharing; these two masks are the read-write and read-only
// forms used throughout.
constexpr DWORD rw_excl = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr DWORD read_excl = STGM_READ | STGM_SHARE_EXCLUSIVE;
// Chain and link markers of the compound file format, written into FAT, mini FAT, DIFAT slots and
// directory links; nostream shares its value with freesect but marks an absent tree link.
constexpr std::uint32_t endofchain = 0xFFFFFFFEu;
constexpr std::uint32_t freesect = 0xFFFFFFFFu;
constexpr std::uint32_t nostream = 0xFFFFFFFFu;

// Three distinct byte patterns, so a stream read from the wrong sectors shows up as a mismatch;
// book_byte wraps modulo 256.
BYTE book_byte(std::size_t i) { return static_cast<BYTE>(i * 7 + 3); }
BYTE summary_byte(std::size_t i) { return static_cast<BYTE>(i ^ 0x5A); }
BYTE inner_byte(std::size_t i) { return static_cast<BYTE>('A' + i % 26); }

bytes pattern(std::size_t n, BYTE (*f)(std::size_t))
{
    bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = f(i);
    return b;
}

// A compound file written byte by byte from the format's description,
// independently of the writer under test. Root holds "Book" (5000 bytes, in
// regular sectors, chain not contiguous), "\5SummaryInformation" (100 bytes,
// mini stream) and the storage "Sub" with "Inner" (40 bytes, mini stream).
struct sample_file {
    bytes data;
    // Sector shift: 9 gives 512-byte sectors (version 3), 12 gives 4096 (version 4).
    unsigned shift = 9;
    // Sector numbers of the single FAT sector, the directory chain, the single mini FAT sector,
    // the single mini stream sector and the Book chain in stream order.
    std::uint32_t fat = 0;
    std::vector<std::uint32_t> dir;
    std::uint32_t mini_fat = 0;
    std::uint32_t mini_stream = 0;
    // book[k] is the sector holding Book's bytes from k*sector_size up to the next sector
    // boundary.
    std::vector<std::uint32_t> book;
    static constexpr std::size_t book_size = 5000;
    static constexpr std::size_t summary_size = 100;
    static constexpr std::size_t inner_size = 40;

    std::size_t sector_size() const { return std::size_t{1} << shift; }
    // Sector s starts after a one-sector header slot: in version 3, sector 0 is at 512 and sector
    // 5 at 3072.
    std::size_t sector_pos(std::uint32_t s) const { return (std::size_t{s} + 1) << shift; }
    // The single FAT sector holds 4-byte entries, so it maps sector_size/4 sectors (128 in version
    // 3), enough for the whole sample.
    std::size_t fat_entry(std::uint32_t s) const { return sector_pos(fat) + 4 * s; }
    std::size_t dir_entry(std::uint32_t i) const
    {
        // Entries are 128 bytes; entry 4 in version 3 lies 512 bytes into the directory, which is
        // the start of dir[1].
        return sector_pos(dir[i * 128 / sector_size()]) + (i * 128) % sector_size();
    }
    std::size_t mini_fat_entry(std::uint32_t m) const { return sector_pos(mini_fat) + 4 * m; }
    // Maps a Book offset through the chain: in version 3, offset 2560 gives book[5], offset 0
    // within that sector.
    std::size_t book_pos(std::size_t p) const { return sector_pos(book[p >> shift]) + (p & (sector_size() - 1)); }
    std::size_t mini_pos(std::uint32_t mini_sector, std::size_t off) const
    {
        // Mini sectors are 64 bytes and all lie within the single mini stream sector; the sample
        // uses mini sectors 0 to 2.
        return sector_pos(mini_stream) + mini_sector * 64 + off;
    }

    // Little-endian, as the format stores every integer.
    void put16(std::size_t at, std::uint16_t v)
    {
        data[at] = static_cast<BYTE>(v);
        data[at + 1] = static_cast<BYTE>(v >> 8);
    }
    void put32(std::size_t at, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i) data[at + i] = static_cast<BYTE>(v >> (8 * i));
    }

    // Fills a 128-byte directory entry: UTF-16 name at 0, its byte length including the terminator
    // at 64, type at 66, colour at 67, left, right and child links at 68, 72 and 76, start sector
    // at 116 and the low 32 bits of the size at 120.
    void entry(std::uint32_t i, const std::u16string& name, BYTE type, std::uint32_t left, std::uint32_t right,
               std::uint32_t child, std::uint32_t start, std::uint32_t size)
    {
        const std::size_t d = dir_entry(i);
        for (std::size_t k = 0; k < name.size(); ++k) put16(d + 2 * k, name[k]);
        // For "Book" this is (4 + 1) * 2 = 10.
        put16(d + 64, static_cast<std::uint16_t>((name.size() + 1) * 2));
        data[d + 66] = type;
        data[d + 67] = 1;
        put32(d + 68, left);
        put32(d + 72, right);
        put32(d + 76, child);
        put32(d + 116, start);
        put32(d + 120, size);
    }
};

sample_file make_sample(unsigned major)
{
    sample_file f;
    // Version 4 gets 4096-byte sectors; any other value gets version 3's 512.
    f.shift = major == 4 ? 12 : 9;
    const std::size_t ss = f.sector_size();
    // Sectors are handed out in order. Version 3: FAT 0, directory 1 and 2 (five entries need 640
    // bytes), mini FAT 3, mini stream 4, Book 5 to 14. Version 4: FAT 0, directory 1, mini FAT 2,
    // mini stream 3, Book 4 and 5.
    std::uint32_t next = 0;
    f.fat = next++;
    const std::size_t dir_sectors = (5 * 128 + ss - 1) / ss;
    for (std::size_t i = 0; i < dir_sectors; ++i) f.dir.push_back(next++);
    f.mini_fat = next++;
    f.mini_stream = next++;
    const std::size_t book_sectors = (sample_file::book_size + ss - 1) / ss;
    std::vector<std::uint32_t> placed;
    for (std::size_t i = 0; i < book_sectors; ++i) placed.push_back(next++);
    // First half of the chain in reverse: the chain is not one run of sectors
    // (and its last sector is the file's last).
    f.book = placed;
    // Version 3 reverses 5 of its 10 sectors, giving 9,8,7,6,5,10,11,12,13,14; version 4 reverses
    // 1 of 2, which leaves 4,5 unchanged.
    std::reverse(f.book.begin(), f.book.begin() + static_cast<long>(book_sectors / 2));

    // Sized to the end of the last sector handed out: header plus 15 sectors is 8192 bytes in
    // version 3.
    f.data.assign(f.sector_pos(next), 0);
    // The signature a reader checks first; the damage table changes byte 0 to make a file that is
    // not a compound file.
    const BYTE signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(f.data.data(), signature, 8);
    // Header fields by offset: minor and major version at 24 and 26, byte order at 28, sector and
    // mini sector shifts at 30 and 32, where 6 gives the 64-byte mini sectors.
    f.put16(24, 0x3E);
    f.put16(26, static_cast<std::uint16_t>(major));
    f.put16(28, 0xFFFE);
    f.put16(30, static_cast<std::uint16_t>(f.shift));
    f.put16(32, 6);
    // Directory sector count: zero in version 3, stored in version 4.
    f.put32(40, major == 4 ? static_cast<std::uint32_t>(dir_sectors) : 0);
    // One FAT sector, the first directory sector, then 4096 as the mini stream cut-off below which
    // streams live in mini sectors.
    f.put32(44, 1);
    f.put32(48, f.dir.front());
    f.put32(56, 4096);
    // Mini FAT start and count, then no DIFAT sectors: the first of the 109 header DIFAT slots
    // names the only FAT sector and the rest are free.
    f.put32(60, f.mini_fat);
    f.put32(64, 1);
    f.put32(68, endofchain);
    f.put32(72, 0);
    for (int i = 0; i < 109; ++i) f.put32(76 + 4 * i, i == 0 ? f.fat : freesect);

    // Every FAT entry is marked free first and then each chain is linked; the FAT sector itself
    // gets the format's FAT-sector marker.
    for (std::uint32_t s = 0; s < ss / 4; ++s) f.put32(f.fat_entry(s), freesect);
    f.put32(f.fat_entry(f.fat), 0xFFFFFFFDu);
    for (std::size_t i = 0; i < f.dir.size(); ++i)
        f.put32(f.fat_entry(f.dir[i]), i + 1 < f.dir.size() ? f.dir[i + 1] : endofchain);
    f.put32(f.fat_entry(f.mini_fat), endofchain);
    f.put32(f.fat_entry(f.mini_stream), endofchain);
    // Linked in f.book order, so in version 3 the chain jumps from sector 5 forward to 10.
    for (std::size_t i = 0; i < f.book.size(); ++i)
        f.put32(f.fat_entry(f.book[i]), i + 1 < f.book.size() ? f.book[i + 1] : endofchain);

    // Unused directory entries.
    for (std::uint32_t i = 5; i < dir_sectors * ss / 128; ++i) {
        const std::size_t d = f.dir_entry(i);
        f.put32(d + 68, nostream);
        f.put32(d + 72, nostream);
        f.put32(d + 76, nostream);
    }
    // Names sort by length first: "Sub" < "Book" < "\5SummaryInformation".
    f.entry(0, u"Root Entry", 5, nostream, nostream, 1, f.mini_stream, 192);
    f.entry(1, u"Book", 2, 3, 2, nostream, f.book.front(), sample_file::book_size);
    // Summary starts at mini sector 0 and Inner at mini sector 2; Sub, a storage, has no data.
    f.entry(2, u"\005SummaryInformation", 2, nostream, nostream, nostream, 0, sample_file::summary_size);
    f.entry(3, u"Sub", 1, nostream, nostream, 4, 0, 0);
    f.entry(4, u"Inner", 2, nostream, nostream, nostream, 2, sample_file::inner_size);

    for (std::uint32_t m = 0; m < ss / 4; ++m) f.put32(f.mini_fat_entry(m), freesect);
    // Mini FAT chains: 0 to 1 to end for the summary, and 2 alone for Inner.
    f.put32(f.mini_fat_entry(0), 1);
    f.put32(f.mini_fat_entry(1), endofchain);
    f.put32(f.mini_fat_entry(2), endofchain);

    for (std::size_t i = 0; i < sample_file::book_size; ++i) f.data[f.book_pos(i)] = book_byte(i);
    for (std::size_t i = 0; i < sample_file::summary_size; ++i)
        f.data[f.mini_pos(static_cast<std::uint32_t>(i / 64), i % 64)] = summary_byte(i);
    for (std::size_t i = 0; i < sample_file::inner_size; ++i) f.data[f.mini_pos(2, i)] = inner_byte(i);
    return f;
}

// Once the memory lock bytes exist, lb stays set even if the open fails, so callers can still read
// what the medium holds.
HRESULT open_memory(const bytes& data, DWORD mode, com_ptr<ILockBytes>& lb, com_ptr<IStorage>& stg)
{
    const HRESULT hr = CreateILockBytesOnMemory(data.data(), data.size(), 0, lb.out());
    if (FAILED(hr)) return hr;
    return StgOpenStorageOnILockBytes(lb.get(), nullptr, mode, nullptr, 0, stg.out());
}

// Reads the whole medium at its current size, for byte-exact comparisons.
bytes contents_of(ILockBytes* lb)
{
    STATSTG st{};
    EXPECT_EQ(lb->Stat(&st, STATFLAG_NONAME), S_OK);
    bytes b(st.cbSize.QuadPart);
    ULONG got = 0;
    EXPECT_EQ(lb->ReadAt(ULARGE_INTEGER{0}, b.data(), static_cast<ULONG>(b.size()), &got), S_OK);
    EXPECT_EQ(got, b.size());
    return b;
}

// Seeks to 0 first, so the stream's earlier position does not matter.
bytes read_all(IStream* stm)
{
    STATSTG st{};
    EXPECT_EQ(stm->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stm->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr), S_OK);
    bytes b(st.cbSize.QuadPart);
    ULONG got = 0;
    EXPECT_EQ(stm->Read(b.data(), static_cast<ULONG>(b.size()), &got), S_OK);
    EXPECT_EQ(got, b.size());
    return b;
}

bytes read_stream(IStorage* stg, const wchar_t* name)
{
    com_ptr<IStream> stm;
    const HRESULT hr = stg->OpenStream(name, nullptr, read_excl, 0, stm.out());
    // The wide name is narrowed unit by unit just for the failure message.
    EXPECT_EQ(hr, S_OK) << "stream " << std::string(name, name + std::wcslen(name)).c_str();
    // Returns empty on failure so the caller's comparison fails too instead of reading through a
    // null stream.
    if (FAILED(hr)) return {};
    return read_all(stm.get());
}

void write_at(IStream* stm, std::int64_t pos, const bytes& b)
{
    ASSERT_EQ(stm->Seek(LARGE_INTEGER{pos}, STREAM_SEEK_SET, nullptr), S_OK);
    ULONG put = 0;
    ASSERT_EQ(stm->Write(b.data(), static_cast<ULONG>(b.size()), &put), S_OK);
    ASSERT_EQ(put, b.size());
}

// Linear congruential sequence, keeping bits 16 to 23 of each state as a byte; a seed always gives
// the same bytes, so expected data can be built again.
bytes noise(std::size_t n, std::uint32_t seed)
{
    bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        b[i] = static_cast<BYTE>(seed >> 16);
    }
    return b;
}

void write_in_pieces(IStream* stm, const bytes& data, std::size_t piece)
{
    for (std::size_t at = 0; at < data.size(); at += piece) {
        // The last piece may be shorter: 4095 in pieces of 4095 is one write, 300 in pieces of 7
        // ends with 6 bytes.
        const auto n = static_cast<ULONG>(std::min(piece, data.size() - at));
        ULONG put = 0;
        ASSERT_EQ(stm->Write(data.data() + at, n, &put), S_OK);
        ASSERT_EQ(put, n);
    }
}

// A scratch folder per test, removed afterwards.
class StorageFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Named after process and test, so concurrent runs and tests never share files; removed
        // first in case an aborted run left it behind.
        dir_ = std::filesystem::temp_directory_path() /
               ("tablyra-storage-" + std::to_string(::getpid()) + "-" + info->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    static void save(const std::string& p, const bytes& b)
    {
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    static bytes load(const std::string& p)
    {
        std::ifstream in(p, std::ios::binary);
        return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::filesystem::path dir_;
};

// ---- Reading files laid out by hand -------------------------------------

class ReadSample : public ::testing::TestWithParam<unsigned> {};

TEST_P(ReadSample, FindsEveryStreamWithItsBytesAndIgnoresLetterCase)
{
    const sample_file f = make_sample(GetParam());
    com_ptr<ILockBytes> lb;
    com_ptr<IStorage> root;
    ASSERT_EQ(open_memory(f.data, read_excl, lb, root), S_OK);

    EXPECT_EQ(read_stream(root.get(), L"Book"), pattern(sample_file::book_size, book_byte));
    // Lookup ignores letter case, and likewise for the \5 name below.
    EXPECT_EQ(read_stream(root.get(), L"bOOK"), pattern(sample_file::book_size, book_byte));
    EXPECT_EQ(read_stream(root.get(), L"\005summaryinformation"), pattern(sample_file::summary_size, summary_byte));

    com_ptr<IStorage> sub;
    ASSERT_EQ(root->OpenStorage(L"SUB", nullptr, read_excl, nullptr, 0, sub.out()), S_OK);
    EXPECT_EQ(read_stream(sub.get(), L"Inner"), pattern(sample_file::inner_size, inner_byte));

    com_ptr<IStream> missing;
    // Names are found only among a storage's own children: Inner lives in Sub, and Sub is a
    // storage, not a stream.
    EXPECT_EQ(root->OpenStream(L"Inner", nullptr, read_excl, 0, missing.out()), STG_E_FILENOTFOUND);
    EXPECT_EQ(root->OpenStream(L"Sub", nullptr, read_excl, 0, missing.out()), STG_E_FILENOTFOUND);
    // Failed opens leave the out pointer null.
    EXPECT_EQ(missing.get(), nullptr);
}

TEST_P(ReadSample, EnumeratesTheChildrenOfEachStorage)
{
    const sample_file f = make_sample(GetParam());
    com_ptr<ILockBytes> lb;
    com_ptr<IStorage> root;
    ASSERT_EQ(open_memory(f.data, read_excl, lb, root), S_OK);
    com_ptr<IEnumSTATSTG> list;
    ASSERT_EQ(root->EnumElements(0, nullptr, 0, list.out()), S_OK);
    std::map<std::wstring, std::pair<DWORD, ULONGLONG>> seen;
    STATSTG st{};
    ULONG fetched = 0;
    // Only the root's direct children are listed, so Inner does not appear; a storage reports size
    // 0.
    while (list->Next(1, &st, &fetched) == S_OK) {
        ASSERT_EQ(fetched, 1u);
        seen[st.pwcsName] = {st.type, st.cbSize.QuadPart};
        // The caller owns each returned name and frees it.
        CoTaskMemFree(st.pwcsName);
    }
    const std::map<std::wstring, std::pair<DWORD, ULONGLONG>> expected{
        {L"Book", {STGTY_STREAM, sample_file::book_size}},
        {L"\005SummaryInformation", {STGTY_STREAM, sample_file::summary_size}},
        {L"Sub", {STGTY_STORAGE, 0}}};
    EXPECT_EQ(seen, expected);
}

INSTANTIATE_TEST_SUITE_P(Versions, ReadSample, ::testing::Values(3u, 4u));

TEST(ReadOddFiles, AcceptsWhatOtherWritersLeave)
{
    // Garbage in the high half of a version 3 size, and a file whose last
    // sector is cut short after the stream's last byte.
    sample_file f = make_sample(3);
    // Writes the high half of Book's size, which a version 3 reader must ignore.
    f.put32(f.dir_entry(1) + 124, 0xDEADBEEF);
    // Book's last sector holds 5000 % 512 = 392 bytes, leaving 120 unused; cutting 50 keeps every
    // stream byte.
    const std::size_t unused_tail = 512 - (sample_file::book_size % 512);
    // The last Book sector is also the file's last, so the cut falls inside it.
    ASSERT_EQ(f.sector_pos(f.book.back()) + 512, f.data.size());
    ASSERT_GT(unused_tail, 50u);
    f.data.resize(f.data.size() - 50);
    com_ptr<ILockBytes> lb;
    com_ptr<IStorage> root;
    ASSERT_EQ(open_memory(f.data, read_excl, lb, root), S_OK);
    EXPECT_EQ(read_stream(root.get(), L"Book"), pattern(sample_file::book_size, book_byte));
}

// ---- Damaged files ----------------------------------------------------

struct damage {
    const char* what;
    void (*apply)(sample_file&);
    HRESULT expected;
};

// Each case damages one thing in a version 3 sample. The loop cases link book[3] back to book[1];
// the sibling case gives Sub a left link to Book, its own parent; the shared-mini-sector case
// starts Inner at mini sector 1, which is already the summary's. A file without the signature is
// reported as STG_E_FILEALREADYEXISTS, not as corrupt.
const damage damages[] = {
    {"not a compound file", [](sample_file& f) { f.data[0] = 'P'; }, STG_E_FILEALREADYEXISTS},
    {"shorter than a header", [](sample_file& f) { f.data.resize(300); }, STG_E_FILEALREADYEXISTS},
    {"byte order", [](sample_file& f) { f.put16(28, 0xFEFF); }, STG_E_INVALIDHEADER},
    {"sector size of the other version", [](sample_file& f) { f.put16(30, 12); }, STG_E_INVALIDHEADER},
    {"mini sector size", [](sample_file& f) { f.put16(32, 7); }, STG_E_INVALIDHEADER},
    {"FAT sector count lies", [](sample_file& f) { f.put32(44, 0xFFFFFFF0u); }, STG_E_DOCFILECORRUPT},
    {"FAT sector outside the file", [](sample_file& f) { f.put32(76, 9999); }, STG_E_DOCFILECORRUPT},
    {"DIFAT chain through the FAT sector",
     [](sample_file& f) {
         // 110 FAT sectors exceed the 109 header slots, so a DIFAT chain is required, and its
         // first sector is set to the FAT sector.
         f.put32(44, 110);
         f.put32(68, f.fat);
     },
     STG_E_DOCFILECORRUPT},
    {"directory outside the file", [](sample_file& f) { f.put32(48, 70000); }, STG_E_DOCFILECORRUPT},
    {"directory chain loops", [](sample_file& f) { f.put32(f.fat_entry(f.dir.back()), f.dir.front()); },
     STG_E_DOCFILECORRUPT},
    {"stream chain loops", [](sample_file& f) { f.put32(f.fat_entry(f.book[3]), f.book[1]); },
     STG_E_DOCFILECORRUPT},
    {"stream chain leaves the file", [](sample_file& f) { f.put32(f.fat_entry(f.book[2]), 5000); },
     STG_E_DOCFILECORRUPT},
    {"stream chain ends early", [](sample_file& f) { f.put32(f.fat_entry(f.book[2]), endofchain); },
     STG_E_DOCFILECORRUPT},
    {"stream chain runs into free sectors", [](sample_file& f) { f.put32(f.fat_entry(f.book[2]), freesect); },
     STG_E_DOCFILECORRUPT},
    {"stream chain runs through the FAT", [](sample_file& f) { f.put32(f.fat_entry(f.book[2]), f.fat); },
     STG_E_DOCFILECORRUPT},
    {"stream starts in the directory", [](sample_file& f) { f.put32(f.dir_entry(1) + 116, f.dir.front()); },
     STG_E_DOCFILECORRUPT},
    {"stream size lies", [](sample_file& f) { f.put32(f.dir_entry(1) + 120, 1000000); }, STG_E_DOCFILECORRUPT},
    {"child outside the directory", [](sample_file& f) { f.put32(f.dir_entry(0) + 76, 500); },
     STG_E_DOCFILECORRUPT},
    {"sibling points back up the tree", [](sample_file& f) { f.put32(f.dir_entry(3) + 68, 1); },
     STG_E_DOCFILECORRUPT},
    {"entry refers to the root", [](sample_file& f) { f.put32(f.dir_entry(4) + 72, 0); }, STG_E_DOCFILECORRUPT},
    {"unknown entry type", [](sample_file& f) { f.data[f.dir_entry(1) + 66] = 7; }, STG_E_DOCFILECORRUPT},
    {"root is not a root", [](sample_file& f) { f.data[f.dir_entry(0) + 66] = 1; }, STG_E_DOCFILECORRUPT},
    {"name longer than its field", [](sample_file& f) { f.put16(f.dir_entry(1) + 64, 200); },
     STG_E_DOCFILECORRUPT},
    {"mini chain loops", [](sample_file& f) { f.put32(f.mini_fat_entry(0), 0); }, STG_E_DOCFILECORRUPT},
    {"mini sector beyond the mini stream", [](sample_file& f) { f.put32(f.mini_fat_entry(0), 50); },
     STG_E_DOCFILECORRUPT},
    {"two streams share a mini sector", [](sample_file& f) { f.put32(f.dir_entry(4) + 116, 1); },
     STG_E_DOCFILECORRUPT},
    {"mini stream outside the file", [](sample_file& f) { f.put32(f.dir_entry(0) + 116, 7777); },
     STG_E_DOCFILECORRUPT},
    {"mini stream size lies", [](sample_file& f) { f.put32(f.dir_entry(0) + 120, 0x10000000); },
     STG_E_DOCFILECORRUPT},
};

class DamagedFile : public ::testing::TestWithParam<damage> {};

TEST_P(DamagedFile, IsRefusedWithAReportableError)
{
    sample_file f = make_sample(3);
    GetParam().apply(f);
    // Both modes must refuse; the write mode shows that nothing is repaired or rewritten on the
    // way out.
    for (const DWORD mode : {read_excl, rw_excl}) {
        com_ptr<ILockBytes> lb;
        com_ptr<IStorage> root;
        EXPECT_EQ(open_memory(f.data, mode, lb, root), GetParam().expected) << GetParam().what;
        EXPECT_EQ(root.get(), nullptr);
        // A refused file is left exactly as it was.
        EXPECT_EQ(contents_of(lb.get()), f.data);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedFile, ::testing::ValuesIn(damages));

TEST(DamagedFile, HugeVersion4SizeIsRefused)
{
    sample_file f = make_sample(4);
    // Version 4 uses all 64 bits of the size, so this high half claims far more than the file
    // holds.
    f.put32(f.dir_entry(1) + 124, 0x7FFFFFFF);
    com_ptr<ILockBytes> lb;
    com_ptr<IStorage> root;
    EXPECT_EQ(open_memory(f.data, read_excl, lb, root), STG_E_DOCFILECORRUPT);
}

// ---- In-place rewrites --------------------------------------------------

class InPlace : public ::testing::TestWithParam<unsigned> {};

TEST_P(InPlace, ChangesExactlyTheStreamBytesWritten)
{
    const sample_file f = make_sample(GetParam());
    com_ptr<ILockBytes> lb;
    {
        com_ptr<IStorage> root;
        ASSERT_EQ(open_memory(f.data, rw_excl, lb, root), S_OK);
        com_ptr<IStream> book, summary;
        ASSERT_EQ(root->OpenStream(L"Book", nullptr, rw_excl, 0, book.out()), S_OK);
        ASSERT_EQ(root->OpenStream(L"\005SummaryInformation", nullptr, rw_excl, 0, summary.out()), S_OK);
        // Across sector boundaries, including where the chain jumps back.
        const std::size_t jump = (f.book.size() / 2) * f.sector_size();
        write_at(book.get(), static_cast<std::int64_t>(jump - 3), bytes(7, 0xEE));
        // In version 3, bytes 1020 to 1029 cross the 1024 boundary between book[1] (sector 8) and
        // book[2] (sector 7).
        write_at(book.get(), 1020, bytes(10, 0xAB));
        // The last two bytes, so the stream size stays 5000.
        write_at(book.get(), sample_file::book_size - 2, bytes(2, 0xCD));
        // Across a mini-sector boundary.
        write_at(summary.get(), 60, bytes(8, 0x11));
        ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    }
    // The expected file is the sample with only the written bytes changed, placed through book_pos
    // and mini_pos; any other changed byte, header and tables included, fails the comparison.
    bytes expected = f.data;
    const std::size_t jump = (f.book.size() / 2) * f.sector_size();
    for (std::size_t i = 0; i < 7; ++i) expected[f.book_pos(jump - 3 + i)] = 0xEE;
    for (std::size_t i = 0; i < 10; ++i) expected[f.book_pos(1020 + i)] = 0xAB;
    for (std::size_t i = 0; i < 2; ++i) expected[f.book_pos(sample_file::book_size - 2 + i)] = 0xCD;
    for (std::size_t i = 60; i < 68; ++i) expected[f.mini_pos(static_cast<std::uint32_t>(i / 64), i % 64)] = 0x11;
    EXPECT_EQ(contents_of(lb.get()), expected);
}

TEST_P(InPlace, LayoutChangeKeepsTheVersionAndEveryOtherStream)
{
    const sample_file f = make_sample(GetParam());
    com_ptr<ILockBytes> lb;
    {
        com_ptr<IStorage> root;
        ASSERT_EQ(open_memory(f.data, rw_excl, lb, root), S_OK);
        com_ptr<IStorage> sub;
        ASSERT_EQ(root->OpenStorage(L"Sub", nullptr, rw_excl, nullptr, 0, sub.out()), S_OK);
        com_ptr<IStream> added;
        // 6000 bytes is above the 4096 cut-off, so the new stream needs regular sectors and the
        // layout has to grow.
        ASSERT_EQ(sub->CreateStream(L"Added", rw_excl, 0, 0, added.out()), S_OK);
        write_in_pieces(added.get(), noise(6000, 12), 600);
        ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    }
    const bytes after = contents_of(lb.get());
    ASSERT_GE(after.size(), 512u);
    // Byte 26 is the major version: the rewrite keeps the version the file was opened with.
    EXPECT_EQ(after[26], GetParam());
    com_ptr<IStorage> root;
    com_ptr<ILockBytes> copy;
    ASSERT_EQ(open_memory(after, read_excl, copy, root), S_OK);
    EXPECT_EQ(read_stream(root.get(), L"Book"), pattern(sample_file::book_size, book_byte));
    EXPECT_EQ(read_stream(root.get(), L"\005SummaryInformation"), pattern(sample_file::summary_size, summary_byte));
    com_ptr<IStorage> sub;
    ASSERT_EQ(root->OpenStorage(L"Sub", nullptr, read_excl, nullptr, 0, sub.out()), S_OK);
    EXPECT_EQ(read_stream(sub.get(), L"Inner"), pattern(sample_file::inner_size, inner_byte));
    EXPECT_EQ(read_stream(sub.get(), L"Added"), noise(6000, 12));
}

INSTANTIATE_TEST_SUITE_P(Versions, InPlace, ::testing::Values(3u, 4u));

TEST(StreamAccess, SeekReadAndModesBehaveAsDocumented)
{
    const sample_file f = make_sample(3);
    com_ptr<ILockBytes> lb;
    com_ptr<IStorage> root;
    ASSERT_EQ(open_memory(f.data, read_excl, lb, root), S_OK);
    com_ptr<IStream> book;
    ASSERT_EQ(root->OpenStream(L"Book", nullptr, read_excl, 0, book.out()), S_OK);

    struct seek_case {
        std::int64_t move;
        DWORD origin;
        HRESULT hr;
        std::uint64_t position;
    };
    // Traced: set 100; back 10 to 90; back 91 would reach -1 and fails, staying at 90; end gives
    // 5000; 5000 back from end gives 0; set -1 fails at 0; set 6000 past the end is allowed;
    // origin 7 is invalid and the position stays 6000.
    const seek_case cases[] = {
        {100, STREAM_SEEK_SET, S_OK, 100},  {-10, STREAM_SEEK_CUR, S_OK, 90},
        {-91, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, 90}, {0, STREAM_SEEK_END, S_OK, 5000},
        {-5000, STREAM_SEEK_END, S_OK, 0},  {-1, STREAM_SEEK_SET, STG_E_INVALIDFUNCTION, 0},
        {6000, STREAM_SEEK_SET, S_OK, 6000}, {0, 7, STG_E_INVALIDFUNCTION, 6000},
    };
    for (const seek_case& c : cases) {
        ULARGE_INTEGER now{12345};
        EXPECT_EQ(book->Seek(LARGE_INTEGER{c.move}, c.origin, &now), c.hr) << c.move << " from " << c.origin;
        // The position is read back by a separate seek, so each case also shows where a failed
        // seek left it.
        EXPECT_EQ(book->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &now), S_OK);
        EXPECT_EQ(now.QuadPart, c.position) << c.move << " from " << c.origin;
    }
    // Past the end: nothing to read, and no error.
    BYTE buffer[16];
    ULONG got = 99;
    // The position is 6000, beyond the 5000-byte end.
    EXPECT_EQ(book->Read(buffer, sizeof buffer, &got), S_OK);
    EXPECT_EQ(got, 0u);
    ASSERT_EQ(book->Seek(LARGE_INTEGER{4990}, STREAM_SEEK_SET, nullptr), S_OK);
    // From 4990 only 10 bytes remain, so a 16-byte read returns 10.
    EXPECT_EQ(book->Read(buffer, sizeof buffer, &got), S_OK);
    EXPECT_EQ(got, 10u);
    EXPECT_EQ(buffer[0], book_byte(4990));

    // Read-only storage: no writing, no growing, no new streams.
    EXPECT_EQ(book->Write(buffer, 1, &got), STG_E_ACCESSDENIED);
    EXPECT_EQ(book->SetSize(ULARGE_INTEGER{10}), STG_E_ACCESSDENIED);
    com_ptr<IStream> other;
    // A read-only root refuses write-mode opens and creation even of elements it holds.
    EXPECT_EQ(root->OpenStream(L"Book", nullptr, rw_excl, 0, other.out()), STG_E_ACCESSDENIED);
    EXPECT_EQ(root->CreateStream(L"New", rw_excl, 0, 0, other.out()), STG_E_ACCESSDENIED);
    // Elements open only exclusively, as on Windows.
    EXPECT_EQ(root->OpenStream(L"Book", nullptr, STGM_READ | STGM_SHARE_DENY_NONE, 0, other.out()),
              STG_E_INVALIDFLAG);
    // The read-only session leaves the medium byte for byte as it was.
    EXPECT_EQ(contents_of(lb.get()), f.data);
}

// ---- New files ------------------------------------------------------------

std::uint32_t fnv1a(const bytes& b)
{
    // 32-bit FNV-1a, the same loop the Python script runs, so both sides print the same hash.
    std::uint32_t h = 2166136261u;
    for (const BYTE c : b) h = (h ^ c) * 16777619u;
    return h;
}

// Asks xlrd's compound-document reader for each stream's length and hash.
std::string independent_view(const std::string& path, const std::vector<std::string>& names)
{
    // Names arrive with '#' in place of \5 since they pass through the command line; the hash is
    // masked to 32 bits to match unsigned wraparound; each line is name, length and hash, as
    // expected_view writes it.
    std::string script =
        "import sys, xlrd.compdoc as c\n"
        "doc = c.CompDoc(open(sys.argv[1], 'rb').read(), logfile=sys.stderr)\n"
        "for name in sys.argv[2:]:\n"
        "    data = doc.get_named_stream(name.replace('#', '\\x05'))\n"
        "    h = 2166136261\n"
        "    for b in data: h = ((h ^ b) * 16777619) & 0xFFFFFFFF\n"
        "    print(name, len(data), h)\n";
    const std::string script_path = path + ".py";
    {
        std::ofstream out(script_path);
        out << script;
    }
    // Names are single-quoted for the shell; stderr is merged so any complaint from the reader
    // lands in the compared text and fails the test.
    std::string command = "/usr/bin/python3 " + script_path + " " + path;
    for (const std::string& n : names) command += " '" + n + "'";
    command += " 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    // This text never equals an expected view, so the comparison fails.
    if (!pipe) return "cannot run python";
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) output += line;
    ::pclose(pipe);
    return output;
}

std::string expected_view(const std::vector<std::pair<std::string, bytes>>& streams)
{
    std::string out;
    for (const auto& [name, data] : streams)
        out += name + " " + std::to_string(data.size()) + " " + std::to_string(fnv1a(data)) + "\n";
    return out;
}

TEST_F(StorageFiles, NewFileIsReadBackByOurselvesAndByAnIndependentReader)
{
    // 8 MB needs more than 109 FAT sectors, so the DIFAT is used too.
    const bytes workbook = noise(8 * 1024 * 1024 + 77, 1);
    // 300 and 4095 stay below the 4096 cut-off, while Inner's 5000 is above it.
    const bytes summary = noise(300, 2);
    const bytes document = noise(4095, 3);
    const bytes inner = noise(5000, 4);
    const std::string p = path("new.xls");
    // Stored with SetClass and compared after reopening.
    const CLSID excel = {0x00020820, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    {
        com_ptr<IStorage> root;
        ASSERT_EQ(StgCreateDocfile(p.c_str(), rw_excl | STGM_CREATE, 0, root.out()), S_OK);
        ASSERT_EQ(root->SetClass(excel), S_OK);
        com_ptr<IStream> wb, si, dsi, in;
        com_ptr<IStorage> sub;
        ASSERT_EQ(root->CreateStream(L"Workbook", rw_excl, 0, 0, wb.out()), S_OK);
        ASSERT_EQ(root->CreateStream(L"\005SummaryInformation", rw_excl, 0, 0, si.out()), S_OK);
        ASSERT_EQ(root->CreateStream(L"\005DocumentSummaryInformation", rw_excl, 0, 0, dsi.out()), S_OK);
        ASSERT_EQ(root->CreateStorage(L"Sub", rw_excl, 0, 0, sub.out()), S_OK);
        ASSERT_EQ(sub->CreateStream(L"Inner", rw_excl, 0, 0, in.out()), S_OK);
        // Interleaved, as a writer filling several streams at once would.
        write_in_pieces(si.get(), summary, 7);
        // Workbook is written in two phases with different piece sizes, with Inner written in
        // between.
        write_in_pieces(wb.get(), bytes(workbook.begin(), workbook.begin() + 100000), 1000);
        write_in_pieces(in.get(), inner, 333);
        write_in_pieces(wb.get(), bytes(workbook.begin() + 100000, workbook.end()), 65536);
        write_in_pieces(dsi.get(), document, 4095);
        ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    }
    EXPECT_EQ(StgIsStorageFile(p.c_str()), S_OK);

    com_ptr<IStorage> root;
    ASSERT_EQ(StgOpenStorage(p.c_str(), nullptr, read_excl, nullptr, 0, root.out()), S_OK);
    EXPECT_EQ(read_stream(root.get(), L"Workbook"), workbook);
    EXPECT_EQ(read_stream(root.get(), L"\005SummaryInformation"), summary);
    EXPECT_EQ(read_stream(root.get(), L"\005DocumentSummaryInformation"), document);
    STATSTG st{};
    ASSERT_EQ(root->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_TRUE(st.clsid == excel);
    // STATFLAG_NONAME means no name is returned.
    EXPECT_EQ(st.pwcsName, nullptr);

    EXPECT_EQ(independent_view(p, {"Workbook", "#SummaryInformation", "#DocumentSummaryInformation", "Sub/Inner"}),
              expected_view({{"Workbook", workbook},
                             {"#SummaryInformation", summary},
                             {"#DocumentSummaryInformation", document},
                             {"Sub/Inner", inner}}));
    // Version 3, 512-byte sectors, as the old readers expect.
    const bytes head = load(p);
    ASSERT_GE(head.size(), 512u);
    EXPECT_EQ(head[26], 3);
    EXPECT_EQ(head[30], 9);
    // The file is a whole number of 512-byte sectors.
    EXPECT_EQ(head.size() % 512, 0u);
}

TEST_F(StorageFiles, ReadsAndPatchesAWorkbookAnotherProgramWrote)
{
    // A workbook saved by MS Excel, shipped with the independent reader.
    const std::string original = "/usr/share/doc/python3-xlrd/examples/namesdemo.xls";
    if (!std::filesystem::exists(original)) GTEST_SKIP() << original << " (python3-xlrd) is not installed";
    const std::string p = path("excel.xls");
    std::filesystem::copy_file(original, p);
    const bytes before = load(p);

    std::vector<std::pair<std::string, bytes>> streams;
    {
        com_ptr<IStorage> root;
        // Opened for shared reading; the writing session comes later.
        ASSERT_EQ(StgOpenStorage(p.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, root.out()), S_OK);
        com_ptr<IEnumSTATSTG> list;
        ASSERT_EQ(root->EnumElements(0, nullptr, 0, list.out()), S_OK);
        STATSTG st{};
        // Each element is read while enumerating; \5 becomes '#' to match the names the script
        // accepts.
        while (list->Next(1, &st, nullptr) == S_OK) {
            const std::wstring name = st.pwcsName;
            CoTaskMemFree(st.pwcsName);
            std::string narrow(name.begin(), name.end());
            if (!narrow.empty() && narrow[0] == '\005') narrow[0] = '#';
            streams.emplace_back(narrow, read_stream(root.get(), name.c_str()));
        }
    }
    std::vector<std::string> names;
    for (const auto& s : streams) names.push_back(s.first);
    // The workbook has exactly these three root streams, enumerated in this order.
    ASSERT_EQ(names, (std::vector<std::string>{"Workbook", "#SummaryInformation", "#DocumentSummaryInformation"}));
    EXPECT_EQ(independent_view(p, names), expected_view(streams));

    // Patched in place: only the bytes written change in the file.
    {
        com_ptr<IStorage> root;
        ASSERT_EQ(StgOpenStorage(p.c_str(), nullptr, rw_excl, nullptr, 0, root.out()), S_OK);
        com_ptr<IStream> wb;
        ASSERT_EQ(root->OpenStream(L"Workbook", nullptr, rw_excl, 0, wb.out()), S_OK);
        // Bytes 510 to 513 of the stream straddle its 512-byte mark.
        write_at(wb.get(), 510, bytes(4, 0xA5));
        write_at(wb.get(), 12000, bytes(4, 0x5A));
        ASSERT_EQ(wb->Commit(STGC_DEFAULT), S_OK);
    }
    bytes& workbook = streams[0].second;
    std::fill(workbook.begin() + 510, workbook.begin() + 514, 0xA5);
    std::fill(workbook.begin() + 12000, workbook.begin() + 12004, 0x5A);
    EXPECT_EQ(independent_view(p, names), expected_view(streams));
    const bytes after = load(p);
    ASSERT_EQ(after.size(), before.size());
    std::size_t changed = 0;
    for (std::size_t i = 0; i < after.size(); ++i) changed += after[i] != before[i];
    // Eight bytes were written, so at most eight file bytes may differ; more would mean the
    // header, tables or other data were rewritten. At least one must differ to show the writes
    // reached the file.
    EXPECT_LE(changed, 8u);
    EXPECT_GT(changed, 0u);
}

TEST_F(StorageFiles, StreamsGrowAndShrinkAcrossTheMiniStreamCutOff)
{
    const std::string p = path("resize.cfb");
    const bytes big = noise(10000, 5);
    const bytes small = noise(1000, 6);
    {
        com_ptr<IStorage> root;
        ASSERT_EQ(StgCreateDocfile(p.c_str(), rw_excl, 0, root.out()), S_OK);
        com_ptr<IStream> a, b;
        ASSERT_EQ(root->CreateStream(L"Big", rw_excl, 0, 0, a.out()), S_OK);
        ASSERT_EQ(root->CreateStream(L"Small", rw_excl, 0, 0, b.out()), S_OK);
        // Big's 10000 bytes are above the 4096 cut-off and Small's 1000 below it.
        write_in_pieces(a.get(), big, 1000);
        write_in_pieces(b.get(), small, 1000);
        ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    }
    // Reopened: the big one shrinks into the mini stream, the small one grows
    // out of it with a gap that must read as zeros, and a stream is added.
    {
        com_ptr<IStorage> root;
        ASSERT_EQ(StgOpenStorage(p.c_str(), nullptr, rw_excl, nullptr, 0, root.out()), S_OK);
        com_ptr<IStream> a, b, c;
        ASSERT_EQ(root->OpenStream(L"big", nullptr, rw_excl, 0, a.out()), S_OK);
        ASSERT_EQ(root->OpenStream(L"SMALL", nullptr, rw_excl, 0, b.out()), S_OK);
        // Shrinking to 100 bytes takes Big below the cut-off.
        ASSERT_EQ(a->SetSize(ULARGE_INTEGER{100}), S_OK);
        // Writing at 6000 grows Small to 6003 bytes, past the cut-off, and leaves bytes 1000 to
        // 5999 unwritten.
        write_at(b.get(), 6000, bytes(3, 0x77));
        ASSERT_EQ(root->CreateStream(L"Added", rw_excl, 0, 0, c.out()), S_OK);
        // Added is written 10 bytes at a time into the mini stream.
        write_in_pieces(c.get(), small, 10);
        ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    }
    bytes grown = small;
    grown.resize(6000, 0);
    grown.insert(grown.end(), 3, 0x77);
    com_ptr<IStorage> root;
    ASSERT_EQ(StgOpenStorage(p.c_str(), nullptr, read_excl, nullptr, 0, root.out()), S_OK);
    EXPECT_EQ(read_stream(root.get(), L"Big"), bytes(big.begin(), big.begin() + 100));
    EXPECT_EQ(read_stream(root.get(), L"Small"), grown);
    EXPECT_EQ(read_stream(root.get(), L"Added"), small);
    EXPECT_EQ(independent_view(p, {"Big", "Small", "Added"}),
              expected_view({{"Big", bytes(big.begin(), big.begin() + 100)}, {"Small", grown}, {"Added", small}}));
}

TEST_F(StorageFiles, ReleaseWritesWhatCommitWouldHave)
{
    // Small streams wait in memory for the mini stream: bytes rewritten after
    // a commit, and everything left at the final release, must still land.
    const std::string p = path("release.cfb");
    const bytes small = noise(500, 10);
    bytes big = noise(9000, 11);
    {
        com_ptr<IStorage> root;
        ASSERT_EQ(StgCreateDocfile(p.c_str(), rw_excl, 0, root.out()), S_OK);
        com_ptr<IStream> s, b;
        ASSERT_EQ(root->CreateStream(L"Small", rw_excl, 0, 0, s.out()), S_OK);
        ASSERT_EQ(root->CreateStream(L"Big", rw_excl, 0, 0, b.out()), S_OK);
        // Small stays below the cut-off; Big, at 9000, goes to regular sectors.
        write_in_pieces(s.get(), small, 100);
        write_in_pieces(b.get(), big, 1000);
        ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
        // Written after the commit and never committed; only the releases at the end of the block
        // can store them.
        write_at(s.get(), 10, bytes(5, 0x99));
        write_at(b.get(), 8999, bytes(1, 0x98));
    }
    big.back() = 0x98;
    bytes expected = small;
    std::fill(expected.begin() + 10, expected.begin() + 15, 0x99);
    com_ptr<IStorage> root;
    ASSERT_EQ(StgOpenStorage(p.c_str(), nullptr, read_excl, nullptr, 0, root.out()), S_OK);
    EXPECT_EQ(read_stream(root.get(), L"Small"), expected);
    EXPECT_EQ(read_stream(root.get(), L"Big"), big);
}

TEST_F(StorageFiles, NamesAreCheckedAndComparedWithoutLetterCase)
{
    const std::string p = path("names.cfb");
    com_ptr<IStorage> root;
    ASSERT_EQ(StgCreateDocfile(p.c_str(), rw_excl, 0, root.out()), S_OK);
    com_ptr<IStream> s;
    ASSERT_EQ(root->CreateStream(L"\u00C4rger", rw_excl, 0, 0, s.out()), S_OK);
    write_in_pieces(s.get(), bytes{1, 2, 3}, 3);
    // The two names differ only in case, including the non-ASCII first letter, so the second
    // create is refused.
    EXPECT_EQ(root->CreateStream(L"\u00E4RGER", rw_excl, 0, 0, s.out()), STG_E_FILEALREADYEXISTS);
    // STGM_CREATE replaces an existing stream by an empty one.
    ASSERT_EQ(root->CreateStream(L"\u00E4rger", rw_excl | STGM_CREATE, 0, 0, s.out()), S_OK);
    STATSTG st{};
    ASSERT_EQ(s->Stat(&st, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(st.cbSize.QuadPart, 0u);
    // The stored name keeps the spelling of the first create, not the one given with STGM_CREATE.
    EXPECT_STREQ(st.pwcsName, L"\u00C4rger");
    CoTaskMemFree(st.pwcsName);

    // Empty, the four characters the format forbids, and 34 units, over the limit.
    const wchar_t* bad[] = {L"", L"a/b", L"a\\b", L"a:b", L"a!b", L"0123456789012345678901234567890123"};
    for (const wchar_t* name : bad) EXPECT_EQ(root->CreateStream(name, rw_excl, 0, 0, s.out()), STG_E_INVALIDNAME);
    // 31 units is the most a name may have; a character beyond the BMP takes two.
    EXPECT_EQ(root->CreateStream(L"0123456789012345678901234567890", rw_excl, 0, 0, s.out()), S_OK);
    // 30 digits plus the emoji is 32 UTF-16 units, over 31, even though it is 31 wchar_t where
    // wchar_t is 32 bits.
    EXPECT_EQ(root->CreateStream(L"012345678901234567890123456789\U0001F600", rw_excl, 0, 0, s.out()),
              STG_E_INVALIDNAME);
    // 6 + 2 = 8 units.
    EXPECT_EQ(root->CreateStream(L"Emoji \U0001F600", rw_excl, 0, 0, s.out()), S_OK);
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    // Both are released before reopening, since an open element keeps the exclusive lock.
    root.release();
    s.release();
    ASSERT_EQ(StgOpenStorage(p.c_str(), nullptr, read_excl, nullptr, 0, root.out()), S_OK);
    // Case-insensitive lookup still works with a surrogate pair in the name.
    EXPECT_EQ(root->OpenStream(L"EMOJI \U0001F600", nullptr, read_excl, 0, s.out()), S_OK);
    EXPECT_EQ(root->OpenStream(L"0123456789012345678901234567890", nullptr, read_excl, 0, s.out()), S_OK);
}

// ---- Files, locks and errors ---------------------------------------------

TEST_F(StorageFiles, OpeningReportsTheWindowsErrors)
{
    com_ptr<IStorage> root;
    EXPECT_EQ(StgOpenStorage(path("missing.xls").c_str(), nullptr, rw_excl, nullptr, 0, root.out()),
              STG_E_FILENOTFOUND);
    EXPECT_EQ(StgOpenStorage(path("no/such/dir.xls").c_str(), nullptr, rw_excl, nullptr, 0, root.out()),
              STG_E_PATHNOTFOUND);
    // 2000 bytes of text: longer than a header but not a compound file.
    save(path("text.xls"), bytes(2000, 'x'));
    EXPECT_EQ(StgOpenStorage(path("text.xls").c_str(), nullptr, rw_excl, nullptr, 0, root.out()),
              STG_E_FILEALREADYEXISTS);
    // A readable file that is not a compound file gives S_FALSE rather than an error.
    EXPECT_EQ(StgIsStorageFile(path("text.xls").c_str()), S_FALSE);
    // A folder cannot be opened as a storage.
    EXPECT_EQ(StgOpenStorage(dir_.c_str(), nullptr, read_excl, nullptr, 0, root.out()), STG_E_ACCESSDENIED);
    // Direct-mode writers must be exclusive; transactions do not exist here.
    EXPECT_EQ(StgOpenStorage(path("text.xls").c_str(), nullptr, STGM_READWRITE | STGM_SHARE_DENY_WRITE, nullptr, 0,
                             root.out()),
              STG_E_INVALIDFLAG);
    EXPECT_EQ(StgOpenStorage(path("text.xls").c_str(), nullptr, read_excl | STGM_TRANSACTED, nullptr, 0, root.out()),
              STG_E_INVALIDFLAG);
    // Creating over an existing file needs STGM_CREATE.
    EXPECT_EQ(StgCreateDocfile(path("text.xls").c_str(), rw_excl, 0, root.out()), STG_E_FILEALREADYEXISTS);
    // The refused create left the file untouched.
    EXPECT_EQ(load(path("text.xls")), bytes(2000, 'x'));
    EXPECT_EQ(StgCreateDocfile(path("text.xls").c_str(), rw_excl | STGM_CREATE, 0, root.out()), S_OK);
    EXPECT_EQ(root.get() != nullptr, true);
    // Wide paths reach the same file.
    root.release();
    // A '/' separator in a wide path reaches the same file.
    const std::wstring wide(dir_.wstring() + L"/text.xls");
    EXPECT_EQ(StgOpenStorage(wide.c_str(), nullptr, read_excl, nullptr, 0, root.out()), S_OK);
}

TEST_F(StorageFiles, ExclusiveOpenKeepsOtherOpenersOut)
{
    const std::string p = path("locked.xls");
    save(p, make_sample(3).data);
    com_ptr<IStorage> first;
    ASSERT_EQ(StgOpenStorage(p.c_str(), nullptr, rw_excl, nullptr, 0, first.out()), S_OK);

    com_ptr<IStorage> second;
    // While one writer holds the file exclusively, every other open or create fails with
    // STG_E_SHAREVIOLATION and leaves second null.
    EXPECT_EQ(StgOpenStorage(p.c_str(), nullptr, rw_excl, nullptr, 0, second.out()), STG_E_SHAREVIOLATION);
    EXPECT_EQ(StgOpenStorage(p.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, second.out()),
              STG_E_SHAREVIOLATION);
    EXPECT_EQ(StgCreateDocfile(p.c_str(), rw_excl | STGM_CREATE, 0, second.out()), STG_E_SHAREVIOLATION);
    EXPECT_EQ(second.get(), nullptr);

    // Another process sees the lock too.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child asks for a shared flock without waiting; EWOULDBLOCK shows the parent holds a
    // conflicting lock on the file itself. _exit keeps the child from running the test framework's
    // teardown.
    if (child == 0) {
        const int fd = ::open(p.c_str(), O_RDONLY);
        const bool refused = fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::_exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // A stream keeps the file open (and locked) until it is released too.
    com_ptr<IStream> stream;
    ASSERT_EQ(first->OpenStream(L"Book", nullptr, rw_excl, 0, stream.out()), S_OK);
    // Releasing the storage while a stream is still held keeps the lock.
    first.release();
    EXPECT_EQ(StgOpenStorage(p.c_str(), nullptr, rw_excl, nullptr, 0, second.out()), STG_E_SHAREVIOLATION);
    stream.release();
    EXPECT_EQ(StgOpenStorage(p.c_str(), nullptr, rw_excl, nullptr, 0, second.out()), S_OK);
    second.release();

    // Readers that allow other readers share the file.
    com_ptr<IStorage> reader1, reader2;
    // Readers that deny only writers open side by side; a writer is then refused.
    const DWORD shared_read = STGM_READ | STGM_SHARE_DENY_WRITE;
    EXPECT_EQ(StgOpenStorage(p.c_str(), nullptr, shared_read, nullptr, 0, reader1.out()), S_OK);
    EXPECT_EQ(StgOpenStorage(p.c_str(), nullptr, shared_read, nullptr, 0, reader2.out()), S_OK);
    EXPECT_EQ(StgOpenStorage(p.c_str(), nullptr, rw_excl, nullptr, 0, second.out()), STG_E_SHAREVIOLATION);
}

TEST(FullMedium, WriteAndCommitReportIt)
{
    // Large stream: its sectors are written as it grows, so Write fails.
    {
        com_ptr<ILockBytes> lb;
        // Memory lock bytes given 20000 as the last argument; the test expects growth past it to
        // fail with STG_E_MEDIUMFULL.
        ASSERT_EQ(CreateILockBytesOnMemory(nullptr, 0, 20000, lb.out()), S_OK);
        com_ptr<IStorage> root;
        ASSERT_EQ(StgCreateDocfileOnILockBytes(lb.get(), rw_excl, 0, root.out()), S_OK);
        com_ptr<IStream> s;
        ASSERT_EQ(root->CreateStream(L"Workbook", rw_excl, 0, 0, s.out()), S_OK);
        const bytes data = noise(50000, 7);
        ULONG put = 0;
        // 50000 bytes is above the cut-off, so sectors are written during Write and the limit is
        // hit there.
        EXPECT_EQ(s->Write(data.data(), static_cast<ULONG>(data.size()), &put), STG_E_MEDIUMFULL);
        // Once the medium is full, both commits report it too.
        EXPECT_EQ(root->Commit(STGC_DEFAULT), STG_E_MEDIUMFULL);
        EXPECT_EQ(s->Commit(STGC_DEFAULT), STG_E_MEDIUMFULL);
    }
    // Small streams wait in memory: the tables do not fit at commit.
    {
        com_ptr<ILockBytes> lb;
        ASSERT_EQ(CreateILockBytesOnMemory(nullptr, 0, 1000, lb.out()), S_OK);
        com_ptr<IStorage> root;
        ASSERT_EQ(StgCreateDocfileOnILockBytes(lb.get(), rw_excl, 0, root.out()), S_OK);
        com_ptr<IStream> s;
        ASSERT_EQ(root->CreateStream(L"Small", rw_excl, 0, 0, s.out()), S_OK);
        const bytes data = noise(3000, 8);
        ULONG put = 0;
        // 3000 is below the cut-off, so Write only keeps the bytes in memory and succeeds; the
        // 1000-byte limit is hit when the commit lays out header, tables and mini stream.
        EXPECT_EQ(s->Write(data.data(), static_cast<ULONG>(data.size()), &put), S_OK);
        EXPECT_EQ(root->Commit(STGC_DEFAULT), STG_E_MEDIUMFULL);
    }
}

TEST_F(StorageFiles, FileSizeLimitIsReportedAsAFullMedium)
{
    // The process's file-size limit fails writes with EFBIG like a full disk.
    const std::string p = path("limited.xls");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With SIGXFSZ ignored, an over-limit write fails with EFBIG instead of killing the child.
        std::signal(SIGXFSZ, SIG_IGN);
        // A 64 KiB limit against 200000 bytes of data.
        const rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        IStorage* root = nullptr;
        // Separate exit codes tell which step failed: 2 for create, 3 for the stream, 4 for wrong
        // results.
        if (StgCreateDocfile(p.c_str(), rw_excl, 0, &root) != S_OK) ::_exit(2);
        IStream* s = nullptr;
        if (root->CreateStream(L"Workbook", rw_excl, 0, 0, &s) != S_OK) ::_exit(3);
        const bytes data = noise(200000, 9);
        ULONG put = 0;
        const HRESULT write = s->Write(data.data(), static_cast<ULONG>(data.size()), &put);
        const HRESULT commit = root->Commit(STGC_DEFAULT);
        s->Release();
        root->Release();
        ::_exit(write == STG_E_MEDIUMFULL && commit == STG_E_MEDIUMFULL ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
