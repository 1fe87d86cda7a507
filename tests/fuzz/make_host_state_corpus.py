#!/usr/bin/env python3
"""Writes the seed host states of the HostStateFuzz target into
tests/fuzz/corpus/host_state/: what a VST3 host of the framework stores for the
plug-in ("VST3PluginState" in the framework's binary XML wrapping, the
component's blob in the framework's base-64 form) around containers and
documents of the older layout. Deterministic; the containers come from the
state chunk seeds' script.

    python3 tests/fuzz/make_host_state_corpus.py
"""
import os
import struct

import make_state_chunk_corpus as chunks

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "host_state")

# The framework's own base-64: its alphabet, six bits at a time from the
# lowest bit of the first byte up, after the byte count and a '.'.
ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def framework_base64(data):
    bits = int.from_bytes(data, "little")
    chars = (len(data) * 8 + 5) // 6
    return "%d.%s" % (len(data), "".join(ALPHABET[(bits >> (6 * i)) & 63] for i in range(chars)))


def wrapped(text):
    data = (chunks.HEADER + text).encode("utf-8")
    return b"VC2!" + struct.pack("<I", len(data)) + data + b"\0"


def host_state(component, controller=None):
    text = "<VST3PluginState><IComponent>%s</IComponent>" % framework_base64(component)
    if controller is not None:
        text += "<IEditController>%s</IEditController>" % framework_base64(controller)
    return wrapped(text + "</VST3PluginState>")


OLDER_LAYOUT = ('<Parameters><PARAM id="macro1" value="0.25"/><PARAM id="trackVolume_1" value="0.5"/>'
                '<Preset path="/a.quaro" modified="1"/>'
                '<Sequencer stateVersion="8" tempo="120.0"><Track trackId="m" isMaster="1" processorName="MasterFX"/>'
                '<Track trackId="k" processorName="FMKick" swing="60.0" mixerVolume="0.8"><Steps step0="1"/>'
                '<BaseParameters filter_frequency="800.0"/></Track></Sequencer></Parameters>')

SEEDS = {
    "current_container.bin": host_state(chunks.container(3, chunks.CURRENT, [chunks.entry_v3("a1", "kick.wav", 1, 8)])),
    "older_layout.bin": host_state(wrapped(OLDER_LAYOUT), controller=b"\0\0\0\0"),
    "older_layout_blob.bin": host_state(wrapped(chunks.VERSION5)),
    "unterminated_entity.bin": host_state(wrapped(chunks.UNTERMINATED_ENTITY)),
}


if __name__ == "__main__":
    chunks.write_seeds(OUT, SEEDS)
