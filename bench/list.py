#!/usr/bin/env python3
# What a collector might write instead of a list run: the CRC-32 of every "*.gb" image in
# the current folder by zlib.crc32 (copier header and size rules as the program's), looked
# up in the known-ROM table, and the dumps had and missing written to OUT_DIR. The
# end-to-end benchmark times it beside the program.
#
#   bench/list.py TABLE OUT_DIR
import glob, os, sys, zlib

rows = [(line[:8], line[9:].rstrip("\r\n")) for line in open(sys.argv[1], encoding="cp1252")]
have = set()
for name in glob.glob("*.gb"):
    with open(name, "rb") as file:
        data = file.read()
    if 16 < len(data) < 1049600:
        image = data[512:] if len(data) & 512 else data
        if image[260:264] == b"\xce\xed\x66\x66":
            have.add("%08x" % zlib.crc32(image[: len(image) - len(image) % 1024]))
with open(os.path.join(sys.argv[2], "pyhave.txt"), "w") as out:
    out.writelines(name + "\n" for crc, name in rows if crc in have)
with open(os.path.join(sys.argv[2], "pymiss.txt"), "w") as out:
    out.writelines(name + "\n" for crc, name in rows if crc not in have)
