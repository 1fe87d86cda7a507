#!/usr/bin/env python3
"""Writes the two hi-hat impulse sets of the modal hi-hat voices.

Every file is 16-bit stereo PCM at 44100 Hz laid out as RIFF header, a 28-byte
"JUNK" chunk, a 16-byte "fmt " chunk and the "data" chunk. Set 1 holds five
files of 170100 frames, set 2 six of 264600 frames. The sounds are built here:
banks of detuned square oscillators with band-passed noise for the hats,
inharmonic decaying partials for the acoustic ones, a click and a noise tick.
Each file has its own fixed seed, so the output is the same on every run.

Usage: make_impulse_sets.py OUTPUT_FOLDER [FILE_NAME ...]
"""

import math
import random
import struct
import sys
from pathlib import Path

RATE = 44100
SET1_FRAMES = 170100
SET2_FRAMES = 264600
PEAK = 0.97
SILENCE = 1.0e-5  # relative envelope level below which a voice of a file stops
SQUARE_RATIOS = (1.0, 1.304, 1.466, 1.787, 1.932, 2.536)


class Biquad:
    """RBJ band-pass (0 dB peak) or high-pass section."""

    def __init__(self, kind, frequency, q):
        w0 = 2.0 * math.pi * frequency / RATE
        alpha = math.sin(w0) / (2.0 * q)
        cw = math.cos(w0)
        if kind == "band":
            b = (alpha, 0.0, -alpha)
        else:
            b = ((1.0 + cw) / 2.0, -(1.0 + cw), (1.0 + cw) / 2.0)
        a0 = 1.0 + alpha
        self.b0, self.b1, self.b2 = (x / a0 for x in b)
        self.a1, self.a2 = -2.0 * cw / a0, (1.0 - alpha) / a0
        self.x1 = self.x2 = self.y1 = self.y2 = 0.0

    def __call__(self, x):
        y = self.b0 * x + self.b1 * self.x1 + self.b2 * self.x2 - self.a1 * self.y1 - self.a2 * self.y2
        self.x2, self.x1, self.y2, self.y1 = self.x1, x, self.y1, y
        return y


def decay_frames(tau_seconds):
    """Frames until exp(-t / tau) falls below SILENCE."""
    return int(math.ceil(-math.log(SILENCE) * tau_seconds * RATE))


def square_bank(frames, rng, base, band, q, noise_share, tau, attack_tau=0.0008):
    """Six detuned squares plus white noise, band-passed twice and high-passed,
    under a fast attack and an exponential decay."""
    phases = [rng.random() for _ in SQUARE_RATIOS]
    steps = [r * base * rng.uniform(0.995, 1.005) / RATE for r in SQUARE_RATIOS]
    bp1, bp2 = Biquad("band", band, q), Biquad("band", band * 1.4, q)
    hp = Biquad("high", 3000.0, 0.707)
    out = [0.0] * frames
    live = min(frames, decay_frames(tau))
    k = math.exp(-1.0 / (tau * RATE))
    ka = math.exp(-1.0 / (attack_tau * RATE))
    env, rise = 1.0, 1.0
    for i in range(live):
        s = 0.0
        for j in range(6):
            p = phases[j] + steps[j]
            p -= int(p)
            phases[j] = p
            s += 1.0 if p < 0.5 else -1.0
        x = (1.0 - noise_share) * s / 6.0 + noise_share * (2.0 * rng.random() - 1.0)
        y = hp(bp1(x) + 0.6 * bp2(x))
        out[i] = y * env * (1.0 - rise)
        env *= k
        rise *= ka
    return out


def modal_partials(frames, rng, partials, stick_tau, stick_band):
    """Inharmonic decaying sines (frequency, level, tau) and a short band-passed
    noise strike."""
    state = []
    for f, level, tau in partials:
        f *= rng.uniform(0.998, 1.002)
        w = 2.0 * math.pi * f / RATE
        state.append([math.sin(rng.random() * 2.0 * math.pi), 2.0 * math.cos(w), level, math.exp(-1.0 / (tau * RATE)),
                      decay_frames(tau), w])
    out = [0.0] * frames
    for s0, c, level, k, live, w in state:
        phase = math.asin(s0)
        prev, cur = math.sin(phase - w), math.sin(phase)
        env = level
        for i in range(min(frames, live)):
            out[i] += cur * env
            prev, cur = cur, c * cur - prev
            env *= k
    bp = Biquad("band", stick_band, 1.2)
    k = math.exp(-1.0 / (stick_tau * RATE))
    env = 1.0
    for i in range(min(frames, decay_frames(stick_tau))):
        out[i] += 0.6 * bp(2.0 * rng.random() - 1.0) * env
        env *= k
    return out


def click(frames, rng):
    """A few-sample click with a 1 ms ringing tail."""
    out = [0.0] * frames
    for i, v in enumerate((1.0, -0.75, 0.45, -0.2)):
        out[i] = v
    hp = Biquad("band", 6000.0 * rng.uniform(0.98, 1.02), 0.9)
    k = math.exp(-1.0 / (0.001 * RATE))
    env = 0.3
    for i in range(decay_frames(0.001)):
        out[i] += hp(2.0 * rng.random() - 1.0) * env
        env *= k
    return out


def noise_tick(frames, rng):
    """About 15 ms of high-passed white noise with a sharp start."""
    hp1, hp2 = Biquad("high", 7000.0, 0.707), Biquad("high", 7000.0, 0.707)
    out = [0.0] * frames
    k = math.exp(-1.0 / (0.004 * RATE))
    env = 1.0
    for i in range(decay_frames(0.004)):
        out[i] = hp2(hp1(2.0 * rng.random() - 1.0)) * env
        env *= k
    return out


def hat(base, band, q, noise_share, tau):
    return lambda frames, rng: square_bank(frames, rng, base, band, q, noise_share, tau)


def acoustic(frames, rng):
    partials = [(f, l, t) for f, l, t in ((3170, 0.5, 0.30), (4420, 0.7, 0.26), (5230, 0.6, 0.22), (6710, 0.8, 0.20),
                                         (7390, 0.5, 0.17), (8860, 0.6, 0.15), (9930, 0.4, 0.12), (11270, 0.4, 0.10),
                                         (12810, 0.3, 0.08), (14350, 0.25, 0.06))]
    return modal_partials(frames, rng, partials, 0.012, 8000.0)


def fingercymbal(frames, rng):
    partials = ((2612, 1.0, 0.80), (2640, 0.6, 0.75), (6431, 0.7, 0.60), (9904, 0.45, 0.45), (13118, 0.3, 0.30))
    return modal_partials(frames, rng, partials, 0.002, 5000.0)


# (file name, frames, seed, sound); the order within each set is the crossfade order.
FILES = (
    ("hihat1_1.wav", SET1_FRAMES, 101, hat(540.0, 8000.0, 1.0, 0.25, 0.045)),
    ("hihat1_2.wav", SET1_FRAMES, 102, hat(400.0, 7000.0, 0.9, 0.40, 0.080)),
    ("hihat1_3.wav", SET1_FRAMES, 103, hat(620.0, 9500.0, 1.1, 0.30, 0.150)),
    ("hihat1_4.wav", SET1_FRAMES, 104, hat(330.0, 6000.0, 0.8, 0.50, 0.300)),
    ("hihat1_5.wav", SET1_FRAMES, 105, hat(700.0, 11000.0, 1.2, 0.35, 0.500)),
    ("hihat2_808.wav", SET2_FRAMES, 201, hat(540.0, 7500.0, 1.0, 0.10, 0.060)),
    ("hihat2_909.wav", SET2_FRAMES, 202, hat(480.0, 9000.0, 0.8, 0.70, 0.120)),
    ("hihat2_acoustic.wav", SET2_FRAMES, 203, acoustic),
    ("hihat2_fingercymbal.wav", SET2_FRAMES, 204, fingercymbal),
    ("hihat2_impulse.wav", SET2_FRAMES, 205, click),
    ("hihat2_trap.wav", SET2_FRAMES, 206, noise_tick),
)


def to_pcm(samples, scale):
    return [max(-32767, min(32767, int(round(x * scale)))) for x in samples]


def wav_bytes(left, right):
    frames = len(left)
    data = bytearray(frames * 4)
    struct.pack_into("<%dh" % (2 * frames), data, 0, *[v for pair in zip(left, right) for v in pair])
    junk = b"JUNK" + struct.pack("<I", 28) + bytes(28)
    fmt = b"fmt " + struct.pack("<IHHIIHH", 16, 1, 2, RATE, RATE * 4, 4, 16)
    body = b"WAVE" + junk + fmt + b"data" + struct.pack("<I", len(data)) + bytes(data)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def make(frames, seed, sound):
    left = sound(frames, random.Random(seed))
    right = sound(frames, random.Random(seed + 1000))
    peak = max(max(abs(x) for x in left), max(abs(x) for x in right))
    scale = PEAK * 32767.0 / peak
    return wav_bytes(to_pcm(left, scale), to_pcm(right, scale))


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    folder = Path(argv[1])
    wanted = set(argv[2:])
    folder.mkdir(parents=True, exist_ok=True)
    for name, frames, seed, sound in FILES:
        if wanted and name not in wanted:
            continue
        (folder / name).write_bytes(make(frames, seed, sound))
        print(name)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
