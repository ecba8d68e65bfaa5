#!/usr/bin/env python3
"""Checks the module's layer rule by reading its includes.

Each stage folder of videoplayer/ (and each subfolder of decode/) may include
only the folders listed for it below; every quoted include must name a file
of the module (with its folder), of platform/ or of zemcore/include/, so
nothing in videoplayer/ reaches the stand-in host. A file in a folder not
listed is a violation too. Prints each violation and exits 1 if there is any.

    check_layers.py [ROOT]        check the tree at ROOT (default: the checkout)
    check_layers.py --self-test   check that planted violations are found
"""
import os
import re
import tree_check

# Folder -> folders its files may include. media is the bottom; demux, decode
# and audio build on it alone; engine (the engine object adapters) stands on
# the platform only; playback joins the stages; binding sits on top.
#
# Inside decode/, the conversion (convert) stands on media alone; the shared
# video pipeline (video) hands pictures to the conversion; each codec family
# (vpx, av1, audio) builds on the shared pipeline and the conversion but
# never on another family: the AV1 decoder's libvpx look-ups for VP8/VP9
# alpha are the shared pipeline's (VpxCodecs), and audio takes from video
# only what every decoder shares (the allocation sites, SkippedPacketLog).
# The files in decode/ itself (the video decoder factory) join the video
# families.
DECODE = {"decode", "decode/video", "decode/vpx", "decode/av1", "decode/audio", "decode/convert"}
ALLOWED = {
    "media": {"media"},
    "demux": {"media", "demux"},
    "decode/convert": {"media", "decode/convert"},
    "decode/video": {"media", "decode/video", "decode/convert"},
    "decode/vpx": {"media", "decode/video", "decode/convert", "decode/vpx"},
    "decode/av1": {"media", "decode/video", "decode/convert", "decode/av1"},
    "decode/audio": {"media", "decode/video", "decode/audio"},
    "decode": {"media", "decode", "decode/video", "decode/vpx", "decode/av1"},
    "audio": {"media", "audio"},
    "engine": {"engine"},
    "playback": {"media", "demux", "audio", "engine", "playback"} | DECODE,
    "binding": {"media", "demux", "audio", "engine", "playback", "binding"} | DECODE,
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
            rel = os.path.relpath(path, module).replace(os.sep, "/")
            folder = os.path.dirname(rel)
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
        stage = os.path.dirname(target)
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
        "videoplayer/decode/av1/E.cc": '#include "decode/vpx/F.h"\n',  # codec to codec
        "videoplayer/decode/vpx/F.h":                                  # fine
            '#include "decode/video/G.h"\n#include "decode/convert/H.h"\n',
        "videoplayer/decode/video/G.h": '#include "decode/convert/H.h"\n',  # fine
        "videoplayer/decode/convert/H.h": '#include "decode/video/G.h"\n',  # upward
        "videoplayer/decode/video/J.h": '#include "decode/vpx/F.h"\n',  # pipeline to codec
        "videoplayer/decode/audio/K.h": '#include "decode/convert/H.h"\n',  # audio converts nothing
        "videoplayer/decode/extra/L.h": "\n",                       # not a decode folder
        "videoplayer/decode/M.cc":                                     # fine: the factory
            '#include "decode/vpx/F.h"\n#include "decode/av1/E.cc"\n',
        "videoplayer/playback/N.cc": '#include "decode/M.cc"\n#include "decode/vpx/F.h"\n',  # fine
        "platform/vesk.h": "\n",
        "host/HostOnly.h": "\n",
    }
    found = tree_check.check_planted(planted, violations)
    expected = ["media/A.h", "playback/B.h", "decode/C.cc", "Loose.h", "decode/av1/E.cc",
                "decode/convert/H.h", "decode/video/J.h", "decode/audio/K.h",
                "decode/extra/L.h"]
    ok = len(found) == len(expected) and all(
        any(v.startswith(e + ":") for v in found) for e in expected)
    return tree_check.self_test_result(found, ok)


if __name__ == "__main__":
    tree_check.run(violations, "layer rule: %d violation(s)", self_test)
