#!/usr/bin/env python3
"""Writes the dub-siren sample the DubSiren voice plays.

A band-limited square-ish tone whose pitch wobbles at 6.5 Hz while it sweeps
up from 520 Hz to 1240 Hz, with a short stereo ping-pong echo. 16-bit stereo
44100 Hz, 38,360 frames, plus a small INFO chunk naming the tool so the file
is exactly 153,518 bytes. Pure arithmetic, no randomness: every run writes the
same bytes.

    python3 tools/make_dub_siren.py src/resources/dubsiren/dubsiren.wav
"""

import math
import struct
import sys

RATE = 44100
FRAMES = 38360
HARMONICS = (1, 3, 5, 7, 9)


def siren_tone():
    """The dry mono siren, as floats."""
    out = []
    phase = 0.0
    for n in range(FRAMES):
        t = n / RATE
        sweep = 520.0 * (1240.0 / 520.0) ** min(1.0, t / 0.62)
        wobble = 1.0 + 0.18 * math.sin(2.0 * math.pi * 6.5 * t)
        frequency = sweep * wobble
        phase += 2.0 * math.pi * frequency / RATE
        if phase > 2.0 * math.pi:
            phase -= 2.0 * math.pi
        value = 0.0
        for k in HARMONICS:
            if k * frequency < RATE * 0.45:
                value += math.sin(k * phase) / k
        attack = min(1.0, t / 0.004)
        release = min(1.0, max(0.0, (0.60 - t) / 0.06)) if t > 0.54 else 1.0
        out.append(value * attack * release)
    return out


def with_echo(dry):
    """A ping-pong echo: left repeats after 95 ms, right after 140 ms."""
    left_delay = int(0.095 * RATE)
    right_delay = int(0.140 * RATE)
    feedback = 0.42
    left = [0.0] * FRAMES
    right = [0.0] * FRAMES
    for n in range(FRAMES):
        from_right = right[n - left_delay] if n >= left_delay else 0.0
        from_left = left[n - right_delay] if n >= right_delay else 0.0
        left[n] = dry[n] + feedback * from_right
        right[n] = 0.8 * dry[n] + feedback * from_left
    return left, right


def pcm_bytes(left, right):
    peak = max(max(abs(v) for v in left), max(abs(v) for v in right))
    scale = 0.89 * 32767.0 / peak
    frames = bytearray()
    for l, r in zip(left, right):
        frames += struct.pack('<hh', int(round(l * scale)), int(round(r * scale)))
    return bytes(frames)


def wav_file(pcm):
    fmt = struct.pack('<HHIIHH', 1, 2, RATE, RATE * 4, 4, 16)
    software = b'Quaro siren 1\x00'
    info = b'INFO' + b'ISFT' + struct.pack('<I', len(software)) + software
    chunks = (b'fmt ' + struct.pack('<I', len(fmt)) + fmt
              + b'LIST' + struct.pack('<I', len(info)) + info
              + b'data' + struct.pack('<I', len(pcm)) + pcm)
    return b'RIFF' + struct.pack('<I', 4 + len(chunks)) + b'WAVE' + chunks


def main():
    if len(sys.argv) != 2:
        sys.exit('usage: make_dub_siren.py <output.wav>')
    left, right = with_echo(siren_tone())
    data = wav_file(pcm_bytes(left, right))
    with open(sys.argv[1], 'wb') as f:
        f.write(data)
    print(f'{sys.argv[1]}: {len(data)} bytes, {FRAMES} frames')


if __name__ == '__main__':
    main()
