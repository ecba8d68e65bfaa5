"""Helpers shared by the script suites (Python 2.7 and 3)."""
import os
import time
import unittest

import vesk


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
