"""ordavix-run send, as a person runs it beside a recording: one frame
given on the command line goes on a channel of the simulated bus, and a
`record` process on the peer channel takes it as it was given. A frame text
or channel that is wrong ends it with exit code 1 and what to fix."""
import os
import subprocess
import unittest

import can

from test_ordavix_run import BINARY, LIMIT, RunTest
from test_shortcuts import Recorder

SYNTAX = r"expected ID#DATA .*ID#R or ID#R<len> \(remote\), ID##<flags><data> \(FD"


def fields(m):
    return (m.arbitration_id, m.is_extended_id, m.is_remote_frame, m.is_fd, m.bitrate_switch, m.dlc, bytes(m.data))


class SendTest(RunTest):
    def send(self, *args):
        return subprocess.run([BINARY, "send", *args], cwd=self.dir.name, capture_output=True, text=True,
                              timeout=LIMIT)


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


if __name__ == "__main__":
    unittest.main()
