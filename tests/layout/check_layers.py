#!/usr/bin/env python3
"""Checks the module's layer rule by reading its includes.

Each stage folder of videoplayer/ may include only the folders listed for it
below; every quoted include must name a file of the module (with its folder),
of platform/ or of zemcore/include/, so nothing in videoplayer/ reaches the
stand-in host. Prints each violation and exits 1 if there is any.

    check_layers.py [ROOT]        check the tree at ROOT (default: the checkout)
    check_layers.py --self-test   check that planted violations are found
"""
import os
import re
import sys
import tempfile

# Folder -> folders its files may include. media is the bottom; demux, decode
# and audio build on it alone; engine (the engine object adapters) stands on
# the platform only; playback joins the stages; binding sits on top.
ALLOWED = {
    "media": {"media"},
    "demux": {"media", "demux"},
    "decode": {"media", "decode"},
    "audio": {"media", "audio"},
    "engine": {"engine"},
    "playback": {"media", "demux", "decode", "audio", "engine", "playback"},
    "binding": {"media", "demux", "decode", "audio", "engine", "playback", "binding"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def violations(root):
    module = os.path.join(root, "videoplayer")
    outside = [os.path.join(root, "platform"), os.path.join(root, "zemcore", "include")]
    found = []
    for dirpath, _, files in os.walk(module):
        for name in sorted(files):
            if not name.endswith((".h", ".cc")):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, module)
            folder = rel.split(os.sep)[0] if os.sep in rel else ""
            if folder not in ALLOWED:
                found.append("%s: outside every stage folder" % rel)
                continue
            with open(path) as f:
                text = f.read()
            for target in INCLUDE.findall(text):
                found.extend(check_include(rel, folder, target, module, outside))
    return found


def check_include(rel, folder, target, module, outside):
    if "/" in target:
        stage = target.split("/")[0]
        if not os.path.isfile(os.path.join(module, target)):
            return ["%s: includes \"%s\", not a file of the module" % (rel, target)]
        if stage not in ALLOWED[folder]:
            return ["%s: %s includes %s (\"%s\")" % (rel, folder, stage, target)]
        return []
    if any(os.path.isfile(os.path.join(d, target)) for d in outside):
        return []
    return ["%s: includes \"%s\", which is neither the module's (with its folder), "
            "platform/ nor zemcore/" % (rel, target)]


def self_test():
    planted = {
        "videoplayer/media/A.h": '#include "playback/B.h"\n',       # upward
        "videoplayer/playback/B.h": '#include "HostOnly.h"\n',       # host header
        "videoplayer/decode/C.cc": '#include "demux/D.h"\n',         # sideways
        "videoplayer/demux/D.h": '#include "media/A.h"\n#include "vesk.h"\n',  # fine
        "videoplayer/Loose.h": "\n",                                 # no stage
        "platform/vesk.h": "\n",
        "host/HostOnly.h": "\n",
    }
    with tempfile.TemporaryDirectory() as root:
        for rel, text in planted.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        found = violations(root)
    expected = ["media/A.h", "playback/B.h", "decode/C.cc", "Loose.h"]
    ok = len(found) == len(expected) and all(
        any(v.startswith(e + ":") for v in found) for e in expected)
    print("\n".join(found))
    print("self-test %s" % ("passed" if ok else "FAILED"))
    return 0 if ok else 1


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    found = violations(os.path.abspath(root))
    for v in found:
        print(v)
    print("layer rule: %d violation(s)" % len(found))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
