#!/usr/bin/env python3
"""Compiles one source file, syntax only, with its command from a build's
compile_commands.json; a file the build does not compile is an error.
  scripts/compile_alone.py COMPILE_COMMANDS SOURCE"""
import json
import os
import shlex
import subprocess
import sys


def main():
    database, source = sys.argv[1], os.path.realpath(sys.argv[2])
    with open(database, encoding="utf-8") as handle:
        entries = [entry for entry in json.load(handle) if os.path.realpath(entry["file"]) == source]
    if not entries:
        print(f"{sys.argv[2]}: not in {database}", file=sys.stderr)
        return 1
    entry = entries[0]
    words = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    # No object file: drop "-o FILE" and check the syntax alone.
    plain = []
    skip = False
    for word in words:
        if skip:
            skip = False
        elif word == "-o":
            skip = True
        else:
            plain.append(word)
    return subprocess.run(plain + ["-fsyntax-only"], cwd=entry["directory"], check=False).returncode


if __name__ == "__main__":
    sys.exit(main())
