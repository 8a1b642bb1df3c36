#!/usr/bin/env python3
"""Writes the shutter click: PCM 8-bit mono 22050 Hz, about 0.42 s.

Two short clacks (the blade opening and closing), each a burst of noise
shaped by a fast-decaying envelope with a low thump under it, then silence.
Deterministic: the noise comes from a fixed linear congruential generator.
"""
import math
import struct
import sys

RATE = 22050
SAMPLES = 9276          # 9,276 data bytes + 44-byte header = 9,320 bytes


def main(path):
    seed = 0x2545F491
    data = bytearray()
    clacks = [(0.000, 1.00, 0.012), (0.085, 0.80, 0.018)]  # start s, gain, decay s
    for n in range(SAMPLES):
        t = n / RATE
        seed = (1103515245 * seed + 12345) & 0x7FFFFFFF
        noise = (seed / 0x3FFFFFFF) - 1.0
        v = 0.0
        for start, gain, decay in clacks:
            dt = t - start
            if dt >= 0:
                env = math.exp(-dt / decay)
                v += gain * env * (0.75 * noise + 0.35 * math.sin(2 * math.pi * 180 * dt))
        v = max(-1.0, min(1.0, v))
        data.append(int(round(128 + 120 * v)))
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, RATE, RATE, 1, 8)
    header += b"data" + struct.pack("<I", len(data))
    with open(path, "wb") as f:
        f.write(header + bytes(data))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "Shutter.wav")
