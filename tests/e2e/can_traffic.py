"""Generated candump logs, and the same frames as SocketCAN pcaps: every
frame form the CAN player reads, with the frame each line must become on
the bus (or None: the player skips it)."""
import struct
from dataclasses import dataclass
from typing import Optional

from hypothesis import strategies as st

FD_LENGTHS = [0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64]
# Error frames a capture may have logged: no controller sends one.
ERROR_FRAMES = ["20000080#0000000000000000", "20000004#0000080000000000"]
# Keeps a run to a few hundred milliseconds of bus time.
MAX_SPAN_US = 400_000


@dataclass(frozen=True)
class CanLine:
    stamp_us: int
    text: str  # the frame part of the line: ID#DATA, ID##FDATA, ID#R<len>
    # (identifier, extended, remote, fd, brs, dlc, data hex) as a reader of
    # the recording sees it; None for a frame never played. Not ESI: the
    # sending controller's own error state sets it on the bus.
    on_bus: Optional[tuple]

    def line(self):
        sign = "-" if self.stamp_us < 0 else ""
        whole, frac = divmod(abs(self.stamp_us), 1_000_000)
        return "(%s%d.%06d) can0 %s" % (sign, whole, frac, self.text)


def _identifier(draw):
    extended = draw(st.booleans())
    ident = draw(st.integers(0, 0x1FFFFFFF if extended else 0x7FF))
    return ident, extended, ("%08X" if extended else "%03X") % ident


@st.composite
def can_frame(draw):
    """(frame text, on-bus tuple) of one line's frame."""
    kind = draw(st.sampled_from(["classic", "classic", "fd", "fd", "remote", "raw_dlc", "error"]))
    if kind == "error":
        return draw(st.sampled_from(ERROR_FRAMES)), None
    ident, extended, id_text = _identifier(draw)
    if kind == "remote":
        length = draw(st.integers(0, 8))
        return "%s#R%d" % (id_text, length), (ident, extended, True, False, False, length, "")
    if kind == "fd":
        data = draw(st.binary(min_size=0, max_size=64).map(lambda b: b[: max(n for n in FD_LENGTHS if n <= len(b))]))
        flags = draw(st.integers(0, 3))
        return ("%s##%X%s" % (id_text, flags, data.hex().upper()),
                (ident, extended, False, True, bool(flags & 1), len(data), data.hex()))
    if kind == "raw_dlc":
        # Eight bytes sent with DLC 8 whatever raw DLC the line gives.
        data = draw(st.binary(min_size=8, max_size=8))
        raw = draw(st.sampled_from("9ABCDEFabcdef"))
        return ("%s#%s_%s" % (id_text, data.hex().upper(), raw),
                (ident, extended, False, False, False, 8, data.hex()))
    data = draw(st.binary(min_size=0, max_size=8))
    return "%s#%s" % (id_text, data.hex().upper()), (ident, extended, False, False, False, len(data), data.hex())


# Bursts (equal stamps), short and long gaps, a step backwards.
GAP_US = st.one_of(st.just(0), st.integers(1, 300), st.integers(300, 5_000), st.integers(20_000, 120_000),
                   st.integers(-30_000, -1))


@st.composite
def candump_log(draw, max_frames=80):
    """A list of CanLine."""
    start = draw(st.sampled_from([0, 1_000_000, 1_700_000_000_000_000, -150_000]))
    # Drawn apart from the frames: list lengths alone stay small at first;
    # a single frame is among the fixed examples.
    count = draw(st.integers(4, max_frames))
    frames = draw(st.lists(st.tuples(can_frame(), GAP_US), min_size=count, max_size=count))
    # Frames stamped backwards make the replay report them late, which
    # widens the timing check: half the logs keep to forward time.
    backwards = draw(st.booleans())
    lines = []
    stamp = start
    for i, ((text, on_bus), gap) in enumerate(frames):
        if i > 0:
            gap = gap if backwards else abs(gap)
            if stamp + gap - start > MAX_SPAN_US:
                gap %= 1000
            stamp += gap
        direction = draw(st.sampled_from(["", " R", " T"]))
        lines.append(CanLine(stamp, text + direction, on_bus))
    return lines


CAN_EFF, CAN_RTR, CAN_ERR = 0x80000000, 0x40000000, 0x20000000
CANFD_BRS, CANFD_FDF = 0x01, 0x04


def socketcan_packet(text, fdf_flag=True):
    """A candump frame text (direction included) as Linux's can_frame or
    canfd_frame: the identifier word big-endian, as in a pcap of link type
    227; a transmitted frame marked 0x01 in the first reserved byte; the raw
    DLC of an `_X` frame in the last one. `fdf_flag` false leaves an FD
    frame known by its size alone, as older kernels wrote it."""
    frame, _, direction = text.partition(" ")
    id_text, _, rest = frame.partition("#")
    ident = int(id_text, 16)
    word = ident if ident & CAN_ERR else ident | (CAN_EFF if len(id_text) == 8 else 0)
    mark = 0x01 if direction == "T" else 0
    if rest.startswith("#"):
        flags, data = int(rest[1], 16), bytes.fromhex(rest[2:])
        flags |= CANFD_FDF if fdf_flag else 0
        return word.to_bytes(4, "big") + bytes([len(data), flags, mark, 0]) + data.ljust(64, b"\0")
    if rest.startswith("R"):
        return (word | CAN_RTR).to_bytes(4, "big") + bytes([int(rest[1:] or "0"), 0, mark, 0]) + bytes(8)
    data, _, raw = rest.partition("_")
    data = bytes.fromhex(data)
    return word.to_bytes(4, "big") + bytes([len(data), 0, mark, int(raw or "0", 16)]) + data.ljust(8, b"\0")


def socketcan_pcap(lines, nanosecond=False, fdf_flags=()):
    """The lines as a pcap of link type 227; the FD frames at the indexes in
    `fdf_flags` lack the FD flag."""
    out = struct.pack("<IHHiIII", 0xA1B23C4D if nanosecond else 0xA1B2C3D4, 2, 4, 0, 0, 65535, 227)
    for i, line in enumerate(lines):
        seconds, rest = divmod(line.stamp_us, 1_000_000)  # floor: a negative time keeps a positive fraction
        data = socketcan_packet(line.text, i not in fdf_flags)
        out += struct.pack("<iIII", seconds, rest * 1000 if nanosecond else rest, len(data), len(data)) + data
    return out


def socketcan_pcapng(lines, nanosecond=False, fdf_flags=()):
    """The lines as a pcapng of one SocketCAN interface (its time
    resolution micro- or nanoseconds); stamps from the epoch on only."""

    def block(kind, body):
        body += bytes(-len(body) % 4)
        return struct.pack("<II", kind, len(body) + 12) + body + struct.pack("<I", len(body) + 12)

    out = block(0x0A0D0D0A, struct.pack("<IHHq", 0x1A2B3C4D, 1, 0, -1))
    # if_tsresol (9), then the end of the options.
    out += block(1, struct.pack("<HHI", 227, 0, 65535) + struct.pack("<HHB3x", 9, 1, 9 if nanosecond else 6) +
                 struct.pack("<HH", 0, 0))
    for i, line in enumerate(lines):
        stamp = line.stamp_us * (1000 if nanosecond else 1)
        data = socketcan_packet(line.text, i not in fdf_flags)
        out += block(6, struct.pack("<IIIII", 0, stamp >> 32, stamp & 0xFFFFFFFF, len(data), len(data)) + data)
    return out
