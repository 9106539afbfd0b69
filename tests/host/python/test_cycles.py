"""Handlers that refer back to their own object: the cycle runs through the object, which
Python cannot see into, so the host shows the collector the handlers given through a proxy.
close() and the with statement release an object at once."""
import gc
import os
import time
import weakref

import pytest
import tolmaro

from conftest import PROGID

KERNEL = "Tolmaro2.Q7_Numcore.1.0"


@pytest.fixture(scope="module", autouse=True)
def kernel_library():
    tolmaro.register(os.environ["TOLMARO_LIBDIR"] + "/libTolmaro2.so")


def threads():
    """The process's threads, as the system counts them (every kernel has a worker)."""
    return len(os.listdir("/proc/self/task"))


def threads_drop_to(count, limit=10.0):
    """Whether the thread count falls to `count` (a worker ends just after its release)."""
    end = time.monotonic() + limit
    while threads() > count and time.monotonic() < end:
        time.sleep(0.01)
    return threads() <= count


class Handler:
    """A handler that refers to its object, as `k.onRunIn = lambda s: k.Version` does."""

    def __init__(self):
        self.owner = None
        self.calls = 0

    def __call__(self, *args):
        self.calls += 1


def test_kernels_whose_handlers_refer_to_them_are_collected_with_their_threads():
    gc.collect()
    before = threads()
    handlers = []
    for _ in range(40):
        k = tolmaro.Dispatch(KERNEL)
        h = Handler()
        h.owner = k
        k.onRunIn = h
        k.onSV_Add = lambda lib, blk: k.Version  # a closure over the kernel too
        handlers.append(weakref.ref(h))
        del k, h
    gc.collect()
    assert all(r() is None for r in handlers)
    # Each of the 40 kernels kept a worker thread before; none is left.
    assert threads_drop_to(before)


def test_a_cycle_through_the_test_object_is_collected():
    calc = tolmaro.Dispatch(PROGID)
    h = Handler()
    h.owner = calc
    calc.Handler = h
    ref = weakref.ref(h)
    del h
    calc.FireFromThread(2)
    assert ref().calls == 2
    del calc
    gc.collect()
    assert ref() is None


def test_a_handler_stays_while_the_object_has_another_holder(calc):
    # A second proxy of the same object: the handler given through the first must go on
    # working after the first proxy is collected.
    other = calc.Echo(calc)
    h = Handler()
    h.owner = other
    calc.Handler = h
    ref = weakref.ref(h)
    del h
    gc.collect()
    other.FireFromThread(3)
    assert ref() is not None and ref().calls == 3


def test_close_releases_the_kernel_and_its_thread_at_once():
    gc.collect()
    before = threads()
    k = tolmaro.Dispatch(KERNEL)
    k.onRunIn = lambda s: k.Version
    assert threads() == before + 1
    k.close()
    assert threads_drop_to(before)
    with pytest.raises(ValueError, match="closed"):
        k.Version
    k.close()  # twice: nothing


def test_with_closes_the_object_when_the_block_ends():
    gc.collect()
    before = threads()
    with tolmaro.Dispatch(KERNEL) as k:
        k.onRunIn = lambda s: k.Version
        assert k.Version == 2108
        assert threads() == before + 1
    assert threads_drop_to(before)
    with pytest.raises(ValueError, match="closed"):
        k.ReStart()


def test_closing_a_control_destroys_its_window():
    with tolmaro.Control(KERNEL.replace("Q7_Numcore.1.0", "SV_Oscillograf.1"), 200, 150) as osc:
        osc.SetBounds(0, 1, 0, 1)
    with pytest.raises(ValueError, match="closed"):
        osc.save_png("never.png")
