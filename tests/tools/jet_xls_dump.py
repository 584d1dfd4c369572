#!/usr/bin/python3
"""Prints what an independent reader (xlrd) sees in a workbook, one line per item.

    jet_xls_dump.py FILE [--max-rows N] [--formatting]

Output, UTF-8:
    book codepage=C biff=V sheets=N
    sheet "NAME" rows=R cols=C frozen=F widths=W0,W1,...
    R,C TYPE VALUE          (one per non-empty cell, rows up to --max-rows)
TYPE is text (VALUE a JSON string), number (repr of the float), bool (0/1),
date (the calendar day and time Excel shows for the serial, then the serial).
FILE may be a compound file or a bare workbook stream. With --formatting the
cell lines also carry xf=N and, for the XF, font=, bold=, halign=, fill=,
border= (left line style), fmt= (the number format, a JSON string), valign=
(vertical alignment: 0 top, 1 centre, 2 bottom).
"""
import datetime
import json
import sys

import xlrd


def excel_day(serial):
    """The day and time Excel shows for a serial of the 1900 date system, to
    the millisecond (shown when there is one).

    Excel counts a 29 February 1900 that never was, so serials below 60 are
    one day later than a plain count from 1899-12-30 would say."""
    days = int(serial)
    ms = round((serial - days) * 86400000)
    if ms == 86400000:
        days, ms = days + 1, 0
    secs = ms // 1000
    t = "%02d:%02d:%02d" % (secs // 3600, secs // 60 % 60, secs % 60)
    if ms % 1000:
        t += ".%03d" % (ms % 1000)
    if days == 0:
        return "0000-00-00 " + t
    if days == 60:
        return "1900-02-29 " + t
    base = datetime.date(1899, 12, 31) if days < 60 else datetime.date(1899, 12, 30)
    return (base + datetime.timedelta(days=days)).isoformat() + " " + t


def main():
    args = sys.argv[1:]
    path = args[0]
    max_rows = None
    formatting = "--formatting" in args
    if "--max-rows" in args:
        max_rows = int(args[args.index("--max-rows") + 1])
    with open(path, "rb") as f:
        data = f.read()
    book = xlrd.open_workbook(file_contents=data, formatting_info=True)
    out = sys.stdout
    out.write("book codepage=%s biff=%d sheets=%d\n" % (book.codepage, book.biff_version, book.nsheets))
    for sh in book.sheets():
        widths = [str(sh.colinfo_map[c].width) if c in sh.colinfo_map else "-" for c in range(sh.ncols)]
        out.write('sheet %s rows=%d cols=%d frozen=%d widths=%s\n' % (
            json.dumps(sh.name, ensure_ascii=False), sh.nrows, sh.ncols,
            int(bool(getattr(sh, "panes_are_frozen", 0))), ",".join(widths)))
        rows = sh.nrows if max_rows is None else min(max_rows, sh.nrows)
        for r in range(rows):
            for c in range(sh.row_len(r)):
                cell = sh.cell(r, c)
                t = cell.ctype
                if t in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                    continue
                if t == xlrd.XL_CELL_TEXT:
                    desc = "text " + json.dumps(cell.value, ensure_ascii=False)
                elif t == xlrd.XL_CELL_NUMBER:
                    desc = "number " + repr(cell.value)
                elif t == xlrd.XL_CELL_BOOLEAN:
                    desc = "bool %d" % cell.value
                elif t == xlrd.XL_CELL_DATE:
                    desc = "date %s %r" % (excel_day(cell.value), cell.value)
                else:
                    desc = "other %r" % (cell.value,)
                if formatting:
                    xf = book.xf_list[cell.xf_index]
                    # Font index 4 is never stored in a file (readers differ
                    # on what it means), so it may be missing here.
                    bold = "-"
                    if xf.font_index < len(book.font_list):
                        bold = "%d" % book.font_list[xf.font_index].bold
                    fmt = book.format_map.get(xf.format_key)
                    desc += " xf=%d font=%d bold=%s halign=%d fill=%d border=%d fmt=%s valign=%d" % (
                        cell.xf_index, xf.font_index, bold, xf.alignment.hor_align,
                        xf.background.fill_pattern, xf.border.left_line_style,
                        json.dumps(fmt.format_str if fmt else "", ensure_ascii=False), xf.alignment.vert_align)
                out.write("%d,%d %s\n" % (r, c, desc))
    return 0


if __name__ == "__main__":
    sys.exit(main())
