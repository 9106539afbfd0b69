"""Shared set-up for the script host's tests: the module, the test library, a registry of
the session's own. Everything comes from the environment that the build's tolmaro.env sets,
so the tests run from any directory."""
import contextlib
import os
import sys

import pytest

try:
    import tolmaro  # noqa: F401
except ImportError as e:  # pragma: no cover - a set-up error, not a test failure
    raise pytest.UsageError(
        f"cannot import tolmaro ({e}); source <build>/python/tolmaro.env first") from e

TESTCALC = os.environ.get("TOLMARO_TESTCALC", "")
if not os.path.isfile(TESTCALC):
    raise pytest.UsageError(
        "TOLMARO_TESTCALC does not name the test library; source <build>/python/tolmaro.env first")

PROGID = "TolmaroTest.Calc.1"
CLSID = "{5A1F3C20-7D41-4E55-9A10-2B3C4D5E6F70}"
EVENTS_IID = "{5A1F3C22-7D41-4E55-9A10-2B3C4D5E6F70}"

MB_YESNO = 0x4
MB_ICONQUESTION = 0x20
IDYES = 6
IDNO = 7


@pytest.fixture(scope="session", autouse=True)
def registry(tmp_path_factory):
    """The session's registry file, with the test library registered in it."""
    path = tmp_path_factory.mktemp("registry") / "registry.ini"
    os.environ["TOLMARO_REGISTRY"] = str(path)
    tolmaro.register(TESTCALC)
    return path


@pytest.fixture
def calc():
    return tolmaro.Dispatch(PROGID)


@contextlib.contextmanager
def reports():
    """Collects what the module reports through sys.unraisablehook (exceptions raised by
    Python code that an object called): a list of (exception, context text)."""
    seen = []
    previous = sys.unraisablehook
    sys.unraisablehook = lambda u: seen.append((u.exc_value, str(u.err_msg or u.object)))
    try:
        yield seen
    finally:
        sys.unraisablehook = previous


@pytest.fixture
def message_box():
    """Answers message boxes from the test; restores the default afterwards."""
    yield tolmaro.on_message_box
    tolmaro.on_message_box(None)
