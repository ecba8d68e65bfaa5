"""Subtitle cues on the manual clock at 60 Hz: subtitles against ffmpeg's
references on every engine frame (WebVTT in WebM and Matroska, plain text),
after seeks, in loop mode and while downloading; on_subtitle's frames and
place among the callbacks; subtitle_stream's choice, its switching while
playing and its errors."""
import contextlib
import io
import json
import sys

import _videoplayer
import vesk
from script_support import media, media_bytes, wait_for
from test_player import SECOND, PlayerTestCase

State = _videoplayer.State
ENGINE_FRAME = SECOND // 60
WEBVTT = "subtitles_webvtt.webm"  # eng, fra (one cue without duration, one empty), descriptions
MATROSKA = "subtitles_matroska.webm"  # S_TEXT/WEBVTT (eng), S_TEXT/UTF8 (ger); no audio
DURATION = {WEBVTT: 4008 * 10 ** 6, MATROSKA: 4000 * 10 ** 6}


@contextlib.contextmanager
def case(test, **labels):
    """A subtest under Python 3; Python 2.7 has none and runs the body plainly."""
    if hasattr(test, "subTest"):
        with test.subTest(**labels):
            yield
    else:
        yield


def as_text(value):
    """A reference text as the module gives it: UTF-8 bytes under Python 2.7."""
    return value.encode("utf-8") if sys.version_info[0] < 3 else value


def reference(name):
    """Per subtitle track of `name`, its cues as ffmpeg reads them."""
    path = media("expected/" + name.replace(".webm", ".cues.json"))
    with io.open(path, encoding="utf-8") as f:
        tracks = json.load(f)
    return [[dict((key, as_text(v) if key in ("text", "id", "settings") else v)
                  for key, v in cue.items()) for cue in track] for track in tracks]


def active(cues, time, offset=0):
    """The cues active at `time`, each moved on by `offset`."""
    moved = [dict(cue, start=cue["start"] + offset, end=cue["end"] + offset) for cue in cues]
    return [cue for cue in moved if cue["start"] <= time < cue["end"]]


class SubtitleTestCase(PlayerTestCase):
    def open(self, name, track=0, looped=False, stream=None):
        """A player over `name` showing subtitle track `track`, with a texture, in PLAYING."""
        player = self.make(stream or vesk.FileStream(media(name)), None, 0, looped)
        player.subtitle_stream = track
        self.attach_texture(player)
        self.assertTrue(wait_for(lambda: player.state >= State.PLAYING))
        return player

    def frame(self, player):
        vesk.advance_clock(ENGINE_FRAME)
        player.wait_until_ready(5.0)
        vesk.tick()

    def play_and_compare(self, player, cues, frames, offset_of=lambda time: 0,
                         before_frame=lambda number: None):
        """Plays `frames` engine frames; on each, subtitles are the cues active
        at media_time. Returns the cues seen, in order of appearance."""
        seen = []
        for number in range(frames):
            before_frame(number)
            self.frame(player)
            if player.state == State.DONE:
                break
            time = player.media_time
            expected = active(cues, time, offset_of(time))
            self.assertEqual(player.subtitles, expected, "at %d ns" % time)
            seen.extend(cue for cue in expected if cue not in seen)
        return seen


class CueTest(SubtitleTestCase):
    def test_every_frame_shows_the_reference_cues_of_every_track(self):
        for name in (WEBVTT, MATROSKA):
            for track, cues in enumerate(reference(name)):
                with case(self, name=name, track=track):
                    player = self.open(name, track)
                    seen = self.play_and_compare(player, cues, 300)
                    self.assertEqual(seen, cues)
                    self.assertEqual(self.errors, 0)
                    self.player = player = None

    def test_cues_arrive_with_a_download(self):
        # The file arrives an eighth at a time every 40 engine frames (2/3 s,
        # slower than it plays); the cues come on while it downloads.
        stream = vesk.DownloadStream()
        data = media_bytes(WEBVTT)
        eighth = len(data) // 8 + 1
        fed = [1]
        stream.feed(data[:eighth])
        player = self.make(stream, None, 0, False)
        player.subtitle_stream = 0
        first_cue_at = []

        def feed(number):
            if player.subtitles and not first_cue_at:
                first_cue_at.append(fed[0])
            if number % 40 == 39 and fed[0] < 8:
                stream.feed(data[fed[0] * eighth:(fed[0] + 1) * eighth])
                fed[0] += 1
                if fed[0] == 8:
                    stream.finish()
        try:
            self.attach_texture(player)
            cues = reference(WEBVTT)[0]
            self.assertEqual(self.play_and_compare(player, cues, 900, before_frame=feed), cues)
        finally:
            stream.finish()
        self.assertEqual(player.state, State.DONE)
        self.assertLess(first_cue_at[0], 8)  # before the download ended

    def test_on_subtitle_comes_in_the_frames_whose_list_changed_and_last(self):
        player = self.open(WEBVTT, 0)
        events = []
        player.on_subtitle = lambda p: events.append(("subtitle", list(p.subtitles)))
        player.on_picture = lambda p: events.append(("picture", None))
        player.on_seek_done = lambda p: events.append(("seek", None))
        changes = 0
        shown = player.subtitles
        player.seek(3500 * 10 ** 6)  # its first frame also has a new list: the seek's cue
        for _ in range(200):
            del events[:]
            self.frame(player)
            if player.subtitles != shown:
                changes += 1
                shown = player.subtitles
                self.assertEqual(events[-1], ("subtitle", shown))
            self.assertEqual([e for e in events if e[0] == "subtitle"],
                             [("subtitle", shown)] if events and events[-1][0] == "subtitle"
                             else [])
            if player.state == State.DONE:
                break
        self.assertGreaterEqual(changes, 3)

    def test_a_callback_that_raises_stops_nothing(self):
        player = self.open(WEBVTT, 0)
        calls = []

        def fail(p):
            calls.append(p.media_time)
            raise RuntimeError("from the script")
        player.on_subtitle = fail
        cues = reference(WEBVTT)[0]
        self.assertEqual(self.play_and_compare(player, cues, 300), cues)
        self.assertGreaterEqual(len(calls), 2 * len(cues) - 1)
        self.assertEqual(player.state, State.DONE)


class SeekTest(SubtitleTestCase):
    # (fixture, track, from, target): a cue that began in a cluster before the
    # key frame the seek starts at, and lasts past the target, is on.
    CASES = [
        (WEBVTT, 0, 500, 3500),   # "span" 2.407-3.807 s; key frame at 3.007 s
        (WEBVTT, 2, 500, 3500),   # the descriptions track (TrackType metadata)
        (WEBVTT, 1, 500, 1300),   # "Bonjour" without BlockDuration: until 1.507 s
        (WEBVTT, 0, 3600, 900),   # back: two overlapping cues
        (MATROSKA, 0, 500, 3500),
        (MATROSKA, 1, 3600, 2500),
    ]

    def test_a_cue_spanning_the_target_is_on_after_the_seek(self):
        for name, track, start, target in self.CASES:
            with case(self, name=name, track=track, target=target):
                cues = reference(name)[track]
                player = self.open(name, track)
                while player.media_time < start * 10 ** 6:
                    self.frame(player)
                player.seek(target * 10 ** 6)
                self.assertTrue(wait_for(lambda: player.state == State.PLAYING))
                self.frame(player)
                self.assertTrue(active(cues, player.media_time))
                self.play_and_compare(player, cues, 60)
                self.player = player = None


class LoopTest(SubtitleTestCase):
    def test_each_pass_shows_the_cues_offset_like_the_pictures(self):
        for name, track in ((WEBVTT, 0), (MATROSKA, 1)):
            with case(self, name=name):
                cues = reference(name)[track]
                duration = DURATION[name]
                player = self.open(name, track, looped=True)
                frames = 3 * duration // ENGINE_FRAME - 2  # three passes
                seen = self.play_and_compare(player, cues, frames,
                                             lambda time: time // duration * duration)
                self.assertEqual(len(seen), 3 * len(cues))
                self.assertEqual(player.loop_count, 2)
                self.player = player = None

    def test_with_a_loop_start_a_later_pass_shows_the_cues_from_there_on(self):
        # Pass k >= 1 plays file time L on at media time k (D - L) + t: a cue
        # that ends by L is not on in it, one that lasts past L starts with
        # the pass, and none shows early, during the pass before.
        cues = reference(WEBVTT)[0]
        duration, start = DURATION[WEBVTT], 2 * SECOND
        after = [dict(cue, start=max(cue["start"], start)) for cue in cues if cue["end"] > start]
        player = self.make(vesk.FileStream(media(WEBVTT)), None, 0, True)
        player.loop_start = start
        self.assertTrue(wait_for(lambda: player.state >= State.PLAYING))
        for _ in range(3 * duration // ENGINE_FRAME):
            self.frame(player)
            time = player.media_time
            if time < duration:
                expected = active(cues, time)
            else:
                passes = 1 + (time - duration) // (duration - start)
                expected = active(after, time, passes * (duration - start))
            self.assertEqual(player.subtitles, expected, "at %d ns" % time)
        self.assertGreaterEqual(player.loop_count, 3)

    def test_a_seek_in_a_later_pass_reads_back_the_cue_on(self):
        cues = reference(WEBVTT)[0]
        duration = DURATION[WEBVTT]
        player = self.open(WEBVTT, 0, looped=True)
        while player.media_time < duration + SECOND:
            self.frame(player)
        player.seek(duration + 3500 * 10 ** 6)  # the replayed pass: "span" is on
        self.assertTrue(wait_for(lambda: player.state == State.PLAYING))
        self.frame(player)
        self.assertEqual([c["id"] for c in player.subtitles], [as_text("span")])
        self.play_and_compare(player, cues, 60, lambda time: time // duration * duration)


class SubtitleStreamTest(SubtitleTestCase):
    def test_a_switch_while_playing_shows_the_cues_on_within_half_a_second(self):
        tracks = reference(WEBVTT)
        player = self.open(WEBVTT, 0)
        while player.media_time < 1000 * 10 ** 6:
            self.frame(player)
        for track in (1, 0, -1, 2):
            player.subtitle_stream = track
            self.assertEqual(player.subtitle_stream, track)
            cues = tracks[track] if track >= 0 else []
            for _ in range(30):  # half a second of engine time
                self.frame(player)
                if player.subtitles == active(cues, player.media_time):
                    break
            self.assertEqual(player.subtitles, active(cues, player.media_time), track)
            if track == 1:  # "Bonjour" began before the switch
                self.assertEqual([c["text"] for c in player.subtitles], [as_text("Bonjour")])

    def test_an_index_naming_no_subtitle_track_raises_index_error(self):
        player = self.open(WEBVTT, 1)
        for index in (3, 100, -2):
            with case(self, index=index):
                self.assertRaises(IndexError, setattr, player, "subtitle_stream", index)
                self.assertEqual(player.subtitle_stream, 1)
        video_only = self.open("video_only.webm", -1)
        self.assertRaises(IndexError, setattr, video_only, "subtitle_stream", 0)
        self.assertEqual(video_only.subtitle_stream, -1)

    def test_before_the_metadata_the_choice_is_kept_and_resolved_as_the_audio_track(self):
        stream = vesk.DownloadStream()
        player = self.make(stream, None, 0, False)
        self.assertEqual(player.subtitle_stream, 0)
        player.subtitle_stream = 7
        self.assertEqual(player.subtitle_stream, 7)
        self.assertRaises(IndexError, setattr, player, "subtitle_stream", -2)
        stream.feed(media_bytes(WEBVTT))
        stream.finish()
        self.assertTrue(wait_for(lambda: self.info_ready(player)))
        self.assertEqual(player.subtitle_stream, 0)  # past the last: the first

    def test_get_tracks_lists_webvtt_of_any_track_type_as_subtitles(self):
        player = self.open(WEBVTT, 0)
        subtitles = [(t["index"], t["codec"], t["language"])
                     for t in player.get_tracks() if t["type"] == "subtitle"]
        self.assertEqual(subtitles, [(0, "D_WEBVTT/SUBTITLES", "eng"),
                                     (1, "D_WEBVTT/SUBTITLES", "fra"),
                                     (2, "D_WEBVTT/DESCRIPTIONS", "eng")])
