"""Recordings and inputs as independent readers see them: python-can for
candump logs, tshark (its count checked by capinfos) for pcaps."""
import json
import subprocess
from dataclasses import dataclass

import can

from bus_run import LIMIT


@dataclass(frozen=True)
class CanRecord:
    stamp_us: int
    on_bus: tuple  # as can_traffic.CanLine.on_bus gives it
    received: bool
    error: bool


def tshark_packets(run, name, *decode):
    """tshark's JSON layers of each packet of the file `name`."""
    info = subprocess.run(["capinfos", "-c", "-M", run.path(name)], capture_output=True, text=True, timeout=LIMIT)
    if info.returncode != 0:
        raise AssertionError("capinfos cannot read %s: %s%s" % (name, info.stderr, run.details()))
    shark = subprocess.run(["tshark", "-r", run.path(name), *decode, "-T", "json", "-x"], capture_output=True,
                           text=True, timeout=LIMIT)
    if shark.returncode != 0:
        raise AssertionError("tshark cannot read %s: %s%s" % (name, shark.stderr, run.details()))
    packets = [p["_source"]["layers"] for p in json.loads(shark.stdout or "[]")]
    if int(info.stdout.split()[-1]) != len(packets):
        raise AssertionError("capinfos and tshark disagree on the frame count of %s%s" % (name, run.details()))
    return packets


def epoch_us(frame):
    """tshark reads a pcap's seconds unsigned, libpcap (and the player)
    signed: the signed reading."""
    seconds, _, fraction = frame["frame.time_epoch"].partition(".")
    seconds = int(seconds)
    if seconds >= 2**31:
        seconds -= 2**32
    return seconds * 1_000_000 + int((fraction + "000000")[:6])


def read_can(run, name):
    """[CanRecord] of a candump log or SocketCAN pcap."""
    if name.endswith(".log"):
        return [CanRecord(round(m.timestamp * 1e6), (m.arbitration_id, m.is_extended_id, m.is_remote_frame, m.is_fd,
                                                     m.bitrate_switch, m.dlc,
                                                     "" if m.is_remote_frame else bytes(m.data).hex()),
                          m.is_rx, m.is_error_frame) for m in can.CanutilsLogReader(run.path(name))]
    records = []
    for layers in tshark_packets(run, name):
        raw = bytes.fromhex(layers["frame_raw"][0])
        # A canfd_frame by its size, as the kernel tells them apart; what
        # the recorder writes carries the FD flag too, for tshark.
        fd = len(raw) == 72
        if len(raw) not in (16, 72) or (name.startswith("out") and fd != ("canfd" in layers)):
            raise AssertionError("packet %s of %s is no SocketCAN frame as written%s" % (
                layers["frame"]["frame.number"], name, run.details()))
        word = int.from_bytes(raw[:4], "big")
        extended, remote, error = bool(word & 0x80000000), bool(word & 0x40000000) and not fd, bool(word & 0x20000000)
        ident, length = word & (0x1FFFFFFF if extended else 0x7FF), raw[4]
        # tshark reads the header alike (of an FD frame without the FD
        # flag it reads nothing).
        c = layers.get("canfd") or layers.get("can") or {}
        if "can.id" in c and (int(c["can.id"]), int(c["can.len"]), c["can.flags.xtd"] == "1") != (ident, length,
                                                                                                  extended):
            raise AssertionError("tshark reads packet %s of %s otherwise%s" % (layers["frame"]["frame.number"], name,
                                                                              run.details()))
        if (error and c.get("can.flags.err") != "1") or ("can.id" not in c and not error and
                                                          not (fd and name.startswith("in"))):
            raise AssertionError("tshark cannot read packet %s of %s%s" % (layers["frame"]["frame.number"], name,
                                                                          run.details()))
        # The payload from the bytes: tshark may take it for some protocol.
        data = "" if remote else raw[8:8 + length].hex()
        records.append(CanRecord(epoch_us(layers["frame"]),
                                 (ident, extended, remote, fd, fd and bool(raw[5] & 1), length, data),
                                 raw[6] & 1 == 0, error))
    return records


def read_eth(run, name, someip_port):
    """[(microseconds, frame bytes)] of an Ethernet pcap."""
    frames = []
    for layers in tshark_packets(run, name, "-d", "udp.port==%d,someip" % someip_port):
        frame = layers["frame"]
        data = bytes.fromhex(layers["frame_raw"][0])
        if int(frame["frame.cap_len"]) != int(frame["frame.len"]) or len(data) != int(frame["frame.len"]):
            raise AssertionError("recorded frame cut short: %s of %s bytes%s" % (
                frame["frame.cap_len"], frame["frame.len"], run.details()))
        frames.append((epoch_us(frame), data))
    return frames
