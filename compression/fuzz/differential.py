#!/usr/bin/env python3
"""Runs our gunzip -c and python's zlib over every file of a corpus and
compares verdicts and output.

zlib decodes only the raw deflate data here; the gzip framing is read by
this script with our own rules, which differ from zlib's on purpose:
  - reserved FLG bits (0xe0) are ignored, not an error;
  - the FHCRC header CRC is skipped, not checked;
  - bytes after a member that do not start a new member (1f 8b) are
    ignored and the result is success.
And one difference in the deflate data itself:
  - a distance reaching back before the first output byte is not detected
    (the window is zeroed, so such a copy yields zero bytes); zlib's
    "invalid distance too far back" cases are counted, not compared.
Usage: differential.py CORPUS-DIR QUORLIN-BINARY
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib


class TooFar(Exception):
    pass


def reference(data):
    """(ok, output, end of the last member) by our framing rules around zlib's raw inflate."""
    if data[:2] != b"\x1f\x8b":
        return False, b"", 0
    pos = 2
    out = b""
    while True:
        if len(data) - pos < 8:
            return False, out, 0
        method, flags = data[pos], data[pos + 1]
        pos += 8
        if method != 8:
            return False, out, 0
        if flags & 0x04:
            if len(data) - pos < 2:
                return False, out, 0
            (n,) = struct.unpack_from("<H", data, pos)
            pos += 2 + n
            if pos > len(data):
                return False, out, 0
        for bit in (0x08, 0x10):
            if flags & bit:
                end = data.find(b"\0", pos)
                if end < 0:
                    return False, out, 0
                pos = end + 1
        if flags & 0x02:
            pos += 2
            if pos > len(data):
                return False, out, 0
        d = zlib.decompressobj(-15)
        try:
            member = d.decompress(data[pos:]) + d.flush()
        except zlib.error as e:
            if "too far back" in str(e):
                raise TooFar()
            return False, out, 0
        if not d.eof:
            return False, out, 0
        pos = len(data) - len(d.unused_data)
        if len(data) - pos < 8:
            return False, out, 0
        crc, size = struct.unpack_from("<II", data, pos)
        pos += 8
        out += member
        if crc != zlib.crc32(member) or size != len(member) & 0xFFFFFFFF:
            return False, out, 0
        if data[pos:pos + 2] != b"\x1f\x8b":
            return True, out, pos
        pos += 2


def main():
    corpus, binary = sys.argv[1], os.path.realpath(sys.argv[2])
    links = tempfile.mkdtemp()
    gunzip = os.path.join(links, "gunzip")
    os.symlink(binary, gunzip)
    counts = {"agree": 0, "too far back (intended)": 0, "DISAGREE": 0}
    for name in sorted(os.listdir(corpus)):
        path = os.path.join(corpus, name)
        with open(path, "rb") as f:
            data = f.read()
        try:
            ok, expected, end = reference(data)
        except TooFar:
            counts["too far back (intended)"] += 1
            continue
        with open(path, "rb") as f:
            ours = subprocess.run([gunzip, "-c"], stdin=f, capture_output=True)
        # Bytes after the last member that are not all zero are a warning:
        # the output stays, the status is 2.
        trailing = ok and any(data[end:])
        our_ok = ours.returncode == (2 if trailing else 0)
        if our_ok == ok and (not ok or ours.stdout == expected):
            counts["agree"] += 1
        else:
            counts["DISAGREE"] += 1
            print(f"{name}: zlib {'ok' if ok else 'fails'}, ours status {ours.returncode} "
                  f"({ours.stderr.decode(errors='replace').strip()}), output "
                  f"{'same' if ours.stdout == expected else 'differs'}")
    os.unlink(gunzip)
    os.rmdir(links)
    for k, v in counts.items():
        print(f"{k}: {v}")
    return 1 if counts["DISAGREE"] else 0


if __name__ == "__main__":
    sys.exit(main())
