#!/usr/bin/env python3
"""Writes the record-tool fuzzer's seed corpus: the examples and a few bad
texts in the text form, and payloads and HOBs good and bad. The layout is the
one ToolFuzzer.cpp reads."""
import glob
import os
import struct
import sys

TEXT, BINARY, LOAD, WRAPPED = range(4)
here = os.path.dirname(os.path.abspath(__file__))
SETTINGS_GUID = bytes.fromhex("F97AC515B31DB74C812B71C29BC38037")


def seed(mode, data, width=0, vcnt=None, default_type=0, name=b"board.mtrr"):
    vcnt_byte = 0 if vcnt is None else (vcnt << 1) | 1
    return bytes([mode, width, vcnt_byte, default_type, len(name)]) + bytes(c - 0x20 for c in name) + data


def payload(ranges, size=328):
    """ranges: (base, size, type, enabled) at 36 bits."""
    bases = [0] * 20
    masks = [0] * 20
    for i, (base, length, mtype, enabled) in enumerate(ranges):
        bases[i] = base | mtype
        masks[i] = (~(length - 1) & ((1 << 36) - 1)) | (0x800 if enabled else 0)
    full = struct.pack("<Q20Q20Q", 0, *bases, *masks)
    return (full + bytes(max(0, size - len(full))))[:size]


def hob(body, name=SETTINGS_GUID, length=None):
    return struct.pack("<HHI", 4, 24 + len(body) if length is None else length, 0) + name + body


BOARD = [(0, 1 << 30, 6, True), (0x3F000000, 16 << 20, 4, True), (0xFF000000, 16 << 20, 5, False)]
SEEDS = {
    "bad-size": seed(TEXT, b"phys-bits 36\n0x1000 12K WB\n"),
    "bad-type": seed(TEXT, b"0x0 4K XX\n", width=36),
    "no-width": seed(TEXT, b"0x0 1G WB\n"),
    "width-disagrees": seed(TEXT, b"phys-bits 40\n0x0 1G WB\n", width=36),
    "disabled-range": seed(TEXT, b"0x0 1G WB disabled\n0x40000000 1G UC # comment\n", width=39),
    "payload": seed(BINARY, payload(BOARD), vcnt=8),
    "short-payload": seed(BINARY, payload(BOARD, 200), vcnt=8),
    "long-payload": seed(BINARY, payload(BOARD, 400)),
    "tiny-payload": seed(BINARY, payload(BOARD, 100)),
    "hob": seed(BINARY, hob(payload(BOARD)), width=4, default_type=4),
    "hob-other-name": seed(BINARY, hob(payload(BOARD), name=bytes(16))),
    "hob-truncated": seed(BINARY, hob(payload(BOARD), length=400)),
    "load-hob": seed(LOAD, hob(payload(BOARD)), vcnt=2),
    "wrapped": seed(WRAPPED, struct.pack("<H", 24 + 328) + payload(BOARD)),
    "wrapped-short-length": seed(WRAPPED, struct.pack("<H", 16) + payload(BOARD)),
}
for path in sorted(glob.glob(os.path.join(here, "..", "..", "examples", "*.mtrr"))):
    name = os.path.splitext(os.path.basename(path))[0]
    with open(path, "rb") as f:
        text = f.read()
    SEEDS["example-" + name] = seed(TEXT, text, vcnt=8)
    SEEDS["load-" + name] = seed(LOAD, text, default_type=1)

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "corpus", "tool")
os.makedirs(out, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
