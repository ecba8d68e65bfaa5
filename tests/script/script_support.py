"""Helpers shared by the script suites (Python 2.7 and 3)."""
import unittest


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
