"""Generated candump logs replayed by one ordavix-run process onto a
misbehaving channel while another records the bus, checked with
python-can: every frame arrives byte for byte, in the file's order, at the
file's time differences, or is counted as lost."""
import unittest

import can
from hypothesis import example, given

from bus_run import BusRun, misbehaviour
from can_traffic import CanLine, candump_log
from e2e_settings import pass_settings
from invariants import TOLERANCE_US, check_accounting


def on_bus(m):
    """A recorded frame as CanLine.on_bus gives it."""
    return (m.arbitration_id, m.is_extended_id, m.is_remote_frame, m.is_fd, m.bitrate_switch, m.dlc,
            "" if m.is_remote_frame else bytes(m.data).hex())


def check_timing(test, run, stamps_us, recorded_us):
    """Recorded stamps never go back, and each frame left at its due time
    plus at most the lateness the replay reports: the offsets between
    recorded and due times spread no wider than that."""
    details = run.details()
    test.assertEqual(recorded_us, sorted(recorded_us), "recorded timestamps go back" + details)
    if not recorded_us:
        return
    late = run.replay_summary["components"][1]["replay"]["max_lateness_us"]
    offsets = [r - d for r, d in zip(recorded_us, stamps_us)]
    test.assertLessEqual(max(offsets) - min(offsets), late + TOLERANCE_US,
                         "time differences off by more than the reported lateness (%d us): offsets %s%s" %
                         (late, offsets, details))


def due_times(lines):
    """A frame stamped before an earlier played one is due right after it;
    an error frame, never played, moves nothing."""
    due, latest = [], None
    for line in lines:
        if line.on_bus:
            latest = line.stamp_us if latest is None else max(latest, line.stamp_us)
        due.append(latest)
    return due


# Inputs that once found a fault or sit on an edge.
REGRESSIONS = [
    # One frame.
    ([CanLine(0, "000#", (0, False, False, False, False, 0, ""))], ({"replayAcceptance": "whole", "replayDelayUs": 0},
                                                                   {})),
    # A frame after an error frame stamped later than both: due at its own
    # time, not the error frame's.
    ([CanLine(0, "100#01", (0x100, False, False, False, False, 1, "01")),
      CanLine(100_000, "20000080#0000000000000000", None),
      CanLine(50_000, "101#02", (0x101, False, False, False, False, 1, "02"))],
     ({"replayAcceptance": "whole", "replayDelayUs": 0}, {})),
    # An error frame first, then a frame stamped before it.
    ([CanLine(1_000_000, "20000080#0000000000000000", None),
      CanLine(999_000, "7FF#R8", (0x7FF, False, True, False, False, 8, ""))],
     ({"replayAcceptance": "bytes:1", "replayDelayUs": 0}, {})),
]


class CanReplay(unittest.TestCase):
    @pass_settings
    @given(lines=candump_log(), bus=misbehaviour("can"))
    @example(lines=REGRESSIONS[0][0], bus=REGRESSIONS[0][1])
    @example(lines=REGRESSIONS[1][0], bus=REGRESSIONS[1][1])
    @example(lines=REGRESSIONS[2][0], bus=REGRESSIONS[2][1])
    def test_every_frame_arrives_in_order_and_time_or_is_counted(self, lines, bus):
        tx, rx = bus
        text = "".join(line.line() + "\n" for line in lines).encode()
        run = BusRun("can", tx, rx, "in.log", text)
        run.run("out.log")
        got = list(can.CanutilsLogReader(run.path("out.log")))
        check_accounting(self, run, len(lines), len(got))
        expected = [(line.on_bus, due) for line, due in zip(lines, due_times(lines)) if line.on_bus]
        frames = [on_bus(m) for m in got]
        self.assertTrue(all(m.is_rx and not m.is_error_frame for m in got), run.details())
        if len(frames) == len(expected):
            # Error frames aside, everything went out: all of it in the
            # file's order at the file's time differences.
            self.assertEqual(frames, [e[0] for e in expected], "the recording differs from the input" + run.details())
            check_timing(self, run, [e[1] for e in expected], [round(m.timestamp * 1e6) for m in got])
        else:
            rest = iter(e[0] for e in expected)
            self.assertTrue(all(f in rest for f in frames), "recorded frames never given or out of the file's order" +
                            run.details())
        run.cleanup()


if __name__ == "__main__":
    unittest.main()
