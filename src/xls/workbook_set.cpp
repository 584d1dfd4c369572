// The workbooks each set has open (see workbook_set.h for who owns them and
// which thread may touch them). Only a flush writes a workbook: one
// still open when its set goes away was not finished, and is dropped.
// Layer xls; it may use base and xls/cfb.
#include "xls/workbook_set.h"

#include "xls/errors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace xls {

namespace {

bool absolute_path(const std::string& path, std::string& out)
{
    const std::filesystem::path p(path);
    if (path.empty() || p.filename().empty() || p.filename() == "." || p.filename() == "..")
        return false;
    const std::string dir = p.parent_path().empty() ? "." : p.parent_path().string();
    char* real = ::realpath(dir.c_str(), nullptr);
    if (!real)
        return false;
    out = std::string(real) + "/" + p.filename().string();
    std::free(real);
    return true;
}

using report_map = std::map<std::string, code_page_report>;

// What a write lost, per sheet. A workbook read back from an earlier write
// of this set holds "?" where that write lost characters, and this write
// does not see them: its first sheets, those read back, add what the
// earlier write lost (`carried`) and keep the names they were written
// under (a name read back is the code page's form of it).
void note_written(const std::string& path, workbook& book, report_map& reports, const report_map& carried)
{
    if (book.version() != biff_version::biff5)
        return;
    code_page_report report;
    report.code_page = book.code_page();
    for (std::size_t i = 0; i < book.sheet_count(); ++i)
        report.sheets.emplace_back(book.sheet_at(i).name, book.sheet_at(i).lost_chars);
    if (const auto earlier = carried.find(path); earlier != carried.end())
        for (std::size_t i = 0; i < earlier->second.sheets.size() && i < report.sheets.size(); ++i) {
            report.sheets[i].first = earlier->second.sheets[i].first;
            report.sheets[i].second += earlier->second.sheets[i].second;
        }
    reports[path] = std::move(report);
}

// Writes one open workbook if it changed; forgets it when no database uses
// it. Returns the iterator past it.
template <class Map>
typename Map::iterator flush_one(Map& books, typename Map::iterator it, file_error& first, report_map& reports,
                                 const report_map& carried)
{
    workbook& book = *it->second;
    if (book.modified && book.sheet_count() > 0) {
        const file_error e = save_workbook(it->first, book);
        if (e.number && !first.number)
            first = e;
        if (!e.number) {
            book.modified = false;
            note_written(it->first, book, reports, carried);
        }
    }
    // Kept only while a database still uses it. A workbook that could not
    // be written is forgotten too, once the failure has been reported:
    // kept, it would come back under the same path in a later conversion
    // that began by deleting the file.
    if (it->second.use_count() == 1)
        return books.erase(it);
    return std::next(it);
}

} // namespace

workbook_set::~workbook_set()
{
    try {
        finish_background();
    } catch (...) {
        // The run is over: what the write met goes with it.
    }
}

void workbook_set::finish_background() const
{
    if (!m_background)
        return;
    background_write done = std::move(*m_background);
    m_background.reset();
    // A failure the thread raised (out of memory) comes out here.
    const file_error e = done.result.get();
    if (e.number != 0) {
        if (m_background_error.number == 0)
            m_background_error = e;
        return;
    }
    done.book->modified = false;
    note_written(done.path, *done.book, m_reports, m_carried);
}

file_error workbook_set::take_background_error() const
{
    finish_background();
    const file_error e = m_background_error;
    m_background_error = {};
    return e;
}

bool workbook_set::written_code_page(const std::string& path, code_page_report& out) const
{
    finish_background();
    std::string key;
    if (!absolute_path(path, key))
        return false;
    const auto it = m_reports.find(key);
    if (it == m_reports.end())
        return false;
    out = it->second;
    return true;
}

file_error workbook_set::open(const std::string& path, biff_version v, bool read_only, open_workbook& out)
{
    std::string key;
    if (!absolute_path(path, key))
        return {err::invalid_path, path};
    // The workbook being written in the background is read back once it
    // is written; another one is opened while that write goes on.
    if (m_background && m_background->path == key)
        finish_background();
    if (const auto it = m_books.find(key); it != m_books.end()) {
        if (it->second->version() != v)
            return {err::not_external_format, path};
        out = {key, it->second};
        return {};
    }
    const std::string dir = std::filesystem::path(key).parent_path().string();
    struct stat st {};
    std::unique_ptr<workbook> book;
    if (::stat(key.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return {err::cannot_open_file, path};
        if (file_error e = load_workbook(key, v, book); e.number) {
            e.subject = path;
            return e;
        }
        // Read back from a write of this set: what that write lost is
        // still to be said when it is written again.
        if (const auto written = m_reports.find(key); written != m_reports.end())
            m_carried[key] = written->second;
        else
            m_carried.erase(key);
    } else if (read_only) {
        return {err::object_not_found, path};
    } else {
        book = std::make_unique<workbook>(v);
        m_carried.erase(key);
    }
    if (!read_only && ::access(dir.c_str(), W_OK | X_OK) != 0)
        return {err::cannot_open_file, path};
    std::shared_ptr<workbook> shared(std::move(book));
    m_books.emplace(key, shared);
    out = {key, shared};
    return {};
}

file_error workbook_set::flush_all()
{
    file_error first = take_background_error();
    for (auto it = m_books.begin(); it != m_books.end();)
        it = flush_one(m_books, it, first, m_reports, m_carried);
    return first;
}

file_error workbook_set::flush(const std::string& path)
{
    std::string key;
    if (!absolute_path(path, key))
        return {};
    file_error first = take_background_error();
    if (first.number != 0)
        return first;
    const auto it = m_books.find(key);
    // An Excel 2007 workbook cannot be read back to be continued: it stays,
    // its rows in the row file, until flush_all writes it.
    if (it == m_books.end() || it->second->version() == biff_version::ooxml)
        return first;
    workbook& book = *it->second;
    if (book.modified && book.sheet_count() > 0 && it->second.use_count() == 1) {
        // No database holds it: it is written on a thread of its own while
        // the conversion goes on, and the set lets go of it.
        std::shared_ptr<workbook> held = it->second;
        try {
            std::future<file_error> result =
                std::async(std::launch::async, [key, held] { return save_workbook(key, *held); });
            m_books.erase(it);
            m_background = background_write{key, std::move(held), std::move(result)};
            return first;
        } catch (const std::system_error&) {
            // No thread to spare: written here, as any other.
            held.reset();
        }
    }
    flush_one(m_books, it, first, m_reports, m_carried);
    return first;
}

void workbook_set::discard(const std::string& path)
{
    finish_background();
    std::string key;
    if (!absolute_path(path, key))
        return;
    m_books.erase(key);
    m_carried.erase(key);
}

} // namespace xls
