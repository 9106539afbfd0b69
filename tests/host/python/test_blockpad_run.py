"""A drawing compiled and run by the editor control on an STA script thread: the oscilloscope
the control hosts samples exactly what the same model, recorded by hand on a kernel of the
script's own, gives an oscilloscope of the script's own, and the lag follows its closed form."""
import math
import os
import threading

import pytest
import tolmaro

KERNEL = "Tolmaro2.Q7_Numcore.1.0"
OSC = "Tolmaro2.SV_Oscillograf.1"
START = 32786


@pytest.fixture(scope="module", autouse=True)
def libraries(registry):
    libdir = os.environ.get("TOLMARO_LIBDIR", "")
    for name in ("libTolmaro2.so", "libTolmaro3.so"):
        path = os.path.join(libdir, name)
        if not os.path.isfile(path):
            pytest.skip(f"{path} is not built")
        tolmaro.register(path)


def on_sta_thread(body, limit=60):
    """Runs body() on a fresh STA thread; a hang fails the test instead of blocking the run."""
    outcome = {}

    def run():
        try:
            tolmaro.apartment("sta")
            outcome["value"] = body()
        except BaseException as e:  # handed to the test's thread
            outcome["error"] = e

    t = threading.Thread(target=run, daemon=True)
    t.start()
    t.join(limit)
    assert not t.is_alive(), "the script thread did not end in time"
    if "error" in outcome:
        raise outcome["error"]
    return outcome.get("value")


def settled_samples(osc):
    """Pumps until the sample count is the same, and not 0, twice 0.1 s apart (10 s at most)."""
    last = 0
    for _ in range(100):
        tolmaro.pump(0.1)
        n = osc.SampleCount
        if n and n == last:
            break
        last = n
    return [(osc.Sample(i, 0), osc.Sample(i, 1)) for i in range(osc.SampleCount)]


def test_a_drawn_lag_runs_as_the_same_model_recorded_by_hand():
    # sin(2 pi t) -> gain 2 -> compound [sTerminal -> Summator(+, -) -> 1/s -> dTerminal, the
    # integral fed back] -> oscilloscope; ERK44a, 0.01 s steps over 1 s.
    def body():
        pad = tolmaro.Control("Tolmaro3.Q7_Blockpad.1", 600, 400)
        for lib, col, row in [(708, 2, 2), (100, 10, 2), (552, 18, 2), (805, 28, 2), (0, 0, 0),
                              (553, 2, 2), (101, 8, 2), (951, 16, 2), (554, 24, 2)]:
            pad.addShape(lib, col, row)
        for w in [(1, 1, 1, 2), (2, 1, 1, 3), (3, 1, 1, 4), (5, 1, 1, 6), (7, 1, 2, 6), (6, 1, 1, 7),
                  (7, 1, 1, 8)]:
            pad.addWire(*w)
        pad.setShpParam(1, 2, 1.0)   # 1 Hz
        pad.setShpParam(2, 1, 2.0)
        pad.setShpParam(0, 7, 7)     # ERK44a
        scopes = pad.hosted()
        assert len(scopes) == 1
        scope = scopes[0]
        pad.post_command(START)
        drawn = settled_samples(scope)

        own = tolmaro.Control(OSC, 436, 300)
        with tolmaro.Dispatch(KERNEL) as k:
            k.Version = 2107
            k.ReInitKernel()
            k.setSimProp(0.0, 1.0, 0.01, 7, 0, False, 0, 1, 3, 1e-7)
            for lib, ins, outs, prms in [(708, 0, 1, 3), (100, 1, 1, 1), (805, 3, 0, 4),
                                         (101, 2, 1, 2), (951, 1, 1, 2)]:
                k.createBlock(lib, ins, outs, prms)
            for w in [(1, 1, 1, 2), (5, 1, 1, 3), (2, 1, 1, 4), (5, 1, 2, 4), (4, 1, 1, 5)]:
                k.createWire(*w)
            for blk, prm, value in [(1, 1, 0.0), (1, 2, 1.0), (1, 3, 1.0), (2, 1, 2.0), (3, 1, 1.0),
                                    (3, 2, 4.0), (3, 3, -800.0), (3, 4, float(own.Q7ID)),
                                    (4, 1, 1.0), (4, 2, -1.0), (5, 1, 0.0), (5, 2, 0.0)]:
                k.setBlkParam(blk, prm, value)
            k.ReStart()
            by_hand = settled_samples(own)

        assert len(drawn) == 101
        assert drawn == by_hand                      # bit for bit
        w = 2 * math.pi
        for t, y in drawn:                           # y' = 2 sin(wt) - y, y(0) = 0
            closed = 2 / (1 + w * w) * (math.sin(w * t) - w * math.cos(w * t) + w * math.exp(-t))
            assert y == pytest.approx(closed, abs=1e-6)
        del scope, scopes
        pad.close()
        own.close()

    on_sta_thread(body)
