#!/usr/bin/env python3
"""Writes the three default sounds of a working folder into assets/sounds:
short sine chimes, 16-bit mono 22050 Hz. Run by hand when they change."""
import math, os, struct, wave

RATE = 22050
HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "assets", "sounds")

def chime(notes):
    frames = bytearray()
    for freq, ms in notes:
        n = RATE * ms // 1000
        for i in range(n):
            envelope = min(1.0, i / 200) * math.exp(-3.0 * i / n)
            sample = 0.45 * envelope * (math.sin(2 * math.pi * freq * i / RATE)
                                        + 0.3 * math.sin(4 * math.pi * freq * i / RATE))
            frames += struct.pack("<h", int(max(-1.0, min(1.0, sample)) * 32767))
    return bytes(frames)

SOUNDS = {
    "newmsg.wav": [(784, 140), (1047, 260)],   # rising: something arrived
    "msgout.wav": [(1047, 110), (1319, 200)],  # bright: delivered
    "msgfail.wav": [(392, 180), (311, 320)],   # falling: not delivered
}

for name, notes in SOUNDS.items():
    with wave.open(os.path.join(HERE, name), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(chime(notes))
