"""step(): one picture forward while paused, on the manual clock at 60 Hz:
every picture of a clip in order, the end, after a seek, with alpha, the
cases that show nothing, on_picture in the frame after a step, and with
either sink the sound heard after resume() as after a seek to the picture."""
import time
import zlib

import _videoplayer
from script_support import expected_pictures, fresh_sink, heard, wait_for
from test_player import SECOND, PlayerTestCase

State = _videoplayer.State
ENGINE_FRAME = SECOND // 60
AUDIO_PACKETS = 2 * 2048 * SECOND // 44100  # two long Vorbis blocks
ALPHA_CLIP = "seek_vp9_alpha_keys1s_cues_front.webm"


def crc(texture):
    return "%08x" % (zlib.crc32(texture.pixels()) & 0xffffffff)


def references(name):
    """(time ns, checksum) of each reference picture of `name`, in order."""
    for layout in ("_cues_front", "_cues_end", "_no_cues"):
        name = name.replace(layout, "")
    return [(time_ns, checksum) for time_ns, _, checksum, _ in expected_pictures(name)]


class StepTestCase(PlayerTestCase):
    def frame(self):
        self.step(ENGINE_FRAME)

    def shown(self, player):
        return (player.picture_time, crc(self.texture))

    def step_once(self, player, patience=2.0):
        """step() until it writes a picture (the next may still be decoding):
        True once so, False when none comes within `patience` seconds."""
        deadline = time.time() + patience
        while not player.step():
            if time.time() > deadline:
                return False
            time.sleep(0.002)
        return True

    def walk(self, player):
        """Steps to the end: the picture shown first, then each one written,
        with media_time checked against each picture's time."""
        pictures = [self.shown(player)]
        while self.step_once(player):
            self.assertEqual(player.media_time, player.picture_time)
            pictures.append(self.shown(player))
        return pictures

    def paused_at_start(self, name, *args):
        player = self.start(name, *args)
        player.pause()
        self.frame()
        self.assertEqual(player.state, State.PLAYING)
        return player


class WalkTest(StepTestCase):
    def test_step_walks_every_picture_in_order_to_the_last(self):
        for name in ("vp9_60fps.webm", ALPHA_CLIP):
            player = self.paused_at_start(name)
            self.assertEqual(self.walk(player), references(name), name)
            # At the last picture nothing follows, also after engine frames.
            self.frame()
            self.assertFalse(player.step())
            self.assertEqual(player.picture_time, references(name)[-1][0])
            self.player = player = None

    def test_step_after_a_seek_goes_on_from_the_target_picture(self):
        player = self.start(ALPHA_CLIP)
        target = references(ALPHA_CLIP)[20][0]
        player.seek(target)
        player.pause()
        self.assertTrue(wait_for(lambda: player.state == State.PLAYING and
                                 player.picture_time == target))
        self.assertEqual(self.walk(player), references(ALPHA_CLIP)[20:])

    def test_resume_after_steps_plays_on_from_the_stepped_picture(self):
        player = self.paused_at_start("vp9_60fps.webm")
        for _ in range(5):
            self.assertTrue(self.step_once(player))
        stepped = player.picture_time
        self.assertEqual(player.media_time, stepped)
        for _ in range(3):
            self.frame()  # paused: nothing moves
        self.assertEqual(player.media_time, stepped)
        player.resume()
        self.frame()
        # The engine clock counts whole microseconds.
        self.assertAlmostEqual(player.media_time, stepped + ENGINE_FRAME, delta=1000)
        self.assertEqual(self.shown(player), references("vp9_60fps.webm")[6])


# (sink kind, fixture): the wave-output device at 44.1 kHz, the host
# channel at 48 kHz.
SINK_CLIPS = (("wave", "vp8_vorbis.webm"), ("host", "vp9_vorbis_48k.webm"))


class SinkStepTest(StepTestCase):
    def setUp(self):
        StepTestCase.setUp(self)
        self.pictures = []

    def watch(self, player):
        StepTestCase.watch(self, player)
        player.on_picture = lambda p: self.pictures.append(self.shown(p))
        return player

    def paused_after(self, kind, name, frames):
        player = self.start(name, fresh_sink(kind))
        for _ in range(frames):
            self.frame()
        player.pause()
        self.frame()
        return player

    def resume_to_done(self, player):
        """Three paused frames, resume, then frames until DONE: what was heard
        before resume(), the media times of the frames after it."""
        before = len(heard(self.kind))
        for _ in range(3):
            self.frame()
        self.assertEqual(len(heard(self.kind)), before)  # paused: nothing heard
        del self.pictures[:]
        player.resume()
        times = []
        for _ in range(400):
            if player.state == State.DONE:
                return before, times
            self.frame()
            times.append(player.media_time)
        self.fail("not DONE")

    def test_the_sound_after_resume_is_that_of_a_seek_to_the_picture(self):
        for kind, name in SINK_CLIPS:
            self.kind = kind
            for frames in (0, 20):  # before any sound, and with sound queued ahead
                what = "%s %s after %d frames" % (kind, name, frames)
                player = self.paused_after(kind, name, frames)
                for _ in range(5):
                    self.assertTrue(self.step_once(player), what)
                target = player.picture_time
                self.assertEqual(player.media_time, target, what)
                before, times = self.resume_to_done(player)
                stepped = (heard(kind)[before:], list(self.pictures))
                # The sound starts, as after an exact seek, with the first
                # audio packet at or after the picture (Vorbis: within two of
                # them); from there the clock moves on by an engine frame.
                self.assertTrue(target < times[0] <= target + ENGINE_FRAME + AUDIO_PACKETS, what)
                # (The sound ends in the last two frames.)
                steps = [b - a for a, b in zip(times, times[1:])][:-2]
                self.assertTrue(all(abs(d - ENGINE_FRAME) <= 10 ** 5 for d in steps), (what, steps))
                self.player = player = None

                player = self.paused_after(kind, name, frames)
                player.seek(target)
                self.assertTrue(wait_for(lambda: player.state == State.PLAYING and
                                         player.picture_time == target), what)
                before, _ = self.resume_to_done(player)
                sought = (heard(kind)[before:], list(self.pictures))
                self.player = player = None
                self.assertGreater(len(stepped[0]), 0, what)
                self.assertEqual(stepped, sought, what)


    def test_resume_or_a_seek_right_after_a_step_plays_on(self):
        # The sound is still being decoded again when either comes: the clock
        # waits for it, and a seek replaces it, with no pause level left over.
        for kind, name in SINK_CLIPS:
            self.kind = kind
            for then_seek in (False, True):
                what = "%s %s, seek: %s" % (kind, name, then_seek)
                player = self.paused_after(kind, name, 10)
                self.assertTrue(self.step_once(player), what)
                start = player.picture_time
                if then_seek:
                    start = SECOND
                    player.seek(start)
                player.resume()
                times = []
                for _ in range(400):
                    if player.state == State.DONE:
                        break
                    self.frame()
                    times.append(player.media_time)
                self.assertEqual(player.state, State.DONE, what)
                self.assertGreaterEqual(times[0], start, what)
                self.assertEqual(times, sorted(times), what)
                self.assertGreater(len(heard(kind)), 0, what)
                self.player = player = None


class NothingToShowTest(StepTestCase):
    def test_step_is_refused_unless_paused_in_playing_with_video(self):
        player = self.start("vp9_60fps.webm")
        time_before = player.media_time
        self.assertFalse(player.step())  # not paused
        self.assertEqual(player.media_time, time_before)
        player.pause()
        player.seek(SECOND)
        self.assertEqual(player.state, State.INITIAL_BUFFERING)
        self.assertFalse(player.step())  # not PLAYING
        self.assertEqual(player.media_time, SECOND)
        self.player = player = None
        player = self.make_over("audio_only.webm")
        self.assertTrue(wait_for(lambda: player.state == State.PLAYING))
        player.pause()
        self.frame()
        self.assertFalse(player.step())  # no video
        self.assertIsNone(player.picture_time)

    def test_step_in_done_shows_nothing(self):
        player = self.start("vp9_60fps.webm")
        for _ in range(200):
            if player.state == State.DONE:
                break
            self.frame()
        self.assertEqual(player.state, State.DONE)
        player.pause()
        self.assertFalse(player.step())


class PictureEventTest(StepTestCase):
    def test_on_picture_fires_once_in_the_frame_after_a_step(self):
        player = self.paused_at_start("vp9_60fps.webm")
        events = []
        player.on_picture = lambda p: events.append(p.picture_time)
        self.frame()
        self.assertEqual(events, [])  # paused: nothing new
        self.assertTrue(self.step_once(player))
        self.assertEqual(events, [])  # not during the call
        stepped = player.picture_time
        self.frame()
        self.assertEqual(events, [stepped])
        for _ in range(3):
            self.frame()
        self.assertEqual(events, [stepped])
        # Two steps between frames: one event, for the picture on show.
        self.assertTrue(self.step_once(player))
        self.assertTrue(self.step_once(player))
        self.frame()
        self.frame()
        self.assertEqual(events, [stepped, player.picture_time])


class BindingTest(StepTestCase):
    def test_step_documents_itself_and_takes_no_argument(self):
        cls = _videoplayer.VideoPlayer
        self.assertEqual(cls.__vesk_signatures__["step"], ("bool", [], 0))
        self.assertIn("paused", cls.step.__doc__)
        player = self.paused_at_start("vp9_60fps.webm")
        self.assertRaises(TypeError, player.step, 1)
