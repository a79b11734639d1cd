"""ordavix-run send, as a person runs it beside a recording: one frame
given on the command line goes on a channel of the simulated bus, and a
`record` process on the peer channel takes it as it was given. A frame text
or channel that is wrong ends it with exit code 1 and what to fix."""
import os
import subprocess
import unittest

import can

from test_ordavix_run import BINARY, LIMIT, RunTest
from test_pcap_files import pattern, pcap_bytes, pcapng_bytes, read_pcap
from test_shortcuts import Recorder, ethernet_models_built

SYNTAX = r"expected ID#DATA .*ID#R or ID#R<len> \(remote\), ID##<flags><data> \(FD"


def fields(m):
    return (m.arbitration_id, m.is_extended_id, m.is_remote_frame, m.is_fd, m.bitrate_switch, m.dlc, bytes(m.data))


class SendTest(RunTest):
    def send(self, *args):
        # Temporary files in the test's directory, where they can be seen.
        return subprocess.run([BINARY, "send", *args], cwd=self.dir.name, capture_output=True, text=True,
                              timeout=LIMIT, env=dict(os.environ, TMPDIR=self.dir.name))

    def assertNoTemporaryFile(self):
        self.assertEqual([n for n in os.listdir(self.dir.name) if n.startswith("ordavix-send")], [])


class CanSend(SendTest):
    def test_each_frame_sent_is_recorded_on_the_peer_channel(self):
        # (frame text, what the recording must hold: id, extended, remote, fd, brs, dlc, data)
        cases = [
            ("123#DEADBEEF", (0x123, False, False, False, False, 4, bytes.fromhex("DEADBEEF"))),
            ("7FF#", (0x7FF, False, False, False, False, 0, b"")),
            ("1FFFFFFF#0011223344556677", (0x1FFFFFFF, True, False, False, False, 8, bytes(range(0, 0x78, 0x11)))),
            ("00000123#01", (0x123, True, False, False, False, 1, b"\x01")),
            ("321#R", (0x321, False, True, False, False, 0, b"")),
            ("12345678#R5", (0x12345678, True, True, False, False, 5, b"")),
            ("456##1" + "A5" * 12, (0x456, False, False, True, True, 12, b"\xa5" * 12)),
            ("0ABCDEF0##0" + bytes(range(64)).hex(), (0xABCDEF0, True, False, True, False, 64, bytes(range(64)))),
        ]
        r = Recorder(self, None, "--bus", "can", "--channel", "CAN4", "out.log")
        self.addCleanup(lambda: r.process.poll() is None and r.process.kill())
        self.assertTrue(r.wait_for(0), "".join(r.lines))
        for text, _ in cases:
            with self.subTest(frame=text):
                result = self.send("--bus", "can", "--channel", "CAN3", text)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("result: end of data", result.stdout)
        self.assertTrue(r.wait_for(len(cases)), "".join(r.lines))
        code, _, stderr = r.interrupt()
        self.assertEqual(code, 130, stderr)
        recorded = [fields(m) for m in can.CanutilsLogReader(self.path("out.log"))]
        # Remote frames carry their requested length, no data.
        self.assertEqual(recorded, [expected for _, expected in cases])

    def test_a_wrong_frame_or_channel_says_what_to_fix(self):
        cases = [
            (["--bus", "can", "--channel", "CAN3", "12#34"], r"identifier must be 3 hex digits.*" + SYNTAX),
            (["--bus", "can", "--channel", "CAN3", "800#01"], r"standard identifier above 7FF"),
            (["--bus", "can", "--channel", "CAN3", "123#123"], r"data must be pairs of hex digits"),
            (["--bus", "can", "--channel", "CAN3", "123#" + "00" * 9], r"more than 8 data bytes"),
            (["--bus", "can", "--channel", "CAN3", "123##"], r"an FD frame needs its flags digit"),
            (["--bus", "can", "--channel", "CAN3", "123##3AA"], r"transmits no ESI flag \(2\): give FD flags 0 or 1"),
            (["--bus", "can", "--channel", "CAN3", "123#R9"], r"a remote frame is ID#R"),
            (["--bus", "can", "--channel", "CAN3", "123"], r'bad frame "123": expected ID#DATA'),
            (["--bus", "can", "--channel", "CAN3", ""], r"no frame given.*" + SYNTAX),
            (["--bus", "can", "--channel", "CAN3", "123#01;124#02"], r"one frame, without blanks"),
            (["--bus", "can", "--channel", "CAN3", "123#01 T"], r"one frame, without blanks"),
            (["--bus", "can", "--channel", "CAN3", "20000004#0000000000000000"], r"an error frame .* is not sent"),
            (["--bus", "can", "--channel", "CAN9", "123#01"], r'"channel" refused "CAN9".*values: CAN1, CAN2, CAN3'),
            (["--bus", "can", "123#01"], r"--channel is required"),
            (["--bus", "lin", "--channel", "CAN3", "123#01"], r'--bus must be can or eth, not "lin"'),
            (["--bus", "can", "--channel", "CAN3", "123#01", "--speed", "2"], r"send takes no --speed"),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                result = self.send(*args)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertRegex(result.stderr, expected)


def ethernet_frame(payload):
    """Broadcast from a local address, EtherType 0x88B5 (local experimental)."""
    return bytes.fromhex("ffffffffffff020000000001" "88b5") + payload


@unittest.skipUnless(ethernet_models_built(), "the Ethernet bus components have no elements in this build")
class EthSend(SendTest):
    def write_bytes(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def test_each_frame_sent_is_recorded_on_the_peer_interface(self):
        first, second = ethernet_frame(pattern(46, 1)), ethernet_frame(pattern(100, 2))
        longest = ethernet_frame(pattern(1526 - 14, 3))
        cases = [
            ("hex", [first.hex()], first),
            ("colons", [":".join("%02x" % b for b in second)], second),
            ("blanks and upper case", [" ".join("%02X" % b for b in first)], first),
            ("groups", [first[:6].hex() + " " + first[6:12].hex() + ":" + first[12:].hex()], first),
            ("longest", [longest.hex()], longest),
            ("first of a pcap", ["--pcap", self.write_bytes("two.pcap", pcap_bytes(
                [(1, 0, len(second), len(second), second), (2, 0, len(first), len(first), first)]))], second),
            ("first of a pcapng", ["--pcap", self.write_bytes("two.pcapng", pcapng_bytes(
                [(1, 0, len(first), len(first), first), (2, 0, len(second), len(second), second)]))], first),
        ]
        r = Recorder(self, None, "--bus", "eth", "--channel", "ETH4", "out.pcap")
        self.addCleanup(lambda: r.process.poll() is None and r.process.kill())
        self.assertTrue(r.wait_for(0), "".join(r.lines))
        for name, args, _ in cases:
            with self.subTest(case=name):
                result = self.send("--bus", "eth", "--channel", "ETH3", *args)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("result: end of data", result.stdout)
        self.assertTrue(r.wait_for(len(cases)), "".join(r.lines))
        code, _, stderr = r.interrupt()
        self.assertEqual(code, 130, stderr)
        self.assertEqual([p[4] for p in read_pcap(self.path("out.pcap"))[3]], [frame for _, _, frame in cases])
        self.assertNoTemporaryFile()

    def test_a_wrong_frame_or_interface_says_what_to_fix(self):
        frame = ethernet_frame(pattern(46, 4))
        cut = self.write_bytes("cut.pcap", pcap_bytes([(1, 0, 20, len(frame), frame[:20])]))
        empty = self.write_bytes("empty.pcap", pcap_bytes([]))
        can_pcap = self.write_bytes("can.pcap", pcap_bytes([(1, 0, 16, 16, bytes(16))], link=227))
        eth = ["--bus", "eth", "--channel", "ETH3"]
        cases = [
            ([*eth, frame[:13].hex()], r"at least 14 bytes \(destination, source, EtherType\), this one 13"),
            ([*eth, ethernet_frame(pattern(1526 - 13, 5)).hex()], r"1527 bytes, more than the 1526"),
            ([*eth, frame.hex()[:-1]], r"an odd number of hex digits"),
            ([*eth, frame.hex()[:3] + ":" + frame.hex()[3:]], r"a separator splits a byte at character 4"),
            ([*eth, frame.hex() + "zz"], r'"z" at character 121 is not a hex digit; expected the frame'),
            ([*eth, "--pcap", cut], r"captured cut short \(20 of its 60 bytes\)"),
            ([*eth, "--pcap", empty], r"holds no packet to send"),
            ([*eth, "--pcap", can_pcap], r"link type 227.*send --bus eth takes link type 1"),
            ([*eth, "--pcap", "missing.pcap"], r"missing.pcap"),
            ([*eth, frame.hex(), "--pcap", cut], r"either a frame or --pcap FILE, not both"),
            (eth, r"needs the frame to send"),
            (["--bus", "eth", "--channel", "ETH9", frame.hex()], r'"channel" refused "ETH9".*values: ETH1'),
            (["--bus", "can", "--channel", "CAN3", "--pcap", cut], r"--pcap applies to --bus eth only"),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                result = self.send(*args)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertRegex(result.stderr, expected)
        self.assertNoTemporaryFile()


if __name__ == "__main__":
    unittest.main()
