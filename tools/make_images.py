#!/usr/bin/env python3
"""Writes the two device-side images carried in resources/asset.

Each image is a 16-byte header followed by 3584 payload bytes:
  0-2   "ZIV"
  3     variant byte
  4-7   data size, big-endian
  8-11  check value, big-endian (high 16 bits zero)
  12-15 CRC-32 of the payload, reflected polynomial 0xEDB88320, started at
        0x5555AAAA and not inverted at the end (so zlib.crc32 does not fit)

The payloads are stand-in filler from a fixed linear congruential generator,
so that the files are the same on every run.

Usage: tools/make_images.py [output directory]   (default resources/asset)
"""

import os
import struct
import sys

DATA_SIZE = 3584
CRC_START = 0x5555AAAA

# name, variant byte, check value, generator seed
IMAGES = [
    ("spi-generic.ziv", 0x01, 0x00004A71, 0x47454E31),
    ("spi-sst.ziv", 0x02, 0x0000B3C5, 0x53535431),
]


def crc32_table():
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table.append(c)
    return table


TABLE = crc32_table()


def crc32_update(crc, data):
    for b in data:
        crc = (crc >> 8) ^ TABLE[(crc ^ b) & 0xFF]
    return crc


def filler(seed, size):
    # Numerical Recipes constants; the high byte of each state is the least regular.
    x = seed
    out = bytearray(size)
    for i in range(size):
        x = (x * 1664525 + 1013904223) & 0xFFFFFFFF
        out[i] = x >> 24
    return bytes(out)


def make_image(variant, check, seed):
    payload = filler(seed, DATA_SIZE)
    header = b"ZIV" + struct.pack(">BIII", variant, DATA_SIZE, check, crc32_update(CRC_START, payload))
    return header + payload


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    outdir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "resources", "asset")
    for name, variant, check, seed in IMAGES:
        image = make_image(variant, check, seed)
        with open(os.path.join(outdir, name), "wb") as f:
            f.write(image)
        print("%s: %d bytes, check 0x%08X, crc 0x%08X" % (name, len(image), check, struct.unpack(">I", image[12:16])[0]))


if __name__ == "__main__":
    main()
