"""Helpers shared by the script suites (Python 2.7 and 3): the fixtures,
players over them and their collection, the process's threads and tracked
blocks, the frame loop's waits. tests/player imports it too (from this
folder). The module imports only vesk: the helpers that need _videoplayer or
audio2 import it when called, so that the suites of the host modules alone
do not load the player's module."""
import os
import time
import unittest

import vesk

MEDIA = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "media"))


def media(name):
    """The path of the fixture `name` (tests/media/)."""
    return os.path.join(MEDIA, name)


def media_bytes(name):
    with open(media(name), "rb") as f:
        return f.read()


def expected_pictures(name):
    """Per picture of ffmpeg's decode of the fixture `name`: (time ns,
    (width, height), CRC-32 of its BGRA pixels as 8 hex digits, mean (r, g,
    b, a)), from tests/media/expected/."""
    with open(media(os.path.join("expected", name.replace(".webm", ".bgra.txt")))) as f:
        rows = [line.split() for line in f if not line.startswith("#")]
    return [(int(r[1]) * 10 ** 6, (int(r[2]), int(r[3])), r[4], tuple(float(v) for v in r[5:9]))
            for r in rows]


def fixture_player(name, *args):
    """A VideoPlayer over an engine file stream of the fixture `name`; `args`
    are the constructor's others (sink, audio stream, looped)."""
    import _videoplayer
    return _videoplayer.VideoPlayer(vesk.FileStream(media(name)), *args)


def host_audio():
    """The two host audio function addresses an Audio2Sink takes."""
    import audio2
    return audio2.GetDirectSoundPtr(), audio2.GetStreamPositionPtr()


def fresh_sink(kind):
    """A new sink of `kind` ("wave": WaveOutAudioSink, "host": Audio2Sink on
    channel 0), with the device's and the channel's records emptied."""
    import _videoplayer
    import audio2
    vesk.wave_out().reset()
    audio2.reset(0)
    return _videoplayer.WaveOutAudioSink() if kind == "wave" else audio2_sink(0)


def heard(kind):
    """What the sink of `kind` has played: the wave-output device's int16
    values, or the host channel 0's floats."""
    import array
    import audio2
    if kind == "wave":
        values = array.array("h")
        (getattr(values, "frombytes", None) or values.fromstring)(vesk.wave_out().played())
        return values.tolist()
    return list(audio2.played(0))


def audio2_sink(channel):
    """An Audio2Sink on the host audio channel `channel`."""
    import _videoplayer
    direct_sound, stream_position = host_audio()
    return _videoplayer.Audio2Sink(direct_sound, stream_position, channel)


def players_collected():
    """No player is left: the deleter has destroyed every dropped one, its
    threads included (their shared record, PlayerData, is gone)."""
    return (vesk.instance_counts().get("_videoplayer.VideoPlayer", 0) == 0
            and "PlayerData" not in vesk.tracked_blocks())


def collect_players(limit=20.0):
    """Ticks until every dropped player is collected; true once it is."""
    return wait_for(players_collected, limit)


def threads():
    """The threads of this process."""
    return len(os.listdir("/proc/self/task"))


def thread_names():
    """The names of the threads of this process, as top -H shows them."""
    names = []
    for task in os.listdir("/proc/self/task"):
        try:
            with open("/proc/self/task/%s/comm" % task) as f:
                names.append(f.read().rstrip("\n"))
        except IOError:  # the thread has ended meanwhile
            pass
    return names


DELETER_LIST = "VideoPlayerDeleter::m_players"


def live_blocks():
    """Tracked blocks by tag; the deleter's list (kept until unload, grown to
    the most destructions pending at once, which depends on the machine's
    pace) only by its count."""
    blocks = vesk.tracked_blocks()
    if DELETER_LIST in blocks:
        blocks[DELETER_LIST] = blocks[DELETER_LIST][0]
    return blocks


def wait_for(condition, limit=20.0):
    """Ticks frames (without moving the clock) until `condition()` holds;
    the worker threads run meanwhile."""
    deadline = time.time() + limit
    while not condition():
        if time.time() > deadline:
            return False
        vesk.tick()
        time.sleep(0.001)
    return True


class ScriptTestCase(unittest.TestCase):
    def assertRaisesText(self, exception, text, function, *args):
        """`function(*args)` raises `exception` whose message is exactly `text`."""
        with self.assertRaises(exception) as caught:
            function(*args)
        self.assertEqual(str(caught.exception), text)
        return caught.exception

    def assertRaisesContaining(self, exception, text, function, *args):
        with self.assertRaises(exception) as caught:
            function(*args)
        self.assertIn(text, str(caught.exception))
        return caught.exception
