"""What real-time playback costs in CPU: CPU seconds (user + system) per
media second while the command-line player (tools/player/play.py, the 60 Hz
engine loop on the real clock, every due picture written into a texture)
plays a clip, beside `ffmpeg -re -c:v <decoder> -i clip -pix_fmt bgra
-f null -` on the same clip in the same round (libvpx or libdav1d: the same decoder library,
the same conversion to BGRA, paced at the clip's rate). With sound: ours
through the wave-output sink on the virtual device, ffmpeg decoding the
Vorbis track too; without: ours `--sink none`, ffmpeg `-an`.

Memory beside it: each side's peak resident memory (ru_maxrss of wait4) and
ours' pictures shown and dropped (the player's last line), also on a 6 s
3840x2160 60 fps VP9 + Opus clip, the size where the picture queues weigh
most. Goal there: ours at most 1.3x ffmpeg's peak; it gates only where
ffmpeg -re kept pace with the clip (the machine decodes 4K60 in real time).

The process's own CPU (wait4) is the figure; while it runs, every thread's
utime + stime is read from /proc/PID/task/*/stat every SAMPLE seconds, so a
second table says where the CPU goes by thread name (the main thread as
"main"; CPU of threads that ended between two samples as "(ended)").

    python3 tools/bench/realtime_cost.py BUILD_DIR CLIP_DIR [--rounds N] [--seconds S]

tools/bench/realtime_cost.sh builds the modules and runs this; the clips
(S seconds of 1920x1080 testsrc2 at 30 fps with a 440 Hz stereo sine) are
made here once, as is the 4K clip. Progress on stderr, Markdown tables on
stdout."""
from __future__ import division, print_function

import argparse
import collections
import os
import re
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SAMPLE = 0.25
TICKS = os.sysconf("SC_CLK_TCK")

# (stem, label, ffmpeg's decoder of the same library as ours, encoder arguments,
# alpha, source size and rate, audio encoder, fixed length in s or None: --seconds)
SOURCE = "testsrc2=size=%s:rate=%d:duration=%g"
HD = ("1920x1080", 30)
UHD = ("3840x2160", 60)
VORBIS = ["-c:a", "libvorbis"]
OPUS = ["-c:a", "libopus"]
# The alpha plane is the mirrored picture's luma, as in run_all.sh's clips.
ALPHA = "[0:v]split[c][m];[m]hflip,format=gray[a];[c][a]alphamerge,format=yuva420p[v]"
VP8 = ["-c:v", "libvpx", "-b:v", "6M", "-g", "60", "-deadline", "realtime", "-cpu-used", "8"]
VP9 = ["-c:v", "libvpx-vp9", "-b:v", "4M", "-g", "60", "-deadline", "realtime",
       "-cpu-used", "8", "-row-mt", "0"]
AV1 = ["-c:v", "libsvtav1", "-preset", "12", "-b:v", "4M", "-g", "60"]
# 4K60 in real time takes libvpx's tile threads: four tile columns, the
# encoder's own threads for speed.
VP9_UHD = ["-c:v", "libvpx-vp9", "-b:v", "16M", "-g", "120", "-deadline", "realtime",
           "-cpu-used", "8", "-row-mt", "1", "-tile-columns", "2"]
CLIPS = [
    ("rt_vp8", "VP8", "libvpx", VP8, False, HD, VORBIS, None),
    ("rt_vp9", "VP9", "libvpx-vp9", VP9, False, HD, VORBIS, None),
    ("rt_vp9a", "VP9 + alpha", "libvpx-vp9", VP9, True, HD, VORBIS, None),
    ("rt_av1", "AV1", "libdav1d", AV1, False, HD, VORBIS, None),
    ("rt4k_vp9", "VP9 + Opus", "libvpx-vp9", VP9_UHD, False, UHD, OPUS, 6.0),
]
SHOWN = re.compile(r"(\d+) pictures shown, (\d+) dropped")


def log(text):
    print("realtime_cost: " + text, file=sys.stderr)
    sys.stderr.flush()


def make_clip(clips, stem, codec, alpha, source, audio, seconds):
    path = os.path.join(clips, "%s_%gs.webm" % (stem, seconds))
    if os.path.exists(path) and os.path.getsize(path) > 0:
        return path
    log("making " + path)
    cmd = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
           "-f", "lavfi", "-i", SOURCE % (source[0], source[1], seconds),
           "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=%g" % seconds]
    if alpha:
        cmd += ["-filter_complex", ALPHA, "-map", "[v]", "-map", "1:a", "-pix_fmt", "yuva420p"]
    else:
        cmd += ["-map", "0:v", "-map", "1:a"]
    tmp = path + ".tmp.webm"
    subprocess.check_call(cmd + codec + ["-ac", "2"] + audio + [tmp])
    os.rename(tmp, path)
    return path


def thread_times(pid):
    """{(tid, name): CPU seconds} of the process's live threads."""
    result = {}
    task_dir = "/proc/%d/task" % pid
    try:
        tasks = os.listdir(task_dir)
    except OSError:
        return result
    for tid in tasks:
        try:
            with open("%s/%s/stat" % (task_dir, tid)) as f:
                fields = f.read().rpartition(")")[2].split()
            with open("%s/%s/comm" % (task_dir, tid)) as f:
                name = f.read().strip()
        except (IOError, OSError):
            continue
        # After the ")" of comm: state is field 0, utime 11, stime 12.
        cpu = (int(fields[11]) + int(fields[12])) / TICKS
        result[(int(tid), "main" if int(tid) == pid else name)] = cpu
    return result


def measure(cmd, env):
    """(CPU seconds of the whole process, wall seconds, {thread name: CPU s},
    peak resident MB, (pictures shown, dropped) or None)."""
    full_env = dict(os.environ)
    full_env.update(env)
    start = time.monotonic()
    with open(os.devnull, "w") as null:
        proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                stdin=null, env=full_env, cwd=ROOT, universal_newlines=True)
    # The player's status lines are few; read them at the end.
    out = []
    reader = threading.Thread(target=lambda: out.append(proc.stdout.read()))
    reader.start()
    last = {}
    while True:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid != 0:
            break
        last.update(thread_times(proc.pid))
        time.sleep(SAMPLE)
    wall = time.monotonic() - start
    reader.join()
    proc.stdout.close()
    err = proc.stderr.read()
    proc.stderr.close()
    if status != 0:
        raise RuntimeError("%s exited with status %d: %s" % (cmd[0], status, err.strip()[-400:]))
    total = usage.ru_utime + usage.ru_stime
    by_name = collections.defaultdict(float)
    for (_, name), cpu in last.items():
        by_name[name] += cpu
    by_name["(ended)"] = max(0.0, total - sum(by_name.values()))
    found = SHOWN.findall(out[0] if out else "")
    pictures = tuple(int(n) for n in found[-1]) if found else None
    return total, wall, dict(by_name), usage.ru_maxrss / 1024.0, pictures


def ours_command(python, clip, sound):
    cmd = [python, os.path.join(ROOT, "tools", "player", "play.py"), clip]
    return cmd + (["--sink", "waveout", "--audio-out", "virtual"] if sound else ["--sink", "none"])


def ffmpeg_command(clip, decoder, sound):
    return (["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-re",
             "-c:v", decoder, "-i", clip] + ([] if sound else ["-an"]) +
            ["-pix_fmt", "bgra", "-f", "null", "-"])


def run_cases(python, build, clips, rounds, seconds, only):
    env = {"PYTHONPATH": os.path.join(build, "py3"), "PYTHONDONTWRITEBYTECODE": "1"}
    results = []
    for stem, label, decoder, codec, alpha, source, audio, fixed in CLIPS:
        if only and stem not in only:
            continue
        length = fixed or seconds
        clip = make_clip(clips, stem, codec, alpha, source, audio, length)
        for sound in (True, False):
            runs = {"ours": collections.defaultdict(list), "ffmpeg": collections.defaultdict(list)}
            threads = collections.defaultdict(list)
            for r in range(rounds):
                sides = [("ours", ours_command(python, clip, sound), env),
                         ("ffmpeg", ffmpeg_command(clip, decoder, sound), {})]
                if r % 2:
                    sides.reverse()
                for side, cmd, side_env in sides:
                    log("%s%s, round %d: %s" % (label, " + sound" if sound else "", r + 1, side))
                    total, wall, by_name, rss, pictures = measure(cmd, side_env)
                    runs[side]["cpu"].append(total)
                    runs[side]["wall"].append(wall)
                    runs[side]["rss"].append(rss)
                    if pictures:
                        runs[side]["shown"].append(pictures[0])
                        runs[side]["dropped"].append(pictures[1])
                    if side == "ours":
                        for name, cpu in by_name.items():
                            threads[name].append(cpu)
            median = dict((side, dict((k, statistics.median(v)) for k, v in figures.items()))
                          for side, figures in runs.items())
            results.append({"label": label, "sound": sound, "seconds": length,
                            "size": "%sp%d" % (source[0].split("x")[1], source[1]),
                            "ours": median["ours"]["cpu"], "ffmpeg": median["ffmpeg"]["cpu"],
                            "median": median, "uhd": source == UHD,
                            "dropped_max": max(runs["ours"]["dropped"] or [0]),
                            "threads": dict((n, statistics.median(v))
                                            for n, v in threads.items())})
    return results


def sound_text(r, long_form):
    if not long_form:
        return "yes" if r["sound"] else "no"
    return ("yes (wave-output sink / %s decoded)" % ("Opus" if r["uhd"] else "Vorbis")
            if r["sound"] else "no (--sink none / -an)")


def memory_goal(r):
    """The 4K rows gate at 1.3x where ffmpeg kept pace; the 1080p rows report."""
    ratio = r["median"]["ours"]["rss"] / r["median"]["ffmpeg"]["rss"]
    if not r["uhd"]:
        return "reported (unchanged by the byte bounds)"
    if r["median"]["ffmpeg"]["wall"] > 1.1 * r["seconds"] + 0.5:
        return "<= 1.3x: reported only (ffmpeg -re did not keep pace: not a 4K60 machine)"
    return "<= 1.3x: %s" % ("met" if round(ratio, 2) <= 1.3 else "not met")


def report(results, seconds, rounds, load_before, load_after):
    print("Real-time playback, %g s clips of 1920x1080 at 30 fps (testsrc2, 440 Hz stereo "
          "Vorbis) and a 6 s clip of 3840x2160 at 60 fps (VP9, Opus), %d round(s), medians; "
          "load average %.1f before, %.1f after." % (seconds, rounds, load_before, load_after))
    print()
    print("| clip | sound | ours CPU s per media s | ffmpeg -re CPU s per media s | ratio | goal |")
    print("|---|---|---|---|---|---|")
    for r in results:
        ratio = r["ours"] / r["ffmpeg"] if r["ffmpeg"] else float("nan")
        goal = "<= 1.0x: %s" % ("met" if round(ratio, 2) <= 1.0 else "not met")
        print("| %s %s | %s | %.3f | %.3f | %.2fx | %s |" % (
            r["label"], r["size"], sound_text(r, True), r["ours"] / r["seconds"],
            r["ffmpeg"] / r["seconds"], ratio, goal if not r["uhd"] else "reported"))
    print()
    print("Peak resident memory (ru_maxrss) and ours' pictures (shown / dropped, medians; "
          "the most dropped in a round):")
    print()
    print("| clip | sound | ours peak MB | ffmpeg -re peak MB | ratio | ours shown / dropped "
          "(most) | goal |")
    print("|---|---|---|---|---|---|---|")
    for r in results:
        ours, theirs = r["median"]["ours"], r["median"]["ffmpeg"]
        print("| %s %s | %s | %.0f | %.0f | %.2fx | %s / %s (%d) | %s |" % (
            r["label"], r["size"], sound_text(r, False), ours["rss"], theirs["rss"],
            ours["rss"] / theirs["rss"], "%g" % ours.get("shown", float("nan")),
            "%g" % ours.get("dropped", float("nan")), r["dropped_max"], memory_goal(r)))
    print()
    names = sorted(set(n for r in results for n in r["threads"]),
                   key=lambda n: -max(r["threads"].get(n, 0) for r in results))
    print("Ours by thread, CPU s per media s:")
    print()
    print("| clip | sound | " + " | ".join(names) + " |")
    print("|---|---|" + "---|" * len(names))
    for r in results:
        print("| %s %s | %s | %s |" % (r["label"], r["size"], sound_text(r, False), " | ".join(
            "%.3f" % (r["threads"].get(n, 0.0) / r["seconds"]) for n in names)))


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("build")
    p.add_argument("clips")
    p.add_argument("--rounds", type=int, default=1)
    p.add_argument("--seconds", type=float, default=10.0)
    p.add_argument("--clips", dest="only", default="",
                   help="comma-separated stems to run (default: all), e.g. rt_vp9,rt4k_vp9")
    args = p.parse_args()
    build = os.path.abspath(args.build)
    load_before = os.getloadavg()[0]
    only = set(filter(None, args.only.split(",")))
    results = run_cases(sys.executable, build, os.path.abspath(args.clips), args.rounds,
                        args.seconds, only)
    report(results, args.seconds, args.rounds, load_before, os.getloadavg()[0])
    return 0


if __name__ == "__main__":
    sys.exit(main())
