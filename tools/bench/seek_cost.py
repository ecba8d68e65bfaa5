"""What a key frame seek saves: play_from(t, False) beside an exact seek,
play_from(t), to the middle of a key frame interval of a 1080p VP9 clip (4 s
of testsrc2 at 30 fps, a key frame every 60 pictures: t = 3 s lies 30
pictures after the key frame at 2 s). Each measurement runs in a process of
its own: the player (no sink, the manual clock) plays until PLAYING and its
queues are full, then the call is made and engine frames are ticked until
on_seek_done fires. The figures are the wall time from the call to that
frame and the CPU (user + system, every thread of the process) spent
meanwhile; within a round both run back to back, in alternating order from
round to round, and each figure is the median over the rounds.

    python3 tools/bench/seek_cost.py BUILD_DIR CLIP_DIR [--rounds N]

The clip is run_all.sh's vp9_1080p.webm, made here when it is missing.
Progress on stderr, a Markdown table on stdout."""
from __future__ import division, print_function

import argparse
import json
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from clip_cache import cached_clip  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TARGET_NS = 3 * 10 ** 9
VP9 = ["-c:v", "libvpx-vp9", "-b:v", "4M", "-g", "60", "-deadline", "realtime",
       "-cpu-used", "8", "-row-mt", "0"]

# The measuring process: argv = clip, exact (0 or 1), target ns.
CHILD = r"""
import json, resource, sys, time
import _videoplayer, vesk
clip, exact, target = sys.argv[1], sys.argv[2] == "1", int(sys.argv[3])
State = _videoplayer.State
vesk.set_manual_clock(True)
player = _videoplayer.VideoPlayer(vesk.FileStream(clip))
done = []
player.on_seek_done = lambda p: done.append(p.media_time)
while player.state < State.PLAYING:
    vesk.tick()
    time.sleep(0.001)
time.sleep(1.0)  # the decoders fill their queues and go idle
def cpu():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime
cpu0, wall0 = cpu(), time.perf_counter()
player.play_from(target, exact)
while not done:
    vesk.tick()
    time.sleep(0.0002)
wall1, cpu1 = time.perf_counter(), cpu()
print(json.dumps({"wall": wall1 - wall0, "cpu": cpu1 - cpu0, "landed": done[0]}))
"""


def log(text):
    print("seek_cost: " + text, file=sys.stderr)
    sys.stderr.flush()


def clip_path(clips):
    return cached_clip(clips, "vp9_1080p.webm",
                       ["-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=4"] + VP9,
                       "seek_cost")


def measure(build, clip, exact):
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "py3"))
    out = subprocess.check_output([sys.executable, "-c", CHILD, clip, "1" if exact else "0",
                                   str(TARGET_NS)], env=env, timeout=120)
    return json.loads(out.decode("utf-8").strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("clips")
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    clip = clip_path(args.clips)
    runs = {True: [], False: []}
    for round_index in range(args.rounds):
        order = (False, True) if round_index % 2 == 0 else (True, False)
        for exact in order:
            runs[exact].append(measure(args.build, clip, exact))
        log("round %d of %d" % (round_index + 1, args.rounds))

    def med(exact, key):
        return statistics.median(r[key] for r in runs[exact])
    landed = dict((exact, sorted(set(r["landed"] for r in runs[exact]))) for exact in runs)
    print("| VP9 1080p, 3 s (1 s after a key frame) | `play_from(t, False)` | exact `play_from(t)` "
          "| ratio |")
    print("|---|---|---|---|")
    for key, label in (("wall", "time to the first picture"), ("cpu", "CPU (all threads)")):
        fast, exact = med(False, key), med(True, key)
        print("| %s | %.1f ms | %.1f ms | %.2fx |" % (label, fast * 1e3, exact * 1e3,
                                                        fast / exact if exact else float("nan")))
    print("| first picture at | %s ms | %s ms | |" % (
        ", ".join(str(t // 10 ** 6) for t in landed[False]),
        ", ".join(str(t // 10 ** 6) for t in landed[True])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
