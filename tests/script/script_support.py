"""Helpers shared by the script suites (Python 2.7 and 3)."""
import os
import time
import unittest

import vesk


def threads():
    """The threads of this process."""
    return len(os.listdir("/proc/self/task"))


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
