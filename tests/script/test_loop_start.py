"""loop_start end to end on the manual clock: in loop mode every pass after
the first plays the file from the loop start on (an intro played once), its
pictures the reference pictures from there with picture_time, loop_count
and on_loop following the shorter passes, its sound the first pass's from
there; a change applies from the next pass the reader begins; seeks land by
the same passes; the values refused and those stored."""
import array
import zlib

import _videoplayer
import vesk
from script_support import collect_players, expected_pictures, media_bytes, wait_for
from test_player import FRAME, LONG, SECOND, PlayerTestCase, State

ENGINE_FRAME = SECOND // 60
MS = 10 ** 6
# 15 pictures a second for 3 s, each its own, key frames every second; the
# same packets with Cues and with the Cues blanked out.
CLIP = "seek_vp9_keys1s_cues_front.webm"
NO_CUES = "seek_vp9_keys1s_no_cues.webm"
# Between the key frames at 1 s and 2 s, and between two pictures.
LOOP_START = 1450 * MS


def crc(texture):
    return "%08x" % (zlib.crc32(texture.pixels()) & 0xffffffff)


def picture_times(name):
    """The reference pictures of a seek fixture: their time (ns) by checksum."""
    for layout in ("_cues_front", "_cues_end", "_no_cues"):
        name = name.replace(layout, "")
    return dict((checksum, time_ns) for time_ns, _, checksum, _ in expected_pictures(name))


class LoopStartTestCase(PlayerTestCase):
    def step(self, ns=ENGINE_FRAME):
        """As PlayerTestCase's, once the pipeline holds what the frame is due
        to present, however busy the machine."""
        player = getattr(self, "player", None)
        if player is not None:
            player.wait_until_ready(5.0)
        PlayerTestCase.step(self, ns)

    def looped(self, name, loop_start, *args):
        """A looped player over `name` with loop_start set as it is made, in
        PLAYING with a texture."""
        player = self.make_over(name, args[0] if args else None, 0, True)
        player.loop_start = loop_start
        self.assertTrue(wait_for(lambda: self.info_ready(player)))
        info = player.get_video_info()
        self.texture = vesk_texture(info)
        player.bgra_texture = self.texture
        self.assertTrue(wait_for(lambda: player.state >= State.PLAYING))
        return player

    def play_passes(self, player, times, passes, ns=ENGINE_FRAME, until=0):
        """Plays until `passes` boundaries were counted and the last pass has
        shown a picture past `until` (file time): per engine frame
        (loop_count, picture_time, the picture's time in the file) and the
        frames in which on_loop fired."""
        loops = []
        player.on_loop = lambda p: loops.append((p.loop_count, len(frames)))
        frames = []
        for _ in range(40 * 60):
            self.step(ns)
            frames.append((player.loop_count, player.picture_time, times[crc(self.texture)]))
            if player.loop_count == passes and frames[-1][2] >= until:
                return frames, loops
        self.fail("%d passes not reached" % passes)

    def check_passes(self, frames, loop_starts, duration):
        """Each frame's picture_time is the file time plus its pass's offset,
        the offset growing by duration - loop start with each pass, and every
        pass after the first shows each reference picture from its loop start
        on, in order. `loop_starts[k]` is pass k's (None: either of the two
        given for it as a pair)."""
        times = sorted(set(t for _, _, t in frames))
        offset = 0
        by_pass = {}
        for count, picture_time, in_file in frames:
            by_pass.setdefault(count, []).append((picture_time, in_file))
        for count in sorted(by_pass):
            shown = by_pass[count]
            if count > 0:
                start = loop_starts[count]
                offset += duration - start
            else:
                start = 0
            for picture_time, in_file in shown:
                self.assertEqual(picture_time, in_file + offset, "pass %d" % count)
            files = []
            for _, in_file in shown:
                if not files or files[-1] != in_file:
                    files.append(in_file)
            if 0 < count < max(by_pass):  # a whole pass
                self.assertEqual(files, [t for t in times if t >= start], "pass %d" % count)


def vesk_texture(info):
    import pavilo
    return pavilo.PavTextureRes(info["width"], info["height"])


class PicturesTest(LoopStartTestCase):
    def test_passes_after_the_first_show_the_reference_pictures_from_the_loop_start(self):
        # A seek in the first pass stops its recording: the passes after it
        # come from the stream, which is then rewound for each.
        times = picture_times(CLIP)
        for name in (CLIP, NO_CUES):
            for seek_first in (False, True):
                player = self.looped(name, LOOP_START)
                self.assertEqual(player.loop_start, LOOP_START)
                if seek_first:
                    player.seek(500 * MS)
                    self.assertTrue(wait_for(lambda: player.picture_time == 533 * MS))
                frames, loops = self.play_passes(player, times, 3)
                duration = player.duration
                self.check_passes(frames, [0] + [LOOP_START] * 3, duration)
                # on_loop once per pass, in the frame of its first picture:
                # the first at or after the loop start.
                self.assertEqual([count for count, _ in loops], [1, 2, 3])
                first = min(t for t in times.values() if t >= LOOP_START)
                for count, frame in loops:
                    self.assertEqual(frames[frame][0], count)
                    self.assertEqual(frames[frame][2], first)
                    self.assertEqual(frames[frame - 1][0], count - 1)
                player.validate()
                self.player = player = None

    def test_a_change_while_playing_applies_from_the_next_pass_the_reader_begins(self):
        # 60 pictures a second for 2 s: the reader is half a second ahead.
        name = "vp9_60fps.webm"
        times = picture_times(name)
        loop_start = 1450 * MS
        first_from = dict((start, min(t for t in times.values() if t >= start))
                          for start in (0, loop_start))
        player = self.looped(name, 0)
        for _ in range(10):
            self.step(ENGINE_FRAME)
        # Early in the first pass: the reader has not reached its end.
        player.loop_start = loop_start
        frames, _ = self.play_passes(player, times, 1, until=first_from[loop_start])
        # Back to 0 early in pass 1, which is shorter than the reader's lead:
        # it takes effect in pass 2 or 3, and holds from there.
        player.loop_start = 0
        later, _ = self.play_passes(player, times, 5)
        frames += later
        starts = [0, loop_start]
        for count in range(2, 6):
            shown = min(t for c, _, t in frames if c == count)
            self.assertIn(shown, first_from.values())
            starts.append(0 if shown == first_from[0] else loop_start)
        self.assertEqual(starts[4:], [0, 0])
        self.assertIn(starts[2:4], ([0, 0], [loop_start, 0]))
        self.check_passes(frames, starts, player.duration)

    def test_a_seek_into_a_later_pass_lands_where_the_passes_lie(self):
        times = picture_times(CLIP)
        reference = dict((t, c) for c, t in times.items())
        for name in (CLIP, NO_CUES):
            player = self.looped(name, LOOP_START)
            duration = player.duration
            length = duration - LOOP_START
            in_file = 2000 * MS
            target = duration + 2 * length + (in_file - LOOP_START)  # in pass 3
            player.seek(target)
            self.assertTrue(wait_for(lambda: player.picture_time == target))
            self.assertEqual(crc(self.texture), reference[in_file])
            self.assertEqual(player.loop_count, 0)  # a seek counts no boundary
            frames, loops = self.play_passes(player, times, 1)
            self.assertEqual([count for count, _ in loops], [1])
            for count, picture_time, t in frames:
                self.assertEqual(picture_time, t + (3 + count) * length, name)
            self.player = player = None


class SoundTest(LoopStartTestCase):
    def test_the_sound_of_a_later_pass_is_the_first_pass_sound_from_the_loop_start(self):
        # The passes line up with the end of the sound before them: the first
        # pass's sound runs on past the duration (vp8_vorbis.webm: 7 ms) and
        # the next pass's first samples give way to it, so the comparison
        # starts 10 ms in. Past that, sample for sample, with the pass offset
        # rounded to a sample either way.
        for name, loop_start in (("vp8_vorbis.webm", 900 * MS), ("vp8_opus.webm", 1300 * MS)):
            vesk.wave_out().reset()
            player = self.make_over(name, _videoplayer.WaveOutAudioSink(), 0, True)
            player.loop_start = loop_start
            self.assertTrue(wait_for(lambda: player.state >= State.PLAYING))
            duration = player.duration
            length = duration - loop_start
            while player.media_time < duration + 2 * length + SECOND // 5:
                self.step(SECOND // 30)
            audio = [t for t in player.get_tracks() if t["type"] == "audio"][0]
            channels, rate = audio["channels"], audio["rate"]
            pcm = array.array("h", vesk.wave_out().played())

            def index(ns):
                return ns * rate // SECOND * channels

            for k in (1, 2):
                begin = duration + (k - 1) * length + 10 * MS
                count = index(length - 20 * MS)
                later = pcm[index(begin):index(begin) + count]
                self.assertEqual(len(later), count)
                first = index(begin - k * length)
                matches = [shift for shift in (-channels, 0, channels)
                           if pcm[first + shift:first + shift + count] == later]
                self.assertEqual(len(matches), 1, "%s pass %d" % (name, k))
            # The next player gets the device only once this one is gone.
            self.player = player = None
            self.assertTrue(collect_players())


class ValuesTest(LoopStartTestCase):
    def test_at_or_past_the_duration_is_a_value_error_once_it_is_known(self):
        player = self.looped(CLIP, LOOP_START)
        duration = player.duration
        self.assertGreater(duration, 0)
        for value in (duration, duration + 1, 2 ** 63 - 1):
            with self.assertRaises(ValueError):
                player.loop_start = value
            self.assertEqual(player.loop_start, LOOP_START)
        player.loop_start = duration - 1
        self.assertEqual(player.loop_start, duration - 1)
        self.assertIsInstance(player.loop_start, LONG)

    def test_before_the_metadata_it_is_stored_and_past_the_end_counts_as_zero(self):
        times = picture_times(CLIP)
        stream = vesk.DownloadStream()
        self.addCleanup(stream.finish)
        player = self.make(stream, None, 0, True)
        self.assertEqual(player.loop_start, 0)
        player.loop_start = 10 * SECOND  # the metadata is not there to say
        self.assertEqual(player.loop_start, 10 * SECOND)
        data = media_bytes(CLIP)
        stream.feed(data)
        stream.finish()
        self.assertTrue(wait_for(lambda: self.info_ready(player)))
        self.texture = vesk_texture(player.get_video_info())
        player.bgra_texture = self.texture
        self.assertTrue(wait_for(lambda: player.state >= State.PLAYING))
        frames, _ = self.play_passes(player, times, 2)
        self.check_passes(frames, [0, 0, 0], player.duration)
        self.assertEqual(player.loop_start, 10 * SECOND)

    def check_refused_as_a_negative_seek(self, player):
        try:
            player.seek(-1)
        except Exception as e:  # noqa: B902 (whatever the conversion raises)
            seek_error = (type(e), str(e))
        else:
            self.fail("seek(-1) accepted")
        try:
            player.loop_start = -1
        except Exception as e:  # noqa: B902
            # The same conversion; a setter's value is its argument 2.
            self.assertEqual((type(e), str(e).replace("argument 2", "argument 0")), seek_error)
        else:
            self.fail("loop_start = -1 accepted")
        self.assertEqual(player.loop_start, LOOP_START)

    def test_a_negative_value_is_refused_as_a_negative_seek_is(self):
        player = self.looped(CLIP, LOOP_START)
        self.check_refused_as_a_negative_seek(player)
        stream = vesk.DownloadStream()  # before the metadata
        player = self.make(stream, None, 0, True)
        player.loop_start = LOOP_START
        self.check_refused_as_a_negative_seek(player)
        stream.finish()

    def test_without_loop_mode_it_is_stored_and_has_no_effect(self):
        times = picture_times(CLIP)
        player = self.make_over(CLIP, None, 0, False)
        player.loop_start = LOOP_START
        self.assertTrue(wait_for(lambda: self.info_ready(player)))
        self.texture = vesk_texture(player.get_video_info())
        player.bgra_texture = self.texture
        self.assertTrue(wait_for(lambda: player.state >= State.PLAYING))
        shown = []
        for _ in range(4 * 60):
            if not shown or shown[-1] != times[crc(self.texture)]:
                shown.append(times[crc(self.texture)])
            if player.state == State.DONE:
                break
            self.step(ENGINE_FRAME)
        self.assertEqual(player.state, State.DONE)
        self.assertEqual(shown, sorted(times.values()))
        self.assertEqual((player.loop_start, player.loop_count), (LOOP_START, 0))

    def test_it_is_documented(self):
        doc = _videoplayer.VideoPlayer.loop_start.__doc__
        self.assertIn("ValueError", doc)
        self.assertIn("next pass", doc)


class NoDurationTest(LoopStartTestCase):
    def test_a_loop_file_without_a_duration_loops_from_the_loop_start(self):
        # no_duration.webm: 15 test pictures a second for 2 s, each its own,
        # without a Duration: the first pass's length is where its packets
        # end, and a pass after it that less the loop start.
        loop_start = 700 * MS
        player = self.looped("no_duration.webm", loop_start)
        self.assertEqual(player.duration, 0)
        first = {}
        frames = []
        for _ in range(5 * 60):
            self.step(ENGINE_FRAME)
            if player.loop_count == 0:
                first[crc(self.texture)] = player.picture_time
            else:
                frames.append((player.loop_count, player.picture_time,
                               first[crc(self.texture)]))
        self.assertEqual(len(first), 30)
        self.assertGreaterEqual(player.loop_count, 3)
        count, picture_time, in_file = frames[0]
        length = picture_time - in_file
        self.assertAlmostEqual(length + loop_start, 2 * SECOND, delta=100 * MS)
        for count, picture_time, in_file in frames:
            self.assertGreaterEqual(in_file, loop_start)
            self.assertEqual(picture_time, in_file + count * length)
        shown = sorted(set(t for c, _, t in frames if c == 1))
        self.assertEqual(shown, sorted(t for t in first.values() if t >= loop_start))
