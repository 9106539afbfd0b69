#!/usr/bin/python3
"""The template generator lays nested templates out as the insertion reads them and refuses
data that would make a record the checker rejects or the C++ tables cannot hold."""

import importlib.util
import os
import unittest

found = importlib.util.spec_from_file_location("gen_templates", os.environ["GEN_TEMPLATES"])
gen = importlib.util.module_from_spec(found)
found.loader.exec_module(gen)

CATALOGUE_DIR = os.environ["CATALOGUE_DIR"]
with open(os.path.join(CATALOGUE_DIR, "blocks.tsv"), encoding="utf-8") as f:
    BLOCKS = f.readlines()
with open(os.path.join(CATALOGUE_DIR, "params.tsv"), encoding="utf-8") as f:
    PARAMS = f.readlines()
CATALOGUE = gen.Catalogue(BLOCKS, PARAMS)

INNER = """template 1
root Compound 0 0 0 label="in"
a    sTerminal 2 8 0
b    dTerminal 9 8 0
wire a b.1
"""


def read(text):
    return gen.read_templates(text.splitlines(True), "t.cmp", CATALOGUE)


def outer(line):
    return read(INNER + "template 2\nroot Compound 0 0 0\n" + line + "\n")


class Generator(unittest.TestCase):
    def test_an_include_opens_the_next_level_after_the_outer_one(self):
        t = read(INNER + """template 2
root Compound 0 0 0 label="out"
u    sTerminal 2 8 0
n    Compound 5 5 0 include=1
y    dTerminal 9 8 0
wire u n.1
wire n y.1
""")
        entries, wires, overrides, nested = gen.flatten(t[2])
        self.assertEqual([e[0] for e in entries], [552, 0, 553, 552, 554, 0, 553, 554])
        self.assertEqual(nested, 1)
        # shapes: u 1, n 2, y 3, then the nested a 4, b 5; the outer wires first
        self.assertEqual(wires, [(1, 1, 1, 2), (2, 1, 1, 3), (4, 1, 1, 5)])
        # the included root's caption goes to the nested compound, ordinal 3
        self.assertEqual([(o, i) for o, i, _ in overrides], [(1, 1), (3, 1)])
        self.assertEqual(overrides[1][2], ("text", "in".encode("cp1251")))

    def test_values_take_their_parameters_types(self):
        t = outer('v NumcoreVar 1 1 0 ncVar=Pi\ng Logic 1 1 0 func=& out=on\n'
                  's Summator 1 1 in3 3=-1\nk dlgConst 1 1 0 value=-2009 help="a\\nb"')
        _, _, overrides, _ = gen.flatten(t[2])
        values = [v for _, _, v in overrides]
        self.assertEqual(values, [("integer", 10), ("integer", 0), ("integer", 1),
                                  ("number", -1.0), ("number", -2009.0),
                                  ("text", b"a\\nb")])

    def test_a_text_of_134_bytes_fits_and_135_is_refused(self):
        outer('l label 1 1 0 label="' + "ж" * 134 + '"')
        with self.assertRaisesRegex(gen.DataError, r"t.cmp:8: text of 135 bytes"):
            outer('l label 1 1 0 label="' + "ж" * 135 + '"')

    def test_refusals(self):
        cases = [
            ("x NoSuchKind 1 1 0", "no kind has the caption 'NoSuchKind'"),
            ("x 1035 1 1 0", "no kind has the library id 1035"),
            ("x R 1 1 0", r"the caption 'R' is shared by \[1001, 2001\]; give the id"),
            ("x NumcoreVar 1 1 0 ncVar=tau", "'tau' is none of the items"),
            ("x Logic 1 1 0 out=yes", "a switch is on or off"),
            ("x gain 1 1 0 gain=2", "kind 100 has no parameter 'gain'"),
            ("x gain 1 1 0 2=2", "kind 100 has 1 parameters, not 2"),
            ("x label 1 1 0 label=text", "a text value goes in double quotes"),
            ('x label 1 1 0 label="\u20ac\u2122\u2603"', "has no Windows-1251 code"),
            ("x Compound 1 1 0", "a container inside a template needs include=COMMAND"),
            ("x Compound 1 1 0 include=3", "include of 3, which is not defined above"),
            ("x gain 1 1 0\nwire x y.1", "no shape 'y' in this level of 2"),
            ("x gain 1 1 0\nwire x x", "names no input"),
            ("x gain 1 1 0\nwire x root.1", "no shape 'root' in this level of 2"),
            ("x gain 1 1 0 k=1 k=2", "parameter k set twice"),
            ("x gain 1 1 diagonal", "unknown placement 'diagonal'"),
        ]
        for line, message in cases:
            with self.subTest(line=line), self.assertRaisesRegex(gen.DataError, message):
                outer(line)

    def test_device_rows_name_their_template_root_and_pins(self):
        templates = read(INNER)
        good = "5\tR\t1\t2001\t0\t1=|2=+\tdescription\n"
        rows = gen.read_device_rows([good], "d.tsv", templates)
        self.assertEqual(rows[0][2:6], (1, 2001, 0, [(1, b""), (2, b"+")]))
        cases = [
            ("5\tR\t9\t2001\t0\t1=\tx", "no template 9"),
            ("5\tR\t1\t1001\t0\t1=\tx", "root id 1001 outside 2001..2066"),
            ("5\tR\t1\t2001\t0\t1|2=\tx", "a pin is NUMBER=LABEL, not '1'"),
            ("5\tR\t1\t2001\t0\t8=\tx", "terminal 8 outside 1..7"),
            ("5\tR\t1\t2001\t0\t1=\tx\ty\tz\tw\tv", "more than four labels"),
            ("5\tR\t1\t2001\tskew\t1=\tx", "unknown placement 'skew'"),
        ]
        for line, message in cases:
            with self.subTest(line=line), self.assertRaisesRegex(gen.DataError, message):
                gen.read_device_rows([line + "\n"], "d.tsv", templates)
        with self.assertRaisesRegex(gen.DataError, "command 5 appears twice"):
            gen.read_device_rows([good, good], "d.tsv", templates)

    def test_a_template_starts_with_its_container(self):
        with self.assertRaisesRegex(gen.DataError, "entry 0 of a template is a container"):
            read("template 5\nroot gain 0 0 0\n")


if __name__ == "__main__":
    unittest.main()
