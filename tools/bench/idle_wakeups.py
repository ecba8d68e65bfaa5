"""Wake-ups of an idle player's threads: voluntary context switches per
second of every thread but the engine loop's, read from
/proc/self/task/*/status while a player sits still on the real clock, the
engine loop ticking at 60 Hz meanwhile.

Three idle states, each without a sink, with the wave-output sink (the
virtual device) and with the host-engine sink:
  paused   playing, then paused (pause())
  stalled  a download whose feeding stopped halfway: BUFFERING
  done     played to its end: DONE
A thread that blocks until it has work wakes close to never; one that polls
every millisecond wakes about a thousand times a second.
  python3 tools/bench/idle_wakeups.py [--clip FILE] [--seconds S]
(PYTHONPATH: the build's py3/ folder; run_all.sh runs it through
bench_report.py.) Prints a Markdown table: the total per second, and the
threads that woke most; --json for the report."""
from __future__ import division, print_function

import argparse
import json
import os
import sys
import time

import _videoplayer
import pavilo
import vesk

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "player"))
from play import Play  # noqa: E402  the player tool's sinks
from players_at_once import Engine  # noqa: E402  the 60 Hz engine loop on the real clock

SECOND = 10 ** 9
State = _videoplayer.State


def task_switches():
    """{tid: (name, voluntary context switches)} of this process's threads."""
    tasks = {}
    for tid in os.listdir("/proc/self/task"):
        try:
            with open("/proc/self/task/%s/comm" % tid) as f:
                name = f.read().rstrip("\n")
            with open("/proc/self/task/%s/status" % tid) as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        tasks[int(tid)] = (name, int(line.split()[1]))
        except IOError:  # the thread ended meanwhile
            pass
    return tasks


def wakeups(engine, seconds):
    """{thread name: wake-ups per second} over `seconds` of engine frames;
    the engine loop's own thread (this one) is left out."""
    main = os.getpid()
    before = task_switches()
    t0 = time.time()
    engine.run_for(seconds)
    elapsed = time.time() - t0
    after = task_switches()
    rates = {}
    for tid, (name, count) in after.items():
        if tid == main:
            continue
        start = before.get(tid, (name, 0))[1]
        rates[name] = rates.get(name, 0.0) + (count - start) / elapsed
    return rates


class Held(object):
    """A player with what it borrows: the stream and its texture."""

    def __init__(self, stream, sink):
        self.stream = stream
        self.textures = []
        self.player = _videoplayer.VideoPlayer(stream, sink)
        self.player.on_create_textures = self.make_texture

    def make_texture(self, player, width, height):
        self.textures[:] = [pavilo.PavTextureRes(width, height)]
        player.bgra_texture = self.textures[0]


def paused(clip, sink, engine):
    held = Held(vesk.FileStream(clip), sink)
    player = held.player
    if not engine.run_until(lambda: player.state == State.PLAYING):
        raise RuntimeError("the player never played")
    engine.run_for(0.5)
    player.pause()
    return held


def stalled(clip, sink, engine):
    with open(clip, "rb") as f:
        data = f.read()
    stream = vesk.DownloadStream()
    stream.feed(data[:len(data) // 2])
    held = Held(stream, sink)
    player = held.player
    # Stalled once it buffers (before or after it played) with the media
    # time read from the stream no longer moving.
    seen = [-1]

    def starved():
        if player.state not in (State.INITIAL_BUFFERING, State.BUFFERING):
            return False
        read, seen[0] = seen[0], player.downloaded_media_time
        return read == seen[0]

    engine.run_until(lambda: player.state >= State.INITIAL_BUFFERING)
    while not starved():
        if player.state >= State.DONE:
            raise RuntimeError("the download never stalled")
        engine.run_for(0.5)
    return held


def done(clip, sink, engine):
    held = Held(vesk.FileStream(clip), sink)
    player = held.player
    if not engine.run_until(lambda: player.state == State.PLAYING):
        raise RuntimeError("the player never played")
    player.seek(max(0, player.duration - SECOND // 2))
    if not engine.run_until(lambda: player.state == State.DONE):
        raise RuntimeError("the player never finished (state %s)" % player.state)
    return held


SCENARIOS = (("paused", paused), ("stalled download", stalled), ("DONE", done))
SINKS = ("none", "waveout", "audio2")


def measure(clip, seconds):
    rows = []
    for name, setup in SCENARIOS:
        for kind in SINKS:
            engine = Engine()
            held = setup(clip, Play.make_sink(kind), engine)
            engine.run_for(0.5)  # the threads settle into their idle state
            rates = wakeups(engine, seconds)
            rows.append((name, kind, rates))
            held.player = None
            if isinstance(held.stream, vesk.DownloadStream):
                held.stream.finish()  # the stalled reader returns
            engine.run_for(0.3)  # the deleter joins the old player's threads
            print("idle_wakeups: %s, sink %s: %.0f/s" % (name, kind, sum(rates.values())),
                  file=sys.stderr)
    return rows


def table(rows):
    lines = ["| idle player | sink | wake-ups per second | threads that woke most (per second) |",
             "|---|---|---:|---|"]
    for name, kind, rates in rows:
        busiest = sorted(rates.items(), key=lambda item: -item[1])[:3]
        most = ", ".join("%s %.0f" % item for item in busiest if item[1] >= 0.5) or "none"
        lines.append("| %s | %s | %.1f | %s |" % (name, kind, sum(rates.values()), most))
    return "\n".join(lines)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--clip", default=os.path.join(here, "..", "sample", "sample.webm"))
    p.add_argument("--seconds", type=float, default=2.0, help="measured time per row")
    p.add_argument("--json", action="store_true", help="the rows as JSON, for bench_report.py")
    args = p.parse_args()
    vesk.set_manual_clock(False)
    rows = measure(args.clip, args.seconds)
    if args.json:
        print(json.dumps({"rows": [{"state": name, "sink": kind, "rates": rates}
                                   for name, kind, rates in rows],
                          "table": table(rows)}))
    else:
        print(table(rows))


if __name__ == "__main__":
    main()
