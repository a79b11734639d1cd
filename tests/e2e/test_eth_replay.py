"""Generated Ethernet captures replayed by one ordavix-run process, with
each reassembly mode, onto a misbehaving channel while another records the
segment, checked with tshark and capinfos: every frame the bus can carry
arrives byte for byte at the file's time differences, the pieces of a
completed datagram together, or is counted as lost."""
import collections
import unittest

from hypothesis import example, given

from bus_run import BusRun, Style, component, misbehaviour, run_style
from e2e_settings import pass_settings
from eth_traffic import DST, SOMEIP_PORT, SRC, Ether, Packet, _ip, _udp_payload, capture, fragment, pcap_bytes
from invariants import TOLERANCE_US, check_accounting, check_stamp_origin
from recordings import read_eth


def fragment_offset(frame):
    """Of an untagged IPv4 frame."""
    return int.from_bytes(frame[20:22], "big") & 0x1FFF


def segment_offset(frame):
    """Of a SOME/IP-TP segment in an untagged IPv4 UDP frame."""
    return int.from_bytes(frame[58:62], "big") >> 4


def shuffled_datagram_around_a_frame():
    """The pieces of a datagram stamped out of order, the last one stamped
    latest, a runt and another frame between them: udp mode holds the
    pieces back and sends them together, in offset order."""
    pieces = [bytes(Ether(src=SRC, dst=DST) / f) for f in fragment(_ip(7) / _udp_payload(7, 3000, True), fragsize=1480)]
    other = bytes(Ether(src=SRC, dst=DST, type=0x88B5)) + b"\x08" * 50
    at = 10_000_000_000
    return (False, [Packet(at + 3_000_000, pieces[2], len(pieces[2]), ("ip", 7, 3)),
                    Packet(at + 200_000, pieces[1], len(pieces[1]), ("ip", 7, 3)),
                    Packet(at + 3_200_000, other, len(other)),
                    Packet(at + 3_300_000, other[:9], len(other)),
                    Packet(at + 42_000_000, pieces[0], len(pieces[0]), ("ip", 7, 3))])


class EthReplay(unittest.TestCase):
    """One test per reassembly mode, so that each gets its examples."""

    @pass_settings
    @given(generated=capture(), bus=misbehaviour("eth"), style=run_style("eth"))
    def test_generic_every_frame_arrives_in_time_order_or_is_counted(self, generated, bus, style):
        self.check_replay(generated, bus, "generic", style)

    @pass_settings
    @given(generated=capture(), bus=misbehaviour("eth"), style=run_style("eth"))
    @example(generated=shuffled_datagram_around_a_frame(), bus=({"replayAcceptance": "bytes:100", "replayDelayUs": 0},
                                                                 {}), style=Style())
    def test_udp_every_frame_arrives_with_its_datagram_or_is_counted(self, generated, bus, style):
        self.check_replay(generated, bus, "udp", style)

    @pass_settings
    @given(generated=capture(), bus=misbehaviour("eth"), style=run_style("eth"))
    def test_someip_every_frame_arrives_with_its_message_or_is_counted(self, generated, bus, style):
        self.check_replay(generated, bus, "someip", style)

    # The last frames of a burst lost at a queue of two: nothing arrives
    # after them, yet the capture reports the loss.
    def test_a_loss_at_the_listener_after_the_last_frame_is_reported(self):
        self.check_replay(shuffled_datagram_around_a_frame(),
                          ({"replayAcceptance": "bytes:100", "replayDelayUs": 0}, {"receiveQueueFrames": 2}), "udp")

    # A diagram that ends by itself stops the (polling) capture between two
    # reads: what the segment carried since the last one is read at the
    # stop. A long period shows it.
    def test_a_run_that_ends_records_what_the_segment_carried(self):
        self.check_replay(shuffled_datagram_around_a_frame(), ({"replayAcceptance": "whole", "replayDelayUs": 0}, {}),
                          "generic", Style(1, None, (("sampling_period", 1_000_000),)))

    def check_replay(self, generated, bus, mode, style=Style()):
        nanosecond, packets = generated
        tx, rx = bus
        run = BusRun("eth", tx, rx, "in.pcap", pcap_bytes(nanosecond, packets), style)
        run.run("out.pcap", "--reassemble", mode)
        got = read_eth(run, "out.pcap", SOMEIP_PORT)
        check_accounting(self, run, len(packets), len(got))
        details = run.details()
        check_stamp_origin(self, run, [t for t, _ in got])

        can_go = [p for p in packets if p.may_go_on_bus()]
        given_frames = collections.Counter(p.data for p in can_go)
        recorded_frames = collections.Counter(d for _, d in got)
        self.assertFalse(recorded_frames - given_frames, "recorded frames never given" + details)
        if len(got) == len(can_go) and not run.interrupted:
            self.assertEqual(recorded_frames, given_frames, "given frames missing from the recording" + details)
            if mode == "generic":
                # Each frame at its own time: the file's frames by time, the
                # same time in file order.
                by_time = sorted(can_go, key=lambda p: p.stamp_ns // 1000)
                self.assertEqual([d for _, d in got], [p.data for p in by_time], "not in time order" + details)
                late = component(run.replay_summary, "inject")["replay"]["max_lateness_us"]
                offsets = [t - p.stamp_ns // 1000 for (t, _), p in zip(got, by_time)]
                self.assertLessEqual(max(offsets) - min(offsets), late + TOLERANCE_US,
                                     "time differences off by more than the reported lateness (%d us): offsets %s%s"
                                     % (late, offsets, details))
        if mode != "generic":
            # The pieces of a group the file completes leave together, in
            # offset order: IPv4 fragments in udp mode, SOME/IP-TP segments
            # in someip mode.
            kind, offset_of = ("ip", fragment_offset) if mode == "udp" else ("tp", segment_offset)
            groups = collections.defaultdict(list)
            for i, (_, d) in enumerate(got):
                group = next((p.datagram for p in can_go if p.data == d and p.datagram), None)
                if group and group[0] == kind:
                    groups[group].append((i, offset_of(d)))
            for group, pieces in groups.items():
                if len(pieces) == group[2]:
                    places = [i for i, _ in pieces]
                    self.assertEqual(places, list(range(places[0], places[0] + len(places))),
                                     "pieces of %s %d apart: %s%s" % (kind, group[1], places, details))
                    offsets = [o for _, o in pieces]
                    self.assertEqual(offsets, sorted(offsets), "pieces of %s %d not in offset order: %s%s" %
                                     (kind, group[1], offsets, details))
        run.cleanup()


if __name__ == "__main__":
    unittest.main()
