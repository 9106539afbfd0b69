"""The editor control hosted by a script: a diagram built through IQ7_Blockpad, as the README
shows it, and the methods' answers to input they cannot use."""
import os
import struct

import pytest
import tolmaro


@pytest.fixture(scope="module", autouse=True)
def libraries(registry):
    libdir = os.environ.get("TOLMARO_LIBDIR", "")
    for name in ("libTolmaro2.so", "libTolmaro3.so"):
        path = os.path.join(libdir, name)
        if not os.path.isfile(path):
            pytest.skip(f"{path} is not built")
        tolmaro.register(path)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n"
    return struct.unpack(">II", head[16:24])


def test_a_script_builds_a_diagram_and_saves_its_picture(tmp_path):
    pad = tolmaro.Control("Tolmaro3.Q7_Blockpad.1", 540, 340)
    pad.addShape(700, 2, 2)
    pad.addShape(101, 12, 4, -256)          # the words are optional
    pad.addWire(1, 1, 1, 2)
    pad.setShpParam(1, 1, 2.5)
    pad.setShpParam(0, 7, 41)               # the settings: shape 0
    path = tmp_path / "pad.png"
    pad.save_png(str(path))
    assert png_size(path) == (540, 340)
    assert path.stat().st_size > 2000


@pytest.mark.parametrize("call", [
    lambda p: p.addShape(0, 0, 0),
    lambda p: p.addShape(3000, 1, 1),
    lambda p: p.addShape(-5, 1, 1),
    lambda p: p.addShape(700, 2**30, 1),
    lambda p: p.addWire(0, 1, 1, 2),
    lambda p: p.addWire(1, 0, 0, 1),
    lambda p: p.setShpParam(5, 1, 1.0),
    lambda p: p.setShpParam(0, 31, "text"),
    lambda p: p.setShpParam(-1, -1, None),
    lambda p: p.setShpParam(0, 8, 99),
])
def test_input_that_builds_nothing_is_still_answered(call):
    pad = tolmaro.Control("Tolmaro3.Q7_Blockpad.1", 200, 150)
    call(pad)
    pad.pump()
