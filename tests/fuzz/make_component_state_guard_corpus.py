#!/usr/bin/env python3
"""Writes the seeds of the ComponentStateGuardFuzz target into
tests/fuzz/corpus/component_state_guard/: a chunk-size byte, then a component
state (a song, with or without the framework's tail, or with a forged one).
Deterministic; uses only struct.

    python3 tests/fuzz/make_component_state_guard_corpus.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "component_state_guard")
NAME = b"JUCEPrivateData"
SONG = b"QUAR" + bytes(range(40))


def tail(private_size, private=b""):
    return bytes(8) + private + struct.pack("<q", private_size) + NAME


SEEDS = {
    "song_only.bin": (7, SONG),
    "song_with_empty_tail.bin": (200, SONG + tail(0)),
    "forged_size.bin": (3, SONG + tail(100)),
    "negative_size.bin": (64, SONG + tail(-16)),
    "tail_alone.bin": (1, tail(0)),
    "utf8_end.bin": (9, SONG + b"\xf0"),
}

os.makedirs(OUT, exist_ok=True)
for name, (chunk, state) in SEEDS.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(bytes([chunk]) + state)
