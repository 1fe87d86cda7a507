#!/usr/bin/env python3
"""Writes the seed containers of the StateChunkFuzz target into
tests/fuzz/corpus/state_chunk/. Deterministic; uses only struct and zlib, so
the seeds do not depend on the code they exercise.

    python3 tests/fuzz/make_state_chunk_corpus.py
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "state_chunk")

HEADER = '<?xml version="1.0" encoding="UTF-8"?>'


def xml_section(text):
    data = (HEADER + text).encode("utf-8")
    return b"VC2!" + struct.pack("<I", len(data)) + data + b"\0"


def container(version, text, entries):
    section = xml_section(text)
    return b"QUAR" + struct.pack("<II", version, len(section)) + section + struct.pack("<I", len(entries)) + b"".join(entries)


def utf8z(text):
    data = text.encode("utf-8") + b"\0"
    return struct.pack("<I", len(data)) + data


def pcm(channels, frames):
    # Channel after channel, a falling ramp per channel.
    values = [(c * 1000 - f * 97) for c in range(channels) for f in range(frames)]
    return struct.pack("<%dh" % len(values), *values)


def entry_v3(sample_id, name, channels, frames):
    data = zlib.compress(pcm(channels, frames), 9)
    return utf8z(sample_id) + utf8z(name) + struct.pack("<diiI", 44100.0, channels, frames, len(data)) + data


def entry_v2(index, name, channels, frames):
    data = zlib.compress(pcm(channels, frames), 9)
    return struct.pack("<I", index) + utf8z(name) + struct.pack("<diiI", 44100.0, channels, frames, len(data)) + data


def entry_v1(index, name, channels, frames):
    floats = [(c * 0.25 - f * 0.125) for c in range(channels) for f in range(frames)]
    return struct.pack("<I", index) + utf8z(name) + struct.pack("<dii", 44100.0, channels, frames) + struct.pack("<%df" % len(floats), *floats)


CURRENT = ('<Parameters><Preset path="" modified="0"/><Sequencer stateVersion="8" tempo="120.0" currentPatternIndex="0">'
           '<Track trackId="m" isMaster="1" processorName="MasterFX"><Steps step0="0"/><BaseParameters eq_enabled="0.0"/></Track>'
           '<Track trackId="a1" isMaster="0" processorName="UserSampler"><Steps step0="1" step4="1"/>'
           '<StepAutomation><Parameter id="filter_frequency" hasSteps="1,0" values="0.5,0"/></StepAutomation>'
           '<BaseParameters mixer_volume="0.7070000171661377"/></Track>'
           '<Macros><Macro id="0" value="0.0" name="Cut"><Mapping trackId="a1" paramId="filter_frequency" range="0.5"/></Macro></Macros>'
           '<Patterns><Pattern index="0" name=""><TrackPattern trackIndex="0" trackId="m"><Steps/></TrackPattern>'
           '<TrackPattern trackIndex="1" trackId="a1"><Steps step0="1"/></TrackPattern></Pattern></Patterns>'
           '</Sequencer></Parameters>')

VERSION2 = ('<Parameters><Sequencer stateVersion="2" tempo="98.5">'
            '<Track isMaster="1" processorName="MasterFX"><BaseParameters/></Track>'
            '<Track processorName="ZibKick1Voice"><Steps step0="1" step8="1"/><BaseParameters/></Track>'
            '<Track processorName="BusVoice" trackId="b"><BusTrackVolumes x1="0.5"/></Track>'
            '</Sequencer></Parameters>')

VERSION1 = ('<Parameters><SequencerStateManager><Sequencer tempo="140.0">'
            '<Track isMaster="1"/><Track processorName="UserSampler"><Steps step1="1"/></Track>'
            '<Macros><Macro id="1"><Mapping trackIndex="1" paramId="voice_sample_pitch"/></Macro></Macros>'
            '<LfoManager><Lfo index="0"><Bindings><Binding trackIndex="7" paramId="p"/></Bindings></Lfo></LfoManager>'
            '</Sequencer></SequencerStateManager></Parameters>')

VERSION5 = ('<Parameters base64:blob="3.AAAA"><Sequencer stateVersion="5"><Track isMaster="1"/><Track processorName="Kick"/>'
            '<Track processorName="BusVoice"/><Patterns><Pattern index="0"><TrackPattern trackIndex="2"/>'
            '<TrackPattern/></Pattern></Patterns></Sequencer></Parameters>')

# An entity with no ';' before its closing quote: the framework's parser reads
# on to the next ';', sees the processing instruction inside the comment as
# content and loops on it for ever.
UNTERMINATED_ENTITY = ('<Parameters><Sequencer stateVersion="8"><Track trackId="&" e=""/>;'
                       '<!--"n F<??>--></Sequencer></Parameters>')

SEEDS = {
    "current_v3.bin": container(3, CURRENT, [entry_v3("a1", "kick.wav", 2, 16)]),
    "legacy_v2.bin": container(2, VERSION2, [entry_v2(1, "loop.wav", 1, 24)]),
    "legacy_v1.bin": container(1, VERSION1, [entry_v1(1, "hit.wav", 2, 8)]),
    "reorder_v7.bin": container(7, VERSION5, []),
    "unterminated_entity.bin": container(3, UNTERMINATED_ENTITY, []),
}


def write_seeds(out, seeds):
    """Writes each seed (at most the 4096 bytes the fuzz runs take) into out."""
    os.makedirs(out, exist_ok=True)
    for name, data in sorted(seeds.items()):
        assert len(data) <= 4096, name
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        print(name, len(data))


if __name__ == "__main__":
    write_seeds(OUT, SEEDS)
