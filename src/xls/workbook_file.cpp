// Implements workbook_file.h.
// Layer xls; it may use base and xls/cfb.

#include "xls/workbook_file.h"

#include "xls/cfb/streams.h"
#include "xls/errors.h"
#include "xls/xlsx_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <exception>
#include <new>

namespace xls {

namespace {

// ---- property sets ------------------------------------------------------------

class property_writer {
public:
    void i2(std::uint32_t id, std::int16_t v)
    {
        begin(id, 0x0002);
        m_buf.u16(static_cast<std::uint16_t>(v));
        m_buf.u16(0);
    }
    void i4(std::uint32_t id, std::int32_t v)
    {
        begin(id, 0x0003);
        m_buf.u32(static_cast<std::uint32_t>(v));
    }
    void boolean(std::uint32_t id, bool v)
    {
        begin(id, 0x000B);
        m_buf.u16(v ? 0xFFFF : 0);
        m_buf.u16(0);
    }
    void filetime(std::uint32_t id, std::uint64_t t)
    {
        begin(id, 0x0040);
        m_buf.u32(static_cast<std::uint32_t>(t));
        m_buf.u32(static_cast<std::uint32_t>(t >> 32));
    }
    void lpstr(std::uint32_t id, const std::string& s)
    {
        begin(id, 0x001E);
        string_value(s);
        pad();
    }
    void lpstr_vector(std::uint32_t id, const std::vector<std::string>& v)
    {
        begin(id, 0x101E);
        m_buf.u32(static_cast<std::uint32_t>(v.size()));
        for (const std::string& s : v)
            string_value(s);
        pad();
    }
    // Pairs of a heading and a count, as a vector of variants.
    void heading_pairs(std::uint32_t id, const std::string& heading, std::int32_t count)
    {
        begin(id, 0x100C);
        m_buf.u32(2);
        m_buf.u16(0x001E);
        m_buf.u16(0);
        string_value(heading);
        pad();
        m_buf.u16(0x0003);
        m_buf.u16(0);
        m_buf.u32(static_cast<std::uint32_t>(count));
    }

    // The whole stream: header, one section of the format identifier.
    std::vector<std::uint8_t> stream(const std::uint8_t (&fmtid)[16]) const
    {
        biff_buffer out;
        out.u16(0xFFFE);
        out.u16(0);
        out.u32(0x00020005);
        out.zeros(16);
        out.u32(1);
        out.raw(fmtid, 16);
        out.u32(48);
        const std::size_t table = 8 + 8 * m_ids.size();
        out.u32(static_cast<std::uint32_t>(table + m_buf.size()));
        out.u32(static_cast<std::uint32_t>(m_ids.size()));
        for (std::size_t i = 0; i < m_ids.size(); ++i) {
            out.u32(m_ids[i]);
            out.u32(static_cast<std::uint32_t>(table + m_offsets[i]));
        }
        out.raw(m_buf.bytes().data(), m_buf.size());
        return out.bytes();
    }

private:
    void begin(std::uint32_t id, std::uint16_t type)
    {
        m_ids.push_back(id);
        m_offsets.push_back(m_buf.size());
        m_buf.u16(type);
        m_buf.u16(0);
    }
    void string_value(const std::string& s)
    {
        m_buf.u32(static_cast<std::uint32_t>(s.size() + 1));
        m_buf.raw(s.data(), s.size());
        m_buf.u8(0);
    }
    void pad()
    {
        while (m_buf.size() % 4)
            m_buf.u8(0);
    }
    std::vector<std::uint32_t> m_ids;
    std::vector<std::size_t> m_offsets;
    biff_buffer m_buf;
};

constexpr std::uint8_t fmtid_summary[16] = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                                            0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
constexpr std::uint8_t fmtid_docsummary[16] = {0x02, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                                               0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};
constexpr char author[] = "Tablyra";

std::uint64_t filetime_now()
{
    const auto secs = static_cast<std::uint64_t>(std::time(nullptr));
    return (secs + 11644473600ull) * 10000000ull;
}

} // namespace

std::vector<std::uint8_t> summary_information(std::uint16_t code_page)
{
    property_writer w;
    const std::uint64_t now = filetime_now();
    w.i2(1, static_cast<std::int16_t>(code_page));
    w.lpstr(4, author);
    w.lpstr(8, author);
    w.lpstr(18, "Microsoft Excel");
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
    if (b8)
        w.i4(23, 592544);
    w.boolean(11, false);
    w.boolean(16, false);
    if (b8) {
        w.boolean(19, false);
        w.boolean(22, false);
    }
    std::vector<std::string> titles;
    titles.reserve(sheet_names.size());
    for (const std::u16string& n : sheet_names)
        titles.push_back(encode_code_page(n, code_page));
    w.lpstr_vector(13, titles);
    w.heading_pairs(12, "Worksheets", static_cast<std::int32_t>(titles.size()));
    return w.stream(fmtid_docsummary);
}

// ---- reading ------------------------------------------------------------------

namespace {

std::u16string stream_name(biff_version v) { return v == biff_version::biff8 ? u"Workbook" : u"Book"; }

} // namespace

file_error load_workbook(const std::string& path, biff_version v, std::unique_ptr<workbook>& out)
{
    // An Excel 2007 workbook is written, never continued.
    if (v == biff_version::ooxml)
        return {err::not_external_format, path};
    std::vector<std::uint8_t> bytes;
    try {
        cfb::stream stm = cfb::stream::open(path, {stream_name(v)}, false);
        if (stm.size() > 0x7FFFFFFF)
            return {err::not_external_format, path};
        bytes.resize(static_cast<std::size_t>(stm.size()));
        if (stm.read(bytes.data(), bytes.size()) != bytes.size())
            return {err::disk_error, path};
    } catch (const cfb::error& e) {
        switch (e.which()) {
        case cfb::error::kind::damaged:
        case cfb::error::kind::missing_stream:
            return {err::not_external_format, path};
        case cfb::error::kind::read_fault:
            return {err::disk_error, path};
        default:
            return {err::cannot_open_file, path};
        }
    } catch (const std::bad_alloc&) {
        return {err::cannot_open_file, path};
    }
    const int e = workbook::load(bytes, v, out);
    return {e, e ? path : std::string()};
}

// ---- writing ------------------------------------------------------------------

namespace {

// Writes into a stream in large pieces: the workbook comes in many small
// writes (a sheet's first records, its row blocks, its last records), each
// of which would otherwise be a write of the file. Small writes are
// gathered; a large one goes straight on (after what was gathered). A
// failed write is kept (failure()) and ends the rendering.
class stream_sink : public workbook::sink {
public:
    static constexpr std::size_t piece = 256 * 1024;
    static constexpr std::size_t large = 64 * 1024;

    explicit stream_sink(cfb::output& out) : m_out(out) {}
    bool write(const void* data, std::size_t n) override
    {
        m_written += n;
        const auto* p = static_cast<const std::uint8_t*>(data);
        if (m_buffer.size() + n > piece && !flush())
            return false;
        if (n >= large)
            return flush() && put(p, n);
        if (m_buffer.capacity() < piece)
            m_buffer.reserve(piece);
        m_buffer.insert(m_buffer.end(), p, p + n);
        return true;
    }
    // Writes what is gathered; false (with failure()) when it cannot be.
    bool flush()
    {
        const bool ok = put(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
        return ok;
    }
    const std::exception_ptr& failure() const { return m_failure; }
    std::size_t written() const { return m_written; }

private:
    bool put(const std::uint8_t* p, std::size_t n)
    {
        if (m_failure)
            return false;
        try {
            m_out.write(p, n);
        } catch (const cfb::error&) {
            m_failure = std::current_exception();
            return false;
        }
        return true;
    }

    cfb::output& m_out;
    std::exception_ptr m_failure;
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_written = 0;
};

// A stream below this size would live in the compound file's mini stream,
// where some readers do not look for a workbook: a smaller one is padded
// with zeros after its last record, as the empty workbooks are.
constexpr std::size_t workbook_stream_minimum = 4096;

// The workbook could not be rendered (a limit of the format, not the file).
struct render_failed {
    int number;
};

// Renders the workbook into its stream; a failed write is thrown as the
// cfb::error it was.
void render_workbook(workbook& book, cfb::output& out)
{
    stream_sink sink(out);
    const int e = book.render(sink);
    if (sink.failure())
        std::rethrow_exception(sink.failure());
    if (e)
        throw render_failed{e};
    if (sink.written() < workbook_stream_minimum) {
        const std::vector<std::uint8_t> zeros(workbook_stream_minimum - sink.written(), 0);
        sink.write(zeros.data(), zeros.size());
    }
    if (!sink.flush() && sink.failure())
        std::rethrow_exception(sink.failure());
}

} // namespace

file_error save_workbook(const std::string& path, workbook& book)
{
    const biff_version v = book.version();
    if (v == biff_version::ooxml)
        return xlsx::save_workbook(path, book);
    // The class of an Excel 5.0 or an Excel 97 and later workbook.
    const std::uint8_t kind = v == biff_version::biff8 ? 0x20 : 0x10;
    const cfb::class_id cls = {kind, 0x08, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
    std::vector<std::u16string> names;
    for (std::size_t i = 0; i < book.sheet_count(); ++i)
        names.push_back(book.sheet_at(i).name);
    const std::uint16_t cp = book.code_page();
    std::vector<cfb::named_stream> streams;
    streams.push_back({stream_name(v), [&book](cfb::output& out) { render_workbook(book, out); }});
    // The properties are made once the workbook is written (its saved time).
    streams.push_back({u"\x05SummaryInformation", [cp](cfb::output& out) {
                           const std::vector<std::uint8_t> bytes = summary_information(cp);
                           out.write(bytes.data(), bytes.size());
                       }});
    streams.push_back({u"\x05"
                       u"DocumentSummaryInformation",
                       [v, cp, &names](cfb::output& out) {
                           const std::vector<std::uint8_t> bytes = document_summary_information(v, cp, names);
                           out.write(bytes.data(), bytes.size());
                       }});

    // Whatever the failure, no half-written workbook stays behind.
    int number = 0;
    try {
        cfb::write_file(path, cls, streams);
        return {};
    } catch (const render_failed& f) {
        number = f.number;
    } catch (const cfb::error& e) {
        if (e.which() == cfb::error::kind::cannot_open)
            number = e.sys_errno() == ENOSPC || e.sys_errno() == EDQUOT ? err::disk_full : err::cannot_open_file;
        else
            number = e.which() == cfb::error::kind::medium_full ? err::disk_full : err::disk_error;
    } catch (const std::bad_alloc&) {
        number = err::disk_error;
    }
    ::unlink(path.c_str());
    return {number, path};
}

// ---- workbooks open in this process ---------------------------------------------

} // namespace xls
