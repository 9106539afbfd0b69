"""Python code called by objects: script handlers, event sinks, message-box answers, from
threads other than the script's, while the script's own call waits."""
import gc
import threading
import weakref

import pytest
import tolmaro

from conftest import EVENTS_IID, IDNO, IDYES, MB_ICONQUESTION, MB_YESNO, PROGID, reports

TICKED = {"Ticked": 1}


class Recorder:
    def __init__(self):
        self.values = []
        self.threads = []

    def __call__(self, n):
        self.values.append(n)
        self.threads.append(threading.get_ident())


def test_handler_is_called_from_another_thread_while_the_call_waits(calc):
    rec = Recorder()
    calc.Handler = rec
    calc.FireFromThread(3)  # joins its thread: would deadlock if the call held the lock
    assert rec.values == [1, 2, 3]
    assert threading.get_ident() not in rec.threads


def test_script_threads_calling_at_once_all_get_their_handlers_run(calc):
    rec = Recorder()
    calc.Handler = rec
    threads = [threading.Thread(target=calc.FireFromThread, args=(50,)) for _ in range(4)]
    for t in threads:
        t.start()
    calc.FireFromThread(50)
    for t in threads:
        t.join()
    assert sorted(rec.values) == sorted(list(range(1, 51)) * 5)


def test_handler_may_call_back_into_the_object_it_was_fired_by(calc):
    seen = []
    calc.Value = 0.5
    calc.Handler = lambda n: seen.append(calc.Add(n, calc.Value))
    calc.FireFromThread(2)
    assert seen == [1.5, 2.5]


def test_handler_that_raises_is_reported_and_later_calls_still_arrive(calc):
    seen = []

    def handler(n):
        seen.append(n)
        if n == 1:
            raise RuntimeError("handler failed on purpose")

    calc.Handler = handler
    with reports() as unraisable:
        calc.FireFromThread(2)
    assert seen == [1, 2]
    assert len(unraisable) == 1
    exc, where = unraisable[0]
    assert isinstance(exc, RuntimeError)
    assert "handler" in where


def test_handler_with_the_wrong_signature_is_reported_not_fatal(calc):
    calc.Handler = lambda: None  # the object passes one argument
    with reports() as unraisable:
        calc.FireFromThread(1)
    assert [type(e) for e, _ in unraisable] == [TypeError]


def test_handler_released_on_another_thread_drops_the_python_callable(calc):
    rec = Recorder()
    ref = weakref.ref(rec)
    calc.Handler = rec
    del rec
    gc.collect()
    assert ref() is not None  # the object holds it
    calc.DropHandlerFromThread()
    gc.collect()
    assert ref() is None


def test_handler_goes_when_its_object_goes():
    calc = tolmaro.Dispatch(PROGID)
    rec = Recorder()
    ref = weakref.ref(rec)
    calc.Handler = rec
    del rec, calc
    gc.collect()
    assert ref() is None


def test_connected_sink_receives_events_by_name_until_disconnected(calc):
    class Sink:
        def __init__(self):
            self.ticks = []

        def Ticked(self, n):
            self.ticks.append((n, threading.get_ident()))

    sink = Sink()
    connection = tolmaro.connect(calc, sink, EVENTS_IID, TICKED)
    calc.FireFromThread(2)
    assert [n for n, _ in sink.ticks] == [1, 2]
    assert all(t != threading.get_ident() for _, t in sink.ticks)
    connection.disconnect()
    assert not connection.connected
    calc.FireFromThread(1)
    assert len(sink.ticks) == 2


def test_sink_may_declare_its_event_interface_and_skip_events(calc):
    class Quiet:
        _iid_ = EVENTS_IID
        _events_ = TICKED

    with tolmaro.connect(calc, Quiet()) as c:
        calc.FireFromThread(1)  # an event the sink has no method for is ignored
        assert c.connected
    assert not c.connected


def test_connect_to_an_unknown_event_interface_raises(calc):
    with pytest.raises(tolmaro.ComError, match="0x80040200"):
        tolmaro.connect(calc, object(), "{00000000-1111-2222-3333-444444444444}", TICKED)
    with pytest.raises(ValueError):
        tolmaro.connect(calc, object(), "not a guid", TICKED)
    with pytest.raises(TypeError, match="_iid_"):
        tolmaro.connect(calc, object())


def test_message_box_is_answered_from_python(calc, message_box):
    boxes = []

    def answer(caption, text, kind):
        boxes.append((caption, text, kind, threading.get_ident()))
        return IDNO

    message_box(answer)
    assert calc.AskFromThread("Сохранить модель?") == IDNO
    assert len(boxes) == 1
    caption, text, kind, thread = boxes[0]
    assert (caption, text) == ("TestCalc", "Сохранить модель?")
    assert kind == MB_YESNO | MB_ICONQUESTION
    assert thread != threading.get_ident()


def test_message_box_default_is_restored_by_none(calc, message_box, capfd):
    message_box(lambda *a: IDNO)
    message_box(None)
    assert calc.AskFromThread("Weiter?") == IDYES  # the default button of a Yes/No box
    assert "TestCalc: Weiter?" in capfd.readouterr().err


def test_message_box_answer_that_fails_takes_the_default_button(calc, message_box):
    with reports() as unraisable:
        message_box(lambda caption, text, kind: "yes")
        assert calc.AskFromThread("?") == IDYES
        message_box(lambda caption, text, kind: 1 / 0)
        assert calc.AskFromThread("?") == IDYES
    assert [type(e) for e, _ in unraisable] == [TypeError, ZeroDivisionError]
    with pytest.raises(TypeError):
        message_box(42)
