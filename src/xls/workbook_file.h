// Workbook files: reading one into a workbook, and writing one. Which
// workbooks are open, and who writes them when, is workbook_set.h.
// Layer xls; it may use base and xls/cfb.
#pragma once

#include "xls/workbook.h"

#include <memory>
#include <string>
#include <vector>

namespace xls {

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

// Writes the workbook into the file at `path` (an Excel 2007 one through
// xlsx_writer.h) (made readable by its owner
// only if it is new). On failure the file is removed: `path` is meant to be
// a staging file that only this run knows, which someone else puts in place
// once it is complete.
file_error save_workbook(const std::string& path, workbook& book);

// Reads the workbook at `path` (which exists).
file_error load_workbook(const std::string& path, biff_version v, std::unique_ptr<workbook>& out);

} // namespace xls
