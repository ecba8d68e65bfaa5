"""VideoPlayer end to end on the committed fixtures, on the manual clock:
states, pictures in the texture, sound through both sinks, pause, seek, loop,
the texture requests, errors and lifetimes."""
import array
import os
import shutil
import sys
import tempfile
import threading
import time
import unittest
import zlib

import _videoplayer
import audio2
import pavilo
import vesk
from script_support import (ScriptTestCase, audio2_sink, collect_players, expected_pictures,
                            fixture_player, live_blocks, media, media_bytes, thread_names,
                            threads, wait_for)

State = _videoplayer.State
SECOND = 10 ** 9
FRAME = SECOND // 15  # the fixtures' picture rate
# One step of the tests' frame loop: a picture period rounded up to whole
# milliseconds, the resolution of the fixtures' timestamps, so that every
# step brings exactly the next picture due.
STEP = 67 * 10 ** 6
LONG = int if sys.version_info[0] >= 3 else long  # noqa: F821 (Python 2.7)


def tracked_bytes():
    return sum(size for _, size in vesk.tracked_blocks().values())


def mean_color(pixels):
    """(r, g, b, a) means in 0..1 of BGRA pixels."""
    data = bytearray(pixels)
    count = len(data) // 4
    b, g, r, a = (sum(data[i::4]) for i in range(4))
    return tuple(channel / 255.0 / count for channel in (r, g, b, a))


class PlayerTestCase(ScriptTestCase):
    def setUp(self):
        vesk.set_manual_clock(True)
        vesk.wave_out().reset()
        audio2.reset(0)
        self.states = []
        self.errors = 0

    def tearDown(self):
        self.player = None
        self.assertTrue(collect_players())
        vesk.set_manual_clock(False)

    def make(self, stream, *args):
        return self.watch(_videoplayer.VideoPlayer(stream, *args))

    def make_over(self, name, *args):
        """A player over the fixture `name`, watched as make's."""
        return self.watch(fixture_player(name, *args))

    def watch(self, player):
        """`player` becomes the test's; its states and errors are counted."""
        self.player = player
        player.on_state_change = lambda p: self.states.append(p.state)
        player.on_error = lambda p: setattr(self, "errors", self.errors + 1)
        return player

    def start(self, name, *args, **kwargs):
        """A player over the fixture `name` with a matching texture, in PLAYING."""
        player = self.make_over(name, *args)
        self.texture = None
        if kwargs.get("texture", True):
            self.attach_texture(player)
        self.assertTrue(wait_for(lambda: player.state >= State.PLAYING))
        return player

    def attach_texture(self, player):
        """Once the metadata is read, a texture of the video's size becomes
        the player's (and self.texture)."""
        self.assertTrue(wait_for(lambda: self.info_ready(player)))
        info = player.get_video_info()
        self.texture = pavilo.PavTextureRes(info["width"], info["height"])
        player.bgra_texture = self.texture

    @staticmethod
    def info_ready(player):
        try:
            player.get_video_info()
            return True
        except _videoplayer.VideoPlayerError:
            return False

    def step(self, ns=STEP):
        """One frame after moving the clock; the workers get a moment to keep
        their queues filled."""
        vesk.advance_clock(ns)
        vesk.tick()
        time.sleep(0.005)


class PlaybackTest(PlayerTestCase):
    def test_a_whole_playback_reports_states_and_writes_each_picture_once(self):
        stream = vesk.DownloadStream()
        player = self.make(stream)
        self.assertRaisesText(_videoplayer.VideoPlayerError, "video information is not yet parsed",
                              player.get_video_info)
        vesk.tick()
        self.assertEqual(self.states, [State.PARSING_METADATA])
        stream.feed(media_bytes("video_only.webm"))
        stream.finish()
        self.assertTrue(wait_for(lambda: self.info_ready(player)))
        self.assertEqual(player.get_video_info(), {"width": 96, "height": 64, "hasAlpha": 0})
        texture = pavilo.PavTextureRes(96, 64)
        player.bgra_texture = texture
        self.assertTrue(wait_for(lambda: player.state == State.PLAYING))
        self.assertEqual(self.states, [State.PARSING_METADATA, State.INITIAL_BUFFERING,
                                       State.PLAYING])
        self.assertEqual(texture.write_count, 1)
        pictures = [texture.pixels()]
        for _ in range(40):
            writes = texture.write_count
            self.step()
            if player.state == State.DONE:
                break
            self.assertEqual(texture.write_count, writes + 1)  # one new picture per step
            picture = texture.pixels()
            self.assertNotEqual(picture, pictures[-1])
            pictures.append(picture)
            for mine, given in zip(mean_color(picture), texture.average_color):
                self.assertAlmostEqual(mine, given, places=4)
        self.assertEqual(self.states[-1], State.DONE)
        self.assertEqual(self.states, [1, 2, 3, 6])
        # All 30 pictures: the last one is written in the frame it falls due
        # and dropped in the next, which ends the playback.
        self.assertEqual(len(pictures), 30)
        self.assertTrue(all(bytearray(p)[3::4] == bytearray([255]) * (96 * 64)
                            for p in pictures[:1]))  # no alpha plane: opaque
        for value in (player.media_time, player.duration, player.downloaded_media_time):
            self.assertIsInstance(value, LONG)
        self.assertAlmostEqual(player.duration, 2 * SECOND, delta=FRAME)
        self.assertAlmostEqual(player.downloaded_media_time, 29 * FRAME, delta=10 ** 6)
        self.assertGreaterEqual(player.media_time, 2 * SECOND - FRAME)

    def test_pause_stops_the_clock_and_the_pictures(self):
        player = self.start("video_only.webm")
        self.step()
        writes, time_before = self.texture.write_count, player.media_time
        player.pause()
        self.assertTrue(player.is_paused)
        for _ in range(5):
            self.step()
        self.assertEqual((self.texture.write_count, player.media_time), (writes, time_before))
        player.resume()
        self.assertFalse(player.is_paused)
        self.step()
        self.assertEqual(self.texture.write_count, writes + 1)
        self.assertEqual(player.media_time, time_before + STEP)

    def test_a_seek_shows_the_picture_at_the_target_without_moving_the_clock(self):
        # The picture at 1333 ms, reached by playing from the start.
        player = self.start("video_only.webm")
        for _ in range(20):
            self.step()
        self.assertEqual(player.media_time, 20 * STEP)
        reference = self.texture.pixels()
        player = self.player = None
        self.assertTrue(collect_players())
        # The same picture after a seek to its timestamp.
        player = self.start("video_only.webm")
        for _ in range(3):
            self.step()
        target = 1333 * 10 ** 6
        player.seek(target)
        self.assertEqual(player.state, State.INITIAL_BUFFERING)
        self.assertEqual(player.media_time, target)
        self.assertTrue(wait_for(lambda: player.state == State.PLAYING))
        # Pictures decoded before the seek may still reach the queue until the
        # decoder meets the seek's flush marker; then the target comes.
        self.assertTrue(wait_for(lambda: self.texture.pixels() == reference))
        self.assertEqual(player.media_time, target)

    def test_an_av1_seek_shows_the_reference_picture_at_the_target(self):
        pictures = expected_pictures("av1_opus.webm")
        # The picture at 1340 ms, five pictures after the key frame at 1007 ms.
        index = [time for time, _, _, _ in pictures].index(1340 * 10 ** 6)
        expected = int(pictures[index][2], 16)
        player = self.start("av1_opus.webm")
        for _ in range(3):
            self.step()
        target = 1340 * 10 ** 6
        player.seek(target)
        self.assertTrue(wait_for(lambda: player.state == State.PLAYING))
        self.assertTrue(wait_for(
            lambda: zlib.crc32(self.texture.pixels()) & 0xffffffff == expected))
        self.assertEqual(player.media_time, target)
        player.validate()

    def play_pictures(self, player, texture):
        """The pictures (their checksums) written into `texture` until DONE,
        one per step."""
        writes = texture.write_count
        self.assertTrue(wait_for(lambda: player.state >= State.PLAYING))
        pictures = []
        for _ in range(40):
            if texture.write_count > writes:
                pictures.append(zlib.crc32(texture.pixels()))
            if player.state == State.DONE:
                break
            writes = texture.write_count
            self.step()
        self.assertEqual(player.state, State.DONE)
        return pictures

    def test_a_stream_given_again_plays_from_its_start(self):
        stream = vesk.FileStream(media("video_only.webm"))
        texture = pavilo.PavTextureRes(96, 64)

        def new_player(stream):
            player = self.make(stream)
            player.bgra_texture = texture
            return player
        player = new_player(stream)
        reference = self.play_pictures(player, texture)
        self.assertEqual(len(reference), 30)
        # The same player again, after DONE and while it shows its first picture.
        player.__init__(stream)
        self.assertEqual(self.play_pictures(player, texture), reference)
        player.__init__(stream)
        self.assertTrue(wait_for(lambda: player.state == State.PLAYING))
        player.__init__(stream)
        self.assertEqual(self.play_pictures(player, texture), reference)
        # A new player once the earlier one is gone.
        player = self.player = None
        self.assertTrue(collect_players())
        player = new_player(stream)
        self.assertEqual(self.play_pictures(player, texture), reference)
        # A new player on a download that the earlier player still reads
        # (`player = VideoPlayer(stream)` drops the earlier one only after).
        data = media_bytes("video_only.webm")
        download = vesk.DownloadStream()
        download.feed(data[:len(data) // 2])
        player = new_player(download)
        self.assertTrue(wait_for(lambda: self.info_ready(player)))
        player = new_player(download)
        download.feed(data[len(data) // 2:])
        download.finish()
        self.assertEqual(self.play_pictures(player, texture), reference)
        player.validate()
        self.assertEqual(self.errors, 0)

    def test_an_av1_file_shows_every_picture_and_validates(self):
        expected = [int(crc, 16) for _, _, crc, _ in expected_pictures("av1_opus.webm")]
        player = self.start("av1_opus.webm")
        self.assertEqual(player.get_video_info(), {"width": 96, "height": 64, "hasAlpha": 0})
        # The first picture is in the texture once the player is PLAYING.
        first = zlib.crc32(self.texture.pixels())
        shown = [first] + self.play_pictures(player, self.texture)
        self.assertEqual([crc & 0xffffffff for crc in shown], expected)
        player.validate()
        self.assertEqual(self.errors, 0)

    def test_loop_mode_plays_past_the_duration(self):
        player = self.start("video_only.webm", None, 0, True)
        for _ in range(45):
            self.step()
        self.assertEqual(player.state, State.PLAYING)
        self.assertGreater(player.media_time, 2 * SECOND + 10 * FRAME)
        self.assertEqual(self.texture.write_count, 46)


    def test_loop_mode_without_a_duration_element_follows_each_pass_with_the_next(self):
        # Without a sink: 15 pictures a second through three passes, none of
        # them twice as fast as the file (two passes over the same times).
        player = self.start("no_duration.webm", None, 0, True)
        self.assertEqual(player.duration, 0)
        for _ in range(6 * 60):
            self.step(SECOND // 60)
        self.assertEqual(player.state, State.PLAYING)
        self.assertAlmostEqual(self.texture.write_count, 6 * 15, delta=3)
        self.player = player = None
        self.assertTrue(collect_players())
        # With a sink: the reader's audio queue (30 s) bounds what it reads ahead.
        player = self.make_over("no_duration.webm",
                           _videoplayer.WaveOutAudioSink(), 0, True)
        self.assertTrue(wait_for(lambda: player.state >= State.PLAYING or
                                 tracked_bytes() > 64 << 20))
        self.assertEqual(player.state, State.PLAYING)
        for _ in range(3 * 30):
            self.step(SECOND // 30)
        self.assertEqual(player.state, State.PLAYING)
        self.assertGreater(player.media_time, 2 * SECOND + 10 * FRAME)
        self.assertLess(tracked_bytes(), 64 << 20)

class SoundTest(PlayerTestCase):
    def play_out(self, player, limit=200):
        for _ in range(limit):
            if player.state == State.DONE:
                return True
            self.step(SECOND // 30)
        return False

    def test_wave_out_plays_the_decoded_audio(self):
        sink = _videoplayer.WaveOutAudioSink()
        player = self.start("vp8_vorbis.webm", sink)
        self.assertIs(player.audio_sink, sink)
        # The device opens when the sink's thread has its first samples.
        self.assertTrue(wait_for(lambda: vesk.wave_out().format is not None))
        self.assertEqual(vesk.wave_out().format, (1, 44100))
        self.assertTrue(self.play_out(player))
        pcm = array.array("h", vesk.wave_out().played())
        self.assertAlmostEqual(len(pcm) / 44100.0, 2.0, delta=0.05)
        # A 440 Hz tone: about 880 sign changes per second.
        changes = sum(1 for a, b in zip(pcm, pcm[1:]) if (a < 0) != (b < 0))
        self.assertAlmostEqual(changes / (len(pcm) / 44100.0), 880, delta=20)
        self.assertGreater(max(pcm), 3000)

    def test_audio2_hands_the_pcm_times_the_volume_to_the_channel(self):
        # Stereo passes as it is; mono is doubled to both channels.
        for name, channels in (("vp9_vorbis_48k.webm", 2), ("audio_only_mono_48k.webm", 1)):
            self.check_audio2_output(name, channels)

    def check_audio2_output(self, name, channels):
        # The file once through wave-output for the PCM...
        vesk.wave_out().reset()
        sink = _videoplayer.WaveOutAudioSink()
        player = self.start(name, sink, texture=False)
        self.assertTrue(self.play_out(player))
        pcm = array.array("h", vesk.wave_out().played())
        player = self.player = None
        self.assertTrue(collect_players())
        # ...and once through the host channel at half volume.
        audio2.reset(0)
        host = audio2_sink(0)
        self.assertEqual(host.volume, 1.0)
        host.volume = 0.5
        player = self.start(name, host, texture=False)
        self.assertTrue(self.play_out(player))
        played = audio2.played(0)
        player = self.player = None
        self.assertTrue(collect_players())
        self.assertGreater(len(played), 48000 * 2, name)
        expected = []
        for s in pcm:
            expected.extend([s * 0.5 / 32768.0] * (3 - channels))
        count = min(len(played), len(expected))
        self.assertEqual(array.array("f", played[:count]).tolist(),
                         array.array("f", expected[:count]).tolist(), name)

    def test_audio_alone_without_a_sink_plays_silently_for_its_duration(self):
        player = self.make_over("audio_only.webm")
        self.assertTrue(wait_for(lambda: player.state == State.PLAYING))
        duration = player.duration
        self.assertAlmostEqual(duration, 2 * SECOND, delta=FRAME)
        while player.media_time + STEP < duration:
            self.step()
            self.assertEqual(player.state, State.PLAYING)
        self.step()
        self.assertEqual(player.state, State.DONE)
        # Nothing to buffer: INITIAL_BUFFERING passes within one frame.
        self.assertEqual(self.states[-2:], [State.PLAYING, State.DONE])
        player.validate()

    def test_the_audio_track_is_chosen_by_its_index(self):
        rates = []
        for track in (0, 1):
            vesk.wave_out().reset()
            sink = _videoplayer.WaveOutAudioSink()
            player = self.start("two_audio_tracks.webm", sink, track, texture=False)
            self.assertTrue(self.play_out(player))
            pcm = array.array("h", vesk.wave_out().played())
            changes = sum(1 for a, b in zip(pcm, pcm[1:]) if (a < 0) != (b < 0))
            rates.append(changes / (len(pcm) / 44100.0) / 2)
            player = self.player = None
            self.assertTrue(collect_players())
        self.assertAlmostEqual(rates[0], 330, delta=15)
        self.assertAlmostEqual(rates[1], 880, delta=25)

    def test_under_the_alsa_backend_the_device_hands_alsa_what_it_plays(self):
        folder = tempfile.mkdtemp(prefix="alsa_")
        path = os.path.join(folder, "out.raw")
        config = ("pcm.vp_test_out { type file slave.pcm { type null } file \"%s\" "
                  "format raw }" % path)
        try:
            self.assertEqual(vesk.choose_wave_out_backend("alsa", "vp_test_out", config),
                             ("alsa", True, 'wave output: ALSA device "vp_test_out"'))
            player = self.start("vp8_vorbis.webm", _videoplayer.WaveOutAudioSink(),
                                texture=False)
            self.assertTrue(wait_for(lambda: vesk.wave_out().format is not None))
            self.assertEqual(vesk.wave_out().alsa_handles, 1)
            self.assertEqual(vesk.wave_out().alsa_error, "")
            self.assertTrue(self.play_out(player))
            played = vesk.wave_out().played()
            player = self.player = None
            self.assertTrue(collect_players())
            self.assertTrue(wait_for(lambda: vesk.wave_out().format is None))
            with open(path, "rb") as f:
                written = f.read()
            self.assertGreater(len(played), 2 * 44100 * 19 // 10)
            # ALSA is handed what the device played one device update later
            # (here one step of the clock), so the stop at the end cuts off
            # at most the last step.
            self.assertEqual(written, played[:len(written)])
            self.assertGreaterEqual(len(written), len(played) - 2 * 44100 // 30)
        finally:
            vesk.choose_wave_out_backend("virtual")
            shutil.rmtree(folder)

    def test_a_format_the_device_refuses_plays_without_sound_on_the_clock(self):
        # A device that takes no channels at all refuses every format.
        vesk.clear_log()
        vesk.wave_out().limit_channels(0)
        player = self.start("rate_500k.webm", _videoplayer.WaveOutAudioSink())
        self.assertTrue(self.play_out(player))
        self.assertEqual(vesk.wave_out().open_count, 0)
        self.assertIn(("_videoplayer/Main", "VideoController: the audio sink could not play the "
                       "stream; playing without sound"), vesk.log_lines())
        self.assertEqual(self.texture.write_count, 30)  # every picture, once
        self.assertGreaterEqual(player.media_time, 2 * SECOND - FRAME)
        self.assertEqual(self.errors, 0)
        player.validate()

    def test_an_audio_codec_no_decoder_handles_plays_without_sound_and_is_logged(self):
        # The file's Opus track is renamed A_XOPS: its pictures play on the
        # clock, the device stays shut, and one line names the codec.
        vesk.clear_log()
        player = self.start("unknown_audio_codec.webm", _videoplayer.WaveOutAudioSink())
        self.assertTrue(self.play_out(player))
        self.assertEqual(vesk.wave_out().open_count, 0)
        line = ("_videoplayer/Main",
                "WebMParser: audio codec A_XOPS is not supported; playing without sound")
        self.assertEqual(vesk.log_lines().count(line), 1)
        self.assertEqual(self.texture.write_count, 30)
        self.assertEqual(self.errors, 0)
        player.validate()

    def test_the_codec_header_decides_the_channels_and_the_rate(self):
        # The track's elements claim 16000 channels, or 500 kHz; the Vorbis
        # header says 1 channel at 44.1 kHz, and that is what plays, to the end.
        for name, claim in (("channels_16000.webm", "16000 channels at 44100 Hz"),
                            ("rate_500k.webm", "1 channels at 500000 Hz")):
            vesk.wave_out().reset()
            vesk.clear_log()
            player = self.start(name, _videoplayer.WaveOutAudioSink(), texture=False)
            self.assertTrue(wait_for(lambda: vesk.wave_out().format is not None), name)
            self.assertEqual(vesk.wave_out().format, (1, 44100), name)
            self.assertTrue(self.play_out(player), name)
            self.assertAlmostEqual(len(vesk.wave_out().played()) / 2 / 44100.0, 2.0, delta=0.05)
            line = ("VorbisDecoder: the codec header gives 1 channels at 44100 Hz, the track "
                    "%s; the header's format plays" % claim)
            self.assertEqual([t for c, t in vesk.log_lines() if "codec header" in t], [line])
            self.assertEqual(self.errors, 0)
            player = self.player = None
            self.assertTrue(collect_players())

    def play_centre_only(self, sink, device_channels=8):
        """The PCM of centre_only_51.webm (a tone in its centre channel alone)
        as `sink` played it: 16-bit values from the device (which takes at
        most `device_channels`), floats from the host channel."""
        vesk.wave_out().reset()
        vesk.wave_out().limit_channels(device_channels)
        audio2.reset(0)
        player = self.start("centre_only_51.webm", sink, texture=False)
        host = isinstance(sink, _videoplayer.Audio2Sink)
        if not host:
            self.assertTrue(wait_for(lambda: vesk.wave_out().format is not None))
            self.format = vesk.wave_out().format
        self.assertTrue(self.play_out(player))
        player = self.player = None
        self.assertTrue(collect_players())
        return audio2.played(0) if host else array.array("h", vesk.wave_out().played())

    @staticmethod
    def peak(pcm, channel, channels):
        return max(abs(v) for v in pcm[channel::channels])

    def test_five_one_keeps_its_centre_on_every_output(self):
        # Six channels reach the device in WAVE order: the centre third.
        pcm = self.play_centre_only(_videoplayer.WaveOutAudioSink())
        self.assertEqual(self.format, (6, 48000))
        self.assertGreater(self.peak(pcm, 2, 6), 3000)
        for channel in (0, 1, 3, 4, 5):
            self.assertLess(self.peak(pcm, channel, 6), 30, channel)
        # On stereo the centre goes to both sides at 23170/32768 (-3 dB).
        centre = pcm[2::6]
        downmix = [(c * 23170 + 16384) >> 15 for c in centre]
        stereo = self.play_centre_only(_videoplayer.WaveOutAudioSink(), device_channels=2)
        self.assertEqual(self.format, (2, 48000))
        self.assertEqual(len(stereo), 2 * len(centre))
        self.assertEqual(list(stereo[0::2]), downmix)
        self.assertEqual(list(stereo[1::2]), downmix)
        host = self.play_centre_only(audio2_sink(0))
        count = min(len(host) // 2, len(downmix))
        self.assertGreater(count, 48000 * 0.4)
        expected = array.array("f", [v / 32768.0 for v in downmix[:count]]).tolist()
        self.assertEqual(array.array("f", host[0:2 * count:2]).tolist(), expected)
        self.assertEqual(array.array("f", host[1:2 * count:2]).tolist(), expected)

    def test_a_sink_plays_again_for_a_second_player(self):
        sink = _videoplayer.WaveOutAudioSink()
        for _ in range(2):
            vesk.wave_out().reset()
            player = self.start("vp8_vorbis.webm", sink, texture=False)
            self.assertTrue(self.play_out(player))
            self.assertGreater(len(vesk.wave_out().played()), 44100)
            player = self.player = None
            self.assertTrue(collect_players())


class SharedSinkTest(PlayerTestCase):
    """One sink given to more than one player: it plays for one player at a
    time, and no player is left waiting for it."""
    REFUSED_LINE = ("_videoplayer/Main",
                    "VideoController: the audio sink plays for another player; "
                    "playing without sound")
    KINDS = ("wave_out", "audio2")

    @staticmethod
    def new_sink(kind):
        if kind == "wave_out":
            return _videoplayer.WaveOutAudioSink()
        return audio2_sink(0)

    @staticmethod
    def seconds_played(kind):
        if kind == "wave_out":
            return len(vesk.wave_out().played()) / 2 / 44100.0
        return len(audio2.played(0)) / 2 / 48000.0

    def reset_sound(self):
        vesk.wave_out().reset()
        audio2.reset(0)

    def new_player(self, sink):
        return fixture_player("vp8_vorbis.webm", sink)

    def start_playing(self, sink):
        """A player in PLAYING that only the caller holds."""
        player = self.start("vp8_vorbis.webm", sink, texture=False)
        self.player = None
        return player

    def play_until_done(self, players, limit=300):
        for _ in range(limit):
            if all(p.state == State.DONE for p in players):
                return True
            self.step(SECOND // 30)
        return False

    def drop_all(self):
        self.player = None
        self.assertTrue(collect_players())

    def test_a_second_live_player_plays_without_sound_and_neither_stops(self):
        for kind in self.KINDS:
            self.reset_sound()
            vesk.clear_log()
            sink = self.new_sink(kind)
            first = self.start_playing(sink)
            self.step()
            second = self.new_player(sink)
            self.assertTrue(wait_for(lambda: second.state == State.PLAYING), kind)
            for _ in range(10):
                self.step(SECOND // 30)
            self.assertEqual(vesk.log_lines().count(self.REFUSED_LINE), 1, kind)
            self.assertGreater(second.media_time, SECOND // 4, kind)
            second.validate()
            # Dropping the second leaves the first playing on with its sound.
            second = None
            self.assertTrue(self.play_until_done([first]), kind)
            self.assertAlmostEqual(self.seconds_played(kind), 2.0, delta=0.1, msg=kind)
            first = None
            self.drop_all()

    def test_a_player_that_is_done_hands_the_sink_on(self):
        # The next player gets the sink while the first still lives, and
        # dropping the first then does not stop it.
        for kind in self.KINDS:
            sink = self.new_sink(kind)
            first = self.start_playing(sink)
            self.assertTrue(self.play_until_done([first]), kind)
            self.reset_sound()
            vesk.clear_log()
            second = self.new_player(sink)
            self.assertTrue(wait_for(lambda: second.state == State.PLAYING), kind)
            for _ in range(10):
                self.step(SECOND // 30)
            first = None
            self.assertTrue(self.play_until_done([second]), kind)
            self.assertAlmostEqual(self.seconds_played(kind), 2.0, delta=0.1, msg=kind)
            self.assertNotIn(self.REFUSED_LINE, vesk.log_lines())
            second = None
            self.drop_all()

    def test_a_player_replaced_while_playing_hands_the_sink_to_its_successor(self):
        # The old player goes only once the new one is made (the name is
        # bound again): the new one waits for the old one to let go.
        for kind in self.KINDS:
            sink = self.new_sink(kind)
            player = self.start_playing(sink)
            for _ in range(10):
                self.step(SECOND // 30)
            vesk.clear_log()
            player = self.new_player(sink)
            vesk.tick()
            self.reset_sound()
            self.assertTrue(self.play_until_done([player]), kind)
            self.assertAlmostEqual(self.seconds_played(kind), 2.0, delta=0.1, msg=kind)
            self.assertNotIn(self.REFUSED_LINE, vesk.log_lines())
            player = None
            self.drop_all()


class TextureRequestTest(PlayerTestCase):
    def requests(self, player):
        asked = []
        player.on_create_textures = lambda p, w, h: asked.append((w, h))
        return asked

    def test_without_a_texture_the_script_is_asked_every_frame(self):
        player = self.start("video_only.webm", texture=False)
        asked = self.requests(player)
        for _ in range(3):
            self.step(0)
        self.assertEqual(asked, [(96, 64)] * 3)

    def test_a_texture_of_the_wrong_size_is_not_written(self):
        player = self.start("video_only.webm", texture=False)
        asked = self.requests(player)
        wrong = pavilo.PavTextureRes(64, 64)
        player.bgra_texture = wrong
        self.step(0)
        self.step(0)
        self.step()
        self.assertEqual(asked, [(96, 64)] * 2)
        self.assertEqual(wrong.write_count, 0)

    def test_a_texture_that_is_not_ready_but_fits_is_still_written(self):
        player = self.start("video_only.webm", texture=False)
        asked = self.requests(player)
        texture = pavilo.PavTextureRes(96, 64)
        texture.ready = False
        player.bgra_texture = texture
        self.step(0)
        self.assertEqual(asked, [(96, 64)])
        self.assertEqual(texture.write_count, 1)

    def test_a_texture_made_by_the_callback_is_written_in_the_same_frame(self):
        player = self.start("video_only.webm", texture=False)
        wrong = pavilo.PavTextureRes(16, 16)
        player.bgra_texture = wrong
        made = []

        def create(p, width, height):
            made.append(pavilo.PavTextureRes(width, height))
            p.bgra_texture = made[-1]
        player.on_create_textures = create
        self.step(0)
        self.assertEqual(len(made), 1)
        self.assertEqual(made[0].write_count, 1)
        self.assertIs(player.bgra_texture, made[0])

    def test_a_texture_made_by_the_callback_when_there_was_none_shows_the_first_picture(self):
        self.start("video_only.webm")
        first = self.texture.pixels()
        player = self.make_over("video_only.webm")
        made = []

        def create(p, width, height):
            made.append(pavilo.PavTextureRes(width, height))
            p.bgra_texture = made[-1]
        player.on_create_textures = create
        self.assertTrue(wait_for(lambda: player.state >= State.PLAYING))
        self.assertEqual(len(made), 1)
        self.assertEqual(made[0].write_count, 1)
        self.assertEqual(made[0].pixels(), first)

    def test_clear_textures_writes_black(self):
        player = self.start("video_only.webm")
        player.pause()
        player.clear_textures()
        self.assertEqual(self.texture.pixels(), b"\0" * (96 * 64 * 4))
        self.assertEqual(self.texture.average_color, (0.0, 0.0, 0.0, 0.0))
        self.step()
        self.assertEqual(self.texture.pixels(), b"\0" * (96 * 64 * 4))  # paused: stays black
        empty = pavilo.PavTextureRes(0, 0)
        player.bgra_texture = empty
        player.clear_textures()
        self.assertEqual(empty.write_count, 0)

    def test_a_destroyed_texture_reads_as_none(self):
        player = self.start("video_only.webm")
        self.assertIs(player.bgra_texture, self.texture)
        self.texture = None
        self.assertIsNone(player.bgra_texture)
        player.bgra_texture = pavilo.PavTextureRes(96, 64)
        player.bgra_texture = None
        self.assertIsNone(player.bgra_texture)


class ErrorTest(PlayerTestCase):
    def test_none_as_stream_is_a_value_error(self):
        self.assertRaisesText(vesk.ValueError, "need a valid stream", _videoplayer.VideoPlayer,
                              None)

    def test_unreadable_metadata_is_reported_once(self):
        player = self.make(vesk.MemoryStream(b"this is no webm file" * 10))
        self.assertTrue(wait_for(lambda: self.errors == 1))
        for _ in range(3):
            self.step()
        self.assertEqual(self.errors, 1)
        self.assertNotIn(State.DONE, self.states)
        self.assertRaisesText(_videoplayer.VideoPlayerError,
                              "video stream is invalid (could not read metadata)",
                              player.validate)

    def test_a_video_codec_no_decoder_handles_is_reported(self):
        # The file's VP9 track is renamed V_XP9. (It reached DONE as a stream
        # without pictures, and validate() passed.)
        for sink in (None, _videoplayer.WaveOutAudioSink()):
            self.errors = 0
            player = self.make_over("unknown_video_codec.webm", sink)
            self.assertTrue(wait_for(lambda: self.errors == 1))
            self.assertRaisesText(_videoplayer.VideoPlayerError, "video codec is not supported",
                                  player.validate)
            self.assertEqual(player.get_video_info()["width"], 96)
            for _ in range(3):
                self.step()
            self.assertEqual(self.errors, 1)
            self.player = player = None
            self.assertTrue(collect_players())

    def test_a_download_that_fails_is_a_corrupt_stream(self):
        data = media_bytes("vp8_vorbis.webm")
        stream = vesk.DownloadStream()
        player = self.make(stream)
        stream.feed(data[:len(data) // 2])
        self.assertTrue(wait_for(lambda: self.info_ready(player)))
        stream.fail()
        self.assertTrue(wait_for(lambda: self.errors == 1))
        self.assertRaisesText(_videoplayer.VideoPlayerError, "video stream is corrupt",
                              player.validate)

    def test_a_looped_download_that_fails_ends_as_a_corrupt_stream(self):
        # As without loop mode: what was read plays out, then DONE with the error.
        data = media_bytes("vp8_vorbis.webm")
        for sink in (None, _videoplayer.WaveOutAudioSink()):
            self.errors = 0
            stream = vesk.DownloadStream()
            player = self.make(stream, sink, 0, True)
            stream.feed(data[:len(data) // 2])
            self.assertTrue(wait_for(lambda: self.info_ready(player)))
            stream.fail()
            self.assertTrue(wait_for(lambda: self.errors == 1))
            for _ in range(100):
                if player.state == State.DONE:
                    break
                self.step()
            self.assertEqual(player.state, State.DONE)
            self.assertRaisesText(_videoplayer.VideoPlayerError, "video stream is corrupt",
                                  player.validate)
            self.player = player = None
            self.assertTrue(collect_players())

    def test_a_raising_callback_does_not_stop_playback(self):
        player = self.start("video_only.webm")

        def fail(p):
            raise KeyError("from the callback")
        player.on_state_change = fail
        player.on_create_textures = lambda p, w, h: 1 / 0
        player.bgra_texture = None
        for _ in range(40):
            self.step()
        self.assertEqual(player.state, State.DONE)

    def test_arity_and_conversion_messages(self):
        player = self.start("video_only.webm", texture=False)
        cases = [
            (_videoplayer.VideoPlayer, (), "Function expects 4 arguments."),
            (_videoplayer.VideoPlayer, (None, None, 0, False, 1),
             "Function expects 1 arguments (3 optional)."),
            (_videoplayer.VideoPlayer, (5,),
             "Could not match argument 0 to expected type: struct IVeskStream."),
            (_videoplayer.VideoPlayer, (pavilo.PavTextureRes(1, 1),),
             "Could not match argument 0 to expected type: struct IVeskStream."),
            (_videoplayer.VideoPlayer, (vesk.MemoryStream(b""), 5),
             "Could not match argument 1 to expected type: struct IAudioSinkExposed."),
            (_videoplayer.VideoPlayer, (vesk.MemoryStream(b""), player),
             "Could not match argument 1 to expected type: struct IAudioSinkExposed."),
            (player.seek, (), "Function expects 1 argument."),
            (player.seek, (1, 2), "Function expects 1 argument (0 optional)."),
            (player.pause, (1,), "Function expects 0 arguments (0 optional)."),
            (player.get_video_info, (1,), "Function expects 0 arguments (0 optional)."),
        ]
        for function, args, text in cases:
            self.assertRaisesText(TypeError, text, function, *args)
        self.assertRaisesContaining(TypeError, "argument 2", _videoplayer.VideoPlayer,
                                    vesk.MemoryStream(b""), None, "x")
        self.assertRaisesContaining(OverflowError, "argument 0", player.seek, -1)
        with self.assertRaises(TypeError) as caught:
            player.bgra_texture = 5
        self.assertEqual(str(caught.exception),
                         "Could not match argument 2 to expected type: struct IPavTextureRes.")
        with self.assertRaises(TypeError):
            player.on_error = 5

    def test_read_only_attributes_refuse_writes(self):
        player = self.start("video_only.webm", texture=False)
        for name in ("state", "is_paused", "media_time", "duration", "downloaded_media_time",
                     "audio_sink"):
            with self.assertRaises(AttributeError):
                setattr(player, name, getattr(player, name))

    def test_the_documentation_texts(self):
        cls = _videoplayer.VideoPlayer
        self.assertEqual(cls.pause.__doc__, "Pauses playback")
        self.assertEqual(cls.clear_textures.__doc__, "Clears channel textures to black")
        self.assertEqual(cls.state.__doc__,
                         "Current state of the player (read only). Member of State enum")
        self.assertEqual(cls.__vesk_signatures__["__init__"],
                         ("None", ["IVeskStream| None", "IAudioSinkExposed| None", "int",
                                   "bool"], 3))
        self.assertEqual(cls.__vesk_signatures__["get_video_info"],
                         ("dict[basestring, int]", [], 0))


def video_track(codec, width, height, alpha=False, **labels):
    track = {"type": "video", "index": 0, "codec": codec, "language": "und", "name": "",
             "default": False, "width": width, "height": height, "alpha": alpha}
    track.update(labels)
    return track


def audio_track(index, codec, rate, channels, **labels):
    track = {"type": "audio", "index": index, "codec": codec, "language": "und", "name": "",
             "default": False, "rate": rate, "channels": channels}
    track.update(labels)
    return track


COMMENTARY = u"Commentaire du r\u00e9alisateur"


class TracksTest(PlayerTestCase):
    def tracks_of(self, name, *args):
        player = self.make_over(name, *args)
        self.assertTrue(wait_for(lambda: self.info_ready(player)))
        return player.get_tracks()

    def test_every_track_is_listed_in_file_order(self):
        name = COMMENTARY if sys.version_info[0] >= 3 else COMMENTARY.encode("utf-8")
        cases = [
            ("two_audio_tracks.webm", [video_track("VP8", 96, 64),
                                       audio_track(0, "Vorbis", 44100, 1, default=True),
                                       audio_track(1, "Vorbis", 44100, 1)]),
            ("with_subtitles.webm", [video_track("VP8", 96, 64),
                                     audio_track(0, "Vorbis", 44100, 1),
                                     {"type": "subtitle", "index": 0,
                                      "codec": "D_WEBVTT/SUBTITLES", "language": "und",
                                      "name": "", "default": False}]),
            ("vp8_alpha.webm", [video_track("VP8", 96, 64, alpha=True)]),
            ("vp9_opus_default.webm", [video_track("VP9", 96, 64),
                                       audio_track(0, "Opus", 48000, 2)]),
            ("opus_rate_44100.webm", [audio_track(0, "Opus", 48000, 1)]),  # what plays
            # The container claims 16000 channels, or 500 kHz: the header's format plays.
            ("channels_16000.webm", [audio_track(0, "Vorbis", 44100, 1)]),
            ("rate_500k.webm", [video_track("VP8", 96, 64), audio_track(0, "Vorbis", 44100, 1)]),
            ("unknown_audio_codec.webm", [video_track("VP8", 96, 64),
                                          audio_track(0, "A_XOPS", 48000, 1)]),
            ("labelled_tracks.webm", [video_track("VP8", 32, 32, name="Picture"),
                                      audio_track(0, "Vorbis", 44100, 1, language="eng",
                                                  name="Main mix", default=True),
                                      audio_track(1, "Opus", 48000, 2, language="fra",
                                                  name=name)]),
        ]
        for fixture, expected in cases:
            self.assertEqual(self.tracks_of(fixture), expected, fixture)
            self.player = None
            self.assertTrue(collect_players())

    def test_the_chosen_audio_track_does_not_change_the_list(self):
        first = self.tracks_of("labelled_tracks.webm", None, 0)
        self.player = None
        self.assertTrue(collect_players())
        self.assertEqual(self.tracks_of("labelled_tracks.webm", None, 1), first)

    def test_before_the_metadata_the_tracks_are_not_yet_parsed(self):
        stream = vesk.DownloadStream()
        player = self.make(stream)
        self.assertRaisesText(_videoplayer.VideoPlayerError, "video information is not yet parsed",
                              player.get_tracks)
        self.assertRaisesText(TypeError, "Function expects 0 arguments (0 optional).",
                              player.get_tracks, 1)
        stream.finish()  # lets the reader end

    def test_the_method_is_documented(self):
        cls = _videoplayer.VideoPlayer
        self.assertIn("one dict per track", cls.get_tracks.__doc__)
        self.assertEqual(cls.__vesk_signatures__["get_tracks"],
                         ("list[dict[basestring, object]]", [], 0))

class OfflineWaitTest(PlayerTestCase):
    """wait_until_ready from a script: offline stepping without sleeps."""

    def test_stepping_with_the_wait_writes_every_picture_once(self):
        player = self.start("vp9_vorbis_48k.webm", _videoplayer.WaveOutAudioSink())
        while player.state != State.DONE:
            self.assertTrue(player.wait_until_ready(5.0) or player.state == State.DONE)
            vesk.advance_clock(SECOND // 60)
            self.assertTrue(player.wait_until_ready(5.0) or player.state == State.DONE)
            vesk.tick()
            self.assertEqual(self.errors, 0)
        self.assertEqual(self.texture.write_count, 30)
        # Done: it cannot progress, and says so at once.
        self.assertFalse(player.wait_until_ready(5.0))

    def test_the_script_lock_is_released_while_waiting(self):
        """A script thread feeds the download the player waits on: with the
        lock held it could not, the reader would stay stalled and the wait
        answer False."""
        data = media_bytes("video_only.webm")
        for _ in range(5):  # a thread that misses the stall grace once still proves nothing
            stream = vesk.DownloadStream()
            player = self.make(stream)
            go = threading.Event()

            def feed():
                go.wait()
                stream.feed(data)
                stream.finish()
            feeder = threading.Thread(target=feed)
            feeder.start()
            go.set()
            ready = player.wait_until_ready(5.0)
            feeder.join()
            self.player = player = None
            self.assertTrue(collect_players())
            if ready:
                return
        self.fail("the wait never saw the feeding thread's bytes")

    def test_the_call_documents_itself(self):
        cls = _videoplayer.VideoPlayer
        self.assertEqual(cls.__vesk_signatures__["wait_until_ready"], ("bool", ["float"], 0))
        self.assertIn("current engine time", cls.wait_until_ready.__doc__)
        player = self.start("video_only.webm")
        self.assertRaises(TypeError, player.wait_until_ready)
        self.assertRaises(TypeError, player.wait_until_ready, "1")


class LifetimeTest(PlayerTestCase):
    def test_dropping_a_playing_player_returns_at_once(self):
        before = threads()
        player = self.start("vp8_vorbis.webm", _videoplayer.WaveOutAudioSink())
        self.step()
        self.assertGreater(threads(), before)
        player = self.player = None
        self.assertTrue(collect_players())
        self.assertTrue(wait_for(lambda: threads() <= before))

    def test_players_leave_nothing_behind(self):
        data = media_bytes("vp8_vorbis.webm")
        before_threads = threads()
        for _ in range(3):  # warm the process-wide parts up
            _videoplayer.VideoPlayer(vesk.MemoryStream(data))
        self.assertTrue(collect_players())
        blocks, counts = live_blocks(), vesk.instance_counts()
        for i in range(200):
            if i % 50 == 0:  # a player dropped before its initialisation
                self.assertRaises(TypeError, _videoplayer.VideoPlayer)
            player = _videoplayer.VideoPlayer(vesk.MemoryStream(data),
                                              _videoplayer.WaveOutAudioSink())
            for _ in range(i % 4):
                vesk.tick()
            del player
            vesk.tick()
        self.assertTrue(collect_players())
        self.assertEqual(live_blocks(), blocks)
        self.assertEqual(vesk.instance_counts(), counts)
        self.assertTrue(wait_for(lambda: threads() <= before_threads))


class ThreadNameTest(PlayerTestCase):
    def test_the_player_threads_show_their_roles(self):
        workers = ["WebM reader", "VPX decode", "VPX convert", "Vorbis decode"]
        for sink, feeds in ((_videoplayer.WaveOutAudioSink(), ["WaveOut feed", "WaveOut device"]),
                            (audio2_sink(0),
                             ["Audio2 feed"])):
            expected = workers + feeds
            player = self.start("vp8_vorbis.webm", sink, texture=False)
            self.step()
            self.assertTrue(wait_for(lambda: all(name in thread_names() for name in expected)),
                            (expected, thread_names()))
            player = self.player = None
            self.assertTrue(collect_players())
            self.assertTrue(wait_for(lambda: not any(name in thread_names()
                                                     for name in workers)), thread_names())


if __name__ == "__main__":
    unittest.main()
