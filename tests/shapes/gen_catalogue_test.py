#!/usr/bin/python3
"""The catalogue generator refuses data that the C++ tables could not hold faithfully."""

import importlib.util
import os
import unittest

found = importlib.util.spec_from_file_location("gen_catalogue", os.environ["GEN_CATALOGUE"])
gen = importlib.util.module_from_spec(found)
found.loader.exec_module(gen)

BLOCKS = [
    "# id\tcaption\t...\n",
    "550\tlabel\t0\t0\t1\t0\t0\t0\t0\t0\t-\n",
    "558\trNodeRef\t0\t0\t2\t0\t0\t0\t0\t3\t-\n",
    "557\twNodeRef\t0\t0\t2\t0\t0\t0\t0\t3\t558\n",
    "101\tSummator\t1\t2\t0\t1\t1\t2\t254\t0\t-\n",
]
PARAMS = [
    "550\t1\ttext\t\tМетка\tlabel\tтекст\tТекст метки.\\n(<100 символов; \\\\n)\n",
    "558\t1\ttext\t\tИмя ссылки\tNodeRef\tN1\tИмя ссылки на узел\n",
    "558\t2\tchoice\tglobal;hierarchical;local\tИнкапсуляция\tvisibility\t2\tВидимость – ссылки\n",
]


def build(blocks=BLOCKS, params=PARAMS):
    return gen.build(blocks, params)


def with_label_default(text):
    return [PARAMS[0].replace("\tтекст\t", "\t" + text + "\t")] + PARAMS[1:]


class Generator(unittest.TestCase):
    def test_good_data_gives_shared_texts_and_a_shared_run(self):
        out = build()
        self.assertIn("inline constexpr CLibParamDesc kParamRows[3]", out)
        self.assertIn("inline constexpr CLibBlockDesc kBlockRows[4]", out)
        # 557 points into the run of 558; the label text "label" is pooled once.
        self.assertEqual(out.count("&kParamRows[1]"), 2)
        self.assertEqual(out.count('[] = "label";'), 1)
        # Escapes: a line feed, the two characters backslash and n; the en dash as 0x96.
        self.assertIn("\\012", out)
        self.assertIn("; \\\\n)", out)
        self.assertIn("\\226", out)

    def test_a_default_text_of_134_bytes_fits_and_135_is_refused(self):
        self.assertIn("kDefaults", build(params=with_label_default("я" * 134)))
        with self.assertRaisesRegex(gen.DataError, r"params.tsv:1: default text of 135 bytes"):
            build(params=with_label_default("я" * 135))

    def test_a_text_without_a_windows_1251_code_is_refused(self):
        with self.assertRaisesRegex(gen.DataError, "has no Windows-1251 code"):
            build(params=with_label_default("snow ☃"))

    def test_an_unknown_escape_is_refused(self):
        with self.assertRaisesRegex(gen.DataError, r"unknown escape \\t"):
            build(params=with_label_default("a\\tb"))

    def test_rows_must_match_the_kinds_parameter_count(self):
        blocks = [b.replace("550\tlabel\t0\t0\t1", "550\tlabel\t0\t0\t2") for b in BLOCKS]
        with self.assertRaisesRegex(gen.DataError, "550 has 2 parameters but 1 rows"):
            build(blocks=blocks)
        with self.assertRaisesRegex(gen.DataError, "parameter rows of 999"):
            build(params=PARAMS + ["999\t1\tnumber\t#\tx\tx\t0\tx\n"])

    def test_a_shared_run_needs_rows_of_the_other_kind_only(self):
        blocks = BLOCKS[:3] + ["557\twNodeRef\t0\t0\t2\t0\t0\t0\t0\t3\t101\n"] + BLOCKS[4:]
        with self.assertRaisesRegex(gen.DataError, "557 shares the rows of 101"):
            build(blocks=blocks)

    def test_structure_errors_are_refused(self):
        with self.assertRaisesRegex(gen.DataError, "id 550 appears twice"):
            build(blocks=BLOCKS + [BLOCKS[1]])
        with self.assertRaisesRegex(gen.DataError, "columns, expected 11"):
            build(blocks=BLOCKS + ["1\tx\t0\n"])
        with self.assertRaisesRegex(gen.DataError, "row 3 of 558 follows row 1"):
            build(params=PARAMS[:2] + [PARAMS[2].replace("558\t2", "558\t3")])
        with self.assertRaisesRegex(gen.DataError, "minimum outputs 40000 outside"):
            build(blocks=BLOCKS + ["1\tx\t0\t0\t0\t40000\t0\t0\t0\t0\t-\n"])
        with self.assertRaisesRegex(gen.DataError, "unknown type 'real'"):
            build(params=[PARAMS[0].replace("\ttext\t", "\treal\t")] + PARAMS[1:])
        with self.assertRaisesRegex(gen.DataError, "switch default 'yes'"):
            build(blocks=[b.replace("558\trNodeRef\t0\t0\t2", "558\trNodeRef\t0\t0\t3") for b in BLOCKS],
                  params=PARAMS + ["558\t3\tswitch\t\tx\tx\tyes\tx\n"])
        with self.assertRaisesRegex(gen.DataError, "is not finite"):
            build(params=[p.replace("558\t2\tchoice\tglobal;hierarchical;local\tИнкапсуляция\tvisibility\t2",
                                    "558\t2\tnumber\t#\tx\tvisibility\tinf") for p in PARAMS])


if __name__ == "__main__":
    unittest.main()
