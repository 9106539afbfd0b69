#!/usr/bin/python3
"""Turns the catalogue's data files into constexpr C++ tables.

    gen_catalogue.py BLOCKS.tsv PARAMS.tsv OUT.h

BLOCKS.tsv has one row per kind of shape, PARAMS.tsv one row per parameter of a kind (the first
comment lines of each file say what the columns hold). OUT.h gets, in namespace catalogue_tables:

    kTextN          every distinct text once, in Windows-1251, so rows with equal texts share it
    kDefaults       the distinct default values, one cell per (type, value)
    kParamRows      the CLibParamDesc rows, kinds in the order of PARAMS.tsv
    kBlockRows      the CLibBlockDesc rows in the order of BLOCKS.tsv
    kBlocksById     (library id, index into kBlockRows), sorted by id, for the lookup

The generator refuses, with the file and line, anything the C++ tables cannot hold faithfully:
a text that does not encode to Windows-1251, a default text longer than a shape's text buffer
(134 characters and the terminator), a count outside its field, a kind whose rows do not match
its parameter count, a duplicate id, an unknown type or a malformed number.
"""

import math
import os
import sys

TEXT_BUFFER = 135  # bytes of a shape's text buffer, terminator included
TYPES = {"text": 1, "choice": 2, "number": 3, "switch": 4, "integer": 5}
TYPE_ENUM = {1: "Text", 2: "Choice", 3: "Number", 4: "Switch", 5: "Integer"}
BLOCK_COLUMNS = 11
PARAM_COLUMNS = 8


class DataError(Exception):
    pass


def unescape(cell, where):
    """The data files' escapes: \\n a line feed, \\\\ a backslash; nothing else."""
    out = []
    i = 0
    while i < len(cell):
        ch = cell[i]
        if ch == "\\":
            nxt = cell[i + 1] if i + 1 < len(cell) else ""
            if nxt == "n":
                out.append("\n")
            elif nxt == "\\":
                out.append("\\")
            else:
                raise DataError(f"{where}: unknown escape \\{nxt}")
            i += 2
            continue
        out.append(ch)
        i += 1
    return "".join(out)


def encode(text, where):
    try:
        return text.encode("cp1251")
    except UnicodeEncodeError as e:
        raise DataError(f"{where}: {text[e.start:e.end]!r} has no Windows-1251 code") from None


def data_lines(lines, name):
    """(line number, cells) of every line that is not a comment or blank."""
    for number, line in enumerate(lines, 1):
        line = line.rstrip("\n")
        if line.startswith("#") or not line.strip():
            continue
        yield f"{name}:{number}", line.split("\t")


def integer(cell, where, lo, hi, what):
    try:
        value = int(cell)
    except ValueError:
        raise DataError(f"{where}: {what} {cell!r} is not an integer") from None
    if not lo <= value <= hi:
        raise DataError(f"{where}: {what} {value} outside {lo}..{hi}")
    return value


INT16 = (-32768, 32767)
INT32 = (-2**31, 2**31 - 1)


def read_blocks(lines, name):
    blocks = []
    seen = set()
    for where, c in data_lines(lines, name):
        if len(c) != BLOCK_COLUMNS:
            raise DataError(f"{where}: {len(c)} columns, expected {BLOCK_COLUMNS}")
        row = {
            "where": where,
            "id": integer(c[0], where, *INT32, "id"),
            "caption": encode(unescape(c[1], where), where),
            "outputs": integer(c[2], where, *INT16, "default outputs"),
            "inputs": integer(c[3], where, *INT16, "default inputs"),
            "params": integer(c[4], where, 0, 65535, "parameter count"),
            "out_min": integer(c[5], where, *INT16, "minimum outputs"),
            "out_max": integer(c[6], where, *INT16, "maximum outputs"),
            "in_min": integer(c[7], where, *INT16, "minimum inputs"),
            "in_max": integer(c[8], where, *INT16, "maximum inputs"),
            "body": integer(c[9], where, *INT32, "body width"),
            "params_of": None if c[10] == "-" else integer(c[10], where, *INT32, "params_of"),
        }
        if row["id"] in seen:
            raise DataError(f"{where}: id {row['id']} appears twice")
        seen.add(row["id"])
        blocks.append(row)
    return blocks


def parse_default(kind, cell, where):
    """(type, value) of a default cell; texts as their Windows-1251 bytes."""
    if kind == 1:
        text = encode(unescape(cell, where), where)
        if len(text) >= TEXT_BUFFER:
            raise DataError(f"{where}: default text of {len(text)} bytes; a shape's buffer "
                            f"holds {TEXT_BUFFER - 1} characters and the terminator")
        return (1, text)
    if kind == 2:
        return (2, integer(cell, where, 0, 255, "choice index"))
    if kind == 4:
        if cell not in ("on", "off"):
            raise DataError(f"{where}: switch default {cell!r} is neither on nor off")
        return (4, 1 if cell == "on" else 0)
    if kind == 5:
        return (5, integer(cell, where, *INT32, "integer default"))
    try:
        value = float(cell)
    except ValueError:
        raise DataError(f"{where}: number default {cell!r} is not a number") from None
    if not math.isfinite(value):
        raise DataError(f"{where}: number default {cell!r} is not finite")
    return (3, value)


def read_params(lines, name):
    """{kind id: [rows]} in file order; the rows of a kind are consecutive and numbered 1, 2, ..."""
    kinds = {}
    last = None
    for where, c in data_lines(lines, name):
        if len(c) != PARAM_COLUMNS:
            raise DataError(f"{where}: {len(c)} columns, expected {PARAM_COLUMNS}")
        kind = integer(c[0], where, *INT32, "id")
        number = integer(c[1], where, 1, 65535, "row number")
        if kind != last and kind in kinds:
            raise DataError(f"{where}: rows of {kind} are not consecutive")
        rows = kinds.setdefault(kind, [])
        if number != len(rows) + 1:
            raise DataError(f"{where}: row {number} of {kind} follows row {len(rows)}")
        if c[2] not in TYPES:
            raise DataError(f"{where}: unknown type {c[2]!r}")
        ptype = TYPES[c[2]]
        rows.append({
            "where": where,
            "type": ptype,
            "format": encode(unescape(c[3], where), where),
            "long": encode(unescape(c[4], where), where),
            "short": encode(unescape(c[5], where), where),
            "default": parse_default(ptype, c[6], where),
            "hint": encode(unescape(c[7], where), where),
        })
        last = kind
    return kinds


def link(blocks, kinds):
    """Checks that every kind's parameter count matches its rows; gives each kind its run."""
    by_id = {b["id"]: b for b in blocks}
    for kind in kinds:
        if kind not in by_id:
            raise DataError(f"parameter rows of {kind}, which has no block row")
    for b in blocks:
        where = b["where"]
        if b["params_of"] is None:
            have = len(kinds.get(b["id"], []))
            if have != b["params"]:
                raise DataError(f"{where}: {b['id']} has {b['params']} parameters but {have} rows")
            b["run"] = b["id"] if b["params"] else None
        else:
            other = b["params_of"]
            if other not in kinds or b["id"] in kinds:
                raise DataError(f"{where}: {b['id']} shares the rows of {other}, "
                                f"which must have rows while {b['id']} has none")
            if len(kinds[other]) != b["params"]:
                raise DataError(f"{where}: {b['id']} has {b['params']} parameters, "
                                f"the shared run of {other} {len(kinds[other])}")
            b["run"] = other


def c_string(data):
    """A C++ literal of the bytes: printable ASCII as is, everything else as octal escapes
    (never more than three digits, so a following digit cannot join them)."""
    out = ['"']
    for byte in data:
        ch = chr(byte)
        if ch in '"\\':
            out.append("\\" + ch)
        elif 0x20 <= byte < 0x7F:
            out.append(ch)
        else:
            out.append(f"\\{byte:03o}")
    out.append('"')
    return "".join(out)


def comment_text(data):
    """The text for a // comment, quoted (so that no comment ends in a backslash, which would
    join the next line to it)."""
    return '"' + data.decode("cp1251").replace("\\", "\\\\").replace("\n", "\\n") + '"'


def generate(blocks, kinds, sources):
    texts = {}      # bytes -> name
    text_order = []

    def text(data):
        if data not in texts:
            texts[data] = f"kText{len(texts)}"
            text_order.append(data)
        return texts[data]

    defaults = {}   # (type, value) -> index
    default_order = []

    def default(key):
        if key not in defaults:
            defaults[key] = len(defaults)
            default_order.append(key)
        return defaults[key]

    param_lines = []
    run_start = {}
    index = 0
    for kind, rows in kinds.items():
        run_start[kind] = index
        for n, r in enumerate(rows, 1):
            cell = default(r["default"])
            param_lines.append(
                f"    {{ParamType::{TYPE_ENUM[r['type']]}, {text(r['format'])}, {text(r['long'])}, "
                f"{text(r['short'])}, &kDefaults[{cell}], {text(r['hint'])}}},"
                f"  // {index}: {kind} #{n} {comment_text(r['short'])}")
            index += 1

    block_lines = []
    for i, b in enumerate(blocks):
        params = f"&kParamRows[{run_start[b['run']]}]" if b["run"] is not None else "nullptr"
        block_lines.append(
            f"    {{{b['id']}, {b['outputs']}, {b['inputs']}, {b['params']}, {b['out_min']}, "
            f"{b['out_max']}, {b['in_min']}, {b['in_max']}, {params}, {b['body']}, "
            f"{text(b['caption'])}}},  // {i}: {comment_text(b['caption'])}")

    default_lines = []
    for i, (ptype, value) in enumerate(default_order):
        if ptype == 1:
            body = f"{{ParamType::Text, 0.0, 0, {text(value)}}}"
            note = comment_text(value)
        elif ptype == 3:
            body = f"{{ParamType::Number, {value!r}, 0, nullptr}}"
            note = repr(value)
        else:
            body = f"{{ParamType::{TYPE_ENUM[ptype]}, 0.0, {value}, nullptr}}"
            note = ("on" if value else "off") if ptype == 4 else str(value)
        default_lines.append(f"    {body},  // {i}: {note}")

    sorted_ids = sorted((b["id"], i) for i, b in enumerate(blocks))

    out = []
    out.append(f"// Generated by gen_catalogue.py from {', '.join(sources)}. Do not edit: edit the data.")
    out.append("#pragma once")
    out.append("")
    out.append('#include "shapes/CatalogueRows.h"')
    out.append("")
    out.append("namespace catalogue_tables {")
    out.append("")
    for data in text_order:
        out.append(f"// {comment_text(data)}")
        out.append(f"inline constexpr char {texts[data]}[] = {c_string(data)};")
    out.append("")
    out.append(f"inline constexpr ParamDefault kDefaults[{len(default_order)}] = {{")
    out.extend(default_lines)
    out.append("};")
    out.append("")
    out.append(f"inline constexpr CLibParamDesc kParamRows[{len(param_lines)}] = {{")
    out.extend(param_lines)
    out.append("};")
    out.append("")
    out.append(f"inline constexpr CLibBlockDesc kBlockRows[{len(block_lines)}] = {{")
    out.extend(block_lines)
    out.append("};")
    out.append("")
    out.append("struct IdIndex {")
    out.append("    std::int32_t id;")
    out.append("    std::uint16_t row;")
    out.append("};")
    out.append(f"inline constexpr IdIndex kBlocksById[{len(sorted_ids)}] = {{")
    for ident, i in sorted_ids:
        out.append(f"    {{{ident}, {i}}},")
    out.append("};")
    out.append("")
    out.append("}  // namespace catalogue_tables")
    return "\n".join(out) + "\n"


def build(block_lines, param_lines, names=("blocks.tsv", "params.tsv")):
    """The generated header's text from the lines of the two data files."""
    blocks = read_blocks(block_lines, names[0])
    kinds = read_params(param_lines, names[1])
    link(blocks, kinds)
    return generate(blocks, kinds, names)


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    blocks_path, params_path, out_path = argv[1:]
    with open(blocks_path, encoding="utf-8") as f:
        block_lines = f.readlines()
    with open(params_path, encoding="utf-8") as f:
        param_lines = f.readlines()
    try:
        header = build(block_lines, param_lines,
                       (blocks_path.rsplit("/", 1)[-1], params_path.rsplit("/", 1)[-1]))
    except DataError as e:
        sys.stderr.write(f"gen_catalogue.py: {e}\n")
        return 1
    write_atomically(out_path, header)
    return 0


def write_atomically(path, text):
    """Writes through a temporary file, so that a failed run leaves no half-written header."""
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
