"""audio_stream: the sound switched to another audio track while playing, on
the manual clock at 60 Hz, through both sinks. switch_tracks.webm holds a
Vorbis 44.1 kHz stereo chirp and an Opus 48 kHz 5.1 one: a stretch of either
tells where in its track it lies, so the sound after a switch is checked
against a whole play of that track."""
import _videoplayer
import vesk
from script_support import fresh_sink, heard, media_bytes, wait_for
from test_player import SECOND, PlayerTestCase, State

CLIP = "switch_tracks.webm"
ENGINE_FRAME = SECOND // 60
# (sink kind, rate and channels of what the sink plays, per track).
WAVE_FORMATS = {0: (44100, 2), 1: (48000, 6)}
HOST_FORMAT = (48000, 2)


def best_offset(sound, reference, channels, rate, around, span=150 * 10 ** 6, window=480):
    """Where (ns) the first `window` frames of `sound` fit `reference` best
    (first channel), searched within `span` of `around`, and the RMS error
    there relative to the reference's RMS."""
    head = sound[0:window * channels:channels]
    centre = around * rate // SECOND
    reach = span * rate // SECOND
    best = None
    for frame in range(max(0, centre - reach), centre + reach):
        part = reference[frame * channels:(frame + window) * channels:channels]
        if len(part) < window:
            break
        error = sum((a - b) * (a - b) for a, b in zip(head, part))
        if best is None or error < best[0]:
            best = (error, frame, sum(b * b for b in part))
    error, frame, power = best
    return frame * SECOND // rate, (error / max(power, 1e-12)) ** 0.5


class AudioSwitchTestCase(PlayerTestCase):
    def frame(self):
        self.step(ENGINE_FRAME)

    def play_to_done(self, player, limit=400):
        """Media times of each frame until DONE; the wave-output device's
        formats while open, in order, in self.formats."""
        times = []
        self.formats = []
        for _ in range(limit):
            if player.state == State.DONE:
                return times
            self.frame()
            times.append(player.media_time)
            open_format = vesk.wave_out().format
            if open_format is not None and open_format not in self.formats[-1:]:
                self.formats.append(open_format)
        self.fail("not DONE")

    def reference(self, kind, track):
        """The PCM of a whole play of `track` through a sink of `kind`."""
        player = self.start(CLIP, fresh_sink(kind), track, texture=False)
        self.play_to_done(player)
        self.player = None
        return heard(kind)


class SwitchWhilePlayingTest(AudioSwitchTestCase):
    def test_switching_back_and_forth_keeps_the_pictures_and_places_the_sound(self):
        for kind in ("wave", "host"):
            references = [self.reference(kind, track) for track in (0, 1)]
            self.states = []
            player = self.start(CLIP, fresh_sink(kind), 0)
            for _ in range(30):
                self.frame()
            for track, frames in ((1, 60), (0, 60)):
                what = "%s, to track %d" % (kind, track)
                switched_at = player.media_time
                player.audio_stream = track
                self.assertEqual(player.audio_stream, track, what)
                start = len(heard(kind))
                times, lengths = [], []
                for _ in range(frames):
                    self.frame()
                    times.append(player.media_time)
                    lengths.append(len(heard(kind)))
                # The clock runs on through the gap: never back, never faster
                # than the engine.
                steps = [b - a for a, b in zip([switched_at] + times, times)]
                self.assertTrue(all(0 <= d <= ENGINE_FRAME + 1000 for d in steps), (what, steps))
                # The new sound within 250 ms of engine time, in its place.
                first = next(i for i, n in enumerate(lengths) if n > start)
                self.assertLessEqual((first + 1) * ENGINE_FRAME, 250 * 10 ** 6, what)
                rate, channels = WAVE_FORMATS[track] if kind == "wave" else HOST_FORMAT
                if kind == "wave":
                    self.assertEqual(vesk.wave_out().format, (channels, rate), what)
                played = (lengths[first] - start) // channels
                claimed = times[first] - played * SECOND // rate
                sound = heard(kind)[start:]
                place, error = best_offset(sound, references[track], channels, rate, claimed)
                self.assertLess(abs(place - claimed), 20 * 10 ** 6, what)
                self.assertLess(error, 0.1, what)
            self.play_to_done(player)
            # No buffering or seek state from the switches on.
            self.assertEqual(self.states[self.states.index(State.PLAYING):],
                             [State.PLAYING, State.DONE], kind)
            # Every picture of the 30 fps clip shown, none late or passed over.
            statistics = player.statistics
            self.assertEqual((statistics["late"], statistics["superseded"]), (0, 0), kind)
            self.assertEqual(statistics["shown"], 90, kind)
            self.player = player = None

    def test_a_switch_in_a_later_loop_pass_plays_the_new_track_in_its_place(self):
        # The first pass is replayed from memory, which holds the old track's
        # audio alone: the new track comes from the file.
        reference = self.reference("wave", 1)
        player = self.start(CLIP, fresh_sink("wave"), 0, True)
        for _ in range(230):  # into the second pass
            self.frame()
        self.assertEqual(player.loop_count, 1)
        player.audio_stream = 1
        start = len(heard("wave"))
        times, lengths = [], []
        for _ in range(30):
            self.frame()
            times.append(player.media_time)
            lengths.append(len(heard("wave")))
        first = next(i for i, n in enumerate(lengths) if n > start)
        self.assertEqual(vesk.wave_out().format, (6, 48000))
        claimed = times[first] - (lengths[first] - start) // 6 * SECOND // 48000
        in_file = claimed - player.duration
        place, error = best_offset(heard("wave")[start:], reference, 6, 48000, in_file)
        self.assertLess(abs(place - in_file), 20 * 10 ** 6)
        self.assertLess(error, 0.1)
        for _ in range(300):  # and on into the fourth pass with it
            self.frame()
        self.assertEqual(player.loop_count, 3)
        self.assertEqual(vesk.wave_out().format, (6, 48000))

    def test_a_switch_while_paused_is_heard_from_the_paused_time_on_resume(self):
        player = self.start(CLIP, fresh_sink("wave"), 0)
        for _ in range(20):
            self.frame()
        player.pause()
        self.frame()
        paused_at = player.media_time
        player.audio_stream = 1
        start = len(heard("wave"))
        for _ in range(10):
            self.frame()
        self.assertEqual(player.media_time, paused_at)
        self.assertEqual(len(heard("wave")), start)  # nothing while paused
        player.resume()
        times = self.play_to_done(player)
        self.assertTrue(all(b >= a for a, b in zip([paused_at] + times, times)))
        self.assertLessEqual(times[0] - paused_at, ENGINE_FRAME + 25 * 10 ** 6)
        self.assertEqual(self.formats, [(6, 48000)])
        self.assertGreater(len(heard("wave")) - start, 6 * 48000)


class LanguageTest(AudioSwitchTestCase):
    def test_a_cutscene_changes_language_while_it_plays(self):
        # languages.webm: English (440 Hz) and French (660 Hz) dialogue and
        # subtitles, each track labelled with its language.
        player = self.start("languages.webm", fresh_sink("wave"))
        tracks = player.get_tracks()
        french = [t["index"] for t in tracks if t["language"] == "fra"]
        self.assertEqual(french, [1, 1])  # the audio track and the subtitle track
        for _ in range(60):
            self.frame()
        player.audio_stream = 1
        player.subtitle_stream = 1
        switched = len(heard("wave"))
        texts = set()
        for _ in range(150):
            self.frame()
            texts.update(cue["text"] for cue in player.subtitles)
        # The French cue still on at the switch (0.3 to 1.2 s) among them.
        self.assertEqual(texts, set(["Bonjour", "\u00c7a va ?" if str is not bytes else
                                     "\xc3\x87a va ?", "Au revoir"]))

        def crossings_per_second(values):
            return sum(1 for a, b in zip(values, values[1:]) if (a < 0) != (b < 0)) * 48000.0 / len(values)

        before = heard("wave")[:switched]
        after = heard("wave")[switched:]
        self.assertAlmostEqual(crossings_per_second(before[4800:]), 880, delta=20)
        self.assertAlmostEqual(crossings_per_second(after[4800:]), 1320, delta=20)
        self.assertEqual(player.statistics["late"], 0)


class ChoiceTest(AudioSwitchTestCase):
    def test_reads_the_resolved_index_and_refuses_what_names_no_audio_track(self):
        player = self.make_over(CLIP, fresh_sink("wave"), 7)
        self.assertEqual(player.audio_stream, 7)  # as given, before the metadata
        self.assertTrue(wait_for(lambda: player.state >= State.PLAYING))
        self.assertEqual(player.audio_stream, 0)  # past the end: the first
        for index in (2, -1, 100):
            with self.assertRaises(IndexError):
                player.audio_stream = index
        self.assertEqual(player.audio_stream, 0)
        with self.assertRaises(TypeError):
            player.audio_stream = "fra"
        self.player = player = None
        player = self.make_over("unknown_audio_codec.webm", fresh_sink("wave"))
        self.assertTrue(wait_for(lambda: player.state >= State.PLAYING))
        with self.assertRaises(ValueError):
            player.audio_stream = 0

    def test_a_choice_before_the_metadata_plays_that_track(self):
        stream = vesk.DownloadStream()
        player = self.make(stream, fresh_sink("wave"))
        player.audio_stream = 1
        self.assertEqual(player.audio_stream, 1)
        stream.feed(media_bytes(CLIP))
        stream.finish()
        self.assertTrue(wait_for(lambda: player.state >= State.PLAYING))
        self.assertEqual(player.audio_stream, 1)
        self.play_to_done(player)
        self.assertEqual(self.formats, [(6, 48000)])

    def test_while_a_seek_buffers_the_choice_plays_from_its_target(self):
        reference = self.reference("wave", 1)
        player = self.start(CLIP, fresh_sink("wave"), 0, texture=False)
        self.frame()
        player.seek(2 * SECOND)
        self.assertEqual(player.state, State.INITIAL_BUFFERING)
        player.audio_stream = 1
        start = len(heard("wave"))
        self.assertTrue(wait_for(lambda: player.state == State.PLAYING))
        self.frame()
        self.assertEqual(vesk.wave_out().format, (6, 48000))
        played = (len(heard("wave")) - start) // 6
        self.assertGreater(played, 0)
        claimed = player.media_time - played * SECOND // 48000
        self.assertLess(abs(claimed - 2 * SECOND), 25 * 10 ** 6)
        place, error = best_offset(heard("wave")[start:], reference, 6, 48000, claimed)
        self.assertLess(abs(place - claimed), 20 * 10 ** 6)
        self.assertLess(error, 0.1)

    def test_in_done_the_choice_plays_with_play_from(self):
        player = self.start(CLIP, fresh_sink("wave"), 0, texture=False)
        self.play_to_done(player)
        self.assertEqual(self.formats, [(2, 44100)])
        player.audio_stream = 1
        player.play_from(0)
        self.play_to_done(player)
        self.assertEqual(self.formats, [(6, 48000)])

    def test_without_a_sink_the_choice_is_kept_and_nothing_is_heard(self):
        player = self.start(CLIP, None, 0, texture=False)
        player.audio_stream = 1
        self.assertEqual(player.audio_stream, 1)
        times = self.play_to_done(player)
        self.assertEqual(times, sorted(times))
        self.assertEqual(self.formats, [])

    def test_the_member_documents_itself(self):
        doc = _videoplayer.VideoPlayer.audio_stream.__doc__
        self.assertIn("audio track", doc)

