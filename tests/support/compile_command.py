#!/usr/bin/env python3
"""The build's own compile command for one of the project's files, turned
onto a probe file: the same compiler, flags, definitions and include path,
without the object and dependency outputs.
Usage: compile_command.py COMPILE_COMMANDS_JSON SOURCE PROBE [FLAG...]
SOURCE is a path ending the file's entry (mail/Receiver.cpp); the FLAGs
(-E -o out, -fsyntax-only) come before the probe. Prints a shell command."""
import json
import shlex
import sys

commands, source, probe, *extra = sys.argv[1:]
for entry in json.load(open(commands)):
    if entry["file"].endswith("/" + source):
        words = shlex.split(entry["command"])
        kept, skip = [], False
        for word in words:
            if skip:
                skip = False
            elif word in ("-o", "-MT", "-MF", "-c"):
                skip = True
            elif word != "-MD" and not word.endswith("/" + source):
                kept.append(word)
        print(shlex.join(kept + extra + [probe]))
        break
else:
    sys.exit(f"no compile command for {source}")
