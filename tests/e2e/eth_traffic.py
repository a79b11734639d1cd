"""Generated Ethernet captures: plain, VLAN, QinQ, IPv6, ARP and SOME/IP
frames, IPv4-fragmented UDP datagrams in and out of order, interleaved,
duplicated or never completed, runts, frames too long for the bus and
packets captured shorter than they were; micro- or nanosecond pcaps."""
import random
import struct
from dataclasses import dataclass
from typing import Optional

from hypothesis import strategies as st
from scapy.all import ARP, IP, UDP, Dot1AD, Dot1Q, Ether, IPv6, Raw, conf, fragment, load_contrib

load_contrib("automotive.someip")
from scapy.contrib.automotive.someip import SOMEIP  # noqa: E402

conf.verb = 0
SOMEIP_PORT = 30490
LONGEST = 1526  # the longest frame the Ethernet inject component takes
MAX_SPAN_US = 400_000
SRC, DST = "02:00:5e:10:00:01", "02:00:5e:10:00:02"


@dataclass(frozen=True)
class Packet:
    stamp_ns: int
    data: bytes  # as captured
    wire_len: int
    # ("ip" or "tp", datagram number, piece count) of an IPv4 fragment or a
    # SOME/IP-TP segment whose group the file completes, else None.
    datagram: Optional[tuple] = None

    def may_go_on_bus(self):
        # A packet captured shorter than it was goes out with the bytes it
        # holds (the inject component warns); a long one by its wire length
        # is skipped.
        return 14 <= len(self.data) and self.wire_len <= LONGEST


def _marker(seq, size):
    head = struct.pack(">I", seq)
    return (head * (size // 4 + 1))[:size]


def _udp_payload(seq, size, someip):
    if someip:
        return UDP(sport=SOMEIP_PORT, dport=SOMEIP_PORT) / SOMEIP(
            srv_id=0x1000 + seq % 0x100, sub_id=1, event_id=seq & 0x7FFF, session_id=seq & 0xFFFF, msg_type=0x02
        ) / Raw(_marker(seq, size))
    return UDP(sport=40000, dport=40001) / Raw(_marker(seq, size))


def _ip(seq, **fields):
    return IP(src="10.16.0.1", dst="10.16.0.2", id=seq & 0xFFFF, **fields)


@st.composite
def _unit(draw, seq):
    """Frames of one generated item: [(bytes, wire length, datagram)]."""
    kind = draw(st.sampled_from(["plain", "plain", "vlan", "qinq", "ipv6", "arp", "someip", "runt", "long",
                                 "truncated", "fragmented", "fragmented", "tp", "tp"]))
    eth = Ether(src=SRC, dst=DST)
    if kind == "plain":
        size = draw(st.one_of(st.sampled_from([14, 15, 60, 64, 1514, 1518, LONGEST]), st.integers(15, LONGEST)))
        frame = bytes(Ether(src=SRC, dst=DST, type=0x88B5)) + _marker(seq, size - 14)
        return [(frame, size, None)]
    if kind in ("vlan", "qinq"):
        tags = Dot1Q(vlan=seq % 4095) if kind == "vlan" else Dot1AD(vlan=7) / Dot1Q(vlan=seq % 4095)
        frame = bytes(eth / tags / _ip(seq, flags="DF") / _udp_payload(seq, draw(st.integers(1, 1400)), False))
        return [(frame, len(frame), None)]
    if kind == "ipv6":
        frame = bytes(eth / IPv6(src="fd00::1", dst="fd00::2") / _udp_payload(seq, draw(st.integers(1, 1400)), False))
        return [(frame, len(frame), None)]
    if kind == "arp":
        frame = bytes(Ether(src=SRC, dst="ff:ff:ff:ff:ff:ff") / ARP(psrc="10.16.0.1", pdst="10.16.%d.%d" % (
            seq >> 8 & 0xFF, seq & 0xFF)))
        return [(frame, len(frame), None)]
    if kind == "someip":
        frame = bytes(eth / _ip(seq, flags="DF") / _udp_payload(seq, draw(st.integers(0, 1000)), True))
        return [(frame, len(frame), None)]
    if kind == "runt":
        frame = (bytes(Ether(src=SRC, dst=DST, type=0x88B5)) + _marker(seq, 8))[: draw(st.integers(0, 13))]
        return [(frame, len(frame), None)]
    if kind == "long":
        size = draw(st.integers(LONGEST + 1, 1600))
        frame = bytes(Ether(src=SRC, dst=DST, type=0x88B5)) + _marker(seq, size - 14)
        return [(frame, size, None)]
    if kind == "truncated":
        size = draw(st.integers(15, LONGEST))
        frame = bytes(Ether(src=SRC, dst=DST, type=0x88B5)) + _marker(seq, size - 14)
        return [(frame[: draw(st.integers(14, size - 1))], size, None)]
    if kind == "tp":
        pieces = _tp_segments(seq, draw(st.integers(2, 4)), draw(st.sampled_from([16, 64, 1392])),
                              draw(st.integers(1, 16)))
        group = ("tp", seq, len(pieces))
    else:
        size = draw(st.integers(1480, 4000))
        fragsize = draw(st.sampled_from([512, 720, 1480]))
        someip = draw(st.booleans())
        pieces = [bytes(eth / f) for f in fragment(_ip(seq) / _udp_payload(seq, size, someip), fragsize=fragsize)]
        group = ("ip", seq, len(pieces))
    order = draw(st.sampled_from(["in order", "reversed", "shuffled", "duplicated", "never completed"]))
    rnd = random.Random(draw(st.integers(0, 2**16)))
    if order == "reversed":
        pieces.reverse()
    elif order == "shuffled":
        rnd.shuffle(pieces)
    elif order == "duplicated":
        pieces.insert(rnd.randrange(len(pieces) + 1), pieces[rnd.randrange(len(pieces))])
        group = None  # how many pieces go together is the library's choice
    elif order == "never completed":
        del pieces[rnd.randrange(len(pieces))]
        group = None
    return [(p, len(p), group) for p in pieces]


def _tp_segments(seq, count, segment, last):
    """Frames of a SOME/IP-TP message: count - 1 segments of `segment`
    bytes (a multiple of 16) and a last one of `last` bytes, each a UDP
    datagram of its own."""
    out = []
    for i in range(count):
        size = segment if i < count - 1 else last
        message = SOMEIP(srv_id=0x2000 + seq, sub_id=1, event_id=0x10, client_id=0, session_id=seq & 0xFFFF,
                         iface_ver=1, msg_type=0x22) / Raw(_marker(seq, size))
        message.offset = i * segment // 16
        message.more_seg = 1 if i < count - 1 else 0
        frame = Ether(src=SRC, dst=DST) / _ip(0x4000 + seq * 8 + i, flags="DF") / UDP(sport=SOMEIP_PORT,
                                                                                     dport=SOMEIP_PORT) / message
        out.append(bytes(frame))
    return out


GAP_US = st.one_of(st.just(0), st.integers(1, 300), st.integers(300, 5_000), st.integers(20_000, 80_000),
                   st.integers(-2_000, -1))


@st.composite
def capture(draw, max_items=25):
    """(nanosecond file, [Packet]) in file order."""
    nanosecond = draw(st.booleans())
    count = draw(st.integers(4, max_items))
    frames = []
    for seq in range(1, count + 1):
        unit = draw(_unit(seq))
        if draw(st.booleans()) and frames:
            # Interleaved with the frames of the item before.
            at = draw(st.integers(0, len(frames)))
            frames[at:at] = unit
        else:
            frames += unit
    start_us = draw(st.sampled_from([10_000_000, 1_700_000_000_000_000]))
    backwards = draw(st.booleans())  # else all in forward time, as for CAN
    packets, stamp = [], start_us
    for i, (data, wire, datagram) in enumerate(frames):
        if i > 0:
            gap = draw(GAP_US) if backwards else abs(draw(GAP_US))
            stamp += gap % 1000 if stamp + gap - start_us > MAX_SPAN_US else gap
        sub_us = draw(st.integers(0, 999)) if nanosecond else 0
        packets.append(Packet(stamp * 1000 + sub_us, data, wire, datagram))
    return nanosecond, packets


def pcap_bytes(nanosecond, packets):
    out = struct.pack("<IHHiIII", 0xA1B23C4D if nanosecond else 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1)
    for p in packets:
        seconds, rest = divmod(p.stamp_ns, 1_000_000_000)
        out += struct.pack("<IIII", seconds, rest if nanosecond else rest // 1000, len(p.data), p.wire_len) + p.data
    return out
