"""The module _videoplayer: attributes, State, VideoPlayerError and the three
script types."""
import unittest

import _videoplayer
import vesk
from script_support import ScriptTestCase, host_audio

STATES = [
    ("UNINITIALIZED", 0, "Player has not been properly initialized"),
    ("PARSING_METADATA", 1, "Player is receiving stream meta data"),
    ("INITIAL_BUFFERING", 2, "Player performs initial buffering of data"),
    ("PLAYING", 3, "Player is playing video"),
    ("BUFFERING", 4, "Player is buffering"),
    ("FINISHING_BUFFERING", 5, "Player performs after-buffering pause"),
    ("DONE", 6, "Player has finished playing video"),
]

# The host audio engine's function addresses: a sink calls them, so scripts
# must hand it these and no other integers.
HOST_AUDIO = host_audio()


class ModuleTest(ScriptTestCase):
    def test_module_has_its_attributes(self):
        for name in ("VideoPlayer", "WaveOutAudioSink", "Audio2Sink", "State",
                     "VideoPlayerError", "VeskWrapper"):
            self.assertTrue(hasattr(_videoplayer, name), name)
        self.assertIs(_videoplayer.VeskWrapper, vesk.VeskWrapper)

    def test_state_members_are_plain_integers_with_their_documentation(self):
        state = _videoplayer.State
        for name, value, doc in STATES:
            self.assertEqual(getattr(state, name), value)
            self.assertIs(type(getattr(state, name)), int)
            self.assertEqual(state.__member_docs__[name], doc)
            self.assertIn("%s = %d: %s" % (name, value, doc), state.__doc__)
        self.assertEqual(_videoplayer.State.DONE, 6)
        self.assertEqual(sorted(state.__members__.items(), key=lambda item: item[1]),
                         [(name, value) for name, value, _ in STATES])

    def test_video_player_error_is_the_engines_runtime_error(self):
        error = _videoplayer.VideoPlayerError
        self.assertEqual(error.__module__ + "." + error.__name__, "_videoplayer.VideoPlayerError")
        self.assertTrue(issubclass(error, vesk.RuntimeError))
        self.assertTrue(issubclass(error, RuntimeError))
        self.assertIs(_videoplayer.VideoPlayerError, error)

    def test_classes_are_engine_wrappers_named_in_the_module(self):
        for cls in (_videoplayer.VideoPlayer, _videoplayer.WaveOutAudioSink,
                    _videoplayer.Audio2Sink):
            self.assertTrue(issubclass(cls, vesk.VeskWrapper))
            self.assertEqual(cls.__module__, "_videoplayer")
        self.assertIsInstance(_videoplayer.Audio2Sink(0, 0, 0), vesk.VeskWrapper)
        self.assertIsInstance(_videoplayer.WaveOutAudioSink(), vesk.VeskWrapper)


class Audio2SinkTest(ScriptTestCase):
    def test_volume_starts_at_one_and_is_writable(self):
        for sink in (_videoplayer.Audio2Sink(HOST_AUDIO[0], HOST_AUDIO[1], 0),
                     _videoplayer.WaveOutAudioSink()):
            self.check_volume(sink)

    def check_volume(self, sink):
        self.assertEqual(sink.volume, 1.0)
        sink.volume = 0.25
        self.assertEqual(sink.volume, 0.25)
        with self.assertRaises(TypeError):
            sink.volume = "loud"
        self.assertEqual(sink.volume, 0.25)

    def test_init_takes_exactly_three_arguments(self):
        self.assertRaisesText(TypeError, "Function expects 3 arguments.",
                              _videoplayer.Audio2Sink, 1, 2)
        self.assertRaisesText(TypeError, "Function expects 3 arguments (0 optional).",
                              _videoplayer.Audio2Sink, 1, 2, 3, 4)
        sink = _videoplayer.Audio2Sink(HOST_AUDIO[0], HOST_AUDIO[1], 3)
        self.assertRaisesText(TypeError, "Function expects 3 arguments.", sink.__init__, 1, 2)
        self.assertEqual(sink.volume, 1.0)

    def test_init_converts_its_arguments(self):
        # The addresses lie above 4 GiB: they reach the sink at full width.
        self.assertGreater(min(HOST_AUDIO), 2 ** 32)
        _videoplayer.Audio2Sink(HOST_AUDIO[0], HOST_AUDIO[1], -1)
        self.assertRaisesContaining(TypeError, "argument 2", _videoplayer.Audio2Sink, 1, 2, "x")
        self.assertRaisesContaining(OverflowError, "argument 0", _videoplayer.Audio2Sink,
                                    2 ** 63, 2, 3)

    def test_description_of_init(self):
        self.assertEqual(_videoplayer.Audio2Sink.__vesk_signatures__,
                         {"__init__": ("None", ["long", "long", "int"], 0)})
        self.assertTrue(_videoplayer.Audio2Sink.__init__.__doc__.startswith(
            "Creates an audio sink for audio2.\n:param audio_function: The magic thing you get"
            " from audio2.GetDirectSoundPtr()\n"))


class WaveOutAudioSinkTest(ScriptTestCase):
    def test_takes_no_arguments(self):
        _videoplayer.WaveOutAudioSink()
        self.assertRaisesText(TypeError, "Function expects 0 arguments (0 optional).",
                              _videoplayer.WaveOutAudioSink, 1)
        self.assertEqual(_videoplayer.WaveOutAudioSink.__vesk_signatures__, {})


class LifetimeTest(ScriptTestCase):
    def test_ten_thousand_objects_leave_nothing_behind(self):
        blocks = vesk.tracked_blocks()
        instances = vesk.instance_counts()
        for _ in range(10000):
            objects = [_videoplayer.Audio2Sink(HOST_AUDIO[0], HOST_AUDIO[1], 3),
                       _videoplayer.WaveOutAudioSink()]
            del objects
        self.assertEqual(vesk.tracked_blocks(), blocks)
        counts = vesk.instance_counts()
        for name in ("_videoplayer.Audio2Sink", "_videoplayer.WaveOutAudioSink"):
            self.assertEqual(counts.get(name, 0), instances.get(name, 0), name)

    def test_an_object_lives_while_its_wrapper_does(self):
        sink = _videoplayer.WaveOutAudioSink()
        self.assertEqual(vesk.instance_counts()["_videoplayer.WaveOutAudioSink"], 1)
        del sink
        self.assertEqual(vesk.instance_counts()["_videoplayer.WaveOutAudioSink"], 0)


if __name__ == "__main__":
    unittest.main()
