"""ordavix-run as a script relies on it: bad input is refused with its file,
line and a short escaped excerpt, everything before damage is played, a run
that lost or played nothing says so in its exit code, and the recording
holds what really went through."""
import json
import os
import re
import resource
import signal
import struct
import subprocess
import unittest

import can

from test_ordavix_run import BINARY, LIMIT, RunTest, component, diagram, player_to_recorder
from test_pcap_files import read_pcap
from test_shortcuts import TOPOLOGY, Recorder, ShortcutTest

GOOD = "(0000000001.000000) can0 123#11"


class BadCandumpLines(RunTest):
    """Each bad line ends the run with exit code 2 and file:line; the frames
    before it are recorded, nothing of the bad line is."""

    def test_each_bad_line_is_refused_with_its_place(self):
        cases = [
            ("40000123#11", r"in\.log:2: extended identifier above 1FFFFFFF"),
            ("80000123#11", r"in\.log:2: extended identifier above 1FFFFFFF"),
            ("FFFFFFFF#11", r"in\.log:2: extended identifier above 1FFFFFFF"),
            ("3FFFFFFF#11", r"in\.log:2: error frame with error class bits"),
            ("123##0112233445566778899", r"in\.log:2: an FD frame carries .* not 9"),
            ("123##0" + "AB" * 65, r"in\.log:2: more than 64 data bytes"),
            ("12#\x1b[2J", r'in\.log:2: identifier must be .*: "\(2\.0\) can0 12#\\x1B\[2J"'),
        ]
        for frame, expected in cases:
            with self.subTest(frame=frame):
                source = self.write("in.log", GOOD + "\n(2.0) can0 " + frame + "\n(3.0) can0 124#22\n")
                result = self.run_diagram(player_to_recorder(source, "out.log"))
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertRegex(result.stderr, expected)
                self.assertNotIn("\x1b", result.stderr)
                self.assertEqual(self.lines("out.log"), [GOOD])

    def test_files_of_other_formats_are_named_and_quoted_briefly(self):
        cases = [
            ("trace.json", '{"frames": [1, 2]}\n', r"trace\.json:1: not a candump log, SocketCAN pcap or pcapng: "
                                                     r"it looks like JSON"),
            ("screen.txt", "  can0  123   [2]  11 22\n", r"it looks like candump screen output"),
            ("bytes.bin", "\x1b]0;title\x07" + "\x01" * 3000 + "\n", r"it looks like binary data: \"\\x1B\]0;title"),
            ("long.log", GOOD + "\n" + "1" * (1 << 20) + "\n", r"long\.log:2: a line longer than 4096 bytes"),
        ]
        for name, text, expected in cases:
            with self.subTest(name=name):
                source = self.write(name, text)
                result = self.run_diagram(player_to_recorder(source, "out.log"))
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertRegex(result.stderr, expected)
                # A short excerpt, never the line itself or its raw bytes.
                self.assertLess(max(len(line) for line in result.stderr.splitlines()), 1000)
                self.assertNotRegex(result.stderr, "[\x01\x07\x1b]")

    def test_a_huge_file_without_line_ends_is_refused_at_once(self):
        # Sparse: a gigabyte of zeros that takes no disk.
        path = self.path("huge.log")
        with open(path, "wb") as f:
            f.truncate(1 << 30)
        before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        result = self.run_diagram(player_to_recorder(path, "out.log"))
        peak_kib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertRegex(result.stderr, r"huge\.log:1: a line longer than 4096 bytes")
        # Far below the file's size (a sanitizer build included).
        self.assertLess(max(before, peak_kib), 400 * 1024)


class ExitCodesAndMessages(ShortcutTest):
    """One exit code per kind of failure; a directory is named a directory."""

    def test_a_directory_is_a_directory(self):
        os.mkdir(self.path("adir"))
        in_log = self.write("in.log", GOOD + "\n")
        cases = [
            (["run", "adir"], r"diagram adir is a directory, not a diagram file"),
            (["replay", "adir", "--bus", "can", "--channel", "TX"], r'replay: "adir" is a directory, not a file'),
            (["record", "--bus", "can", "--channel", "LOG", "adir"], r'record: "adir" is a directory'),
            (["run", self.write_diagram(player_to_recorder("adir", "out.log"))],
             r'property "file" refused "adir": "adir" is a directory, not a file'),
            (["run", self.write_diagram(player_to_recorder(in_log, "adir"), "d2.json")],
             r'component "rec" \(CanLogRecorder\): property "file" refused "adir": "adir" is a directory'),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                result = subprocess.run([BINARY, *args], cwd=self.dir.name, env=self.env, capture_output=True,
                                        text=True, timeout=LIMIT)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertRegex(result.stderr, expected)
                self.assertNotIn("does not exist", result.stderr)

    def test_a_broken_bus_topology_is_named_with_what_to_fix(self):
        cases = [("syntax.json", '{"can": [', r"syntax\.json: .*parse error at line 1"),
                 ("no_id.json", '{"ethernet": {"interfaces": [{"interface": "X", "segment": "s"}]}}',
                  r'no_id\.json: an Ethernet interface needs a non-empty "id"'),
                 ("missing.json", None, r'cannot read VTBUSAPI_SIM_CONFIG file ".*missing\.json"')]
        for name, text, expected in cases:
            with self.subTest(name=name):
                if text is not None:
                    self.write(name, text)
                bus, channel, out = ("eth", "ETH4", "out.pcap") if "ethernet" in (text or "") else (
                    "can", "CAN4", "out.log")
                env = dict(self.env, VTBUSAPI_SIM_CONFIG=self.path(name))
                result = subprocess.run([BINARY, "record", "--bus", bus, "--channel", channel, out, "--duration",
                                         "1"], cwd=self.dir.name, env=env, capture_output=True, text=True,
                                        timeout=LIMIT)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertRegex(result.stderr, "configuration could not be read: .*" + expected)

    def test_each_signal_has_its_own_exit_code(self):
        for sig, code in [(signal.SIGINT, 130), (signal.SIGTERM, 143)]:
            with self.subTest(signal=sig):
                recorder = Recorder(self, self.env, "--bus", "can", "--channel", "LOG", "out.log",
                                    "--summary-json", "summary.json")
                self.addCleanup(lambda: recorder.process.poll() is None and recorder.process.kill())
                self.assertTrue(recorder.wait_for(0), "".join(recorder.lines))
                recorder.process.send_signal(sig)
                stdout = recorder.process.communicate(timeout=LIMIT)[0]
                recorder.reader.join(LIMIT)
                self.assertEqual(recorder.process.returncode, code, "".join(recorder.lines))
                self.assertIn("result: interrupted after", stdout)
                self.assertIn("(exit code %d)" % code, stdout)
                with open(self.path("summary.json")) as f:
                    self.assertEqual(json.load(f)["exit_code"], code)


def candump(count, start=0):
    return ["(%d.%06d) can0 %03X#%02X" % (i // 1000, (i % 1000) * 1000, i % 0x800, i % 256)
            for i in range(start, start + count)]


class CanReplayWithRecorder(ShortcutTest):
    """A recording on LOG while a replay goes onto TX of the same bus."""

    def record_replay(self, source, *args):
        recorder = Recorder(self, self.env, "--bus", "can", "--channel", "LOG", "out.log")
        self.addCleanup(lambda: recorder.process.poll() is None and recorder.process.kill())
        self.assertTrue(recorder.wait_for(0), "".join(recorder.lines))
        result = self.replay(source, "--bus", "can", "--channel", "TX", *args)
        return recorder, result


class DamagedReplay(CanReplayWithRecorder):
    """A replay whose file is damaged part way puts every frame before the
    damage on the bus, then fails with the reason."""

    def test_everything_before_the_damage_goes_on_the_bus(self):
        good = candump(500)
        cases = [
            ("garbage", "\n".join(good) + "\nGARBAGE\n" + "\n".join(candump(5, 500)) + "\n",
             r'bad\.log:501: expected \(TIME\) CHANNEL FRAME \[R\|T\]: "GARBAGE"'),
            ("identifier", "\n".join(good) + "\n(9.0) can0 40000123#11\n", r"bad\.log:501: extended identifier"),
            ("long line", "\n".join(good) + "\n" + "(" * 10000 + "\n", r"bad\.log:501: a line longer than"),
        ]
        for name, text, expected in cases:
            with self.subTest(name=name):
                recorder, result = self.record_replay(self.write("bad.log", text))
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertRegex(result.stderr, r'component "player" failed: .*' + expected)
                self.assertIn("result: failed", result.stdout)
                with open(self.path("replay.json")) as f:
                    inject = json.load(f)["components"][1]
                self.assertEqual((inject["replay"]["sent"], inject["replay"]["pending"]), (500, 0))
                self.assertTrue(recorder.wait_for(500), "".join(recorder.lines))
                code, _, stderr = recorder.interrupt()
                self.assertEqual(code, 130, stderr)
                recorded = list(can.CanutilsLogReader(self.path("out.log")))
                self.assertEqual([(m.arbitration_id, bytes(m.data)) for m in recorded],
                                 [(i % 0x800, bytes([i % 256])) for i in range(500)])


def recorded(test, name="out.log"):
    return list(can.CanutilsLogReader(test.path(name)))


class SilentLoss(CanReplayWithRecorder):
    """A run that lost frames, played nothing or could not write what was
    asked exits 2 and says why; timestamps of any origin replay as their
    differences."""

    def test_every_frame_goes_out_at_its_time_difference_whatever_the_origin(self):
        cases = [
            # (file timestamps, identifiers in the order they reach the bus)
            ("negative", [-0.1 + i * 0.01 for i in range(10)], list(range(10))),
            ("across zero", [-0.02, -0.01, 0.0, 0.01], list(range(4))),
            ("from zero", [0.0, 0.05, 0.1], list(range(3))),
            # Stamped before the first: sent, not dropped.
            ("backwards", [1.0, 0.5, 1.1], [0, 1, 2]),
        ]
        for name, stamps, order in cases:
            with self.subTest(name=name):
                lines = ["(%s%d.%06d) can0 %03X#%02X" % ("-" if t < 0 else "", int(abs(t)), round(abs(t) * 1e6) % 1000000,
                                                       i, i) for i, t in enumerate(stamps)]
                recorder, result = self.record_replay(self.write("in.log", "\n".join(lines) + "\n"))
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(self.path("replay.json")) as f:
                    inject = json.load(f)["components"][1]
                self.assertEqual((inject["replay"]["sent"], inject["replay"]["pending"]), (len(stamps), 0))
                self.assertTrue(recorder.wait_for(len(stamps)), "".join(recorder.lines))
                self.assertEqual(recorder.interrupt()[0], 130)
                got = recorded(self)
                self.assertEqual([m.arbitration_id for m in got], order)
                if name != "backwards":
                    # Spread over the file's span, not sent in one burst; a
                    # frame may leave late (as the channel says), never early.
                    span = (got[-1].timestamp - got[0].timestamp) * 1e6
                    slack = 2000 + inject["replay"]["max_lateness_us"]
                    self.assertGreaterEqual(span, (stamps[-1] - stamps[0]) * 1e6 - slack)

    def test_nothing_to_play_exits_2_with_the_reason(self):
        header_only = struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 227)
        cases = [
            ("empty.log", b"", r"holds no frames"),
            ("comments.log", b"# nothing\n\n", r"holds no frames"),
            ("header.pcap", header_only, r"holds no frames"),
        ]
        for name, data, expected in cases:
            with self.subTest(name=name):
                with open(self.path(name), "wb") as f:
                    f.write(data)
                result = self.replay(self.path(name), "--bus", "can", "--channel", "TX")
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertRegex(result.stderr, expected)
                self.assertIn("ordavix-run: played nothing", result.stderr)
                self.assertRegex(result.stdout, r"result: incomplete: played nothing.*\(exit code 2\)")

    def test_a_summary_that_cannot_be_written_exits_2(self):
        os.mkdir(self.path("adir"))
        source = self.write("in.log", GOOD + "\n")
        for target, expected in [("no/such/dir/s.json", r"No such file or directory"),
                                 ("adir", r"it is a directory")]:
            with self.subTest(target=target):
                result = self.run_cli("run", self.write_diagram(player_to_recorder(source, "out.log")),
                                      "--summary-json", target)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertRegex(result.stderr, r"cannot write the summary to %s: %s" % (re.escape(target), expected))
                self.assertIn("(exit code 2)", result.stdout)
                # The run itself happened.
                self.assertEqual(self.lines("out.log"), [GOOD])


def pcap(packets):
    """A microsecond pcap of (seconds, frame bytes)."""
    out = struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1)
    for t, frame in packets:
        out += struct.pack("<IIII", int(t), round(t * 1e6) % 1000000, len(frame), len(frame)) + frame
    return out


def ethernet_frame(size, marker):
    return bytes(6 * [0xFF]) + bytes([2, 0, 0, 0, 0, 1]) + b"\x88\xb5" + bytes([marker]) * (size - 14)


class EthernetReplayEnds(ShortcutTest):
    """An Ethernet replay ends whatever the inject component could not hand
    over, and its summary accounts for every packet fed."""

    def test_a_replay_with_packets_it_skips_ends_and_says_so(self):
        cases = [
            # (name, frame sizes; above 1526 bytes is skipped)
            ("too long last", [100, 100, 100, 2000]),
            ("too long in the middle", [100, 2000, 100, 100]),
            ("too long only", [2000]),
        ]
        for name, sizes in cases:
            with self.subTest(name=name):
                packets = [(1.0 + i * 0.01, ethernet_frame(n, i)) for i, n in enumerate(sizes)]
                source = self.path("in.pcap")
                with open(source, "wb") as f:
                    f.write(pcap(packets))
                result = self.replay(source, "--bus", "eth", "--channel", "ETX")
                self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
                skipped = sum(1 for n in sizes if n > 1526)
                with open(self.path("replay.json")) as f:
                    replay = json.load(f)["components"][1]["replay"]
                self.assertEqual((replay["sent"], replay["skipped"], replay["pending"]),
                                 (len(sizes) - skipped, skipped, 0))
                self.assertRegex(result.stdout, r"result: incomplete: %d frames skipped" % skipped)


class RecordingStart(ShortcutTest):
    """A recording that cannot start leaves a file of its name untouched; one
    that starts replaces it, and leaves no file of its own beside it."""

    def test_a_recording_that_cannot_start_keeps_the_existing_file(self):
        busy = Recorder(self, self.env, "--bus", "can", "--channel", "LOG", "busy.log")
        self.addCleanup(lambda: busy.process.poll() is None and busy.process.kill())
        self.assertTrue(busy.wait_for(0), "".join(busy.lines))
        for name in ["old.log", "old.pcap"]:
            with self.subTest(name=name):
                with open(self.path(name), "wb") as f:
                    f.write(b"an earlier recording\n")
                result = subprocess.run([BINARY, "record", "--bus", "can", "--channel", "LOG", name, "--quiet"],
                                        cwd=self.dir.name, env=self.env, capture_output=True, text=True,
                                        timeout=LIMIT)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertRegex(result.stderr, r'component "capture" failed: .*already registered')
                self.assertIn("%s is left as it was" % name, result.stderr)
                with open(self.path(name), "rb") as f:
                    self.assertEqual(f.read(), b"an earlier recording\n")
        self.assertEqual(busy.interrupt()[0], 130)
        self.assertEqual(sorted(os.listdir(self.dir.name)), ["busy.log", "old.log", "old.pcap", "topology.json"])

    def test_a_recording_that_starts_replaces_the_file(self):
        for name in ["old.log", "old.pcap"]:
            with self.subTest(name=name):
                with open(self.path(name), "wb") as f:
                    f.write(b"an earlier recording\n")
                recorder = Recorder(self, self.env, "--bus", "can", "--channel", "LOG", name)
                self.addCleanup(lambda: recorder.process.poll() is None and recorder.process.kill())
                self.assertTrue(recorder.wait_for(0), "".join(recorder.lines))
                result = self.replay(self.write("in.log", GOOD + "\n"), "--bus", "can", "--channel", "TX")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(recorder.wait_for(1), "".join(recorder.lines))
                self.assertEqual(recorder.interrupt()[0], 130)
                if name.endswith(".log"):
                    got = [(m.arbitration_id, bytes(m.data).hex()) for m in recorded(self, name)]
                else:
                    shark = subprocess.run(["tshark", "-r", self.path(name), "-T", "fields", "-e", "can.id",
                                            "-e", "data.data"], capture_output=True, text=True, timeout=LIMIT)
                    self.assertEqual(shark.returncode, 0, shark.stderr)
                    got = [(int(i), d) for i, d in (line.split("\t") for line in shark.stdout.splitlines())]
                self.assertEqual(got, [(0x123, "11")])
                self.assertEqual([n for n in os.listdir(self.dir.name) if n.startswith(".")], [])


class RateAndLoop(CanReplayWithRecorder):
    """replay --rate scales the file's time, --loop repeats it; --speed, the
    engine clock's, is refused by record and replay."""

    def test_the_player_scales_the_times_it_hands_on(self):
        source = self.write("in.log", "\n".join(candump(5, 1000)) + "\n")  # 1.000 s to 1.004 s
        for rate, expected in [(1, [0, 1000, 2000, 3000, 4000]), (2, [0, 500, 1000, 1500, 2000]),
                               (0.5, [0, 2000, 4000, 6000, 8000])]:
            with self.subTest(rate=rate):
                result = self.run_diagram(player_to_recorder(source, "out.log", rate=rate))
                self.assertEqual(result.returncode, 0, result.stderr)
                stamps = [round(m.timestamp * 1e6) for m in recorded(self)]
                self.assertEqual([t - stamps[0] for t in stamps], expected)
                self.assertEqual(stamps[0], 1000000, "the earliest time stays where the file has it")

    def test_replay_rate_and_loop_reach_the_bus(self):
        source = self.write("in.log", "\n".join("(0.%06d) can0 %03X#%02X" % (i * 40000, i, i) for i in range(6)) + "\n")
        for args, count in [(["--rate", "0.5"], 6), (["--loop", "3"], 18), (["--rate", "4", "--loop", "2"], 12)]:
            with self.subTest(args=args):
                recorder, result = self.record_replay(source, *args)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(self.path("replay.json")) as f:
                    inject = json.load(f)["components"][1]
                self.assertEqual((inject["replay"]["sent"], inject["replay"]["pending"]), (count, 0))
                # The frames column counts what went on the bus.
                self.assertEqual(inject["frames"], count)
                self.assertTrue(recorder.wait_for(count), "".join(recorder.lines))
                self.assertEqual(recorder.interrupt()[0], 130)
                got = recorded(self)
                self.assertEqual([m.arbitration_id for m in got], [i % 6 for i in range(count)])
                if args == ["--rate", "0.5"]:
                    # Frames never leave early: at half the pace the file's
                    # 0.2 s take at least 0.4 s.
                    self.assertGreaterEqual(got[-1].timestamp - got[0].timestamp, 0.4 - 0.002)

    def test_speed_and_bad_values_are_refused(self):
        source = self.write("in.log", GOOD + "\n")
        cases = [
            (["replay", source, "--bus", "can", "--channel", "TX", "--speed", "2"],
             r"replay takes no --speed: .*replay --rate FACTOR"),
            (["record", "--bus", "can", "--channel", "LOG", "o.log", "--speed", "2"],
             r"record takes no --speed: .*replay --rate FACTOR"),
            (["replay", source, "--bus", "can", "--channel", "TX", "--rate", "0"], r"--rate must be above 0 .*not 0$"),
            (["replay", source, "--bus", "can", "--channel", "TX", "--rate", "-2"], r"--rate must be above 0"),
            (["replay", source, "--bus", "can", "--channel", "TX", "--rate", "fast"], r"--rate"),
            (["replay", source, "--bus", "can", "--channel", "TX", "--loop", "-1"], r"--loop must be a number"),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                result = subprocess.run([BINARY, *args], cwd=self.dir.name, env=self.env, capture_output=True,
                                        text=True, timeout=LIMIT)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertRegex(result.stderr.strip(), re.compile(expected, re.MULTILINE))
        # The player itself refuses it when it starts.
        result = self.run_diagram(player_to_recorder(source, "o.log", rate=0))
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn('component "player" failed: rate must be above 0', result.stderr)
        # run keeps --speed: the engine's clock.
        result = self.run_diagram(player_to_recorder(source, "o.log"), "--speed", "2")
        self.assertEqual(result.returncode, 0, result.stderr)


class StopAndCounts(ShortcutTest):
    """Ctrl-C stops the replay channel at once and the summary counts what
    it did not send; every count comes from what really happened."""

    def replay_process(self, source, bus, channel, *args):
        return subprocess.Popen([BINARY, "replay", source, "--bus", bus, "--channel", channel, "--summary-json",
                                 self.path("replay.json"), "--stats-interval", "0.05", *args], cwd=self.dir.name,
                                env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def test_ctrl_c_stops_the_replay_channel_at_once(self):
        # 20 s of frames, one per millisecond.
        count = 20000
        with open(self.path("in.log"), "w") as f:
            f.write("\n".join(candump(count)) + "\n")
        with open(self.path("in.pcap"), "wb") as f:
            f.write(pcap([(1.0 + i * 0.001, ethernet_frame(100, i % 256)) for i in range(count)]))
        cases = [("can", "in.log", "TX", "LOG", "out.log"), ("eth", "in.pcap", "ETX", "ERX", "out.pcap")]
        for bus, source, channel, listener, out in cases:
            with self.subTest(bus=bus):
                recorder = Recorder(self, self.env, "--bus", bus, "--channel", listener, out)
                self.addCleanup(lambda r=recorder: r.process.poll() is None and r.process.kill())
                self.assertTrue(recorder.wait_for(0), "".join(recorder.lines))
                replay = self.replay_process(self.path(source), bus, channel)
                self.addCleanup(lambda r=replay: r.poll() is None and r.kill())
                self.assertTrue(recorder.wait_for(300), "".join(recorder.lines))
                at_signal = recorder.frames
                replay.send_signal(signal.SIGINT)
                stdout, stderr = replay.communicate(timeout=LIMIT)
                self.assertEqual(replay.returncode, 130, stderr)
                with open(self.path("replay.json")) as f:
                    player, inject = json.load(f)["components"]
                replay_state = inject["replay"]
                sent, dropped = replay_state["sent"], replay_state["dropped"]
                # A frame the component was appending when it stopped is
                # skipped, the rest dropped by the channel.
                lost = dropped + replay_state["skipped"] + replay_state["refused_invalid"] + replay_state["send_failed"]
                # Nothing goes on after the stop: a few seconds' worth at most
                # (it went on for 10 s before), the rest dropped and counted.
                self.assertLess(sent, at_signal + 3000, stdout)
                self.assertGreater(dropped, 0, stdout)
                self.assertEqual(inject["frames"], sent)
                self.assertEqual(sent + lost + replay_state["pending"], player["frames"], stdout)
                self.assertRegex(stderr, r"The replay stopped with the component: the replay channel dropped the "
                                         r"\d+ frames it had not sent yet")
                self.assertRegex(stdout, r"replay sent %d lost %d pending \d+ late" % (sent, lost))
                # Exactly what the channel sent reached the listener.
                self.assertTrue(recorder.wait_for(sent), "".join(recorder.lines))
                code, rec_out, rec_err = recorder.interrupt()
                self.assertEqual(code, 130, rec_err)
                got = len(recorded(self, out)) if bus == "can" else len(read_pcap(self.path(out))[3])
                self.assertEqual(got, sent)

    def test_late_frames_and_every_components_frames_are_counted(self):
        topology = json.loads(json.dumps(TOPOLOGY))
        topology["can"]["channels"][0]["replayDelayUs"] = 3000
        self.env["VTBUSAPI_SIM_CONFIG"] = self.write("slow.json", json.dumps(topology))
        with open(self.path("in.log"), "w") as f:
            f.write("\n".join(candump(20)) + "\n")
        with open(self.path("in.pcap"), "wb") as f:
            f.write(pcap([(1.0 + i * 0.001, ethernet_frame(100, i)) for i in range(20)]))
        # Outside replay: frames go out as the inject component takes them.
        direct = self.write_diagram(diagram(component("CanLogPlayer", "player", file=self.path("in.log")),
                                            component("VtCanInject", "inject", channel="TX", replay_mode=0),
                                            connections=[("player.oCAN", "inject.iCAN")]), "direct.json")
        cases = [
            # (bus, channel, listener, recording, the run, late)
            ("can", "TX", "LOG", "out.log", ["replay", self.path("in.log"), "--bus", "can", "--channel", "TX"], 20),
            ("can", "TX", "LOG", "out.log", ["run", direct], None),
            # Known, but on time or not as the machine goes.
            ("eth", "ETX", "ERX", "out.pcap", ["replay", self.path("in.pcap"), "--bus", "eth", "--channel", "ETX"], -1),
        ]
        for bus, channel, listener, out, run, late in cases:
            with self.subTest(run=run[0], bus=bus):
                recorder = Recorder(self, self.env, "--bus", bus, "--channel", listener, out, "--summary-json",
                                    self.path("record.json"))
                self.addCleanup(lambda r=recorder: r.process.poll() is None and r.process.kill())
                self.assertTrue(recorder.wait_for(0), "".join(recorder.lines))
                result = subprocess.run([BINARY, *run, "--quiet", "--summary-json", self.path("replay.json")],
                                        cwd=self.dir.name, env=self.env, capture_output=True, text=True,
                                        timeout=LIMIT)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                with open(self.path("replay.json")) as f:
                    inject = json.load(f)["components"][1]
                self.assertEqual(inject["frames"], 20)
                if late is None:
                    self.assertNotIn("replay", inject)
                elif late < 0:
                    self.assertIsInstance(inject["replay"]["late"], int)
                else:
                    self.assertEqual(inject["replay"]["late"], late)
                    if late:
                        self.assertGreaterEqual(inject["replay"]["max_lateness_us"], 3000)
                        self.assertRegex(result.stdout, r"late %d \(at most \d+\.\d ms\)" % late)
                self.assertTrue(recorder.wait_for(20), "".join(recorder.lines))
                self.assertEqual(recorder.interrupt()[0], 130)
                with open(self.path("record.json")) as f:
                    capture, writer = json.load(f)["components"]
                self.assertEqual((capture["frames"], writer["frames"]), (20, 20))


class Newcomer(ShortcutTest):
    """What a new user tries first works, or says what to do."""

    def test_the_conversion_example_runs_as_written(self):
        root = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
        result = subprocess.run([BINARY, "run", os.path.join(root, "examples", "diagrams", "can_log_to_pcap.json"),
                                 "--quiet", "--set", "recorder.file=" + self.path("out.pcap"), "--summary-json",
                                 self.path("summary.json")], cwd=root, capture_output=True, text=True, timeout=LIMIT)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.path("summary.json")) as f:
            self.assertEqual([c["frames"] for c in json.load(f)["components"]], [200, 200])

    def test_inspect_and_record_say_what_to_do(self):
        cases = [
            # (arguments, exit code, expected on standard output or error)
            (["inspect", "VtCanInject"], 0, r"channel\s+enum TX\|LOG\|PCAP"),
            (["inspect", "vtcaninject"], 1, r'no model named vtcaninject .*did you mean "VtCanInject"\?'),
            (["inspect", "canlogplayer"], 1, r'did you mean "CanLogPlayer"\?'),
            (["record", "--bus", "can", "--channel", "LOG", "x.asc"], 1,
             r"writes a candump log \(\.log\) or a SocketCAN pcap \(\.pcap\), not \.asc: name the file x\.log"),
            (["record", "--bus", "eth", "--channel", "ERX", "x.log"], 1, r"writes a pcap, not \.log: name the file x\.pcap"),
            (["record", "--bus", "can", "--channel", "LOG", "x.pcapng"], 1, r"name the file x\.pcap"),
        ]
        for args, code, expected in cases:
            with self.subTest(args=args):
                result = subprocess.run([BINARY, *args], cwd=self.dir.name, env=self.env, capture_output=True,
                                        text=True, timeout=LIMIT)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertRegex(result.stdout + result.stderr, expected)
        self.assertEqual(sorted(os.listdir(self.dir.name)), ["topology.json"])
        # Without a bus library inspect still shows the tables.
        env = {k: v for k, v in self.env.items() if k != "ORDAVIX_VTBUSAPI_DIR"}
        result = subprocess.run([BINARY, "inspect", "VtCanInject"], env=env, capture_output=True, text=True,
                                timeout=LIMIT)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stdout, r"channel\s+enum \(no values\)")


if __name__ == "__main__":
    unittest.main()
