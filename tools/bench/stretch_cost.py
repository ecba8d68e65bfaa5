"""The stretch alone: CPU per media second of TimeStretcher (build/tools/bench/
stretch_wav, blocks of 1024 frames as a sink feeds it) beside SoundTouch's own
command-line tool, soundstretch, on the same input WAV (60 s of stereo
48 kHz, a chord sequence with attacks made with ffmpeg's aevalsrc) at 0.5 and
2.0. Both read and write WAV files; the figure is the child's user + system
CPU over the input's length. Within a round both run back to back, in
alternating order from round to round; each figure is the median over the
rounds.

    python3 tools/bench/stretch_cost.py BUILD_DIR CLIP_DIR [--rounds N]

Progress on stderr, a Markdown table on stdout."""
from __future__ import division, print_function

import argparse
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from clip_cache import cached_clip  # noqa: E402

SECONDS = 60
# Four-note chords with a sharp attack and a decay, a new one every 0.4 s;
# the second channel a fifth above.
CHORDS = ("0.15*exp(-6*mod(t\\,0.4))*(sin(2*PI*261.6*t)+sin(2*PI*329.6*t)"
          "+sin(2*PI*392*t)+0.5*sin(2*PI*523.3*t))"
          "|0.15*exp(-6*mod(t\\,0.4))*(sin(2*PI*392*t)+sin(2*PI*493.9*t)"
          "+sin(2*PI*587.3*t)+0.5*sin(2*PI*784*t))")


def log(text):
    print("stretch_cost: " + text, file=sys.stderr)
    sys.stderr.flush()


def input_wav(clips):
    return cached_clip(clips, "stretch_chords_60s.wav",
                       ["-f", "lavfi", "-i", "aevalsrc=%s:s=48000:d=%d" % (CHORDS, SECONDS),
                        "-c:a", "pcm_s16le"], "stretch_cost")


def child_cpu(command):
    """Runs `command` and returns its user + system CPU seconds."""
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    if status != 0:
        raise RuntimeError("%s failed (%d)" % (command[0], status))
    return usage.ru_utime + usage.ru_stime


def commands(build, wav, out, rate):
    percent = "%+g" % ((rate - 1.0) * 100)
    return {
        "ours": [os.path.join(build, "tools", "bench", "stretch_wav"), wav, out, str(rate)],
        "soundstretch": ["soundstretch", wav, out, "-tempo=" + percent],
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("clips")
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    wav = input_wav(args.clips)
    rows = []
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "out.wav")
        for rate in (0.5, 2.0):
            runs = {"ours": [], "soundstretch": []}
            for round_ in range(args.rounds):
                order = ["ours", "soundstretch"]
                if round_ % 2:
                    order.reverse()
                for name in order:
                    runs[name].append(child_cpu(commands(args.build, wav, out, rate)[name])
                                      / SECONDS)
            ours = statistics.median(runs["ours"])
            theirs = statistics.median(runs["soundstretch"])
            log("rate %.1f: ours %.4f, soundstretch %.4f" % (rate, ours, theirs))
            rows.append((rate, ours, theirs))
    print("| stretch (60 s stereo 48 kHz WAV) | rate | TimeStretcher CPU ms per media s "
          "| soundstretch CPU ms per media s | ratio |")
    print("|---|---|---|---|---|")
    for rate, ours, theirs in rows:
        print("| SoundTouch 2.3.2 | %.1f | %.2f | %.2f | %.2fx |"
              % (rate, 1000 * ours, 1000 * theirs, ours / theirs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
