#!/usr/bin/env python3
"""Reads a RIFF/WAVE file byte by byte, without any audio library, and prints
its format, frame count and "acid" chunk as JSON, so the bounce tests check
the files against a reader that shares no code with the writer."""
import json
import struct
import sys


def main(path):
    with open(path, "rb") as f:
        data = f.read()
    riff, size, wave = struct.unpack_from("<4sI4s", data, 0)
    out = {"riff": riff.decode(), "wave": wave.decode(), "riffSizeMatches": size == len(data) - 8,
           "chunks": []}
    pos = 12
    while pos + 8 <= len(data):
        cid, clen = struct.unpack_from("<4sI", data, pos)
        body = data[pos + 8: pos + 8 + clen]
        name = cid.decode("latin-1")
        out["chunks"].append(name)
        if name == "fmt ":
            tag, channels, rate, _, align, bits = struct.unpack_from("<HHIIHH", body, 0)
            if tag == 0xFFFE and clen >= 40:
                tag = struct.unpack_from("<H", body, 24)[0]
            out["fmt"] = {"formatTag": tag, "channels": channels, "sampleRate": rate,
                          "blockAlign": align, "bitsPerSample": bits}
        elif name == "acid":
            flags, root, _, _, beats, denom, numer, tempo = struct.unpack_from("<IHHfIHHf", body, 0)
            out["acid"] = {"length": clen, "flags": flags, "rootNote": root, "beats": beats,
                           "denominator": denom, "numerator": numer, "tempo": tempo}
        elif name == "data":
            out["dataBytes"] = clen
            if "fmt" in out:
                out["frames"] = clen // out["fmt"]["blockAlign"]
        pos += 8 + clen + (clen & 1)
    print(json.dumps(out))


if __name__ == "__main__":
    main(sys.argv[1])
