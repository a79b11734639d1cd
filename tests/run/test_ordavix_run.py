"""ordavix-run run, driven as a user drives it: diagram files, options,
exit codes, the files its engine components write, checked with python-can,
tshark and capinfos."""
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import can

BINARY = os.environ["ORDAVIX_RUN"]
# Generous: a loaded machine or a sanitizer build must not fail a test.
LIMIT = 120

# Every feature the files carry: standard and extended identifiers, FD with
# each flag combination, 64 data bytes, remote frames with a length, empty
# data, both directions.
FRAMES = [
    "(1436509052.249713) can0 123#11223344 R",
    "(1436509052.250713) can0 1F334455#1122334455667788 T",
    "(1436509052.251000) can0 456##0001122334455667788990011 R",
    "(1436509052.251500) can0 457##1AA R",
    "(1436509052.252000) can0 00000458##2" + "AB" * 64 + " T",
    "(1436509052.252500) can0 1FFFFFFF##3" + "".join("%02X" % i for i in range(48)) + " R",
    "(1436509052.253000) can0 7FF#R5 R",
    "(1436509052.254000) can0 000#",
    "(1436509052.255000) can0 001#00",
]


def component(model, name, **properties):
    return {"model": model, "name": name, "properties": properties}


def diagram(*components, connections=(), **extra):
    d = {"components": list(components), "connections": [list(c) for c in connections]}
    d.update(extra)
    return d


def player_to_recorder(source, out, **player):
    return diagram(component("CanLogPlayer", "player", file=source, **player),
                   component("CanLogRecorder", "rec", file=out),
                   connections=[("player.oCAN", "rec.iCAN")])


class RunTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def write(self, name, text):
        with open(self.path(name), "w") as f:
            f.write(text)
        return self.path(name)

    def write_diagram(self, d, name="diagram.json"):
        return self.write(name, d if isinstance(d, str) else json.dumps(d, indent=1))

    def run_cli(self, *args):
        return subprocess.run([BINARY, *args], cwd=self.dir.name, capture_output=True, text=True, timeout=LIMIT)

    def run_diagram(self, d, *args):
        return self.run_cli("run", self.write_diagram(d), *args)

    def summary(self, *args, d=None):
        result = self.run_diagram(d, "--summary-json", self.path("summary.json"), *args)
        with open(self.path("summary.json")) as f:
            return result, json.load(f)

    def lines(self, name):
        with open(self.path(name)) as f:
            return [line.rstrip("\n") for line in f]


class BrokenDiagrams(RunTest):
    """Each mistake ends the run before it starts, with exit code 1 and a
    message that says what to fix."""

    def test_each_broken_diagram_says_what_to_fix(self):
        ok_player = component("CanLogPlayer", "p", frames="(1.0) can0 123#11")
        cases = [
            ('{\n "components": [\n  {"model": "CanLogPlayer", "name": "p",}\n ]\n}\n',
             r"diagram\.json:3:\d+: not valid JSON"),
            ("", r"diagram\.json:1:1: not valid JSON"),
            ("[]", r"must be a JSON object"),
            ({"components": []}, r'"components" must be a non-empty array'),
            ({"components": [ok_player], "colour": 1}, r'unknown key "colour"'),
            (diagram(component("CanLogPlayr", "p")), r'unknown model "CanLogPlayr"; did you mean "CanLogPlayer"\?'),
            (diagram(component("CanLogPlayer", "p"), component("CanLogPlayer", "p")), r'"p" already exists'),
            (diagram(component("CanLogPlayer", "1p")), r'name "1p" must start with a letter'),
            (diagram(component("CanLogPlayer", "p", fiel="x")),
             r'no property "fiel"; did you mean "file"\? Its properties: file, frames'),
            (diagram(component("CanLogPlayer", "p", record_type="classik")),
             r'"record_type" refused "classik".*values: classic, FD, universal'),
            (diagram(component("CanLogPlayer", "p", loop_count="many")), r'"loop_count" refused "many": expects a whole number'),
            (diagram(component("CanLogPlayer", "p", vectorized="maybe")), r'"vectorized" refused "maybe": expects true or false'),
            (diagram(component("CanLogPlayer", "p", file="missing.log")), r'"file" refused "missing.log".*does not exist'),
            # A property that appears only while another has a given value.
            (diagram(component("CanLogPlayer", "p", vectorized=False, batch_size=4)), r'no property "batch_size"'),
            (diagram(ok_player, component("CanLogPlayer", "q"), connections=[("p.oCAN", "q.iSimTime")]),
             r"types do not match: the output carries CANUniFrame\|Vector, the input accepts Integer64"),
            (diagram(ok_player, component("CanLogRecorder", "r", file="o.log"), connections=[("p.oCAM", "r.iCAN")]),
             r'p has no output "oCAM"; did you mean "oCAN"\?'),
            (diagram(ok_player, component("CanLogRecorder", "r", file="o.log"), connections=[("p.oCAN", "x.iCAN")]),
             r'no component named "x"'),
            (diagram(ok_player, connections=[("p", "q.i")]), r'"p" must be COMPONENT.OUTPUT'),
            (diagram(component("CanLogRecorder", "r")), r"property file needs to be initialized"),
            (diagram(ok_player, speed=0), r'"speed" must be above 0'),
        ]
        for d, expected in cases:
            with self.subTest(expected=expected):
                result = self.run_diagram(d)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertRegex(result.stderr, expected)

    def test_bad_command_line_values(self):
        d = diagram(component("CanLogPlayer", "p", frames="(1.0) can0 123#11"))
        for args, expected in [(["--set", "q.file=x"], r'no component "q" \(components: p\)'),
                               (["--set", "p.file"], r"expected NAME.PROPERTY=VALUE"),
                               (["--set", "p.loop_count=-"], r'"loop_count" refused'),
                               (["--stats-interval", "0"], r"--stats-interval must be above 0")]:
            with self.subTest(args=args):
                result = self.run_diagram(d, *args)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertRegex(result.stderr, expected)

    def test_a_component_that_fails_while_running_gives_exit_2_and_its_error(self):
        d = diagram(component("CanLogPlayer", "p", frames="(1.0) can0 123#11;(2.0) can0 12#11"))
        result = self.run_diagram(d)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn('component "p" failed: frames:2: identifier must be 3 hex digits', result.stderr)


class PlayAndRecord(RunTest):
    def test_candump_to_pcap_and_back_keeps_every_field(self):
        source = self.write("in.log", "\n".join(FRAMES) + "\n")
        result, first = self.summary(d=player_to_recorder(source, "mid.pcap"))
        self.assertEqual(result.returncode, 0, result.stderr)
        result = self.run_diagram(player_to_recorder(self.path("mid.pcap"), "out.log", vectorized=False))
        self.assertEqual(result.returncode, 0, result.stderr)
        # Frames without a direction come back as received from pcap.
        expected = [f if f.endswith((" R", " T")) else f + " R" for f in FRAMES]
        self.assertEqual(self.lines("out.log"), expected)
        self.assertEqual(first["result"], "end of data")
        self.assertEqual([c["frames"] for c in first["components"]], [len(FRAMES)] * 2)

        # python-can reads the log as written.
        messages = list(can.CanutilsLogReader(self.path("out.log")))
        self.assertEqual(len(messages), len(FRAMES))
        fd = messages[4]
        self.assertTrue(fd.is_fd and not fd.bitrate_switch and fd.error_state_indicator and not fd.is_rx)
        self.assertEqual((fd.arbitration_id, fd.is_extended_id, bytes(fd.data)), (0x458, True, b"\xab" * 64))
        self.assertTrue(messages[5].bitrate_switch and messages[5].error_state_indicator)
        self.assertTrue(messages[6].is_remote_frame and messages[6].dlc == 5)
        self.assertEqual(messages[0].timestamp, 1436509052.249713)

        # tshark reads the pcap: identifiers, extended flags, lengths, data.
        fields = subprocess.run(["tshark", "-r", self.path("mid.pcap"), "-T", "fields", "-e", "can.id",
                                 "-e", "can.flags.xtd", "-e", "can.len", "-e", "data.data"],
                                capture_output=True, text=True, timeout=LIMIT).stdout.splitlines()
        self.assertEqual(len(fields), len(FRAMES))
        self.assertEqual(fields[1].split("\t"), [str(0x1F334455), "1", "8", "1122334455667788"])
        self.assertEqual(fields[4].split("\t")[2:], ["64", "ab" * 64])

    def test_each_record_type_carries_what_it_can_and_counts_what_it_skips(self):
        source = self.write("in.log", "\n".join(FRAMES) + "\n")
        # classic: no FD frames; FD: no remote frames, no direction.
        for record_type, skipped in [("universal", 0), ("FD", 1), ("classic", 4)]:
            with self.subTest(record_type=record_type):
                result, s = self.summary(d=player_to_recorder(source, "out.log", record_type=record_type,
                                                              batch_size=3))
                # Frames left out are a loss the exit code tells.
                self.assertEqual(result.returncode, 2 if skipped else 0, result.stderr)
                if skipped:
                    self.assertIn("ordavix-run: %d frames skipped" % skipped, result.stderr)
                player, rec = s["components"]
                self.assertEqual(player["frames_skipped"], skipped)
                self.assertEqual(rec["frames"], len(FRAMES) - skipped)
                self.assertEqual(len(self.lines("out.log")), len(FRAMES) - skipped)

    def test_nothing_to_read_ends_the_run_with_an_empty_valid_file(self):
        source = self.write("empty.log", "# no frames\n\n")
        for out in ["out.log", "out.pcap"]:
            with self.subTest(out=out):
                result, s = self.summary(d=player_to_recorder(source, out))
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn("ordavix-run: played nothing", result.stderr)
                self.assertTrue(s["components"][0]["end_of_data"])
                self.assertIn("holds no frames", result.stderr)
        self.assertEqual(self.lines("out.log"), [])
        info = subprocess.run(["capinfos", "-c", self.path("out.pcap")], capture_output=True, text=True,
                              timeout=LIMIT)
        self.assertRegex(info.stdout, r"Number of packets:\s+0")

    def test_set_overrides_the_file_and_loops_repeat_the_log(self):
        a = self.write("a.log", FRAMES[0] + "\n")
        b = self.write("b.log", "\n".join(FRAMES[:3]) + "\n")
        result, s = self.summary("--set", "player.file=" + b, "--set", "player.loop_count=3",
                                 d=player_to_recorder(a, "out.log"))
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = self.lines("out.log")
        self.assertEqual(len(lines), 9)
        self.assertEqual(lines[:3], FRAMES[:3])
        # Each pass follows the previous one: timestamps keep rising.
        stamps = [float(line.split()[0][1:-1]) for line in lines]
        self.assertEqual(stamps, sorted(stamps))
        self.assertEqual(s["components"][1]["frames"], 9)

    def test_summary_json_and_live_lines(self):
        # Paced by timestamps over half a second of diagram time: the run
        # lasts at least that long, whatever the machine's speed.
        frames = ";".join("(%d.%06d) can0 1%02X#%02X" % (0, i * 25000, i, i) for i in range(21))
        d = diagram(component("CanLogPlayer", "player", frames=frames, pacing="timestamps", vectorized=False),
                    component("CanLogRecorder", "rec", file="out.log", reader_type="NeverSkippingReader"),
                    connections=[("player.oCAN", "rec.iCAN")])
        result, s = self.summary("--stats-interval", "0.05", d=d)
        self.assertEqual(result.returncode, 0, result.stderr)
        live = [line for line in result.stderr.splitlines() if re.match(r"\[\s*\d+\.\ds\] player: w \d+", line)]
        self.assertGreaterEqual(len(live), 1, result.stderr)
        self.assertRegex(live[-1], r"rec: r \d+ fr \d+ \| overflows 0 errors 0")
        self.assertEqual(s["result"], "end of data")
        self.assertEqual(s["exit_code"], 0)
        player, rec = s["components"]
        self.assertEqual((player["name"], player["model"], player["engine_component"]),
                         ("player", "CanLogPlayer", True))
        # 21 data samples and the log start, end of file and replay start times.
        self.assertEqual(player["samples_written"], 24)
        self.assertEqual((player["frames"], player["end_of_data"], player["errors"]), (21, True, 0))
        self.assertEqual((rec["samples_read"], rec["frames"], rec["fifo_overflows"]), (21, 21, 0))
        self.assertIn("result: end of data", result.stdout)
        quiet = self.run_diagram(d, "--quiet", "--stats-interval", "0.05")
        self.assertNotRegex(quiet.stderr, r"player: w \d+")

    def test_each_reader_type_records_what_it_promises(self):
        frames = ["(0000000000.%06d) can0 1%02X#%02X" % (i * 20000, i, i) for i in range(12)]
        source = self.write("in.log", "\n".join(frames) + "\n")
        for reader_type in ["NeverSkippingReader", "FifoReader", "LastOrNextReader", "Wait4NextReader",
                            "SamplingReader"]:
            with self.subTest(reader_type=reader_type):
                d = player_to_recorder(source, "out.log", pacing="timestamps", vectorized=False)
                d["components"][1]["properties"]["reader_type"] = reader_type
                result = self.run_diagram(d)
                self.assertEqual(result.returncode, 0, result.stderr)
                lines = self.lines("out.log")
                if reader_type == "NeverSkippingReader":
                    self.assertEqual(lines, frames)
                # Never a frame twice, never out of order, whatever the type skips.
                self.assertEqual(lines, [f for f in frames if f in lines])

    def test_duration_stops_an_endless_loop(self):
        d = player_to_recorder(self.write("in.log", FRAMES[0] + "\n"), "out.log", loop_count=0, pacing="timestamps")
        result, s = self.summary("--duration", "0.3", d=d)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(s["result"], "duration reached")
        self.assertFalse(s["components"][0]["end_of_data"])
        self.assertEqual(len(self.lines("out.log")), s["components"][1]["frames"])


class Interrupt(RunTest):
    def interrupt_while_recording(self, out, d=None):
        if d is None:
            d = player_to_recorder(self.write("in.log", "\n".join(FRAMES) + "\n"), out, loop_count=0,
                                   pacing="timestamps", vectorized=False)
        process = subprocess.Popen([BINARY, "run", self.write_diagram(d), "--stats-interval", "0.05",
                                    "--summary-json", self.path("summary.json")],
                                   cwd=self.dir.name, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        # Waits for a live line that shows recorded frames, then interrupts.
        seen = threading.Event()
        stderr = []

        def read_stderr():
            for line in process.stderr:
                stderr.append(line)
                if re.search(r"rec: r \d+ fr [1-9]", line):
                    seen.set()

        reader = threading.Thread(target=read_stderr)
        reader.start()
        self.assertTrue(seen.wait(LIMIT), "".join(stderr))
        process.send_signal(signal.SIGINT)
        stdout = process.communicate(timeout=LIMIT)[0]
        reader.join(LIMIT)
        self.assertEqual(process.returncode, 130, "".join(stderr))
        self.assertIn("result: interrupted", stdout)
        with open(self.path("summary.json")) as f:
            s = json.load(f)
        player, rec = s["components"]
        # Everything played was captured.
        self.assertGreater(rec["frames"], 0)
        self.assertEqual(rec["frames"], player["frames"])
        return rec["frames"]

    def test_sigint_leaves_a_complete_candump_log(self):
        frames = self.interrupt_while_recording("out.log")
        messages = list(can.CanutilsLogReader(self.path("out.log")))
        self.assertEqual(len(messages), frames)

    def test_sigint_leaves_a_complete_pcap(self):
        frames = self.interrupt_while_recording("out.pcap")
        info = subprocess.run(["capinfos", "-c", self.path("out.pcap")], capture_output=True, text=True,
                              timeout=LIMIT)
        self.assertEqual(info.returncode, 0, info.stderr)
        self.assertRegex(info.stdout, r"Number of packets:\s+%d\b" % frames)

    def test_sigint_leaves_a_complete_ethernet_pcap(self):
        example = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "data",
                               "vehicle_network.pcap")
        d = diagram(component("PcapPlayer", "player", file=example, loop_count=0, pacing="timestamps",
                              vectorized=False),
                    component("PcapRecorder", "rec", file="out.pcap"),
                    connections=[("player.oEth", "rec.iEth")])
        frames = self.interrupt_while_recording("out.pcap", d)
        info = subprocess.run(["capinfos", "-c", self.path("out.pcap")], capture_output=True, text=True,
                              timeout=LIMIT)
        self.assertEqual(info.returncode, 0, info.stderr)
        self.assertRegex(info.stdout, r"Number of packets:\s+%d\b" % frames)


class Models(RunTest):
    def test_list_and_inspect_show_the_engine_components(self):
        listing = self.run_cli("list")
        self.assertEqual(listing.returncode, 0, listing.stderr)
        self.assertIn("(engine) CanLogPlayer 1.0", listing.stdout)
        self.assertIn("(engine) CanLogRecorder 1.0", listing.stdout)
        inspect = self.run_cli("inspect", "CanLogRecorder")
        self.assertEqual(inspect.returncode, 0, inspect.stderr)
        self.assertIn("engine component", inspect.stdout)
        self.assertIn("reader_type  enum 5|1|FifoReader|NeverSkippingReader", inspect.stdout)


if __name__ == "__main__":
    unittest.main()
