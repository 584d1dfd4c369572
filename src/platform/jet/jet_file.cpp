/*
 * Reads and writes the compound-file container of a workbook. load_workbook opens the file
 * read-only, reads the version's whole BIFF stream into memory and hands it to workbook::load.
 * save_workbook creates a hidden scratch file in the destination's folder. write_compound renders
 * the workbook into it through a buffering stream_sink and adds the two property-set streams that
 * property_writer builds, and save_workbook then sets the file's mode and renames it over the
 * destination. The scratch file's life is reported to one process-wide observer.
 */
#include "platform/jet/jet_file.h"

#include "platform/jet/jet_errors.h"
#include "platform/storage/storage.h"
#include "platform/win32/win32_com.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace jet {

namespace {

// ---- property sets ------------------------------------------------------------

class property_writer {
public:
    // Each property is recorded by begin (its id and its offset in buf_), then a type word, a zero
    // word and the value; values are padded to a multiple of four bytes, so a two-byte value is
    // followed by a zero word.
    void i2(std::uint32_t id, std::int16_t v)
    {
        begin(id, 0x0002);
        buf_.u16(static_cast<std::uint16_t>(v));
        buf_.u16(0);
    }
    void i4(std::uint32_t id, std::int32_t v)
    {
        begin(id, 0x0003);
        buf_.u32(static_cast<std::uint32_t>(v));
    }
    void boolean(std::uint32_t id, bool v)
    {
        // True is stored with all bits set (VARIANT_TRUE), false as zero.
        begin(id, 0x000B);
        buf_.u16(v ? 0xFFFF : 0);
        buf_.u16(0);
    }
    void filetime(std::uint32_t id, std::uint64_t t)
    {
        begin(id, 0x0040);
        // The 64-bit time is written low half first.
        buf_.u32(static_cast<std::uint32_t>(t));
        buf_.u32(static_cast<std::uint32_t>(t >> 32));
    }
    void lpstr(std::uint32_t id, const std::string& s)
    {
        begin(id, 0x001E);
        // Example: "Tablyra" writes the count 8 (seven bytes and the NUL), then eight bytes; with
        // the four-byte type header the property takes 16 bytes and pad adds nothing.
        string_value(s);
        pad();
    }
    void lpstr_vector(std::uint32_t id, const std::vector<std::string>& v)
    {
        begin(id, 0x101E);
        // The element count comes first, then each string with its own count and NUL, with no
        // padding between elements; only the end is padded.
        buf_.u32(static_cast<std::uint32_t>(v.size()));
        for (const std::string& s : v)
            string_value(s);
        pad();
    }
    // Pairs of a heading and a count, as a vector of variants.
    void heading_pairs(std::uint32_t id, const std::string& heading, std::int32_t count)
    {
        // Two variant elements follow: the heading as a text variant padded to four bytes, then
        // the count as a four-byte integer, each behind its own type word and zero word.
        begin(id, 0x100C);
        buf_.u32(2);
        buf_.u16(0x001E);
        buf_.u16(0);
        string_value(heading);
        pad();
        buf_.u16(0x0003);
        buf_.u16(0);
        buf_.u32(static_cast<std::uint32_t>(count));
    }

    // The whole stream: header, one section of the format identifier.
    std::vector<std::uint8_t> stream(const std::uint8_t (&fmtid)[16]) const
    {
        biff_buffer out;
        // Byte order mark 0xFFFE, a zero word, a fixed identifier word, a zeroed class id and a
        // count of one section.
        out.u16(0xFFFE);
        out.u16(0);
        out.u32(0x00020005);
        out.zeros(16);
        out.u32(1);
        out.raw(fmtid, 16);
        // The section starts right after this 48-byte header: 28 bytes of header, the 16-byte
        // format identifier and this four-byte offset.
        out.u32(48);
        // Offsets in the id table count from the section start, which holds size and count (8
        // bytes) and then 8 bytes per property; with summary_information's seven properties the
        // values begin at 64, so a value at buf_ offset 16 is listed at 80.
        const std::size_t table = 8 + 8 * ids_.size();
        out.u32(static_cast<std::uint32_t>(table + buf_.size()));
        out.u32(static_cast<std::uint32_t>(ids_.size()));
        for (std::size_t i = 0; i < ids_.size(); ++i) {
            out.u32(ids_[i]);
            out.u32(static_cast<std::uint32_t>(table + offsets_[i]));
        }
        out.raw(buf_.bytes().data(), buf_.size());
        return out.bytes();
    }

private:
    void begin(std::uint32_t id, std::uint16_t type)
    {
        ids_.push_back(id);
        offsets_.push_back(buf_.size());
        buf_.u16(type);
        buf_.u16(0);
    }
    void string_value(const std::string& s)
    {
        buf_.u32(static_cast<std::uint32_t>(s.size() + 1));
        buf_.raw(s.data(), s.size());
        buf_.u8(0);
    }
    void pad()
    {
        while (buf_.size() % 4)
            buf_.u8(0);
    }
    std::vector<std::uint32_t> ids_;
    std::vector<std::size_t> offsets_;
    biff_buffer buf_;
};

constexpr std::uint8_t fmtid_summary[16] = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                                            0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
constexpr std::uint8_t fmtid_docsummary[16] = {0x02, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                                               0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};
constexpr char author[] = "Tablyra";

std::uint64_t filetime_now()
{
    // The clock has one-second resolution; 11644473600 is the seconds from 1601-01-01 to the Unix
    // epoch, and the product turns seconds into the 100-nanosecond units a FILETIME counts.
    const auto secs = static_cast<std::uint64_t>(std::time(nullptr));
    return (secs + 11644473600ull) * 10000000ull;
}

}  // namespace

std::vector<std::uint8_t> summary_information(std::uint16_t code_page)
{
    property_writer w;
    const std::uint64_t now = filetime_now();
    // The code page is stored as a signed two-byte value, so 65001 is written as its
    // two's-complement negative.
    w.i2(1, static_cast<std::int16_t>(code_page));
    w.lpstr(4, author);
    w.lpstr(8, author);
    w.lpstr(18, "Microsoft Excel");
    // Creation and last-save time are the same moment, read once.
    w.filetime(12, now);
    w.filetime(13, now);
    w.i4(19, 0);
    return w.stream(fmtid_summary);
}

std::vector<std::uint8_t> document_summary_information(biff_version v, std::uint16_t code_page,
                                                       const std::vector<std::u16string>& sheet_names)
{
    property_writer w;
    const bool b8 = v == biff_version::biff8;
    w.i2(1, static_cast<std::int16_t>(code_page));
    w.lpstr(15, author);
    // Some properties are written only for BIFF8; a BIFF5 workbook gets the shorter set.
    if (b8)
        w.i4(23, 592544);
    w.boolean(11, false);
    w.boolean(16, false);
    if (b8) {
        w.boolean(19, false);
        w.boolean(22, false);
    }
    std::vector<std::string> titles;
    // Sheet names are converted into the workbook's code page like the other single-byte texts
    // here, in the order of sheet_names.
    for (const std::u16string& n : sheet_names)
        titles.push_back(encode_code_page(n, code_page));
    w.lpstr_vector(13, titles);
    // One heading pair whose count is the number of titles, so the heading covers every title in
    // the vector.
    w.heading_pairs(12, "Worksheets", static_cast<std::int32_t>(titles.size()));
    return w.stream(fmtid_docsummary);
}

// ---- reading ------------------------------------------------------------------

namespace {

const wchar_t* stream_name(biff_version v)
{
    return v == biff_version::biff8 ? L"Workbook" : L"Book";
}

int open_error(HRESULT hr)
{
    // Codes that say the file is not a compound file of the expected shape map to
    // not_external_format; any other failure, such as denied access, maps to cannot_open_file.
    if (hr == STG_E_FILEALREADYEXISTS || hr == STG_E_INVALIDHEADER || hr == STG_E_DOCFILECORRUPT ||
        hr == STG_E_OLDFORMAT)
        return err::not_external_format;
    return err::cannot_open_file;
}

}  // namespace

file_error load_workbook(const std::string& path, biff_version v, std::unique_ptr<workbook>& out)
{
    com_ptr<IStorage> stg;
    // Deny-write sharing keeps other writers from changing the file while it is read.
    HRESULT hr = StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, stg.out());
    if (FAILED(hr))
        return {open_error(hr), path};
    com_ptr<IStream> stm;
    hr = stg->OpenStream(stream_name(v), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stm.out());
    if (FAILED(hr))
        return {hr == STG_E_FILENOTFOUND ? err::not_external_format : err::cannot_open_file, path};
    STATSTG st{};
    // The size must fit a signed 32-bit count; a larger stream, or one whose size cannot be read,
    // is refused before anything is allocated.
    if (FAILED(stm->Stat(&st, STATFLAG_NONAME)) || st.cbSize.QuadPart > 0x7FFFFFFF)
        return {err::not_external_format, path};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.cbSize.QuadPart));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ULONG got = 0;
        // At most 1 MiB per call; a read that fails or returns nothing before the size is reached
        // is a disk error, which also keeps the loop from spinning.
        const ULONG want = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        if (FAILED(stm->Read(bytes.data() + done, want, &got)) || got == 0)
            return {err::disk_error, path};
        done += got;
    }
    const int e = workbook::load(bytes, v, out);
    // The subject carries the path only when the load failed.
    return {e, e ? path : std::string()};
}

// ---- writing ------------------------------------------------------------------

namespace {

// Writes into a stream in large pieces: the workbook comes in many small
// writes (a sheet's first records, its row blocks, its last records), each
// of which would otherwise be a write of the file. Small writes are
// gathered; a large one goes straight on (after what was gathered).
class stream_sink : public workbook::sink {
public:
    static constexpr std::size_t piece = 256 * 1024;
    static constexpr std::size_t large = 64 * 1024;

    explicit stream_sink(IStream* s) : s_(s) {}
    bool write(const void* data, std::size_t n) override
    {
        // written_ counts every byte offered, buffered or failed alike; write_compound uses it to
        // size the padding.
        written_ += n;
        const auto* p = static_cast<const std::uint8_t*>(data);
        // Gathered bytes go first so the byte order is kept: with 250 KiB gathered, a 10 KiB write
        // makes 260 KiB, over 256, so the 250 KiB are written and the 10 KiB start a new buffer.
        if (buffer_.size() + n > piece && !flush())
            return false;
        // Writes of 64 KiB or more skip the buffer; flushing an empty buffer writes nothing.
        if (n >= large)
            return flush() && put(p, n);
        if (buffer_.capacity() < piece)
            buffer_.reserve(piece);
        buffer_.insert(buffer_.end(), p, p + n);
        return true;
    }
    // Writes what is gathered; false (with last()) when it cannot be.
    bool flush()
    {
        const bool ok = put(buffer_.data(), buffer_.size());
        // The buffer is emptied even when put failed, so its bytes are lost; every shown caller
        // treats a failure as final.
        buffer_.clear();
        return ok;
    }
    HRESULT last() const { return last_; }
    std::size_t written() const { return written_; }

private:
    bool put(const std::uint8_t* p, std::size_t n)
    {
        while (n) {
            // Each Write call is at most 1 MiB, so the count fits a ULONG.
            const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(n, std::size_t{1} << 20));
            ULONG written = 0;
            last_ = s_->Write(p, chunk, &written);
            // A short write fails even when last_ holds a success code; callers then fall back to
            // their own error number.
            if (FAILED(last_) || written != chunk)
                return false;
            p += chunk;
            n -= chunk;
        }
        return true;
    }

    IStream* s_;
    HRESULT last_ = S_OK;
    std::vector<std::uint8_t> buffer_;
    std::size_t written_ = 0;
};

// A stream below this size would live in the compound file's mini stream,
// where some readers do not look for a workbook: a smaller one is padded
// with zeros after its last record, as the empty workbooks are.
constexpr std::size_t workbook_stream_minimum = 4096;

int write_error(HRESULT hr)
{
    // Only a full medium is disk_full; anything else, including a success code left by a short
    // write, is disk_error.
    return hr == STG_E_MEDIUMFULL ? err::disk_full : err::disk_error;
}

bool write_stream(IStorage* stg, const std::wstring& name, const std::vector<std::uint8_t>& bytes, HRESULT& hr)
{
    com_ptr<IStream> stm;
    hr = stg->CreateStream(name.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, stm.out());
    if (FAILED(hr))
        return false;
    stream_sink sink(stm.get());
    // The final flush is needed: a stream smaller than the piece would otherwise stay in the
    // buffer.
    if (!sink.write(bytes.data(), bytes.size()) || !sink.flush()) {
        hr = sink.last();
        return false;
    }
    return true;
}

// A workbook saved again keeps its mode; a new one is readable by its owner
// only: it is a staging file until the destination gives it its final mode,
// and other users must not read the new data before then.
mode_t new_file_mode(const std::string& path)
{
    struct stat st{};
    // All permission bits of an existing destination, setuid, setgid and sticky included, are
    // kept; 0600 when stat fails, such as for a destination that does not exist yet.
    if (::stat(path.c_str(), &st) == 0)
        return st.st_mode & 07777;
    return 0600;
}

// Writes the workbook into the compound file at tmp.
file_error write_compound(const std::string& tmp, workbook& book)
{
    const biff_version v = book.version();
    com_ptr<IStorage> stg;
    // STGM_CREATE replaces the empty file mkstemp made.
    HRESULT hr = StgCreateDocfile(tmp.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, stg.out());
    if (FAILED(hr))
        return {err::cannot_open_file, tmp};
    // The class of an Excel 5.0 or an Excel 97 and later workbook.
    const CLSID cls = {v == biff_version::biff8 ? 0x00020820u : 0x00020810u, 0, 0,
                       {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    stg->SetClass(cls);
    {
        // The stream and its sink live only in this block, so both are gone before the property
        // streams are created and before Commit.
        com_ptr<IStream> stm;
        hr = stg->CreateStream(stream_name(v), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                               stm.out());
        if (FAILED(hr))
            return {write_error(hr), tmp};
        stream_sink sink(stm.get());
        if (const int e = book.render(sink))
            return {FAILED(sink.last()) ? write_error(sink.last()) : e, tmp};
        if (sink.written() < workbook_stream_minimum) {
            // Example: a 3000-byte workbook stream gets 1096 zero bytes and ends at exactly 4096.
            const std::vector<std::uint8_t> zeros(workbook_stream_minimum - sink.written(), 0);
            if (!sink.write(zeros.data(), zeros.size()))
                return {FAILED(sink.last()) ? write_error(sink.last()) : err::disk_full, tmp};
        }
        if (!sink.flush())
            return {FAILED(sink.last()) ? write_error(sink.last()) : err::disk_full, tmp};
    }
    std::vector<std::u16string> names;
    for (std::size_t i = 0; i < book.sheet_count(); ++i)
        names.push_back(book.sheet_at(i).name);
    const std::uint16_t cp = book.code_page();
    // Property-set stream names begin with the character 0x05, as compound-file property sets are
    // named.
    if (!write_stream(stg.get(), std::wstring(1, L'\x05') + L"SummaryInformation", summary_information(cp), hr) ||
        !write_stream(stg.get(), std::wstring(1, L'\x05') + L"DocumentSummaryInformation",
                      document_summary_information(v, cp, names), hr))
        return {write_error(hr), tmp};
    // A failing Commit, as on a full disk, fails the save before the rename.
    hr = stg->Commit(STGC_DEFAULT);
    if (FAILED(hr))
        return {write_error(hr), tmp};
    return {};
}

void sync_folder(const std::string& dir)
{
    // The folder is synced so that the rename itself reaches the disk; its failures are not
    // reported, since the file is already in place.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

scratch_file_observer& observer()
{
    // One observer for the process; both callbacks are null until set.
    static scratch_file_observer current;
    return current;
}

// The scratch file's life as the observer sees it.
class observed_scratch {
public:
    // added runs once the scratch file exists; the destructor reports removed.
    explicit observed_scratch(const std::string& path) : m_path(path)
    {
        if (observer().added != nullptr)
            observer().added(m_path);
    }
    ~observed_scratch()
    {
        if (observer().removed != nullptr)
            observer().removed(m_path);
    }
    observed_scratch(const observed_scratch&) = delete;
    observed_scratch& operator=(const observed_scratch&) = delete;

private:
    const std::string m_path;
};

}  // namespace

void set_scratch_file_observer(scratch_file_observer o) noexcept
{
    // Both callbacks are replaced at once; a scratch file reported to the old observer is reported
    // removed to the new one.
    observer() = o;
}

file_error save_workbook(const std::string& path, workbook& book)
{
    const std::filesystem::path p(path);
    const std::string dir = p.parent_path().empty() ? "." : p.parent_path().string();
    std::string tmp = dir;
    tmp += "/.";
    tmp += p.filename().string();
    tmp += ".XXXXXX";
    // mkstemp replaces XXXXXX and creates an owner-only file: "out/a.xls" gives
    // "out/.a.xls.XXXXXX", in the same folder so the rename stays on one file system.
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        return {errno == ENOSPC || errno == EDQUOT ? err::disk_full : err::cannot_open_file, path};
    ::close(fd);
    // Destroyed when the function returns, after the rename or unlink, so removed is reported once
    // the scratch path is gone.
    const observed_scratch observed(tmp);

    file_error e = write_compound(tmp, book);
    // The mode is set before the rename, so the destination never appears with a mode other than
    // its final one.
    if (!e.number && ::chmod(tmp.c_str(), new_file_mode(path)) != 0)
        e = {err::disk_error, path};
    if (!e.number && ::rename(tmp.c_str(), path.c_str()) != 0)
        e = {err::cannot_open_file, path};
    // On any failure the scratch file is removed and the error names the destination, even when
    // write_compound named the scratch file.
    if (e.number) {
        ::unlink(tmp.c_str());
        e.subject = path;
        return e;
    }
    sync_folder(dir);
    return {};
}

// ---- workbooks open in this process ---------------------------------------------

}  // namespace jet
