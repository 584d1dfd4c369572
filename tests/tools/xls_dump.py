#!/usr/bin/python3
"""Prints what an independent reader (xlrd) sees in an .xls file.

    /usr/bin/python3 tests/tools/xls_dump.py FILE

One line per sheet, then one line per cell, tab-separated:
    sheet  <name>  <rows>  <columns>
    cell   <row>  <column>  <type>  <value>  <xf index>  <bold 0/1>
Exit status 0 when the file was read, 1 when xlrd refused it (reason on stderr).
"""
import sys

import xlrd


def main(path):
    try:
        book = xlrd.open_workbook(path, formatting_info=True)
    except Exception as e:  # xlrd raises many kinds; all mean "not readable"
        print("xlrd: %s" % e, file=sys.stderr)
        return 1
    print("biff\t%d" % book.biff_version)
    for sheet in book.sheets():
        print("sheet\t%s\t%d\t%d" % (sheet.name, sheet.nrows, sheet.ncols))
        for r in range(sheet.nrows):
            for c in range(sheet.ncols):
                cell = sheet.cell(r, c)
                font = book.font_list[book.xf_list[cell.xf_index].font_index]
                print("cell\t%d\t%d\t%s\t%s\t%d\t%d" % (r, c, xlrd.sheet.ctype_text.get(cell.ctype, "?"),
                                                      cell.value, cell.xf_index, 1 if font.bold else 0))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
