// Compound files: reading files laid out by hand (not by our writer),
// refusing damaged ones, in-place rewrites, new files checked by an
// independent reader (xlrd's compound-document reader), and the failures a
// writer must learn of.
#include "xls/cfb/streams.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

// Markers the hand-made file writes: the end of a sector chain, a free FAT entry, and a directory
// link to no entry; the last two share one value.
constexpr std::uint32_t endofchain = 0xFFFFFFFEu;
constexpr std::uint32_t freesect = 0xFFFFFFFFu;
constexpr std::uint32_t nostream = 0xFFFFFFFFu;

// Each stream of the sample gets its own byte formula of the index, so bytes read from the wrong
// stream or offset show up as a mismatch.
std::uint8_t book_byte(std::size_t i) { return static_cast<std::uint8_t>(i * 7 + 3); }
std::uint8_t summary_byte(std::size_t i) { return static_cast<std::uint8_t>(i ^ 0x5A); }
std::uint8_t inner_byte(std::size_t i) { return static_cast<std::uint8_t>('A' + i % 26); }

// Fills n bytes with f(0) to f(n-1): the contents a sample stream is expected to hold.
bytes pattern(std::size_t n, std::uint8_t (*f)(std::size_t))
{
    bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = f(i);
    return b;
}

// A compound file written byte by byte from the format's description,
// independently of the writer under test. Root holds "Book" (5000 bytes, in
// regular sectors, chain not contiguous), "\5SummaryInformation" (100 bytes,
// mini stream) and the storage "Sub" with "Inner" (40 bytes, mini stream).
struct sample_file {
    bytes data;
    // Sector size as a power of two: 9 gives 512-byte sectors for version 3, 12 gives 4096 for
    // version 4.
    unsigned shift = 9;
    std::uint32_t fat = 0;
    std::vector<std::uint32_t> dir;
    std::uint32_t mini_fat = 0;
    std::uint32_t mini_stream = 0;
    // Sector numbers of "Book" in chain order, which is not file order.
    std::vector<std::uint32_t> book;
    static constexpr std::size_t book_size = 5000;
    static constexpr std::size_t summary_size = 100;
    static constexpr std::size_t inner_size = 40;

    std::size_t sector_size() const { return std::size_t{1} << shift; }
    // The header takes the first sector-sized block, so sector s starts one block later: with
    // shift 9, sector 0 is at 512 and sector 5 at 3072.
    std::size_t sector_pos(std::uint32_t s) const { return (std::size_t{s} + 1) << shift; }
    // Entries are four bytes in the file's one FAT sector, so this is valid only for s below
    // sector_size()/4, which is 128 in version 3.
    std::size_t fat_entry(std::uint32_t s) const { return sector_pos(fat) + 4 * s; }
    std::size_t dir_entry(std::uint32_t i) const
    {
        // Entries are 128 bytes, packed in order into the directory sectors: with 512-byte
        // sectors, entry 4 sits at offset 0 of the second directory sector.
        return sector_pos(dir[i * 128 / sector_size()]) + (i * 128) % sector_size();
    }
    std::size_t mini_fat_entry(std::uint32_t m) const { return sector_pos(mini_fat) + 4 * m; }
    // p >> shift picks the chain element and the mask gives the offset within it: in version 3,
    // offset 1020 is byte 508 of the chain's second sector.
    std::size_t book_pos(std::size_t p) const { return sector_pos(book[p >> shift]) + (p & (sector_size() - 1)); }
    std::size_t mini_pos(std::uint32_t mini_sector, std::size_t off) const
    {
        // Mini sectors are 64 bytes, all inside the single regular sector that holds the mini
        // stream.
        return sector_pos(mini_stream) + mini_sector * 64 + off;
    }

    // Values are stored little-endian, low byte first.
    void put16(std::size_t at, std::uint16_t v)
    {
        data[at] = static_cast<std::uint8_t>(v);
        data[at + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    void put32(std::size_t at, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            data[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }

    // Writes one directory entry. The UTF-16 name goes at its start, the name's length in bytes
    // including the terminator at 64, and the type at 66. The left, right and child links go at
    // 68, 72 and 76, then the first sector and the low half of the size at 116 and 120.
    void entry(std::uint32_t i, const std::u16string& name, std::uint8_t type, std::uint32_t left, std::uint32_t right,
               std::uint32_t child, std::uint32_t start, std::uint32_t size)
    {
        const std::size_t d = dir_entry(i);
        for (std::size_t k = 0; k < name.size(); ++k)
            put16(d + 2 * k, name[k]);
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

// Builds the sample for one major version. Sectors are handed out in order to the FAT, the
// directory, the mini FAT, the mini stream and the "Book" data, and the image is sized to hold
// them. Then the header, FAT, directory, mini FAT and stream bytes are filled in. For version 3
// that gives FAT 0, directory 1 and 2, mini FAT 3, mini stream 4 and Book in 5 to 14.
sample_file make_sample(unsigned major)
{
    sample_file f;
    f.shift = major == 4 ? 12 : 9;
    const std::size_t ss = f.sector_size();
    std::uint32_t next = 0;
    f.fat = next++;
    // Five entries of 128 bytes: two 512-byte sectors in version 3, one 4096-byte sector in
    // version 4.
    const std::size_t dir_sectors = (5 * 128 + ss - 1) / ss;
    for (std::size_t i = 0; i < dir_sectors; ++i)
        f.dir.push_back(next++);
    f.mini_fat = next++;
    f.mini_stream = next++;
    // 5000 bytes need ten 512-byte sectors or two 4096-byte ones.
    const std::size_t book_sectors = (sample_file::book_size + ss - 1) / ss;
    std::vector<std::uint32_t> placed;
    for (std::size_t i = 0; i < book_sectors; ++i)
        placed.push_back(next++);
    // First half of the chain in reverse: the chain is not one run of sectors
    // (and its last sector is the file's last).
    f.book = placed;
    // In version 3 the chain becomes 9, 8, 7, 6, 5, 10, 11, 12, 13, 14.
    std::reverse(f.book.begin(), f.book.begin() + static_cast<long>(book_sectors / 2));

    // The header block plus every sector handed out: 16 × 512 = 8192 bytes in version 3.
    f.data.assign(f.sector_pos(next), 0);
    const std::uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(f.data.data(), signature, 8);
    // Header fields by offset: minor and major version, byte order mark, sector shift and mini
    // sector shift, where 6 gives 64 bytes.
    f.put16(24, 0x3E);
    f.put16(26, static_cast<std::uint16_t>(major));
    f.put16(28, 0xFFFE);
    f.put16(30, static_cast<std::uint16_t>(f.shift));
    f.put16(32, 6);
    // Count of directory sectors, which version 3 leaves at zero. Then come one FAT sector, the
    // directory's first sector, the 4096-byte mini stream cut-off, the mini FAT and its count, and
    // an empty DIFAT chain.
    f.put32(40, major == 4 ? static_cast<std::uint32_t>(dir_sectors) : 0);
    f.put32(44, 1);
    f.put32(48, f.dir.front());
    f.put32(56, 4096);
    f.put32(60, f.mini_fat);
    f.put32(64, 1);
    f.put32(68, endofchain);
    f.put32(72, 0);
    // The header's 109 DIFAT slots: the first names the one FAT sector, and the rest are free.
    for (int i = 0; i < 109; ++i)
        f.put32(76 + 4 * i, i == 0 ? f.fat : freesect);

    // Every entry of the FAT sector starts free, so sectors past the image also read as free.
    for (std::uint32_t s = 0; s < ss / 4; ++s)
        f.put32(f.fat_entry(s), freesect);
    // The FAT's own sector is marked with the value the format reserves for FAT sectors.
    f.put32(f.fat_entry(f.fat), 0xFFFFFFFDu);
    for (std::size_t i = 0; i < f.dir.size(); ++i)
        f.put32(f.fat_entry(f.dir[i]), i + 1 < f.dir.size() ? f.dir[i + 1] : endofchain);
    f.put32(f.fat_entry(f.mini_fat), endofchain);
    f.put32(f.fat_entry(f.mini_stream), endofchain);
    for (std::size_t i = 0; i < f.book.size(); ++i)
        f.put32(f.fat_entry(f.book[i]), i + 1 < f.book.size() ? f.book[i + 1] : endofchain);

    // Unused directory entries.
    for (std::uint32_t i = 5; i < dir_sectors * ss / 128; ++i) {
        const std::size_t d = f.dir_entry(i);
        // No-stream left, right and child links keep a reader walking the tree from following
        // unused entries; their other bytes stay zero.
        f.put32(d + 68, nostream);
        f.put32(d + 72, nostream);
        f.put32(d + 76, nostream);
    }
    // Names sort by length first: "Sub" < "Book" < "\5SummaryInformation".
    f.entry(0, u"Root Entry", 5, nostream, nostream, 1, f.mini_stream, 192);
    // "Book" is the root's only child and the middle of the tree, with "Sub" on its left and the
    // summary on its right; "Inner" is the child of "Sub". Types are 5 for the root, 1 for a
    // storage and 2 for a stream. The root's size, 192, covers three mini sectors: two for the
    // 100-byte summary and one for "Inner".
    f.entry(1, u"Book", 2, 3, 2, nostream, f.book.front(), sample_file::book_size);
    f.entry(2, u"\005SummaryInformation", 2, nostream, nostream, nostream, 0, sample_file::summary_size);
    f.entry(3, u"Sub", 1, nostream, nostream, 4, 0, 0);
    f.entry(4, u"Inner", 2, nostream, nostream, nostream, 2, sample_file::inner_size);

    for (std::uint32_t m = 0; m < ss / 4; ++m)
        f.put32(f.mini_fat_entry(m), freesect);
    // Mini chains: the summary takes mini sector 0 then 1, and "Inner" takes mini sector 2 alone,
    // matching their start sectors in the directory.
    f.put32(f.mini_fat_entry(0), 1);
    f.put32(f.mini_fat_entry(1), endofchain);
    f.put32(f.mini_fat_entry(2), endofchain);

    for (std::size_t i = 0; i < sample_file::book_size; ++i)
        f.data[f.book_pos(i)] = book_byte(i);
    for (std::size_t i = 0; i < sample_file::summary_size; ++i)
        f.data[f.mini_pos(static_cast<std::uint32_t>(i / 64), i % 64)] = summary_byte(i);
    for (std::size_t i = 0; i < sample_file::inner_size; ++i)
        f.data[f.mini_pos(2, i)] = inner_byte(i);
    return f;
}

// Wraps the bytes in an in-memory medium; the full-medium tests use max_size to limit how large
// writes may make it.
std::shared_ptr<cfb::medium> memory(const bytes& data, std::uint64_t max_size = 0)
{
    return cfb::memory_medium(data, max_size);
}

bytes read_all(cfb::stream& stm)
{
    // Seeks to the start first, so earlier reads or writes on the stream do not shorten what is
    // returned.
    stm.seek(0);
    bytes b(stm.size());
    EXPECT_EQ(stm.read(b.data(), b.size()), b.size());
    return b;
}

// Opens one stream for reading and returns its bytes. A cfb::error becomes a test failure and an
// empty result, so the caller's comparison fails too instead of the test stopping. The error
// message reports the name's length, not the UTF-16 name itself.
bytes read_stream(const std::shared_ptr<cfb::medium>& m, const std::u16string& name)
{
    try {
        cfb::stream stm = cfb::stream::open(m, {name}, false);
        return read_all(stm);
    } catch (const cfb::error& e) {
        ADD_FAILURE() << "stream of " << name.size() << " units: " << e.what();
        return {};
    }
}

bytes read_stream(const std::string& path, const std::u16string& name)
{
    return read_stream(cfb::file_medium(path, cfb::access::read), name);
}

void write_at(cfb::stream& stm, std::uint64_t pos, const bytes& b)
{
    stm.seek(pos);
    ASSERT_NO_THROW(stm.write(b.data(), b.size()));
    // After a write, the position must sit just past the bytes written.
    ASSERT_EQ(stm.position(), pos + b.size());
}

bytes noise(std::size_t n, std::uint32_t seed)
{
    bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        // A linear congruential step, so the same seed always yields the same bytes; each byte
        // comes from the higher bits of the state.
        seed = seed * 1103515245u + 12345u;
        b[i] = static_cast<std::uint8_t>(seed >> 16);
    }
    return b;
}

// A stream whose bytes come in pieces of the given size.
cfb::named_stream in_pieces(std::u16string name, bytes data, std::size_t piece)
{
    // The writer calls this with an output, and the data goes out in slices of the piece size, the
    // last one shorter. The lambda keeps its own copy of the data because it runs when the writer
    // calls it, after in_pieces has returned.
    return {std::move(name), [data = std::move(data), piece](cfb::output& out) {
                for (std::size_t at = 0; at < data.size(); at += piece)
                    out.write(data.data() + at, std::min(piece, data.size() - at));
            }};
}

// The kind of error a call throws; fails the test when it throws none.
template <typename F>
cfb::error::kind error_of(F&& call)
{
    try {
        call();
    } catch (const cfb::error& e) {
        return e.which();
    }
    // ADD_FAILURE has already failed the test, so whatever kind is returned afterwards cannot make
    // it pass.
    ADD_FAILURE() << "no error";
    return cfb::error::kind::invalid;
}

// A scratch folder per test, removed afterwards.
class StorageFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder name carries the process id and the test name, so concurrent runs and
        // different tests do not share files. Removing it first clears whatever an interrupted run
        // left behind.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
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
    const auto m = memory(f.data);
    EXPECT_EQ(read_stream(m, u"Book"), pattern(sample_file::book_size, book_byte));
    EXPECT_EQ(read_stream(m, u"bOOK"), pattern(sample_file::book_size, book_byte));
    EXPECT_EQ(read_stream(m, u"\005summaryinformation"), pattern(sample_file::summary_size, summary_byte));

    // The first of the names the file holds; storages and streams below
    // the root are not streams of the file.
    cfb::stream stm = cfb::stream::open(m, {u"Workbook", u"Book"}, false);
    // Of the names given, the first one present in the file is opened: here "Book", since there is
    // no "Workbook".
    EXPECT_EQ(stm.name(), u"Book");
    for (const std::u16string name : {u"Inner", u"Sub", u"Workbook"})
        EXPECT_EQ(error_of([&] { cfb::stream::open(m, {name}, false); }), cfb::error::kind::missing_stream);
    // Reading leaves the medium's bytes exactly as they were.
    EXPECT_EQ(cfb::contents(*m), f.data);
}

INSTANTIATE_TEST_SUITE_P(Versions, ReadSample, ::testing::Values(3u, 4u));

TEST(ReadOddFiles, AcceptsWhatOtherWritersLeave)
{
    // Garbage in the high half of a version 3 size, and a file whose last
    // sector is cut short after the stream's last byte.
    sample_file f = make_sample(3);
    // Offset 124 is the high half of the size of "Book"; a version 3 reader must ignore it.
    f.put32(f.dir_entry(1) + 124, 0xDEADBEEF);
    // 5000 bytes fill 392 bytes of the last 512-byte sector, so 120 bytes there are unused, and
    // cutting 50 loses no stream byte.
    const std::size_t unused_tail = 512 - (sample_file::book_size % 512);
    ASSERT_EQ(f.sector_pos(f.book.back()) + 512, f.data.size());
    ASSERT_GT(unused_tail, 50u);
    f.data.resize(f.data.size() - 50);
    EXPECT_EQ(read_stream(memory(f.data), u"Book"), pattern(sample_file::book_size, book_byte));
}

// ---- Damaged files ----------------------------------------------------

struct damage {
    const char* what;
    // Changes one part of a valid version 3 sample so that it no longer holds together.
    void (*apply)(sample_file&);
};

// Names each case by what it damages (ctest lists the parameter too).
void PrintTo(const damage& d, std::ostream* out) { *out << d.what; }

const damage damages[] = {
    {"not a compound file", [](sample_file& f) { f.data[0] = 'P'; }},
    {"shorter than a header", [](sample_file& f) { f.data.resize(300); }},
    {"byte order", [](sample_file& f) { f.put16(28, 0xFEFF); }},
    {"sector size of the other version", [](sample_file& f) { f.put16(30, 12); }},
    {"mini sector size", [](sample_file& f) { f.put16(32, 7); }},
    {"FAT sector count lies", [](sample_file& f) { f.put32(44, 0xFFFFFFF0u); }},
    {"FAT sector outside the file", [](sample_file& f) { f.put32(76, 9999); }},
    {"DIFAT chain through the FAT sector",
     [](sample_file& f) {
         // 110 FAT sectors need one DIFAT sector beyond the header's 109 slots, and that DIFAT
         // sector is given as the FAT sector itself.
         f.put32(44, 110);
         f.put32(68, f.fat);
     }},
    {"directory outside the file", [](sample_file& f) { f.put32(48, 70000); }},
    {"directory chain loops", [](sample_file& f) { f.put32(f.fat_entry(f.dir.back()), f.dir.front()); }},
    {"stream chain loops", [](sample_file& f) { f.put32(f.fat_entry(f.book[3]), f.book[1]); }},
    {"stream chain leaves the file", [](sample_file& f) { f.put32(f.fat_entry(f.book[2]), 5000); }},
    {"stream chain ends early", [](sample_file& f) { f.put32(f.fat_entry(f.book[2]), endofchain); }},
    {"stream chain runs into free sectors", [](sample_file& f) { f.put32(f.fat_entry(f.book[2]), freesect); }},
    {"stream chain runs through the FAT", [](sample_file& f) { f.put32(f.fat_entry(f.book[2]), f.fat); }},
    {"stream starts in the directory", [](sample_file& f) { f.put32(f.dir_entry(1) + 116, f.dir.front()); }},
    {"stream size lies", [](sample_file& f) { f.put32(f.dir_entry(1) + 120, 1000000); }},
    {"child outside the directory", [](sample_file& f) { f.put32(f.dir_entry(0) + 76, 500); }},
    {"sibling points back up the tree", [](sample_file& f) { f.put32(f.dir_entry(3) + 68, 1); }},
    {"entry refers to the root", [](sample_file& f) { f.put32(f.dir_entry(4) + 72, 0); }},
    {"unknown entry type", [](sample_file& f) { f.data[f.dir_entry(1) + 66] = 7; }},
    {"root is not a root", [](sample_file& f) { f.data[f.dir_entry(0) + 66] = 1; }},
    {"name longer than its field", [](sample_file& f) { f.put16(f.dir_entry(1) + 64, 200); }},
    {"mini chain loops", [](sample_file& f) { f.put32(f.mini_fat_entry(0), 0); }},
    {"mini sector beyond the mini stream", [](sample_file& f) { f.put32(f.mini_fat_entry(0), 50); }},
    {"two streams share a mini sector", [](sample_file& f) { f.put32(f.dir_entry(4) + 116, 1); }},
    {"mini stream outside the file", [](sample_file& f) { f.put32(f.dir_entry(0) + 116, 7777); }},
    {"mini stream size lies", [](sample_file& f) { f.put32(f.dir_entry(0) + 120, 0x10000000); }},
};

class DamagedFile : public ::testing::TestWithParam<damage> {};

TEST_P(DamagedFile, IsRefusedWhole)
{
    sample_file f = make_sample(3);
    GetParam().apply(f);
    // Opening for reading and for writing must both refuse the file, each on a fresh medium.
    for (const bool writable : {false, true}) {
        const auto m = memory(f.data);
        EXPECT_EQ(error_of([&] { cfb::stream::open(m, {u"Book"}, writable); }), cfb::error::kind::damaged)
            << GetParam().what;
        // A refused file is left exactly as it was.
        EXPECT_EQ(cfb::contents(*m), f.data);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedFile, ::testing::ValuesIn(damages));

TEST(DamagedFile, HugeVersion4SizeIsRefused)
{
    sample_file f = make_sample(4);
    // In version 4 the high half of the size counts, which puts the size far beyond the file.
    f.put32(f.dir_entry(1) + 124, 0x7FFFFFFF);
    EXPECT_EQ(error_of([&] { cfb::stream::open(memory(f.data), {u"Book"}, false); }), cfb::error::kind::damaged);
}

// ---- In-place rewrites --------------------------------------------------

class InPlace : public ::testing::TestWithParam<unsigned> {};

TEST_P(InPlace, ChangesExactlyTheStreamBytesWritten)
{
    const sample_file f = make_sample(GetParam());
    const auto m = memory(f.data);
    // Byte offset of the first chain element after the reversed half: 5 × 512 = 2560 in version 3,
    // where the chain goes from sector 5 to sector 10.
    const std::size_t jump = (f.book.size() / 2) * f.sector_size();
    {
        cfb::stream book = cfb::stream::open(m, {u"Book"}, true);
        // Across sector boundaries, including where the chain jumps back.
        write_at(book, jump - 3, bytes(7, 0xEE));
        // Bytes 1020 to 1029 cross from chain element 1 to element 2, which in version 3 are
        // sectors 8 and 7, running backwards in the file.
        write_at(book, 1020, bytes(10, 0xAB));
        // The stream's last two bytes: they reach its end without growing it.
        write_at(book, sample_file::book_size - 2, bytes(2, 0xCD));
        ASSERT_NO_THROW(book.commit());
    }
    {
        cfb::stream summary = cfb::stream::open(m, {u"\005SummaryInformation"}, true);
        // Across a mini-sector boundary.
        write_at(summary, 60, bytes(8, 0x11));
        ASSERT_NO_THROW(summary.commit());
    }
    // The expected image is computed through the hand-made layout, so a write that touched any
    // other byte, headers and tables included, fails the comparison.
    bytes expected = f.data;
    for (std::size_t i = 0; i < 7; ++i)
        expected[f.book_pos(jump - 3 + i)] = 0xEE;
    for (std::size_t i = 0; i < 10; ++i)
        expected[f.book_pos(1020 + i)] = 0xAB;
    for (std::size_t i = 0; i < 2; ++i)
        expected[f.book_pos(sample_file::book_size - 2 + i)] = 0xCD;
    for (std::size_t i = 60; i < 68; ++i)
        expected[f.mini_pos(static_cast<std::uint32_t>(i / 64), i % 64)] = 0x11;
    EXPECT_EQ(cfb::contents(*m), expected);
}

INSTANTIATE_TEST_SUITE_P(Versions, InPlace, ::testing::Values(3u, 4u));

TEST(StreamAccess, ReadsSeeksAndRefusesWhatWouldChangeTheLayout)
{
    const sample_file f = make_sample(3);
    const auto m = memory(f.data);
    cfb::stream book = cfb::stream::open(m, {u"Book"}, true);
    EXPECT_EQ(book.size(), sample_file::book_size);
    // Past the end: nothing to read, and no error.
    std::uint8_t buffer[16];
    // Seeking past the end is allowed; only reading or writing there is limited.
    book.seek(6000);
    EXPECT_EQ(book.read(buffer, sizeof buffer), 0u);
    book.seek(4990);
    // From 4990 only 10 of the 16 bytes exist, and the position stops at the end.
    EXPECT_EQ(book.read(buffer, sizeof buffer), 10u);
    EXPECT_EQ(buffer[0], book_byte(4990));
    EXPECT_EQ(book.position(), 5000u);

    // A stream keeps its length: writes that would grow it are refused.
    book.seek(4999);
    // Two bytes at 4999 would make the stream 5001 bytes. The whole write is refused, and the
    // unchanged image below shows that not even its first byte was written.
    EXPECT_EQ(error_of([&] { book.write(buffer, 2); }), cfb::error::kind::invalid);
    book.seek(6000);
    EXPECT_EQ(error_of([&] { book.write(buffer, 1); }), cfb::error::kind::invalid);
    // Committing after refused writes succeeds and changes nothing.
    ASSERT_NO_THROW(book.commit());
    EXPECT_EQ(cfb::contents(*m), f.data);

    // Opened for reading: no writing at all.
    cfb::stream reader = cfb::stream::open(m, {u"Book"}, false);
    EXPECT_EQ(error_of([&] { reader.write(buffer, 1); }), cfb::error::kind::invalid);
    EXPECT_EQ(cfb::contents(*m), f.data);
}

// ---- New files ------------------------------------------------------------

std::uint32_t fnv1a(const bytes& b)
{
    // The same 32-bit hash the script computes, so lengths and hashes can be compared as text.
    std::uint32_t h = 2166136261u;
    for (const std::uint8_t c : b)
        h = (h ^ c) * 16777619u;
    return h;
}

// Asks xlrd's compound-document reader for each stream's length and hash.
std::string independent_view(const std::string& path, const std::vector<std::string>& names)
{
    // The script prints a line of name, length and hash for each stream name given. A '#' in a
    // name stands for the 0x05 first character, which is awkward to pass on a command line.
    std::string script = "import sys, xlrd.compdoc as c\n"
                         "doc = c.CompDoc(open(sys.argv[1], 'rb').read(), logfile=sys.stderr)\n"
                         "for name in sys.argv[2:]:\n"
                         "    data = doc.get_named_stream(name.replace('#', '\\x05'))\n"
                         "    h = 2166136261\n"
                         "    for b in data: h = ((h ^ b) * 16777619) & 0xFFFFFFFF\n"
                         "    print(name, len(data), h)\n";
    // The script sits next to the file it checks, so removing the test's scratch folder removes it
    // as well.
    const std::string script_path = path + ".py";
    {
        std::ofstream out(script_path);
        out << script;
    }
    std::string command = "/usr/bin/python3 " + script_path + " " + path;
    for (const std::string& n : names)
        command += " '" + n + "'";
    // Messages from python or xlrd end up in the output, so a failed comparison shows them.
    command += " 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return "cannot run python";
    char line[512];
    while (std::fgets(line, sizeof line, pipe))
        output += line;
    ::pclose(pipe);
    return output;
}

// Builds the text the script should print for these streams, line by line in the same format.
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
    // At 512 bytes per sector, one FAT sector maps 128 sectors. The workbook alone takes 16385
    // sectors and so needs 129 FAT sectors, more than the header's 109 slots.
    const bytes summary = noise(300, 2);
    const bytes document = noise(4095, 3);
    // 4095 bytes stays below the 4096-byte cut-off and goes to the mini stream, while 4096 reaches
    // it and takes regular sectors.
    const bytes cut_off = noise(4096, 4);
    const std::string p = path("new.xls");
    // The class identifier goes into the root entry; the check below compares it byte for byte.
    const cfb::class_id excel = {0x20, 0x08, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
    // The piece sizes differ from the sector sizes, so writes straddle sector and mini sector
    // boundaries; the 7-byte pieces make many tiny writes.
    ASSERT_NO_THROW(cfb::write_file(
        p, excel,
        {in_pieces(u"Workbook", workbook, 65536), in_pieces(u"\005SummaryInformation", summary, 7),
         in_pieces(u"\005DocumentSummaryInformation", document, 4095), in_pieces(u"At the cut-off", cut_off, 1000)}));

    EXPECT_EQ(read_stream(p, u"Workbook"), workbook);
    EXPECT_EQ(read_stream(p, u"\005SummaryInformation"), summary);
    EXPECT_EQ(read_stream(p, u"\005DocumentSummaryInformation"), document);
    EXPECT_EQ(read_stream(p, u"At the cut-off"), cut_off);
    EXPECT_EQ(independent_view(p, {"Workbook", "#SummaryInformation", "#DocumentSummaryInformation", "At the cut-off"}),
              expected_view({{"Workbook", workbook},
                             {"#SummaryInformation", summary},
                             {"#DocumentSummaryInformation", document},
                             {"At the cut-off", cut_off}}));
    // Version 3, 512-byte sectors, as the old readers expect; the root
    // entry (the directory's first) carries the class.
    const bytes file = load(p);
    ASSERT_GE(file.size(), 512u);
    EXPECT_EQ(file[26], 3);
    EXPECT_EQ(file[30], 9);
    EXPECT_EQ(file.size() % 512, 0u);
    // The header's first directory sector, read little-endian from offset 48.
    const std::uint32_t dir = file[48] | file[49] << 8 | file[50] << 16 | static_cast<std::uint32_t>(file[51]) << 24;
    // Same layout rule as sample_file::sector_pos with 512-byte sectors: sector d starts at (d +
    // 1) × 512.
    const std::size_t root = (std::size_t{dir} + 1) * 512;
    ASSERT_LE(root + 128, file.size());
    // The class identifier sits at offset 80 of the root entry.
    EXPECT_TRUE(std::equal(excel.begin(), excel.end(), file.begin() + static_cast<long>(root) + 80));
    // Readable by its owner only until someone gives it its final mode.
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // 0600 gives read and write to the owner and nothing to anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StorageFiles, ReadsAndPatchesAWorkbookAnotherProgramWrote)
{
    // A workbook saved by MS Excel, shipped with the independent reader.
    const std::string original = "/usr/share/doc/python3-xlrd/examples/namesdemo.xls";
    if (!std::filesystem::exists(original))
        GTEST_SKIP() << original << " (python3-xlrd) is not installed";
    const std::string p = path("excel.xls");
    std::filesystem::copy_file(original, p);
    const bytes before = load(p);

    const std::vector<std::string> names = {"Workbook", "#SummaryInformation", "#DocumentSummaryInformation"};
    std::vector<std::pair<std::string, bytes>> streams;
    for (const std::string& name : names) {
        // As in the script, a leading '#' stands for the 0x05 character.
        std::u16string wide(name.begin(), name.end());
        if (wide[0] == u'#')
            wide[0] = u'\005';
        streams.emplace_back(name, read_stream(p, wide));
    }
    // Our reader and xlrd must agree on every stream before the patch.
    EXPECT_EQ(independent_view(p, names), expected_view(streams));

    // Patched in place: only the bytes written change in the file.
    {
        cfb::stream wb = cfb::stream::open(p, {u"Workbook"}, true);
        // Bytes 510 to 513 cross stream offset 512.
        write_at(wb, 510, bytes(4, 0xA5));
        write_at(wb, 12000, bytes(4, 0x5A));
        ASSERT_NO_THROW(wb.commit());
    }
    bytes& workbook = streams[0].second;
    // The same writes are applied to the bytes read earlier, so the view after the patch must
    // match them.
    std::fill(workbook.begin() + 510, workbook.begin() + 514, 0xA5);
    std::fill(workbook.begin() + 12000, workbook.begin() + 12004, 0x5A);
    EXPECT_EQ(independent_view(p, names), expected_view(streams));
    const bytes after = load(p);
    ASSERT_EQ(after.size(), before.size());
    std::size_t changed = 0;
    for (std::size_t i = 0; i < after.size(); ++i)
        changed += after[i] != before[i];
    // Eight bytes were written, and some may equal what was already there, so at least one and at
    // most eight bytes of the file differ.
    EXPECT_LE(changed, 8u);
    EXPECT_GT(changed, 0u);
}

TEST_F(StorageFiles, NamesAreCheckedAndComparedWithoutLetterCase)
{
    const std::string p = path("names.cfb");
    // Every stream here holds the three bytes 1, 2, 3.
    const auto stream = [](std::u16string name) { return cfb::named_stream::of_bytes(std::move(name), {1, 2, 3}); };
    // Equal but for letter case (beyond ASCII too), empty, too long.
    const std::vector<std::vector<cfb::named_stream>> refused = {
        {stream(u"\u00C4rger"), stream(u"\u00E4RGER")},
        {stream(u"")},
        {stream(u"01234567890123456789012345678901")},
    };
    // Each refused set (names equal but for letter case, an empty name, a 32-unit name) must fail
    // as invalid.
    for (const auto& streams : refused)
        EXPECT_EQ(error_of([&] { cfb::write_file(p, cfb::class_id{}, streams); }), cfb::error::kind::invalid);
    // 31 units is the most a name may have.
    ASSERT_NO_THROW(
        cfb::write_file(p, cfb::class_id{}, {stream(u"0123456789012345678901234567890"), stream(u"\u00C4rger")}));
    // The stream is found under a name that differs from the written one in the case of every
    // letter.
    EXPECT_EQ(read_stream(p, u"\u00E4RGER"), (bytes{1, 2, 3}));
    EXPECT_EQ(read_stream(p, u"0123456789012345678901234567890"), (bytes{1, 2, 3}));
}

// ---- Files and errors ---------------------------------------------------

TEST_F(StorageFiles, OpeningSaysWhyNot)
{
    try {
        // Opening to rewrite needs an existing file: the error carries ENOENT and its strerror
        // text.
        cfb::stream::open(path("missing.xls"), {u"Book"}, true);
        ADD_FAILURE() << "a missing file opened";
    } catch (const cfb::error& e) {
        EXPECT_EQ(e.which(), cfb::error::kind::cannot_open);
        EXPECT_EQ(e.sys_errno(), ENOENT);
        EXPECT_NE(std::string(e.what()).find(std::strerror(ENOENT)), std::string::npos) << e.what();
    }
    // Opening to rewrite in place makes no file.
    EXPECT_FALSE(std::filesystem::exists(path("missing.xls")));
    save(path("text.xls"), bytes(2000, 'x'));
    // A file that is not a compound file is reported damaged and left untouched.
    EXPECT_EQ(error_of([&] { cfb::stream::open(path("text.xls"), {u"Book"}, true); }), cfb::error::kind::damaged);
    EXPECT_EQ(load(path("text.xls")), bytes(2000, 'x'));
    // A directory cannot be opened as a file.
    EXPECT_EQ(error_of([&] { cfb::stream::open(dir_.string(), {u"Book"}, false); }), cfb::error::kind::cannot_open);
    // A new file replaces whatever the file held.
    ASSERT_NO_THROW(cfb::write_file(path("text.xls"), cfb::class_id{}, {cfb::named_stream::of_bytes(u"Book", {7})}));
    // After write_file, the former text file reads as a compound file holding the new stream.
    EXPECT_EQ(read_stream(path("text.xls"), u"Book"), bytes{7});
}

TEST_F(StorageFiles, ANewFileIsNotWrittenThroughALink)
{
    // Someone else's link where a new file is to go: the data does not
    // follow it, and its target stays as it was.
    const std::string target = path("target");
    save(target, bytes(100, 't'));
    std::filesystem::create_symlink(target, path("link.xls"));
    // With a symbolic link where the new file should go, write_file fails with cannot_open instead
    // of writing through it.
    EXPECT_EQ(error_of([&] {
                  cfb::write_file(path("link.xls"), cfb::class_id{}, {cfb::named_stream::of_bytes(u"Book", {1})});
              }),
              cfb::error::kind::cannot_open);
    EXPECT_EQ(load(target), bytes(100, 't'));
}

TEST(FullMedium, EveryWriteAfterTheFirstFailureAndTheEndReportIt)
{
    // Large stream: its sectors are written as it grows, so the write fails.
    {
        // Room for 20000 bytes, while the one stream is 50000 bytes written in a single piece.
        const auto m = memory({}, 20000);
        EXPECT_EQ(
            error_of([&] { cfb::write_file(*m, cfb::class_id{}, {in_pieces(u"Workbook", noise(50000, 7), 50000)}); }),
            cfb::error::kind::medium_full);
    }
    // A writer that goes on after a failed write still fails at the end,
    // and so does every write after the first failure.
    {
        const auto m = memory({}, 20000);
        int failed_writes = 0;
        // Offers ten 4096-byte pieces; each write that fails throws, and this writer catches the
        // error and keeps writing.
        const cfb::named_stream careless{u"Workbook", [&](cfb::output& out) {
                                             const bytes piece = noise(4096, 7);
                                             for (int i = 0; i < 10; ++i) {
                                                 try {
                                                     out.write(piece.data(), piece.size());
                                                 } catch (const cfb::error& e) {
                                                     EXPECT_EQ(e.which(), cfb::error::kind::medium_full);
                                                     ++failed_writes;
                                                 }
                                             }
                                         }};
        EXPECT_EQ(error_of([&] { cfb::write_file(*m, cfb::class_id{}, {careless}); }), cfb::error::kind::medium_full);
        // Five pieces alone, 20480 bytes, already exceed the 20000 bytes of room.
        EXPECT_GE(failed_writes, 5);
    }
    // Small streams wait in memory: the tables do not fit at the end.
    {
        // The 3000 bytes stay under the cut-off and are kept in memory while written, so nothing
        // fails until the tables and mini stream go out at the end, which 1000 bytes cannot hold.
        const auto m = memory({}, 1000);
        EXPECT_EQ(error_of([&] { cfb::write_file(*m, cfb::class_id{}, {in_pieces(u"Small", noise(3000, 8), 3000)}); }),
                  cfb::error::kind::medium_full);
    }
}

TEST_F(StorageFiles, FileSizeLimitIsReportedAsAFullMedium)
{
    // The process's file-size limit fails writes with EFBIG like a full disk.
    const std::string p = path("limited.xls");
    // A forked child, so the lowered limit and the ignored signal apply to it alone.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the
        // process.
        std::signal(SIGXFSZ, SIG_IGN);
        // 64 KiB, far below the 200000-byte stream.
        const rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            // Exit status 0 means the expected error, 4 another error, and 3 no error at all.
            // _exit skips the exit handlers and static destructors copied from the parent.
            cfb::write_file(p, cfb::class_id{}, {cfb::named_stream::of_bytes(u"Workbook", noise(200000, 9))});
        } catch (const cfb::error& e) {
            ::_exit(e.which() == cfb::error::kind::medium_full && e.sys_errno() == EFBIG ? 0 : 4);
        }
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child must have exited normally, not been killed by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
