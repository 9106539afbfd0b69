#!/usr/bin/python3
"""Turns the compound templates' data files into constexpr C++ tables.

    gen_templates.py BLOCKS.tsv PARAMS.tsv TEMPLATES.cmp LINKS.tsv DIALOGS.tsv OUT.h
                     [DEVICES.cmp DEVICES.tsv]

TEMPLATES.cmp holds the templates (its first comment lines say how), BLOCKS.tsv and PARAMS.tsv
are the catalogue's data, which give the kinds by caption and the parameters by short name and
type. LINKS.tsv and DIALOGS.tsv are the rows the link templates are held to (captions, labels,
dialog parameters); they go into OUT.h as tables for the checker, untouched.

DEVICES.cmp holds the device models in the same form; their shapes may include the link
templates. DEVICES.tsv gives each device command its row: the template that holds its tables,
the root's id and placement word, the pins and the labels.

OUT.h gets, per template COMMAND, the tables of namespace cmp_tables::tCOMMAND and the record
class CLibCmp_COMMAND, the list TOLMARO_LINK_TEMPLATES(X) of the link templates and
TOLMARO_DEVICE_COMMANDS(X) of the device commands (X(command, template, root id)); then the
rows kLinkRows, kDeviceRows and kDialogRows.

The generator refuses, with the file and line: an unknown kind or parameter, a caption that two
kinds share, a value that does not fit its parameter's type, a text without a Windows-1251 code
or longer than a shape's buffer, a name used twice or never defined, an include of a template
that is not (yet) defined or that includes itself, and a compound inside a template that does
not say which template fills it.
"""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "catalogue"))
import gen_catalogue as cat  # noqa: E402

DataError = cat.DataError
TEXT_BUFFER = cat.TEXT_BUFFER
SUMMATOR = 101
COMPOUND = 552


def is_container(lib_id):
    return lib_id == COMPOUND or 2001 <= lib_id <= 2066


TOKEN = re.compile(r'(?:[^\s"]+|"[^"]*")+')


def tokens(line, where):
    if line.count('"') % 2:
        raise DataError(f"{where}: unbalanced quote")
    return TOKEN.findall(line)


class Catalogue:
    def __init__(self, block_lines, param_lines):
        blocks = cat.read_blocks(block_lines, "blocks.tsv")
        kinds = cat.read_params(param_lines, "params.tsv")
        cat.link(blocks, kinds)
        self.blocks = {b["id"]: b for b in blocks}
        self.rows = {b["id"]: kinds.get(b["run"], []) if b["run"] else [] for b in blocks}
        self.by_caption = {}
        for b in blocks:
            self.by_caption.setdefault(b["caption"].decode("cp1251"), []).append(b["id"])

    def kind(self, cell, where):
        if re.fullmatch(r"\d+", cell):
            lib_id = int(cell)
            if lib_id not in self.blocks:
                raise DataError(f"{where}: no kind has the library id {lib_id}")
            return lib_id
        ids = self.by_caption.get(cell)
        if not ids:
            raise DataError(f"{where}: no kind has the caption {cell!r}")
        if len(ids) > 1:
            raise DataError(f"{where}: the caption {cell!r} is shared by {ids}; give the id")
        return ids[0]


def placement(cell, where):
    if re.fullmatch(r"0x[0-9a-fA-F]+|\d+", cell):
        return int(cell, 0)
    word = 0
    for part in cell.split("+"):
        m = re.fullmatch(r"(in|out)(\d+)", part)
        if part == "flip":
            word |= 1
        elif m:
            n = int(m.group(2))
            word |= (255 if n == 0 else n) << (8 if m.group(1) == "in" else 16)
        else:
            raise DataError(f"{where}: unknown placement {part!r}")
    return word


def text_value(cell, where):
    if not (len(cell) >= 2 and cell[0] == cell[-1] == '"'):
        raise DataError(f"{where}: a text value goes in double quotes: {cell!r}")
    data = cat.encode(cell[1:-1], where)
    if len(data) >= TEXT_BUFFER:
        raise DataError(f"{where}: text of {len(data)} bytes; a shape's buffer holds "
                        f"{TEXT_BUFFER - 1} characters and the terminator")
    return ("text", data)


def number(cell, where):
    try:
        return float(cell)
    except ValueError:
        raise DataError(f"{where}: {cell!r} is not a number") from None


def param_value(catalogue, lib_id, key, cell, where):
    """(1-based index, typed value) of one P=V of a shape of kind lib_id."""
    rows = catalogue.rows[lib_id]
    if re.fullmatch(r"\d+", key):
        index = int(key)
    else:
        names = [r["short"].decode("cp1251") for r in rows]
        if key not in names:
            raise DataError(f"{where}: kind {lib_id} has no parameter {key!r}")
        index = names.index(key) + 1
    if lib_id == SUMMATOR:  # one raw double per input
        if not 1 <= index <= 254:
            raise DataError(f"{where}: Summator sign {index} outside 1..254")
        return index, ("number", number(cell, where))
    if not 1 <= index <= len(rows):
        raise DataError(f"{where}: kind {lib_id} has {len(rows)} parameters, not {index}")
    row = rows[index - 1]
    kind = row["type"]
    if kind == 1:
        return index, text_value(cell, where)
    if kind == 2:
        items = row["format"].decode("cp1251").split(";")
        if cell not in items:
            raise DataError(f"{where}: {cell!r} is none of the items {items}")
        return index, ("integer", items.index(cell))
    if kind == 3:
        return index, ("number", number(cell, where))
    if kind == 4:
        if cell not in ("on", "off"):
            raise DataError(f"{where}: a switch is on or off, not {cell!r}")
        return index, ("integer", 1 if cell == "on" else 0)
    try:
        return index, ("integer", int(cell))
    except ValueError:
        raise DataError(f"{where}: {cell!r} is not an integer") from None


class Template:
    def __init__(self, command, where):
        self.command = command
        self.where = where
        self.shapes = []   # dicts: name, id, x, y, placement, params {index: value}, include
        self.names = {}
        self.wires = []    # (where, source name, output, target name, input)


def read_templates(lines, name, catalogue, templates=None):
    templates = {} if templates is None else templates
    known = set(templates)
    current = None
    for number_, line in enumerate(lines, 1):
        where = f"{name}:{number_}"
        line = line.rstrip("\n")
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        t = tokens(line, where)
        if t[0] == "template":
            command = cat.integer(t[1] if len(t) == 2 else "", where, 1, 65535, "command")
            if command in templates:
                raise DataError(f"{where}: template {command} appears twice")
            current = templates[command] = Template(command, where)
            continue
        if current is None:
            raise DataError(f"{where}: a line before the first template")
        if t[0] == "wire":
            if len(t) < 3:
                raise DataError(f"{where}: a wire needs a source and at least one target")
            src, _, out = t[1].partition(".")
            out = cat.integer(out or "1", where, 1, 32767, "output")
            for target in t[2:]:
                dst, dot, inp = target.partition(".")
                if not dot:
                    raise DataError(f"{where}: target {target!r} names no input")
                current.wires.append((where, src, out, dst,
                                      cat.integer(inp, where, 1, 32767, "input")))
            continue
        if len(t) < 5:
            raise DataError(f"{where}: a shape line is NAME KIND X Y PLACEMENT [P=V ...]")
        shape = {"where": where, "name": t[0], "id": catalogue.kind(t[1], where),
                 "x": cat.integer(t[2], where, *cat.INT32, "column"),
                 "y": cat.integer(t[3], where, *cat.INT32, "row"),
                 "placement": placement(t[4], where), "params": {}, "include": None}
        if shape["name"] in current.names or shape["name"] == "wire":
            raise DataError(f"{where}: the name {shape['name']!r} is used twice")
        for cell in t[5:]:
            key, eq, value = cell.partition("=")
            if not eq:
                raise DataError(f"{where}: {cell!r} is not P=V")
            if key == "include":
                inc = cat.integer(value, where, 1, 65535, "include")
                if inc not in templates or inc == current.command:
                    raise DataError(f"{where}: include of {inc}, which is not defined above")
                shape["include"] = templates[inc]
                continue
            index, typed = param_value(catalogue, shape["id"], key, value, where)
            if index in shape["params"]:
                raise DataError(f"{where}: parameter {key} set twice")
            shape["params"][index] = typed
        if not current.shapes and not is_container(shape["id"]):
            raise DataError(f"{where}: entry 0 of a template is a container")
        if current.shapes and is_container(shape["id"]) and shape["include"] is None:
            raise DataError(f"{where}: a container inside a template needs include=COMMAND")
        current.names[shape["name"]] = len(current.shapes)
        current.shapes.append(shape)
    for t in (t for c, t in templates.items() if c not in known):
        if not t.shapes:
            raise DataError(f"{t.where}: template {t.command} has no shapes")
        for where, src, _, dst, _ in t.wires:
            for n in (src, dst):
                if t.names.get(n, 0) == 0:  # the root is wired from outside only
                    raise DataError(f"{where}: no shape {n!r} in this level of {t.command}")
    return templates


def flatten(t):
    """The record's tables: entries with markers, wires and overrides by shape number."""
    root = t.shapes[0]
    entries = [(root["id"], root["x"], root["y"], root["placement"]), (0, 0, 0, 0)]
    overrides = [(1, i, v) for i, v in root["params"].items()]
    levels = [t]            # template instance of each level, in creation order
    numbers = []            # per level: {name: shape number}
    count = 0
    for level_index, inst in enumerate(levels):
        if level_index > 0:
            entries.append((0, 0, 0, 0))
        mine = {}
        for s in inst.shapes[1:]:
            count += 1
            mine[s["name"]] = count
            entries.append((s["id"], s["x"], s["y"], s["placement"]))
            params = dict(s["params"])
            if s["include"] is not None:
                for i, v in s["include"].shapes[0]["params"].items():
                    if i in params:
                        raise DataError(f"{s['where']}: parameter {i} comes from the include")
                    params[i] = v
                levels.append(s["include"])
            overrides += [(count + 1, i, v) for i, v in params.items()]
        numbers.append(mine)
    wires = []
    for inst, mine in zip(levels, numbers):
        for _, src, out, dst, inp in inst.wires:
            wires.append((mine[src], out, inp, mine[dst]))
    overrides.sort(key=lambda o: (o[0], o[1]))
    return entries, wires, overrides, len(levels) - 1


def c_value(typed):
    kind, value = typed
    if kind == "text":
        return "{.text = " + cat.c_string(value) + "}"
    if kind == "number":
        return "{.number = " + repr(value) + "}"
    return "{.integer = " + str(value) + "}"


def int_list(values):
    return "{" + ", ".join(str(v) for v in values) + "}"


def read_rows(lines, name, columns):
    for where, c in cat.data_lines(lines, name):
        if len(c) < columns:
            raise DataError(f"{where}: {len(c)} columns, expected at least {columns}")
        yield where, c


def read_device_rows(lines, name, templates):
    """(command, menu caption, table, root id, placement, pins, labels) of every device row."""
    rows, seen = [], set()
    for where, c in read_rows(lines, name, 7):
        command = cat.integer(c[0], where, 1, 65535, "command")
        table = cat.integer(c[2], where, 1, 65535, "template")
        root = cat.integer(c[3], where, 2001, 2066, "root id")
        if command in seen:
            raise DataError(f"{where}: command {command} appears twice")
        seen.add(command)
        if table not in templates:
            raise DataError(f"{where}: no template {table}")
        pins = []
        for cell in c[5].split("|"):
            n, eq, label = cell.partition("=")
            if not eq:
                raise DataError(f"{where}: a pin is NUMBER=LABEL, not {cell!r}")
            pins.append((cat.integer(n, where, 1, 7, "terminal"), cat.encode(label, where)))
        labels = [cat.encode(x, where) for x in c[6:]]
        if len(labels) > 4:
            raise DataError(f"{where}: more than four labels")
        rows.append((command, cat.encode(c[1], where), table, root,
                     placement(c[4], where), pins, labels))
    return rows


def generate(templates, link_lines, dialog_lines, names, device_lines=None, links=None):
    links = set(templates) if links is None else links
    device_rows = read_device_rows(device_lines, names[3], templates) if device_lines else []
    device_tables = {r[2] for r in device_rows}
    out = [f"// Generated by gen_templates.py from {names[0]}, {names[1]} and {names[2]}: edit "
           "those, not this file.", "//",
           "//   command  entries  wires  overrides  nested levels"]
    flat = {c: flatten(t) for c, t in templates.items()}
    for c, (e, w, o, m) in flat.items():
        out.append(f"//   {c}    {len(e):7}  {len(w):5}  {len(o):9}  {m:13}")
    out += ["#pragma once", "", "#include <cstdint>", "",
            '#include "shapes/templates/CmpRows.h"', '#include "shapes/templates/CmpTemplate.h"',
            "", "namespace cmp_tables {", ""]
    for c, (entries, wires, overrides, _) in flat.items():
        out.append(f"namespace t{c} {{")
        cols = list(zip(*entries))
        for field, values in zip(("libId", "xPos", "yPos", "placement"), cols):
            out.append(f"inline constexpr std::int32_t {field}[] = {int_list(values)};")
        if wires:
            w = list(zip(*wires))
            out.append(f"inline constexpr std::int32_t oShpIX[] = {int_list(w[0])};")
            out.append(f"inline constexpr std::int16_t outIX[] = {int_list(w[1])};")
            out.append(f"inline constexpr std::int16_t inpIX[] = {int_list(w[2])};")
            out.append(f"inline constexpr std::int32_t iShaIX[] = {int_list(w[3])};")
        if overrides:
            out.append("inline constexpr CmpParamTarget target[] = {" +
                       ", ".join(f"{{{o}, {i}, 0}}" for o, i, _ in overrides) + "};")
            out.append("inline constexpr CmpValue value[] = {")
            out += [f"    {c_value(v)}," for _, _, v in overrides]
            out.append("};")
        out.append(f"}}  // namespace t{c}")
        out.append("")
    out.append("}  // namespace cmp_tables")
    out.append("")
    for c, (entries, wires, overrides, _) in flat.items():
        ns = f"cmp_tables::t{c}::"
        wire_ptrs = (", ".join(ns + f for f in ("oShpIX", "outIX", "inpIX", "iShaIX"))
                     if wires else "nullptr, nullptr, nullptr, nullptr")
        param_ptrs = f"{ns}target, {ns}value" if overrides else "nullptr, nullptr"
        out.append(f"class CLibCmp_{c} : public CCmpTemplate {{")
        out.append("public:")
        if c in device_tables:  # a root id of the record's own, for a template of two commands
            out.append(f"    explicit constexpr CLibCmp_{c}(std::int32_t rootLibId = 0)")
            tail = ", rootLibId"
        else:
            out.append(f"    constexpr CLibCmp_{c}()")
            tail = ""
        out.append(f"        : CCmpTemplate{{{len(entries)}, {len(wires)}, {len(overrides)}, "
                   f"{ns}libId, {ns}xPos, {ns}yPos, {ns}placement,")
        out.append(f"                       {wire_ptrs},")
        out.append(f"                       {param_ptrs}{tail}}} {{}}")
        out.append("};")
    out.append("")
    out.append("#define TOLMARO_LINK_TEMPLATES(X) " + " ".join(f"X({c})" for c in flat if c in links))
    out.append("#define TOLMARO_DEVICE_COMMANDS(X) " +
               " ".join(f"X({r[0]}, {r[2]}, {r[3]})" for r in device_rows))
    out.append("")
    # The rows the link templates are held to.
    out.append("inline constexpr CmpLinkRow kLinkRows[] = {")
    seen = set()
    for where, c in read_rows(link_lines, names[1], 4):
        command = cat.integer(c[0], where, 1, 65535, "command")
        if command in seen:
            raise DataError(f"{where}: command {command} appears twice")
        seen.add(command)
        texts = [cat.c_string(cat.encode(x, where)) for x in c[1:]]
        if len(texts) > 2 + 3:
            raise DataError(f"{where}: more than three labels")
        labels = "{" + ", ".join(texts[2:]) + "}"
        out.append(f"    {{{command}, {texts[0]}, {texts[1]}, {len(texts) - 2}, {labels}}},")
    out.append("};")
    out.append("")
    out.append("inline constexpr CmpDeviceRow kDeviceRows[] = {")
    for command, menu, table, root, word, pins, labels in device_rows:
        p = ", ".join(f"{{{n}, {cat.c_string(l)}}}" for n, l in pins)
        lab = ", ".join(cat.c_string(x) for x in labels)
        out.append(f"    {{{command}, {cat.c_string(menu)}, {table}, {root}, {word}, {len(pins)}, "
                   f"{{{p}}}, {len(labels)}, {{{lab}}}}},")
    if not device_rows:
        out.append("    {0, \"\", 0, 0, 0, 0, {}, 0, {}},")
    out.append("};")
    out.append("")
    out.append("inline constexpr CmpDialogRow kDialogRows[] = {")
    for where, c in read_rows(dialog_lines, names[2], 4):
        for cell in c[0].split(","):
            cmd, star, times = cell.strip().partition("*")
            command = cat.integer(cmd, where, 1, 65535, "command")
            for _ in range(cat.integer(times, where, 1, 20, "count") if star else 1):
                out.append(f"    {{{command}, {cat.c_string(cat.encode(c[1], where))}, "
                           f"{number(c[2], where)!r}, {cat.c_string(cat.encode(c[3], where))}}},")
    out.append("};")
    return "\n".join(out) + "\n"


def build(paths, device_paths=()):
    texts = []
    for p in list(paths) + list(device_paths):
        with open(p, encoding="utf-8") as f:
            texts.append(f.readlines())
    catalogue = Catalogue(texts[0], texts[1])
    names = [os.path.basename(p) for p in list(paths[2:]) + list(device_paths)]
    templates = read_templates(texts[2], names[0], catalogue)
    if not device_paths:
        return generate(templates, texts[3], texts[4], names)
    links = set(templates)
    read_templates(texts[5], names[3], catalogue, templates)
    return generate(templates, texts[3], texts[4], names[:3] + [names[4]], texts[6], links)


def main(argv):
    if len(argv) not in (7, 9):
        sys.stderr.write(__doc__)
        return 2
    try:
        header = build(argv[1:6], argv[7:9])
    except DataError as e:
        sys.stderr.write(f"gen_templates.py: {e}\n")
        return 1
    cat.write_atomically(argv[6], header)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
