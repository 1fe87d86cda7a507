#!/usr/bin/env python3
"""Checks read_midi.py against files built byte by byte here, so the reader
the export tests trust is itself known to read what the format says."""

import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import read_midi  # noqa: E402


def chunk(kind, body):
    return kind + struct.pack(">I", len(body)) + body


def header(midi_format, tracks, ppq):
    return chunk(b"MThd", struct.pack(">HHH", midi_format, tracks, ppq))


END = b"\x00\xff\x2f\x00"


class ReadMidiTest(unittest.TestCase):
    def test_reads_notes_tempo_running_status_and_long_deltas(self):
        track = (b"\x00\xff\x51\x03\x07\xa1\x20"   # tempo 500000 at 0
                 b"\x00\x99\x24\x7f"               # note on ch 10, 36, 127 at 0
                 b"\x3c\x89\x24\x00"               # note off at 60
                 b"\x81\x00\x99\x25\x3f"           # delta 128: note on 37, 63 at 188
                 b"\x3c\x25\x00"                   # running status: note on 37 vel 0 at 248
                 + END)
        result = read_midi.read_midi(header(1, 1, 480) + chunk(b"MTrk", track))
        self.assertEqual(result["format"], 1)
        self.assertEqual(result["ppq"], 480)
        self.assertEqual(result["tracks"], [[
            {"tick": 0, "kind": "tempo", "usPerQuarter": 500000},
            {"tick": 0, "kind": "note_on", "channel": 10, "note": 36, "velocity": 127},
            {"tick": 60, "kind": "note_off", "channel": 10, "note": 36, "velocity": 0},
            {"tick": 188, "kind": "note_on", "channel": 10, "note": 37, "velocity": 63},
            {"tick": 248, "kind": "note_on", "channel": 10, "note": 37, "velocity": 0},
            {"tick": 248, "kind": "end_of_track"},
        ]])

    def test_refuses_files_that_are_not_well_formed(self):
        good_track = chunk(b"MTrk", b"\x00\x99\x24\x7f" + END)
        cases = {
            "not a MIDI file": b"RIFF" + header(1, 1, 480)[4:] + good_track,
            "more tracks announced than held": header(1, 2, 480) + good_track,
            "truncated track": header(1, 1, 480) + good_track[:-3],
            "no end of track": header(1, 1, 480) + chunk(b"MTrk", b"\x00\x99\x24\x7f"),
            "data byte without status": header(1, 1, 480) + chunk(b"MTrk", b"\x00\x24\x7f" + END),
            "SMPTE division": header(1, 1, 0xE728) + good_track,
        }
        for name, data in cases.items():
            with self.subTest(name):
                with self.assertRaises(read_midi.MidiError):
                    read_midi.read_midi(data)


if __name__ == "__main__":
    unittest.main()
