#!/usr/bin/env python3
"""The include-floor check (tools/check_layering.py) on small made-up trees:
what it lets through and what it refuses, with the message it gives."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "check_layering.py")

# A tree whose includes all go down (or across one row), with the one allowed
# upward include; every case below adds one file to it.
CLEAN_TREE = {
    "parameters/ModulatedParameter.h": "#pragma once\n#include <atomic>\n",
    "voices/DrumVoice.h": '#include "parameters/ModulatedParameter.h"\n#include <juce_core/juce_core.h>\n',
    "voices/dsp/Smoother.h": "#pragma once\n",
    "effects/Delay.cpp": '#include "../voices/dsp/Smoother.h"\n',
    "output/MidiSink.h": "#pragma once\n",
    "sequencer/Sequencer.h": '#include "../voices/DrumVoice.h"\n#include "../output/MidiSink.h"\n',
    "sequencer/Sequencer.cpp": '#include "Sequencer.h"\n',
    "state/SequencerStateManager.h": '#include "../sequencer/Sequencer.h"\n',
    "editor/WebEditorNew.h": "#pragma once\n",
    "shell/RI909Processor.cpp": '#include "../state/SequencerStateManager.h"\n#include "../editor/WebEditorNew.h"\n',
}

# (what the added file shows, its path, its text, the texts the message must hold)
REFUSED = (
    ("an upward include by a relative path", "sequencer/SequencerTriggers.cpp",
     '#include "Sequencer.h"\n#include "../state/SequencerStateManager.h"\n',
     ["src/sequencer/SequencerTriggers.cpp:2", '"../state/SequencerStateManager.h"',
      "floor 3 (sequencer)", "floor 5 (state)"]),
    ("an upward include by a path from src/", "voices/SampleVoice.cpp",
     '#include "shell/RI909Processor.cpp"\n',
     ["src/voices/SampleVoice.cpp:1", '"shell/RI909Processor.cpp"', "floor 2 (voices, effects)", "floor 7 (shell)"]),
    ("an angle-bracket include of one of ours", "parameters/Lfo.cpp",
     "#include <sequencer/Sequencer.h>\n",
     ["src/parameters/Lfo.cpp:1", "<sequencer/Sequencer.h>", "floor 1 (parameters)", "floor 3 (sequencer)"]),
    ("a floor reaching sideways", "output/MidiRouter.cpp",
     '#include "../voices/DrumVoice.h"\n',
     ["src/output/MidiRouter.cpp:1", '"../voices/DrumVoice.h"', "sideways", "floor 2 (output)", "floor 2 (voices, effects)"]),
    ("the editor from any file but the processor's", "shell/Settings.cpp",
     '#include "../editor/WebEditorNew.h"\n',
     ["src/shell/Settings.cpp:1", '"../editor/WebEditorNew.h"', "floor 7 (shell)", "floor 8 (editor)"]),
    ("a file in a folder the table does not place", "widgets/Knob.h",
     "#pragma once\n",
     ["src/widgets/Knob.h", "not in the floor table"]),
    ("an include that names no file", "sequencer/Render.cpp",
     '#include "NoSuchHeader.h"\n',
     ["src/sequencer/Render.cpp:1", '"NoSuchHeader.h"', "does not name a file under src/"]),
)


def write_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as out:
            out.write(text)


def run_checker(src):
    return subprocess.run([sys.executable, CHECKER, src], capture_output=True, text=True, check=False)


class CheckLayering(unittest.TestCase):
    def test_a_tree_whose_includes_go_down_passes(self):
        with tempfile.TemporaryDirectory() as work:
            src = os.path.join(work, "src")
            write_tree(src, CLEAN_TREE)
            result = run_checker(src)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stderr, "")

    def test_each_include_that_breaks_the_floors_fails_with_file_include_and_both_floors(self):
        for name, path, text, expected in REFUSED:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                src = os.path.join(work, "src")
                write_tree(src, CLEAN_TREE)
                write_tree(src, {path: text})
                result = run_checker(src)
                self.assertEqual(result.returncode, 1, result.stderr)
                problems = [line for line in result.stderr.splitlines() if line.startswith("src/")]
                self.assertEqual(len(problems), 1, result.stderr)
                for part in expected:
                    self.assertIn(part, problems[0])


if __name__ == "__main__":
    unittest.main()
