"""Many short-lived players: create, play, destroy, over and over, through the
script binding, on the manual clock. Each cycle plays until a picture is
shown (or stops short of it), then drops the player at a different point;
afterwards no tracked block, no engine object and no thread may be left."""
import ctypes
import os
import time
import unittest

import _videoplayer
import audio2
import pavilo
import vesk
from script_support import (ScriptTestCase, audio2_sink, live_blocks, media, media_bytes,
                            players_collected, threads, wait_for)

State = _videoplayer.State
SECOND = 10 ** 9
# Sanitizer builds run a tenth of the cycles.
CYCLES = 100 if os.environ.get("VP_SANITIZE") else 1000
AUDIO2_CHANNEL = 5
# Where a cycle lets go of its player.
BEFORE_PLAYING, WHILE_PLAYING, PAUSED, AFTER_DONE, BLOCKED_ON_DOWNLOAD = range(5)


class MallocInfo(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
        "fordblks", "keepcost")]


def heap_in_use():
    """Bytes the C heap has handed out and not taken back (all arenas), or
    None where that cannot be read (sanitizers bring their own allocator).
    Resident memory would also count the arenas that each new thread may
    start, which fill up slowly but do not grow with the players."""
    if os.environ.get("VP_SANITIZE"):
        return None
    mallinfo2 = getattr(ctypes.CDLL(None), "mallinfo2", None)
    if mallinfo2 is None:
        return None
    mallinfo2.restype = MallocInfo
    info = mallinfo2()
    return info.uordblks + info.hblkhd


def host_records():
    """The sizes of the host's records that players add to."""
    return {"live mutexes": len(vesk.live_mutexes()),
            "mutex names": len(vesk.registered_mutexes()),
            "zone names": len(vesk.profiler_zones()),
            "open zones": sum(open_now for _, open_now in vesk.profiler_zone_counts().values()),
            "statistics": len(vesk.statistics()),
            "classes counted": len(vesk.instance_counts()),
            "tags": len(vesk.tracked_blocks())}


class CreatePlayDestroyTest(ScriptTestCase):
    # fixture, sink maker: the cycles take them in turn.
    SOURCES = (
        ("video_only.webm", lambda: None),
        ("vp8_vorbis.webm", _videoplayer.WaveOutAudioSink),
        ("vp9_vorbis_48k.webm", lambda: audio2_sink(AUDIO2_CHANNEL)),
        ("vp8_alpha.webm", lambda: None),
    )

    def setUp(self):
        vesk.set_manual_clock(True)
        vesk.wave_out().reset()
        audio2.reset(AUDIO2_CHANNEL)
        self.data = dict((name, media_bytes(name)) for name, _ in self.SOURCES)

    def tearDown(self):
        vesk.set_manual_clock(False)

    def test_players_made_played_and_dropped_leave_nothing_behind(self):
        # The process-wide parts (the deleter, the device, the classes'
        # counters) come with the first players.
        for i in range(len(self.SOURCES)):
            self.cycle(i, AFTER_DONE)
            self.cycle(i, BLOCKED_ON_DOWNLOAD)
        self.assertTrue(wait_for(players_collected))
        before_threads = threads()
        blocks, counts = live_blocks(), vesk.instance_counts()
        points = [0] * 5
        for i in range(CYCLES):
            point = (i // len(self.SOURCES)) % 5
            points[point] += 1
            self.cycle(i, point)
        self.assertTrue(wait_for(players_collected))
        self.assertEqual(live_blocks(), blocks)
        self.assertEqual(vesk.instance_counts(), counts)
        self.assertTrue(wait_for(lambda: threads() == before_threads),
                        "%d threads, %d before" % (threads(), before_threads))
        self.assertEqual(min(points), CYCLES // 5)

    def test_host_records_stay_flat_over_many_players(self):
        # Warm-up: each fixture dropped at each point, so that every name the
        # module registers or opens is known and the heap settles.
        for i in range(len(self.SOURCES) * 5 * 2):
            self.forgetful_cycle(i)
        self.assertTrue(wait_for(players_collected))
        vesk.clear_log()
        records, heap = host_records(), heap_in_use()
        for i in range(CYCLES):
            self.forgetful_cycle(i)
        self.assertTrue(wait_for(players_collected))
        self.assertEqual(host_records(), records)
        if heap is not None:
            # Keeping a dozen records per player would add about 2 MiB. The
            # log keeps its latest lines (a test of its own), whatever they
            # are.
            vesk.clear_log()
            growth = heap_in_use() - heap
            self.assertLess(growth, 256 * 1024, "the heap grew by %d bytes over %d players"
                            % (growth, CYCLES))

    def forgetful_cycle(self, i):
        """Cycle i at its point, after the devices forget what they played
        (their records of it are bounded, but far above one cycle's)."""
        vesk.wave_out().reset()
        audio2.reset(AUDIO2_CHANNEL)
        self.cycle(i, (i // len(self.SOURCES)) % 5)

    def cycle(self, i, point):
        """One player over fixture i (in turn), dropped at `point`."""
        name, make_sink = self.SOURCES[i % len(self.SOURCES)]
        where = "cycle %d (%s, point %d)" % (i, name, point)
        download = vesk.DownloadStream() if point == BLOCKED_ON_DOWNLOAD else None
        stream = download if download else vesk.FileStream(media(name))
        player = _videoplayer.VideoPlayer(stream, make_sink())
        textures = []

        def make_texture(p, width, height):
            textures[:] = [pavilo.PavTextureRes(width, height)]
            p.bgra_texture = textures[0]
        player.on_create_textures = make_texture

        if point == BEFORE_PLAYING:
            # Not stepped yet: the reader may be anywhere in the headers.
            self.assertEqual(player.state, State.PARSING_METADATA, where)
        elif point == BLOCKED_ON_DOWNLOAD:
            # Half the file arrived; the reader waits for the rest.
            download.feed(self.data[name][:len(self.data[name]) // 2])
            self.assertTrue(wait_for(lambda: player.state == State.INITIAL_BUFFERING), where)
        else:
            # A loaded machine may let the audio queue run low right after
            # the start; the buffering that follows waits for the clock.
            shown = lambda: (player.state in (State.PLAYING, State.BUFFERING,
                                              State.FINISHING_BUFFERING)
                             and textures and textures[0].write_count)
            self.assertTrue(wait_for(shown), where)
            if point == WHILE_PLAYING:
                self.step(3, SECOND // 15)
            elif point == PAUSED:
                self.step(2, SECOND // 15)
                player.pause()
                self.step(1, SECOND // 15)
                self.assertTrue(player.is_paused, where)
            elif point == AFTER_DONE:
                # Bounded by time, not frames: a loaded machine may decode
                # the clip more slowly than the clock runs.
                self.assertTrue(self.step(None, SECOND // 4, lambda: player.state == State.DONE),
                                where)
            self.assertIsNone(player.validate())
        player = None  # returns at once, also while the reader is blocked
        if download:
            for _ in range(3):
                vesk.tick()
            download.fail()  # the reader returns; the deleter can finish
        vesk.tick()

    @staticmethod
    def step(frames, ns, until=lambda: False, limit=20.0):
        """Up to `frames` frames (None: any number) of `ns` each, for at most
        `limit` seconds; true once `until()` holds."""
        deadline = time.time() + limit
        done = 0
        while frames is None or done < frames:
            if until():
                return True
            if time.time() > deadline:
                break
            vesk.advance_clock(ns)
            vesk.tick()
            time.sleep(0.001)
            done += 1
        return until()


if __name__ == "__main__":
    unittest.main()
