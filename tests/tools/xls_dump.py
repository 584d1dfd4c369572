#!/usr/bin/python3
"""Prints what an independent reader (xlrd) sees in an .xls file.

    /usr/bin/python3 tests/tools/xls_dump.py FILE

One line per sheet, then one line per cell, tab-separated:
    sheet  <name>  <rows>  <columns>
    cell   <row>  <column>  <type>  <value>  <xf>  <font>  <bold>  <h-align>  <v-align>  <wrap>
<bold> is 1 or 0, or - when the cell's font index names no FONT record xlrd
knows (index 4 is reserved in BIFF and never stored).
Exit status 0 when the file was read, 1 when xlrd refused it (reason on stderr).
An .xlsx file is read by openpyxl into the same lines: "biff 2007", the cell
type as xlrd names it (a date format's number is xldate), xf the style index,
font 0, the alignments as xlrd's codes.
"""
import sys

import xlrd


def main_xlsx(path):
    try:
        import openpyxl
        book = openpyxl.load_workbook(path)
    except Exception as e:
        print("openpyxl: %s" % e, file=sys.stderr)
        return 1
    halign = {None: 0, "general": 0, "left": 1, "center": 2, "right": 3}
    valign = {"top": 0, "center": 1, None: 2, "bottom": 2}
    print("biff\t2007")
    for sheet in book.worksheets:
        rows = sheet.max_row if sheet._cells else 0
        cols = sheet.max_column if sheet._cells else 0
        print("sheet\t%s\t%d\t%d" % (sheet.title, rows, cols))
        for row in sheet.iter_rows(min_row=1, max_row=rows, max_col=cols) if rows else []:
            for cell in row:
                v = cell.value
                kind = "empty" if v is None else "text" if isinstance(v, str) else "bool" if isinstance(v, bool) \
                    else "xldate" if cell.is_date else "number"
                print("cell\t%d\t%d\t%s\t%s\t%d\t%d\t%s\t%d\t%d\t%d" % (
                    cell.row - 1, cell.column - 1, kind, "" if v is None else v, cell.style_id, 0,
                    str(int(bool(cell.font.b))), halign.get(cell.alignment.horizontal, -1),
                    valign.get(cell.alignment.vertical, -1), int(bool(cell.alignment.wrap_text))))
    return 0


def main(path):
    if path.endswith(".xlsx"):
        return main_xlsx(path)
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
                xf = book.xf_list[cell.xf_index]
                fonts = book.font_list
                bold = str(fonts[xf.font_index].bold) if xf.font_index < len(fonts) else "-"
                print("cell\t%d\t%d\t%s\t%s\t%d\t%d\t%s\t%d\t%d\t%d" % (
                    r, c, xlrd.sheet.ctype_text.get(cell.ctype, "?"), cell.value, cell.xf_index, xf.font_index,
                    bold, xf.alignment.hor_align, xf.alignment.vert_align, xf.alignment.text_wrapped))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
