#!/usr/bin/python3
"""Generates examples/data/vehicle_network_awkward.pcap: a fraction of
a second of the example vehicle network with what a replay finds hard.

- SOME/IP events (unfragmented, don't-fragment set);
- a UDP datagram carrying a SOME/IP notification too long for one frame,
  IPv4-fragmented into three fragments, interleaved with the two fragments
  of another ECU's datagram sent last fragment first;
- a SOME/IP-TP message of three segments, each segment a UDP datagram
  IPv4-fragmented in two, and a SOME/IP-TP message of two unfragmented
  segments with an event between them;
- runt frames of 13, 6 and 0 bytes (shorter than an Ethernet header);
- frames longer than the 1526 bytes an inject component takes (1527 and
  1600), beside one of exactly 1526 bytes and one that is just an Ethernet
  header;
- a SOME/IP event stamped earlier than the frame before it.

vehicle_network_awkward.json describes it for tests: frame numbers (from 1,
as tshark counts) of the runts, the long frames and the one out of order.
Deterministic: running the script again rewrites the same bytes.

Run with Debian's /usr/bin/python3 (python3-scapy).
"""
import json
import os
import struct

from scapy.all import IP, UDP, Ether, Raw, conf, fragment, load_contrib

load_contrib("automotive.someip")
from scapy.contrib.automotive.someip import SOMEIP  # noqa: E402

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "data")
NAME = "vehicle_network_awkward"
START = 1700000000.0
SOMEIP_PORT = 30509
HEADER_ONLY = 14
LONGEST = 1526  # the longest frame VtEthInject takes

ECUS = {
    "gateway": ("02:00:5e:10:00:01", "10.16.0.1"),
    "adas": ("02:00:5e:10:00:02", "10.16.0.2"),
    "camera": ("02:00:5e:10:00:03", "10.16.0.3"),
    "head_unit": ("02:00:5e:10:00:04", "10.16.0.4"),
}


def payload(n, seed):
    return bytes((seed * 131 + i * 7) & 0xFF for i in range(n))


def eth(src, dst):
    return Ether(src=ECUS[src][0], dst=ECUS[dst][0])


def ip(src, dst, ident, **fields):
    return IP(src=ECUS[src][1], dst=ECUS[dst][1], id=ident, **fields)


def someip(service, method, session, data, msg_type=0x02):
    return SOMEIP(srv_id=service, sub_id=method >> 15, event_id=method & 0x7FFF, client_id=0, session_id=session,
                  iface_ver=1, msg_type=msg_type) / Raw(data)


def udp(message):
    return UDP(sport=SOMEIP_PORT, dport=SOMEIP_PORT) / message


def event(src, dst, service, session, size):
    return eth(src, dst) / ip(src, dst, 0x100 + session, flags="DF") / udp(
        someip(service, 0x8001, session, payload(size, session)))


def fragments(src, dst, ident, datagram, fragsize):
    return [eth(src, dst) / f for f in fragment(ip(src, dst, ident) / datagram, fragsize=fragsize)]


def tp_segments(service, session, size, segment):
    """SOME/IP-TP segments (UDP datagrams) of one notification."""
    data = payload(size, service)
    out = []
    for offset in range(0, size, segment):
        message = someip(service, 0x8010, session, data[offset:offset + segment], msg_type=0x22)
        message.offset = offset // 16
        message.more_seg = 1 if offset + segment < size else 0
        out.append(udp(message))
    return out


def raw_frame(src, dst, ethertype, length):
    frame = eth(src, dst)
    frame.type = ethertype
    return frame / Raw(payload(length - HEADER_ONLY, length))


def build():
    """(milliseconds after START, frame, role) in file order."""
    notification = fragments("camera", "adas", 0x2001,
                             udp(someip(0x3301, 0x8020, 1, payload(3200, 1))), 1480)
    other = fragments("adas", "gateway", 0x2002, UDP(sport=42000, dport=42001) / Raw(payload(2000, 2)), 1480)
    in_fragments = [f for i, s in enumerate(tp_segments(0x2201, 1, 3 * 1392, 1392))
                    for f in fragments("head_unit", "gateway", 0x2100 + i, s, 720)]
    plain_tp = [eth("head_unit", "gateway") / ip("head_unit", "gateway", 0x2200 + i, flags="DF") / s
                for i, s in enumerate(tp_segments(0x2202, 1, 2000, 1392))]
    runt = bytes(eth("gateway", "adas"))
    out = [
        (0.0, event("adas", "gateway", 0x1101, 1, 24), "event"),
        (1.0, Raw(runt[:13]), "runt"),
        (2.0, event("gateway", "head_unit", 0x1102, 2, 64), "event"),
        (3.0, notification[0], "fragment"),
        (3.1, other[1], "fragment"),
        (3.2, notification[1], "fragment"),
        (3.3, other[0], "fragment"),
        (3.4, notification[2], "fragment"),
        (5.0, Raw(runt[:6]), "runt"),
        (6.0, raw_frame("gateway", "adas", 0x88B5, LONGEST + 1), "too long"),
        (7.0, raw_frame("gateway", "adas", 0x88B5, LONGEST), "longest"),
        (8.0, event("head_unit", "gateway", 0x1103, 3, 120), "event"),
    ]
    out += [(10.0 + 0.1 * i, f, "fragment") for i, f in enumerate(in_fragments)]
    out += [
        (12.0, plain_tp[0], "segment"),
        (12.1, event("adas", "gateway", 0x1101, 4, 24), "event"),
        (12.2, plain_tp[1], "segment"),
        (14.0, Raw(b""), "runt"),
        (15.0, raw_frame("gateway", "adas", 0x88B5, HEADER_ONLY), "header only"),
        (16.0, event("gateway", "head_unit", 0x1102, 5, 64), "event"),
        # Stamped earlier than the frame before it, after the fragments of
        # the notification.
        (4.0, event("adas", "gateway", 0x1101, 6, 24), "out of order"),
        (18.0, raw_frame("camera", "adas", 0x88B5, 1600), "too long"),
        (20.0, event("head_unit", "gateway", 0x1103, 7, 120), "event"),
    ]
    return out


def main():
    conf.verb = 0
    frames = build()
    stamps = [round(START * 1e6) + round(ms * 1000) for ms, _, _ in frames]
    # Written by hand: runts are no Ethernet frames to scapy.
    with open(os.path.join(HERE, NAME + ".pcap"), "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        for stamp, (_, frame, _) in zip(stamps, frames):
            data = bytes(frame)
            f.write(struct.pack("<IIII", stamp // 1000000, stamp % 1000000, len(data), len(data)) + data)

    def numbers(role):
        return [n for n, (_, _, r) in enumerate(frames, 1) if r == role]

    description = {
        "file": NAME + ".pcap",
        "frames": len(frames),
        "first": "%d.%06d" % divmod(min(stamps), 1000000),
        "last": "%d.%06d" % divmod(max(stamps), 1000000),
        "someip_port": SOMEIP_PORT,
        "runts": numbers("runt"),
        "too_long": numbers("too long"),
        "out_of_order": numbers("out of order"),
        # The notification, the other datagram and the three segments.
        "fragmented_datagrams": 2 + 3,
        "someip_tp_messages": 2,
    }
    with open(os.path.join(HERE, NAME + ".json"), "w") as f:
        json.dump(description, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
