"""The module and Python's threads: the GIL is free while the printer answers, members run one
at a time, an update's progress is read from another thread, and events reach a callback on a
thread of the module's own, which may call back into the control."""

import os
import threading
import time

import prnctrl
import pytest

SLOW_MS = 1500


def run_with_deadline(fn, seconds=30):
    """Runs fn on a thread and fails the test, instead of hanging it, when fn does not end."""
    outcome = {}

    def target():
        try:
            outcome["value"] = fn()
        except BaseException as e:  # handed to the test
            outcome["error"] = e

    t = threading.Thread(target=target, daemon=True)
    t.start()
    t.join(seconds)
    assert not t.is_alive(), f"did not end within {seconds} s (a deadlock?)"
    if "error" in outcome:
        raise outcome["error"]
    return outcome.get("value")


@pytest.fixture
def slow_printer(prnsim):
    """A control on prnsim whose command 5 is answered only after SLOW_MS."""
    link = prnsim("--instant", "--fault", f"delay={SLOW_MS},row=5")
    c = prnctrl.Control(serial=link)
    assert c.Connect(1) == 3
    yield c
    c.close()


def test_other_threads_run_while_the_printer_answers(slow_printer):
    ticks = 0
    stop = threading.Event()

    def counter():
        nonlocal ticks
        while not stop.is_set():
            ticks += 1
            time.sleep(0.005)

    t = threading.Thread(target=counter)
    t.start()
    try:
        time.sleep(0.05)
        before = ticks
        started = time.monotonic()
        value = slow_printer.getEDSVal(5)
        took = time.monotonic() - started
        during = ticks - before
    finally:
        stop.set()
        t.join()
    assert value is not None and took >= SLOW_MS / 1000 * 0.9
    # About one tick each 5 ms while the exchange waits; without the GIL free, none or one.
    assert during > 50


def test_members_run_one_at_a_time(slow_printer):
    c = slow_printer

    def slow():
        c.getEDSVal(5)

    t = threading.Thread(target=slow)
    t.start()
    time.sleep(0.3)  # the exchange is under way
    started = time.monotonic()
    assert c.Timeout == 5000  # waits for the exchange to end
    took = time.monotonic() - started
    t.join()
    assert took >= (SLOW_MS / 1000 - 0.3) * 0.8


class Recorder:
    def __init__(self):
        self.events = []
        self.threads = set()
        self.changed = threading.Condition()

    def __call__(self, kind, value):
        with self.changed:
            self.events.append((kind, value))
            self.threads.add(threading.get_ident())
            self.changed.notify_all()

    def wait_for(self, predicate, seconds=20):
        with self.changed:
            assert self.changed.wait_for(lambda: predicate(self.events), seconds), self.events


def test_connection_and_log_events_reach_the_callback_on_the_modules_thread(tmp_path):
    rec = Recorder()
    # The log takes text, and so tells it, while a log file is open.
    with prnctrl.Control(sim="usb", log=tmp_path / "events.log") as c:
        c.on_event(rec)
        assert c.Connect(3) == 1
        rec.wait_for(lambda ev: ("connection", 1) in ev)
        rec.wait_for(lambda ev: any(k == "log" and "open usb" in v for k, v in ev))
        c.PID = 7  # a new identifier ends the connection
        rec.wait_for(lambda ev: ev.count(("connection", 1)) == 1 and ("connection", 0) in ev)
    log = "".join(v for k, v in rec.events if k == "log")
    assert "Connect device ver 2.0.0.7" in log and "PID : 7" in log
    assert len(rec.threads) == 1 and threading.get_ident() not in rec.threads


def test_an_update_shows_its_progress_to_another_thread_and_as_events(image_file):
    path = image_file(1200)  # about 96 KB: two writes of at most 64 KiB
    rec = Recorder()
    with prnctrl.Control(sim="usb") as c:
        assert c.Connect(3) == 1
        c.on_event(rec)
        seen = []

        def watch():
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                state = c.updateState
                if not seen or seen[-1] != state:
                    seen.append(state)
                if state < 0:
                    return
                time.sleep(0.002)

        # The watcher looks from before the start: on a busy machine the image may be all sent
        # before a thread started after updateVersion first looks.
        watcher = threading.Thread(target=watch)
        watcher.start()
        assert c.updateVersion(path) == 1
        # Refused while the update owns the port, whichever thread asks.
        assert c.Connect(3) == 0 and c.getEDSVal(5) is None
        watcher.join()
        # The update thread closes the port at its end: no call of the caller's shows it.
        rec.wait_for(lambda ev: ("updateState", -2) in ev and ("connection", 0) in ev, 60)
        ended = c.update_progress
    assert seen[-1] == -2, seen
    progress = seen[:-1]
    assert progress == sorted(progress) and progress[-1] == 1000 and len(progress) >= 2, seen
    states = [v for k, v in rec.events if k == "updateState"]
    assert states[-1] == -2 and 1000 in states, states
    # The events carry the phase with updateState; the ending comes with the phase ended.
    phases = [v.phase for v in states]
    assert phases[-1] == "ended" and phases.index("awaitingVerdict") < phases.index("ended"), states
    assert (ended.phase, ended.ending, ended.restarted) == ("ended", "accepted", True), ended
    assert states[-1].ending == "accepted" and not ended.active
    assert ended.text == "updated: the printer took the image and restarts"
    assert ended.sent_bytes == ended.image_size == os.path.getsize(path)


def phase_runs(looks):
    """The phases of a series of looks at the update, each once, in the order they came."""
    runs = []
    for look in looks:
        if not runs or runs[-1] != look.phase:
            runs.append(look.phase)
    return runs


# prnsim on a pseudo-terminal has no modem lines to show a verdict on: the update goes on to
# its end without one. updateState alone stays at 1000; the phase and the ending tell the rest,
# to another thread that looks and to the events alike.
def test_an_update_without_a_verdict_shows_its_phases_and_ending(prnsim, image_file):
    path = image_file(40)
    link = prnsim("--baud", "9600")
    rec = Recorder()
    with prnctrl.Control(serial=link) as c:
        assert c.Connect(1) == 3
        c.on_event(rec)
        looks = []

        def watch():
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                look = c.update_progress
                looks.append(look)
                if looks[0].active and look.phase == "ended":
                    return
                time.sleep(0.01)

        assert c.updateVersion(path) == 1
        watcher = threading.Thread(target=watch)
        watcher.start()
        # 2 s to change the line's rate, then 10 s and 5 s of polls for the verdict.
        run_with_deadline(watcher.join, 60)
        rec.wait_for(lambda ev: any(k == "updateState" and v.phase == "ended" for k, v in ev), 10)
    size = os.path.getsize(path)
    assert phase_runs(looks) == ["sending", "awaitingVerdict", "ended"] or phase_runs(looks) == [
        "awaitingVerdict",
        "ended",
    ], looks
    ended = looks[-1]
    assert (ended.phase, ended.ending, int(ended)) == ("ended", "noVerdict", 1000), ended
    assert ended.text == "no verdict: the printer gave no sign whether it took the image"
    assert (ended.sent_bytes, ended.image_size, ended.restarted) == (size, size, False)
    assert all(look.ending == "none" for look in looks[:-1] if look.phase != "ended"), looks
    events = [v for k, v in rec.events if k == "updateState"]
    assert phase_runs(events)[-2:] == ["awaitingVerdict", "ended"], events
    assert events[-1] == 1000 and events[-1].ending == "noVerdict", events
    waiting = next(v for v in events if v.phase == "awaitingVerdict")
    assert waiting.text == f"sent {size} of {size} bytes; waiting for the printer's verdict"


def test_a_callback_may_call_into_the_control(slow_printer, tmp_path):
    c = slow_printer
    c.openLogFile(str(tmp_path / "calls.log"))  # every exchange makes events
    answers = []

    def callback(kind, value):
        # Calls of every kind from the event thread, while the caller's thread makes its own.
        answers.append((c.isConnected, c.Timeout, c.getEDSVal(0) is not None))

    c.on_event(callback)

    def work():
        for _ in range(3):
            c.getEDSVal(5)
            c.Timeout = 5000

    run_with_deadline(work)
    run_with_deadline(lambda: time.sleep(0.5))
    assert answers and all(a == (1, 5000, True) for a in answers)


def test_a_failing_callback_is_reported_and_the_events_go_on(monkeypatch, tmp_path):
    reported = []
    monkeypatch.setattr("sys.unraisablehook", lambda u: reported.append(u.exc_value))
    rec = Recorder()
    calls = 0

    def callback(kind, value):
        nonlocal calls
        calls += 1
        if calls == 1:
            raise KeyError("first")
        rec(kind, value)

    with prnctrl.Control(sim="usb", log=tmp_path / "failing.log") as c:
        c.on_event(callback)
        c.Connect(3)
        rec.wait_for(lambda ev: ("connection", 1) in ev)
    assert isinstance(reported[0], KeyError) and len(reported) == 1


def test_a_callback_may_close_the_control():
    c = prnctrl.Control(sim="usb")
    closed = threading.Event()

    def callback(kind, value):
        if kind == "connection" and value == 1:
            c.close()
            closed.set()

    c.on_event(callback)
    assert c.Connect(3) == 1
    assert closed.wait(20)
    with pytest.raises(RuntimeError, match="closed"):
        c.isConnected


def test_on_event_takes_a_callable_or_none(sim_control):
    with pytest.raises(TypeError, match="on_event: fn must be callable or None"):
        sim_control.on_event(5)
    rec = Recorder()
    sim_control.on_event(rec)
    sim_control.on_event(None)
    sim_control.Connect(3)
    time.sleep(0.3)
    assert rec.events == []


def test_a_slow_callback_loses_the_oldest_events_and_hears_how_many(tmp_path):
    # The callback holds its first event until the log has made far more events than are kept.
    release = threading.Event()
    heard = []

    def callback(kind, value):
        if not heard:
            release.wait(60)
        heard.append((kind, value))

    with prnctrl.Control(sim="usb", log=tmp_path / "busy.log") as c:
        c.on_event(callback)
        assert c.Connect(3) == 1
        for _ in range(300):  # a dozen log texts each
            c.getEDSVal(0)
        release.set()
        # The drops may be told in a few reports: wait until they add up, or until nothing more
        # comes for a while.
        deadline = time.monotonic() + 20
        quiet_since, seen = time.monotonic(), 0
        while time.monotonic() < deadline:
            if sum(v for k, v in list(heard) if k == "lost") > 1000:
                break
            if len(heard) != seen:
                quiet_since, seen = time.monotonic(), len(heard)
            elif any(k == "lost" for k, _ in list(heard)) and time.monotonic() - quiet_since > 1:
                break
            time.sleep(0.01)
        c.on_event(None)
    lost = [v for k, v in heard if k == "lost"]
    # The event thread may take a first batch before the queue overflows, and may block on its
    # first event, whichever that is: the drops come in one report or a few, and between two
    # reports no more events than the queue keeps.
    assert lost and sum(lost) > 1000, lost[:3]
    at = [i for i, (k, _) in enumerate(heard) if k == "lost"]
    assert all(b - a <= 1024 + 1 for a, b in zip(at, at[1:])), at[:5]
    # What came through: the batch taken with the first event, then no more than the queue
    # holds (and the few of the log's close).
    assert len(heard) <= 2 * 1024 + 50, len(heard)
