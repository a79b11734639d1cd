#!/usr/bin/env python3
"""Writes examples/data/can_replay_input.log, the CAN log that
examples/diagrams/can_replay_and_record.json replays: candump text, 200
frames over two seconds, a mix of standard and extended identifiers,
classic and FD frames (with and without the bit-rate switch) and remote
requests. The same seed gives the same file.

    /usr/bin/python3 scripts/make_can_replay_example.py [OUTPUT]
"""
import os
import random
import sys

FD_LENGTHS = [0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64]


def frame_line(rng, index, seconds):
    extended = rng.random() < 0.3
    ident = rng.randrange(0x20000000) if extended else rng.randrange(0x800)
    ident_text = "%08X" % ident if extended else "%03X" % ident
    kind = rng.random()
    if kind < 0.1:
        body = "%s#R%d" % (ident_text, rng.randrange(9))
    elif kind < 0.45:
        length = rng.choice(FD_LENGTHS)
        flags = 1 if rng.random() < 0.6 else 0
        data = bytes(rng.randrange(256) for _ in range(length))
        body = "%s##%X%s" % (ident_text, flags, data.hex().upper())
    else:
        data = bytes(rng.randrange(256) for _ in range(rng.randrange(9)))
        body = "%s#%s" % (ident_text, data.hex().upper())
    return "(%.6f) can0 %s" % (seconds, body)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "examples", "data", "can_replay_input.log")
    rng = random.Random(13)
    start = 1700000000.0
    lines = []
    t = start
    for i in range(200):
        lines.append(frame_line(rng, i, t))
        t += rng.choice([0.002, 0.005, 0.01, 0.02])
    with open(output, "w", encoding="ascii") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
