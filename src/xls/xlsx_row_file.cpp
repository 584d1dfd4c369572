// Implements xlsx_row_file.h.
// Layer xls; it may use base and xls/cfb.

#include "xls/xlsx_row_file.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

namespace xlsx {

namespace {

// The library's cells as it writes them: a number's value between these,
// and an inline text's between these.
constexpr std::string_view value_open = "<v>";
constexpr std::string_view value_close = "</v>";
constexpr std::string_view text_open = "<is>";
constexpr std::string_view text_close = "</is>";
constexpr std::string_view cell_close = "</c>";
constexpr std::string_view empty_text_form = "<t></t>";

} // namespace

bool library_form_reads_back(double v)
{
    // A whole number of at most 15 digits prints as its digits.
    if (!std::isfinite(v) || (std::fabs(v) < 1e15 && std::trunc(v) == v))
        return true;
    char buf[40];
    const auto written = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 16);
    if (written.ec != std::errc())
        return false;
    double back = 0;
    const auto read = std::from_chars(buf, written.ptr, back);
    // Beyond the largest double the form reads as out of range (infinity).
    return read.ec == std::errc() && back == v;
}

std::string exact_form(double v)
{
    char buf[40];
    const auto written = std::to_chars(buf, buf + sizeof buf, v);
    std::string out(buf, written.ec == std::errc() ? written.ptr : buf);
    for (char& c : out)
        if (c == 'e')
            c = 'E';
    return out;
}

row_file::~row_file()
{
    if (m_stream != nullptr && !m_closed)
        (void)std::fclose(m_stream);
}

bool row_file::attach(lxw_worksheet* ws)
{
    if (ws == nullptr || ws->optimize_tmpfile == nullptr || ws->file != ws->optimize_tmpfile || m_stream != nullptr)
        return false;
    const cookie_io_functions_t io{&row_file::read, &row_file::write, &row_file::seek, &row_file::close};
    std::FILE* stream = ::fopencookie(this, "w+", io);
    if (stream == nullptr)
        return false;
    m_file = ws->optimize_tmpfile;
    // The stream buffers; the file below it then needs no buffer of its
    // own, and a write that fails fails at once, seen by the stream.
    (void)std::setvbuf(m_file, nullptr, _IONBF, 0);
    m_stream = stream;
    ws->file = stream;
    ws->optimize_tmpfile = stream;
    return true;
}

void row_file::number(std::uint32_t row, std::uint16_t col, double v)
{
    if (m_stream != nullptr && !library_form_reads_back(v))
        add(row, col, exact_form(v));
}

void row_file::empty_text(std::uint32_t row, std::uint16_t col)
{
    if (m_stream != nullptr)
        add(row, col, std::string());
}

void row_file::add(std::uint32_t row, std::uint16_t col, std::string number)
{
    if (m_failed)
        return;
    char name[LXW_MAX_CELL_NAME_LENGTH] = {};
    lxw_rowcol_to_cell(name, row, col);
    m_edits.push_back(
        {std::string("<c r=\"") + name + "\"", "<row r=\"" + std::to_string(row + 2) + "\"", std::move(number)});
}

bool row_file::put(const char* data, std::size_t size)
{
    return size == 0 || std::fwrite(data, 1, size, m_file) == size;
}

// Passes on what is held up to the next cell waited for, that cell
// rewritten, and so on; keeps the rest (a cell not yet complete, or the end
// of what came, which may hold the start of one). With `all`, everything
// goes: the rows are read back or the file closes.
bool row_file::drain(bool all)
{
    std::size_t done = 0;
    while (!m_edits.empty()) {
        const edit& e = m_edits.front();
        const std::size_t at = m_held.find(e.cell, done);
        const std::size_t later = m_held.find(e.next_row, done);
        if (later != std::string::npos && (at == std::string::npos || later < at)) {
            // Its row is written and the cell was not in it.
            m_failed = true;
            m_edits.clear();
            break;
        }
        const std::size_t end = at == std::string::npos ? at : m_held.find(cell_close, at);
        if (end == std::string::npos) {
            // Kept: the cell's start, or what may begin a cell or a row.
            const std::size_t keep = std::max(e.cell.size(), e.next_row.size());
            std::size_t upto = at != std::string::npos ? at : m_held.size() > keep ? m_held.size() - keep : done;
            upto = std::max(upto, done);
            if (!put(m_held.data() + done, upto - done))
                return false;
            done = upto;
            break;
        }
        if (!put(m_held.data() + done, at - done) || !rewrite(e, at, end + cell_close.size()))
            return false;
        done = end + cell_close.size();
        m_edits.pop_front();
    }
    if (m_edits.empty() || all) {
        if (!m_edits.empty()) {
            m_failed = true;
            m_edits.clear();
        }
        const bool ok = put(m_held.data() + done, m_held.size() - done);
        m_held.clear();
        return ok;
    }
    m_held.erase(0, done);
    return true;
}

// One cell, from at to end in what is held, in its own form.
bool row_file::rewrite(const edit& e, std::size_t at, std::size_t end)
{
    const std::string_view cell = std::string_view(m_held).substr(at, end - at);
    const std::string_view open = e.number.empty() ? text_open : value_open;
    const std::string_view shut = e.number.empty() ? text_close : value_close;
    const std::size_t from = cell.find(open);
    const std::size_t to = cell.rfind(shut);
    if (from == std::string_view::npos || to == std::string_view::npos || to < from) {
        // Not the cell of the kind given: left as the library wrote it.
        m_failed = true;
        return put(cell.data(), cell.size());
    }
    const std::string_view value = e.number.empty() ? empty_text_form : std::string_view(e.number);
    const std::size_t head = from + open.size();
    return put(cell.data(), head) && put(value.data(), value.size()) && put(cell.data() + to, cell.size() - to);
}

ssize_t row_file::write(void* self, const char* data, std::size_t size)
{
    auto& f = *static_cast<row_file*>(self);
    if (f.m_edits.empty() && f.m_held.empty())
        return f.put(data, size) ? static_cast<ssize_t>(size) : 0;
    f.m_held.append(data, size);
    return f.drain(false) ? static_cast<ssize_t>(size) : 0;
}

ssize_t row_file::read(void* self, char* data, std::size_t size)
{
    auto& f = *static_cast<row_file*>(self);
    const std::size_t n = std::fread(data, 1, size, f.m_file);
    return n == 0 && std::ferror(f.m_file) ? -1 : static_cast<ssize_t>(n);
}

int row_file::seek(void* self, off64_t* offset, int whence)
{
    auto& f = *static_cast<row_file*>(self);
    if (!f.drain(true) || ::fseeko64(f.m_file, *offset, whence) != 0)
        return -1;
    const off64_t at = ::ftello64(f.m_file);
    if (at < 0)
        return -1;
    *offset = at;
    return 0;
}

int row_file::close(void* self)
{
    auto& f = *static_cast<row_file*>(self);
    f.m_closed = true;
    const bool drained = f.drain(true);
    const int closed = std::fclose(f.m_file);
    f.m_file = nullptr;
    return drained && closed == 0 ? 0 : EOF;
}

} // namespace xlsx
