// The exit status of a conversion, the same for the console agent and the
// wizard, so that a nightly job can act on it:
//
//   0    every item converted, every value as the server holds it;
//   2    every item and row converted, some values adapted to the format and
//        reported (texts cut, characters outside the code page, numbers
//        rounded to what a cell holds, dates a sheet cannot hold kept as text);
//   1    something was not converted (an item, rows, columns beyond the
//        sheet's last);
//   255  nothing was converted: the run could not start, stopped early, or
//        found nothing to convert; the old workbook is left as it was;
//   128+N  stopped by signal N.
// Layer convert; it may use base, model, mysql, xls/cfb and xls.
#pragma once

constexpr int run_status_converted = 0;
constexpr int run_status_incomplete = 1;
constexpr int run_status_adapted = 2;
// -1 as the process sees it.
constexpr int run_status_nothing = 255;
