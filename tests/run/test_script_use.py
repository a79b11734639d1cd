"""ordavix-run as a script relies on it: bad input is refused with its file,
line and a short escaped excerpt, everything before damage is played, a run
that lost or played nothing says so in its exit code, and the recording
holds what really went through."""
import json
import os
import resource
import subprocess
import unittest

from test_ordavix_run import BINARY, LIMIT, RunTest, player_to_recorder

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


if __name__ == "__main__":
    unittest.main()
