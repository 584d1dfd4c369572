// The workbooks one writer has open, by absolute path, and who may touch
// them from which thread.
//
// Ownership. The conversion's DAO engine owns one workbook_set. A workbook
// belongs to the set that read or created it: only that set's databases hold
// it, and only that set writes it (flush_all, flush). Two databases of one
// set on the same path share the workbook, so a conversion that opens the
// destination once per table adds to one workbook; another set that opens
// the same path gets a workbook of its own.
//
// Threads. A set, its databases and their workbooks are used by one thread
// at a time: the thread that runs the conversion. Nothing has a lock;
// nothing outside a set reaches its workbooks, and nothing is shared
// between sets, so sets on two threads convert side by side. The one
// exception is a workbook flushed by path (flush): once no database holds
// it, the set hands it to a thread of its own to be written, and no longer
// has it; the next call of the set waits for that write.
// Layer xls; it may use base and xls/cfb.
#pragma once

#include "xls/workbook_file.h"

#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace xls {

// What the last write of a BIFF5 workbook could not keep: its code page
// and, per sheet, the characters of its texts that code page lacks.
struct code_page_report {
    std::uint16_t code_page = 0;
    std::vector<std::pair<std::u16string, std::uint64_t>> sheets;
};
// A workbook as a database holds it.
struct open_workbook {
    std::string path; // absolute
    std::shared_ptr<workbook> book;
};

class workbook_set {
public:
    workbook_set() = default;
    // Waits for a write in the background.
    ~workbook_set();
    workbook_set(const workbook_set&) = delete;
    workbook_set& operator=(const workbook_set&) = delete;

    // The workbook at `path`: the one this set already has open, the file
    // read, or a new one when there is no file. Errors: 3044 (no such
    // folder), 3051 (cannot read or not writable), 3274 (not a workbook of
    // that format).
    file_error open(const std::string& path, biff_version v, bool read_only, open_workbook& out);

    // Writes every workbook of the set with changes, over the file at its
    // path (a staging file of the destination: the writer never renames,
    // the destination puts the file in place once the run is complete);
    // forgets those no database holds any more, written or not. Returns the
    // first error (number 0 when all went well).
    file_error flush_all();

    // The same for the one workbook at `path` (as opened); an Excel 2007
    // one is left for flush_all. A workbook no database holds any more is
    // written on a thread of its own while the caller goes on (a companion
    // workbook that is full): what that write meets is returned by the next
    // flush or flush_all, and every call of the set waits for it first.
    // Returns the error of an earlier such write, and then starts none.
    file_error flush(const std::string& path);

    // Forgets the workbook at `path` (as opened) without writing it; the
    // set drops its reference, databases still open keep theirs.
    void discard(const std::string& path);

    // The report of the last write of this set's BIFF5 workbook at `path`;
    // false when none was written there.
    bool written_code_page(const std::string& path, code_page_report& out) const;

private:
    // A workbook being written on a thread of its own.
    struct background_write {
        std::string path;
        std::shared_ptr<workbook> book;
        std::future<file_error> result;
    };
    // Waits for the write in the background, if any, and notes what it
    // wrote; its error is kept for the next flush or flush_all.
    void finish_background() const;
    // The kept error, which is then forgotten.
    file_error take_background_error() const;

    std::map<std::string, std::shared_ptr<workbook>> m_books;
    // Noted when a write in the background ends, which a const call may wait for.
    mutable std::map<std::string, code_page_report> m_reports;
    // Of a workbook read back from a write of this set, that write's report:
    // its characters lost are "?" in what was read.
    std::map<std::string, code_page_report> m_carried;
    mutable std::optional<background_write> m_background;
    mutable file_error m_background_error;
};

} // namespace xls
