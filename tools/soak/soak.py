"""The soak test: N players loop real-time clips through the script modules
for a given time, with random seeks, pauses, texture replacement, sink reuse
and destruction/recreation, on the real clock with the engine loop at 60 Hz.
Every 10 s it records resident memory, tracked blocks per tag, the thread
count and the offset between each player's media time and the samples its
sink has played. Exits 1 with the reasons when memory grows, tracked blocks
grow or are left behind, a player stalls or an offset drifts.
tools/soak.sh builds the modules, makes the clips and runs this; with
--wrap it runs the wrap soak (wrap.py) instead."""
from __future__ import division, print_function

import argparse
import ctypes
import os
import random
import sys
import time

import _videoplayer
import audio2
import pavilo
import vesk

SECOND = 10 ** 9
ENGINE_HZ = 60.0
SAMPLE_S = 10.0  # between samples; shorter runs sample more often (sample_interval)
MIN_SAMPLES = 30  # per run at the least, so that each third holds several
State = _videoplayer.State
STATE_NAMES = dict((getattr(State, n), n) for n in dir(State)
                   if n.isupper() and isinstance(getattr(State, n), int))
HERE = os.path.dirname(os.path.abspath(__file__))
MEDIA = os.path.join(HERE, "..", "..", "tests", "media")
DELETER_LIST = "VideoPlayerDeleter::m_players"
# Floats a host channel has played, wrapping at 2^32: the function the
# host-engine sink itself reads (the same count as len(audio2.played(ch)),
# without building a list of every float).
CHANNEL_POSITION = ctypes.CFUNCTYPE(ctypes.c_uint32, ctypes.c_int32)(
    audio2.GetStreamPositionPtr())
HOST_AUDIO = (audio2.GetDirectSoundPtr(), audio2.GetStreamPositionPtr())


class Clip(object):
    def __init__(self, label, path, audio, video, download_rate=None):
        self.label = label
        self.path = path
        self.audio = audio
        self.video = video
        self.download_rate = download_rate  # bytes per second, or None: a file
        with open(path, "rb") as f:
            self.data = f.read()


def make_clips(args):
    """The five kinds of clip the slots take in turn."""
    big = os.path.join(MEDIA, "vp9_vorbis_48k.webm") if args.small else args.clip_1080p
    download = Clip("download VP8+Vorbis", os.path.join(MEDIA, "vp8_vorbis.webm"), True, True)
    # A little faster than the clip plays, so the first pass plays while
    # the bytes arrive.
    download.download_rate = len(download.data) / 2.0 * 1.2
    return [
        Clip("VP9+Vorbis %s" % ("96x64" if args.small else "1080p"), big, True, True),
        Clip("VP8 alpha", os.path.join(MEDIA, "vp8_alpha.webm"), False, True),
        Clip("audio only", os.path.join(MEDIA, "audio_only.webm"), True, False),
        download,
        Clip("AV1+Opus", os.path.join(MEDIA, "av1_opus.webm"), True, True),
    ]


class Feeder(object):
    """Feeds a clip into a DownloadStream at its rate (real time), then
    finishes it."""

    def __init__(self, clip, now):
        self.data = clip.data
        self.rate = clip.download_rate
        self.stream = vesk.DownloadStream()
        self.fed = 0
        self.start = now

    def update(self, now):
        if self.fed >= len(self.data):
            return
        due = min(len(self.data), int((now - self.start) * self.rate))
        if due > self.fed:
            self.stream.feed(self.data[self.fed:due])
            self.fed = due
        if self.fed >= len(self.data):
            self.stream.finish()


class SinkClock(object):
    """Seconds of sound a sink has played since `restart()`, and the bytes
    the stand-in host keeps of what it played (its test record, which is
    not the module's memory)."""
    CHANNEL_RECORD_FLOATS = 16 << 20  # a host channel keeps its first 16 Mi floats

    def __init__(self, kind, channel):
        self.kind = kind  # "waveout", "audio2" or None
        self.channel = channel
        self.origin = 0
        self.wave_bytes = 0

    def make_sink(self):
        if self.kind == "waveout":
            vesk.wave_out().reset()
            return _videoplayer.WaveOutAudioSink()
        if self.kind == "audio2":
            audio2.reset(self.channel)
            return _videoplayer.Audio2Sink(HOST_AUDIO[0], HOST_AUDIO[1], self.channel)
        return None

    def restart(self):
        if self.kind == "waveout":
            vesk.wave_out().reset()  # the handles play on; only the record restarts
            self.wave_bytes = 0
        elif self.kind == "audio2":
            self.origin = CHANNEL_POSITION(self.channel)

    def played_s(self):
        if self.kind == "waveout":
            # The device's record is read and restarted at every reading, so
            # it stays a few MiB; the count goes on here.
            device = vesk.wave_out()
            if device.format is None:
                return None
            self.wave_bytes += len(device.played())
            device.reset()
            channels, rate = device.format
            return self.wave_bytes / (2.0 * channels * rate)
        if self.kind == "audio2":
            floats = (CHANNEL_POSITION(self.channel) - self.origin) % (1 << 32)
            return floats / 2.0 / 48000.0
        return None

    def host_record_bytes(self):
        """The host channel's record: every float played since the channel
        was reset at the start (no wrap within 12 hours), up to its limit."""
        if self.kind != "audio2":
            return 0
        return min(CHANNEL_POSITION(self.channel), self.CHANNEL_RECORD_FLOATS) * 4


class Slot(object):
    """One place on the stage: a clip kind and a sink that serve one player
    after another, and what happened to them."""

    def __init__(self, index, clip, sink_kind, rng, limits):
        self.index = index
        self.clip = clip
        self.rng = rng
        self.limits = limits
        self.clock = SinkClock(sink_kind, index)
        self.sink = self.clock.make_sink()
        self.player = None
        self.feeder = None
        self.textures = []
        self.counts = dict(lifetimes=0, seeks=0, pauses=0, textures=0, errors=0, stalls=0)
        self.problems = []
        self.offsets = []  # every offset measured (s)
        self.max_drift = 0.0
        self.next_action = 0.0
        self.pause_until = None
        self.begin_segment(0.0, 0)

    # Lifetimes.
    def create(self, now):
        if self.clip.download_rate:
            self.feeder = Feeder(self.clip, now)
            stream = self.feeder.stream
        else:
            self.feeder = None
            stream = vesk.FileStream(self.clip.path)
        self.clock.restart()
        self.player = _videoplayer.VideoPlayer(stream, self.sink, 0, True)
        self.player.on_state_change = self.on_state_change
        self.player.on_error = self.on_error
        self.player.on_create_textures = self.on_create_textures
        self.counts["lifetimes"] += 1
        self.pause_until = None
        self.begin_segment(now, 0)
        self.schedule(now)

    def destroy(self):
        self.player = None
        if self.feeder and self.feeder.fed < len(self.feeder.data):
            # The host gives up the download, so the reader blocked on it
            # returns and the deleter can finish.
            self.feeder.stream.fail()
        self.feeder = None
        self.textures = []

    def begin_segment(self, now, target_ns):
        """From a start or a seek: the media time from `target_ns` is
        measured against what the sink plays from now on."""
        self.segment_media = target_ns
        self.segment_first_offset = None
        self.state_since = now
        self.progress = None

    def schedule(self, now):
        self.next_action = now + self.rng.uniform(2.0, 12.0)

    # The player's callbacks.
    def on_state_change(self, player):
        self.state_since = time.time()
        self.progress = None

    def on_error(self, player):
        try:
            player.validate()
            text = "an error"
        except _videoplayer.VideoPlayerError as error:
            text = str(error)
        self.counts["errors"] += 1
        self.problems.append("slot %d (%s): error \"%s\"" % (self.index, self.clip.label, text))

    def on_create_textures(self, player, width, height):
        self.textures[:] = [pavilo.PavTextureRes(width, height)]
        player.bgra_texture = self.textures[0]

    # One engine frame.
    def frame(self, now):
        if self.feeder:
            self.feeder.update(now)
        if self.player is None:
            self.create(now)  # the frame after the previous player was dropped
            return
        if self.pause_until is not None:
            if now >= self.pause_until:
                self.player.resume()
                self.pause_until = None
                self.progress = None
                self.schedule(now)
            return
        if now >= self.next_action:
            self.act(now)

    def act(self, now):
        """A random action once the player plays; a player that is not
        playing is left alone (its buffering is watched for stalls)."""
        p = self.player
        self.schedule(now)
        if p.state != State.PLAYING:
            return
        roll = self.rng.random()
        if roll < 0.45 and p.duration > 0:
            target = self.rng.randrange(0, p.duration)
            self.clock.restart()
            p.seek(target)
            self.counts["seeks"] += 1
            self.begin_segment(now, target)
        elif roll < 0.65:
            p.pause()
            self.pause_until = now + self.rng.uniform(0.5, 3.0)
            self.counts["pauses"] += 1
        elif roll < 0.8 and self.clip.video and self.textures:
            old = self.textures[0]
            self.textures[:] = [pavilo.PavTextureRes(old.width, old.height)]
            p.bgra_texture = self.textures[0]
            self.counts["textures"] += 1
        elif roll >= 0.8:
            self.destroy()  # the next frame makes the next player on the same sink

    # Watching.
    def check_progress(self, now):
        """Once a second: a player PLAYING and not paused whose media time
        stood still for the whole second has stalled; so has one that has
        not reached PLAYING for `stuck_s`."""
        p = self.player
        if p is None or self.pause_until is not None:
            self.progress = None
            return
        state = p.state
        if state == State.DONE or self.counts["errors"]:
            return
        if state != State.PLAYING:
            self.progress = None
            if now - self.state_since > self.limits.stuck_s:
                self.stall("stuck in %s for %.0f s" % (STATE_NAMES.get(state),
                                                        now - self.state_since))
                self.state_since = now
            return
        media = p.media_time
        if self.progress is not None and media == self.progress:
            self.stall("media time stood at %.3f s while PLAYING" % (media / SECOND))
        self.progress = media

    def stall(self, what):
        self.counts["stalls"] += 1
        self.problems.append("slot %d (%s): %s" % (self.index, self.clip.label, what))

    def measure_offset(self):
        """The media time since the segment's start minus the sound played
        since then (s); its change within the segment is the drift."""
        p = self.player
        if p is None or self.clock.kind is None:
            return None
        played = self.clock.played_s()
        if p.state != State.PLAYING or played is None or played <= 0:
            return None
        offset = (p.media_time - self.segment_media) / SECOND - played
        self.offsets.append(offset)
        if self.segment_first_offset is None:
            self.segment_first_offset = offset
        drift = abs(offset - self.segment_first_offset)
        self.max_drift = max(self.max_drift, drift)
        if drift > self.limits.drift_s:
            self.problems.append("slot %d (%s): offset drifted by %.0f ms (%.0f -> %.0f ms)" % (
                self.index, self.clip.label, drift * 1000,
                self.segment_first_offset * 1000, offset * 1000))
        return offset


def resident_kib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def thread_count():
    return len(os.listdir("/proc/self/task"))


def tracked():
    """Tracked blocks by tag, as {tag: (blocks, bytes)}; the deleter's list
    (kept until unload, grown to the most destructions pending at once)
    counts as one block of no bytes."""
    blocks = dict((tag, tuple(v)) for tag, v in vesk.tracked_blocks().items() if v[0] or v[1])
    if DELETER_LIST in blocks:
        blocks[DELETER_LIST] = (blocks[DELETER_LIST][0], 0)
    return blocks


class Sample(object):
    def __init__(self, t, slots):
        self.t = t
        self.rss_raw = resident_kib()
        self.host_records = sum(s.clock.host_record_bytes() for s in slots) // 1024
        self.rss = self.rss_raw - self.host_records
        self.blocks = tracked()
        self.threads = thread_count()
        self.load = os.getloadavg()[0]
        self.offsets = [s.measure_offset() for s in slots]

    def line(self):
        count = sum(b for b, _ in self.blocks.values())
        size = sum(n for _, n in self.blocks.values())
        offsets = " ".join("%+5.0f" % (o * 1000) if o is not None else "    -"
                           for o in self.offsets)
        return ("%6.0f s  rss %6.1f MiB (+%5.1f host records)  tracked %6d blocks %6.1f MiB"
                "  threads %3d  load %5.2f  offsets ms: %s") % (
                    self.t, self.rss / 1024.0, self.host_records / 1024.0, count,
                    size / 1048576.0, self.threads, self.load, offsets)


def collected():
    return (vesk.instance_counts().get("_videoplayer.VideoPlayer", 0) == 0
            and "PlayerData" not in vesk.tracked_blocks())


def tick_until(condition, limit=20.0, slots=()):
    """Engine frames until `condition()` holds, the slots' downloads fed."""
    deadline = time.time() + limit
    while not condition():
        now = time.time()
        if now > deadline:
            return False
        for s in slots:
            if s.feeder:
                s.feeder.update(now)
        vesk.tick()
        time.sleep(1 / ENGINE_HZ)
    return True


def parse_args(argv):
    p = argparse.ArgumentParser(prog="tools/soak.sh", description=__doc__.split("\n")[0])
    p.add_argument("--minutes", type=float, default=30.0, help="how long to play (30)")
    p.add_argument("--players", type=int, default=8, help="players at once (8)")
    p.add_argument("--warmup", type=float, metavar="SECONDS",
                   help="seconds before memory counts (default: a quarter of the run, 15 to 120)")
    p.add_argument("--seed", type=int, default=1, help="seed of the random actions (1)")
    p.add_argument("--small", action="store_true",
                   help="a 96x64 fixture instead of the 1080p clip")
    p.add_argument("--clip-1080p", metavar="FILE", help="the 1080p VP9+Vorbis clip")
    p.add_argument("--rss-growth", type=float, default=2.0, metavar="PERCENT",
                   help="the resident memory growth allowed after warm-up (2)")
    p.add_argument("--drift-ms", type=float, default=40.0,
                   help="the offset drift allowed within a segment (40)")
    p.add_argument("--stuck-s", type=float, default=30.0,
                   help="seconds out of PLAYING that count as a stall (30)")
    p.add_argument("--wrap", action="store_true",
                   help="instead: the wrap soak (tools/soak/wrap.py; --wrap --help lists its "
                        "options): looped players on both sinks across the wrap of their "
                        "32-bit counters, on the real and the manual clock, and a simulated week")
    args = p.parse_args(argv)
    if args.players < 1:
        p.error("--players must be 1 or more")
    if not args.small and not (args.clip_1080p and os.path.isfile(args.clip_1080p)):
        p.error("give --clip-1080p FILE or --small")
    if args.warmup is None:
        args.warmup = min(120.0, max(15.0, args.minutes * 15.0))
    args.drift_s = args.drift_ms / 1000.0
    return args


def make_slots(args, clips, rng):
    """Slot i takes clip kind i mod 5; the first slot with sound plays
    through the wave-output device (one player on it at a time, so its
    record is that player's), the others with sound on host channel i."""
    slots = []
    wave_out_taken = False
    for i in range(args.players):
        clip = clips[i % len(clips)]
        kind = None
        if clip.audio:
            kind = "audio2" if wave_out_taken else "waveout"
            wave_out_taken = True
        slots.append(Slot(i, clip, kind, random.Random(rng.random()), args))
    return slots


def warm_up_lifetimes(slots):
    """One lifetime per slot before the baseline: the process-wide parts
    (the deleter, the device, the classes' counters) come with the first
    players."""
    now = time.time()
    for s in slots:
        s.create(now)
    tick_until(lambda: all(s.player.state == State.PLAYING for s in slots), 20.0, slots)
    for s in slots:
        s.destroy()
        s.counts["lifetimes"] = 0
    tick_until(collected)


def run(args):
    vesk.set_manual_clock(False)
    vesk.choose_wave_out_backend("virtual")
    rng = random.Random(args.seed)
    slots = make_slots(args, make_clips(args), rng)
    warm_up_lifetimes(slots)
    baseline = tracked()
    baseline_threads = thread_count()

    samples = []
    start = time.time()
    end = start + args.minutes * 60.0
    frames = 0
    next_check = start + 1.0
    interval = sample_interval(args.minutes)
    next_sample = start + interval
    for s in slots:
        s.create(start)
    while True:
        now = time.time()
        for s in slots:
            s.frame(now)
        vesk.tick()
        if now >= next_check:
            next_check += 1.0
            for s in slots:
                s.check_progress(now)
        if now >= next_sample or now >= end:
            next_sample += interval
            samples.append(Sample(now - start, slots))
            print(samples[-1].line())
            sys.stdout.flush()
        if now >= end:
            break
        frames += 1
        delay = start + frames / ENGINE_HZ - time.time()
        if delay > 0:
            time.sleep(delay)
        elif delay < -1.0:  # far behind: start the beat afresh
            start_shift = -delay
            start += start_shift
            end += start_shift

    for s in slots:
        s.destroy()
    gone = tick_until(collected)
    tick_until(lambda: thread_count() <= baseline_threads, 10.0)
    left = tracked()
    threads_left = thread_count()
    return report(args, slots, samples, baseline, left, gone, baseline_threads, threads_left)


def sample_interval(minutes):
    """Seconds between samples: SAMPLE_S, or less in a run too short for
    MIN_SAMPLES of them. A third of one or two samples would compare single
    moments, and a player's picture pool moves by a whole 1080p picture (8
    MiB) from moment to moment; the most over several samples is its
    high-water mark."""
    return min(SAMPLE_S, max(1.0, minutes * 60.0 / MIN_SAMPLES))


def thirds(samples, warmup):
    """The samples after warm-up: its first third and its last third."""
    after = [s for s in samples if s.t > warmup]
    n = len(after) // 3
    if n == 0:
        return after[:1], after[-1:]
    return after[:n], after[-n:]


def tag_peaks(samples, tag):
    """The most blocks and the most bytes of `tag` over `samples`."""
    return (max(s.blocks.get(tag, (0, 0))[0] for s in samples),
            max(s.blocks.get(tag, (0, 0))[1] for s in samples))


def pool_steps(first, last):
    """{tag: bytes} of the tags whose most in the last third is exactly one
    block more than in the first: a pool reaching its high-water mark late
    (a 1080p picture pool steps by 8 MiB at once), which a short run cannot
    tell from growth. A leak adds a block per lifetime or per minute, and
    shows as more than one."""
    steps = {}
    tags = set()
    for s in first + last:
        tags.update(s.blocks)
    for tag in tags:
        (b0, n0), (b1, n1) = tag_peaks(first, tag), tag_peaks(last, tag)
        if b1 == b0 + 1 and n1 > n0:
            steps[tag] = n1 - n0
    return steps


def blocks_growth(first, last):
    """Tags whose most bytes (or blocks) in the last third exceed the most in
    the first third by more than 2 % and 1 MiB (or 2 % and 64 blocks); a
    single block more (pool_steps) is not growth."""
    grown = []
    steps = pool_steps(first, last)
    tags = set()
    for s in first + last:
        tags.update(s.blocks)
    for tag in sorted(tags):
        (b0, n0), (b1, n1) = tag_peaks(first, tag), tag_peaks(last, tag)
        if b1 > b0 * 1.02 + 64 or (n1 > n0 * 1.02 + (1 << 20) and tag not in steps):
            grown.append("%s: %d blocks %d bytes -> %d blocks %d bytes" % (tag, b0, n0, b1, n1))
    return grown


def rss_growth(first, last, allowance_kib=0):
    """Percent by which the most resident memory of the last third, less
    `allowance_kib` (the pool steps, judged by blocks_growth), exceeds the
    most of the first third."""
    return ((max(s.rss for s in last) - allowance_kib) / max(s.rss for s in first) - 1.0) * 100.0


def memory_failures(args, samples):
    """What the samples after warm-up show: resident memory grown by the
    allowed percentage or more, tracked blocks grown (blocks_growth)."""
    first, last = thirds(samples, args.warmup)
    if not first:
        return ["no sample after the %.0f s warm-up" % args.warmup]
    failures = []
    growth = rss_growth(first, last, sum(pool_steps(first, last).values()) / 1024.0)
    if growth >= args.rss_growth:
        failures.append("resident memory grew %.2f %% after warm-up (%.1f -> %.1f MiB; "
                        "allowed %.1f %%)" % (growth, max(s.rss for s in first) / 1024.0,
                                              max(s.rss for s in last) / 1024.0,
                                              args.rss_growth))
    failures.extend("tracked blocks grew: " + g for g in blocks_growth(first, last))
    return failures


def leftover_failures(baseline, left, gone, baseline_threads, threads_left):
    """Once every player is dropped: the tracked blocks and the threads are
    those of before the run."""
    failures = []
    if not gone:
        failures.append("the dropped players were not collected within 20 s")
    for tag in sorted(set(baseline) | set(left)):
        if baseline.get(tag, (0, 0)) != left.get(tag, (0, 0)):
            failures.append("tracked blocks left behind: %s %s before, %s after" % (
                tag, baseline.get(tag), left.get(tag)))
    if threads_left > baseline_threads:
        failures.append("%d threads left after the players were collected, %d before" % (
            threads_left, baseline_threads))
    return failures


def print_slots(slots):
    print("| slot | clip | sink | lifetimes | seeks | pauses | textures | stalls | errors "
          "| offset ms (median) | max drift ms |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for s in slots:
        offsets = sorted(s.offsets)
        median = "%+.1f" % (offsets[len(offsets) // 2] * 1000) if offsets else "-"
        drift = "%.1f" % (s.max_drift * 1000) if offsets else "-"
        c = s.counts
        print("| %d | %s | %s | %d | %d | %d | %d | %d | %d | %s | %s |" % (
            s.index, s.clip.label, s.clock.kind or "none", c["lifetimes"], c["seeks"],
            c["pauses"], c["textures"], c["stalls"], c["errors"], median, drift))


def print_figures(samples, first, last):
    def tracked_mib(window):
        return max(sum(n for _, n in s.blocks.values()) for s in window) / 1048576.0

    def tracked_count(window):
        return max(sum(b for b, _ in s.blocks.values()) for s in window)

    loads = [s.load for s in samples]
    print("| figure | after warm-up (first third, most) | end (last third, most) | change |")
    print("|---|---|---|---|")
    print("| resident memory | %.1f MiB | %.1f MiB | %+.2f %% |" % (
        max(s.rss for s in first) / 1024.0, max(s.rss for s in last) / 1024.0,
        rss_growth(first, last)))
    print("| tracked blocks | %d, %.1f MiB | %d, %.1f MiB | |" % (
        tracked_count(first), tracked_mib(first), tracked_count(last), tracked_mib(last)))
    print("| threads | %d-%d | %d-%d | |" % (
        min(s.threads for s in first), max(s.threads for s in first),
        min(s.threads for s in last), max(s.threads for s in last)))
    print("| load average (1 min) | %.1f-%.1f over the run | | |" % (min(loads), max(loads)))


def report(args, slots, samples, baseline, left, gone, baseline_threads, threads_left):
    failures = []
    for s in slots:
        failures.extend(s.problems)
    failures.extend(memory_failures(args, samples))
    failures.extend(leftover_failures(baseline, left, gone, baseline_threads, threads_left))
    print()
    print_slots(slots)
    first, last = thirds(samples, args.warmup)
    if first:
        print()
        print_figures(samples, first, last)
    lifetimes = sum(s.counts["lifetimes"] for s in slots)
    print()
    print("%d samples over %.1f min (warm-up %.0f s), %d players at once, %d player lifetimes; "
          "threads %d before, %d after; nproc %d; MALLOC_MMAP_THRESHOLD_=%s" % (
              len(samples), args.minutes, args.warmup, len(slots), lifetimes, baseline_threads,
              threads_left, os.cpu_count(),
              os.environ.get("MALLOC_MMAP_THRESHOLD_", "unset (glibc's dynamic threshold)")))
    if failures:
        for f in failures:
            print("soak: FAIL: %s" % f)
        return 1
    print("soak: PASS")
    return 0


def main():
    if "--wrap" in sys.argv[1:]:
        import wrap
        return wrap.main([a for a in sys.argv[1:] if a != "--wrap"])
    args = parse_args(sys.argv[1:])
    return run(args)


if __name__ == "__main__":
    sys.exit(main())
