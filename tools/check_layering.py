#!/usr/bin/env python3
"""Checks that every #include under src/ goes down the floors of the design.

Usage: check_layering.py [SRC_DIR]   (default: the src/ beside tools/)

Each top-level folder of src/ sits on a floor. A file may include files of its
own row of the table and of lower floors; rows that share a number sit beside
each other and do not include one another. Exits 1 and names every include
that breaks this, with both floors; exits 0 when there is none.

Only src/ is read: tests, tools and benchmarks stand on top of every floor.
"""

import os
import re
import sys

# The floors, lowest first: (floor, folders, why they sit there). The one
# table of the design; the README shows the same order.
FLOORS = (
    (0, ("resources",), "embedded data, declared by headers that include nothing of ours"),
    (1, ("parameters",), "values, definitions, the registry, the catalogue, macros and LFOs: what everything above is described and modulated with"),
    (2, ("voices", "effects"), "the sound: voices and effects share the dsp building blocks and build on parameters and resources"),
    (2, ("output",), "beside the voices: the MIDI devices, below the engine that plays into them"),
    (2, ("samples",), "beside the voices: the sample previews, below the processor that plays them"),
    (3, ("sequencer",), "the engine model: tracks that own voices, effects and MIDI outputs"),
    (4, ("persistence",), "reads and writes the engine's song through the sequencer's interface, and JSON strictly"),
    (5, ("state",), "the state manager and undo, editing the engine and its song"),
    (6, ("host",), "the host's side of the parameters: layout, names and bridges into the engine and the state manager"),
    (7, ("shell",), "the processor, settings and diagnostics: owns everything below and faces the host"),
    (8, ("editor",), "the page and its actions, on top of the processor"),
)

# Includes that go up on purpose: (including file, included file) under src/.
ALLOWED_UPWARD = {
    ("shell/RI909Processor.cpp", "editor/WebEditorNew.h"): "the processor's createEditor makes the editor",
}

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".c", ".cc", ".mm", ".inl")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')

ROW_OF_FOLDER = {folder: row for row in FLOORS for folder in row[1]}


def describe(row):
    return "floor %d (%s)" % (row[0], ", ".join(row[1]))


def folder_of(relative_path):
    parts = relative_path.split("/")
    return parts[0] if len(parts) > 1 else None


def resolve(src_dir, including_dir, name, quoted):
    """The included file as a path relative to src_dir, searched as the
    compiler does (the including file's folder first for quoted names, then
    src/); None when it is not under src/."""
    candidates = [os.path.join(including_dir, name)] if quoted else []
    candidates.append(os.path.join(src_dir, name))
    for candidate in candidates:
        if os.path.isfile(candidate):
            relative = os.path.relpath(os.path.realpath(candidate), os.path.realpath(src_dir))
            if relative.startswith(".."):
                return None
            return relative.replace(os.sep, "/")
    return None


def check_file(src_dir, relative_path, problems):
    path = os.path.join(src_dir, relative_path)
    own_folder = folder_of(relative_path)
    own_row = ROW_OF_FOLDER.get(own_folder)
    if own_row is None:
        problems.append("%s: its folder %s is not in the floor table of tools/check_layering.py"
                        % ("src/" + relative_path, own_folder or "(top level)"))
        return

    with open(path, encoding="utf-8", errors="replace") as source:
        for number, line in enumerate(source, 1):
            match = INCLUDE.match(line)
            if match is None:
                continue
            quoted, name = match.group(1) == '"', match.group(2)
            target = resolve(src_dir, os.path.dirname(path), name, quoted)
            where = "src/%s:%d: #include %s" % (relative_path, number, match.group(1) + name + ('"' if quoted else ">"))

            if target is None:
                if quoted:
                    problems.append("%s does not name a file under src/, so it has no floor" % where)
                continue

            target_row = ROW_OF_FOLDER.get(folder_of(target))
            if target_row is None:
                problems.append("%s names src/%s, whose folder is not in the floor table" % (where, target))
            elif target_row is own_row or target_row[0] < own_row[0]:
                continue
            elif (relative_path, target) in ALLOWED_UPWARD:
                continue
            elif target_row[0] == own_row[0]:
                problems.append("%s reaches sideways from %s to %s, which sit beside each other"
                                % (where, describe(own_row), describe(target_row)))
            else:
                problems.append("%s goes up from %s to %s" % (where, describe(own_row), describe(target_row)))


def check_tree(src_dir):
    problems = []
    for directory, folders, files in os.walk(src_dir):
        folders.sort()
        for file_name in sorted(files):
            if file_name.endswith(SOURCE_SUFFIXES):
                relative = os.path.relpath(os.path.join(directory, file_name), src_dir).replace(os.sep, "/")
                check_file(src_dir, relative, problems)
    return problems


def main(arguments):
    here = os.path.dirname(os.path.abspath(__file__))
    src_dir = arguments[1] if len(arguments) > 1 else os.path.join(here, "..", "src")
    if not os.path.isdir(src_dir):
        print("check_layering: no folder %s" % src_dir, file=sys.stderr)
        return 2

    problems = check_tree(src_dir)
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print("%d include(s) break the floors; a lower floor reaches up only through an interface it declares."
              % len(problems), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
