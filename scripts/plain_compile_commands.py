#!/usr/bin/env python3
"""Writes a build's compile_commands.json without its precompiled headers
(CMake's "-Winvalid-pch -include .../cmake_pch.hxx"), so that each file is
read with the includes it names itself, as in a build without them; the
sources that the build compiles with a precompiled header are listed, one a
line, in precompiled-sources.txt beside OUT_JSON.
  scripts/plain_compile_commands.py IN_JSON OUT_JSON"""
import json
import os
import shlex
import sys


def plain_words(words):
    kept = []
    skip_next = False
    for index, word in enumerate(words):
        if skip_next:
            skip_next = False
            continue
        if word == "-Winvalid-pch":
            continue
        if word == "-include" and index + 1 < len(words) and "cmake_pch" in os.path.basename(words[index + 1]):
            skip_next = True
            continue
        kept.append(word)
    return kept


def main():
    source, target = sys.argv[1], sys.argv[2]
    with open(source, encoding="utf-8") as handle:
        # The precompiled headers' own compiles go, with their hosts' files.
        entries = [
            entry
            for entry in json.load(handle)
            if "cmake_pch" not in os.path.basename(entry["file"])
            and os.path.basename(entry["file"]) != "PrecompiledHost.cpp"
        ]
    precompiled = sorted({entry["file"] for entry in entries if "cmake_pch" in json.dumps(entry)})
    for entry in entries:
        if "command" in entry:
            entry["command"] = shlex.join(plain_words(shlex.split(entry["command"])))
        else:
            entry["arguments"] = plain_words(entry["arguments"])
    os.makedirs(os.path.dirname(target) or ".", exist_ok=True)
    with open(target, "w", encoding="utf-8") as handle:
        json.dump(entries, handle, indent=1)
    with open(os.path.join(os.path.dirname(target), "precompiled-sources.txt"), "w", encoding="utf-8") as handle:
        handle.writelines(source + "\n" for source in precompiled)
    if any("cmake_pch" in json.dumps(entry) for entry in entries):
        print(f"{target}: a precompiled header is left in", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
