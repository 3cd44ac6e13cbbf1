#!/usr/bin/env python3
"""Writes a ZIP of N small stored entries named dirNNN/subNNN/fileNNNNNNN.txt.

Usage: make_big_zip.py OUT.zip N

Records are written directly (no compression library needed); the archive gets Zip64 end
records when N exceeds 65,535, as any archiver does.
"""
import struct
import sys
import zlib


def main():
    out, n = sys.argv[1], int(sys.argv[2])
    dos_time, dos_date = (12 << 11) | (30 << 5), ((2024 - 1980) << 9) | (6 << 5) | 15
    central = bytearray()
    offset = 0
    with open(out, "wb") as f:
        buf = bytearray()
        for i in range(n):
            name = b"dir%03d/sub%03d/file%07d.txt" % (i // 100000, (i // 1000) % 100, i)
            data = b"entry %d\n" % i
            crc = zlib.crc32(data)
            local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, 0, dos_time, dos_date,
                                crc, len(data), len(data), len(name), 0)
            buf += local + name + data
            central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 10, 0, 0,
                                   dos_time, dos_date, crc, len(data), len(data), len(name),
                                   0, 0, 0, 0, 0o100644 << 16, offset) + name
            offset += len(local) + len(name) + len(data)
            if len(buf) > 1 << 20:
                f.write(buf)
                buf.clear()
        f.write(buf)
        cd_offset = offset
        f.write(central)
        cd_size = len(central)
        end64_pos = cd_offset + cd_size
        if n > 0xFFFF:
            f.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, n, n, cd_size,
                                cd_offset))
            f.write(struct.pack("<IIQI", 0x07064B50, 0, end64_pos, 1))
            f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, cd_size,
                                min(cd_offset, 0xFFFFFFFF), 0))
        else:
            f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, n, n, cd_size, cd_offset, 0))


if __name__ == "__main__":
    main()
