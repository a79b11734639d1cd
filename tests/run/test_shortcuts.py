"""ordavix-run record and replay, as a person runs them in two terminals:
one process records a channel of the simulated bus while another replays a
file onto another channel of that bus; the recording holds the file's
frames. Their mistakes end them with exit code 1 and what to fix."""
import json
import os
import re
import signal
import subprocess
import threading
import unittest

import can

from test_ordavix_run import BINARY, LIMIT, RunTest
from test_pcap_files import read_pcap

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CAN_LOG = os.path.join(ROOT, "examples", "data", "can_replay_input.log")
ETH_PCAP = os.path.join(ROOT, "examples", "data", "vehicle_network.pcap")

# One bus with a replay channel and two listeners, one Ethernet segment.
TOPOLOGY = {
    "can": {"channels": [
        {"id": "TX", "interface": "VT6104A", "serial": "1", "bus": "test", "highSpeedReplay": True},
        {"id": "LOG", "interface": "VT6104A", "serial": "1", "bus": "test"},
        {"id": "PCAP", "interface": "VT6104A", "serial": "1", "bus": "test"},
    ]},
    "ethernet": {"interfaces": [
        {"id": "ETX", "interface": "VT6306", "serial": "2", "segment": "test", "highSpeed": True},
        {"id": "ERX", "interface": "VT6306", "serial": "2", "segment": "test"},
    ]},
}


def ethernet_models_built():
    """The Ethernet inject component shows its input iEth (its work may not
    have landed in this tree yet)."""
    shown = subprocess.run([BINARY, "inspect", "VtEthInject"], capture_output=True, text=True, timeout=LIMIT)
    return re.search(r"^\s+iEth\s", shown.stdout, re.MULTILINE) is not None


class Recorder:
    """A `record` process; ready once its first live line shows (the
    capture has started), stopped with Ctrl-C."""

    def __init__(self, test, env, *args):
        self.process = subprocess.Popen([BINARY, "record", *args, "--stats-interval", "0.05"], cwd=test.dir.name,
                                        env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines = []
        self.frames = 0
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self.read_stderr)
        self.reader.start()

    def read_stderr(self):
        for line in self.process.stderr:
            with self.changed:
                self.lines.append(line)
                found = re.search(r"recorder: r \d+(?: fr (\d+))?", line)
                if found:
                    self.frames = max(self.frames, int(found.group(1) or 0))
                self.changed.notify_all()
        with self.changed:
            self.changed.notify_all()

    def wait_for(self, frames):
        with self.changed:
            return self.changed.wait_for(lambda: self.frames >= frames and any("recorder:" in l for l in self.lines),
                                         LIMIT)

    def interrupt(self):
        self.process.send_signal(signal.SIGINT)
        stdout = self.process.communicate(timeout=LIMIT)[0]
        self.reader.join(LIMIT)
        return self.process.returncode, stdout, "".join(self.lines)


class ShortcutTest(RunTest):
    def setUp(self):
        super().setUp()
        self.env = dict(os.environ, VTBUSAPI_SIM_CONFIG=self.write("topology.json", json.dumps(TOPOLOGY)))

    def replay(self, *args):
        return subprocess.run([BINARY, "replay", *args, "--quiet", "--summary-json", self.path("replay.json")],
                              cwd=self.dir.name, env=self.env, capture_output=True, text=True, timeout=LIMIT)


class CanRecordReplay(ShortcutTest):
    def test_what_one_process_replays_another_records_to_log_and_pcap(self):
        log = Recorder(self, self.env, "--bus", "can", "--channel", "LOG", "out.log")
        pcap = Recorder(self, self.env, "--bus", "can", "--channel", "PCAP", "out.pcap")
        self.addCleanup(lambda: [r.process.kill() for r in (log, pcap) if r.process.poll() is None])
        for r in (log, pcap):
            self.assertTrue(r.wait_for(0), "".join(r.lines))

        result = self.replay(CAN_LOG, "--bus", "can", "--channel", "TX")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("result: end of data", result.stdout)
        with open(self.path("replay.json")) as f:
            inject = json.load(f)["components"][1]
        self.assertEqual((inject["replay"]["sent"], inject["replay"]["pending"]), (200, 0))

        sent = list(can.CanutilsLogReader(CAN_LOG))
        self.assertEqual(len(sent), 200)
        # Ctrl-C ends each recording with everything captured until then.
        for r in (log, pcap):
            self.assertTrue(r.wait_for(len(sent)), "".join(r.lines))
            code, stdout, stderr = r.interrupt()
            self.assertEqual(code, 130, stderr)
            self.assertIn("result: interrupted", stdout)

        def fields(m):
            return (m.arbitration_id, m.is_extended_id, m.is_remote_frame, m.is_fd, m.bitrate_switch,
                    m.error_state_indicator, m.dlc, bytes(m.data))

        recorded = list(can.CanutilsLogReader(self.path("out.log")))
        self.assertEqual([fields(m) for m in recorded], [fields(m) for m in sent])
        self.assertTrue(all(m.is_rx for m in recorded))
        stamps = [m.timestamp for m in recorded]
        self.assertEqual(stamps, sorted(stamps))

        shark = subprocess.run(["tshark", "-r", self.path("out.pcap"), "-T", "fields", "-e", "can.id",
                                "-e", "can.flags.xtd", "-e", "can.flags.rtr", "-e", "data.data"],
                               capture_output=True, text=True, timeout=LIMIT)
        self.assertEqual(shark.returncode, 0, shark.stderr)
        # A remote frame's length shows as that many zero bytes.
        in_pcap = [line.split("\t") for line in shark.stdout.splitlines()]
        in_pcap = [(int(i), x == "1", r == "1", "" if r == "1" else d) for i, x, r, d in in_pcap]
        self.assertEqual(in_pcap, [(m.arbitration_id, m.is_extended_id, m.is_remote_frame, bytes(m.data).hex())
                                   for m in sent])

    def test_an_interrupted_recording_of_nothing_is_a_valid_empty_file(self):
        for name in ["quiet.log", "quiet.pcap"]:
            with self.subTest(name=name):
                r = Recorder(self, self.env, "--bus", "can", "--channel", "LOG", name)
                self.assertTrue(r.wait_for(0), "".join(r.lines))
                code, stdout, stderr = r.interrupt()
                self.assertEqual(code, 130, stderr)
                if name.endswith(".log"):
                    self.assertEqual(list(can.CanutilsLogReader(self.path(name))), [])
                else:
                    self.assertEqual(read_pcap(self.path(name))[3], [])


class ShortcutErrors(ShortcutTest):
    def test_each_mistake_says_what_to_fix(self):
        cases = [
            (["replay", "missing.log", "--bus", "can", "--channel", "TX"], r'cannot read "missing.log": No such file'),
            (["replay", CAN_LOG, "--bus", "cam", "--channel", "TX"], r'--bus must be can or eth, not "cam"'),
            (["record", "--bus", "lin", "--channel", "LOG", "o.log"], r'--bus must be can or eth, not "lin"'),
            (["replay", ETH_PCAP, "--bus", "eth", "--channel", "ETX", "--reassemble", "tcp"],
             r'--reassemble must be generic, udp or someip, not "tcp"'),
            (["replay", CAN_LOG, "--bus", "can", "--channel", "TX", "--reassemble", "udp"],
             r"--reassemble applies to --bus eth only"),
            (["replay", CAN_LOG, "--bus", "can", "--channel", "XT"],
             r'"channel" refused "XT".*values: TX, LOG, PCAP'),
            (["record", "--bus", "can", "--channel", "LOG", "o.pcapng"], r"name the file o.pcap"),
            (["record", "--bus", "can", "o.log"], r"--channel is required"),
            (["record", "--bus", "can", "--channel", "LOG", "o.log", "--set", "recorder.fiel=x"],
             r'no property "fiel"; did you mean "file"'),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                result = subprocess.run([BINARY, *args], cwd=self.dir.name, env=self.env, capture_output=True,
                                        text=True, timeout=LIMIT)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertRegex(result.stderr, expected)


@unittest.skipUnless(ethernet_models_built(), "the Ethernet bus components have no elements in this build")
class EthRecordReplay(ShortcutTest):
    def test_what_one_process_replays_another_records(self):
        with open(os.path.join(ROOT, "examples", "data", "vehicle_network.json")) as f:
            described = json.load(f)
        for reassemble in ["generic", "udp", "someip"]:
            with self.subTest(reassemble=reassemble):
                out = "eth_%s.pcap" % reassemble
                r = Recorder(self, self.env, "--bus", "eth", "--channel", "ERX", out)
                self.addCleanup(lambda r=r: r.process.poll() is None and r.process.kill())
                self.assertTrue(r.wait_for(0), "".join(r.lines))
                result = self.replay(ETH_PCAP, "--bus", "eth", "--channel", "ETX", "--reassemble", reassemble)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(r.wait_for(described["frames"]), "".join(r.lines))
                code, _, stderr = r.interrupt()
                self.assertEqual(code, 130, stderr)

                # The same frames, byte for byte; reassembly may only move
                # the pieces of a datagram together.
                sent = read_pcap(ETH_PCAP)[3]
                recorded = read_pcap(self.path(out))[3]
                self.assertEqual(sorted(p[4] for p in recorded), sorted(p[4] for p in sent))
                if reassemble == "generic":
                    self.assertEqual([p[4] for p in recorded], [p[4] for p in sent])

                def reassembled(*args):
                    lines = subprocess.run(["tshark", "-r", self.path(out), "-T", "fields", *args],
                                           capture_output=True, text=True, timeout=LIMIT).stdout.splitlines()
                    return len([line for line in lines if line.split("\t")[-1]])

                self.assertEqual(reassembled("-o", "ip.defragment:TRUE", "-e", "ip.reassembled_in",
                                             "-e", "ip.fragment.count"), described["fragmented_datagrams"])
                self.assertEqual(reassembled("-d", "udp.port==%d,someip" % described["someip_port"],
                                             "-o", "someip.reassemble_tp:TRUE", "-e", "someip.tp.fragment.count"),
                                 described["someip_tp_messages"])


if __name__ == "__main__":
    unittest.main()
