"""How many 1080p30 players this machine plays at once in real time without
a dropped picture, beside as many `ffmpeg -re` decodes of the same clip.

For N = 1, 2, ... it plays N looped players of the clip in one process on
the real clock with the engine loop at 60 Hz, each into its own texture,
for --seconds once all of them play; N passes when no picture was dropped
("VideoPlayer/picturesSuperseded" and "VideoPlayer/latePicturesDropped" did
not move) and no player left PLAYING. Then N `ffmpeg -re` processes decode
the clip for as long; they keep up when each decodes at 0.99x real time or
faster once started.
Each side's figure is the last count of its unbroken run of passes; it
stops once both have failed or at --max, and prints a Markdown table.
tools/bench/players_at_once.sh builds the modules, makes the clip, runs this."""
from __future__ import division, print_function

import argparse
import os
import subprocess
import sys
import threading
import time

import _videoplayer
import pavilo
import vesk

SECOND = 10 ** 9
ENGINE_HZ = 60.0
DROP_STATISTICS = ("VideoPlayer/picturesSuperseded", "VideoPlayer/latePicturesDropped")
State = _videoplayer.State


def drops():
    stats = vesk.statistics()
    return sum(stats.get(name, (0, 0))[1] for name in DROP_STATISTICS)


class Engine(object):
    """The 60 Hz engine loop on the real clock."""

    def __init__(self):
        self.start = time.time()
        self.frames = 0
        self.late_frames = 0  # frames that began over half an interval late

    def frame(self):
        vesk.tick()
        self.frames += 1
        delay = self.start + self.frames / ENGINE_HZ - time.time()
        if delay > 0:
            time.sleep(delay)
        elif delay < -0.5 / ENGINE_HZ:
            self.late_frames += 1

    def run_until(self, condition, limit=60.0):
        deadline = time.time() + limit
        while not condition() and time.time() < deadline:
            self.frame()
        return condition()

    def run_for(self, seconds):
        deadline = time.time() + seconds
        while time.time() < deadline:
            self.frame()


def play_players(clip, count, seconds):
    """(pictures dropped, players that left PLAYING, the least media time
    advance per real second, late engine frames) over `seconds`."""
    textures = {}

    def make_texture(player, width, height):
        textures[id(player)] = pavilo.PavTextureRes(width, height)
        player.bgra_texture = textures[id(player)]

    players = []
    for _ in range(count):
        p = _videoplayer.VideoPlayer(vesk.FileStream(clip), None, 0, True)
        p.on_create_textures = make_texture
        players.append(p)
    engine = Engine()
    started = engine.run_until(lambda: all(p.state == State.PLAYING for p in players), 60.0)
    engine.late_frames = 0
    dropped0, media0, t0 = drops(), [p.media_time for p in players], time.time()
    left_playing = set()
    end = t0 + seconds
    while time.time() < end:
        engine.frame()
        left_playing.update(i for i, p in enumerate(players) if p.state != State.PLAYING)
    elapsed = time.time() - t0
    advance = min((p.media_time - m) / SECOND / elapsed for p, m in zip(players, media0))
    result = (drops() - dropped0, len(left_playing) + (0 if started else count), advance,
              engine.late_frames)
    del players[:]
    textures.clear()
    engine.run_until(lambda: vesk.instance_counts().get("_videoplayer.VideoPlayer", 0) == 0,
                     20.0)
    return result


class FfmpegRun(object):
    """One `ffmpeg -re` decode of the looped clip for `seconds`, its progress
    read as it goes: the speed is the media time decoded per wall second
    from its first progress report after start-up to its last (ffmpeg's own
    speed= counts its start-up too, which a short run cannot make up)."""

    def __init__(self, clip, seconds):
        command = ["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-nostats",
                   "-progress", "pipe:1", "-re", "-stream_loop", "-1", "-i", clip,
                   "-t", str(seconds), "-f", "null", "-"]
        self.proc = subprocess.Popen(command, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.reports = []  # (wall s, media s)
        self.thread = threading.Thread(target=self.read)
        self.thread.start()

    def read(self):
        for line in self.proc.stdout:
            key, _, value = line.decode("ascii", "replace").strip().partition("=")
            if key == "out_time_us" and value.isdigit():
                self.reports.append((time.time(), int(value) / 1e6))

    def speed(self):
        self.proc.wait()
        self.thread.join()
        steady = [r for r in self.reports if r[0] >= self.reports[0][0] + 1.0] \
            if self.reports else []
        if len(steady) < 2:
            return 0.0
        (w0, m0), (w1, m1) = steady[0], steady[-1]
        return (m1 - m0) / (w1 - w0) if w1 > w0 else 0.0


def ffmpeg_speeds(clip, count, seconds):
    """The steady speed of each of `count` concurrent `ffmpeg -re` decodes."""
    runs = [FfmpegRun(clip, seconds) for _ in range(count)]
    return [r.speed() for r in runs]


def parse_args(argv):
    p = argparse.ArgumentParser(prog="tools/bench/players_at_once.sh",
                                description=__doc__.split("\n")[0])
    p.add_argument("clip", help="the 1080p30 WebM clip")
    p.add_argument("--seconds", type=float, default=20.0, help="seconds per count (20)")
    p.add_argument("--max", type=int, default=16, help="the most players tried (16)")
    p.add_argument("--start", type=int, default=1, help="the first count tried (1)")
    return p.parse_args(argv)


def main():
    args = parse_args(sys.argv[1:])
    vesk.set_manual_clock(False)
    print("| players | dropped pictures | left PLAYING | media s per s | late engine frames "
          "| ffmpeg -re speeds | load before |")
    print("|---|---|---|---|---|---|---|")
    best = ffmpeg_best = args.start - 1
    for n in range(args.start, args.max + 1):
        load = os.getloadavg()[0]
        dropped, left, advance, late = play_players(args.clip, n, args.seconds)
        speeds = ffmpeg_speeds(args.clip, n, args.seconds)
        ok = dropped == 0 and left == 0
        ffmpeg_ok = min(speeds) >= 0.99
        print("| %d | %d | %d | %.3f | %d | %s (min %.3fx) | %.1f |" % (
            n, dropped, left, advance, late, " ".join("%.3f" % s for s in speeds), min(speeds),
            load))
        sys.stdout.flush()
        # The count is the last of an unbroken run of passes.
        if ok and best == n - 1:
            best = n
        if ffmpeg_ok and ffmpeg_best == n - 1:
            ffmpeg_best = n
        if best < n and ffmpeg_best < n:
            break
    print()
    print("players without a dropped picture: %d; ffmpeg -re processes keeping up: %d "
          "(tried up to %d; nproc %d)" % (best, ffmpeg_best, n, os.cpu_count()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
