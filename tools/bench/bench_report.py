"""Runs every benchmark of the decoding and playback path side by side with
its yardstick, in rounds (each round runs ours and theirs back to back, in
alternating order), and prints one Markdown table of medians and ratios
against the goals, followed by the details. Called by tools/bench/run_all.sh,
which installs, builds and makes the clips first.

    python3 tools/bench/bench_report.py BUILD_DIR CLIP_DIR [--rounds N]

Progress goes to stderr, the report to stdout."""
from __future__ import division, print_function

import argparse
import json
import os
import platform
import re
import statistics
import subprocess
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

# The 1080p clips run_all.sh makes: file stem -> (label, has alpha).
DECODER_CLIPS = [
    ("vp8_1080p", "VP8 1080p", False),
    ("vp9_1080p", "VP9 1080p", False),
    ("vp8a_1080p", "VP8 1080p + alpha", True),
    ("vp9a_1080p", "VP9 1080p + alpha", True),
]
AV1_CLIP = "av1_1080p"               # Dav1dDecoder against the dav1d command
PLAYBACK_CLIP = "vp9_vorbis_1080p"   # end to end: VP9 plus Vorbis audio
TICK_CLIP = "vp9_1080p"              # main-thread cost and memory: video only
SIZES_CLIP = "vp8_sizes_1080p"       # memory over picture size changes
OPUS_CLIP = "opus51_300s"             # Opus decoding: 5 min of 5.1


def log(text):
    print("bench: " + text, file=sys.stderr)
    sys.stderr.flush()


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def run(cmd, env=None, timeout=300):
    """Runs `cmd`; returns (wall seconds, stdout, stderr)."""
    full_env = dict(os.environ)
    full_env.update(env or {})
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=full_env,
                            cwd=ROOT, universal_newlines=True)
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        raise RuntimeError("timed out: %s" % " ".join(cmd))
    wall = time.monotonic() - start
    if proc.returncode != 0:
        raise RuntimeError("%s exited with %d: %s" % (cmd[0], proc.returncode, err.strip()[-400:]))
    return wall, out, err


def run_with_rusage(cmd, env=None, timeout=300):
    """Like run(), but reaps the child with wait4 to read its own peak
    resident size (KiB). Output goes to files, not pipes, so that nothing
    blocks while we wait."""
    full_env = dict(os.environ)
    full_env.update(env or {})
    out_path = os.path.join(_scratch, "report-stdout.txt")
    err_path = os.path.join(_scratch, "report-stderr.txt")
    with open(out_path, "w") as out_file, open(err_path, "w") as err_file:
        start = time.monotonic()
        proc = subprocess.Popen(cmd, stdout=out_file, stderr=err_file, env=full_env, cwd=ROOT)
        deadline = start + timeout
        while True:
            pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid != 0:
                break
            if time.monotonic() > deadline:
                proc.kill()
                os.wait4(proc.pid, 0)
                raise RuntimeError("timed out: %s" % " ".join(cmd))
            time.sleep(0.002)
        wall = time.monotonic() - start
        proc.returncode = os.waitstatus_to_exitcode(status) if hasattr(
            os, "waitstatus_to_exitcode") else (status >> 8)
    with open(out_path) as f:
        out = f.read()
    with open(err_path) as f:
        err = f.read()
    if proc.returncode != 0:
        raise RuntimeError("%s exited with %d: %s" % (cmd[0], proc.returncode, err.strip()[-400:]))
    return wall, out, err, usage.ru_maxrss


def bench_json(out):
    return json.loads(out)["benchmarks"]


def fmt(value, digits=0, unit=""):
    if value is None:
        return "n/a"
    return ("%." + str(digits) + "f%s") % (value, unit)


def ratio(a, b):
    if a is None or b is None or b == 0:
        return None
    return a / b


def verdict(value, goal, at_most):
    """Judged on the value as printed (two decimals for ratios)."""
    if value is None:
        return "n/a"
    value = round(value, 2)
    ok = value <= goal if at_most else value >= goal
    return "met" if ok else "not met"


# ---------------------------------------------------------------------------
# Machine and build.

def machine(build):
    info = {"nproc": os.cpu_count(), "cpu": platform.processor() or "?"}
    try:
        with open("/proc/cpuinfo") as f:
            text = f.read()
        model = re.search(r"^model name\s*:\s*(.*)$", text, re.M)
        family = re.search(r"^cpu family\s*:\s*(\d+)$", text, re.M)
        number = re.search(r"^model\s*:\s*(\d+)$", text, re.M)
        info["cpu"] = "%s (family %s, model %s)" % (
            model.group(1) if model else "?", family.group(1) if family else "?",
            number.group(1) if number else "?")
    except (IOError, OSError):
        pass
    info["build_type"] = "?"
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            m = re.search(r"^CMAKE_BUILD_TYPE:\w+=(.*)$", f.read(), re.M)
            info["build_type"] = m.group(1) if m else "?"
    except (IOError, OSError):
        pass

    def package(name):
        try:
            return subprocess.check_output(["dpkg-query", "-W", "-f=${Version}", name],
                                           universal_newlines=True, stderr=subprocess.DEVNULL)
        except (OSError, subprocess.CalledProcessError):
            return "?"
    info["libvpx"] = package("libvpx-dev")
    info["libyuv"] = package("libyuv-dev")
    info["ffmpeg"] = package("ffmpeg")
    try:
        commit = subprocess.check_output(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"],
                                         universal_newlines=True).strip()
        dirty = subprocess.call(["git", "-C", ROOT, "diff", "--quiet", "HEAD"]) != 0
        info["commit"] = commit + (" (with local changes)" if dirty else "")
    except (OSError, subprocess.CalledProcessError):
        info["commit"] = "?"
    return info


def load_average():
    try:
        return os.getloadavg()
    except OSError:
        return (0.0, 0.0, 0.0)


# ---------------------------------------------------------------------------
# The benchmarks.

def convert_bench(bench_dir, repetitions, pattern):
    """{(run name, "median" or "min"): us} of convert_bench's benchmarks
    matching `pattern`, interleaved repetitions in one program."""
    _, out, _ = run([os.path.join(bench_dir, "convert_bench"), "--benchmark_format=json",
                     "--benchmark_filter=" + pattern,
                     "--benchmark_repetitions=%d" % repetitions,
                     "--benchmark_enable_random_interleaving=true",
                     "--benchmark_min_time=0.2"])
    result = {}
    for b in bench_json(out):
        if b.get("run_type") != "aggregate" or b.get("aggregate_name") not in ("median", "min"):
            continue
        name = b["run_name"]  # e.g. BM_ConvertPicture/alpha:1/pictures:4
        scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[b["time_unit"]]
        result[(name, b["aggregate_name"])] = b["real_time"] * scale
    return result


def conversion(bench_dir, repetitions):
    """ConvertPicture vs libyuv, interleaved repetitions in one program."""
    result = convert_bench(bench_dir, repetitions, "BM_ConvertPicture|BM_LibyuvI420ToArgb")
    rows = []
    for pictures in (1, 4):
        for alpha in (0, 1):
            args = "alpha:%d/pictures:%d" % (alpha, pictures)
            ours = result.get(("BM_ConvertPicture/" + args, "median"))
            theirs = result.get(("BM_LibyuvI420ToArgb/" + args, "median"))
            rows.append({
                "alpha": alpha, "pictures": pictures, "ours": ours, "theirs": theirs,
                "ours_min": result.get(("BM_ConvertPicture/" + args, "min")),
                "theirs_min": result.get(("BM_LibyuvI420ToArgb/" + args, "min")),
                "ratio": ratio(ours, theirs)})
    return rows


# convert_bench's other layouts and bit depths: its name, the label, libyuv's
# converter of the same layout (None: libyuv has none).
FORMATS = (("yuv422p", "4:2:2", "I422ToARGB"), ("yuv440p", "4:4:0", None),
           ("gray", "monochrome", "I400ToARGB"), ("yuv420p10", "4:2:0 10-bit", "I010ToARGB"),
           ("yuv422p10", "4:2:2 10-bit", "I210ToARGB"), ("yuv444p12", "4:4:4 12-bit", None))


def conversion_formats(bench_dir, repetitions):
    """ReducePicture + ConvertPicture on the other layouts and bit depths vs
    libyuv's converter of the layout, where it has one."""
    result = convert_bench(bench_dir, repetitions, "BM_ConvertFormat|BM_LibyuvFormat")
    rows = []
    for name, label, converter in FORMATS:
        ours = result.get(("BM_ConvertFormat/" + name, "median"))
        theirs = result.get(("BM_LibyuvFormat/" + name, "median")) if converter else None
        rows.append({"label": label, "converter": converter, "ours": ours, "theirs": theirs,
                     "ratio": ratio(ours, theirs)})
    return rows


def ours_decoder(bench_dir, clip):
    """VpxDecoder's pictures per second, its libvpx thread count, and the two
    bounds on this thread: libvpx alone, and libvpx plus the copy of each
    picture out of its image before the next decode call."""
    # Three repetitions of the three, interleaved at random, so that each
    # median compares runs made in the same minutes.
    _, out, _ = run([os.path.join(bench_dir, "vpx_decoder_bench"), "--benchmark_format=json",
                     "--benchmark_filter=BM_VpxDecoderThroughput|BM_LibvpxDecode",
                     "--benchmark_repetitions=3", "--benchmark_enable_random_interleaving=true"],
                    env={"VP_BENCH_CLIP": clip})
    figures = {}
    for b in bench_json(out):
        if "error_occurred" not in b and b.get("aggregate_name") == "median":
            figures[b["run_name"].split("/")[0]] = b
    if "BM_VpxDecoderThroughput" not in figures:
        raise RuntimeError("vpx_decoder_bench reported no figure for %s" % clip)

    def fps(name):
        return figures[name]["pictures_per_second"] if name in figures else None
    return {"ours": fps("BM_VpxDecoderThroughput"),
            "threads": int(figures["BM_VpxDecoderThroughput"]["libvpx_threads"]),
            "decode_only": fps("BM_LibvpxDecodeOnly"), "decode_copy": fps("BM_LibvpxDecodeAndCopy")}


def vpxdec_command(clip, threads, vp9):
    cmd = ["vpxdec", "--noblit", "--summary"]
    if threads > 1:
        cmd.append("--threads=%d" % threads)
        if vp9:
            cmd.append("--row-mt=1")  # as VpxDecoder sets it for VP9
    return cmd + [clip]


def vpxdec_fps(clip, threads, vp9):
    _, out, err = run(vpxdec_command(clip, threads, vp9))
    m = re.search(r"\(([0-9.]+) fps\)", out + err)
    if not m:
        raise RuntimeError("no fps in vpxdec's summary: %s" % (out + err).strip()[-200:])
    return float(m.group(1))


def vpxdec(clip, threads, vp9):
    """vpxdec's pictures per second. For a clip with alpha, vpxdec reads only
    the colour blocks; the alpha stream (an IVF file beside the clip, made by
    run_all.sh) is decoded too, and the figure is that of both in sequence:
    1 / (1/colour + 1/alpha). Returns (figure, colour alone)."""
    colour = vpxdec_fps(clip, threads, vp9)
    alpha_ivf = clip[:-len(".webm")] + ".alpha.ivf"
    if not os.path.exists(alpha_ivf):
        return colour, colour
    alpha = vpxdec_fps(alpha_ivf, threads, vp9)
    return 1.0 / (1.0 / colour + 1.0 / alpha), colour


def decoders(bench_dir, clips, rounds):
    rows = []
    for stem, label, alpha in DECODER_CLIPS:
        path = os.path.join(clips, stem + ".webm")
        vp9 = stem.startswith("vp9")
        ours, single, same, threads = [], [], [], 1
        single_colour, same_colour, decode_only, decode_copy = [], [], [], []
        for r in range(rounds):
            log("decoder %s round %d/%d" % (label, r + 1, rounds))
            steps = ["ours", "single", "same"]
            if r % 2:
                steps.reverse()
            for step in steps:
                if step == "ours":
                    figures = ours_decoder(bench_dir, path)
                    threads = figures["threads"]
                    ours.append(figures["ours"])
                    decode_only.append(figures["decode_only"])
                    decode_copy.append(figures["decode_copy"])
                elif step == "single":
                    both, colour = vpxdec(path, 1, vp9)
                    single.append(both)
                    single_colour.append(colour)
                else:
                    # Round 0 runs ours first: the thread count is known.
                    both, colour = vpxdec(path, threads, vp9)
                    same.append(both)
                    same_colour.append(colour)
        rows.append({"label": label, "alpha": alpha, "threads": threads,
                     "ours": median(ours), "single": median(single), "same": median(same),
                     "single_colour": median(single_colour), "same_colour": median(same_colour),
                     "decode_only": median(decode_only), "decode_copy": median(decode_copy),
                     "ratio_single": ratio(median(ours), median(single)),
                     "ratio_same": ratio(median(ours), median(same))})
    return rows


def dav1d_fps(ivf, threads, frame_delay=None):
    """The dav1d command's pictures per second (its last progress line),
    decoding to the null muxer with `threads` threads."""
    command = ["dav1d", "-i", ivf, "--muxer", "null", "--threads", str(threads)]
    if frame_delay is not None:
        command += ["--framedelay", str(frame_delay)]
    _, out, err = run(command)
    found = re.findall(r"- ([0-9.]+)/[0-9.]+ fps", out + err)
    if not found:
        raise RuntimeError("no fps in dav1d's output: %s" % (out + err).strip()[-200:])
    return float(found[-1])


def av1_decoder(bench_dir, clips, rounds):
    """Dav1dDecoder (decode plus BGRA) against the dav1d command on the same
    clip (as IVF, which it reads) with the same thread count, alternating;
    the command also with our frame delay (1: one picture at a time)."""
    path = os.path.join(clips, AV1_CLIP + ".webm")
    ivf = path[:-len(".webm")] + ".ivf"
    ours, theirs, same_delay, threads = [], [], [], 1
    for r in range(rounds):
        log("decoder AV1 round %d/%d" % (r + 1, rounds))
        figures = ours_decoder(bench_dir, path)
        threads = figures["threads"]
        ours.append(figures["ours"])
        theirs.append(dav1d_fps(ivf, threads))
        same_delay.append(dav1d_fps(ivf, threads, 1))
    return {"threads": threads, "ours": median(ours), "theirs": median(theirs),
            "ratio": ratio(median(ours), median(theirs)), "same_delay": median(same_delay),
            "ratio_same_delay": ratio(median(ours), median(same_delay))}


def opus_decoding(bench_dir, clips, rounds):
    """OpusDecoder against ffmpeg's libopus decode of the same clip to 16-bit
    PCM thrown away, as seconds of audio decoded per second (x real time).
    Ours decodes packets read beforehand; ffmpeg's wall time includes its
    start and its reading of the file (a few tens of ms in minutes)."""
    path = os.path.join(clips, OPUS_CLIP + ".webm")
    ffmpeg = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-c:a", "libopus",
              "-i", path, "-f", "s16le", "-y", "/dev/null"]
    ours, theirs, seconds, channels = [], [], None, None
    for r in range(rounds):
        log("Opus decoder round %d/%d" % (r + 1, rounds))
        steps = ["ours", "ffmpeg"] if r % 2 == 0 else ["ffmpeg", "ours"]
        for step in steps:
            if step == "ours":
                _, out, _ = run([os.path.join(bench_dir, "opus_decoder_bench"),
                                 "--benchmark_format=json"], env={"VP_BENCH_OPUS_CLIP": path})
                figures = [b for b in bench_json(out) if "error_occurred" not in b]
                if not figures:
                    raise RuntimeError("opus_decoder_bench reported no figure")
                ours.append(figures[0]["realtime"])
                seconds, channels = figures[0]["audio_seconds"], int(figures[0]["channels"])
            else:
                wall, _, _ = run(ffmpeg)
                theirs.append(wall)
    if seconds is None:
        return None
    theirs_rate = [seconds / wall for wall in theirs]
    return {"ours": median(ours), "theirs": median(theirs_rate), "seconds": seconds,
            "channels": channels, "ratio": ratio(median(ours), median(theirs_rate))}


def playback(build, clips, rounds):
    """play.py --fast (the build's modules, wave-output sink) against ffmpeg's
    decode of the same file to the null muxer; wall time of each process."""
    clip = os.path.join(clips, PLAYBACK_CLIP + ".webm")
    py = os.path.join(ROOT, build, "py3")
    env = {"PYTHONPATH": py, "PYTHONDONTWRITEBYTECODE": "1"}
    player = [sys.executable, os.path.join(ROOT, "tools", "player", "play.py"), "--fast", clip]
    ffmpeg = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-c:v", "libvpx-vp9",
              "-i", clip, "-f", "null", "-"]
    ours, theirs, ours_rss, theirs_rss, shown = [], [], [], [], ""
    for r in range(rounds):
        log("playback round %d/%d" % (r + 1, rounds))
        steps = ["ours", "ffmpeg"] if r % 2 == 0 else ["ffmpeg", "ours"]
        for step in steps:
            if step == "ours":
                wall, out, _, rss = run_with_rusage(player, env=env)
                m = re.search(r"(\d+) pictures shown, (\d+) dropped", out)
                shown = "%s shown, %s dropped" % m.groups() if m else "?"
                ours.append(wall)
                ours_rss.append(rss)
            else:
                wall, _, _, rss = run_with_rusage(ffmpeg)
                theirs.append(wall)
                theirs_rss.append(rss)
    # The interpreter with the modules loaded, for the memory row.
    _, _, _, base_rss = run_with_rusage(
        [sys.executable, "-c", "import _videoplayer, vesk, pavilo, audio2"], env=env)
    return {"ours": median(ours), "theirs": median(theirs), "shown": shown,
            "ratio": ratio(median(theirs), median(ours)), "ours_rss": median(ours_rss),
            "theirs_rss": median(theirs_rss), "base_rss": base_rss}


# Runs play.py's main in this interpreter and writes how long it played
# (from its start to the end of playback, when it drops the player; without
# the interpreter's start-up and imports, and without the destruction that
# follows) to stderr.
PLAY_TIMED = ("import sys, time; sys.path.insert(0, %r); import play; "
              "close = play.Play.close; ended = []; "
              "play.Play.close = lambda self: (ended.append(time.monotonic()), close(self)); "
              "start = time.monotonic(); code = play.main(sys.argv[1:]); "
              "sys.stderr.write('played in %%.6f s\\n' %% (ended[0] - start)); "
              "sys.exit(code)")


def offline(build, bench_dir, clips, rounds):
    """The offline mode: play.py --fast --sink none (the manual clock, each
    engine frame waiting with wait_until_ready) on the 120-picture VP9 clip,
    beside VpxDecoder alone (BM_VpxDecoderThroughput) and ffmpeg's decode of
    the clip to the null muxer, in alternating order. Ours as pictures per
    second of its playing (from the start of play.py's main to the end of
    playback) and as the wall time of the whole process, as ffmpeg's."""
    clip = os.path.join(clips, TICK_CLIP + ".webm")
    env = {"PYTHONPATH": os.path.join(ROOT, build, "py3"), "PYTHONDONTWRITEBYTECODE": "1"}
    player = [sys.executable, "-c", PLAY_TIMED % os.path.join(ROOT, "tools", "player"),
              clip, "--fast", "--sink", "none"]
    decoder = [os.path.join(bench_dir, "vpx_decoder_bench"), "--benchmark_format=json",
               "--benchmark_filter=BM_VpxDecoderThroughput"]
    ffmpeg = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-c:v", "libvpx-vp9",
              "-i", clip, "-f", "null", "-"]
    fps, walls, decoder_fps, ffmpeg_walls, shown = [], [], [], [], ""
    for r in range(rounds):
        log("offline round %d/%d" % (r + 1, rounds))
        steps = ["ours", "decoder", "ffmpeg"]
        if r % 2:
            steps.reverse()
        for step in steps:
            if step == "ours":
                wall, out, err = run(player, env=env)
                m = re.search(r"(\d+) pictures shown, (\d+) dropped", out)
                played = re.search(r"played in ([0-9.]+) s", err)
                if not m or not played:
                    raise RuntimeError("no summary from play.py: %s" % (out + err)[-300:])
                shown = "%s shown, %s dropped" % m.groups()
                fps.append(int(m.group(1)) / float(played.group(1)))
                walls.append(wall)
            elif step == "decoder":
                _, out, _ = run(decoder, env={"VP_BENCH_CLIP": clip})
                figures = [b["pictures_per_second"] for b in bench_json(out)
                           if "pictures_per_second" in b and "error_occurred" not in b]
                decoder_fps.append(median(figures))
            else:
                wall, _, _ = run(ffmpeg)
                ffmpeg_walls.append(wall)
    return {"fps": median(fps), "wall": median(walls), "decoder_fps": median(decoder_fps),
            "ffmpeg_wall": median(ffmpeg_walls), "shown": shown,
            "ratio_decoder": ratio(median(fps), median(decoder_fps)),
            "ratio_ffmpeg": ratio(median(ffmpeg_walls), median(walls))}


def idle_wakeups(build):
    """tools/bench/idle_wakeups.py on the build's modules: wake-ups per second
    of idle players' threads; the worst case and the table of every case."""
    env = {"PYTHONPATH": os.path.join(ROOT, build, "py3"), "PYTHONDONTWRITEBYTECODE": "1"}
    _, out, _ = run([sys.executable, os.path.join(ROOT, "tools", "bench", "idle_wakeups.py"),
                     "--json"],
              env=env)
    result = json.loads(out)
    worst = max(result["rows"], key=lambda r: sum(r["rates"].values()))
    return {"worst": sum(worst["rates"].values()),
            "worst_case": "%s, sink %s" % (worst["state"], worst["sink"]),
            "table": result["table"]}


def player_tick(bench_dir, clips, rounds, threads):
    clip = os.path.join(clips, TICK_CLIP + ".webm")
    program = os.path.join(bench_dir, "player_tick_bench")
    ticks, copies, tags = [], [], ""
    for r in range(rounds):
        log("main-thread cost round %d/%d" % (r + 1, rounds))
        _, out, err = run([program, "--benchmark_format=json", "--benchmark_filter=BM_PlayerTick"],
                          env={"VP_BENCH_CLIP": clip})
        b = [x for x in bench_json(out) if x["name"].startswith("BM_PlayerTick")]
        if not b or "error_occurred" in b[0]:
            raise RuntimeError("BM_PlayerTick: %s" % (b[0].get("error_message") if b else "no result"))
        ticks.append(b[0])
        tags = ", ".join("%s %s" % (m.group(1), m.group(2)) for m in
                         re.finditer(r"^tracked_allocations (.*) (\d+)$", err, re.M))
        _, out, _ = run([program, "--benchmark_format=json",
                         "--benchmark_filter=BM_PictureCopy1080p"])
        copies.append([x for x in bench_json(out) if x["name"].startswith("BM_PictureCopy")][0])

    def m(rows, key):
        return median([row.get(key) for row in rows])
    keys = ["median_us", "p99_us", "max_us", "writing_median_us", "writing_p99_us",
            "idle_median_us", "idle_p99_us", "main_mallocs_per_frame",
            "process_mallocs_per_frame", "tracked_allocs_per_frame", "frame_allocs_per_frame",
            "peak_rss_kib", "rss_before_kib", "tracked_peak_kib", "frames", "pictures_written",
            "width", "height"]
    result = dict((k, m(ticks, k)) for k in keys)
    result["copy_median_us"] = m(copies, "median_us")
    result["copy_p99_us"] = m(copies, "p99_us")
    result["tracked_by_tag"] = tags
    _, _, _, rss = run_with_rusage(vpxdec_command(clip, threads, TICK_CLIP.startswith("vp9")))
    result["vpxdec_rss_kib"] = rss
    result["vpxdec_threads"] = threads
    result["max_main_mallocs"] = max(row.get("main_mallocs_per_frame", 0) for row in ticks)
    return result


def size_change_memory(bench_dir, clips, rounds):
    """The tracked peak of BM_PlayerTick on the clip whose picture size
    changes at every key frame (the highest of the rounds), and the clip's
    sizes."""
    clip = os.path.join(clips, SIZES_CLIP + ".webm")
    program = os.path.join(bench_dir, "player_tick_bench")
    peaks = []
    for r in range(rounds):
        log("memory over size changes round %d/%d" % (r + 1, rounds))
        _, out, _ = run([program, "--benchmark_format=json", "--benchmark_filter=BM_PlayerTick"],
                        env={"VP_BENCH_CLIP": clip})
        b = [x for x in bench_json(out) if x["name"].startswith("BM_PlayerTick")]
        if not b or "error_occurred" in b[0]:
            raise RuntimeError("BM_PlayerTick: %s" % (b[0].get("error_message") if b else "no result"))
        peaks.append(b[0]["tracked_peak_kib"])
    out = subprocess.check_output(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "frame=width,height",
         "-of", "csv=p=0", clip], universal_newlines=True)
    sizes = set(tuple(int(v) for v in line.split(",")[:2]) for line in out.split() if "," in line)
    width, height = max(sizes, key=lambda size: size[0] * size[1])
    return {"peak_kib": max(peaks), "sizes": len(sizes), "width": width, "height": height}


# ---------------------------------------------------------------------------
# Frame pacing: which picture each engine frame shows (no timing).

CADENCE_ROW = re.compile(
    r"^\| (\d+) fps \| (\d+) Hz \| ([^|]+) \| (today|paced) \| (\d+) / (\d+) \| (\d+) \| "
    r"(\d+) \| ([^|]*) \| ([^|]*) \|$")


def cadence(bench_dir):
    """cadence_report's table (printed as it is after the main table) and its
    rows: per case and rule, pictures written, in the clip, skipped and the
    engine frames that repeated a picture."""
    _, out, _ = run([os.path.join(bench_dir, "cadence_report")])
    rows = []
    for line in out.splitlines():
        m = CADENCE_ROW.match(line)
        if m:
            rows.append({"fps": int(m.group(1)), "hz": int(m.group(2)),
                         "jitter": m.group(3).strip() != "none", "rule": m.group(4),
                         "written": int(m.group(5)), "pictures": int(m.group(6)),
                         "skipped": int(m.group(7)), "repeats": int(m.group(8))})
    if not rows:
        raise RuntimeError("cadence_report printed no rows")
    return {"table": out.strip(), "rows": rows}


def cadence_rows(row, pacing):
    """The main table's frame pacing rows: the paced rule against the one it
    replaced, summed over the cases, and the 60 fps at 60 Hz case alone."""
    def total(rule, key, pick=lambda r: True):
        return sum(r[key] for r in pacing["rows"] if r["rule"] == rule and pick(r))
    cases = len(pacing["rows"]) // 2
    # Every case has video at or below the engine rate: all pictures are due.
    whole = all(r["written"] == r["pictures"] for r in pacing["rows"] if r["rule"] == "paced")
    row("frame pacing: pictures written / in the clip over %d cases (24, 25, 30, 50, 60 fps at "
        "60 and 144 Hz, engine frames even and +-1 ms; cadence_report, manual clock)" % cases,
        "%d / %d" % (total("paced", "written"), total("paced", "pictures")),
        "rule before pacing %d / %d" % (total("today", "written"), total("today", "pictures")),
        "skipped %d vs %d" % (total("paced", "skipped"), total("today", "skipped")),
        "every picture: %s" % ("met" if whole else "not met"))

    def sixty(r):
        return r["fps"] == 60 and r["hz"] == 60 and not r["jitter"]
    row("  60 fps at 60 Hz, even frames: pictures written / in the clip; engine frames "
        "repeating a picture", "%d / %d; %d" % (total("paced", "written", sixty),
                                                total("paced", "pictures", sixty),
                                                total("paced", "repeats", sixty)),
        "rule before pacing %d / %d; %d" % (total("today", "written", sixty),
                                            total("today", "pictures", sixty),
                                            total("today", "repeats", sixty)),
        "-", "all, one frame each: %s" % (
            "met" if total("paced", "skipped", sixty) == 0 and total("paced", "repeats", sixty) == 0
            else "not met"))


# ---------------------------------------------------------------------------
# Queue bounds, from the constants in the code and the clip's packets.

def constant(header, name):
    with open(os.path.join(ROOT, "videoplayer", header)) as f:
        m = re.search(r"\b%s\s*=\s*(0x[0-9A-Fa-f]+|\d+)" % name, f.read())
    if not m:
        raise RuntimeError("%s not found in videoplayer/%s" % (name, header))
    return int(m.group(1), 0)


def packet_sizes(clip, stream):
    out = subprocess.check_output(
        ["ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", "packet=size",
         "-of", "csv=p=0", clip], universal_newlines=True)
    return [int(x) for x in out.split() if x.strip().isdigit()]


def vp9_frame_buffer_bytes(width, height):
    """What libvpx's VP9 decoder asks of an external frame buffer for a 4:2:0
    picture: planes aligned to 8 rows and columns, a 32-pixel border, luma
    rows aligned to 32 bytes, plus 31 bytes for alignment."""
    border = 32
    aligned_w, aligned_h = (width + 7) & ~7, (height + 7) & ~7
    y_stride = (aligned_w + 2 * border + 31) & ~31
    uv_stride = y_stride >> 1
    y_plane = (aligned_h + 2 * border) * y_stride
    uv_plane = ((aligned_h >> 1) + border) * uv_stride
    return y_plane + 2 * uv_plane + 31


def queue_bounds(clips, width, height, with_audio):
    """Bytes the module's queues and pools can hold at once for a 4:2:0
    picture of width x height without alpha, with or without audio."""
    picture_limit = constant("decode/video/VideoDecoderBase.h", "kQueueLimit")
    alone = constant("demux/WebMParser.h", "kVideoLimitAlone")
    span_ns = constant("demux/WebMParser.h", "kAudioSpanLimit")
    pcm_limit = constant("decode/audio/PcmDecoderBase.h", "kQueueLimit")
    sink_blocks = constant("audio/WaveOutAudioSink.h", "kBlockCount")
    luma = width * height
    bgra = 4 * luma
    parts = []
    # The clips are VP9, decoded into pooled frame buffers that libvpx also
    # keeps as references (8 slots and the picture being decoded). Each
    # picture queued or out of the queue (one being delivered, one being
    # converted) lies in such a buffer or, copied, in a smaller YuvFrame; at
    # worst none of them is also a reference.
    buffer = vp9_frame_buffer_bytes(width, height)
    parts.append(("VP9 frame buffers or YuvFrames: (8 references + 1 decoding + %d queued + 2 in "
                  "flight) x %.2f MiB" % (picture_limit, buffer / 2**20),
                  (9 + picture_limit + 2) * buffer))
    parts.append(("VideoFrame: (%d queued + 1 in flight) x %.2f MiB" % (picture_limit, bgra / 2**20),
                  (picture_limit + 1) * bgra))
    if with_audio:
        clip = os.path.join(clips, PLAYBACK_CLIP + ".webm")
        video = packet_sizes(clip, "v:0")
        audio = packet_sizes(clip, "a:0")
        # With audio the video packet queue has no count limit: the reader
        # runs until the audio queue spans its limit, i.e. the whole of this
        # short clip.
        parts.append(("video packets: up to %d s of stream (the whole %d-packet clip)"
                      % (span_ns // 10**9, len(video)), sum(video)))
        parts.append(("audio packets: the whole clip", sum(audio)))
        # PCM blocks: queue, the sink's blocks and one being decoded; a
        # Vorbis packet yields at most 4096 samples per channel.
        pcm = (pcm_limit + sink_blocks + 1) * 4096 * 2 * 2
        parts.append(("PCM: (%d + %d + 1) blocks x <= 4096 stereo samples"
                      % (pcm_limit, sink_blocks), pcm))
    else:
        video = packet_sizes(os.path.join(clips, TICK_CLIP + ".webm"), "v:0")
        parts.append(("video packets: %d x largest packet (%d KiB)" % (alone, max(video) // 1024),
                      alone * max(video)))
    return parts


def size_change_bounds(clips, width, height):
    """Bytes the queues and pools can hold at once playing the VP8 clip of
    many sizes, video only: the queues at its largest size, plus the one frame
    of the size before that each picture pool keeps."""
    picture_limit = constant("decode/video/VideoDecoderBase.h", "kQueueLimit")
    alone = constant("demux/WebMParser.h", "kVideoLimitAlone")
    yuv = width * height * 3 // 2
    bgra = 4 * width * height
    video = packet_sizes(os.path.join(clips, SIZES_CLIP + ".webm"), "v:0")
    return [
        ("YuvFrames (VP8 pictures are copied): (%d queued + 2 in flight + 1 of the size before) "
         "x %.2f MiB" % (picture_limit, yuv / 2**20), (picture_limit + 3) * yuv),
        # In flight: one being filled, one superseded picture the controller
        # has taken from the queue and is handing back.
        ("VideoFrame: (%d queued + 2 in flight + 1 of the size before) x %.2f MiB"
         % (picture_limit, bgra / 2**20), (picture_limit + 3) * bgra),
        ("video packets: %d x largest packet (%d KiB)" % (alone, max(video) // 1024),
         alone * max(video)),
    ]


# ---------------------------------------------------------------------------
# The report.

def mib(kib):
    return None if kib is None else kib / 1024.0


def report(args, info, load_before, load_after, conv, formats, dec, play, off, tick,
           bounds_video, bounds_av, sizes, bounds_sizes, pacing, errors, started, av1=None,
           opus=None, idle=None):
    lines = []
    add = lines.append
    add("Machine: %d cores (nproc), %s; %s build; libvpx %s, libyuv %s, ffmpeg %s; commit %s."
        % (info["nproc"], info["cpu"], info["build_type"], info["libvpx"], info["libyuv"],
           info["ffmpeg"], info["commit"]))
    add("Load average (1/5/15 min): %.1f/%.1f/%.1f before, %.1f/%.1f/%.1f after; %d rounds; "
        "%s UTC; took %.0f s." % (load_before + load_after + (
            args.rounds, time.strftime("%Y-%m-%d %H:%M", time.gmtime()),
            time.monotonic() - started)))
    add("")
    add("| # | measure | ours | yardstick | ratio | goal |")
    add("|---|---|---|---|---|---|")
    n = [0]

    def row(measure, ours, theirs, ratio_text, goal):
        n[0] += 1
        add("| %d | %s | %s | %s | %s | %s |" % (n[0], measure, ours, theirs, ratio_text, goal))

    for c in conv or []:
        kind = "with alpha: I420AlphaToARGB" if c["alpha"] else "I420ToARGB"
        row("conversion + average colour, 1920x1080 4:2:0%s, %s (median us)"
            % (" + alpha" if c["alpha"] else "",
               "one picture over and over" if c["pictures"] == 1
               else "%d pictures in turn (from memory)" % c["pictures"]),
            fmt(c["ours"], 0), "libyuv %s %s" % (kind, fmt(c["theirs"], 0)),
            fmt(c["ratio"], 2, "x"), "<= 1.0x: %s" % verdict(c["ratio"], 1.0, True))
    for d in dec or []:
        for threads, key in ((1, "single"), (d["threads"], "same")):
            options = "%d thread%s%s" % (threads, "s" if threads > 1 else "",
                                         " --row-mt=1" if threads > 1 and "VP9" in d["label"] else "")
            theirs = fmt(d[key], 0)
            if d["alpha"]:
                theirs += (" (vpxdec ignores WebM alpha side data: colour track + alpha "
                           "stream as IVF; colour alone %s)" % fmt(d[key + "_colour"], 0))
            row("decoder %s, pictures/s, BGRA included (VpxDecoder: %d libvpx threads) vs "
                "vpxdec --noblit %s" % (d["label"], d["threads"], options),
                fmt(d["ours"], 0), theirs, fmt(d["ratio_" + key], 2, "x"),
                ">= 1.0x: %s" % verdict(d["ratio_" + key], 1.0, False))
        # VP8 pictures must be copied out of libvpx before its next decode
        # call; for VP9 the copy is a reference only (VpxDecoder decodes in
        # place).
        row("  %s, libvpx on one thread of this program (%d libvpx threads), pictures/s: "
            "decode only / decode + copy of each picture before the next decode call"
            % (d["label"], d["threads"]), fmt(d["ours"], 0),
            "%s / %s" % (fmt(d["decode_only"], 0), fmt(d["decode_copy"], 0)),
            "ours / decode only %s; ours / decode + copy %s; decode + copy / vpxdec 1 thread %s" % (
                fmt(ratio(d["ours"], d["decode_only"]), 2, "x"),
                fmt(ratio(d["ours"], d["decode_copy"]), 2, "x"),
                fmt(ratio(d["decode_copy"], d["single"]), 2, "x")), "-")
    if av1:
        row("decoder AV1 1080p, pictures/s, BGRA included (Dav1dDecoder: %d dav1d threads, "
            "frame delay 1) vs dav1d --muxer null --threads %d" % (av1["threads"], av1["threads"]),
            fmt(av1["ours"], 0), fmt(av1["theirs"], 0), fmt(av1["ratio"], 2, "x"),
            ">= 1.0x: %s" % verdict(av1["ratio"], 1.0, False))
        row("  AV1 1080p, the dav1d command with our frame delay too (--framedelay 1), pictures/s",
            fmt(av1["ours"], 0), fmt(av1["same_delay"], 0),
            fmt(av1["ratio_same_delay"], 2, "x"), "none set")
    if play:
        row("end to end: play.py --fast, VP9 1080p + Vorbis, 4 s (%s); wall s" % play["shown"],
            fmt(play["ours"], 2), "ffmpeg -c:v libvpx-vp9 -i clip -f null - %s" % fmt(play["theirs"], 2),
            fmt(play["ratio"], 2, "x") + " (speed)", "none set")
    if off:
        row("offline: play.py --fast --sink none (wait_until_ready each engine frame), VP9 1080p, "
            "4 s (%s); pictures/s while playing" % off["shown"], fmt(off["fps"], 0),
            "VpxDecoder alone (vpx_decoder_bench) %s" % fmt(off["decoder_fps"], 0),
            fmt(off["ratio_decoder"], 2, "x"),
            ">= 0.9x: %s" % verdict(off["ratio_decoder"], 0.9, False))
        row("  the same, wall s of the whole process", fmt(off["wall"], 2),
            "ffmpeg -c:v libvpx-vp9 -i clip -f null - %s" % fmt(off["ffmpeg_wall"], 2),
            fmt(off["ratio_ffmpeg"], 2, "x") + " (speed)",
            ">= 1.0x: %s" % verdict(off["ratio_ffmpeg"], 1.0, False))
    if tick:
        allowance = None if tick["copy_p99_us"] is None else 100 + tick["copy_p99_us"]
        row("main thread per engine frame, VP9 1080p at 60 Hz: median / p99 us",
            "%s / %s" % (fmt(tick["median_us"], 0), fmt(tick["p99_us"], 0)),
            "bare 1080p BGRA copy median / p99 %s / %s" % (fmt(tick["copy_median_us"], 0),
                                                           fmt(tick["copy_p99_us"], 0)),
            "p99 - copy p99 = %s us" % fmt(None if allowance is None or tick["p99_us"] is None
                                            else tick["p99_us"] - tick["copy_p99_us"], 0),
            "p99 < 100 us + copy = %s us: %s" % (fmt(allowance, 0),
                                                 verdict(tick["p99_us"], allowance, True)
                                                 if allowance else "n/a"))
        row("  frames without a picture to write: median / p99 us",
            "%s / %s" % (fmt(tick["idle_median_us"], 1), fmt(tick["idle_p99_us"], 1)), "-", "-",
            "p99 < 100 us: %s" % verdict(tick["idle_p99_us"], 100, True))
        row("  frames writing a picture: median / p99 us",
            "%s / %s" % (fmt(tick["writing_median_us"], 0), fmt(tick["writing_p99_us"], 0)),
            "copy %s / %s" % (fmt(tick["copy_median_us"], 0), fmt(tick["copy_p99_us"], 0)),
            "%s (medians)" % fmt(ratio(tick["writing_median_us"], tick["copy_median_us"]), 2, "x"),
            "-")
        row("heap allocations per engine frame, main thread (malloc calls in the player's frame)",
            fmt(tick["main_mallocs_per_frame"], 2), "-", "-",
            "0: %s" % ("met" if tick["max_main_mallocs"] == 0 else "not met"))
        row("tracked allocations per frame, all threads: decoded frames (YuvFrame, VideoFrame, "
            "PcmFrame) / all tags", "%s / %s" % (fmt(tick["frame_allocs_per_frame"], 2),
                                                fmt(tick["tracked_allocs_per_frame"], 2)),
            "-", "-", "frames 0: %s" % ("met" if tick["frame_allocs_per_frame"] == 0 else "not met"))
        row("heap allocations per frame, all threads (malloc calls: parser, libvpx, ...)",
            fmt(tick["process_mallocs_per_frame"], 2), "-", "-", "-")
    if tick and bounds_video:
        total = sum(b for _, b in bounds_video) / 2**20
        grown = None if tick["peak_rss_kib"] is None else mib(tick["peak_rss_kib"] - tick["rss_before_kib"])
        row("peak memory playing VP9 1080p, video only (player_tick_bench): resident growth / "
            "tracked peak, MiB", "%s / %s" % (fmt(grown, 1), fmt(mib(tick["tracked_peak_kib"]), 1)),
            "queue bounds %.1f MiB" % total,
            "%s / %s" % (fmt(ratio(grown, total), 2, "x"),
                         fmt(ratio(mib(tick["tracked_peak_kib"]), total), 2, "x")),
            "tracked <= bounds: %s" % verdict(mib(tick["tracked_peak_kib"]), total, True))
        row("  for comparison: vpxdec --noblit %d threads on the same clip, maxrss MiB"
            % tick["vpxdec_threads"], fmt(mib(tick["vpxdec_rss_kib"]), 1), "-", "-", "-")
    if play and bounds_av:
        total = sum(b for _, b in bounds_av) / 2**20
        grown = None if play["ours_rss"] is None else mib(play["ours_rss"] - play["base_rss"])
        row("peak memory of play.py, VP9 1080p + Vorbis: maxrss over the interpreter with the "
            "modules (%s MiB), MiB; ffmpeg's maxrss %s" % (fmt(mib(play["base_rss"]), 0),
                                                          fmt(mib(play["theirs_rss"]), 0)),
            fmt(grown, 1), "queue bounds %.1f MiB" % total, fmt(ratio(grown, total), 2, "x"), "-")
    if sizes and bounds_sizes:
        total = sum(b for _, b in bounds_sizes) / 2**20
        peak = mib(sizes["peak_kib"])
        row("peak memory over size changes: VP8 through %d sizes up to %dx%d at every key frame, "
            "looped, video only (player_tick_bench): tracked peak, MiB"
            % (sizes["sizes"], sizes["width"], sizes["height"]), fmt(peak, 1),
            "bounds at the largest size %.1f MiB" % total, fmt(ratio(peak, total), 2, "x"),
            "tracked <= bounds: %s" % verdict(peak, total, True))
    if pacing:
        cadence_rows(row, pacing)
    if opus:
        row("Opus decoder, %d s of %d-channel 256 kbit/s, 16-bit output: seconds of audio per "
            "second (OpusDecoder: its decode thread and PCM queue)" % (opus["seconds"],
                                                                      opus["channels"]),
            fmt(opus["ours"], 0), "ffmpeg -c:a libopus -i clip -f s16le /dev/null %s"
            % fmt(opus["theirs"], 0), fmt(opus["ratio"], 2, "x"),
            ">= 1.0x: %s" % verdict(opus["ratio"], 1.0, False))
    if idle:
        row("wake-ups per second of an idle player's threads, worst of paused, stalled download "
            "and DONE, each without a sink, with the wave-output and with the host sink "
            "(idle_wakeups.py; worst: %s)" % idle["worst_case"], fmt(idle["worst"], 1),
            "a thread polling every 1 ms: about 1000", "-",
            "close to 0 (< 5): %s" % verdict(idle["worst"], 5, True))
    add("")
    if tick:
        add("Steady state, %s measured frames, %s pictures written; tracked allocations by tag "
            "over them: %s." % (fmt(tick["frames"]), fmt(tick["pictures_written"]),
                                tick["tracked_by_tag"] or "none"))
    for title, parts in (("video only", bounds_video), ("with audio", bounds_av),
                         ("over size changes", bounds_sizes)):
        if parts:
            add("Queue bounds, %s: %s." % (title, "; ".join(
                "%s = %.1f MiB" % (name, size / 2**20) for name, size in parts)))
    if conv:
        add("Conversion, fastest repetition (us): %s." % "; ".join(
            "%s, %d picture%s: ours %s, libyuv %s" % (
                "alpha" if c["alpha"] else "no alpha", c["pictures"],
                "s" if c["pictures"] > 1 else "", fmt(c["ours_min"]), fmt(c["theirs_min"]))
            for c in conv))
    if formats:
        add("Other layouts and bit depths, 1920x1080, 4 pictures in turn, rounding to 8 bits "
            "and widening, then the conversion (median us): %s." % "; ".join(
                "%s %s, %s" % (f["label"], fmt(f["ours"], 0),
                               "libyuv %s %s (%s)" % (f["converter"], fmt(f["theirs"], 0),
                                                      fmt(f["ratio"], 2, "x"))
                               if f["converter"] else "no libyuv converter")
                for f in formats))
    if pacing:
        add("")
        add("Frame pacing (cadence_report): " + pacing["table"])
    if idle:
        add("")
        add("Idle wake-ups (idle_wakeups.py):")
        add("")
        add(idle["table"])
    for e in errors:
        add("ERROR: %s" % e)
    return "\n".join(lines)


_scratch = None


def main():
    global _scratch
    p = argparse.ArgumentParser()
    p.add_argument("build")
    p.add_argument("clips")
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--repetitions", type=int, default=10, help="of the conversion benchmark")
    args = p.parse_args()
    started = time.monotonic()
    _scratch = args.clips
    bench_dir = os.path.join(args.build, "tools", "bench")
    info = machine(args.build)
    load_before = load_average()
    errors = []

    def attempt(name, fn, *a):
        try:
            return fn(*a)
        except Exception as error:  # noqa: B902 - one failing part must not hide the others
            errors.append("%s: %s" % (name, error))
            log("%s failed: %s" % (name, error))
            return None

    log("conversion (%d interleaved repetitions)" % args.repetitions)
    conv = attempt("conversion", conversion, bench_dir, args.repetitions)
    formats = attempt("conversion formats", conversion_formats, bench_dir, args.repetitions)
    dec = attempt("decoders", decoders, bench_dir, args.clips, args.rounds)
    av1 = attempt("AV1 decoder", av1_decoder, bench_dir, args.clips, args.rounds)
    play = attempt("playback", playback, args.build, args.clips, args.rounds)
    opus = attempt("Opus decoder", opus_decoding, bench_dir, args.clips, args.rounds)
    off = attempt("offline", offline, args.build, bench_dir, args.clips, args.rounds)
    # vpxdec's memory is compared with VpxDecoder's thread count.
    threads = [d["threads"] for d in dec or [] if d["label"] == "VP9 1080p"] or [1]
    tick = attempt("main thread", player_tick, bench_dir, args.clips, args.rounds, threads[0])
    bounds_video = bounds_av = None
    if tick and tick.get("width"):
        bounds_video = attempt("bounds", queue_bounds, args.clips, int(tick["width"]),
                               int(tick["height"]), False)
        bounds_av = attempt("bounds", queue_bounds, args.clips, int(tick["width"]),
                            int(tick["height"]), True)
    sizes = attempt("size changes", size_change_memory, bench_dir, args.clips, args.rounds)
    bounds_sizes = None
    if sizes:
        bounds_sizes = attempt("bounds", size_change_bounds, args.clips, sizes["width"],
                               sizes["height"])
    log("frame pacing")
    pacing = attempt("frame pacing", cadence, bench_dir)
    log("idle wake-ups")
    idle = attempt("idle wake-ups", idle_wakeups, args.build)
    print(report(args, info, load_before, load_average(), conv, formats, dec, play, off, tick,
                 bounds_video, bounds_av, sizes, bounds_sizes, pacing, errors, started, av1,
                 opus=opus, idle=idle))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
