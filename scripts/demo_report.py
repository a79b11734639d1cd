#!/usr/bin/python3
"""Sums up one replay-and-record run of the demo: what was sent and
captured, what was lost or changed, how far each frame's time on the bus
strayed from the log's, and (Ethernet) the datagrams tshark reassembles.

  demo_report.py can  TITLE INPUT.log  RECORDED(.log|.pcap) [SUMMARY.json...]
  demo_report.py eth  TITLE INPUT.pcap RECORDED.pcap DESCRIPTION.json [SUMMARY.json...]

Exits with 1 when a frame was lost or changed, a FIFO overflowed or a
component reported an error.
"""
import json
import struct
import subprocess
import sys

import can


def tshark(path, *args):
    return subprocess.run(["tshark", "-r", path, *args], check=True, capture_output=True,
                          text=True).stdout.splitlines()


def can_frames(path):
    """(timestamp, comparable fields) of each frame of a candump log or a
    SocketCAN pcap."""
    if path.endswith(".pcap"):
        frames = []
        for line in tshark(path, "-T", "fields", "-e", "frame.time_epoch", "-e", "can.id", "-e", "can.flags.xtd",
                           "-e", "can.flags.rtr", "-e", "data.data"):
            stamp, ident, xtd, rtr, data = line.split("\t")
            frames.append((float(stamp), (int(ident), xtd == "1", rtr == "1", "" if rtr == "1" else data)))
        return frames
    return [(m.timestamp, (m.arbitration_id, m.is_extended_id, m.is_remote_frame, bytes(m.data).hex()))
            for m in can.CanutilsLogReader(path)]


def pcap_frames(path):
    """(timestamp, bytes) of each packet of a classic pcap."""
    with open(path, "rb") as f:
        b = f.read()
    endian = "<" if struct.unpack("<I", b[:4])[0] in (0xA1B2C3D4, 0xA1B23C4D) else ">"
    nano = struct.unpack(endian + "I", b[:4])[0] == 0xA1B23C4D
    frames, at = [], 24
    while at + 16 <= len(b):
        seconds, fraction, caplen, _ = struct.unpack(endian + "IIII", b[at:at + 16])
        frames.append((seconds + fraction / (1e9 if nano else 1e6), b[at + 16:at + 16 + caplen]))
        at += 16 + caplen
    return frames


def percentile(values, p):
    if not values:
        return 0.0
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def match(sent, recorded):
    """Pairs each recorded frame with the sent frame of the same content
    (in order among equal ones); returns the pairs and the unmatched."""
    waiting = {}
    for stamp, key in sent:
        waiting.setdefault(key, []).append(stamp)
    pairs, unknown = [], 0
    for stamp, key in recorded:
        if waiting.get(key):
            pairs.append((waiting[key].pop(0), stamp))
        else:
            unknown += 1
    return pairs, unknown


def timing_errors_us(pairs):
    """How far each frame went on the bus from where the file's spacing puts
    it: its bus time minus its file time, less the median of that offset
    over all frames (the replay's start)."""
    if not pairs:
        return []
    offsets = sorted(r - s for s, r in pairs)
    median = offsets[len(offsets) // 2]
    return [abs((r - s) - median) * 1e6 for s, r in pairs]


def summary_figures(paths):
    sent = captured = overflows = errors = 0
    for path in paths:
        with open(path) as f:
            s = json.load(f)
        for c in s["components"]:
            overflows += c["fifo_overflows"]
            errors += c["errors"]
            if "replay" in c:
                sent += c["replay"]["sent"]
            if c["model"] in ("CanLogRecorder", "PcapRecorder"):
                captured += c["frames"]
    return sent, captured, overflows, errors


def main():
    kind, title, source, recorded_path = sys.argv[1:5]
    rest = sys.argv[5:]
    description = None
    if kind == "eth":
        with open(rest[0]) as f:
            description = json.load(f)
        rest = rest[1:]
        sent, recorded = pcap_frames(source), pcap_frames(recorded_path)
    else:
        sent, recorded = can_frames(source), can_frames(recorded_path)
    replayed, captured, overflows, errors = summary_figures(rest)
    pairs, changed = match(sent, recorded)
    lost = len(sent) - len(pairs)
    errors_us = timing_errors_us(pairs)

    print("== %s" % title)
    print("  frames in the file      %d" % len(sent))
    print("  frames sent on the bus  %d" % replayed)
    print("  frames captured         %d (in the recording: %d)" % (captured, len(recorded)))
    print("  lost                    %d" % lost)
    print("  changed or unexpected   %d" % changed)
    print("  FIFO overflows, errors  %d, %d" % (overflows, errors))
    print("  replay timing error     p50 %.0f us, p99 %.0f us, max %.0f us"
          " (each frame on the bus vs the file's spacing)"
          % (percentile(errors_us, 50), percentile(errors_us, 99), max(errors_us, default=0)))
    if description:
        port = description["someip_port"]
        ip = [line for line in tshark(recorded_path, "-T", "fields", "-o", "ip.defragment:TRUE",
                                      "-e", "ip.reassembled_in", "-e", "ip.fragment.count") if line.split("\t")[-1]]
        tp = [line for line in tshark(recorded_path, "-T", "fields", "-d", "udp.port==%d,someip" % port,
                                      "-o", "someip.reassemble_tp:TRUE", "-e", "someip.tp.fragment.count") if line]
        print("  datagrams reassembled   %d of %d IPv4-fragmented UDP, %d of %d SOME/IP-TP (tshark)"
              % (len(ip), description["fragmented_datagrams"], len(tp), description["someip_tp_messages"]))
    bad = lost or changed or overflows or errors or captured != len(recorded)
    print("  %s" % ("NOT OK" if bad else "ok: nothing lost, nothing changed"))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
