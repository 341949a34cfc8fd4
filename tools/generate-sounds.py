#!/usr/bin/env python3
"""Synthesises the app's three feedback sounds as 16-bit mono WAV files.

    tools/generate-sounds.py [output folder]   (default: Zantoc/Resources/sounds)

"Tink" (a recording starts) is a short bright bell, "Pop" (a recording ends) a quick falling blip, "Basso" (an
error) a low buzzing tone. The output is deterministic, so regenerating changes nothing unless this script changes.
"""
import math
import os
import struct
import sys
import wave

RATE = 44100
PEAK = 0.7 * 32767


def envelope(t, attack, decay):
    rise = min(1.0, t / attack) if attack > 0 else 1.0
    return rise * math.exp(-t / decay)


def tink(t):
    base = 3136.0
    partials = ((1.0, 0.6, 0.05), (2.0, 0.25, 0.03), (3.01, 0.12, 0.02))
    return sum(a * envelope(t, 0.002, d) * math.sin(2 * math.pi * base * r * t) for r, a, d in partials)


def pop_factory():
    phase = [0.0]

    def pop(t):
        freq = 250.0 + 650.0 * math.exp(-t / 0.025)
        phase[0] += 2 * math.pi * freq / RATE
        return envelope(t, 0.001, 0.022) * math.sin(phase[0])

    return pop


def basso(t):
    base = 98.0
    tone = sum(math.sin(2 * math.pi * base * n * t) / n for n in range(1, 9))
    return envelope(t, 0.006, 0.2) * tone


def render(path, voice, seconds):
    samples = [voice(i / RATE) for i in range(int(seconds * RATE))]
    scale = PEAK / max(abs(s) for s in samples)
    # A short fade at the end avoids a click when the last sample is not zero.
    fade = int(0.005 * RATE)
    for i in range(fade):
        samples[-1 - i] *= i / fade
    frames = b"".join(struct.pack("<h", int(round(s * scale))) for s in samples)
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(frames)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "Zantoc", "Resources", "sounds")
    os.makedirs(folder, exist_ok=True)
    render(os.path.join(folder, "Tink.wav"), tink, 0.25)
    render(os.path.join(folder, "Pop.wav"), pop_factory(), 0.12)
    render(os.path.join(folder, "Basso.wav"), basso, 0.5)


if __name__ == "__main__":
    main()
