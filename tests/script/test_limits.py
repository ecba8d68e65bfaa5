"""Inputs at the limits: seek times at the edge of 64 bits, and streams
whose tracks give nothing to play, with each sink and without one."""
import unittest

import _videoplayer
from script_support import audio2_sink, collect_players, wait_for
from test_player import LONG, SECOND, PlayerTestCase

State = _videoplayer.State
INT64_MAX = 2 ** 63 - 1


def each_sink():
    """(name, a new sink or None) for no sink and both sinks."""
    return [("no sink", lambda: None),
            ("wave output", _videoplayer.WaveOutAudioSink),
            ("host channel", lambda: audio2_sink(0))]


class HugeSeekTest(PlayerTestCase):
    def play_to_the_end(self, player):
        for _ in range(60):
            if player.state == State.DONE:
                return True
            self.step()
        return player.state == State.DONE

    def test_a_seek_at_or_past_the_end_ends_there_and_clamps_to_the_largest_time(self):
        # A script passes a huge time to mean "the end": beyond the largest
        # media time it counts as that time, never as a negative one.
        player = self.start("vp8_vorbis.webm")
        duration = player.duration
        self.player = player = None
        self.assertTrue(collect_players())
        cases = [(2 ** 63, INT64_MAX), (2 ** 64 - 1, INT64_MAX), (INT64_MAX, INT64_MAX),
                 (INT64_MAX - 1, INT64_MAX - 1), (duration, duration),
                 (duration + 1, duration + 1)]
        for sink_name, make_sink in each_sink():
            for target, expected in cases:
                where = "%s, seek(%d)" % (sink_name, target)
                self.errors = 0
                player = self.start("vp8_vorbis.webm", make_sink())
                self.step()
                player.seek(LONG(target))
                self.assertEqual(player.media_time, expected, where)
                self.assertTrue(self.play_to_the_end(player), where)
                # Without a sink the clock runs on after the end, up to the
                # largest time; with one it stays where playback ended.
                if sink_name == "no sink":
                    self.assertTrue(expected <= player.media_time <= INT64_MAX, where)
                else:
                    self.assertEqual(player.media_time, expected, where)
                self.assertEqual(self.errors, 0, where)
                player.validate()
                self.player = player = None
                self.assertTrue(collect_players(), where)

    def test_in_loop_mode_a_far_seek_plays_there_and_the_largest_time_ends(self):
        # The pass that holds the target starts at once; no pass before it
        # is read through. Only at the end of 64 bits does looping end.
        player = self.start("vp8_vorbis.webm")
        far = 1000 * player.duration + SECOND // 2
        self.player = player = None
        self.assertTrue(collect_players())
        for sink_name, make_sink in each_sink():
            for target, ends in ((far, False), (2 ** 63, True), (2 ** 64 - 1, True)):
                where = "%s, seek(%d)" % (sink_name, target)
                player = self.start("vp8_vorbis.webm", make_sink(), 0, True)
                self.step()
                player.seek(LONG(target))
                if ends:
                    self.assertTrue(self.play_to_the_end(player), where)
                else:
                    self.assertTrue(wait_for(lambda: player.state == State.PLAYING, 10.0), where)
                    for _ in range(3):
                        self.step()
                    self.assertEqual(player.state, State.PLAYING, where)
                    self.assertGreater(player.media_time, far, where)
                self.assertEqual(self.errors, 0, where)
                self.player = player = None
                self.assertTrue(collect_players(), where)

    def test_times_that_do_not_fit_64_bits_unsigned_or_are_negative_are_refused(self):
        player = self.start("vp8_vorbis.webm")
        self.step()
        before = player.media_time
        for target in (-1, 2 ** 64, 2 ** 70):
            self.assertRaisesContaining(OverflowError, "argument 0", player.seek, LONG(target))
        self.assertEqual(player.media_time, before)
        self.assertEqual(player.state, State.PLAYING)


class NothingToPlayTest(PlayerTestCase):
    CASES = [
        # The VP9 track's TrackType damaged: it lists as "other".
        ("damaged_track_type.webm", "video stream is corrupt"),
        ("subtitles_only.webm", "video stream is corrupt"),
        # An audio track alone whose codec id no decoder knows.
        ("unknown_codec_only.webm", "video codec is not supported"),
    ]

    def test_the_damaged_track_lists_as_other_with_its_codec(self):
        player = self.make_over("damaged_track_type.webm")
        self.assertTrue(wait_for(lambda: self.info_ready(player)))
        self.assertEqual([(t["type"], t["codec"]) for t in player.get_tracks()],
                         [("other", "VP9")])

    def test_a_stream_without_a_playable_track_ends_at_once_with_an_error(self):
        for name, text in self.CASES:
            for sink_name, make_sink in each_sink():
                where = "%s, %s" % (name, sink_name)
                self.errors = 0
                self.states = []
                player = self.make_over(name, make_sink())
                self.assertTrue(wait_for(lambda: self.errors == 1, 5.0), where)
                self.assertTrue(wait_for(lambda: player.state == State.DONE, 5.0), where)
                self.assertRaisesText(_videoplayer.VideoPlayerError, text, player.validate)
                for _ in range(3):
                    self.step()
                self.assertEqual(self.errors, 1, where)
                self.assertNotIn(State.PLAYING, self.states, where)
                self.player = player = None
                self.assertTrue(collect_players(), where)


if __name__ == "__main__":
    unittest.main()
