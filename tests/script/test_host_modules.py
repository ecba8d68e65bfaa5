"""The stand-in host's script modules pavilo (textures), audio2 (host audio
channels), vesk.wave_out() (the virtual wave-output device) and the choice of
its backend."""
import unittest

import audio2
import pavilo
import vesk
from script_support import ScriptTestCase


class PavTextureResTest(ScriptTestCase):
    def test_a_new_texture_is_black_and_ready(self):
        texture = pavilo.PavTextureRes(3, 2)
        self.assertEqual((texture.width, texture.height), (3, 2))
        self.assertIs(texture.ready, True)
        self.assertEqual(texture.write_count, 0)
        self.assertEqual(texture.pixels(), b"\0" * 24)
        self.assertEqual(texture.average_color, (0.0, 0.0, 0.0, 0.0))

    def test_ready_is_writable_and_the_size_is_not(self):
        texture = pavilo.PavTextureRes(1, 1)
        texture.ready = False
        self.assertIs(texture.ready, False)
        with self.assertRaises(AttributeError):
            texture.width = 5

    def test_takes_a_width_and_a_height(self):
        self.assertRaises(TypeError, pavilo.PavTextureRes, 1)
        self.assertRaises(TypeError, pavilo.PavTextureRes, "a", 1)
        self.assertRaises(MemoryError, pavilo.PavTextureRes, 2 ** 31, 2 ** 31)

    def test_textures_are_engine_objects_counted_and_freed(self):
        self.assertTrue(issubclass(pavilo.PavTextureRes, vesk.VeskWrapper))
        before = vesk.instance_counts().get("pavilo.PavTextureRes", 0)
        blocks = vesk.tracked_blocks().get("pavilo.PavTextureRes", (0, 0))
        textures = [pavilo.PavTextureRes(2, 2) for _ in range(3)]
        self.assertEqual(vesk.instance_counts()["pavilo.PavTextureRes"], before + 3)
        del textures
        self.assertEqual(vesk.instance_counts()["pavilo.PavTextureRes"], before)
        self.assertEqual(vesk.tracked_blocks().get("pavilo.PavTextureRes", (0, 0)), blocks)


class StreamTest(ScriptTestCase):
    def test_streams_are_engine_objects(self):
        for stream in (vesk.MemoryStream(b"abc"), vesk.DownloadStream(),
                       vesk.FileStream(__file__)):
            self.assertIsInstance(stream, vesk.VeskWrapper)

    def test_bad_arguments(self):
        self.assertRaises(vesk.IOError, vesk.FileStream, "/no/such/file.webm")
        self.assertRaises(IOError, vesk.FileStream, "/no/such/file.webm")
        self.assertRaises(TypeError, vesk.MemoryStream, 5)
        self.assertRaises(TypeError, vesk.DownloadStream().feed, 5)

    def test_a_download_counts_what_was_fed(self):
        stream = vesk.DownloadStream()
        stream.feed(b"12345")
        stream.feed(bytearray(b"678"))
        self.assertEqual(stream.fed_size, 8)
        stream.finish()
        stream.fail()

    def test_streams_are_freed(self):
        blocks = vesk.tracked_blocks().get("vesk.MemoryStream", (0, 0))
        streams = [vesk.MemoryStream(b"x" * 100) for _ in range(10)]
        self.assertEqual(vesk.tracked_blocks()["vesk.MemoryStream"][0], blocks[0] + 10)
        del streams
        self.assertEqual(vesk.tracked_blocks().get("vesk.MemoryStream", (0, 0)), blocks)


class Audio2Test(ScriptTestCase):
    def test_the_function_addresses_are_distinct_integers(self):
        audio, position = audio2.GetDirectSoundPtr(), audio2.GetStreamPositionPtr()
        self.assertNotEqual(audio, position)
        self.assertGreater(audio, 2 ** 16)
        self.assertEqual(audio2.GetDirectSoundPtr(), audio)

    def test_a_new_channel_has_played_nothing(self):
        audio2.reset(7)
        self.assertEqual(audio2.played(7), [])
        audio2.set_room(7, 0)
        audio2.reset(7)
        self.assertEqual(audio2.reset_requests(7), 0)
        self.assertRaises(TypeError, audio2.played, "x")

    def test_the_position_can_start_just_before_its_wrap(self):
        # A test aid: the counter reads what is set and counts on from there.
        audio2.reset(7)
        self.assertEqual(audio2.position(7), 0)
        audio2.set_position(7, 2 ** 32 - 1)
        self.assertEqual(audio2.position(7), 2 ** 32 - 1)
        self.assertRaises(OverflowError, audio2.set_position, 7, 2 ** 32)
        self.assertRaises(OverflowError, audio2.set_position, 7, -1)
        self.assertRaises(TypeError, audio2.set_position, 7)
        self.assertEqual(audio2.position(7), 2 ** 32 - 1)
        audio2.reset(7)
        self.assertEqual(audio2.position(7), 0)


class WaveOutTest(ScriptTestCase):
    def test_a_closed_device_reads_empty(self):
        device = vesk.wave_out()
        device.reset()
        self.assertIsNone(device.format)
        self.assertIsNone(device.position)
        self.assertIs(device.paused, False)
        self.assertEqual(device.played(), b"")
        self.assertIs(vesk.wave_out(), device)
        with self.assertRaises(AttributeError):
            device.format = (2, 44100)

    def test_the_position_base_is_a_test_aid_that_reset_leaves(self):
        device = vesk.wave_out()
        self.assertEqual(device.position_base, 0)
        try:
            device.set_position_base(2 ** 32 - 48000)
            device.reset()
            self.assertEqual(device.position_base, 2 ** 32 - 48000)
            self.assertRaises(OverflowError, device.set_position_base, 2 ** 32)
            self.assertRaises(TypeError, device.set_position_base, "x")
            self.assertEqual(device.position_base, 2 ** 32 - 48000)
        finally:
            device.set_position_base(0)


# An ALSA device of the test's own: the file plugin over the null plugin, so
# no sound card is needed.
ALSA_FILE_DEVICE = "pcm.vp_test_out { type file slave.pcm { type null } file \"%s\" format raw }"
MISSING = ("vp_no_such_device", "pcm.other { type null }")
FELL_BACK = ('wave output: virtual device (ALSA device "vp_no_such_device" did not open: '
             'snd_pcm_open: ')


class WaveOutBackendTest(ScriptTestCase):
    def tearDown(self):
        vesk.choose_wave_out_backend("virtual")

    def test_the_choice_and_its_line(self):
        out = ("vp_test_out", ALSA_FILE_DEVICE % "/dev/null")
        # backend, device, chosen, ok, the line (or its start).
        cases = [
            ("virtual", out, "virtual", True, "wave output: virtual device"),
            ("alsa", out, "alsa", True, 'wave output: ALSA device "vp_test_out"'),
            ("auto", out, "alsa", True, 'wave output: ALSA device "vp_test_out"'),
            ("auto", MISSING, "virtual", True, FELL_BACK),
            ("alsa", MISSING, "virtual", False, FELL_BACK),
        ]
        for backend, (device, config), chosen, ok, line in cases:
            got = vesk.choose_wave_out_backend(backend, device, config)
            self.assertEqual(got[:2], (chosen, ok), backend)
            self.assertTrue(got[2].startswith(line), got[2])
            self.assertEqual(vesk.wave_out().backend_line, got[2])
        # Keywords; the device's default is "default" with the system's configuration.
        chosen, ok, line = vesk.choose_wave_out_backend(backend="auto", config="")
        self.assertTrue(ok)
        self.assertIn('ALSA device "default"', line)
        self.assertEqual(vesk.wave_out().alsa_handles, 0)
        self.assertEqual(vesk.wave_out().alsa_error, "")

    def test_bad_arguments(self):
        self.assertRaisesText(ValueError,
                              'backend must be "virtual", "alsa" or "auto", not "pulse"',
                              vesk.choose_wave_out_backend, "pulse")
        self.assertRaises(TypeError, vesk.choose_wave_out_backend)
        self.assertRaises(TypeError, vesk.choose_wave_out_backend, 1)
        self.assertEqual(vesk.wave_out().backend_line, "wave output: virtual device")


if __name__ == "__main__":
    unittest.main()
