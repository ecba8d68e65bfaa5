"""The host's script module vesk: engine frames, the manual clock, the
engine's read-outs and its standard exception types."""
import unittest

import _bindingprobe as probe
import vesk
from script_support import ScriptTestCase


class TickTest(ScriptTestCase):
    def test_listeners_run_in_registration_order_once_per_tick(self):
        order = []
        probes = [probe.Probe(i) for i in range(3)]
        for p in (probes[2], probes[0], probes[1]):
            p.listen()
            p.on_event = lambda me: order.append(me.int_value)
        vesk.tick()
        vesk.tick()
        self.assertEqual(order, [2, 0, 1, 2, 0, 1])
        self.assertEqual([p.frames for p in probes], [2, 2, 2])

    def test_a_dropped_listener_is_not_called_again(self):
        listeners = vesk.event_listener_count()
        p = probe.Probe()
        p.listen()
        self.assertEqual(vesk.event_listener_count(), listeners + 1)
        del p
        self.assertEqual(vesk.event_listener_count(), listeners)
        vesk.tick()


class ClockTest(ScriptTestCase):
    def tearDown(self):
        vesk.set_manual_clock(False)

    def test_manual_clock_moves_only_when_advanced(self):
        vesk.set_manual_clock(True)
        start = vesk.now_ns()
        vesk.tick()
        self.assertEqual(vesk.now_ns(), start)
        vesk.advance_clock(2 * 10 ** 9)
        self.assertEqual(vesk.now_ns(), start + 2 * 10 ** 9)
        vesk.set_manual_clock(False)
        self.assertGreaterEqual(vesk.now_ns(), start + 2 * 10 ** 9)

    def test_advance_takes_a_non_negative_integer(self):
        self.assertRaises(OverflowError, vesk.advance_clock, -1)
        self.assertRaises(TypeError, vesk.advance_clock, 1.5)


class ReadOutTest(ScriptTestCase):
    def test_tracked_blocks_per_tag(self):
        before = vesk.tracked_blocks().get("_bindingprobe.Gadget", (0, 0))
        g = probe.Gadget()
        count, size = vesk.tracked_blocks()["_bindingprobe.Gadget"]
        self.assertEqual(count, before[0] + 1)
        self.assertGreater(size, before[1])
        del g
        self.assertEqual(vesk.tracked_blocks().get("_bindingprobe.Gadget", (0, 0)), before)

    def test_statistics_count_and_sum(self):
        count, total = vesk.statistics()["BindingProbe/values"]
        probe.add_statistic(40)
        probe.add_statistic(2)
        self.assertEqual(vesk.statistics()["BindingProbe/values"], (count + 2, total + 42))

    def test_log_lines_and_clear(self):
        vesk.clear_log()
        probe.log_line("first line")
        self.assertEqual(vesk.log_lines(), [("_bindingprobe/Main", "first line")])
        vesk.clear_log()
        self.assertEqual(vesk.log_lines(), [])

    def test_profiler_zones_in_order(self):
        probe.open_zone("Probe::First")
        probe.open_zone("Probe::Second")
        self.assertEqual(vesk.profiler_zones()[-2:], ["Probe::First", "Probe::Second"])

    def test_registered_mutexes(self):
        probe.register_mutex()
        self.assertIn(("BindingProbe", "m_mutex"), vesk.registered_mutexes())

    def test_destroyed_mutexes_leave_and_their_names_stay_once(self):
        probe.register_mutex()
        for _ in range(3):
            probe.make_mutex()
        passing = ("BindingProbe", "m_passing")
        self.assertEqual(vesk.registered_mutexes().count(passing), 1)
        self.assertNotIn(passing, vesk.live_mutexes())
        self.assertEqual(vesk.live_mutexes().count(("BindingProbe", "m_mutex")), 1)

    def test_profiler_zones_keep_each_name_once_with_its_count(self):
        for _ in range(3):
            probe.open_zone("Probe::Again")
        self.assertEqual(vesk.profiler_zones().count("Probe::Again"), 1)
        self.assertEqual(vesk.profiler_zone_counts()["Probe::Again"], (3, 0))

    def test_the_log_keeps_its_latest_lines(self):
        vesk.clear_log()
        for i in range(5000):
            probe.log_line("line %d" % i)
        lines = vesk.log_lines()
        self.assertEqual(len(lines), 4096)
        self.assertEqual(lines[0], ("_bindingprobe/Main", "line 904"))
        self.assertEqual(lines[-1], ("_bindingprobe/Main", "line 4999"))
        vesk.clear_log()


class ExceptionTypesTest(ScriptTestCase):
    def test_each_standard_type_derives_from_its_builtin(self):
        pairs = [("IndexError", IndexError), ("KeyError", KeyError),
                 ("AssertionError", AssertionError), ("AttributeError", AttributeError),
                 ("EOFError", EOFError), ("IOError", IOError), ("MemoryError", MemoryError),
                 ("OSError", OSError), ("OverflowError", OverflowError),
                 ("RuntimeError", RuntimeError), ("TypeError", TypeError),
                 ("ValueError", ValueError)]
        for name, builtin in pairs:
            engine = getattr(vesk, name)
            self.assertIsNot(engine, builtin)
            self.assertTrue(issubclass(engine, builtin), name)
            self.assertEqual(engine.__module__ + "." + engine.__name__, "vesk." + name)


if __name__ == "__main__":
    unittest.main()
