#!/usr/bin/env python3
"""Reads a plug-in state container with nothing but struct and zlib and prints
what it holds as JSON, so the C++ tests can check the byte layout against a
reader that shares no code with ours."""
import json
import struct
import sys
import zlib


def main(path):
    blob = open(path, "rb").read()
    magic, version, xml_size = struct.unpack_from("<4sII", blob, 0)
    section = blob[12:12 + xml_size]
    xml_magic, text_length = struct.unpack_from("<4sI", section, 0)
    text = section[8:8 + text_length]
    offset = 12 + xml_size
    (count,) = struct.unpack_from("<I", blob, offset)
    offset += 4
    samples = []
    for _ in range(count):
        (id_size,) = struct.unpack_from("<I", blob, offset)
        offset += 4
        sample_id = blob[offset:offset + id_size]
        offset += id_size
        (name_size,) = struct.unpack_from("<I", blob, offset)
        offset += 4
        name = blob[offset:offset + name_size]
        offset += name_size
        rate, channels, frames, compressed_size = struct.unpack_from("<diiI", blob, offset)
        offset += 20
        compressed = blob[offset:offset + compressed_size]
        offset += compressed_size
        pcm = zlib.decompress(compressed)
        values = list(struct.unpack("<%dh" % (len(pcm) // 2), pcm))
        samples.append({
            "id": sample_id[:-1].decode("utf-8"),
            "idTerminated": sample_id[-1:] == b"\0",
            "name": name[:-1].decode("utf-8"),
            "nameTerminated": name[-1:] == b"\0",
            "rate": rate,
            "channels": channels,
            "frames": frames,
            "zlibHeader": compressed[0] == 0x78 and (compressed[0] * 256 + compressed[1]) % 31 == 0,
            "level9": compressed[1] == 0xDA,
            "values": values,
        })
    print(json.dumps({
        "magic": magic.decode("ascii"),
        "version": version,
        "xmlSize": xml_size,
        "xmlMagic": xml_magic.decode("ascii"),
        "textLength": text_length,
        "terminator": section[8 + text_length:9 + text_length] == b"\0",
        "text": text.decode("utf-8"),
        "samples": samples,
        "consumed": offset,
        "size": len(blob),
    }))


if __name__ == "__main__":
    main(sys.argv[1])
