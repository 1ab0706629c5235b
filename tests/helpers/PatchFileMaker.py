#!/usr/bin/env python3
"""Patch test files made apart from the code under test.

  diff NEW BLOCK_SIZE LAYOUT OUT   block-signature file of NEW (LAYOUT: versioned or older)
  sums FILE BLOCK_SIZE             per block of FILE: "weak strong" in hexadecimal, one per line
  weak FILE BLOCK_SIZE             the weak checksum of every window of FILE, rolled, one per line
  zip OUT NAME=PATH ...            a zip of stored members
Several commands may be given at once, separated by "--".
"""
import hashlib
import struct
import sys
import zipfile

VERSION = (0x10000000 << 32) | 1


def weak(block):
    n = len(block)
    a = sum(block) & 0xFFFF
    b = sum((n - i) * x for i, x in enumerate(block)) & 0xFFFF
    return (b << 16) | a


def strong(block):
    d = hashlib.md5(block).digest()
    return struct.unpack("<Q", bytes(d[i] ^ d[i + 8] for i in range(8)))[0]


def blocks(data, size):
    return [data[i:i + size] for i in range(0, len(data), size)]


def diff(new, size, layout):
    head = struct.pack("<QQ", VERSION, len(new)) if layout == "versioned" else struct.pack("<Q", len(new))
    digest = hashlib.md5(new).digest()
    parts = blocks(new, size)
    body = b"".join(struct.pack("<IQ", weak(p), strong(p)) for p in parts)
    return head + digest + struct.pack("<QQ", len(parts), size) + body


def main(argv):
    if argv[0] == "diff":
        with open(argv[1], "rb") as f:
            new = f.read()
        with open(argv[4], "wb") as f:
            f.write(diff(new, int(argv[2]), argv[3]))
    elif argv[0] == "sums":
        with open(argv[1], "rb") as f:
            data = f.read()
        for p in blocks(data, int(argv[2])):
            print("%08x %016x" % (weak(p), strong(p)))
    elif argv[0] == "weak":
        with open(argv[1], "rb") as f:
            data = f.read()
        size = int(argv[2])
        for i in range(0, len(data) - size + 1):
            print("%08x" % weak(data[i:i + size]))
    elif argv[0] == "zip":
        with zipfile.ZipFile(argv[1], "w", zipfile.ZIP_STORED) as z:
            for item in argv[2:]:
                name, path = item.split("=", 1)
                z.write(path, name)
    else:
        return 2
    return 0


def run_all(argv):
    command = []
    for item in argv + ["--"]:
        if item != "--":
            command.append(item)
            continue
        if command and main(command) != 0:
            return 2
        command = []
    return 0


if __name__ == "__main__":
    sys.exit(run_all(sys.argv[1:]))
