// The empty workbooks the two workbook engines carry: complete compound files
// with one blank worksheet "Sheet1", laid out the way the patcher expects a
// written workbook to start (four FONTs, XFs 0 to 20, six STYLEs, a BOUNDSHEET
// per sheet, INDEX right after each sheet's BOF).
//
// The bytes are not edited by hand: tools/empty_workbooks_gen.cpp describes both
// files record by record and writes them out at build time.
// Layer xls; it may use base and xls/cfb.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr std::size_t xls_template_size = 13824;

// MS Excel 5.0 (BIFF5, workbook stream "Book").
extern const std::uint8_t xls_template_50[xls_template_size];
// MS Excel 2000 (BIFF8, workbook stream "Workbook").
extern const std::uint8_t xls_template_80[xls_template_size];

using xls_template_bytes = std::span<const std::uint8_t, xls_template_size>;
