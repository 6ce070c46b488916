#!/usr/bin/python3
"""Prints what a spreadsheet program read from a workbook, one fact a line, sorted:

  sheet  <index>       name  <name> <visibility>
  name   <scope>       <name>  <definition> @<base cell>   (scope: a sheet's name, or "*")
  cell   <sheet>!<A1>  f  <formula>
  cell   <sheet>!<A1>  v  <type> <value>

with a tab between the four fields (tabs and line ends inside them are escaped)
from the flat OpenDocument file LibreOffice writes (mode "fods") or the XML file Gnumeric writes
(mode "gnumeric", plain or gzip-compressed). Used by xlsconv_upgrade_test.cpp to compare two
readings. Usage: peer_dump.py fods|gnumeric FILE
"""

import gzip
import re
import sys
import xml.etree.ElementTree as ET

NS = {
    "table": "urn:oasis:names:tc:opendocument:xmlns:table:1.0",
    "office": "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
    "text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
    "style": "urn:oasis:names:tc:opendocument:xmlns:style:1.0",
    "gnm": "http://www.gnumeric.org/v10.dtd",
}


def q(prefix, local):
    return "{%s}%s" % (NS[prefix], local)


def column_name(col):
    name = ""
    col += 1
    while col > 0:
        col, rest = divmod(col - 1, 26)
        name = chr(ord("A") + rest) + name
    return name


def escape(s):
    return s.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r").replace("\t", "\\t")


# --- LibreOffice flat ODS -------------------------------------------------------------------

def paragraph_text(p):
    """The text of a text:p, spaces (text:s), tabs and line breaks included, notes left out."""
    out = [p.text or ""]
    for child in p:
        if child.tag == q("text", "s"):
            out.append(" " * int(child.get(q("text", "c"), "1")))
        elif child.tag == q("text", "tab"):
            out.append("\t")
        elif child.tag == q("text", "line-break"):
            out.append("\n")
        elif child.tag != q("office", "annotation"):
            out.append(paragraph_text(child))
        out.append(child.tail or "")
    return "".join(out)


def fods_value(cell):
    kind = cell.get(q("office", "value-type"))
    if kind is None:
        paragraphs = cell.findall("text:p", NS)
        return ("text", "\n".join(paragraph_text(p) for p in paragraphs)) if paragraphs else None
    if kind in ("float", "percentage", "currency"):
        return (kind, cell.get(q("office", "value")))
    if kind == "date":
        return (kind, cell.get(q("office", "date-value")))
    if kind == "time":
        return (kind, cell.get(q("office", "time-value")))
    if kind == "boolean":
        return (kind, cell.get(q("office", "boolean-value")))
    text = cell.get(q("office", "string-value"))
    if text is None:
        text = "\n".join(paragraph_text(p) for p in cell.findall("text:p", NS))
    return (kind, text)


def fods_names(parent, scope, out):
    block = parent.find("table:named-expressions", NS)
    if block is None:
        return
    for r in block.findall("table:named-range", NS):
        out.append("name\t%s\t%s\t%s @%s" % (scope, r.get(q("table", "name")),
                                             r.get(q("table", "cell-range-address")),
                                             r.get(q("table", "base-cell-address"))))
    for e in block.findall("table:named-expression", NS):
        out.append("name\t%s\t%s\t%s @%s" % (scope, e.get(q("table", "name")),
                                             e.get(q("table", "expression")),
                                             e.get(q("table", "base-cell-address"))))


def dump_fods(path):
    root = ET.parse(path).getroot()
    hidden_styles = set()
    for st in root.iter(q("style", "style")):
        props = st.find("style:table-properties", NS)
        if props is not None and props.get(q("table", "display")) == "false":
            hidden_styles.add(st.get(q("style", "name")))
    out = []
    spreadsheet = root.find("office:body/office:spreadsheet", NS)
    for index, table in enumerate(spreadsheet.findall("table:table", NS)):
        sheet = table.get(q("table", "name"))
        shown = "hidden" if table.get(q("table", "style-name")) in hidden_styles else "visible"
        out.append("sheet\t%d\tname\t%s %s" % (index, sheet, shown))
        if table.get(q("table", "print-ranges")):
            out.append("name\t%s\t<print-ranges>\t%s" % (sheet, table.get(q("table", "print-ranges"))))
        fods_names(table, sheet, out)
        row = 0
        for tr in table.iter(q("table", "table-row")):
            rows = int(tr.get(q("table", "number-rows-repeated"), "1"))
            col = 0
            facts = []
            for tc in tr:
                if tc.tag not in (q("table", "table-cell"), q("table", "covered-table-cell")):
                    continue
                cols = int(tc.get(q("table", "number-columns-repeated"), "1"))
                formula = tc.get(q("table", "formula"))
                value = fods_value(tc)
                if formula is not None or value is not None:
                    for c in range(col, col + cols):
                        facts.append((c, formula, value))
                col += cols
            for r in range(row, row + rows) if facts else ():
                for c, formula, value in facts:
                    where = "cell\t%s!%s%d" % (sheet, column_name(c), r + 1)
                    if formula is not None:
                        out.append("%s\tf\t%s" % (where, escape(formula)))
                    if value is not None:
                        out.append("%s\tv\t%s %s" % (where, value[0], escape(value[1])))
            row += rows
    fods_names(spreadsheet, "*", out)
    return out


# --- Gnumeric XML -----------------------------------------------------------------------------

REFERENCE = re.compile(r"(?<![A-Za-z0-9_.!$])(\$?)([A-Z]{1,2})(\$?)([0-9]+)(?![0-9A-Za-z_(])")


def column_number(name):
    n = 0
    for ch in name:
        n = n * 26 + ord(ch) - ord("A") + 1
    return n - 1


def shift_references(formula, drow, dcol):
    """The formula text of a shared expression moved by rows and columns: relative references
    shift, absolute ones and the insides of strings and quoted sheet names stay."""
    def shift(m):
        col = m.group(2) if m.group(1) else column_name(column_number(m.group(2)) + dcol)
        row = m.group(4) if m.group(3) else str(int(m.group(4)) + drow)
        return m.group(1) + col + m.group(3) + row

    parts = re.split(r"(\"(?:[^\"]|\"\")*\"|'(?:[^']|'')*')", formula)
    return "".join(p if i % 2 else REFERENCE.sub(shift, p) for i, p in enumerate(parts))


GNUMERIC_TYPES = {"10": "empty", "20": "boolean", "30": "integer", "40": "float", "50": "error",
                  "60": "string", "70": "cellrange", "80": "array"}


def dump_gnumeric(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    root = ET.fromstring(data)
    out = []
    shared = {}  # ExprID -> (row, col, text) of the cell that holds its text, in any sheet
    block = root.find("gnm:Names", NS)
    for n in block.findall("gnm:Name", NS) if block is not None else ():
        out.append("name\t*\t%s\t%s @%s" % (n.findtext("gnm:name", "", NS),
                                            n.findtext("gnm:value", "", NS),
                                            n.findtext("gnm:position", "", NS)))
    for index, sh in enumerate(root.findall("gnm:Sheets/gnm:Sheet", NS)):
        sheet = sh.findtext("gnm:Name", "", NS)
        shown = sh.get("Visibility", "").replace("GNM_SHEET_VISIBILITY_", "").lower()
        out.append("sheet\t%d\tname\t%s %s" % (index, sheet, shown))
        block = sh.find("gnm:Names", NS)
        for n in block.findall("gnm:Name", NS) if block is not None else ():
            out.append("name\t%s\t%s\t%s @%s" % (sheet, n.findtext("gnm:name", "", NS),
                                                 n.findtext("gnm:value", "", NS),
                                                 n.findtext("gnm:position", "", NS)))
        for cell in sh.findall("gnm:Cells/gnm:Cell", NS):
            row, col = int(cell.get("Row")), int(cell.get("Col"))
            text = cell.text or ""
            where = "cell\t%s!%s%d" % (sheet, column_name(col), row + 1)
            expr = cell.get("ExprID")
            if expr is not None:
                if text:
                    shared[expr] = (row, col, text)
                elif expr in shared:
                    r0, c0, t0 = shared[expr]
                    text = shift_references(t0, row - r0, col - c0)
            if cell.get("ValueType") is None and text.startswith("="):
                array = ""
                if cell.get("Rows") is not None:
                    array = " {%sx%s}" % (cell.get("Rows"), cell.get("Cols"))
                out.append("%s\tf\t%s%s" % (where, escape(text), array))
            else:
                kind = GNUMERIC_TYPES.get(cell.get("ValueType"), cell.get("ValueType"))
                out.append("%s\tv\t%s %s" % (where, kind, escape(text)))
    return out


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("fods", "gnumeric"):
        sys.stderr.write("usage: peer_dump.py fods|gnumeric FILE\n")
        return 2
    lines = dump_fods(sys.argv[2]) if sys.argv[1] == "fods" else dump_gnumeric(sys.argv[2])
    sys.stdout.write("".join(line + "\n" for line in sorted(lines)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
