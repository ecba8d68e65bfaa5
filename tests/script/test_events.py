"""Picture times and playback events on the manual clock, as a game's 60 Hz
engine loop meets them: picture_time and on_picture, loop_count and on_loop,
their order within an engine frame, callbacks that raise, the statistics,
and preparing a player paused for a hand-over from one clip to the next."""
import time
import zlib

import _videoplayer
import pavilo
import vesk
from script_support import collect_players, expected_pictures, media_bytes, wait_for
from test_player import LONG, SECOND, STEP, PlayerTestCase

State = _videoplayer.State
ENGINE_FRAME = SECOND // 60
CLIP = 2 * SECOND  # the duration of video_only.webm and vp9_60fps.webm
# 15 test pictures a second for 3 s, each its own, with reference pictures.
LOOP_CLIP = "seek_vp9_keys1s_cues_front.webm"


def crc(texture):
    return "%08x" % (zlib.crc32(texture.pixels()) & 0xffffffff)


def picture_times(name):
    """The reference pictures of `name` (the seek fixtures share one per
    codec): their timestamp (ns) by checksum."""
    for layout in ("_cues_front", "_cues_end", "_no_cues"):
        name = name.replace(layout, "")
    return dict((checksum, time_ns) for time_ns, _, checksum, _ in expected_pictures(name))


class EventTestCase(PlayerTestCase):
    def frame(self, ns=ENGINE_FRAME):
        self.step(ns)

    def record(self, player, names=("state", "picture", "loop")):
        """The callbacks in `names` append (name, frame number) to self.events."""
        self.events = []
        self.frame_number = 0

        def note(name):
            return lambda p: self.events.append((name, self.frame_number))
        callbacks = {"state": "on_state_change", "picture": "on_picture", "loop": "on_loop",
                     "seek": "on_seek_done"}
        for name in names:
            setattr(player, callbacks[name], note(name))

    def frames(self, count, ns=ENGINE_FRAME):
        for _ in range(count):
            self.frame_number += 1
            self.frame(ns)

    def named(self, name):
        return [number for event, number in self.events if event == name]


class PictureTimeTest(EventTestCase):
    def test_picture_time_is_none_until_a_picture_is_written(self):
        player = self.start("vp9_60fps.webm", texture=False)
        for _ in range(3):
            self.frame()
        self.assertEqual(player.state, State.PLAYING)
        self.assertIsNone(player.picture_time)  # no texture: nothing written
        texture = pavilo.PavTextureRes(96, 64)
        player.bgra_texture = texture
        self.frame()
        self.assertIsInstance(player.picture_time, LONG)
        self.assertEqual(player.picture_time, picture_times("vp9_60fps.webm")[crc(texture)])
        with self.assertRaises(AttributeError):
            player.picture_time = 0

    def check_every_frame(self, name, *args):
        """Plays `name` to the end at 60 Hz: in every engine frame picture_time
        is the time of the reference picture in the texture, and on_picture
        came exactly in the frames that wrote a new picture, after
        picture_time was set. Returns the pictures shown."""
        times = picture_times(name)
        player = self.start(name, *args)
        seen = []
        player.on_picture = lambda p: seen.append(p.picture_time)
        shown = [player.picture_time]
        self.assertEqual(shown[0], times[crc(self.texture)])
        for _ in range(4 * 60):
            writes = self.texture.write_count
            before = len(seen)
            self.frame()
            if player.state == State.DONE:
                break
            self.assertEqual(player.picture_time, times[crc(self.texture)])
            if self.texture.write_count > writes:
                shown.append(player.picture_time)
                self.assertEqual(seen[before:], [player.picture_time])
            else:
                self.assertEqual(len(seen), before)
        self.assertEqual(player.state, State.DONE)
        self.assertEqual(seen, shown[1:])
        return shown

    def test_picture_time_follows_every_picture_of_a_60_fps_clip(self):
        shown = self.check_every_frame("vp9_60fps.webm")
        self.assertEqual(shown, sorted(picture_times("vp9_60fps.webm").values()))

    def test_picture_time_follows_the_pictures_with_a_sink(self):
        shown = self.check_every_frame("vp9_vorbis_48k.webm", _videoplayer.WaveOutAudioSink())
        self.assertEqual(shown, sorted(picture_times("vp9_vorbis_48k.webm").values()))

    def test_picture_time_counts_on_over_loop_passes(self):
        times = picture_times(LOOP_CLIP)
        player = self.start(LOOP_CLIP, None, 0, True)
        duration = player.duration  # each pass's offset: the file's Duration
        self.assertAlmostEqual(duration, 3 * SECOND, delta=10 ** 6)
        for _ in range(3 * 45 + 10):
            self.step()
            in_file = times[crc(self.texture)]
            self.assertEqual(player.picture_time % duration, in_file)
            self.assertEqual(player.picture_time // duration, player.loop_count)
        self.assertEqual(player.loop_count, 3)

    def test_on_picture_fires_while_paused_only_for_a_new_picture(self):
        player = self.start("video_only.webm")
        self.record(player, ("picture",))
        self.frames(3, STEP)
        self.assertEqual(self.named("picture"), [1, 2, 3])
        player.pause()
        held = player.picture_time
        self.frames(3, STEP)
        # A new texture gets the same picture again: no new picture.
        self.texture = pavilo.PavTextureRes(96, 64)
        player.bgra_texture = self.texture
        self.frames(1, STEP)
        self.assertEqual(self.texture.write_count, 1)
        self.assertEqual((player.picture_time, self.named("picture")), (held, [1, 2, 3]))
        # A seek while paused writes the picture at its target.
        target = 1333 * 10 ** 6
        player.seek(target)
        self.assertTrue(wait_for(lambda: player.picture_time == target))
        self.assertEqual(len(self.named("picture")), 4)
        self.frames(3, STEP)
        self.assertEqual(len(self.named("picture")), 4)
        player.resume()
        self.frames(1, STEP)
        self.assertEqual(len(self.named("picture")), 5)
        self.assertGreater(player.picture_time, target)


class LoopEventTest(EventTestCase):
    def check_three_passes(self, player, first_of_pass):
        """Three passes at 60 Hz: on_loop once per pass, in the frame that
        presents the new pass's first picture (sound), with loop_count counted."""
        counted = []
        player.on_loop = lambda p: counted.append((p.loop_count, first_of_pass(p)))
        self.assertEqual(player.loop_count, 0)
        for _ in range(3 * 120 + 30):
            self.frame()
        self.assertEqual(player.state, State.PLAYING)
        self.assertEqual([count for count, _ in counted], [1, 2, 3])
        return [time_ns for _, time_ns in counted]

    def test_on_loop_fires_once_per_pass_with_the_first_picture(self):
        for name, sink in (("video_only.webm", None),
                           ("vp9_vorbis_48k.webm", _videoplayer.WaveOutAudioSink())):
            player = self.start(name, sink, 0, True)
            first = player.picture_time  # the first picture of the first pass
            duration = player.duration
            self.assertEqual(self.check_three_passes(player, lambda p: p.picture_time),
                             [k * duration + first for k in (1, 2, 3)], name)
            self.player = player = None
            self.assertTrue(collect_players())

    def test_on_loop_fires_in_a_file_without_a_duration(self):
        player = self.start("no_duration.webm", None, 0, True)
        times = self.check_three_passes(player, lambda p: p.picture_time)
        self.assertEqual([int(round(float(t) / times[0])) for t in times], [1, 2, 3])

    def test_on_loop_fires_with_the_first_sound_of_a_pass(self):
        for sink in (None, _videoplayer.WaveOutAudioSink()):
            player = self.start("audio_only.webm", sink, 0, True, texture=False)
            duration = player.duration
            previous = [0]

            def before_and_now(p):
                return (previous[0], p.media_time)
            player.on_picture = lambda p: self.fail("no pictures")
            counted = []
            player.on_loop = lambda p: counted.append((p.loop_count, before_and_now(p)))
            for _ in range(3 * 120 + 30):
                previous[0] = player.media_time
                self.frame()
            self.assertEqual([count for count, _ in counted], [1, 2, 3])
            for count, (before, now) in counted:
                self.assertLess(before, count * duration)
                self.assertGreaterEqual(now, count * duration)
            self.assertIsNone(player.picture_time)
            self.player = player = None
            self.assertTrue(collect_players())

    def test_loop_count_stays_0_without_loop_mode(self):
        player = self.start("video_only.webm")
        player.on_loop = lambda p: self.fail("not looped")
        for _ in range(40):
            self.step()
        self.assertEqual((player.state, player.loop_count), (State.DONE, 0))

    def looped_into_the_second_pass(self):
        """A looped player past its first boundary, and the loop counts its
        on_loop has seen."""
        player = self.start("video_only.webm", None, 0, True)
        counted = []
        player.on_loop = lambda p: counted.append(p.loop_count)
        for _ in range(35):
            self.step()
        self.assertEqual(counted, [1])
        return player, counted

    def test_a_seek_neither_counts_nor_resets_the_loop_count(self):
        player, counted = self.looped_into_the_second_pass()
        # Back into the first pass, then beyond the next boundary by a seek.
        for target in (1333 * 10 ** 6, 2 * CLIP + 1333 * 10 ** 6):
            player.seek(target)
            self.assertTrue(wait_for(lambda: player.picture_time == target))
            self.assertEqual(counted, [1])
            self.assertEqual(player.loop_count, 1)
        for _ in range(30):
            self.step()
        self.assertEqual(counted, [1, 2])
        self.assertEqual(player.picture_time // CLIP, 3)

    def test_play_from_starts_the_loop_count_afresh(self):
        player, counted = self.looped_into_the_second_pass()
        player.play_from(1333 * 10 ** 6)
        self.assertEqual(player.loop_count, 0)
        self.assertTrue(wait_for(lambda: player.picture_time == 1333 * 10 ** 6))
        for _ in range(30):
            self.step()
        self.assertEqual(counted, [1, 1])
        self.assertEqual(player.loop_count, 1)


class CallbackOrderTest(EventTestCase):
    def test_state_change_then_picture_then_loop_then_seek_done_in_one_frame(self):
        player = self.make_over("video_only.webm", None, 0, True)
        self.assertTrue(wait_for(lambda: self.info_ready(player)))
        self.texture = pavilo.PavTextureRes(96, 64)
        player.bgra_texture = self.texture
        self.record(player, ("state", "picture", "loop", "seek"))
        while player.state < State.PLAYING:
            self.frames(1, 0)  # the frames of the wait count as frames too
        self.frames(3 * 120 + 30)
        player.seek(3 * CLIP + 1333 * 10 ** 6)
        self.frames(30)
        rank = {"state": 0, "picture": 1, "loop": 2, "seek": 3}
        by_frame = {}
        for name, number in self.events:
            by_frame.setdefault(number, []).append(name)
        for names in by_frame.values():
            self.assertEqual(names, sorted(names, key=rank.get))
            self.assertEqual(len(names), len(set(names)))
        self.assertIn(["state", "picture"], by_frame.values())
        self.assertEqual([names for names in by_frame.values() if "loop" in names],
                         [["picture", "loop"]] * 3)
        # The seek's first picture, then the seek done (after the state it
        # leaves the seek's buffering for, when that is the same frame).
        seek_frames = [names for names in by_frame.values() if "seek" in names]
        self.assertEqual(len(seek_frames), 1)
        self.assertEqual(seek_frames[0][-2:], ["picture", "seek"])

    def test_callbacks_that_raise_do_not_stop_playback(self):
        player = self.start("video_only.webm", None, 0, True)
        calls = []

        def fail(name):
            def callback(p):
                calls.append(name)
                raise KeyError("from " + name)
            return callback
        player.on_picture = fail("picture")
        player.on_loop = fail("loop")
        for _ in range(95):
            self.step()
        self.assertEqual(player.state, State.PLAYING)
        self.assertEqual(calls.count("loop"), 3)
        self.assertEqual(player.loop_count, 3)
        self.assertEqual(calls.count("picture"), 95)
        self.assertEqual(self.texture.write_count, 96)
        self.assertEqual(self.errors, 0)

    def test_the_callbacks_are_read_write_and_documented(self):
        player = self.start("video_only.webm", texture=False)
        for name in ("on_picture", "on_loop"):
            self.assertIsNone(getattr(player, name))
            callback = lambda p: None  # noqa: E731
            setattr(player, name, callback)
            self.assertIs(getattr(player, name), callback)
            setattr(player, name, None)
            self.assertIsNone(getattr(player, name))
            with self.assertRaises(TypeError):
                setattr(player, name, 5)
        for name in ("picture_time", "loop_count", "statistics"):
            with self.assertRaises(AttributeError):
                setattr(player, name, getattr(player, name))
        cls = _videoplayer.VideoPlayer
        for name in ("picture_time", "on_picture", "loop_count", "on_loop", "statistics"):
            self.assertTrue(getattr(cls, name).__doc__)


class StatisticsTest(EventTestCase):
    def module_counts(self):
        entries = vesk.statistics()
        return dict((key, entries.get(name, (0, 0))[1]) for key, name in (
            ("superseded", "VideoPlayer/picturesSuperseded"),
            ("late", "VideoPlayer/latePicturesDropped")))

    def test_each_player_counts_its_own_pictures(self):
        # At 30 Hz the 60 fps clip supersedes about every other picture; the
        # 15 fps clip beside it none.
        before = self.module_counts()
        fast = self.start("vp9_60fps.webm")
        fast_texture = self.texture
        slow = self.start("video_only.webm")
        self.player = fast  # both stay alive
        self.assertEqual(fast.statistics["shown"], 1)
        for _ in range(2 * 30 + 5):
            self.frame(SECOND // 30)
        for player in (fast, slow):
            self.assertEqual(player.state, State.DONE)
        ours = fast.statistics
        self.assertEqual(sorted(ours), ["bufferings", "late", "shown", "superseded"])
        self.assertEqual(ours["shown"], fast_texture.write_count)
        self.assertEqual(ours["shown"] + ours["superseded"] + ours["late"], 120)
        self.assertGreater(ours["superseded"], 50)
        self.assertEqual(slow.statistics, {"shown": 30, "superseded": 0, "late": 0,
                                           "bufferings": 0})
        after = self.module_counts()
        for key in ("superseded", "late"):
            self.assertEqual(after[key] - before[key], ours[key])
        slow = None

    def test_bufferings_counts_each_time_playback_ran_low(self):
        # A download fed until playback starts, then left to run dry.
        data = media_bytes("audio_only_64s.webm")
        stream = vesk.DownloadStream()
        player = self.make(stream, _videoplayer.WaveOutAudioSink())
        fed, chunk = 0, len(data) // 32
        try:
            while player.state < State.PLAYING:
                stream.feed(data[fed:fed + chunk])
                fed += chunk
                wait_for(lambda: player.state >= State.PLAYING, 0.5)
            self.assertEqual(player.statistics["bufferings"], 0)
            for _ in range(200):
                self.step(SECOND // 2)
                if player.state == State.BUFFERING:
                    break
            self.assertEqual(player.state, State.BUFFERING)
            self.assertEqual(player.statistics["bufferings"], 1)
        finally:
            stream.feed(data[fed:])
            stream.finish()
        for _ in range(200):
            self.step(SECOND // 2)
        self.assertEqual(player.state, State.DONE)
        self.assertEqual(player.statistics["bufferings"], 1)
        self.assertEqual(self.states.count(State.BUFFERING), 1)


class HandOverTest(EventTestCase):
    def test_a_player_paused_at_once_prepares_and_holds_its_first_picture(self):
        player = self.make_over(LOOP_CLIP)
        player.pause()
        texture = pavilo.PavTextureRes(64, 48)
        player.bgra_texture = texture
        self.assertTrue(wait_for(lambda: player.state == State.PLAYING))
        for _ in range(10):
            self.step()
        first = sorted(picture_times(LOOP_CLIP).items(), key=lambda item: item[1])
        self.assertEqual((texture.write_count, crc(texture)), (1, first[0][0]))
        self.assertEqual((player.media_time, player.picture_time), (0, 0))
        player.resume()
        self.step()
        self.assertEqual((texture.write_count, crc(texture)), (2, first[1][0]))

    def test_the_next_clip_takes_over_without_a_frame_lacking_a_picture(self):
        # The README's recipe: the next player is made paused while the first
        # plays, and resumed in the first one's last engine frame, when it
        # reaches DONE; the game shows the texture of the player it follows.
        first = self.start("video_only.webm")
        first_texture = self.texture
        second = self.make_over("vp9_60fps.webm")
        second.pause()
        second_texture = pavilo.PavTextureRes(96, 64)
        second.bgra_texture = second_texture
        showing = [first_texture]

        prepared = []

        def hand_over(p):
            if p.state == State.DONE:
                prepared.append((second_texture.write_count, second.picture_time))
                second.resume()
                showing[0] = second_texture
        first.on_state_change = hand_over
        self.player = first
        times = picture_times("vp9_60fps.webm")
        handed_at = None
        after = []
        for number in range(4 * 60 + 10):
            self.frame()
            shown = showing[0]
            self.assertGreater(shown.write_count, 0, "frame %d has no picture" % number)
            if shown is second_texture and second.state != State.DONE:
                handed_at = number if handed_at is None else handed_at
                after.append(times[crc(shown)])
        self.assertIsNotNone(handed_at)
        self.assertEqual(prepared, [(1, 0)])  # the first picture was there before resume()
        self.assertGreater(handed_at, 100)  # at the end of the first clip, not before
        # The first picture, prepared, then one new picture per engine frame.
        self.assertEqual(after, sorted(times.values()))
        self.assertEqual(second.state, State.DONE)
        second = None
