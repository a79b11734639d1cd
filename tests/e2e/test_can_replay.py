"""Generated candump logs and SocketCAN pcap and pcapng files replayed onto a
misbehaving channel while the bus is recorded as a candump log or a pcap (two
ordavix-run processes, or one diagram with both chains; the capture
polling or event based, with each ts_behavior; some replays stopped with
Ctrl-C), checked with python-can and tshark: every frame arrives byte for
byte, in the file's order, at the file's time differences, or is counted
as lost; a stopped replay leaves the prefix the channel sent."""
import unittest

from hypothesis import example, given
from hypothesis import strategies as st

from bus_run import BusRun, Style, component, misbehaviour, run_style
from can_traffic import CanLine, candump_log, socketcan_pcap, socketcan_pcapng
from e2e_settings import pass_settings
from invariants import TOLERANCE_US, check_accounting, check_stamp_origin
from recordings import read_can


def check_timing(test, run, stamps_us, recorded_us):
    """Recorded stamps never go back, and each frame left at its due time
    plus at most the lateness the replay reports: the offsets between
    recorded and due times spread no wider than that."""
    details = run.details()
    check_stamp_origin(test, run, recorded_us)
    if not recorded_us:
        return
    late = component(run.replay_summary, "inject")["replay"]["max_lateness_us"]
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


@st.composite
def files(draw):
    """(input name, recording name, nanosecond input, indexes of FD frames
    the input pcap or pcapng marks by their size alone)."""
    return (draw(st.sampled_from(["in.log", "in.pcap", "in.pcapng"])), draw(st.sampled_from(["out.log", "out.pcap"])),
            draw(st.booleans()), draw(st.frozensets(st.integers(0, 80), max_size=6)))


LOG_TO_LOG = ("in.log", "out.log", False, frozenset())


class CanReplay(unittest.TestCase):
    # A CAN run takes a second or so: more of them, as its inputs, outputs
    # and styles multiply.
    @pass_settings(scale=3)
    @given(lines=candump_log(), bus=misbehaviour("can"), form=files(), style=run_style("can"))
    @example(lines=REGRESSIONS[0][0], bus=REGRESSIONS[0][1], form=LOG_TO_LOG, style=Style())
    @example(lines=REGRESSIONS[1][0], bus=REGRESSIONS[1][1], form=LOG_TO_LOG, style=Style())
    @example(lines=REGRESSIONS[2][0], bus=REGRESSIONS[2][1], form=LOG_TO_LOG, style=Style())
    def test_every_frame_arrives_in_order_and_time_or_is_counted(self, lines, bus, form, style):
        self.check_replay(lines, bus, form, style)

    # A diagram that ends by itself (its player done, the replay channel
    # empty) stops a polling capture between two reads: what the bus carried
    # since the last one is read at the stop. A long period shows it.
    def test_a_run_that_ends_records_what_the_bus_carried(self):
        self.check_replay(REGRESSIONS[1][0], REGRESSIONS[1][1], LOG_TO_LOG,
                          Style(1, None, (("sampling_mode", "Polling"), ("sampling_period", 1_000_000))))

    def check_replay(self, lines, bus, form, style):
        tx, rx = bus
        source, out, nanosecond, size_only = form
        if source.endswith(".pcapng") and min(line.stamp_us for line in lines) < 0:
            source = "in.pcap"  # pcapng has no time before the epoch
        if source.endswith(".pcapng"):
            data = socketcan_pcapng(lines, nanosecond, size_only)
        elif source.endswith(".pcap"):
            data = socketcan_pcap(lines, nanosecond, size_only)
        else:
            data = "".join(line.line() + "\n" for line in lines).encode()
        run = BusRun("can", tx, rx, source, data, style)
        if source != "in.log":
            self.check_input(run, source, lines)
        run.run(out)
        got = read_can(run, out)
        check_accounting(self, run, len(lines), len(got))
        expected = [(line.on_bus, due) for line, due in zip(lines, due_times(lines)) if line.on_bus]
        frames = [r.on_bus for r in got]
        stamps = [r.stamp_us for r in got]
        self.assertTrue(all(r.received and not r.error for r in got), run.details())
        if run.interrupted:
            # Stopped part way: what the channel sent, the file's first
            # frames, at the file's time differences.
            self.assertEqual(frames, [e[0] for e in expected[:len(frames)]],
                             "the recording of a stopped replay is not the start of the input" + run.details())
            check_timing(self, run, [e[1] for e in expected[:len(frames)]], stamps)
        elif len(frames) == len(expected):
            # Error frames aside, everything went out: all of it in the
            # file's order at the file's time differences.
            self.assertEqual(frames, [e[0] for e in expected], "the recording differs from the input" + run.details())
            check_timing(self, run, [e[1] for e in expected], stamps)
        else:
            check_stamp_origin(self, run, stamps)
            rest = iter(e[0] for e in expected)
            self.assertTrue(all(f in rest for f in frames), "recorded frames never given or out of the file's order" +
                            run.details())
        run.cleanup()

    def check_input(self, run, source, lines):
        """The generated pcap reads as the lines it stands for."""
        packets = read_can(run, source)
        self.assertEqual([(p.stamp_us, p.received, p.error) for p in packets],
                         [(line.stamp_us, not line.text.endswith(" T"), line.on_bus is None) for line in lines],
                         "the generated pcap is wrong" + run.where())
        self.assertEqual([p.on_bus for p, line in zip(packets, lines) if line.on_bus],
                         [line.on_bus for line in lines if line.on_bus], "the generated pcap is wrong" + run.where())


if __name__ == "__main__":
    unittest.main()
