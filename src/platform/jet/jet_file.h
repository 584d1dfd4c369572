// Workbook files: reading one into a workbook, and writing one beside the
// destination and renaming it into place. Which workbooks are open, and who
// writes them when, is jet_book_set.h.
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

// Told of the file save_workbook writes before it is renamed (added) and
// when it is gone or renamed (removed), so that the program can remove it
// should it end in between (a signal). Either may be null.
struct scratch_file_observer {
    void (*added)(const std::string& path) = nullptr;
    void (*removed)(const std::string& path) = nullptr;
};
void set_scratch_file_observer(scratch_file_observer observer) noexcept;

// Reads the workbook at `path` (which exists).
file_error load_workbook(const std::string& path, biff_version v, std::unique_ptr<workbook>& out);

}  // namespace jet
