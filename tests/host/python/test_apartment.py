"""Script threads in apartments: an STA script thread gets the kernel's events on itself when it
pumps, and an apartment once joined stays."""
import os
import threading

import pytest

import tolmaro

KERNEL_PROGID = "Tolmaro2.Q7_Numcore.1.0"


@pytest.fixture(scope="module", autouse=True)
def kernel_library(registry):
    path = os.path.join(os.environ.get("TOLMARO_LIBDIR", ""), "libTolmaro2.so")
    if not os.path.isfile(path):
        pytest.skip(f"{path} is not built")
    tolmaro.register(path)
    return path


def on_thread(body, limit=60):
    """Runs body() on a fresh thread; a hang fails the test instead of blocking the run."""
    outcome = {}

    def run():
        try:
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


def test_on_an_sta_script_thread_onRunIn_runs_on_that_thread():
    def body():
        assert tolmaro.apartment() == "none"
        assert tolmaro.apartment("sta") == "sta"
        me = threading.get_ident()
        seen = []
        kernel = tolmaro.Dispatch(KERNEL_PROGID)
        kernel.onRunIn = lambda stage: seen.append((stage, threading.get_ident()))
        kernel.ReStart()          # no model: RunIn(2) here, then the worker's RunIn(6)
        assert seen and seen[0] == (2, me)
        for _ in range(2000):
            if any(stage == 6 for stage, _ in seen):
                break
            tolmaro.pump(0.01)
        assert [stage for stage, _ in seen] == [2, 6]
        assert all(thread == me for _, thread in seen)
        assert tolmaro.apartment() == "sta"
        del kernel
    on_thread(body)


def test_an_apartment_once_joined_stays_and_the_default_is_the_mta():
    def body():
        tolmaro.Dispatch(KERNEL_PROGID)   # the first call joins the MTA
        assert tolmaro.apartment() == "mta"
        assert tolmaro.apartment("mta") == "mta"
        with pytest.raises(ValueError, match="already joined the MTA"):
            tolmaro.apartment("sta")
        with pytest.raises(ValueError):
            tolmaro.apartment("neutral")
        assert tolmaro.pump() >= 0
    on_thread(body)
