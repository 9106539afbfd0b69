"""The interpreter exits cleanly while objects, handlers and threads of objects are alive."""
import os
import subprocess
import sys
import textwrap

from conftest import EVENTS_IID, PROGID


def run_script(body):
    """Runs `body` in a fresh interpreter (same module path and registry); returns it done."""
    script = textwrap.dedent(f"""
        import threading, tolmaro
        c = tolmaro.Dispatch({PROGID!r})
    """) + textwrap.dedent(body)
    return subprocess.run([sys.executable, "-c", script], env=dict(os.environ),
                          capture_output=True, text=True, timeout=120)


def test_exit_with_live_objects_handlers_sinks_and_presenter():
    done = run_script(f"""
        c.Handler = lambda n: c.Value       # a cycle through the object, never collected
        class Sink:
            def Ticked(self, n):
                pass
        connection = tolmaro.connect(c, Sink(), {EVENTS_IID!r}, {{"Ticked": 1}})
        tolmaro.on_message_box(lambda *a: 7)
        c.FireFromThread(2)
        print("ran")
    """)
    assert (done.returncode, done.stdout) == (0, "ran\n"), done.stderr


def test_exit_while_another_thread_keeps_firing_handlers():
    # A daemon thread keeps calling an object that fires handlers from its own thread; the
    # interpreter shuts down in the middle of that.
    done = run_script("""
        fired = threading.Event()
        c.Handler = lambda n: fired.set()
        def spin():
            while True:
                c.FireFromThread(20)
        threading.Thread(target=spin, daemon=True).start()
        fired.wait()
        print("ran")
    """)
    assert (done.returncode, done.stdout) == (0, "ran\n"), done.stderr


def test_exit_while_a_handler_runs_python_code_on_an_object_thread():
    done = run_script("""
        started = threading.Event()
        def busy(n):
            started.set()
            sum(range(100000))
        c.Handler = busy
        def spin():
            while True:
                c.FireFromThread(5)
        threading.Thread(target=spin, daemon=True).start()
        started.wait()
        print("ran")
    """)
    assert (done.returncode, done.stdout) == (0, "ran\n"), done.stderr
