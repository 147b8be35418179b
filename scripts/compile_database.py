"""The build's compile database as the source checks read it: a unity unit (a few sources of a folder compiled as
one, cmake/Unity.cmake) stands for each of its sources, each with the unit's command and itself in the unit's place,
so every source is checked on its own whether or not the build compiles it in a group."""
import json
import os
import re

UNITY_INCLUDE = re.compile(r'^#include "([^"]+)"$', re.M)


def entries(build):
    with open(os.path.join(build, "compile_commands.json")) as f:
        listed = json.load(f)
    out = []
    for e in listed:
        unit = e["file"]
        if os.path.basename(os.path.dirname(unit)) != "Unity":
            out.append(e)
            continue
        with open(unit) as f:
            sources = UNITY_INCLUDE.findall(f.read())
        for source in sources:
            copy = dict(e, file=source)
            if "command" in copy:
                copy["command"] = copy["command"].replace(unit, source)
            else:
                copy["arguments"] = [source if a == unit else a for a in copy["arguments"]]
            out.append(copy)
    return out


def write_expanded(build, folder):
    """Writes the database with its unity units expanded into folder (for tools that read it by file name)."""
    with open(os.path.join(folder, "compile_commands.json"), "w") as f:
        json.dump(entries(build), f)
