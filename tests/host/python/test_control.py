"""Controls hosted by a script the way a page hosts them: the oscilloscope of the kernel
library in a headless window, reached through its automation object, saved as a picture."""
import configparser
import os
import struct

import pytest
import tolmaro

OSC_PROGID = "Tolmaro2.SV_Oscillograf.1"
OSC_CLSID = "{624C2FA5-2DAE-4B45-B3FB-361A18237C54}"
CO_E_CLASSSTRING = 0x800401F3


@pytest.fixture(scope="module", autouse=True)
def kernel_library(registry):
    path = os.path.join(os.environ.get("TOLMARO_LIBDIR", ""), "libTolmaro2.so")
    if not os.path.isfile(path):
        pytest.skip(f"{path} is not built")
    tolmaro.register(path)
    return path


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n"
    return struct.unpack(">II", head[16:24])


def test_oscilloscope_is_placed_in_a_window_of_the_given_size_and_saved(tmp_path):
    osc = tolmaro.Control(OSC_PROGID, 436, 300)
    assert osc.Q7ID >= 1
    path = tmp_path / "oscilloscope.png"
    osc.save_png(str(path))
    assert png_size(path) == (436, 300)
    # The demonstration figure in four colours is more than a blank frame.
    assert path.stat().st_size > 2000


def test_script_sets_bounds_and_clears_the_plot_through_q7id(tmp_path):
    osc = tolmaro.Control(OSC_CLSID, 300, 200)
    own = osc.Q7ID
    osc.SetBounds(0, 10, -1, 1)          # FixedBounds is optional
    osc.SetBounds(0, 10, -1, 1, True)
    osc.pump()
    osc.Q7ID = 101                        # clears the plot, keeps the identifier
    assert osc.Q7ID == own
    osc.Q7ID = 102
    assert osc.Q7ID == 102
    cleared = tmp_path / "cleared.png"
    osc.save_png(str(cleared))
    assert png_size(cleared) == (300, 200)


def test_unknown_control_raises_com_error_and_bad_sizes_value_error():
    with pytest.raises(tolmaro.ComError) as e:
        tolmaro.Control("Tolmaro2.NoSuchControl", 100, 100)
    assert e.value.hresult == CO_E_CLASSSTRING
    with pytest.raises(ValueError):
        tolmaro.Control(OSC_PROGID, 0, 100)


def test_oscilloscope_is_registered_as_an_insertable_apartment_control(registry):
    reg = configparser.ConfigParser(interpolation=None, strict=False)
    reg.optionxform = str
    reg.read(registry, encoding="utf-8")
    cls = reg[OSC_CLSID]
    assert cls["Description"] == "Tolmaro SV_Oscillograf Control"
    assert cls["ProgID"] == OSC_PROGID
    assert cls["VersionIndependentProgID"] == "Tolmaro2.SV_Oscillograf"
    assert cls["ThreadingModel"] == "Apartment"
    assert cls["ToolboxBitmap32"] == "%MODULE%, 202"
    assert cls["MiscStatus\\1"] == "131473"  # 0x20191
    assert cls["ProgID.Description"] == "Tolmaro SV_Oscillograf  Control"
    for key in ("Control", "Insertable", "Programmable", "ProgID.Insertable"):
        assert key in cls
    assert reg["ProgID:Tolmaro2.SV_Oscillograf"]["CurVer"] == OSC_PROGID
