#!/usr/bin/python3
"""Prints what an independent reader (openpyxl) sees in an .xlsx workbook, in
the same lines as jet_xls_dump.py prints for an .xls one, so that a test reads
all three formats alike.

    xlsx_dump.py FILE [--max-rows N] [--formatting]

Output, UTF-8:
    book codepage=- biff=0 sheets=N
    sheet "NAME" rows=R cols=C frozen=F widths=W0,W1,...
    R,C TYPE VALUE          (one per non-empty cell, rows up to --max-rows)
    properties title=T creator=A created=ISO   (without --max-rows)
TYPE and VALUE as in jet_xls_dump.py, a text as Excel shows it (_xHHHH_ is
the character HHHH); a date is a number cell whose format is
a date format, its value the serial as stored (openpyxl's conversion to a
datetime is turned off so that no digit is lost). A width is the column's
width in characters as Excel shows it (the stored width less the cell's
padding of 5 pixels at 7 pixels a character), times 256 as in BIFF. With
--formatting: xf= (the cell's style index), font= (0), bold=, halign=,
fill=, border=, fmt=, valign= with xlrd's codes (halign 0 general, 1 left,
2 centre; valign 0 top, 1 centre, 2 bottom; fill 1 solid; border 1 thin).
"""
import datetime
import json
import os
import re
import sys

from openpyxl.reader.excel import ExcelReader
from openpyxl.styles.stylesheet import apply_stylesheet

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from jet_xls_dump import excel_day  # noqa: E402

HALIGN = {None: 0, "general": 0, "left": 1, "center": 2, "right": 3, "fill": 4, "justify": 5,
          "centerContinuous": 6, "distributed": 7}
VALIGN = {"top": 0, "center": 1, None: 2, "bottom": 2, "justify": 3, "distributed": 4}
BORDER = {None: 0, "thin": 1, "medium": 2, "dashed": 3, "dotted": 4, "thick": 5, "double": 6, "hair": 7}


def unescape(text):
    """A text as Excel shows it: each _xHHHH_ is the character HHHH (the form
    a cell's text gives characters XML cannot hold, and the underscore of a
    literal "_x0041_"); openpyxl leaves the form as it is in inline strings."""
    return re.sub(r"_x([0-9A-Fa-f]{4})_", lambda m: chr(int(m.group(1), 16)), text)


def load(path, read_only):
    r = ExcelReader(path, read_only=read_only, keep_vba=False, data_only=False, keep_links=False)
    r.read_manifest()
    r.read_strings()
    r.read_workbook()
    r.read_properties()
    r.read_theme()
    apply_stylesheet(r.archive, r.wb)
    # Serials stay numbers: a datetime keeps microseconds, not every bit.
    r.wb._date_formats = set()
    r.wb._timedelta_formats = set()
    r.read_worksheets()
    r.parser.assign_names()
    if not read_only:
        r.archive.close()
    return r.wb


def width_of(ws, c):
    from openpyxl.utils import get_column_letter
    dim = ws.column_dimensions.get(get_column_letter(c + 1))
    if dim is None or dim.width is None or not dim.customWidth:
        return "-"
    chars = (dim.width * 7 - 5) / 7
    return str(int(round(chars)) * 256)


def main():
    args = sys.argv[1:]
    path = args[0]
    max_rows = None
    formatting = "--formatting" in args
    if "--max-rows" in args:
        max_rows = int(args[args.index("--max-rows") + 1])
    # With --max-rows the rows are streamed (a sheet of a million rows is
    # read in seconds), and the sheet's view and columns are not read:
    # frozen and widths are then "-".
    streamed = max_rows is not None
    book = load(path, streamed)
    out = sys.stdout
    out.write("book codepage=- biff=0 sheets=%d\n" % len(book.worksheets))
    for ws in book.worksheets:
        if streamed:
            nrows, ncols = ws.max_row or 0, ws.max_column or 0
            frozen = "-"
            widths = ["-"] * ncols
        else:
            nrows = ws.max_row if ws._cells else 0
            ncols = ws.max_column if ws._cells else 0
            frozen = 1 if ws.freeze_panes else 0
            widths = [width_of(ws, c) for c in range(ncols)]
        out.write("sheet %s rows=%d cols=%d frozen=%s widths=%s\n" % (
            json.dumps(ws.title, ensure_ascii=False), nrows, ncols, frozen, ",".join(widths)))
        rows = nrows if max_rows is None else min(max_rows, nrows)
        for row in ws.iter_rows(min_row=1, max_row=rows) if rows else []:
            for cell in row:
                v = cell.value
                if v is None or not hasattr(cell, "row"):
                    continue
                if cell.data_type == "s" or isinstance(v, str):
                    desc = "text " + json.dumps(unescape(v), ensure_ascii=False)
                elif cell.data_type == "b" or isinstance(v, bool):
                    desc = "bool %d" % int(v)
                elif cell.is_date:
                    desc = "date %s %r" % (excel_day(float(v)), float(v))
                elif isinstance(v, (int, float)):
                    desc = "number " + repr(float(v))
                else:
                    desc = "other %r" % (v,)
                if formatting:
                    font = cell.font
                    desc += " xf=%d font=0 bold=%d halign=%d fill=%d border=%d fmt=%s valign=%d" % (
                        getattr(cell, "style_id", -1), 1 if font.b else 0,
                        HALIGN.get(cell.alignment.horizontal, -1),
                        1 if cell.fill.fill_type == "solid" else 0, BORDER.get(cell.border.left.style, -1),
                        json.dumps(cell.number_format, ensure_ascii=False),
                        VALIGN.get(cell.alignment.vertical, -1))
                out.write("%d,%d %s\n" % (cell.row - 1, cell.column - 1, desc))
    if streamed:
        return 0
    props = book.properties
    out.write("properties title=%s creator=%s created=%s\n" % (
        json.dumps(props.title or "", ensure_ascii=False), json.dumps(props.creator or "", ensure_ascii=False),
        props.created.isoformat() if isinstance(props.created, datetime.datetime) else "-"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
