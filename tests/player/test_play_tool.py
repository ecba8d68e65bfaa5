"""The command-line player (tools/player/play.py) in --fast mode on the
fixtures: the pictures it writes are the pictures due at their media times
(their BGRA pixels and average colours against ffmpeg's decode, converted by
tests/media/bgra_reference.py), the WAV is ffmpeg's audio decode, loop,
seek, pause and download options behave, the sound goes where --audio-out
says, and errors end it with the message."""
import array
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

import _videoplayer
import pavilo

HERE = os.path.dirname(os.path.abspath(__file__))
PLAY = os.path.join(HERE, "..", "..", "tools", "player", "play.py")
sys.path.insert(0, os.path.dirname(PLAY))
sys.path.insert(0, os.path.join(HERE, "..", "script"))
import images  # noqa: E402
from script_support import (collect_players, expected_pictures, fixture_player,  # noqa: E402
                            media, wait_for)

MS = 10 ** 6
SECOND = 10 ** 9
# The player takes the picture due by the middle of the engine frame: half the
# tool's frame interval (60 frames a second) after the media time.
LOOKAHEAD = int(round(SECOND / 60.0)) // 2
State = _videoplayer.State
STATE_NAMES = [n for n in dir(State) if n.isupper()]


def reference_pcm(name):
    """(channels, frames, step, every step-th frame's samples) of ffmpeg's decode."""
    with open(media(os.path.join("expected", name.replace(".webm", ".pcm.txt")))) as f:
        channels, frames, step = (int(v) for v in f.readline().split())
        rows = [[int(v) for v in line.split()] for line in f]
    return channels, frames, step, rows


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    riff, _, wave, fmt, _, kind, channels, rate, _, _, bits, tag, size = struct.unpack(
        "<4sI4s4sIHHIIHH4sI", data[:44])
    assert (riff, wave, fmt, tag, kind, bits) == (b"RIFF", b"WAVE", b"fmt ", b"data", 1, 16)
    pcm = array.array("h", data[44:44 + size])
    return channels, rate, pcm


def last_at_or_before(times, t):
    index = None
    for i, start in enumerate(times):
        if start <= t:
            index = i
    return index


def media_duration(name):
    """The player's duration of the fixture, read from its metadata."""
    player = fixture_player(name)
    assert wait_for(lambda: player.state >= State.INITIAL_BUFFERING), player.state
    assert player.state != State.DONE
    duration = player.duration
    player = None
    assert collect_players()
    return duration


class PlayToolTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="play_tool_")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def play(self, *args, **kwargs):
        """Runs the tool; returns (exit code, stdout, stderr)."""
        command = [sys.executable, PLAY] + list(args)
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = process.communicate()
        out, err = out.decode("utf-8"), err.decode("utf-8")
        if kwargs.get("check", True):
            self.assertEqual(process.returncode, 0, err)
        return process.returncode, out, err

    def frames(self, directory):
        """(media time ns, (width, height), BGRA bytes, average colour) of
        each written picture, in order, from its PNG and the frames.txt the
        player wrote beside them."""
        with open(os.path.join(directory, "frames.txt")) as f:
            index = [line.split() for line in f]
        names = sorted(n for n in os.listdir(directory) if n != "frames.txt")
        self.assertEqual(names, [row[0] for row in index])
        found = []
        for row in index:
            match = re.match(r"frame_(\d+)_(\d+)us\.png$", row[0])
            self.assertTrue(match, row[0])
            media_ns = int(row[1])
            self.assertEqual(media_ns // 1000, int(match.group(2)))
            width, height, channels, rgba = images.read_png(os.path.join(directory, row[0]))
            self.assertEqual(channels, 4)
            found.append((media_ns, (width, height), bytes(images.bgra_to_rgba(rgba)),
                          tuple(float(v) for v in row[2:6])))
        return found

    def assertShowsDue(self, name, frames, offset=0):
        """Each frame is, pixel for pixel and in its average colour, ffmpeg's
        decode of the picture at or before the middle of its engine frame
        (its media time plus LOOKAHEAD, less `offset`), converted
        independently of the module; returns the pictures' indexes."""
        expected = expected_pictures(name)
        times = [t for t, _, _, _ in expected]
        shown = []
        for media_ns, size, bgra, average in frames:
            index = last_at_or_before(times, media_ns + LOOKAHEAD - offset)
            self.assertIsNotNone(index, media_ns)
            _, expected_size, crc, means = expected[index]
            what = "%s: picture %d at %d ns" % (name, index, media_ns)
            self.assertEqual(size, expected_size, what)
            self.assertEqual("%08x" % (zlib.crc32(bgra) & 0xffffffff), crc, what)
            for got, want in zip(average, means):
                self.assertAlmostEqual(got, want, places=6, msg=what)
            shown.append(index)
        return shown

    def test_frames_are_the_pictures_due_and_the_sheet_shows_them(self):
        frames_dir = os.path.join(self.dir, "frames")
        sheet = os.path.join(self.dir, "sheet.png")
        self.play(media("vp9_alpha.webm"), "--fast", "--sink", "none", "--frames", frames_dir,
                  "--contact-sheet", sheet)
        frames = self.frames(frames_dir)
        shown = self.assertShowsDue("vp9_alpha.webm", frames)
        # Every picture once, in order, the last one included.
        self.assertEqual(shown, list(range(30)))
        # 4 x 3 cells of 96 x 64 with a label row, 4 pixels apart.
        width, height, channels, pixels = images.read_png(sheet)
        self.assertEqual((width, height, channels), (4 * 100 + 4, 3 * (64 + 14 + 4) + 4, 3))
        # The first cell is picture 0 over the checkerboard.
        _, _, cell = images._cell_pixels(96, 64, frames[0][2], 1, 8)
        first_row = pixels[(4 * width + 4) * 3:(4 * width + 4 + 96) * 3]
        self.assertEqual(first_row, bytes(cell[:96 * 3]))

    def test_fast_writes_each_picture_at_the_engine_frame_it_falls_due(self):
        """Under --fast every engine frame waits for the pipeline
        (wait_until_ready), so the pictures written are the real-time ones:
        each picture, in order, none left out, written by the first engine
        frame (every 1/60 s from the start of playback, on the player's
        clock or on the sound's) by whose middle it is due; with sound the
        audio clock keeps to the engine time within a sample."""
        frame_ns = int(round(SECOND / 60.0))
        for name, sink, tolerance in (("vp9_alpha.webm", "none", 1000),
                                      ("vp9_60fps.webm", "none", 1000),
                                      ("vp9_vorbis_48k.webm", "waveout", MS // 10)):
            frames_dir = os.path.join(self.dir, name)
            self.play(media(name), "--fast", "--sink", sink, "--frames", frames_dir)
            frames = self.frames(frames_dir)
            shown = self.assertShowsDue(name, frames)
            times = [t for t, _, _, _ in expected_pictures(name)]
            due = []  # (picture, media time of the engine frame that first shows it)
            frame = 0
            while not due or due[-1][0] < len(times) - 1:
                index = last_at_or_before(times, frame * frame_ns + LOOKAHEAD) or 0
                if not due or due[-1][0] != index:
                    due.append((index, frame * frame_ns))
                frame += 1
            self.assertEqual(shown, [index for index, _ in due], name)
            for (media_ns, _, _, _), (index, at) in zip(frames, due):
                self.assertAlmostEqual(media_ns, at, delta=tolerance,
                                       msg="%s: picture %d" % (name, index))

    def test_frames_of_vp8_alpha_4_4_4_and_odd_sizes(self):
        for name in ("vp8_alpha.webm", "vp9_444.webm", "odd_161x121_vp9.webm"):
            frames_dir = os.path.join(self.dir, name)
            self.play(media(name), "--fast", "--sink", "none", "--frames", frames_dir)
            self.assertEqual(self.assertShowsDue(name, self.frames(frames_dir)), list(range(30)),
                             name)

    def test_frames_of_every_chroma_layout_and_bit_depth(self):
        for name in ("vp9_422.webm", "vp9_440.webm", "vp9_420_10bit.webm",
                     "vp9_444_12bit.webm"):
            frames_dir = os.path.join(self.dir, name)
            self.play(media(name), "--fast", "--sink", "none", "--frames", frames_dir)
            self.assertEqual(self.assertShowsDue(name, self.frames(frames_dir)), list(range(9)),
                             name)

    def test_frames_of_av1_in_every_chroma_layout_and_bit_depth(self):
        for name, count in (("av1_opus.webm", 30), ("av1_444.webm", 9),
                            ("av1_420_10bit.webm", 9), ("av1_422_12bit.webm", 9),
                            ("av1_mono.webm", 9)):
            frames_dir = os.path.join(self.dir, name)
            self.play(media(name), "--fast", "--sink", "none", "--frames", frames_dir)
            self.assertEqual(self.assertShowsDue(name, self.frames(frames_dir)),
                             list(range(count)), name)

    def test_the_wav_is_the_decoded_audio(self):
        channels, frames, step, rows = reference_pcm("vp9_vorbis_48k.webm")
        for sink, tolerance in (("waveout", 1), ("audio2", 2)):
            wav = os.path.join(self.dir, sink + ".wav")
            self.play(media("vp9_vorbis_48k.webm"), "--fast", "--sink", sink, "--wav", wav)
            got_channels, rate, pcm = read_wav(wav)
            self.assertEqual((got_channels, rate), (channels, 48000))
            self.assertAlmostEqual(len(pcm) // channels, frames, delta=1024)
            worst = max(abs(pcm[k * step * channels + c] - row[c])
                        for k, row in enumerate(rows) if (k * step + 1) * channels <= len(pcm)
                        for c in range(channels))
            self.assertLessEqual(worst, tolerance, sink)

    def test_loop_plays_the_pictures_again_until_the_duration(self):
        frames_dir = os.path.join(self.dir, "frames")
        _, out, _ = self.play(media("vp9_alpha.webm"), "--fast", "--sink", "none", "--loop",
                              "--duration", "3.5", "--frames", frames_dir)
        duration = media_duration("vp9_alpha.webm")
        frames = self.frames(frames_dir)
        first = [f for f in frames if f[0] < duration]
        second = [f for f in frames if f[0] >= duration]
        self.assertEqual(self.assertShowsDue("vp9_alpha.webm", first), list(range(30)))
        again = self.assertShowsDue("vp9_alpha.webm", second, offset=duration)
        self.assertEqual(again[:20], list(range(20)))
        self.assertGreaterEqual(frames[-1][0], 3.5 * SECOND - 100 * MS)
        self.assertIn("PLAYING at", out.splitlines()[-1])

    def test_loop_start_plays_each_pass_after_the_first_from_there(self):
        frames_dir = os.path.join(self.dir, "frames")
        _, out, _ = self.play(media("vp9_alpha.webm"), "--fast", "--sink", "none", "--loop",
                              "--loop-start", "1.2", "--duration", "4.5", "--frames", frames_dir)
        duration = media_duration("vp9_alpha.webm")
        length = duration - 1200 * MS
        frames = self.frames(frames_dir)
        first = [f for f in frames if f[0] < duration]
        self.assertEqual(self.assertShowsDue("vp9_alpha.webm", first), list(range(30)))
        # Pass k from 1 on shows the file from 1.2 s (picture 18) on, k(D - L) later.
        for k in (1, 2):
            later = [f for f in frames
                     if duration + (k - 1) * length <= f[0] < duration + k * length]
            shown = self.assertShowsDue("vp9_alpha.webm", later, offset=k * length)
            self.assertEqual(shown, list(range(18, 30)), k)
        self.assertIn("PLAYING at", out.splitlines()[-1])

    def test_seek_at_the_start_and_after_a_delay(self):
        for option, before in (("1.0", 0), ("1.0@0.5", 0.5)):
            frames_dir = os.path.join(self.dir, "frames" + option)
            self.play(media("vp9_alpha.webm"), "--fast", "--sink", "none", "--seek", option,
                      "--frames", frames_dir)
            frames = self.frames(frames_dir)
            times = [f[0] for f in frames]
            early = [t for t in times if t < SECOND]
            # Up to the seek, pictures from the start; then none before the target.
            self.assertLessEqual(max(early or [0]), before * SECOND + 70 * MS, option)
            self.assertEqual(early, sorted(early))
            later = [f for f in frames if f[0] >= SECOND]
            self.assertEqual(times, sorted(early) + [f[0] for f in later])
            # Pictures decoded before the seek may still come until the
            # decoder meets the flush; from 200 ms on, only the due ones.
            settled = [f for f in later if f[0] >= SECOND + 200 * MS]
            self.assertEqual(self.assertShowsDue("vp9_alpha.webm", settled), list(range(18, 30)))

    def test_play_from_after_done_replays_once(self):
        # The delay lies past the end: the whole clip, then once again from 1 s.
        frames_dir = os.path.join(self.dir, "frames")
        _, out, _ = self.play(media("vp9_alpha.webm"), "--fast", "--sink", "none",
                              "--play-from", "1.0@5", "--frames", frames_dir)
        frames = self.frames(frames_dir)
        self.assertEqual(self.assertShowsDue("vp9_alpha.webm", frames[:30]), list(range(30)))
        self.assertEqual(self.assertShowsDue("vp9_alpha.webm", frames[30:]), list(range(15, 30)))
        self.assertIn("seek done at 1.000 s", out)
        self.assertIn("DONE at", out.splitlines()[-1])

    def test_switch_audio_sets_the_track_at_the_media_time(self):
        _, out, _ = self.play(media("switch_tracks.webm"), "--fast", "--audio-out", "virtual",
                              "--switch-audio", "1@1.0")
        switched = [line for line in out.splitlines() if "audio track 1" in line]
        self.assertEqual(len(switched), 1, out)
        self.assertTrue(re.search(r"audio track 1 from 1\.0[0-9]{2} s", switched[0]), switched)
        self.assertIn("DONE at", out.splitlines()[-1])
        _, out, _ = self.play(media("switch_tracks.webm"), "--fast", "--audio-out", "virtual",
                              "--switch-audio", "5@0.5")
        self.assertIn("audio track 5 not switched to at 0.5", out)
        self.assertIn("DONE at", out.splitlines()[-1])

    def test_fast_seek_lands_on_the_key_frame(self):
        # av1_opus.webm has key frames at 0 and 1007 ms.
        name = "av1_opus.webm"
        frames_dir = os.path.join(self.dir, "frames")
        _, out, _ = self.play(media(name), "--fast", "--sink", "none", "--play-from", "1.34@0.2",
                              "--fast-seek", "--frames", frames_dir)
        frames = self.frames(frames_dir)
        times = [f[0] for f in frames]
        landing = times.index(1007 * MS)
        key = [t for t, _, _, _ in expected_pictures(name)].index(1007 * MS)
        shown = self.assertShowsDue(name, frames[landing:])
        self.assertEqual(shown, list(range(key, key + len(shown))))
        self.assertGreater(len(shown), 10)
        self.assertIn("seek done at 1.007 s", out)

    def test_the_summary_counts_superseded_and_late_pictures(self):
        """60 pictures a second: on 60 engine frames a second none is dropped;
        on 30 every second one is superseded before it was shown. The counts
        are the player's statistics."""
        summary = re.compile(r"DONE at [\d.]+ s: (\d+) pictures shown, (\d+) dropped "
                             r"\((\d+) superseded, (\d+) late\), 0 bufferings$")
        for fps, superseded in (("60", 0), ("30", 60)):
            _, out, _ = self.play(media("vp9_60fps.webm"), "--fast", "--sink", "none",
                                  "--fps", fps)
            match = summary.match(out.splitlines()[-1])
            self.assertTrue(match, out.splitlines()[-1])
            shown, dropped, got_superseded, late = (int(v) for v in match.groups())
            self.assertEqual((dropped, late), (got_superseded, 0), fps)
            self.assertAlmostEqual(got_superseded, superseded, delta=1, msg=fps)
            # The first picture may come before the script made the texture.
            self.assertIn(shown + got_superseded, (119, 120), fps)
            status = [line for line in out.splitlines() if line.startswith("PLAYING ")]
            self.assertTrue(status and "  superseded " in status[-1] and "  late " in status[-1])

    def test_the_progress_line_shows_the_picture_time(self):
        line = re.compile(r"(\w+) +([\d.]+) / +[\d.]+ s  picture +([\d.]+|-) s  downloaded ")
        _, out, _ = self.play(media("vp9_60fps.webm"), "--fast", "--sink", "none")
        rows = [line.match(text) for text in out.splitlines() if " picture " in text]
        self.assertTrue(rows and all(rows), out)
        rows = [row.groups() for row in rows]
        self.assertEqual(rows[0][2], "-")  # before the first picture
        times = [(float(media_s), float(picture_s)) for state, media_s, picture_s in rows
                 if state == "PLAYING"]
        self.assertTrue(times)
        for media_s, picture_s in times:
            # The picture due by the middle of the frame: at most half a
            # frame ahead of the media time, and no older than a frame.
            self.assertLessEqual(picture_s, media_s + 0.009)
            self.assertGreater(picture_s, media_s - 0.017)

    def test_pause_at_holds_the_picture_and_the_time(self):
        _, out, _ = self.play(media("vp9_alpha.webm"), "--fast", "--sink", "none",
                              "--pause-at", "0.5@1", "--frames", self.dir)
        frames = self.frames(self.dir)
        times = [f[0] for f in frames]
        self.assertEqual(times, sorted(set(times)))
        self.assertIn("paused at 0.500 s", out)
        self.assertIn("resumed at 0.500 s", out)
        self.assertIn("DONE at", out.splitlines()[-1])

    def test_a_slow_download_buffers_and_still_ends(self):
        _, out, _ = self.play(media("audio_only_64s.webm"), "--fast", "--fps", "5",
                              "--download-rate", "400")
        lines = out.splitlines()
        self.assertEqual(lines[0], "wave output: virtual device")
        states = [line.split()[0] for line in lines[1:]]
        self.assertEqual(states[-1], "DONE")
        changes = [s for i, s in enumerate(states) if i == 0 or states[i - 1] != s]
        self.assertEqual(changes[:5], ["PARSING_METADATA", "INITIAL_BUFFERING", "PLAYING",
                                       "BUFFERING", "FINISHING_BUFFERING"])
        self.assertEqual(changes[-2:], ["PLAYING", "DONE"])

    def alsa_config(self, text):
        path = os.path.join(self.dir, "asound.conf")
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_the_sound_plays_through_alsa_and_the_line_says_so(self):
        raw, wav = os.path.join(self.dir, "alsa.raw"), os.path.join(self.dir, "played.wav")
        config = self.alsa_config(
            'pcm.vp_test_out { type file slave.pcm { type null } file "%s" format raw }' % raw)
        # The bundled sample, at 15 engine frames per second to keep it short.
        _, out, _ = self.play("--fast", "--fps", "15", "--audio-out", "alsa", "--alsa-device",
                              "vp_test_out", "--alsa-config", config, "--wav", wav)
        lines = out.splitlines()
        self.assertEqual(lines[0], 'wave output: ALSA device "vp_test_out"')
        self.assertIn("DONE at", lines[-1])
        channels, rate, pcm = read_wav(wav)
        self.assertEqual((channels, rate), (2, 48000))
        self.assertGreater(len(pcm), 2 * 48000 * 9)
        with open(raw, "rb") as f:
            written = array.array("h", f.read())
        # ALSA gets what the device played, one device update (here one
        # engine frame) later, so the stop at the end may cut that off.
        self.assertEqual(written, pcm[:len(written)])
        self.assertGreaterEqual(len(written), len(pcm) - 2 * 48000 // 15)

    def test_the_host_channel_plays_through_alsa_too(self):
        raw, wav = os.path.join(self.dir, "alsa.raw"), os.path.join(self.dir, "played.wav")
        config = self.alsa_config(
            'pcm.vp_test_out { type file slave.pcm { type null } file "%s" format raw }' % raw)
        _, out, _ = self.play(media("vp9_vorbis_48k.webm"), "--fast", "--sink", "audio2",
                              "--audio-out", "alsa", "--alsa-device", "vp_test_out",
                              "--alsa-config", config, "--wav", wav)
        self.assertEqual(out.splitlines()[0], 'wave output: ALSA device "vp_test_out"')
        self.assertIn("DONE at", out.splitlines()[-1])
        _, _, pcm = read_wav(wav)
        self.assertGreater(len(pcm), 2 * 48000 * 19 // 10)
        with open(raw, "rb") as f:
            written = array.array("h", f.read())
        # The host channels' output is closed at the end after the last
        # update, so it holds all that the channel played.
        self.assertEqual(written, pcm)

    def test_without_the_alsa_device(self):
        config = self.alsa_config("pcm.other { type null }")
        missing = ("--alsa-device", "vp_no_such_device", "--alsa-config", config)
        why = 'ALSA device "vp_no_such_device" did not open: snd_pcm_open: '
        # Asked for, it is an error before playback starts...
        code, out, err = self.play(media("vp8_vorbis.webm"), "--fast", "--audio-out", "alsa",
                                   *missing, check=False)
        self.assertEqual((code, out), (1, ""))
        self.assertTrue(err.startswith("play: --audio-out alsa: " + why), err)
        # ...chosen automatically (in real time), the virtual device plays.
        _, out, _ = self.play(media("vp8_vorbis.webm"), "--duration", "0.2", *missing)
        self.assertTrue(out.startswith("wave output: virtual device (" + why), out)
        self.assertIn("PLAYING at", out.splitlines()[-1])
        # Under --fast the automatic choice is the virtual device.
        _, out, _ = self.play(media("vp8_vorbis.webm"), "--fast", "--duration", "0.2")
        self.assertEqual(out.splitlines()[0], "wave output: virtual device")

    def test_a_line_says_what_plays_and_why_a_track_is_silent(self):
        dot = u" \u00b7 "
        cases = [
            ("labelled_tracks.webm", ["--audio-track", "1"],
             u"video: VP8 32x32" + dot + u"audio: Opus 48000 Hz 2 ch (track 1 of 2, fra)"),
            ("labelled_tracks.webm", ["--sink", "none"],
             u"video: VP8 32x32" + dot +
             u"audio: Vorbis 44100 Hz 1 ch (track 0 of 2, eng), silent: sink none"),
            # No track 5: the player plays the first.
            ("two_audio_tracks.webm", ["--audio-track", "5", "--sink", "audio2"],
             u"video: VP8 96x64" + dot + u"audio: Vorbis 44100 Hz 1 ch (track 0 of 2)"),
            ("vp8_alpha.webm", [],
             u"video: VP8 96x64 with alpha" + dot + u"audio: none (no audio track)"),
            ("audio_only.webm", [],
             u"video: none (no video track)" + dot + u"audio: Vorbis 44100 Hz 1 ch (track 0 of 1)"),
            ("unknown_audio_codec.webm", [],
             u"video: VP8 96x64" + dot +
             u"audio: A_XOPS 48000 Hz 1 ch (track 0 of 1), silent: codec not supported"),
        ]
        for name, options, line in cases:
            _, out, err = self.play(media(name), "--fast", "--duration", "0.2", *options)
            self.assertEqual(err.splitlines(), [line], name)
            # It comes before the first progress line (standard output holds
            # the progress log alone).
            self.assertTrue(out.splitlines()[1].split()[0] in STATE_NAMES, out)
        # From a download, as soon as the headers have arrived.
        _, _, err = self.play(media("vp8_vorbis.webm"), "--fast", "--download-rate", "100000",
                              "--duration", "0.2")
        self.assertEqual(err.splitlines(),
                         [u"video: VP8 96x64" + dot + u"audio: Vorbis 44100 Hz 1 ch (track 0 of 1)"])

    def test_list_tracks_prints_the_tracks_and_exits(self):
        _, out, err = self.play(media("labelled_tracks.webm"), "--list-tracks")
        self.assertEqual(out.splitlines(), [
            u'0: video 0: VP8 32x32, "Picture"',
            u'1: audio 0: Vorbis 44100 Hz 1 ch, eng, "Main mix", default',
            u'2: audio 1: Opus 48000 Hz 2 ch, fra, "Commentaire du r\u00e9alisateur"'])
        self.assertEqual(err, "")
        _, out, _ = self.play(media("with_subtitles.webm"), "--list-tracks")
        self.assertEqual(out.splitlines(), ["0: video 0: VP8 96x64",
                                            "1: audio 0: Vorbis 44100 Hz 1 ch",
                                            "2: subtitle 0: D_WEBVTT/SUBTITLES"])
        bad = os.path.join(self.dir, "bad.webm")
        with open(bad, "wb") as f:
            f.write(b"this is no webm file" * 10)
        code, out, err = self.play(bad, "--list-tracks", check=False)
        self.assertEqual((code, out), (1, ""))
        self.assertEqual(err.strip(), "play: video stream is invalid (could not read metadata)")

    def test_subtitles_prints_each_cue_as_it_comes_on(self):
        # (options, the cues printed): French (a cue without BlockDuration,
        # an empty one); plain text with a CRLF line break; after a seek
        # into a cue, that cue; -1 prints none.
        cases = [
            (["--subtitle-track", "1"], [u"subtitle 0.307-1.507 s: Bonjour",
                                         u"subtitle 1.507-2.007 s: ",
                                         u"subtitle 2.507-3.507 s: Au revoir"]),
            (["--subtitle-track", "1", "--seek", "3@0.5"], [u"subtitle 0.307-1.507 s: Bonjour",
                                                          u"subtitle 2.507-3.507 s: Au revoir"]),
            (["--subtitle-track", "-1"], []),
            (["--subtitle-track", "9"],  # past the last: the first (English)
             [u"subtitle 0.207-1.407 s: <b>Hello</b> there,\\nsecond line",
              u"subtitle 0.807-2.007 s: Overlapping <i>cue</i>",
              u"subtitle 1.507-1.607 s: \u00dcn\u00efc\u00f6d\u00e9 \u2014 \u65e5\u672c\u8a9e "
              u"\u2713",
              u"subtitle 2.407-3.807 s: Spans the seek target at 3.0 s",
              u"subtitle 3.907-4.007 s: last cue"]),
        ]
        for options, cues in cases:
            _, _, err = self.play(media("subtitles_webvtt.webm"), "--fast", "--sink", "none",
                                  "--subtitles", *options)
            self.assertEqual([line for line in err.splitlines() if line.startswith("subtitle")],
                             cues, options)
        _, _, err = self.play(media("subtitles_matroska.webm"), "--fast", "--subtitles",
                              "--subtitle-track", "1")
        self.assertEqual(err.splitlines()[1:], [u"subtitle 0.500-1.500 s: Plain <b>text</b> line",
                                                u"subtitle 2.000-3.200 s: Zweite Zeile\\nmit Umbruch"])
        _, _, err = self.play(media("subtitles_matroska.webm"), "--fast", "--subtitles")
        self.assertIn(u"subtitle 1.500-1.600 s: \u00dcn\u00efc\u00f6d\u00e9 \u2014 "
                      u"\u65e5\u672c\u8a9e \u2713", err.splitlines())
        self.assertIn(u"subtitle 0.200-1.400 s: <b>Hello</b> there,\\nsecond line",
                      err.splitlines())
        # A file without subtitle tracks plays as without the options.
        _, _, err = self.play(media("video_only.webm"), "--fast", "--subtitles",
                              "--subtitle-track", "1")
        self.assertEqual(err.splitlines(), [u"video: VP8 96x64 \u00b7 "
                                            u"audio: none (no audio track)"])
        code, _, err = self.play(media("subtitles_webvtt.webm"), "--subtitle-track", "-2",
                                 check=False)
        self.assertEqual(code, 2)
        self.assertIn("--subtitle-track must be -1 or above", err)

    def test_list_tracks_shows_the_subtitle_tracks_and_their_languages(self):
        _, out, _ = self.play(media("subtitles_webvtt.webm"), "--list-tracks")
        self.assertEqual(out.splitlines()[2:], ["2: subtitle 0: D_WEBVTT/SUBTITLES, eng",
                                                "3: subtitle 1: D_WEBVTT/SUBTITLES, fra",
                                                "4: subtitle 2: D_WEBVTT/DESCRIPTIONS, eng"])

    def test_an_invalid_stream_ends_with_the_players_message(self):
        bad = os.path.join(self.dir, "bad.webm")
        with open(bad, "wb") as f:
            f.write(b"this is no webm file" * 10)
        code, _, err = self.play(bad, "--fast", check=False)
        self.assertEqual(code, 1)
        self.assertEqual(err.strip(), "play: video stream is invalid (could not read metadata)")


if __name__ == "__main__":
    unittest.main()
