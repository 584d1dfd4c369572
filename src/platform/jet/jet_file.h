// Workbook files: reading one into a workbook, writing one beside the
// destination and renaming it into place, and the process-wide set of open
// workbooks that are written back when they are flushed.
#pragma once

#include "platform/jet/jet_book.h"

#include <memory>
#include <string>
#include <vector>

namespace jet {

// A DAO error number and the name it is about.
struct file_error {
    int number = 0;
    std::string subject;
};

// The two property-set streams (summary and document summary information)
// of a workbook with these sheet names, strings in the given code page.
std::vector<std::uint8_t> summary_information(std::uint16_t code_page);
std::vector<std::uint8_t> document_summary_information(biff_version v, std::uint16_t code_page,
                                                       const std::vector<std::u16string>& sheet_names);

// Writes the workbook to a new file beside `path` and renames it over
// `path`; on failure the new file is removed and `path` is untouched.
file_error save_workbook(const std::string& path, workbook& book);

// Reads the workbook at `path` (which exists).
file_error load_workbook(const std::string& path, biff_version v, std::unique_ptr<workbook>& out);

// Workbooks opened in this process, by their absolute path.
struct open_workbook {
    std::string path;
    std::shared_ptr<workbook> book;
};

// The workbook at `path`: the one already open, the file read, or a new one
// when there is no file. Errors: 3044 (no such folder), 3051 (cannot read or
// not writable), 3274 (not a workbook of that format).
file_error open_workbook_at(const std::string& path, biff_version v, bool read_only, open_workbook& out);

// Writes every workbook with changes; forgets those no database holds any
// more, written or not. Returns the first error (number 0 when all went
// well).
file_error flush_workbooks();

// The same for the one workbook at `path` (as opened).
file_error flush_workbook(const std::string& path);

// Forgets the workbook at `path` (as opened) without writing it.
void discard_workbook(const std::string& path);

}  // namespace jet
