// Writing a workbook as an Excel 2007 (Office Open XML) file.
//
// The rows come from the workbook's row store, sheet after sheet, and go
// to libxlsxwriter in its constant-memory mode: it keeps one row per sheet
// in memory and the rest in temporary files of its own (in $TMPDIR, else
// /tmp), so a sheet of a million rows costs what one of a thousand does.
// The cells look as in the BIFF workbooks: the header row bold, centred,
// framed and grey, frozen under the title bar; data vertically centred
// (wrapping when the workbook asks), dates and the columns' own number
// formats as their formats say, column widths from the values.
// Layer xls; it may use base and xls/cfb.
#pragma once

#include "xls/workbook_file.h"

#include <cstdint>
#include <functional>
#include <string>

namespace xlsx {

// Writes `book` (of biff_version::ooxml) into the file at `path`, made
// readable by its owner only if it is new. On failure the file is removed
// and the error says why: 3026 (no room for the library's temporary files
// or the file), 3043 (a temporary file could not be written or read back),
// 3051 (the file cannot be made).
xls::file_error save_workbook(const std::string& path, xls::workbook& book);

// Told, on the writing thread, how many of the workbook's rows (headers
// included) save_workbook has handed to the library: every few thousand
// rows and at the end. Process-wide; empty (the default) tells nobody.
using save_progress = std::function<void(std::uint64_t rows_done, std::uint64_t rows_total)>;
void set_save_progress(save_progress progress);

} // namespace xlsx
