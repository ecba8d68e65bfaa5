"""The soak tool (tools/soak/soak.py): its verdicts on what it measured
(resident memory, tracked blocks, leftovers, stalls, offset drift) and a
short real-time run that passes; the wrap soak (tools/soak/wrap.py): the
week it simulates, the pictures it takes as due, and a short run across the
counters' wraps that passes."""
import argparse
import os
import random
import subprocess
import sys
import unittest

import _videoplayer

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
SOAK = os.path.join(ROOT, "tools", "soak", "soak.py")
sys.path.insert(0, os.path.dirname(SOAK))
import soak  # noqa: E402
import wrap  # noqa: E402

State = _videoplayer.State
MIB = 1 << 20


class FakeSample(object):
    def __init__(self, t, rss_kib, blocks):
        self.t = t
        self.rss = rss_kib
        self.blocks = blocks


def limits(**changes):
    values = dict(warmup=10.0, rss_growth=2.0, drift_s=0.04, stuck_s=30.0)
    values.update(changes)
    return argparse.Namespace(**values)


def run_of(rss_kib, tag_bytes, warmup_rss=50000):
    """Samples every 10 s: one in warm-up (not counted), then the given
    resident memory and tracked bytes of one tag."""
    samples = [FakeSample(10, warmup_rss, {"T": (1, 1)})]
    for i, (rss, size) in enumerate(zip(rss_kib, tag_bytes)):
        samples.append(FakeSample(20 + 10 * i, rss, {"T": (100, size), "U": (5, 500)}))
    return samples


def soak_sample(t, rss_kib, pictures, picture_bytes=1):
    return FakeSample(t, rss_kib, {"VideoFrame": (pictures, pictures * picture_bytes)})


class FakePlayer(object):
    def __init__(self, state, media_time=0, duration=4 * 10 ** 9):
        self.state = state
        self.media_time = media_time
        self.duration = duration


def slot(kind=None):
    clip = soak.Clip("clip", os.path.join(ROOT, "tests", "media", "vp8_vorbis.webm"), True, True)
    s = soak.Slot(0, clip, None, random.Random(1), limits())
    s.clock.kind = kind
    return s


class VerdictTest(unittest.TestCase):
    def test_growth_after_warm_up_beyond_the_limits_fails(self):
        flat = [60 * MIB] * 6
        cases = [  # resident KiB, tracked bytes of tag T, what fails
            ([100000] * 6, flat, None),
            ([100000, 100000, 101000, 100500, 101500, 101900], flat, None),
            ([100000, 100000, 101000, 102000, 103000, 104000], flat, "resident memory grew 4.00 %"),
            ([100000] * 6, [60 * MIB, 60 * MIB, 61 * MIB, 62 * MIB, 63 * MIB, 64 * MIB],
             "tracked blocks grew: T: 100 blocks 62914560 bytes -> 100 blocks 67108864 bytes"),
            ([100000] * 6, [60 * MIB, 60 * MIB, 60 * MIB, 60 * MIB, 60 * MIB + MIB // 2,
                            60 * MIB], None),
        ]
        for rss, size, failure in cases:
            failures = soak.memory_failures(limits(), run_of(rss, size, warmup_rss=500))
            if failure is None:
                self.assertEqual(failures, [], (rss, size))
            else:
                self.assertEqual(len(failures), 1, failures)
                self.assertIn(failure, failures[0])

    def test_a_short_run_samples_often_enough_for_thirds_of_several(self):
        # A one-minute run: a sample every 2 s, so each third after the 15 s
        # warm-up holds several and one 1080p picture more or less at a
        # single moment is not growth. Long runs keep 10 s.
        for minutes, seconds in ((1, 2.0), (0.2, 1.0), (5, 10.0), (30, 10.0)):
            self.assertEqual(soak.sample_interval(minutes), seconds, minutes)
        samples = int(60 / soak.sample_interval(1)) - int(15 / soak.sample_interval(1))
        self.assertGreaterEqual(samples // 3, 5)

    def test_one_picture_more_is_a_pool_step_and_two_are_growth(self):
        # A 1080p picture pool reaching its high-water mark late steps by one
        # 8 MiB block (and resident memory with it); two blocks more grow.
        picture = 8 * MIB
        for extra, fails in ((1, False), (2, True)):
            samples = [soak_sample(10, 50000, 1)]
            for i, count in enumerate([36, 36, 36, 36, 36 + extra, 36 + extra]):
                samples.append(soak_sample(20 + 10 * i, 200000 + (count - 36) * picture // 1024,
                                           count, picture))
            failures = soak.memory_failures(limits(), samples)
            self.assertEqual(bool(failures), fails, (extra, failures))
            if fails:
                self.assertEqual(len(failures), 2, failures)  # resident and tracked

    def test_a_run_without_samples_after_warm_up_fails(self):
        self.assertEqual(soak.memory_failures(limits(warmup=100.0), run_of([1] * 3, [1] * 3)),
                         ["no sample after the 100 s warm-up"])

    def test_blocks_threads_or_players_left_behind_fail(self):
        base = {"A": (2, 64), "B": (1, 8)}
        self.assertEqual(soak.leftover_failures(base, dict(base), True, 5, 5), [])
        self.assertEqual(soak.leftover_failures(base, {"A": (2, 64), "B": (1, 8), "C": (1, 4)},
                                                True, 5, 5),
                         ["tracked blocks left behind: C None before, (1, 4) after"])
        self.assertEqual(soak.leftover_failures(base, dict(base), False, 5, 7), [
            "the dropped players were not collected within 20 s",
            "7 threads left after the players were collected, 5 before"])

    def test_a_playing_player_whose_media_time_stands_still_stalls(self):
        cases = [  # state, media times at the checks, paused, stalls
            (State.PLAYING, [0, 10 ** 8, 2 * 10 ** 8], False, 0),
            (State.PLAYING, [5, 5, 5], False, 2),
            (State.PLAYING, [5, 5, 5], True, 0),
            (State.BUFFERING, [5, 5, 5], False, 0),
        ]
        for state, times, paused, stalls in cases:
            s = slot()
            s.player = FakePlayer(state)
            s.state_since = 0.0
            s.pause_until = 99.0 if paused else None
            for i, t in enumerate(times):
                s.player.media_time = t
                s.check_progress(float(i))
            self.assertEqual(s.counts["stalls"], stalls, (state, times, paused))

    def test_a_player_out_of_playing_too_long_is_stuck(self):
        s = slot()
        s.player = FakePlayer(State.BUFFERING)
        s.state_since = 0.0
        s.check_progress(29.0)
        self.assertEqual(s.counts["stalls"], 0)
        s.check_progress(31.0)
        self.assertEqual(s.problems, ["slot 0 (clip): stuck in BUFFERING for 31 s"])

    def test_an_offset_that_moves_within_a_segment_drifts(self):
        class Clock(object):
            kind = "audio2"
            played = 0.0

            def played_s(self):
                return self.played

        for media_s, played_s, drifted in ((2.0, 1.99, False), (2.0, 1.95, True)):
            s = slot()
            s.clock = Clock()
            s.player = FakePlayer(State.PLAYING)
            s.begin_segment(0.0, 10 ** 9)
            s.player.media_time, s.clock.played = 2 * 10 ** 9, 1.0  # offset 0
            self.assertAlmostEqual(s.measure_offset(), 0.0)
            s.player.media_time, s.clock.played = int((1 + media_s) * 10 ** 9), played_s
            s.measure_offset()
            self.assertEqual(bool(s.problems), drifted, s.problems)
            if drifted:
                self.assertIn("offset drifted by 50 ms", s.problems[0])


@unittest.skipIf(os.environ.get("VP_SANITIZE"), "real time: the normal build only")
def run_soak(arguments, timeout):
    """The soak tool's output; the run must pass."""
    proc = subprocess.run([sys.executable, SOAK] + arguments, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, universal_newlines=True, timeout=timeout)
    if proc.returncode != 0 or "soak: PASS" not in proc.stdout:
        raise AssertionError("the soak failed (exit %d):\n%s" % (proc.returncode, proc.stdout))
    return proc.stdout


class ShortSoakTest(unittest.TestCase):
    def test_a_short_soak_of_small_clips_passes_with_its_tables(self):
        # A quarter of a minute is too short for the resident memory to settle (the
        # verdict tests above and CI's one-minute soak judge that).
        output = run_soak(["--small", "--minutes", "0.25", "--players", "4",
                           "--rss-growth", "100"], timeout=200)
        self.assertIn("| slot | clip | sink | lifetimes |", output)
        self.assertIn("| resident memory |", output)


class WrapSoakTest(unittest.TestCase):
    def test_a_week_holds_thirteen_host_wraps_and_six_of_a_48_khz_device(self):
        # 2^32 floats at 96 000 a second: 12.43 h; 2^32 samples at 48 kHz: 24.86 h.
        self.assertEqual(len(wrap.week_wraps(96000)), 13)
        self.assertEqual(len(wrap.week_wraps(48000)), 6)
        self.assertAlmostEqual(wrap.week_wraps(96000)[0], 44739.24, places=2)
        for lead in wrap.week_leads(96000, 2.0):
            self.assertTrue(1.0 <= lead < 1.0 + 1.0 / 60, lead)

    def test_the_due_picture_follows_the_loop(self):
        class Player(object):
            duration = 2 * 10 ** 9

        w = wrap.Watch.__new__(wrap.Watch)
        w.player = Player()
        w.pictures = [(3 * 10 ** 6 + i * 66666667, i) for i in range(30)]
        ms = 10 ** 6
        cases = [(0, 0), (2 * ms, 0), (70 * ms, 1), (1999 * ms, 29),
                 (2001 * ms, 29), (2003 * ms, 0), (4070 * ms, 1)]
        for t, due in cases:
            self.assertEqual(w.due_at(t), due, t)
        self.assertEqual(w.due_between(60 * ms, 80 * ms), set([0, 1]))

    def test_a_short_wrap_soak_passes_with_its_table(self):
        # The real clock only in the normal build; the manual clock everywhere.
        parts = "2,3" if os.environ.get("VP_SANITIZE") else "1,2,3"
        output = run_soak(["--wrap", "--lead", "3", "--after", "3", "--window", "2",
                           "--parts", parts], timeout=250)
        self.assertIn("| week (13 wraps) | audio2 |", output)
        self.assertIn("| week (6 wraps) | waveout |", output)
