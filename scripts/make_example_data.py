#!/usr/bin/python3
"""Generates the Ethernet example capture under examples/data/.

vehicle_network.pcap: about three seconds of an in-vehicle Ethernet segment
at 1 Gbit/s, microsecond timestamps:
- SOME/IP events sent unfragmented, periodically with a little jitter,
  from three ECUs;
- UDP datagrams larger than the 1500-byte MTU, IPv4-fragmented into 2 to 4
  fragments sent back to back at line rate; some bursts of two ECUs
  interleave their fragments, and some have an event between fragments;
- SOME/IP-TP messages segmented into 2 to 4 segments (1392 bytes each but
  the last), with events between segments now and then;
- a few frames that are neither: gPTP sync messages, an ARP exchange.

vehicle_network.json describes it (frames, datagrams, messages) for tests
and the demo. Deterministic: a fixed seed and fixed start time, so running
the script again rewrites the same bytes. When tshark is installed, the
script checks that it reassembles every fragmented datagram and every
SOME/IP-TP message.

Run with Debian's /usr/bin/python3 (python3-scapy).
"""
import json
import os
import random
import subprocess
import sys

from scapy.all import ARP, IP, UDP, Ether, Raw, conf, fragment, load_contrib, wrpcap

load_contrib("automotive.someip")
from scapy.contrib.automotive.someip import SOMEIP  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "examples", "data")
NAME = "vehicle_network"
SEED = 16
START = 1700000000.0  # 2023-11-14 22:13:20 UTC
DURATION = 3.0
SOMEIP_PORT = 30509
MTU_FRAGMENT = 1480  # IPv4 payload per fragment at a 1500-byte MTU
TP_SEGMENT = 1392  # SOME/IP-TP payload per segment, a multiple of 16
GPTP = 0x88F7

ECUS = {
    "gateway": ("02:00:5e:10:00:01", "10.16.0.1"),
    "adas": ("02:00:5e:10:00:02", "10.16.0.2"),
    "camera": ("02:00:5e:10:00:03", "10.16.0.3"),
    "head_unit": ("02:00:5e:10:00:04", "10.16.0.4"),
}

rng = random.Random(SEED)


def payload(n):
    return bytes(rng.getrandbits(8) for _ in range(n))


def eth(src, dst):
    return Ether(src=ECUS[src][0], dst=ECUS[dst][0])


def wire_time(frame):
    """Seconds one frame takes at 1 Gbit/s, preamble and gap included."""
    return (max(len(frame), 60) + 4 + 20) * 8 / 1e9


def someip(service, event, session, data, msg_type=0x02):
    # An event identifier is the event bit and 15 bits of event number.
    return SOMEIP(srv_id=service, sub_id=event >> 15, event_id=event & 0x7FFF, client_id=0, session_id=session,
                  iface_ver=1, msg_type=msg_type) / Raw(data)


def event(src, dst, service, event_id, session, size):
    ip = IP(src=ECUS[src][1], dst=ECUS[dst][1], id=rng.randrange(0x10000), flags="DF")
    return eth(src, dst) / ip / UDP(sport=SOMEIP_PORT, dport=SOMEIP_PORT) / someip(service, event_id, session, payload(size))


def fragmented_datagram(src, dst, size):
    """The fragments of one UDP datagram of `size` payload bytes."""
    ip = IP(src=ECUS[src][1], dst=ECUS[dst][1], id=rng.randrange(0x10000))
    datagram = ip / UDP(sport=42000, dport=42001) / Raw(payload(size))
    return [eth(src, dst) / f for f in fragment(datagram, fragsize=MTU_FRAGMENT)]


def tp_message(src, dst, service, session, size):
    """The segments of one SOME/IP-TP notification of `size` bytes."""
    data = payload(size)
    segments = []
    for offset in range(0, size, TP_SEGMENT):
        part = data[offset:offset + TP_SEGMENT]
        message = someip(service, 0x8010, session, part, msg_type=0x22)
        message.offset = offset // 16
        message.more_seg = 1 if offset + TP_SEGMENT < size else 0
        ip = IP(src=ECUS[src][1], dst=ECUS[dst][1], id=rng.randrange(0x10000), flags="DF")
        segments.append(eth(src, dst) / ip / UDP(sport=SOMEIP_PORT, dport=SOMEIP_PORT) / message)
    return segments


def gptp_sync(sequence):
    # A gPTP Sync message: transport-specific 1, message type 0, version 2.
    body = bytes([0x10, 0x02, 0x00, 0x2C]) + bytes(26) + sequence.to_bytes(2, "big") + bytes([0x00, 0xFD]) + bytes(10)
    return Ether(src=ECUS["gateway"][0], dst="01:80:c2:00:00:0e", type=GPTP) / Raw(body)


def arp_exchange():
    who = Ether(src=ECUS["head_unit"][0], dst="ff:ff:ff:ff:ff:ff") / ARP(
        op=1, hwsrc=ECUS["head_unit"][0], psrc=ECUS["head_unit"][1], pdst=ECUS["camera"][1])
    answer = Ether(src=ECUS["camera"][0], dst=ECUS["head_unit"][0]) / ARP(
        op=2, hwsrc=ECUS["camera"][0], psrc=ECUS["camera"][1], hwdst=ECUS["head_unit"][0], pdst=ECUS["head_unit"][1])
    return [who, answer]


def schedule():
    """(time, order, [frames sent back to back]) of everything on the segment."""
    bursts = []

    def periodic(period, first, make):
        t, n = first, 0
        while t < DURATION:
            bursts.append((t + rng.uniform(-0.0002, 0.0002), [make(n)]))
            t += period
            n += 1

    periodic(0.025, 0.0013, lambda n: event("adas", "gateway", 0x1101, 0x8001, n + 1, 24))
    periodic(0.050, 0.0071, lambda n: event("gateway", "head_unit", 0x1102, 0x8002, n + 1, 64))
    periodic(0.100, 0.0154, lambda n: event("head_unit", "gateway", 0x1103, 0x8003, n + 1, 120))
    periodic(0.125, 0.0002, gptp_sync)
    bursts.append((1.2345, arp_exchange()))

    datagrams = []
    messages = []
    # Fragmented datagrams: one alone, then pairs of ECUs whose fragments
    # interleave, then one with an event between its fragments.
    # Sizes give 2, 4, 2, 3 and 2 fragments; the interleaved partners 2 and 3.
    for k, (t, size) in enumerate(zip([0.21, 0.83, 1.47, 2.09, 2.66], [1700, 4600, 2900, 3000, 1600])):
        a = fragmented_datagram("camera", "adas", size)
        datagrams.append(len(a))
        if k % 2 == 1:
            b = fragmented_datagram("adas", "gateway", [1600, 3100][k // 2])
            datagrams.append(len(b))
            mixed = []
            for i in range(max(len(a), len(b))):
                mixed += a[i:i + 1] + b[i:i + 1]
            bursts.append((t, mixed))
        elif k == 4:
            bursts.append((t, a[:1] + [event("gateway", "head_unit", 0x1104, 0x8004, 1, 16)] + a[1:]))
        else:
            bursts.append((t, a))
    # SOME/IP-TP messages.
    # 2, 3, 4 and 2 segments.
    for k, (t, size) in enumerate(zip([0.41, 1.05, 1.72, 2.38], [1500, 2800, 4500, 2000])):
        segments = tp_message("head_unit", "gateway", 0x2201, k + 1, size)
        messages.append(len(segments))
        if k == 2:
            segments = segments[:1] + [event("adas", "gateway", 0x1105, 0x8005, 1, 8)] + segments[1:]
        bursts.append((t, segments))
    return bursts, datagrams, messages


def frames_in_time(bursts):
    """Frames with timestamps: a burst goes out at line rate, and nothing
    overlaps what the segment is still sending."""
    packets = []
    busy_until = 0.0
    for t, frames in sorted(bursts, key=lambda b: b[0]):
        t = max(t, busy_until)
        for f in frames:
            f.time = START + round(t, 6)
            packets.append(f)
            t += wire_time(bytes(f))
        busy_until = t
    return packets


def tshark_check(path, datagrams, messages):
    """Every datagram and message reassembled, nothing malformed."""
    def fields(*args):
        return subprocess.run(["tshark", "-r", path, "-T", "fields", *args], check=True, capture_output=True,
                              text=True).stdout.splitlines()

    ip = [line for line in fields("-o", "ip.defragment:TRUE", "-e", "ip.reassembled_in", "-e", "ip.fragment.count")
          if line.split("\t")[-1]]
    if len(ip) != len(datagrams):
        sys.exit("tshark reassembles %d datagrams, the script built %d" % (len(ip), len(datagrams)))
    tp = [line for line in fields("-d", "udp.port==%d,someip" % SOMEIP_PORT, "-o", "someip.reassemble_tp:TRUE",
                                  "-e", "someip.tp.fragment.count") if line]
    if len(tp) != len(messages):
        sys.exit("tshark reassembles %d SOME/IP-TP messages, the script built %d" % (len(tp), len(messages)))
    bad = fields("-d", "udp.port==%d,someip" % SOMEIP_PORT, "-Y", "_ws.malformed || _ws.expert.severity >= error",
                 "-e", "frame.number")
    if bad:
        sys.exit("tshark finds malformed frames: %s" % ", ".join(bad))


def main():
    conf.verb = 0
    os.makedirs(OUT, exist_ok=True)
    bursts, datagrams, messages = schedule()
    packets = frames_in_time(bursts)
    path = os.path.join(OUT, NAME + ".pcap")
    wrpcap(path, packets)
    description = {
        "file": NAME + ".pcap",
        "frames": len(packets),
        "first": "%.6f" % packets[0].time,
        "last": "%.6f" % packets[-1].time,
        "someip_port": SOMEIP_PORT,
        "fragmented_datagrams": len(datagrams),
        "fragments": sum(datagrams),
        "someip_tp_messages": len(messages),
        "someip_tp_segments": sum(messages),
    }
    with open(os.path.join(OUT, NAME + ".json"), "w") as f:
        json.dump(description, f, indent=1)
        f.write("\n")
    try:
        tshark_check(path, datagrams, messages)
        checked = ", tshark reassembles all of them"
    except FileNotFoundError:
        checked = " (tshark not installed: not checked)"
    print("%s: %d frames over %.3f s, %d bytes; %d fragmented datagrams, %d SOME/IP-TP messages%s"
          % (path, len(packets), float(packets[-1].time - packets[0].time), os.path.getsize(path),
             len(datagrams), len(messages), checked))


if __name__ == "__main__":
    main()
