"""The command-line player: plays a WebM file through the script modules
(`_videoplayer`, `vesk`, `pavilo`, `audio2`) exactly as a host script does,
one engine frame per tick, and optionally writes what it showed and played.
Runs under Python 2.7 and Python 3; ./play.sh sets up the module path."""
from __future__ import division, print_function

import argparse
import array
import os
import signal
import struct
import sys
import time

import _videoplayer
import audio2
import pavilo
import vesk

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import images  # noqa: E402

SECOND = 10 ** 9
State = _videoplayer.State
STATE_NAMES = dict((getattr(State, n), n) for n in dir(State)
                   if n.isupper() and isinstance(getattr(State, n), int))
SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sample", "sample.webm")
CONTACT_CELLS = 12


def seconds_at(text):
    """'S' or 'S@D' -> (S, D or None), both in seconds."""
    value, _, after = text.partition("@")
    try:
        return float(value), (float(after) if after else None)
    except ValueError:
        raise argparse.ArgumentTypeError("expected SECONDS or SECONDS@SECONDS, got %r" % text)


def track_at(text):
    """'N@S' -> (N, S): an audio track and a media time in seconds."""
    track, _, at = text.partition("@")
    try:
        return int(track), float(at)
    except ValueError:
        raise argparse.ArgumentTypeError("expected TRACK@SECONDS, got %r" % text)


def parse_args(argv):
    p = argparse.ArgumentParser(
        prog="play.sh", description="Plays a WebM file (default: the bundled sample).")
    p.add_argument("file", nargs="?", default=SAMPLE, help="the WebM file")
    p.add_argument("--sink", choices=("waveout", "audio2", "none"), default="waveout",
                   help="audio output: the wave-output device (default), the host audio "
                        "engine's channel 0, or none")
    p.add_argument("--audio-out", choices=("auto", "alsa", "virtual"), default="auto",
                   help="where the sound plays: an ALSA device when it opens, else the "
                        "virtual device (auto, the default; with --fast: virtual), the ALSA "
                        "device or nothing else (alsa), or the virtual device only (virtual)")
    p.add_argument("--alsa-device", default="default", metavar="NAME",
                   help="the ALSA device (default: \"default\")")
    p.add_argument("--alsa-config", metavar="FILE",
                   help="an ALSA configuration file that defines the device, used instead "
                        "of the system's")
    p.add_argument("--audio-track", type=int, default=0, metavar="N",
                   help="0-based index of the audio track among the audio tracks")
    p.add_argument("--subtitles", action="store_true",
                   help="print each subtitle cue as it comes on (on standard error)")
    p.add_argument("--subtitle-track", type=int, metavar="N",
                   help="0-based index among the subtitle tracks (default 0; -1 none)")
    p.add_argument("--loop", action="store_true", help="play endlessly (see --duration)")
    p.add_argument("--loop-start", type=float, metavar="SECONDS",
                   help="with --loop: every pass after the first starts at SECONDS (loop_start)")
    p.add_argument("--seek", type=seconds_at, metavar="SECONDS[@DELAY]",
                   help="seek to SECONDS once playing starts, or DELAY engine seconds later")
    p.add_argument("--play-from", type=seconds_at, metavar="SECONDS[@DELAY]",
                   help="play from SECONDS (play_from) once playing starts, or DELAY engine "
                        "seconds later; when playback is done before, from there once again")
    p.add_argument("--fast-seek", action="store_true",
                   help="--seek and --play-from land on the key frame at or before the time")
    p.add_argument("--switch-audio", type=track_at, metavar="N@SECONDS",
                   help="switch to audio track N (audio_stream) once the media time reaches "
                   "SECONDS")
    p.add_argument("--pause-at", type=seconds_at, metavar="SECONDS[@HOLD]",
                   help="pause at media time SECONDS for HOLD engine seconds (default 2)")
    p.add_argument("--download-rate", type=float, metavar="BYTES_PER_S",
                   help="feed the file through a download stream at this rate")
    p.add_argument("--fps", type=float, default=60.0, help="engine frames per second (60)")
    p.add_argument("--fast", action="store_true",
                   help="manual clock, one engine frame per tick: as fast as the decoders allow")
    p.add_argument("--frames", metavar="DIR", help="write a PNG of every picture shown")
    p.add_argument("--contact-sheet", metavar="FILE.png",
                   help="write a grid of %d evenly spaced pictures with their times"
                        % CONTACT_CELLS)
    p.add_argument("--wav", metavar="FILE.wav", help="write the audio that was played")
    p.add_argument("--duration", type=float, metavar="SECONDS",
                   help="stop once the media time reaches SECONDS")
    p.add_argument("--list-tracks", action="store_true",
                   help="print the file's tracks and exit")
    args = p.parse_args(argv)
    if args.fps <= 0:
        p.error("--fps must be above 0")
    if args.audio_track < 0:
        p.error("--audio-track must be 0 or above")
    if args.subtitle_track is not None and args.subtitle_track < -1:
        p.error("--subtitle-track must be -1 or above")
    if args.download_rate is not None and args.download_rate <= 0:
        p.error("--download-rate must be above 0")
    if not os.path.isfile(args.file):
        p.error("no such file: %s" % args.file)
    if args.alsa_config is not None:
        try:
            with open(args.alsa_config) as f:
                args.alsa_config_text = f.read()
        except (IOError, OSError) as error:
            p.error("cannot read --alsa-config: %s" % error)
    else:
        args.alsa_config_text = ""
    return args


def choose_audio_out(args, status):
    """Chooses where the sound plays and says which; False (with the
    message on standard error) when the ALSA device asked for did not open.
    Under --fast the engine time runs faster than real time, so the
    automatic choice is the virtual device there."""
    if args.sink == "none":
        return True
    wanted = "virtual" if args.audio_out == "auto" and args.fast else args.audio_out
    _, ok, line = vesk.choose_wave_out_backend(wanted, args.alsa_device, args.alsa_config_text)
    if not ok:
        reason = line.partition("(")[2].rstrip(")")
        print("play: --audio-out alsa: %s" % reason, file=sys.stderr)
        return False
    status.message(line)
    return True


# The audio codecs the module decodes; a track of another codec plays as no
# audio.
AUDIO_CODECS = ("Vorbis", "Opus")
PY3 = sys.version_info[0] >= 3
# Track names are UTF-8 bytes under Python 2.7: the lines are built as bytes there.
DOT = u" \u00b7 " if PY3 else u" \u00b7 ".encode("utf-8")


def write_line(out, text):
    """Writes `text` and a newline as UTF-8, whatever the stream's encoding."""
    if PY3 and hasattr(out, "buffer"):
        out.flush()
        out.buffer.write((text + "\n").encode("utf-8"))
        out.buffer.flush()
    else:
        out.write(text + "\n")
        out.flush()


def wait_for_tracks(player, limit):
    """(the player's tracks, None) once its metadata is read, ticking the
    engine; (None, the player's message) when it reports an error, (None,
    None) after `limit` seconds. The error is not raised, so that no
    traceback keeps the player alive once the caller drops it."""
    deadline = time.time() + limit
    while True:
        try:
            return player.get_tracks(), None
        except _videoplayer.VideoPlayerError:
            if time.time() >= deadline:
                return None, None
        vesk.tick()
        try:
            player.validate()
        except _videoplayer.VideoPlayerError as error:
            return None, str(error)
        time.sleep(0.001)


def wait_until_destroyed():
    """Ticks until the engine has destroyed every dropped player."""
    deadline = time.time() + 10
    while time.time() < deadline and \
            (vesk.instance_counts().get("_videoplayer.VideoPlayer", 0) > 0 or
             "PlayerData" in vesk.tracked_blocks()):
        vesk.tick()
        time.sleep(0.001)


def labels(track):
    """The language (unless undetermined), the quoted name and "default"."""
    out = [] if track["language"] == "und" else [track["language"]]
    if track["name"]:
        out.append('"%s"' % track["name"])
    if track["default"]:
        out.append("default")
    return out


def describe(track):
    if track["type"] == "video":
        return "%s %dx%d%s" % (track["codec"], track["width"], track["height"],
                               " with alpha" if track["alpha"] else "")
    if track["type"] == "audio":
        return "%s %d Hz %d ch" % (track["codec"], track["rate"], track["channels"])
    return track["codec"]


def track_listing(tracks):
    """One line per track: its position in the file, its type and index
    among that type, what it holds and its labels."""
    return ["%d: %s %d: %s" % (i, t["type"], t["index"], ", ".join([describe(t)] + labels(t)))
            for i, t in enumerate(tracks)]


def playing_line(tracks, audio_track, sink):
    """What plays: the video track and the audio track the player chose (the
    first when there is no track `audio_track`), or why it is silent."""
    videos = [t for t in tracks if t["type"] == "video"]
    audios = [t for t in tracks if t["type"] == "audio"]
    video = "video: " + (describe(videos[0]) if videos else "none (no video track)")
    if not audios:
        return video + DOT + "audio: none (no audio track)"
    chosen = audios[audio_track] if audio_track < len(audios) else audios[0]
    where = ["track %d of %d" % (chosen["index"], len(audios))]
    where += [chosen["language"]] if chosen["language"] != "und" else []
    audio = "audio: %s (%s)" % (describe(chosen), ", ".join(where))
    if chosen["codec"] not in AUDIO_CODECS:
        audio += ", silent: codec not supported"
    elif sink == "none":
        audio += ", silent: sink none"
    return video + DOT + audio


def list_tracks(args, out):
    player = _videoplayer.VideoPlayer(vesk.FileStream(args.file))
    tracks, error = wait_for_tracks(player, 20.0)
    player = None
    wait_until_destroyed()
    if tracks is None:
        print("play: %s" % (error or "the tracks could not be read"), file=sys.stderr)
        return 1
    for line in track_listing(tracks):
        write_line(out, line)
    return 0


def fmt_time(ns):
    return "%7.3f" % (ns / SECOND)


def fmt_picture_time(ns):
    """picture_time as fmt_time does, or a dash before the first picture."""
    return "%7s" % "-" if ns is None else fmt_time(ns)


class Feeder(object):
    """Feeds the file into a DownloadStream at `rate` bytes per second of
    engine time, then finishes it."""

    def __init__(self, path, rate):
        with open(path, "rb") as f:
            self.data = f.read()
        self.rate = rate
        self.stream = vesk.DownloadStream()
        self.fed = 0
        self.start_ns = None

    def update(self, now_ns):
        if self.fed >= len(self.data):
            return
        if self.start_ns is None:
            self.start_ns = now_ns
        due = min(len(self.data), int((now_ns - self.start_ns) / SECOND * self.rate))
        if due > self.fed:
            self.stream.feed(self.data[self.fed:due])
            self.fed = due
        if self.fed >= len(self.data):
            self.stream.finish()


class Status(object):
    """One updating terminal line, or a plain log when not on a terminal."""

    def __init__(self, out):
        self.out = out
        self.tty = out.isatty()
        self.last_logged_second = -1
        self.shown = False

    def update(self, play, changed_state):
        p = play.player
        # Off a terminal the line is logged once per media second: the frames
        # in between do not build it (it reads the player's statistics).
        second = p.media_time // SECOND
        if not self.tty and not changed_state and second == self.last_logged_second:
            return
        counts = p.statistics
        line = ("%-19s %s / %s s  picture %s s  downloaded %s s  shown %d  superseded %d  "
                "late %d  buffering %d") % (
            STATE_NAMES.get(play.state, str(play.state)), fmt_time(p.media_time),
            fmt_time(p.duration), fmt_picture_time(p.picture_time),
            fmt_time(p.downloaded_media_time), counts["shown"], counts["superseded"],
            counts["late"], counts["bufferings"])
        if play.paused_by_us:
            line += "  (paused)"
        if self.tty:
            self.out.write("\r" + line + "\x1b[K")
            self.out.flush()
            self.shown = True
            return
        self.last_logged_second = second
        print(line, file=self.out)
        self.out.flush()

    def message(self, text):
        if self.tty and self.shown:
            self.out.write("\r\x1b[K")
        print(text, file=self.out)
        self.out.flush()

    def message_to(self, stream, text):
        """A line on another stream (UTF-8), clearing the status line first."""
        if self.tty and self.shown:
            self.out.write("\r\x1b[K")
            self.out.flush()
        write_line(stream, text)

    def end(self):
        if self.tty and self.shown:
            self.out.write("\n")
            self.out.flush()


class Play(object):
    def __init__(self, args, status):
        self.args = args
        self.status = status
        self.frame_ns = int(round(SECOND / args.fps))
        self.feeder = Feeder(args.file, args.download_rate) if args.download_rate else None
        stream = self.feeder.stream if self.feeder else vesk.FileStream(args.file)
        self.sink = self.make_sink(args.sink)
        self.player = _videoplayer.VideoPlayer(stream, self.sink, args.audio_track, args.loop)
        if args.loop_start is not None:
            # Set before the metadata is read, a time at or past the end counts as 0.
            self.player.loop_start = int(round(args.loop_start * SECOND))
        self.textures = []
        self.state = self.player.state
        self.state_changed = False
        self.error = False
        self.player.on_state_change = self.on_state_change
        self.player.on_error = self.on_error
        self.player.on_create_textures = self.on_create_textures
        self.player.on_seek_done = self.on_seek_done
        # The track asked for is chosen once the tracks are known
        # (announce_tracks); none until then.
        if args.subtitle_track is not None:
            self.player.subtitle_stream = -1
        self.cues_on = []
        if args.subtitles:
            self.player.on_subtitle = self.on_subtitle
        self.shown = 0
        self.last_write_count = 0
        self.playing_since = None
        self.seek_done = args.seek is None
        self.play_from_done = args.play_from is None
        self.switch_done = args.switch_audio is None
        self.pause_until = None
        self.paused_by_us = False
        self.pause_done = args.pause_at is None
        self.wave_format = None
        self.sheet = [None] * CONTACT_CELLS
        self.picture_size = None
        self.announced = False
        # Per picture written: its file, media time (ns) and average colour.
        self.frames_index = open(os.path.join(args.frames, "frames.txt"), "w") \
            if args.frames else None

    @staticmethod
    def make_sink(kind):
        if kind == "waveout":
            vesk.wave_out().reset()
            return _videoplayer.WaveOutAudioSink()
        if kind == "audio2":
            audio2.reset(0)
            return _videoplayer.Audio2Sink(audio2.GetDirectSoundPtr(),
                                           audio2.GetStreamPositionPtr(), 0)
        return None

    # The player's callbacks.
    def on_state_change(self, player):
        self.state = player.state
        self.state_changed = True

    def on_error(self, player):
        self.error = True

    def on_seek_done(self, player):
        self.status.message("seek done at %s s" % fmt_time(player.media_time).strip())

    def on_subtitle(self, player):
        """Each cue that came on: its times and its text on one line (line
        breaks shown as \\n)."""
        cues = [(c["start"], c["end"], c["id"], c["text"]) for c in player.subtitles]
        for cue in cues:
            if cue in self.cues_on:
                continue
            text = cue[3]  # str: UTF-8 bytes under Python 2.7, written as they are
            for brk, shown in (("\r\n", "\\n"), ("\n", "\\n"), ("\r", "\\r")):
                text = text.replace(brk, shown)
            self.status.message_to(sys.stderr, "subtitle %s-%s s: %s" % (
                fmt_time(cue[0]).strip(), fmt_time(cue[1]).strip(), text))
        self.cues_on = cues

    def on_create_textures(self, player, width, height):
        self.textures[:] = [pavilo.PavTextureRes(width, height)]
        player.bgra_texture = self.textures[0]

    # One engine frame.
    def step(self):
        now = vesk.now_ns()
        self.feed()
        vesk.tick()
        if self.error:
            self.player.validate()  # raises the player's error
        if self.wave_format is None and self.args.sink == "waveout":
            self.wave_format = vesk.wave_out().format
            error = vesk.wave_out().alsa_error if self.wave_format else ""
            if error:
                self.status.message(
                    'wave output: virtual device (ALSA device "%s" did not open for %d x %d Hz: '
                    '%s)' % ((self.args.alsa_device,) + self.wave_format + (error,)))
        self.announce_tracks()
        self.timed_actions(now)
        self.take_picture()

    def wait_for_metadata(self, limit):
        """Waits (without an engine frame) until the metadata is read, at
        most `limit` seconds, and says what plays."""
        deadline = time.time() + limit
        while not self.announced and time.time() < deadline:
            self.announce_tracks()
            time.sleep(0.001)

    def announce_tracks(self):
        """Once the metadata is read: says what plays (on standard error, so
        that standard output stays the progress log)."""
        if self.announced:
            return
        try:
            tracks = self.player.get_tracks()
        except _videoplayer.VideoPlayerError:
            return
        self.announced = True
        self.choose_subtitles(tracks)
        self.status.message_to(sys.stderr,
                               playing_line(tracks, self.args.audio_track, self.args.sink))

    def choose_subtitles(self, tracks):
        """The --subtitle-track one; past the last subtitle track the first,
        as for the audio track."""
        wanted = self.args.subtitle_track
        count = len([t for t in tracks if t["type"] == "subtitle"])
        if wanted is None or count == 0:
            return
        self.player.subtitle_stream = wanted if wanted < count else 0

    def feed(self):
        """Feeds the download what the engine time has brought."""
        if self.feeder:
            self.feeder.update(vesk.now_ns())

    def timed_actions(self, now):
        p = self.player
        if self.playing_since is None and self.state == State.PLAYING:
            self.playing_since = now
        if not self.seek_done and self.playing_since is not None:
            target, delay = self.args.seek
            if now - self.playing_since >= (delay or 0) * SECOND:
                if self.args.fast_seek:
                    p.play_from(int(target * SECOND), False)
                else:
                    p.seek(int(target * SECOND))
                self.seek_done = True
        if not self.play_from_done and self.playing_since is not None:
            target, delay = self.args.play_from
            if self.state == State.DONE or now - self.playing_since >= (delay or 0) * SECOND:
                p.play_from(int(target * SECOND), not self.args.fast_seek)
                self.play_from_done = True
        if not self.switch_done and self.state in (State.PLAYING, State.BUFFERING,
                                                   State.FINISHING_BUFFERING) and \
                p.media_time >= self.args.switch_audio[1] * SECOND:
            self.switch_audio(self.args.switch_audio[0])
        if not self.pause_done and self.pause_until is None and \
                self.state == State.PLAYING and p.media_time >= self.args.pause_at[0] * SECOND:
            hold = self.args.pause_at[1]
            self.pause_until = now + int((2.0 if hold is None else hold) * SECOND)
            p.pause()
            self.paused_by_us = True
            self.status.message("paused at %s s" % fmt_time(p.media_time).strip())
        if self.paused_by_us and now >= self.pause_until:
            p.resume()
            self.paused_by_us = False
            self.pause_done = True
            self.status.message("resumed at %s s" % fmt_time(p.media_time).strip())

    def switch_audio(self, track):
        self.switch_done = True
        at = fmt_time(self.player.media_time).strip()
        try:
            self.player.audio_stream = track
        except (IndexError, ValueError) as e:
            self.status.message("audio track %d not switched to at %s s: %s" % (track, at, e))
            return
        self.status.message("audio track %d from %s s" % (track, at))

    def take_picture(self):
        texture = self.textures[0] if self.textures else None
        if texture is None or texture.write_count == self.last_write_count:
            return
        self.last_write_count = texture.write_count
        media_ns = self.player.media_time
        self.shown += 1
        self.picture_size = (texture.width, texture.height)
        if self.args.frames:
            name = "frame_%06d_%012dus.png" % (self.shown - 1, media_ns // 1000)
            images.write_png(os.path.join(self.args.frames, name), texture.width,
                             texture.height, images.bgra_to_rgba(texture.pixels()))
            self.frames_index.write("%s %d %s\n" % (name, media_ns, " ".join(
                "%.9f" % c for c in texture.average_color)))
            self.frames_index.flush()
        if self.args.contact_sheet:
            end = self.end_ns()
            if end > 0:
                cell = int(media_ns * CONTACT_CELLS // end)
                if 0 <= cell < CONTACT_CELLS and self.sheet[cell] is None:
                    self.sheet[cell] = (media_ns / SECOND, texture.pixels())

    def end_ns(self):
        if self.args.duration is not None:
            return int(self.args.duration * SECOND)
        return self.player.duration

    def finished(self):
        if self.player.state == State.DONE:
            return self.play_from_done
        return (self.args.duration is not None and self.state >= State.PLAYING and
                self.player.media_time >= self.args.duration * SECOND)

    # Outputs.
    def write_outputs(self):
        if self.args.contact_sheet and self.picture_size:
            images.contact_sheet(self.args.contact_sheet, self.picture_size[0],
                                 self.picture_size[1], self.sheet)
        if self.args.wav:
            self.write_wav(self.args.wav)

    def write_wav(self, path):
        if self.args.sink == "audio2":
            floats = audio2.played(0)
            pcm = array.array("h", (max(-32768, min(32767, int(round(f * 32768.0))))
                                    for f in floats))
            channels, rate = 2, 48000
        elif self.args.sink == "waveout":
            pcm = array.array("h")
            pcm.frombytes(vesk.wave_out().played()) if hasattr(pcm, "frombytes") else \
                pcm.fromstring(vesk.wave_out().played())
            channels, rate = self.wave_format or (2, 48000)
        else:
            pcm, channels, rate = array.array("h"), 2, 48000
        if sys.byteorder != "little":
            pcm.byteswap()
        data = pcm.tobytes() if hasattr(pcm, "tobytes") else pcm.tostring()
        header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(data), b"WAVE", b"fmt ",
                             16, 1, channels, rate, rate * channels * 2, channels * 2, 16,
                             b"data", len(data))
        with open(path, "wb") as f:
            f.write(header + data)

    def close(self):
        """Drops the player and ticks until the engine has destroyed it."""
        self.player = None
        self.textures = []
        if self.frames_index:
            self.frames_index.close()
        wait_until_destroyed()
        # Lets an ALSA output of the host channels play out what it holds.
        vesk.choose_wave_out_backend("virtual")


# The longest real time one --fast engine frame waits for the workers; the
# wait normally ends much sooner, when the picture due is there or the
# pipeline cannot progress (a stalled download, the end, an error, a pause).
FAST_WAIT_SECONDS = 5.0


def run(args, out):
    status = Status(out)
    if not choose_audio_out(args, status):
        return 1
    if args.frames and not os.path.isdir(args.frames):
        os.makedirs(args.frames)
    vesk.set_manual_clock(args.fast)
    play = Play(args, status)
    if not play.feeder:
        # A file's headers are read at once: the line on what plays then
        # comes before the first progress line.
        play.wait_for_metadata(1.0)
    start, frames = time.time(), 0
    interrupted = False
    try:
        while True:
            play.step()
            status.update(play, play.state_changed)
            play.state_changed = False
            if play.finished():
                break
            frames += 1
            if args.fast:
                # The engine time is simulated but the workers run in real
                # time: the sound's output is fed before the clock moves (so
                # that its clock starts and stays on the engine time), then
                # the pipeline is given what the next frame shows at the new
                # engine time.
                play.player.wait_until_ready(FAST_WAIT_SECONDS)
                vesk.advance_clock(play.frame_ns)
                play.feed()
                play.player.wait_until_ready(FAST_WAIT_SECONDS)
            else:
                delay = start + frames / args.fps - time.time()
                if delay > 0:
                    time.sleep(delay)
    except KeyboardInterrupt:
        interrupted = True
    except _videoplayer.VideoPlayerError as error:
        status.end()
        print("play: %s" % error, file=sys.stderr)
        play.close()
        return 1
    status.end()
    play.write_outputs()
    if interrupted:
        status.message("stopped")
    else:
        counts = play.player.statistics
        superseded, late = counts["superseded"], counts["late"]
        status.message(
            "%s at %s s: %d pictures shown, %d dropped (%d superseded, %d late), "
            "%d bufferings" % (
                STATE_NAMES.get(play.state, play.state), fmt_time(play.player.media_time).strip(),
                counts["shown"], superseded + late, superseded, late, counts["bufferings"]))
    play.close()
    return 130 if interrupted else 0


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    signal.signal(signal.SIGINT, signal.default_int_handler)
    if args.list_tracks:
        return list_tracks(args, sys.stdout)
    return run(args, sys.stdout)


if __name__ == "__main__":
    sys.exit(main())
