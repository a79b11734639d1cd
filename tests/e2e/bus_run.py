"""One replay and one recording on the simulated bus, each an ordavix-run
process, with a topology whose replay channel and listener misbehave as a
real device lawfully may."""
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading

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


class Recorder:
    """A `record` process; ready once its first statistics line shows,
    stopped with Ctrl-C."""

    def __init__(self, cwd, env, bus, out):
        self.process = subprocess.Popen([BINARY, "record", "--bus", bus, "--channel", "RX", out, "--stats-interval",
                                         "0.05", "--summary-json", "record.json"], cwd=cwd, env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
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

    def ready(self):
        with self.changed:
            return self.changed.wait_for(lambda: any("recorder:" in l for l in self.lines)
                                         or self.process.poll() is not None, LIMIT)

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

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        stdout = self.process.communicate(timeout=LIMIT)[0]
        self.reader.join(LIMIT)
        return self.process.returncode, stdout, "".join(self.lines)


class BusRun:
    """A private directory with the topology, the input, both summaries
    and the recording; kept for a failing run."""

    def __init__(self, bus, tx, rx, input_name, input_bytes):
        self.bus = bus
        self.dir = tempfile.mkdtemp(prefix="ordavix-e2e-")
        self.topology = topology(tx, rx)
        self.may_lose = bool(rx.get("receiveQueueFrames"))
        self.write("topology.json", json.dumps(self.topology, indent=1).encode())
        self.input = self.write(input_name, input_bytes)
        self.env = dict(os.environ, VTBUSAPI_SIM_CONFIG=self.path("topology.json"), ORDAVIX_SILENT="1")
        self.replay_args = []

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def run(self, out, *replay_args):
        """Records into `out` while the input is replayed; returns the
        replay's process result."""
        self.replay_args = [self.input, "--bus", self.bus, "--channel", "TX", *replay_args, "--quiet",
                            "--summary-json", "replay.json"]
        recorder = Recorder(self.dir, self.env, self.bus, out)
        try:
            if not recorder.ready() or recorder.process.poll() is not None:
                raise AssertionError("the recorder did not start:\n" + "".join(recorder.lines) + self.where())
            replay = subprocess.run([BINARY, "replay", *self.replay_args], cwd=self.dir, env=self.env,
                                    capture_output=True, text=True, timeout=LIMIT)
            self.replay_result = replay
            self.replay_summary = self.load("replay.json")
            sent = self.replay_summary["components"][1].get("replay", {}).get("sent", 0)
            recorder.wait_for(sent, self.may_lose)
        finally:
            self.record_code, self.record_stdout, self.record_stderr = recorder.stop()
        self.record_summary = self.load("record.json")
        return replay

    def load(self, name):
        try:
            with open(self.path(name)) as f:
                return json.load(f)
        except (OSError, ValueError) as e:
            raise AssertionError("%s unreadable: %s%s" % (name, e, self.where()))

    def command(self):
        """The replay as a person reruns it, beside `record` on RX."""
        return ("cd %s && VTBUSAPI_SIM_CONFIG=topology.json ORDAVIX_VTBUSAPI_DIR=%s %s replay %s" %
                (self.dir, os.environ.get("ORDAVIX_VTBUSAPI_DIR", ""), BINARY,
                 " ".join(a if a != self.input else os.path.basename(a) for a in self.replay_args)))

    def where(self):
        return ("\nkept in %s\nreplay: %s\n(record beside it: ordavix-run record --bus %s --channel RX OUT)\n"
                "the pass: ORDAVIX_E2E_SEED=%d ORDAVIX_E2E_EXAMPLES=%d" % (self.dir, self.command(), self.bus, SEED,
                                                                          EXAMPLES))

    def details(self):
        return "%s\nreplay stdout:\n%s\nreplay stderr:\n%s\nrecord stderr (end):\n%s" % (
            self.where(), self.replay_result.stdout, self.replay_result.stderr[-3000:], self.record_stderr[-2000:])

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)
