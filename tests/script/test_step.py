"""step(): one picture forward while paused, on the manual clock at 60 Hz:
every picture of a clip in order, the end, after a seek, with alpha, the
cases that show nothing, and on_picture in the frame after a step."""
import time
import zlib

import _videoplayer
from script_support import expected_pictures, wait_for
from test_player import SECOND, PlayerTestCase

State = _videoplayer.State
ENGINE_FRAME = SECOND // 60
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
