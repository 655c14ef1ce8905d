#!/usr/bin/env python3
"""Writes the driver fuzzer's seed corpus: one small input for each kind of
firmware data the driver meets. The layout is the one DriverFuzzer.cpp reads."""
import os
import struct
import sys

SETTINGS = 0  # indices into the fuzzer's HOB names
NEAR_MISS_15 = 16
HOB_LIST_NAME = 17
FIRST_LIST, SECOND_LIST, OTHER_TABLE = 0, 1, 2  # configuration entry kinds


def other(type_byte=2, units=5):
    return struct.pack("<BBB", 0, type_byte, units)


def guid(name, slots, seed=0x1234):
    if slots < 256:
        return struct.pack("<BBBQ", 1, name, slots, seed)
    return struct.pack("<BBHQ", 5, name, slots, seed)


def big(units):
    return struct.pack("<BBH", 4, 2, units)


END = b"\x02"


def hob_list(*hobs):
    return bytes([len(hobs)]) + b"".join(hobs)


def seed(vcnt, lists, config, searched=SETTINGS, hob_type=2, size_mask=0x55):
    head = struct.pack("<QBBB", 0x0000000000000D00 | vcnt, searched, hob_type, size_mask)
    first, second = lists
    return head + first + second + bytes([len(config)]) + bytes(config)


FULL = 41  # 328-byte record
SEEDS = {
    "no-hob-list": seed(8, (hob_list(guid(SETTINGS, FULL)), hob_list()), [OTHER_TABLE, OTHER_TABLE + 1]),
    "no-settings-hob": seed(
        8, (hob_list(other(), guid(NEAR_MISS_15, FULL), guid(HOB_LIST_NAME, 2), other(3, 9)), hob_list()),
        [FIRST_LIST]),
    "full-record": seed(8, (hob_list(other(), guid(SETTINGS, FULL), other()), hob_list()), [FIRST_LIST]),
    "two-settings-hobs": seed(
        10, (hob_list(guid(SETTINGS, FULL, 1), other(), guid(SETTINGS, FULL, 2)), hob_list(guid(SETTINGS, FULL, 3))),
        [OTHER_TABLE, FIRST_LIST, SECOND_LIST]),
    "second-list-first": seed(
        4, (hob_list(guid(SETTINGS, FULL, 1)), hob_list(other(), guid(SETTINGS, FULL, 2))),
        [SECOND_LIST, FIRST_LIST]),
    "short-record": seed(10, (hob_list(guid(SETTINGS, 25)), hob_list()), [FIRST_LIST]),
    "empty-record": seed(10, (hob_list(guid(SETTINGS, 0), guid(SETTINGS, FULL)), hob_list()), [FIRST_LIST]),
    "settings-past-the-end": seed(8, (hob_list(other(), END, guid(SETTINGS, FULL)), hob_list()), [FIRST_LIST]),
    "largest-hob-first": seed(8, (hob_list(big(8190), guid(SETTINGS, FULL)), hob_list()), [FIRST_LIST]),
    "no-ranges": seed(0, (hob_list(guid(SETTINGS, FULL)), hob_list()), [FIRST_LIST]),
    "search-near-miss": seed(
        2, (hob_list(guid(NEAR_MISS_15, 3), guid(SETTINGS, FULL), guid(NEAR_MISS_15, 0)), hob_list()),
        [FIRST_LIST], searched=NEAR_MISS_15, size_mask=0xAA),
}

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "driver")
os.makedirs(out, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
