"""play_from (in every state, exact and to the key frame) and on_seek_done, end
to end on the committed fixtures on the manual clock: a replay after DONE
gives the first play's pictures and PCM on both sinks, a fast seek lands on
the key frame, the seek-done event fires once per seek in its first
picture's frame."""
import array
import unittest
import zlib

import _videoplayer
import audio2
import pavilo
import vesk
from script_support import audio2_sink, expected_pictures, media_bytes, wait_for
from test_player import SECOND, STEP, PlayerTestCase, State

# av1_opus.webm has key frames at 0 and 1007 ms; its picture at 1340 ms lies
# between them.
CLIP = "av1_opus.webm"
TARGET = 1340 * 10 ** 6
KEY = 1007 * 10 ** 6


def crc(texture):
    return zlib.crc32(texture.pixels()) & 0xffffffff


class PlayFromTestCase(PlayerTestCase):
    def setUp(self):
        PlayerTestCase.setUp(self)
        self.events = []

    def watch(self, player):
        PlayerTestCase.watch(self, player)
        player.on_state_change = lambda p: self.events.append(("state", p.state))
        player.on_seek_done = lambda p: self.events.append(("seek", p.media_time))
        return player

    def seeks_done(self):
        return [event for event in self.events if event[0] == "seek"]

    def play_to_done(self, player, texture=None, ns=STEP, limit=200):
        """The pictures (checksums) written until DONE, the one shown first included."""
        self.assertTrue(wait_for(lambda: player.state >= State.PLAYING))
        pictures = []
        writes = -1
        for _ in range(limit):
            if texture is not None and texture.write_count != writes:
                pictures.append(crc(texture))
                writes = texture.write_count
            if player.state == State.DONE:
                return pictures
            self.step(ns)
        self.fail("not DONE")

    def reference_picture(self, name, time):
        return [int(c, 16) for t, _, c, _ in expected_pictures(name) if t == time][0]


class ReplayTest(PlayFromTestCase):
    def pictures_for(self, player, count):
        """The checksums of `count` frames' pictures from the one shown now on."""
        shown = [crc(self.texture)]
        for _ in range(count - 1):
            self.step()
            shown.append(crc(self.texture))
        return shown

    def test_play_from_in_done_replays_the_same_pictures(self):
        player = self.start("video_only.webm")
        first = self.play_to_done(player, self.texture)
        self.assertEqual(len(first), 30)
        self.events = []
        player.play_from(0)
        self.assertEqual(player.state, State.INITIAL_BUFFERING)
        self.assertEqual(player.media_time, 0)
        self.assertEqual(self.play_to_done(player, self.texture), first)
        self.assertEqual(self.events, [("state", State.INITIAL_BUFFERING),
                                       ("state", State.PLAYING), ("seek", 0),
                                       ("state", State.DONE)])
        player.validate()
        # Loop mode reaches DONE once a seek has run its pass offsets out.
        self.player = player = None
        player = self.start("video_only.webm", None, 0, True)
        player.play_from(2 ** 63 - 1)
        self.assertTrue(wait_for(lambda: player.state == State.DONE))
        player.play_from(0)
        self.assertTrue(wait_for(lambda: player.state == State.PLAYING))
        self.assertEqual(self.pictures_for(player, 30), first)
        self.step()
        self.assertEqual(player.state, State.PLAYING)  # and on into the next pass
        player.validate()

    def test_play_from_in_done_plays_the_same_pcm_again_on_wave_out(self):
        sink = _videoplayer.WaveOutAudioSink()
        player = self.start("vp8_vorbis.webm", sink)
        first = self.play_to_done(player, self.texture, ns=SECOND // 30)
        pcm = vesk.wave_out().played()
        self.assertGreater(len(pcm), 44100 * 2 * 2 - 4000)
        player.play_from(0)
        again = self.play_to_done(player, self.texture, ns=SECOND // 30)
        replayed = vesk.wave_out().played()[len(pcm):]
        self.assertEqual(again, first)
        self.assertEqual(replayed, pcm)
        self.assertGreaterEqual(player.media_time, 2 * SECOND - STEP)

    def test_play_from_in_done_plays_the_same_pcm_again_on_the_host_channel(self):
        player = self.start("vp9_vorbis_48k.webm", audio2_sink(0), texture=False)
        self.play_to_done(player, ns=SECOND // 30)
        pcm = audio2.played(0)
        self.assertGreater(len(pcm), 48000 * 2)
        player.play_from(0)
        self.play_to_done(player, ns=SECOND // 30)
        replayed = audio2.played(0)[len(pcm):]
        count = min(len(pcm), len(replayed))
        self.assertGreater(count, len(pcm) - 4800)
        self.assertEqual(array.array("f", replayed[:count]).tolist(),
                         array.array("f", pcm[:count]).tolist())

    def test_play_from_in_done_starts_at_the_time(self):
        for sink in (None, _videoplayer.WaveOutAudioSink()):
            player = self.start("vp8_vorbis.webm", sink)
            self.play_to_done(player, ns=SECOND // 30)
            self.events = []
            player.play_from(TARGET)
            self.assertEqual(player.media_time, TARGET)
            self.assertTrue(wait_for(lambda: player.state >= State.PLAYING))
            self.step(0)
            # With a sink, the time of the first sound at or after the target.
            self.assertEqual(len(self.seeks_done()), 1)
            self.assertLess(abs(self.seeks_done()[0][1] - TARGET), STEP)
            for _ in range(15):
                self.step(SECOND // 30)
            self.assertEqual(player.state, State.PLAYING)
            self.assertGreater(player.media_time, TARGET + SECOND // 3)
            self.player = player = None


class StatesTest(PlayFromTestCase):
    def test_play_from_while_initially_buffering_starts_there(self):
        # A download whose first half holds the metadata: the buffering waits,
        # and the target in the unread half is read on to when it comes.
        reference = self.reference_picture(CLIP, TARGET)
        data = media_bytes(CLIP)
        stream = vesk.DownloadStream()
        player = self.make(stream)
        texture = pavilo.PavTextureRes(96, 64)
        player.bgra_texture = texture
        stream.feed(data[:len(data) // 3])
        self.assertTrue(wait_for(lambda: self.info_ready(player)))
        self.step()
        self.assertEqual(player.state, State.INITIAL_BUFFERING)
        player.play_from(TARGET)
        self.assertEqual(player.media_time, TARGET)
        for _ in range(5):
            self.step(0)
        self.assertEqual(player.state, State.INITIAL_BUFFERING)
        self.assertEqual(self.seeks_done(), [])
        stream.feed(data[len(data) // 3:])
        stream.finish()
        self.assertTrue(wait_for(lambda: player.state == State.PLAYING))
        self.assertEqual(texture.write_count, 1)
        self.assertEqual(crc(texture), reference)
        self.assertEqual(player.media_time, TARGET)
        self.assertEqual(self.seeks_done(), [("seek", TARGET)])

    def test_play_from_while_playing_is_a_seek(self):
        reference = self.reference_picture(CLIP, TARGET)
        player = self.start(CLIP)
        self.step()
        player.play_from(TARGET)
        self.assertEqual(player.state, State.INITIAL_BUFFERING)
        self.assertTrue(wait_for(lambda: player.state == State.PLAYING))
        self.assertEqual(crc(self.texture), reference)
        self.assertEqual(self.seeks_done(), [("seek", TARGET)])

    def test_before_the_metadata_and_after_an_error_it_raises(self):
        stream = vesk.DownloadStream()
        player = self.make(stream)
        self.assertRaisesText(_videoplayer.VideoPlayerError, "video information is not yet parsed",
                              player.play_from, 0)
        stream.finish()
        player = self.make(vesk.MemoryStream(b"this is no webm file" * 10))
        self.assertTrue(wait_for(lambda: self.errors == 1))
        state = player.state
        for exact in (True, False):
            self.assertRaisesText(_videoplayer.VideoPlayerError,
                                  "video stream is invalid (could not read metadata)",
                                  player.play_from, 0, exact)
        self.step()
        self.assertEqual(player.state, state)
        self.assertEqual(self.seeks_done(), [])

    def test_times_convert_as_for_seek(self):
        player = self.start("video_only.webm", texture=False)
        self.assertRaisesContaining(OverflowError, "argument 0", player.play_from, -1)
        self.assertRaisesContaining(OverflowError, "argument 0", player.play_from, 2 ** 64)
        self.assertRaisesText(TypeError, "Function expects 1 arguments (1 optional).",
                              player.play_from, 0, True, 1)
        self.assertRaisesText(TypeError, "Function expects 2 arguments.", player.play_from)
        # A huge time is the end: DONE, with the event in that frame.
        player.play_from(2 ** 64 - 1, False)
        self.assertTrue(wait_for(lambda: player.state == State.DONE))
        self.assertEqual(self.events[-2:], [("state", State.DONE), ("seek", 2 ** 63 - 1)])

    def test_the_members_document_themselves(self):
        cls = _videoplayer.VideoPlayer
        self.assertEqual(cls.__vesk_signatures__["play_from"], ("None", ["long", "bool"], 1))
        self.assertEqual(cls.__vesk_signatures__["seek"], ("None", ["long"], 0))
        self.assertIn("key frame", cls.play_from.__doc__)
        self.assertIn("seek", cls.on_seek_done.__doc__)


class FastSeekTest(PlayFromTestCase):
    def test_a_fast_seek_lands_on_the_key_frame(self):
        name, target, key = CLIP, TARGET, KEY
        for exact, landing in ((False, key), (True, target)):
            for sink in (None, _videoplayer.WaveOutAudioSink()):
                self.events = []
                player = self.start(name, sink)
                self.step()
                player.play_from(target, exact)
                self.assertTrue(wait_for(lambda: player.state == State.PLAYING))
                self.assertEqual(crc(self.texture), self.reference_picture(name, landing))
                self.assertEqual(player.media_time, landing)
                self.assertEqual(self.seeks_done(), [("seek", landing)])
                # Playback goes on from there.
                for _ in range(3):
                    self.step()
                self.assertGreaterEqual(player.media_time, landing + 2 * STEP)
                self.assertEqual(player.state, State.PLAYING)
                self.player = player = None

    def test_seek_itself_stays_exact(self):
        name, target = CLIP, TARGET
        player = self.start(name)
        self.step()
        player.seek(target)
        self.assertTrue(wait_for(lambda: player.state == State.PLAYING))
        self.assertEqual(crc(self.texture), self.reference_picture(name, target))


class SeekDoneTest(PlayFromTestCase):
    def test_a_superseded_seek_fires_only_for_the_last(self):
        player = self.start("video_only.webm")
        self.step()
        player.play_from(SECOND // 2)
        player.play_from(TARGET)
        self.assertTrue(wait_for(lambda: player.state == State.PLAYING))
        for _ in range(3):
            self.step()
        self.assertEqual(self.seeks_done(), [("seek", TARGET)])

    def test_one_event_per_seek_and_none_for_an_ignored_one(self):
        player = self.start("video_only.webm")
        self.step()
        # Ignored: a second seek while the first buffers.
        player.seek(SECOND // 2)
        player.seek(TARGET)
        self.assertTrue(wait_for(lambda: player.state == State.PLAYING))
        for _ in range(3):
            self.step()
        self.assertEqual(self.seeks_done(), [("seek", SECOND // 2)])
        self.play_to_done(player)
        player.seek(0)  # ignored in DONE
        for _ in range(3):
            self.step()
        self.assertEqual(len(self.seeks_done()), 1)

    def test_a_paused_seek_fires_after_its_first_picture(self):
        reference = self.reference_picture(CLIP, TARGET)
        player = self.start(CLIP)
        self.step()
        player.pause()
        player.seek(TARGET)
        writes = self.texture.write_count
        self.assertTrue(wait_for(lambda: self.seeks_done() != []))
        self.assertEqual(self.texture.write_count, writes + 1)
        self.assertEqual(crc(self.texture), reference)
        for _ in range(3):
            self.step()
        self.assertEqual(len(self.seeks_done()), 1)
        self.assertTrue(player.is_paused)

    def test_audio_alone_fires_when_the_target_is_reached(self):
        for sink in (None, _videoplayer.WaveOutAudioSink()):
            self.events = []
            player = self.make_over("audio_only.webm", sink)
            self.assertTrue(wait_for(lambda: player.state == State.PLAYING))
            player.seek(SECOND)
            self.assertTrue(wait_for(lambda: self.seeks_done() != []))
            self.assertGreaterEqual(self.seeks_done()[0][1], SECOND)
            self.player = player = None

    def test_a_raising_callback_does_not_stop_playback(self):
        player = self.start("video_only.webm")
        calls = []

        def fail(p):
            calls.append(p.media_time)
            raise KeyError("from the callback")
        player.on_seek_done = fail
        player.seek(TARGET)
        self.assertTrue(wait_for(lambda: calls != []))
        self.play_to_done(player, self.texture)
        self.assertEqual(calls, [TARGET])


if __name__ == "__main__":
    unittest.main()
