"""One replay and one recording on the simulated bus, each an ordavix-run
process (the replay stopped with Ctrl-C in some runs) or both chains in
one diagram, with a topology whose replay channel and listener misbehave
as a real device lawfully may, and a capture set as drawn."""
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass
from typing import Optional

from hypothesis import strategies as st

from e2e_settings import EXAMPLES, SEED

BINARY = os.environ["ORDAVIX_RUN"]
# Generous: a loaded machine or a sanitizer build must not fail a run.
LIMIT = 120
# How long a recorder that may lose frames must see nothing new before it
# is taken to have received all it will.
QUIET_S = 5.0


@st.composite
def misbehaviour(draw, bus):
    """Replay channel and listener settings of one run."""
    # The inject component offers the rest of a partly taken stream again
    # every few milliseconds: a channel taking a byte at a time sends each
    # frame hundreds of milliseconds late, so a few bytes is the least here
    # (the fixed examples take one byte at a time).
    tx = {"replayAcceptance": draw(st.one_of(st.just("whole"), st.integers(16, 2048).map("bytes:{}".format),
                                             st.integers(0, 999_999_999).map("random:{}".format))),
          "replayDelayUs": draw(st.sampled_from([0, 0, 150, 1500, 4000]))}
    if bus == "can":
        # The capture asks for a queue of 32768 frames: a channel allowing
        # fewer refuses it, so nothing smaller is lawful here.
        rx = draw(st.sampled_from([{}, {"maxReceiveQueueSize": 32768}]))
    else:
        rx = draw(st.sampled_from([{}, {}, {"receiveQueueFrames": 64}, {"receiveQueueFrames": 4}]))
    return tx, rx


# The capture's ts_behavior texts, by index: 0 stamps a frame with the
# engine's time (the hardware time moved to it), 1 and 2 keep the bus's
# hardware time in the frame (2 stamps only the sample with the engine's).
TS_BEHAVIORS = ["Convert HW timestamps to Ordavix timebase", "Keep HW timestamps (apply this on output)",
                "Keep HW timestamps (use Ordavix timebase on output)"]


@dataclass(frozen=True)
class Style:
    """How a run replays and records: `processes` 2 (replay and record) or
    1 (`run` of one diagram with both chains); `interrupt` None, ("frames",
    N) for Ctrl-C to the replay once the recorder wrote N frames, or
    ("seconds", S) for Ctrl-C S seconds after it started; `capture` the
    capture's (property, value) pairs, set in that order."""
    processes: int = 2
    interrupt: Optional[tuple] = None
    capture: tuple = ()

    def ts_behavior(self):
        return next((TS_BEHAVIORS.index(v) for k, v in self.capture if k == "ts_behavior"), 0)


@st.composite
def capture_settings(draw, bus):
    """Polling (CAN: or event based) at a sampling period from the least
    (1 us: a thread that hardly sleeps) to 100 ms, each ts_behavior, one
    frame per sample or vectors."""
    chosen = []
    polling = bus == "eth" or draw(st.booleans())
    if bus == "can":
        # sampling_period exists only once sampling_mode is Polling.
        chosen.append(("sampling_mode", "Polling" if polling else "Event based"))
    if polling and draw(st.booleans()):
        periods = st.one_of(st.sampled_from([1, 100, 5000, 100_000]), st.integers(500, 50_000))
        chosen.append(("sampling_period", draw(periods)))
    chosen.append(("ts_behavior", draw(st.sampled_from(TS_BEHAVIORS))))
    chosen.append(("vectorize_frames", draw(st.booleans())))
    return tuple(chosen)


@st.composite
def run_style(draw, bus):
    """Mostly two processes, some of them interrupted; a quarter one."""
    processes = draw(st.sampled_from([2, 2, 2, 1]))
    interrupt = None
    if processes == 2 and draw(st.integers(0, 2)) == 0:
        interrupt = draw(st.one_of(st.integers(0, 40).map(lambda n: ("frames", n)),
                                   st.integers(0, 800).map(lambda ms: ("seconds", ms / 1000))))
    return Style(processes, interrupt, draw(capture_settings(bus)))


def topology(tx, rx):
    return {
        "can": {"channels": [
            dict({"id": "TX", "interface": "VT6104A", "serial": "1", "bus": "e2e", "highSpeedReplay": True}, **tx),
            dict({"id": "RX", "interface": "VT6104A", "serial": "1", "bus": "e2e"}, **rx),
        ]},
        "ethernet": {"interfaces": [
            dict({"id": "TX", "interface": "VT6306", "serial": "2", "segment": "e2e", "highSpeed": True}, **tx),
            dict({"id": "RX", "interface": "VT6306", "serial": "2", "segment": "e2e"}, **rx),
        ]},
    }


class Watched:
    """An ordavix-run process whose standard error is read as it comes;
    stopped with Ctrl-C."""

    def __init__(self, args, cwd, env):
        self.process = subprocess.Popen([BINARY, *args], cwd=cwd, env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self.lines = []
        self.frames = 0
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stderr:
            with self.changed:
                self.lines.append(line)
                found = re.search(r"recorder: r \d+(?: fr (\d+))?", line)
                if found:
                    self.frames = max(self.frames, int(found.group(1) or 0))
                self.changed.notify_all()
        with self.changed:
            self.changed.notify_all()

    def running(self):
        """Once its first statistics line shows (its Ctrl-C handling is in
        place then)."""
        with self.changed:
            return self.changed.wait_for(lambda: any(re.match(r"\[ *[\d.]+s\]", l) for l in self.lines)
                                         or self.process.poll() is not None, LIMIT)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        stdout = self.process.communicate(timeout=LIMIT)[0]
        self.reader.join(LIMIT)
        return self.process.returncode, stdout, "".join(self.lines)


class Recorder(Watched):
    """A `record` process; ready once its first statistics line shows."""

    def __init__(self, cwd, env, bus, out, capture_args):
        super().__init__(["record", "--bus", bus, "--channel", "RX", out, *capture_args, "--stats-interval", "0.05",
                          "--summary-json", "record.json"], cwd, env)

    def wait_until(self, frames, process):
        """Until it wrote `frames` or `process` ended."""
        end = time.monotonic() + LIMIT
        with self.changed:
            while (self.frames < frames and process.poll() is None and self.process.poll() is None
                   and time.monotonic() < end):
                self.changed.wait(0.02)

    def wait_for(self, frames, may_lose):
        """Until it wrote `frames`, or (when it may lose some) saw nothing
        new for a while."""
        with self.changed:
            if not may_lose:
                return self.changed.wait_for(lambda: self.frames >= frames or self.process.poll() is not None,
                                             LIMIT)
            while self.frames < frames and self.process.poll() is None:
                seen = self.frames
                if not self.changed.wait_for(lambda: self.frames != seen, QUIET_S):
                    break
            return True

class BusRun:
    """A private directory with the topology, the input, both summaries
    and the recording; kept for a failing run."""

    def __init__(self, bus, tx, rx, input_name, input_bytes, style=Style()):
        self.bus = bus
        self.style = style
        self.dir = tempfile.mkdtemp(prefix="ordavix-e2e-")
        self.topology = topology(tx, rx)
        self.may_lose = bool(rx.get("receiveQueueFrames"))
        self.write("topology.json", json.dumps(self.topology, indent=1).encode())
        self.input = self.write(input_name, input_bytes)
        self.env = dict(os.environ, VTBUSAPI_SIM_CONFIG=self.path("topology.json"), ORDAVIX_SILENT="1")
        self.replay_args = []
        self.capture_args = [a for k, v in style.capture for a in ("--set", "capture.%s=%s" % (k, json.dumps(v)))]
        self.signalled = False
        self.replay_result = subprocess.CompletedProcess([], None, "", "")
        self.record_stderr = ""

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    @property
    def interrupted(self):
        """Stopped by the Ctrl-C sent to it (one sent as it ended by
        itself may find it done)."""
        return self.signalled and self.replay_result.returncode == 130

    def run(self, out, *replay_args):
        """Records into `out` while the input is replayed, in the run's
        style; returns the replay's process result."""
        self.out = out
        # A replay to interrupt shows when it runs by its statistics.
        self.replay_args = [self.input, "--bus", self.bus, "--channel", "TX", *replay_args,
                            *(["--stats-interval", "0.05"] if self.style.interrupt else ["--quiet"]),
                            "--summary-json", "replay.json"]
        self.launched = time.clock_gettime(time.CLOCK_MONOTONIC)
        if self.style.processes == 1:
            self._run_one_process(out, replay_args)
        else:
            self._run_two_processes(out)
        self.ended = time.clock_gettime(time.CLOCK_MONOTONIC)
        return self.replay_result

    def _run_two_processes(self, out):
        recorder = Recorder(self.dir, self.env, self.bus, out, self.capture_args)
        try:
            if not recorder.running() or recorder.process.poll() is not None:
                raise AssertionError("the recorder did not start:\n" + "".join(recorder.lines) + self.where())
            replay = Watched(["replay", *self.replay_args], self.dir, self.env)
            try:
                self._interrupt(replay, recorder)
                stdout = replay.process.communicate(timeout=LIMIT)[0]
                replay.reader.join(LIMIT)
            finally:
                if replay.process.poll() is None:
                    replay.process.kill()
            self.replay_result = subprocess.CompletedProcess(replay.process.args, replay.process.returncode, stdout,
                                                             "".join(replay.lines))
            self.replay_summary = self.load("replay.json")
            sent = component(self.replay_summary, "inject").get("replay", {}).get("sent", 0)
            recorder.wait_for(sent, self.may_lose)
        finally:
            self.record_code, self.record_stdout, self.record_stderr = recorder.stop()
        self.record_summary = self.load("record.json")

    def _interrupt(self, replay, recorder):
        if not self.style.interrupt:
            return
        replay.running()
        kind, value = self.style.interrupt
        if kind == "frames":
            recorder.wait_until(value, replay.process)
        else:
            time.sleep(value)
        if replay.process.poll() is None:
            replay.process.send_signal(signal.SIGINT)
            self.signalled = True

    def _run_one_process(self, out, replay_args):
        self.write("diagram.json", json.dumps(self.diagram(out, replay_args), indent=1).encode())
        self.replay_result = subprocess.run([BINARY, "run", "diagram.json", "--quiet", "--summary-json", "run.json"],
                                            cwd=self.dir, env=self.env, capture_output=True, text=True, timeout=LIMIT)
        self.replay_summary = self.record_summary = self.load("run.json")
        self.record_code = None
        self.record_stderr = self.replay_result.stderr

    def diagram(self, out, replay_args):
        """Both chains as record and replay build them, in one diagram."""
        can = self.bus == "can"
        data = "CAN" if can else "Eth"
        rates = {"can_fd": True, "arbitration_baudrate": "500", "data_baudrate": "2000"} if can else {}
        player = {"file": os.path.basename(self.input), "vectorized": True, "batch_size": 64,
                  "zero_based_time": True, "replay_lead": 500000}
        inject = dict({"channel": "TX", "replay_mode": "Synchronized", "high_speed": True}, **rates)
        capture = {"channel": "RX", "vectorize_frames": True}
        if can:
            player["record_type"] = "universal"
            capture.update(output_type="Universal CAN", **rates)
        else:
            mode = replay_args[replay_args.index("--reassemble") + 1] if "--reassemble" in replay_args else "generic"
            inject["protocol_type"] = {"generic": "Generic", "udp": "UDP", "someip": "SOME/IP TP"}[mode]
        inject["sim_time_output"] = True
        capture.update(self.style.capture)
        return {
            "components": [
                {"model": "CanLogPlayer" if can else "PcapPlayer", "name": "player", "properties": player},
                {"model": "VtCanInject" if can else "VtEthInject", "name": "inject", "properties": inject},
                {"model": "VtCanMonitoring" if can else "VtEthMonitoring", "name": "capture", "properties": capture},
                {"model": "CanLogRecorder" if can else "PcapRecorder", "name": "recorder", "properties": {"file": out}},
            ],
            "connections": [
                {"from": "player.o" + data, "to": "inject.i" + data},
                {"from": "player.oLogStartTime", "to": "inject.iLogStartTime"},
                {"from": "player.oReplayStartTime", "to": "inject.iReplayStartTime"},
                {"from": "player.oReplayEofTime", "to": "inject.iReplayEofTime"},
                {"from": "inject.oSimTime", "to": "player.iSimTime"},
                {"from": "capture.o" + data, "to": "recorder.i" + data},
            ],
        }

    def load(self, name):
        try:
            with open(self.path(name)) as f:
                return json.load(f)
        except (OSError, ValueError) as e:
            raise AssertionError("%s unreadable: %s%s" % (name, e, self.where()))

    def command(self):
        """The run as a person reruns it."""
        prefix = "cd %s && VTBUSAPI_SIM_CONFIG=topology.json ORDAVIX_VTBUSAPI_DIR=%s %s" % (
            self.dir, os.environ.get("ORDAVIX_VTBUSAPI_DIR", ""), BINARY)
        if self.style.processes == 1:
            return prefix + " run diagram.json"
        replay = "%s replay %s" % (prefix, " ".join(a if a != self.input else os.path.basename(a)
                                                    for a in self.replay_args))
        record = "ordavix-run record --bus %s --channel RX %s %s" % (self.bus, getattr(self, "out", "OUT"), " ".join(
            "'%s'" % a if " " in a else a for a in self.capture_args))
        stop = ""
        if self.style.interrupt:
            stop = "\n(Ctrl-C to the replay %s)" % ("once %d frames were recorded" % self.style.interrupt[1]
                                                    if self.style.interrupt[0] == "frames"
                                                    else "after %.3f s" % self.style.interrupt[1])
        return "%s\n(record beside it: %s)%s" % (replay, record, stop)

    def where(self):
        return "\nkept in %s\nrun: %s\nthe pass: ORDAVIX_E2E_SEED=%d ORDAVIX_E2E_EXAMPLES=%d" % (
            self.dir, self.command(), SEED, EXAMPLES)

    def details(self):
        return "%s\nreplay stdout:\n%s\nreplay stderr:\n%s\nrecord stderr (end):\n%s" % (
            self.where(), self.replay_result.stdout, (self.replay_result.stderr or "")[-3000:],
            self.record_stderr[-2000:])

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def component(summary, name):
    return next(c for c in summary["components"] if c["name"] == name)
