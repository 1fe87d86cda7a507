#!/usr/bin/env python3
"""Reads a standard MIDI file and prints what it holds as JSON, so tests can
check a written file with a reader that shares no code with the writer.

Usage: read_midi.py FILE...

Prints a JSON array with one object per file, in order:
{"format": f, "ppq": ticks per quarter note, "tracks": [[event, ...], ...]}
where each event has its absolute "tick" and a "kind": "note_on" or
"note_off" (with "channel" 1..16, "note", "velocity"), "tempo" (with
"usPerQuarter"), "end_of_track", "meta" (with "type"), "sysex" or
"channel_message" (with "status"). Exits 1 with a message on stderr when the
file is not a well-formed MIDI file.
"""

import json
import struct
import sys


class MidiError(Exception):
    pass


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def left(self):
        return len(self.data) - self.pos

    def take(self, count):
        if count < 0 or self.left() < count:
            raise MidiError("truncated at byte %d" % self.pos)
        chunk = self.data[self.pos:self.pos + count]
        self.pos += count
        return chunk

    def byte(self):
        return self.take(1)[0]

    def variable_length(self):
        value = 0
        for _ in range(4):
            b = self.byte()
            value = (value << 7) | (b & 0x7F)
            if not b & 0x80:
                return value
        raise MidiError("variable-length number longer than 4 bytes")


DATA_BYTES = {0x80: 2, 0x90: 2, 0xA0: 2, 0xB0: 2, 0xC0: 1, 0xD0: 1, 0xE0: 2}


def read_track(body):
    r = Reader(body)
    tick = 0
    status = None
    events = []
    while r.left() > 0:
        tick += r.variable_length()
        first = r.byte()
        if first == 0xFF:
            meta_type = r.byte()
            payload = r.take(r.variable_length())
            if meta_type == 0x51:
                if len(payload) != 3:
                    raise MidiError("tempo event of %d bytes" % len(payload))
                events.append({"tick": tick, "kind": "tempo",
                               "usPerQuarter": (payload[0] << 16) | (payload[1] << 8) | payload[2]})
            elif meta_type == 0x2F:
                events.append({"tick": tick, "kind": "end_of_track"})
                if r.left() != 0:
                    raise MidiError("events after the end of the track")
            else:
                events.append({"tick": tick, "kind": "meta", "type": meta_type})
            continue
        if first in (0xF0, 0xF7):
            r.take(r.variable_length())
            events.append({"tick": tick, "kind": "sysex"})
            status = None
            continue

        if first & 0x80:
            status = first
            data = []
        else:
            # Running status: the byte is the first data byte of the last status.
            if status is None:
                raise MidiError("data byte without a status at byte %d" % (r.pos - 1))
            data = [first]
        kind = status & 0xF0
        if kind not in DATA_BYTES:
            raise MidiError("unknown status 0x%02X" % status)
        while len(data) < DATA_BYTES[kind]:
            data.append(r.byte())
        if any(b & 0x80 for b in data):
            raise MidiError("data byte above 127 at byte %d" % r.pos)

        channel = (status & 0x0F) + 1
        if kind in (0x80, 0x90):
            events.append({"tick": tick, "kind": "note_on" if kind == 0x90 else "note_off",
                           "channel": channel, "note": data[0], "velocity": data[1]})
        else:
            events.append({"tick": tick, "kind": "channel_message", "status": status})
    if not events or events[-1]["kind"] != "end_of_track":
        raise MidiError("track without an end")
    return events


def read_midi(data):
    r = Reader(data)
    if r.take(4) != b"MThd":
        raise MidiError("not a MIDI file")
    header_length = struct.unpack(">I", r.take(4))[0]
    if header_length < 6:
        raise MidiError("header of %d bytes" % header_length)
    midi_format, track_count, division = struct.unpack(">HHH", r.take(6))
    r.take(header_length - 6)
    if division & 0x8000:
        raise MidiError("SMPTE time division")

    tracks = []
    while r.left() > 0:
        chunk_type = r.take(4)
        body = r.take(struct.unpack(">I", r.take(4))[0])
        if chunk_type == b"MTrk":
            tracks.append(read_track(body))
    if len(tracks) != track_count:
        raise MidiError("header names %d tracks, file holds %d" % (track_count, len(tracks)))
    return {"format": midi_format, "ppq": division, "tracks": tracks}


def main(argv):
    if len(argv) < 2:
        sys.stderr.write("usage: read_midi.py FILE...\n")
        return 2
    results = []
    for path in argv[1:]:
        try:
            with open(path, "rb") as f:
                results.append(read_midi(f.read()))
        except (OSError, MidiError) as e:
            sys.stderr.write("read_midi: %s: %s\n" % (path, e))
            return 1
    sys.stdout.write(json.dumps(results))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
