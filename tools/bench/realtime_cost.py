"""What real-time playback costs in CPU: CPU seconds (user + system) per
media second while the command-line player (tools/player/play.py, the 60 Hz
engine loop on the real clock, every due picture written into a texture)
plays a clip, beside `ffmpeg -re -c:v <decoder> -i clip -pix_fmt bgra
-f null -` on the same clip in the same round (libvpx or libdav1d: the same decoder library,
the same conversion to BGRA, paced at the clip's rate). With sound: ours
through the wave-output sink on the virtual device, ffmpeg decoding the
Vorbis track too; without: ours `--sink none`, ffmpeg `-an`.

The process's own CPU (wait4) is the figure; while it runs, every thread's
utime + stime is read from /proc/PID/task/*/stat every SAMPLE seconds, so a
second table says where the CPU goes by thread name (the main thread as
"main"; CPU of threads that ended between two samples as "(ended)").

    python3 tools/bench/realtime_cost.py BUILD_DIR CLIP_DIR [--rounds N] [--seconds S]

tools/bench/realtime_cost.sh builds the modules and runs this; the clips
(S seconds of 1920x1080 testsrc2 at 30 fps with a 440 Hz stereo sine) are
made here once. Progress on stderr, Markdown tables on stdout."""
from __future__ import division, print_function

import argparse
import collections
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SAMPLE = 0.25
TICKS = os.sysconf("SC_CLK_TCK")

# stem -> (label, ffmpeg's decoder of the same library as ours, encoder arguments)
SOURCE = "testsrc2=size=1920x1080:rate=30:duration=%g"
# The alpha plane is the mirrored picture's luma, as in run_all.sh's clips.
ALPHA = "[0:v]split[c][m];[m]hflip,format=gray[a];[c][a]alphamerge,format=yuva420p[v]"
VP8 = ["-c:v", "libvpx", "-b:v", "6M", "-g", "60", "-deadline", "realtime", "-cpu-used", "8"]
VP9 = ["-c:v", "libvpx-vp9", "-b:v", "4M", "-g", "60", "-deadline", "realtime",
       "-cpu-used", "8", "-row-mt", "0"]
AV1 = ["-c:v", "libsvtav1", "-preset", "12", "-b:v", "4M", "-g", "60"]
CLIPS = [
    ("rt_vp8", "VP8", "libvpx", VP8, False),
    ("rt_vp9", "VP9", "libvpx-vp9", VP9, False),
    ("rt_vp9a", "VP9 + alpha", "libvpx-vp9", VP9, True),
    ("rt_av1", "AV1", "libdav1d", AV1, False),
]


def log(text):
    print("realtime_cost: " + text, file=sys.stderr)
    sys.stderr.flush()


def make_clip(clips, stem, codec, alpha, seconds):
    path = os.path.join(clips, "%s_%gs.webm" % (stem, seconds))
    if os.path.exists(path) and os.path.getsize(path) > 0:
        return path
    log("making " + path)
    cmd = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
           "-f", "lavfi", "-i", SOURCE % seconds,
           "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=%g" % seconds]
    if alpha:
        cmd += ["-filter_complex", ALPHA, "-map", "[v]", "-map", "1:a", "-pix_fmt", "yuva420p"]
    else:
        cmd += ["-map", "0:v", "-map", "1:a"]
    tmp = path + ".tmp.webm"
    subprocess.check_call(cmd + codec + ["-ac", "2", "-c:a", "libvorbis", tmp])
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
    """(CPU seconds of the whole process, wall seconds, {thread name: CPU s})."""
    full_env = dict(os.environ)
    full_env.update(env)
    start = time.monotonic()
    with open(os.devnull, "w") as null:
        proc = subprocess.Popen(cmd, stdout=null, stderr=subprocess.PIPE, env=full_env,
                                cwd=ROOT, universal_newlines=True)
    last = {}
    while True:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid != 0:
            break
        last.update(thread_times(proc.pid))
        time.sleep(SAMPLE)
    wall = time.monotonic() - start
    err = proc.stderr.read()
    proc.stderr.close()
    if status != 0:
        raise RuntimeError("%s exited with status %d: %s" % (cmd[0], status, err.strip()[-400:]))
    total = usage.ru_utime + usage.ru_stime
    by_name = collections.defaultdict(float)
    for (_, name), cpu in last.items():
        by_name[name] += cpu
    by_name["(ended)"] = max(0.0, total - sum(by_name.values()))
    return total, wall, dict(by_name)


def ours_command(python, clip, sound):
    cmd = [python, os.path.join(ROOT, "tools", "player", "play.py"), clip]
    return cmd + (["--sink", "waveout", "--audio-out", "virtual"] if sound else ["--sink", "none"])


def ffmpeg_command(clip, decoder, sound):
    return (["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-re",
             "-c:v", decoder, "-i", clip] + ([] if sound else ["-an"]) +
            ["-pix_fmt", "bgra", "-f", "null", "-"])


def run_cases(python, build, clips, rounds, seconds):
    env = {"PYTHONPATH": os.path.join(build, "py3"), "PYTHONDONTWRITEBYTECODE": "1"}
    results = []
    for stem, label, decoder, codec, alpha in CLIPS:
        clip = make_clip(clips, stem, codec, alpha, seconds)
        for sound in (True, False):
            ours, theirs, threads = [], [], collections.defaultdict(list)
            for r in range(rounds):
                sides = [("ours", ours_command(python, clip, sound), env),
                         ("ffmpeg", ffmpeg_command(clip, decoder, sound), {})]
                if r % 2:
                    sides.reverse()
                for side, cmd, side_env in sides:
                    log("%s%s, round %d: %s" % (label, " + sound" if sound else "", r + 1, side))
                    total, _, by_name = measure(cmd, side_env)
                    (ours if side == "ours" else theirs).append(total)
                    if side == "ours":
                        for name, cpu in by_name.items():
                            threads[name].append(cpu)
            results.append({"label": label, "sound": sound, "ours": statistics.median(ours),
                            "ffmpeg": statistics.median(theirs),
                            "threads": dict((n, statistics.median(v))
                                            for n, v in threads.items())})
    return results


def report(results, seconds, rounds, load_before, load_after):
    print("Real-time playback, %g s clips of 1920x1080 at 30 fps (testsrc2, 440 Hz stereo "
          "Vorbis), %d round(s), medians; load average %.1f before, %.1f after." % (
              seconds, rounds, load_before, load_after))
    print()
    print("| clip | sound | ours CPU s per media s | ffmpeg -re CPU s per media s | ratio | goal |")
    print("|---|---|---|---|---|---|")
    for r in results:
        ratio = r["ours"] / r["ffmpeg"] if r["ffmpeg"] else float("nan")
        print("| %s 1080p30 | %s | %.3f | %.3f | %.2fx | <= 1.0x: %s |" % (
            r["label"], "yes (wave-output sink / Vorbis decoded)" if r["sound"]
            else "no (--sink none / -an)", r["ours"] / seconds, r["ffmpeg"] / seconds,
            ratio, "met" if round(ratio, 2) <= 1.0 else "not met"))
    print()
    names = sorted(set(n for r in results for n in r["threads"]),
                   key=lambda n: -max(r["threads"].get(n, 0) for r in results))
    print("Ours by thread, CPU s per media s:")
    print()
    print("| clip | sound | " + " | ".join(names) + " |")
    print("|---|---|" + "---|" * len(names))
    for r in results:
        print("| %s | %s | %s |" % (r["label"], "yes" if r["sound"] else "no", " | ".join(
            "%.3f" % (r["threads"].get(n, 0.0) / seconds) for n in names)))


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("build")
    p.add_argument("clips")
    p.add_argument("--rounds", type=int, default=1)
    p.add_argument("--seconds", type=float, default=10.0)
    args = p.parse_args()
    build = os.path.abspath(args.build)
    load_before = os.getloadavg()[0]
    results = run_cases(sys.executable, build, os.path.abspath(args.clips), args.rounds,
                        args.seconds)
    report(results, args.seconds, args.rounds, load_before, os.getloadavg()[0])
    return 0


if __name__ == "__main__":
    sys.exit(main())
