"""Clips the benchmarks make once with ffmpeg and keep in a cache folder."""
from __future__ import print_function

import os
import subprocess
import sys


def cached_clip(clips, name, ffmpeg_args, tag):
    """The path of `name` in the folder `clips`, made first with
    `ffmpeg ... ffmpeg_args OUTPUT` when it is missing or empty (written to a
    temporary name and renamed, so an interrupted run leaves no half clip).
    `tag` names the benchmark in the line that says so."""
    path = os.path.join(clips, name)
    if os.path.exists(path) and os.path.getsize(path) > 0:
        return path
    print("%s: making %s" % (tag, path), file=sys.stderr)
    sys.stderr.flush()
    if not os.path.isdir(clips):
        os.makedirs(clips)
    partial = path + ".tmp" + os.path.splitext(name)[1]
    subprocess.check_call(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"] +
                          list(ffmpeg_args) + [partial])
    os.rename(partial, path)
    return path
