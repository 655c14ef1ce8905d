#!/usr/bin/env python3
"""Writes the plan fuzzer's seed corpus: maps in the text form (the example,
maps worked out by hand, bad ones) and maps made of regions. The layout is
the one PlanFuzzer.cpp reads."""
import glob
import os
import struct
import sys

TEXT, REGIONS = range(2)
UC, WC, WT, WP, WB = range(5)  # indexes into the fuzzer's type table
here = os.path.dirname(os.path.abspath(__file__))


def text(data, width=0, default_type=None, budget=20):
    type_byte = 0 if default_type is None else (default_type << 1) | 1
    return bytes([TEXT, width, type_byte, budget]) + data


def regions(width, default_type, budget, items):
    """items: (block size bits, block index, pages - 1, type)."""
    body = b"".join(struct.pack("<BHHBB", shift - 12, index, pages, 0, mtype) for shift, index, pages, mtype in items)
    return bytes([REGIONS, width - 32, default_type, budget]) + body


HEAD = b"phys-bits 36\ndefault-type UC\n"
SEEDS = {
    "low-ram": text(HEAD + b"0 4064M WB\n"),
    "four-k-hole": text(HEAD + b"0 2G WB\n0x40000000 4K UC\n", budget=1),
    "frame-buffer-in-wb": text(HEAD + b"0 4G WB\n0xC0000000 256M WC\n", budget=4),
    "flash-below-4g": text(HEAD + b"0 3584M WB\n0xFF000000 16M WP\n"),
    "wt-over-wb": text(HEAD + b"0 4G WB\n0x3F000000 16M WT\n"),
    "server": text(b"phys-bits 46\ndefault-type UC\n0 2G WB\n4G 1020G WB\n0x10100000000 1020G WB\n", budget=2),
    "options": text(b"0xC0000000 1G UC\n", width=40, default_type=WB),
    "empty": text(b"", width=52, default_type=WB),
    "bad-start": text(HEAD + b"0x1800 4K WB\n"),
    "bad-size": text(HEAD + b"0 6K WB\n"),
    "past-top": text(HEAD + b"60G 8G WB\n"),
    "no-default-type": text(b"phys-bits 36\n0 4G WB\n"),
    "disagrees": text(HEAD, width=40),
    "regions-desktop": regions(39, UC, 8, [(32, 0, 4063, WB), (32, 1, 0, WB), (28, 16, 0, WC)]),
    "regions-fit": regions(52, WB, 3, [(30, 3, 0, UC), (12, 7, 2, UC), (40, 5, 9, WC), (20, 77, 1, WT)]),
}
for path in sorted(glob.glob(os.path.join(here, "..", "..", "examples", "*.map"))):
    name = os.path.splitext(os.path.basename(path))[0]
    with open(path, "rb") as f:
        SEEDS["example-" + name] = text(f.read(), budget=3)

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "corpus", "plan")
os.makedirs(out, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
