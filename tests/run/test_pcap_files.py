"""ordavix-run with the engine's Ethernet player and recorder, as a user runs
them: captures copied packet for packet (checked with a plain reader of the
file format, byte for byte where the formats agree, and with capinfos),
empty, cut short and unusable captures, the example diagram."""
import json
import os
import struct
import subprocess
import unittest

from test_ordavix_run import LIMIT, RunTest, component, diagram

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
EXAMPLE = os.path.join(ROOT, "examples", "data", "vehicle_network.pcap")
MICRO, NANO = 0xA1B2C3D4, 0xA1B23C4D


def pcap_bytes(packets, nano=False, link=1, snaplen=262144, endian="<"):
    """A classic pcap; packets are (seconds, fraction, caplen, len, data)."""
    out = [struct.pack(endian + "IHHiIII", NANO if nano else MICRO, 2, 4, 0, 0, snaplen, link)]
    for seconds, fraction, caplen, length, data in packets:
        out += [struct.pack(endian + "IIII", seconds, fraction, caplen, length), data]
    return b"".join(out)


def pcapng_bytes(packets, link=1, resolution=6):
    """A pcapng of one interface with 10^-resolution s timestamp units."""
    def block(kind, body):
        body += b"\0" * (-len(body) % 4)
        return struct.pack("<II", kind, len(body) + 12) + body + struct.pack("<I", len(body) + 12)

    shb = block(0x0A0D0D0A, struct.pack("<IHHq", 0x1A2B3C4D, 1, 0, -1))
    options = struct.pack("<HHB3x", 9, 1, resolution) + struct.pack("<HH", 0, 0)
    idb = block(1, struct.pack("<HHI", link, 0, 262144) + options)
    out = [shb, idb]
    for seconds, units, caplen, length, data in packets:
        t = seconds * 10 ** resolution + units
        out.append(block(6, struct.pack("<IIIII", 0, t >> 32, t & 0xFFFFFFFF, caplen, length) + data))
    return b"".join(out)


def read_pcap(path):
    """(link type, snaplen, nanosecond, packets); fails on anything that is
    not a complete classic pcap."""
    with open(path, "rb") as f:
        b = f.read()
    endian = "<" if struct.unpack("<I", b[:4])[0] in (MICRO, NANO) else ">"
    magic, major, minor, _, _, snaplen, link = struct.unpack(endian + "IHHiIII", b[:24])
    assert magic in (MICRO, NANO) and (major, minor) == (2, 4), path
    packets, at = [], 24
    while at < len(b):
        seconds, fraction, caplen, length = struct.unpack(endian + "IIII", b[at:at + 16])
        data = b[at + 16:at + 16 + caplen]
        assert len(data) == caplen, "%s: packet %d cut short" % (path, len(packets) + 1)
        packets.append((seconds, fraction, caplen, length, data))
        at += 16 + caplen
    return link, snaplen, magic == NANO, packets


def pattern(n, seed):
    return bytes((i * 31 + seed * 17 + (i >> 7)) & 0xFF for i in range(n))


# Microsecond packets a careless copy would change: nothing captured of a
# 64-byte frame, a header-only capture of a full frame, a jumbo frame, the
# first and the last second a pcap holds, equal and falling timestamps.
AWKWARD = [
    (1700000000, 0, 60, 60, pattern(60, 1)),
    (1700000000, 0, 0, 64, b""),
    (1700000000, 999999, 14, 1514, pattern(14, 2)),
    (1699999999, 500000, 9000, 9000, pattern(9000, 3)),
    (0, 0, 1, 1, b"\x42"),
    (0xFFFFFFFF, 999999, 42, 42, pattern(42, 4)),
]


def copy(source, out, player=None, recorder=None):
    return diagram(component("PcapPlayer", "player", file=source, **(player or {})),
                   component("PcapRecorder", "rec", file=out, **(recorder or {})),
                   connections=[("player.oEth", "rec.iEth")])


class PcapRunTest(RunTest):
    def write_bytes(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def capinfos_count(self, path):
        info = subprocess.run(["capinfos", "-c", path], capture_output=True, text=True, timeout=LIMIT)
        self.assertEqual(info.returncode, 0, info.stderr)
        return int(info.stdout.split("Number of packets:")[1].split()[0])


class PcapCopy(PcapRunTest):
    def test_every_packet_comes_out_as_it_went_in(self):
        with open(EXAMPLE, "rb") as f:
            example = f.read()
        example_packets = read_pcap(EXAMPLE)[3]
        nano_whole = [(s, f * 1000, c, n, d) for s, f, c, n, d in AWKWARD]
        nano_finer = [(s, f * 1000 + 999, c, n, d) for s, f, c, n, d in AWKWARD]
        # name, input bytes, player and recorder properties, packets expected,
        # whether the whole file comes out the same.
        cases = [
            ("example in batches", example, {"batch_size": 64}, {"snaplen": 65535}, example_packets, True),
            ("example a packet per sample", example, {"vectorized": False}, {"snaplen": 65535}, example_packets,
             True),
            ("one batch of everything", pcap_bytes(AWKWARD), {"batch_size": 65535}, {}, AWKWARD, True),
            ("big-endian", pcap_bytes(AWKWARD, endian=">"), {"batch_size": 4}, {}, AWKWARD, False),
            ("pcapng", pcapng_bytes(AWKWARD), {"batch_size": 3}, {}, AWKWARD, False),
            ("nanosecond pcap", pcap_bytes(nano_whole, nano=True), {"vectorized": False},
             {"timestamp_precision": "nanoseconds"}, nano_whole, True),
            ("nanosecond pcapng", pcapng_bytes(nano_whole, resolution=9), {}, {"timestamp_precision": "nanoseconds"},
             nano_whole, False),
            # PCAP data carries microseconds: finer digits are dropped, and said so.
            ("nanosecond digits", pcap_bytes(nano_finer, nano=True), {}, {}, AWKWARD, False),
        ]
        for name, data, player, recorder, expected, whole in cases:
            with self.subTest(name):
                source = self.write_bytes("in.pcap", data)
                result, s = self.summary(d=copy(source, "out.pcap", player, recorder))
                self.assertEqual(result.returncode, 0, result.stderr)
                link, _, _, packets = read_pcap(self.path("out.pcap"))
                self.assertEqual(link, 1)
                self.assertEqual(len(packets), len(expected))
                for i, (got, want) in enumerate(zip(packets, expected)):
                    self.assertEqual(got, want, "packet %d" % (i + 1))
                if whole:
                    with open(self.path("out.pcap"), "rb") as f:
                        self.assertEqual(f.read(), data)
                self.assertEqual([c["frames"] for c in s["components"]], [len(expected)] * 2)
                self.assertEqual("finer than a microsecond" in result.stderr, name == "nanosecond digits")
        self.assertEqual(self.capinfos_count(self.path("out.pcap")), len(AWKWARD))

    def test_batches_stop_at_the_most_packets_one_sample_holds(self):
        packets = [(1700000000 + i // 1000000, i % 1000000, 14, 60, pattern(14, i & 0xFF)) for i in range(70000)]
        source = self.write_bytes("in.pcap", pcap_bytes(packets))
        result, s = self.summary(d=copy(source, "out.pcap", {"batch_size": 100000}))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("batch_size 100000: a PCAP sample holds at most 65535 packets", result.stderr)
        player, rec = s["components"]
        self.assertEqual((rec["samples_read"], rec["frames"]), (2, 70000))
        self.assertEqual(read_pcap(self.path("out.pcap"))[3], packets)

    def test_loops_repeat_the_capture_each_pass_later(self):
        packets = AWKWARD[:3]
        source = self.write_bytes("in.pcap", pcap_bytes(packets))
        result = self.run_diagram(copy(source, "out.pcap", {"loop_count": 3, "batch_size": 2}))
        self.assertEqual(result.returncode, 0, result.stderr)
        out = read_pcap(self.path("out.pcap"))[3]
        self.assertEqual([p[2:] for p in out], [p[2:] for p in packets] * 3)
        stamps = [p[0] * 1000000 + p[1] for p in out]
        # A pass lasts the capture's span plus one mean packet interval.
        period = 999999 + 999999 // 2
        self.assertEqual(stamps, [t + k * period for k in range(3) for t in stamps[:3]])

    def test_an_empty_capture_leaves_an_empty_valid_file(self):
        for name, data in [("pcap", pcap_bytes([])), ("pcapng", pcapng_bytes([]))]:
            with self.subTest(name):
                source = self.write_bytes("empty." + name, data)
                result, s = self.summary(d=copy(source, "out.pcap"))
                # Nothing played is no success for a script.
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn("holds no frames", result.stderr)
                self.assertIn("ordavix-run: played nothing", result.stderr)
                self.assertTrue(s["components"][0]["end_of_data"])
                self.assertEqual(read_pcap(self.path("out.pcap"))[::3], (1, []))
                self.assertEqual(self.capinfos_count(self.path("out.pcap")), 0)

    def test_the_example_diagram_runs(self):
        result = subprocess.run(
            [os.environ["ORDAVIX_RUN"], "run", os.path.join(ROOT, "examples", "diagrams", "pcap_copy.json"),
             "--speed", "20", "--set", "recorder.file=" + self.path("out.pcap"), "--summary-json",
             self.path("summary.json")],
            cwd=ROOT, capture_output=True, text=True, timeout=LIMIT)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.path("summary.json")) as f:
            s = json.load(f)
        self.assertEqual(s["result"], "end of data")
        self.assertEqual(read_pcap(self.path("out.pcap"))[3], read_pcap(EXAMPLE)[3])


class PcapErrors(PcapRunTest):
    def test_a_capture_cut_short_plays_up_to_the_cut_then_fails(self):
        whole = pcap_bytes(AWKWARD)
        # Cut in the data of packet 4, in the header of packet 5.
        in_data = len(pcap_bytes(AWKWARD[:3])) + 16 + 100
        in_header = len(pcap_bytes(AWKWARD[:4])) + 7
        for cut, good, player in [(in_data, 3, {"batch_size": 2}), (in_data, 3, {"vectorized": False}),
                                  (in_header, 4, {"batch_size": 256})]:
            with self.subTest(cut=cut, player=player):
                source = self.write_bytes("cut.pcap", whole[:cut])
                result, s = self.summary(d=copy(source, "out.pcap", player))
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertRegex(result.stderr, r'component "player" failed: .*cut\.pcap: packet %d: truncated dump '
                                                r'file' % (good + 1))
                self.assertIn("the %d frames before it are played" % good, result.stderr)
                self.assertEqual(read_pcap(self.path("out.pcap"))[3], AWKWARD[:good])
                self.assertEqual(s["components"][1]["frames"], good)

    def test_an_unusable_capture_is_refused_before_the_run(self):
        cases = [
            ("empty", b"", r"cannot read .*: truncated dump file; tried to read 4 file header bytes, only got 0"),
            ("text", b"(1.0) can0 123#11\n", r"cannot read .*: unknown file format"),
            ("header cut", pcap_bytes([])[:10], r"truncated dump file; tried to read 24 file header bytes"),
            ("CAN", pcap_bytes([(1, 0, 16, 16, bytes(16))], link=227),
             r"has link type 227 \(CAN_SOCKETCAN\); PcapPlayer plays Ethernet captures, of link type 1 \(EN10MB\)"),
            ("Linux cooked", pcapng_bytes([(1, 0, 16, 16, bytes(16))], link=113), r"has link type 113 \(LINUX_SLL\)"),
        ]
        for name, data, expected in cases:
            with self.subTest(name):
                source = self.write_bytes("in.pcap", data)
                result = self.run_diagram(copy(source, "out.pcap"))
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertRegex(result.stderr, r'"player" \(PcapPlayer\): property "file" refused .*' + expected)

    def test_a_recorder_that_cannot_write_fails_the_run(self):
        source = self.write_bytes("in.pcap", pcap_bytes(AWKWARD))
        result = self.run_diagram(copy(source, self.path("no/such/dir/out.pcap")))
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertRegex(result.stderr, r'component "rec" failed: cannot create .*no/such/dir/out\.pcap')


if __name__ == "__main__":
    unittest.main()
