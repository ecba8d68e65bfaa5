"""The wrap soak (tools/soak.sh --wrap): looped players whose host counters
start just before their 32-bit wrap play across it, as a game's engine loop
at 60 Hz plays them. The wave-output device counts samples (at 48 kHz it
wraps after 24.9 h) and the host audio channel counts floats (96 000 a
second: 12.4 h); both stand-in counters start where a test wants them
(vesk.wave_out().set_position_base, audio2.set_position).

Three parts, each checked every engine frame, before and after the wrap:
the media time never falls back, the picture shown is one due within one
engine frame of the sound played, and every pass of the loop writes
pictures (on the manual clock: every picture of each whole pass).
  1. both sinks at once on the real clock, the counters --lead seconds
     before their wrap, played --after seconds past it;
  2. the same on the manual clock (1/60 s a frame, each frame once the
     players are ready for it);
  3. a simulated week on the manual clock: for each sink one looped player
     per wrap that a week of play holds (13 of the host counter, 6 of the
     device at 48 kHz), its counter started so that the wrap falls where
     it falls in the week within the engine frame, with --window seconds
     of play across it.
The sinks' 64-bit totals over many wraps (which no short run reaches)
are the unit tests' part (tests/unit/audio/)."""
from __future__ import division, print_function

import argparse
import os
import sys
import time
import zlib

import _videoplayer
import audio2
import pavilo
import vesk

SECOND = 10 ** 9
ENGINE_HZ = 60
FRAME_NS = SECOND // ENGINE_HZ
WRAP = 1 << 32
WEEK_S = 7 * 86400
HOST_CHANNEL = 3
HOST_FLOATS_PER_S = 96000
State = _videoplayer.State
HERE = os.path.dirname(os.path.abspath(__file__))
MEDIA = os.path.join(HERE, "..", "..", "tests", "media")
# VP9 + Vorbis, 96x64 at 15 fps, 2 s of 48 kHz stereo: the rate the
# counters' wrap times are quoted at.
CLIP = "vp9_vorbis_48k.webm"
CLIP_RATE = 48000
PROBLEMS_KEPT = 5  # per player; the rest are counted


def reference_pictures(name):
    """[(time ns, CRC-32 of its BGRA pixels)] of ffmpeg's decode of the
    fixture, from tests/media/expected/."""
    path = os.path.join(MEDIA, "expected", name.replace(".webm", ".bgra.txt"))
    with open(path) as f:
        rows = [line.split() for line in f if not line.startswith("#")]
    return [(int(r[1]) * 10 ** 6, int(r[4], 16)) for r in rows]


class Counter(object):
    """One sink's 32-bit counter on the stand-in host: where it starts, what
    it has played since (widened here by the soak's own count)."""

    def __init__(self, kind):
        self.kind = kind  # "waveout" or "audio2"
        self.per_second = CLIP_RATE if kind == "waveout" else HOST_FLOATS_PER_S
        self.lead = 0
        self.start = 0

    def make_sink(self):
        if self.kind == "waveout":
            return _videoplayer.WaveOutAudioSink()
        return _videoplayer.Audio2Sink(audio2.GetDirectSoundPtr(), audio2.GetStreamPositionPtr(),
                                       HOST_CHANNEL)

    def start_before_wrap(self, lead_s):
        """The counter starts `lead_s` before its wrap (the device's for the
        handles it opens from now on); what was played is forgotten."""
        self.lead = int(round(lead_s * self.per_second)) & ~1  # whole stereo frames
        self.start = WRAP - self.lead
        if self.kind == "waveout":
            vesk.wave_out().reset()
            vesk.wave_out().set_position_base(self.start)
        else:
            audio2.reset(HOST_CHANNEL)
            audio2.set_position(HOST_CHANNEL, self.start)

    def reading(self):
        """The counter as the sink reads it (None: no device open)."""
        if self.kind == "waveout":
            return vesk.wave_out().position
        return audio2.position(HOST_CHANNEL)

    def played(self):
        """Counts played since the start (samples or floats): the host's own
        counter, widened here (a window is far shorter than a wrap). The
        device's record of what it played would not do on the real clock:
        reading it and then restarting it loses what plays in between."""
        reading = self.reading()
        return 0 if reading is None else (reading - self.start) % WRAP

    def to_ns(self, counts):
        return counts * SECOND // self.per_second

    def wrapped(self, played):
        return played >= self.lead

    def restore(self):
        if self.kind == "waveout":
            vesk.wave_out().set_position_base(0)
        else:
            audio2.reset(HOST_CHANNEL)


class Watch(object):
    """One looped player on one sink, checked every engine frame."""

    def __init__(self, label, counter, sink, pictures, manual):
        self.label = label
        self.counter = counter
        self.pictures = pictures
        self.by_crc = dict((crc, i) for i, (_, crc) in enumerate(pictures))
        self.manual = manual
        self.waiting = True
        self.texture = None
        self.problems = []
        self.problem_count = 0
        self.frames = {"before": 0, "after": 0}
        self.passes = {}  # pass -> set of pictures shown in it
        self.last_media = -1
        self.sound_before = 0
        self.crossed = False
        self.player = _videoplayer.VideoPlayer(vesk.FileStream(os.path.join(MEDIA, CLIP)), sink,
                                               0, True)
        self.player.on_create_textures = self.on_create_textures
        self.player.on_error = self.on_error

    def on_create_textures(self, player, width, height):
        self.texture = pavilo.PavTextureRes(width, height)
        player.bgra_texture = self.texture

    def on_error(self, player):
        try:
            player.validate()
            self.problem("an error")
        except _videoplayer.VideoPlayerError as error:
            self.problem("error \"%s\"" % error)

    def problem(self, text):
        self.problem_count += 1
        if len(self.problems) < PROBLEMS_KEPT:
            self.problems.append("%s: %s" % (self.label, text))

    def ready(self):
        p = self.player
        return p.state == State.PLAYING and self.texture is not None

    def wait(self):
        """On the manual clock: until the player holds what the next frame
        needs. A player that was not ready once is not waited for again, so
        a run with a stuck clock still ends."""
        if self.waiting and self.ready() and not self.player.wait_until_ready(5.0):
            self.waiting = False
            self.problem("not ready for the frame at engine time %.3f s, media %.3f s" % (
                vesk.now_ns() / SECOND, self.player.media_time / SECOND))

    def before_tick(self):
        self.sound_before = self.counter.played()

    def after_tick(self):
        if not self.ready():
            if self.last_media >= 0:
                self.problem("left PLAYING (state %d)" % self.player.state)
            return
        p = self.player
        media = p.media_time
        crc = zlib.crc32(self.texture.pixels()) & 0xffffffff
        played = self.counter.played()
        reading = self.counter.reading()
        if media < self.last_media:
            self.problem("media time fell from %.6f s to %.6f s" % (
                self.last_media / SECOND, media / SECOND))
        self.last_media = max(self.last_media, media)
        if reading is not None and self.counter.wrapped(played):
            self.crossed = self.crossed or reading < self.counter.start
        if played == 0:
            return  # no sound yet: the first picture waits for it
        side = "after" if self.counter.wrapped(played) else "before"
        self.frames[side] += 1
        shown = self.by_crc.get(crc)
        if shown is None:
            self.problem("a picture not in the clip at %.3f s" % (media / SECOND))
            return
        # The frame chose its picture between the two readings of the sound.
        sound = self.counter.to_ns(played)
        due = self.due_between(self.counter.to_ns(self.sound_before) - FRAME_NS, sound + FRAME_NS)
        if shown not in due:
            self.problem("picture %d shown %s the wrap at sound %.3f s, media %.3f s "
                         "(due: %s)" % (shown, side, sound / SECOND, media / SECOND, sorted(due)))
        self.passes.setdefault(media // p.duration, set()).add(shown)

    def due_at(self, t):
        """The picture due at media time `t` of a loop of the clip."""
        if t < self.pictures[0][0]:
            return 0  # the first picture is shown from the start
        local = t % self.player.duration
        due = len(self.pictures) - 1  # before the first of a later pass: the last of the one before
        for i, (pts, _) in enumerate(self.pictures):
            if pts <= local:
                due = i
        return due

    def due_between(self, low, high):
        """The pictures due at some time from `low` to `high` (ns)."""
        due = set()
        t = low
        while t < high:
            due.add(self.due_at(t))
            t += FRAME_NS // 4
        due.add(self.due_at(high))
        return due

    def finish(self, min_frames):
        """The verdicts that need the whole run."""
        for side in ("before", "after"):
            if self.frames[side] < min_frames:
                self.problem("%d frames with sound %s the wrap (%d wanted)" % (
                    self.frames[side], side, min_frames))
        if not self.crossed:
            self.problem("the counter did not wrap")
        passes = sorted(self.passes)
        for n in passes[1:-1]:  # whole passes
            missing = len(self.pictures) - len(self.passes[n])
            if missing and (self.manual or len(self.passes[n]) == 0):
                self.problem("pass %d showed %d of %d pictures" % (
                    n, len(self.passes[n]), len(self.pictures)))
        self.player = None
        self.texture = None
        return Tally(self.frames["before"], self.frames["after"], len(passes), self.problem_count,
                     self.problems)


class Tally(object):
    """What the watches of a part checked and found."""

    def __init__(self, before=0, after=0, passes=0, count=0, problems=()):
        self.before = before
        self.after = after
        self.passes = passes
        self.count = count
        self.problems = list(problems)

    def add(self, other):
        self.before += other.before
        self.after += other.after
        self.passes += other.passes
        self.count += other.count
        self.problems.extend(other.problems)


def collected():
    return (vesk.instance_counts().get("_videoplayer.VideoPlayer", 0) == 0
            and "PlayerData" not in vesk.tracked_blocks())


def play(watches, seconds, manual):
    """Engine frames at 60 Hz for `seconds` of engine time once every player
    plays (the time before that, the initial buffering, is not counted)."""
    deadline = time.time() + 30.0
    while not all(w.ready() for w in watches):
        if time.time() > deadline:
            for w in watches:
                w.problem("not PLAYING after 30 s (state %d)" % w.player.state)
            return
        if manual:
            vesk.advance_clock(FRAME_NS)
        vesk.tick()
        time.sleep(0.002)
    frames = int(round(seconds * ENGINE_HZ))
    start = time.time()
    for frame in range(frames):
        if manual:
            vesk.advance_clock(FRAME_NS)
            for w in watches:
                w.wait()
        else:
            delay = start + frame / ENGINE_HZ - time.time()
            if delay > 0:
                time.sleep(delay)
        for w in watches:
            w.before_tick()
        vesk.tick()
        for w in watches:
            w.after_tick()


def run_window(label, counters, sinks, pictures, lead_s, after_s, manual, min_frames):
    """Fresh looped players on the sinks, the counters `lead_s` before their
    wrap, played `lead_s + after_s` seconds; returns (problems, count)."""
    watches = []
    for counter, sink in zip(counters, sinks):
        counter.start_before_wrap(lead_s)
        watches.append(Watch("%s, %s" % (label, counter.kind), counter, sink, pictures, manual))
    play(watches, lead_s + after_s, manual)
    tallies = dict((w.counter.kind, w.finish(min_frames)) for w in watches)
    del watches
    deadline = time.time() + 20.0
    while not collected():
        if time.time() > deadline:
            tally = tallies[counters[0].kind]
            tally.problems.append("%s: the players were not collected within 20 s" % label)
            tally.count += 1
            break
        vesk.tick()
        time.sleep(0.005)
    return tallies


def week_wraps(per_second):
    """The times (s) at which a counter of `per_second` counts wraps within a
    week of play."""
    period = WRAP / per_second
    return [k * period for k in range(1, int(WEEK_S // period) + 1)]


def week_leads(per_second, window_s):
    """For each wrap of the week: the lead that puts it where it falls in the
    week within the engine frame, half the window before it."""
    frame_s = 1.0 / ENGINE_HZ
    return [window_s / 2 + (t % frame_s) for t in week_wraps(per_second)]


def parse_args(argv):
    p = argparse.ArgumentParser(prog="tools/soak.sh --wrap", description=__doc__.split("\n")[0])
    p.add_argument("--lead", type=float, default=60.0, metavar="SECONDS",
                   help="how long before their wrap the counters start in parts 1 and 2 (60)")
    p.add_argument("--after", type=float, default=60.0, metavar="SECONDS",
                   help="how long the players play past the wrap in parts 1 and 2 (60)")
    p.add_argument("--window", type=float, default=2.0, metavar="SECONDS",
                   help="the play across each wrap of the simulated week (2)")
    p.add_argument("--parts", default="1,2,3", help="which parts to run (1,2,3)")
    args = p.parse_args(argv)
    if min(args.lead, args.after, args.window) <= 0.5:
        p.error("--lead, --after and --window must be more than 0.5 s")
    args.parts = set(int(n) for n in args.parts.split(","))
    return args


def main(argv):
    args = parse_args(argv)
    vesk.choose_wave_out_backend("virtual")
    pictures = reference_pictures(CLIP)
    counters = [Counter("waveout"), Counter("audio2")]
    sinks = [c.make_sink() for c in counters]
    rows = []  # (part, sink, Tally, real seconds)
    try:
        for part, manual in ((1, False), (2, True)):
            if part not in args.parts:
                continue
            vesk.set_manual_clock(manual)
            started = time.time()
            label = "%s clock" % ("manual" if manual else "real")
            tallies = run_window(label, counters, sinks, pictures, args.lead, args.after, manual,
                                 int(min(args.lead, args.after) * ENGINE_HZ / 2))
            for counter in counters:
                rows.append((label, counter.kind, tallies[counter.kind], time.time() - started))
        if 3 in args.parts:
            vesk.set_manual_clock(True)
            for counter, sink in zip(counters, sinks):
                started, tally = time.time(), Tally()
                leads = week_leads(counter.per_second, args.window)
                for k, lead in enumerate(leads):
                    label = "week, wrap %d of %d" % (k + 1, len(leads))
                    tally.add(run_window(label, [counter], [sink], pictures, lead,
                                         args.window - lead, True,
                                         int(args.window * ENGINE_HZ / 4))[counter.kind])
                rows.append(("week (%d wraps)" % len(leads), counter.kind, tally,
                             time.time() - started))
    finally:
        for counter in counters:
            counter.restore()
        vesk.set_manual_clock(False)
    return report(rows)


def report(rows):
    print("| part | sink | frames before the wrap | after | passes | problems | real s |")
    print("|---|---|---|---|---|---|---|")
    for part, kind, t, seconds in rows:
        print("| %s | %s | %d | %d | %d | %d | %.1f |" % (part, kind, t.before, t.after, t.passes,
                                                       t.count, seconds))
    count = sum(t.count for _, _, t, _ in rows)
    if count:
        for _, _, t, _ in rows:
            for f in t.problems:
                print("soak: FAIL: %s" % f)
        print("soak: %d problems in all" % count)
        return 1
    print("soak: PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
