"""The Ethernet example diagram as a user runs it: ordavix-run replays the
example vehicle network capture through VtEthInject (libPretrax keeping
fragmented datagrams together) onto the simulated segment, VtEthMonitoring
captures it on another interface and the recorder writes it. capinfos and
tshark read the recording without complaint, and every frame, every
(reassembled) UDP datagram and every (reassembled) SOME/IP message of the
input is in it, unchanged. On an awkward capture, with each reassembly
mode, what the bus cannot take is accounted for and the rest arrives
intact."""
import collections
import json
import os
import struct
import subprocess
import tempfile
import time
import unittest

BINARY = os.environ["ORDAVIX_RUN"]
SOURCE = os.environ["ORDAVIX_SOURCE_DIR"]
DIAGRAM = os.path.join(SOURCE, "examples", "diagrams", "eth_replay_and_record.json")
INPUT = os.path.join(SOURCE, "examples", "data", "vehicle_network.pcap")
DESCRIPTION = os.path.join(SOURCE, "examples", "data", "vehicle_network.json")
AWKWARD = os.path.join(SOURCE, "examples", "data", "vehicle_network_awkward.pcap")
AWKWARD_DESCRIPTION = os.path.join(SOURCE, "examples", "data", "vehicle_network_awkward.json")
# Generous: a loaded machine or a sanitizer build must not fail a test.
LIMIT = 120


def frames(path):
    """The bytes of every packet of a classic pcap file."""
    with open(path, "rb") as f:
        data = f.read()
    magic = struct.unpack_from("<I", data)[0]
    order = "<" if magic in (0xA1B2C3D4, 0xA1B23C4D) else ">"
    at, out = 24, []
    while at + 16 <= len(data):
        caplen = struct.unpack_from(order + "I", data, at + 8)[0]
        out.append(data[at + 16:at + 16 + caplen])
        at += 16 + caplen
    return out


def tshark(path, *args):
    result = subprocess.run(["tshark", "-r", path, *args], capture_output=True, text=True, timeout=LIMIT)
    if result.returncode != 0:
        raise AssertionError("tshark %s: %s" % (path, result.stderr))
    return result.stdout.splitlines()


def datagrams(path):
    """Every UDP datagram, fragmented ones reassembled: addresses, ports,
    length and payload."""
    return collections.Counter(tshark(path, "-o", "ip.defragment:TRUE", "-Y", "udp", "-T", "fields",
                                      "-e", "ip.src", "-e", "ip.dst", "-e", "udp.srcport", "-e", "udp.dstport",
                                      "-e", "udp.length", "-e", "udp.payload"))


def someip_messages(path, port):
    """Every SOME/IP message, segmented ones reassembled."""
    return collections.Counter(tshark(path, "-d", "udp.port==%d,someip" % port, "-o", "ip.defragment:TRUE",
                                      "-o", "someip.reassemble_tp:TRUE", "-Y", "someip && !someip.tp",
                                      "-T", "fields", "-e", "someip.serviceid", "-e", "someip.methodid",
                                      "-e", "someip.clientid", "-e", "someip.sessionid", "-e", "someip.length",
                                      "-e", "someip.payload"))


def run_diagram(diagram, tmp, *options):
    path = os.path.join(tmp, "diagram_%d.json" % len(os.listdir(tmp)))
    with open(path, "w") as f:
        json.dump(diagram, f)
    return subprocess.Popen([BINARY, "run", "--quiet", path, *options], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, cwd=tmp)


def finish(process):
    out, _ = process.communicate(timeout=LIMIT)
    return process.returncode, out


class RecordingTest(unittest.TestCase):
    """The example diagram replaying INPUT, and what its recording holds."""
    INPUT = INPUT
    DESCRIPTION = DESCRIPTION

    def setUp(self):
        with open(DIAGRAM) as f:
            self.diagram = json.load(f)
        with open(self.DESCRIPTION) as f:
            self.description = json.load(f)
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.recorded = os.path.join(self.tmp.name, "recorded.pcap")
        self.files = ["--set", "player.file=" + self.INPUT, "--set", "recorder.file=" + self.recorded]

    def check_recording(self, log, lost=()):
        """`lost`: numbers (from 1) of the input frames that must not arrive."""
        description = self.description
        info = subprocess.run(["capinfos", "-c", "-M", self.recorded], capture_output=True, text=True, timeout=LIMIT)
        self.assertEqual(info.returncode, 0, info.stderr)
        self.assertEqual(info.stderr, "")
        sent, got = frames(self.INPUT), frames(self.recorded)
        self.assertEqual(len(sent), description["frames"])
        sent = [f for n, f in enumerate(sent, 1) if n not in lost]
        self.assertEqual(collections.Counter(got), collections.Counter(sent), "frames lost, changed or doubled\n" + log)
        port = description["someip_port"]
        bad = tshark(self.recorded, "-d", "udp.port==%d,someip" % port, "-Y",
                     "_ws.malformed || _ws.expert.severity >= error", "-T", "fields", "-e", "frame.number")
        self.assertEqual(bad, [])
        self.assertEqual(datagrams(self.recorded), datagrams(self.INPUT))
        fragmented = tshark(self.recorded, "-o", "ip.defragment:TRUE", "-Y", "udp && ip.fragment.count",
                            "-T", "fields", "-e", "ip.id")
        self.assertEqual(len(fragmented), description["fragmented_datagrams"])
        self.assertEqual(someip_messages(self.recorded, port), someip_messages(self.INPUT, port))
        segmented = tshark(self.recorded, "-d", "udp.port==%d,someip" % port, "-o", "someip.reassemble_tp:TRUE",
                           "-Y", "someip.tp.fragment.count", "-T", "fields", "-e", "someip.sessionid")
        self.assertEqual(len(segmented), description["someip_tp_messages"])


class EthReplayAndRecord(RecordingTest):
    def test_the_diagram_records_every_frame_datagram_and_message_intact(self):
        code, out = finish(run_diagram(self.diagram, self.tmp.name, *self.files))
        self.assertEqual(code, 0, out)
        self.assertIn("result: end of data", out)
        seconds = float(out.split("result: end of data after ")[1].split(" s")[0])
        span = float(self.description["last"]) - float(self.description["first"])
        # The run waits for the replay to be on the segment before it stops.
        self.assertGreaterEqual(seconds, span, out)
        self.check_recording(out)

    def test_the_same_chain_split_in_two_processes_on_one_segment(self):
        """The capture half runs for a fixed time, the replay half until its
        end of data: the inject component hands over the whole replay before
        it stops."""
        components = {c["name"]: c for c in self.diagram["components"]}
        span = float(self.description["last"]) - float(self.description["first"])
        capture = {"components": [components["capture"], components["recorder"]],
                   "connections": [c for c in self.diagram["connections"] if c["from"].startswith("capture.")],
                   "duration": span + 6}
        replay = {"components": [components["player"], components["inject"]],
                  "connections": [c for c in self.diagram["connections"] if not c["from"].startswith("capture.")]}
        capturing = run_diagram(capture, self.tmp.name, "--set", "recorder.file=" + self.recorded)
        # The capture is up once its recorder has created its file (hidden
        # beside the target until the first packet).
        def started():
            hidden = "." + os.path.basename(self.recorded) + ".recording-"
            return os.path.exists(self.recorded) or any(n.startswith(hidden) for n in os.listdir(self.tmp.name))

        deadline = time.monotonic() + LIMIT
        while not started() and capturing.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        code, replay_out = finish(run_diagram(replay, self.tmp.name, "--set", "player.file=" + INPUT))
        self.assertEqual(code, 0, replay_out)
        code, capture_out = finish(capturing)
        self.assertEqual(code, 0, capture_out)
        self.assertIn("result: duration reached", capture_out)
        self.check_recording(replay_out + capture_out)


class AwkwardReplay(RecordingTest):
    """A capture with runts, frames longer than the inject component takes,
    fragmented datagrams carrying SOME/IP (and SOME/IP-TP), fragments out of
    offset order and a frame stamped earlier than the one before it."""
    INPUT = AWKWARD
    DESCRIPTION = AWKWARD_DESCRIPTION

    def test_each_protocol_type_delivers_or_accounts_for_every_frame(self):
        d = self.description
        lost = d["runts"] + d["too_long"]
        late = d["out_of_order"][0]
        arrived = d["frames"] - len(lost)
        # The order frames arrive in, by their number in the file, the one
        # stamped out of order (25) left aside.
        tail = [11, 12, 13, 14, 15, 16, 17, 18]
        cases = [
            ("Generic", [1, 3, 4, 5, 6, 7, 8] + tail + [19, 20, 21, 23, 24, 27]),
            # The fragments of each datagram leave together in offset order,
            # at the time of the first: 4, 6, 8 of one, then 7 (offset 0)
            # and 5 of the other, which came last fragment first.
            ("UDP", [1, 3, 4, 6, 8, 7, 5] + tail + [19, 20, 21, 23, 24, 27]),
            # IPv4 fragments go as they came: none holds a whole SOME/IP
            # message. The segments of the unfragmented message (19, 21)
            # leave together; the event between them follows.
            ("SOME/IP TP", [1, 3, 4, 5, 6, 7, 8] + tail + [19, 21, 20, 23, 24, 27]),
        ]
        number = {f: n for n, f in enumerate(frames(self.INPUT), 1)}
        self.assertEqual(len(number), d["frames"], "the frames of the input are told apart by their bytes")
        for index, (protocol_type, order) in enumerate(cases):
            with self.subTest(protocol_type=protocol_type):
                for c in self.diagram["components"]:
                    if c["name"] == "inject":
                        c["properties"]["protocol_type"] = protocol_type
                # Files of their own: nothing of an earlier mode is read.
                self.recorded = os.path.join(self.tmp.name, "recorded_%d.pcap" % index)
                summary = os.path.join(self.tmp.name, "summary_%d.json" % index)
                code, out = finish(run_diagram(self.diagram, self.tmp.name, "--set", "player.file=" + self.INPUT,
                                               "--set", "recorder.file=" + self.recorded, "--summary-json", summary))
                reason = "incomplete: %d frames skipped, refused, dropped or not sent by the replay channel" % len(lost)
                self.assertEqual(code, 2, out)
                self.assertIn("result: " + reason, out)
                self.assertIn("Ethernet frame to transmit is larger than MTU. The frame cannot be transmitted.", out)
                with open(summary) as f:
                    components = {c["name"]: c for c in json.load(f)["components"]}
                replay = components["inject"]["replay"]
                # The runts are refused by the bus library, the long frames
                # skipped by the inject component: nothing else is missing.
                self.assertEqual(
                    (replay["sent"], replay["refused_invalid"], replay["skipped"], replay["dropped"],
                     replay["send_failed"], replay["pending"]),
                    (arrived, len(d["runts"]), len(d["too_long"]), 0, 0, 0), out)
                self.assertEqual((components["player"]["frames"], components["recorder"]["frames"]),
                                 (d["frames"], arrived))
                self.check_recording(out, lost)

                got = [number[f] for f in frames(self.recorded)]
                self.assertEqual([n for n in got if n != late], order, out)
                # Put back in time order, after the notification's last
                # fragment (8) stamped before it: as far back as libPretrax's
                # window of ten records reaches when the transmit thread
                # fetches while the packets go in, so at least before the
                # frame the file has before it.
                self.assertLess(got.index(8), got.index(late), out)
                self.assertLess(got.index(late), got.index(late - 1), out)


class Inspect(unittest.TestCase):
    def test_inspect_shows_the_components_tables(self):
        """Every property, input and output, in the order Dynamic creates
        them, with the synchronized-only ones in the default mode."""
        expected = {
            "VtEthMonitoring": ["version 2.1.6", "oEth  type DynamicStructure  name \"ORDApcap_data_t\"",
                                "sampling_period  integer 5000", "vectorize_frames  bool false",
                                "ts_behavior  enum Convert HW timestamps to Ordavix timebase|Keep HW timestamps "
                                "(apply this on output)|Keep HW timestamps (use Ordavix timebase on output), selected 0"],
            "VtEthInject": ["version 2.3.5", "iEth  reader NeverSkippingReader", "iLogStartTime  reader SamplingReader",
                            "oReplayStateInfo  type Structure", "[Reassembly of fragmented frames]",
                            "protocol_type  enum Generic|UDP|SOME/IP TP, selected 0 (Generic)",
                            "replay_mode  enum Unsynchronized|Synchronized, selected 1 (Synchronized)"],
        }
        for model, lines in expected.items():
            with self.subTest(model):
                run = subprocess.run([BINARY, "inspect", model], capture_output=True, text=True, timeout=LIMIT)
                self.assertEqual(run.returncode, 0, run.stderr)
                for line in lines:
                    self.assertIn(line, run.stdout)


if __name__ == "__main__":
    unittest.main()
