#!/usr/bin/python3
"""Prints what a second independent reader, gnumeric's ssconvert, sees in a workbook.

    ss_dump.py FILE

ssconvert writes one CSV file per sheet twice: once with the cells' values
(its plain CSV export) and once as the cells show them with their formats
(the configurable text export with format=preserve). Output, UTF-8:
    sheet INDEX                       (in workbook order, from 0)
    R,C VALUE | SHOWN                 (one per cell that is not empty in either)
VALUE and SHOWN are JSON strings. Gnumeric shows negative numbers with the
minus sign U+2212; SHOWN has an ASCII hyphen in its place.
Exit status 0 when ssconvert read the file, 1 when it did not.
"""
import csv
import glob
import json
import os
import subprocess
import sys
import tempfile


def sheets(path, folder, name, extra):
    out = os.path.join(folder, name)
    cmd = ["ssconvert", "-S"] + extra + [path, out]
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        sys.stderr.write(r.stderr.decode("utf-8", "replace"))
        return None
    files = glob.glob(out + ".*")
    files.sort(key=lambda f: int(f.rsplit(".", 1)[1]))
    result = []
    for f in files:
        with open(f, newline="", encoding="utf-8") as h:
            result.append(list(csv.reader(h)))
    return result


def main(path):
    with tempfile.TemporaryDirectory() as folder:
        values = sheets(path, folder, "values.csv", [])
        shown = sheets(path, folder, "shown.csv",
                       ["-T", "Gnumeric_stf:stf_assistant", "-O", "format=preserve separator=, locale=C"])
    if values is None or shown is None or len(values) != len(shown):
        return 1
    out = sys.stdout
    for i, (vs, ss) in enumerate(zip(values, shown)):
        out.write("sheet %d\n" % i)
        for r in range(max(len(vs), len(ss))):
            vrow = vs[r] if r < len(vs) else []
            srow = ss[r] if r < len(ss) else []
            for c in range(max(len(vrow), len(srow))):
                v = vrow[c] if c < len(vrow) else ""
                s = (srow[c] if c < len(srow) else "").replace("\u2212", "-")
                if v == "" and s == "":
                    continue
                out.write("%d,%d %s | %s\n" % (r, c, json.dumps(v, ensure_ascii=False),
                                               json.dumps(s, ensure_ascii=False)))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
