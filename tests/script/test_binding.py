"""The binding machinery through the test module _bindingprobe: arity rule,
argument and result conversion, error translation, attributes, callbacks and
object lifetimes."""
import gc
import sys
import unittest

import _bindingprobe as probe
import vesk
from script_support import ScriptTestCase


def live(name):
    """Live instances of a class of the probe, after collecting cycles (caught
    exceptions keep their test's frame alive until then)."""
    gc.collect()
    return vesk.instance_counts().get("_bindingprobe." + name, 0)


class ArityTest(ScriptTestCase):
    CASES = [
        # method, arguments, message (None: accepted)
        ("nothing", (), None),
        ("nothing", (1,), "Function expects 0 arguments (0 optional)."),
        ("echo_int", (1, 2), "Function expects 1 argument (0 optional)."),
        ("echo_int", (), "Function expects 1 argument."),
        ("sum3", (1, 2), "Function expects 3 arguments."),
        ("sum3", (1, 2, 3, 4), "Function expects 3 arguments (0 optional)."),
        ("sum3", (1, 2, 3), None),
        ("options", (), "Function expects 4 arguments."),
        ("options", (1, 2, 3, 4, 5), "Function expects 1 arguments (3 optional)."),
        ("options", (1,), None),
        ("options", (1, 2, 3, 4), None),
        ("__init__", (1, 2), "Function expects 1 argument (1 optional)."),
        ("__init__", (), None),
    ]

    def test_argument_counts(self):
        p = probe.Probe()
        for method, args, message in self.CASES:
            function = getattr(p, method)
            if message is None:
                function(*args)
                continue
            with self.assertRaises(TypeError) as caught:
                function(*args)
            self.assertIs(type(caught.exception), TypeError, (method, args))
            self.assertEqual(str(caught.exception), message, (method, args))

    def test_creation_runs_init_with_the_arguments(self):
        self.assertEqual(probe.Probe().int_value, 0)
        self.assertEqual(probe.Probe(7).int_value, 7)
        self.assertRaisesText(TypeError, "Function expects 1 argument (1 optional).",
                              probe.Probe, 1, 2)
        self.assertRaises(TypeError, probe.Probe, value=1)
        self.assertRaises(TypeError, probe.Gadget, 1)


class ConversionTest(ScriptTestCase):
    ACCEPTED = [
        ("echo_int", [0, 5, -2 ** 31, 2 ** 31 - 1, True]),
        ("echo_uint", [0, 2 ** 32 - 1]),
        ("echo_longlong", [-2 ** 63, 2 ** 63 - 1]),
        ("echo_ulonglong", [0, 2 ** 63, 2 ** 64 - 1]),
    ]
    OUT_OF_RANGE = [
        ("echo_int", [2 ** 31, -2 ** 31 - 1]),
        ("echo_uint", [-1, 2 ** 32]),
        ("echo_longlong", [2 ** 63, -2 ** 63 - 1]),
        ("echo_ulonglong", [-1, 2 ** 64]),
    ]
    WRONG_TYPE = [1.5, "1", None, [1]]

    def test_integers_in_range_convert_exactly(self):
        p = probe.Probe()
        for method, values in self.ACCEPTED:
            for value in values:
                self.assertEqual(getattr(p, method)(value), value, (method, value))

    def test_integers_out_of_range_raise_overflow_errors(self):
        p = probe.Probe()
        for method, values in self.OUT_OF_RANGE:
            for value in values:
                error = self.assertRaisesContaining(OverflowError, "argument 0",
                                                    getattr(p, method), value)
                self.assertIsInstance(error, vesk.OverflowError)

    def test_other_types_raise_type_errors(self):
        p = probe.Probe()
        for method in ("echo_int", "echo_uint", "echo_longlong", "echo_ulonglong",
                       "echo_bool"):
            for value in self.WRONG_TYPE:
                error = self.assertRaisesContaining(TypeError, "argument 0",
                                                    getattr(p, method), value)
                self.assertIsInstance(error, vesk.TypeError)

    def test_errors_name_the_failing_argument(self):
        p = probe.Probe()
        self.assertRaisesContaining(TypeError, "argument 1", p.sum3, 1, "x", 3)
        self.assertRaisesContaining(OverflowError, "argument 2", p.sum3, 1, 2, 2 ** 40)

    def test_bool_arguments(self):
        p = probe.Probe()
        self.assertIs(p.echo_bool(True), True)
        self.assertIs(p.echo_bool(False), False)
        self.assertIs(p.echo_bool(0), False)
        self.assertIs(p.echo_bool(3), True)

    def test_optional_arguments_take_their_defaults(self):
        p = probe.Probe()
        self.assertEqual(p.options(7), {"a": 7, "b": 0, "c": 0, "d": 0})
        self.assertEqual(p.options(7, 3, True, -4), {"a": 7, "b": 3, "c": 1, "d": -4})

    def test_engine_object_arguments(self):
        p = probe.Probe()
        g = probe.Gadget()
        self.assertEqual(p.take_gadget(g), g.serial)
        self.assertEqual(p.take_gadget(None), -1)
        for wrong in (5, p, "gadget"):
            self.assertRaisesText(TypeError,
                                  "Could not match argument 0 to expected type: struct IGadget.",
                                  p.take_gadget, wrong)

    def test_results(self):
        p = probe.Probe()
        self.assertIsNone(p.nothing())
        self.assertEqual(p.sum3(1, 2, 3), 6)
        result = p.info()
        self.assertEqual(result, {"width": 640, "height": 360, "hasAlpha": 1})
        for key, value in result.items():
            self.assertIsInstance(key, str)
            self.assertIsInstance(value, int)


class ErrorTranslationTest(ScriptTestCase):
    KINDS = [
        (1, IndexError, vesk.IndexError), (2, KeyError, vesk.KeyError),
        (3, AssertionError, vesk.AssertionError), (4, AttributeError, vesk.AttributeError),
        (5, EOFError, vesk.EOFError), (6, IOError, vesk.IOError),
        (7, MemoryError, vesk.MemoryError), (8, OSError, vesk.OSError),
        (9, OverflowError, vesk.OverflowError), (10, RuntimeError, vesk.RuntimeError),
        (11, TypeError, vesk.TypeError), (12, ValueError, vesk.ValueError),
        (13, ValueError, vesk.ValueError), (-1, ValueError, vesk.ValueError),
        (2 ** 31 - 1, ValueError, vesk.ValueError),
    ]

    def test_call_error_kinds_raise_their_exception_family(self):
        p = probe.Probe()
        self.assertIsNone(p.fail(0))
        for kind, builtin, engine in self.KINDS:
            with self.assertRaises(builtin) as caught:
                p.fail(kind)
            self.assertIs(type(caught.exception), engine, kind)
            self.assertEqual(caught.exception.args, ("failure %d" % kind,))

    RECORDS = [
        ((1, 0, 0), "video stream is invalid (could not read metadata)"),
        ((2, 0, 0), "video stream is corrupt"),
        ((7, 1, 1), "unexpected error"),
        ((0, 1, 1), "audio codec is not supported"),
        ((0, 3, 0), "unexpected error"),
        ((0, 0, 1), "video codec is not supported"),
        ((0, 0, -1), "unexpected error"),
    ]

    def test_error_records_raise_video_player_error_with_their_text(self):
        p = probe.Probe()
        self.assertIsNone(p.report(0, 0, 0))
        raised = []
        for codes, text in self.RECORDS:
            raised.append(self.assertRaisesText(probe.VideoPlayerError, text, p.report, *codes))
        self.assertTrue(all(type(e) is probe.VideoPlayerError for e in raised))
        self.assertTrue(issubclass(probe.VideoPlayerError, vesk.RuntimeError))

    def test_error_record_with_message_instead_of_result(self):
        p = probe.Probe(-1)
        self.assertRaisesText(probe.VideoPlayerError, "video not initialized", p.info)

    def test_exception_in_a_member_becomes_a_script_error(self):
        self.assertRaises(MemoryError, probe.Probe().throw)


class AttributeTest(ScriptTestCase):
    def test_direct_members_read_and_write_by_their_type(self):
        p = probe.Probe()
        cases = [("int_value", [-5, 2 ** 31 - 1]), ("float_value", [0.5, -2.0, 3]),
                 ("flag", [True, False]), ("big", [0, 2 ** 64 - 1])]
        for name, values in cases:
            for value in values:
                setattr(p, name, value)
                self.assertEqual(getattr(p, name), value, name)
        self.assertIs(type(p.flag), bool)
        self.assertIs(type(p.float_value), float)

    def test_direct_member_writes_are_converted(self):
        p = probe.Probe()
        p.int_value = 3
        for name, value, error in [("int_value", 2 ** 31, OverflowError),
                                   ("int_value", "x", TypeError),
                                   ("big", -1, OverflowError), ("float_value", "x", TypeError),
                                   ("flag", None, TypeError)]:
            with self.assertRaises(error):
                setattr(p, name, value)
        self.assertEqual(p.int_value, 3)

    def test_writes_without_the_writable_bit_are_refused(self):
        p = probe.Probe()
        self.assertEqual(p.readonly_int, 42)
        for name in ("readonly_int", "frames"):
            with self.assertRaises(AttributeError) as caught:
                setattr(p, name, 1)
            self.assertIn("not writable", str(caught.exception))
        self.assertEqual(p.readonly_int, 42)
        with self.assertRaises(AttributeError):
            del p.int_value

    def test_object_member_holds_an_object_offering_its_interface(self):
        gadgets = live("Gadget")
        p = probe.Probe()
        self.assertIsNone(p.gadget)
        g = probe.Gadget()
        serial = g.serial
        p.gadget = g
        self.assertIs(p.gadget, g)
        del g
        self.assertEqual(p.gadget.serial, serial)  # the member keeps it alive
        for wrong in (p, 5, "x"):
            with self.assertRaises(TypeError) as caught:
                p.gadget = wrong
            self.assertEqual(str(caught.exception),
                             "Could not match argument 2 to expected type: struct IGadget.")
        self.assertEqual(p.gadget.serial, serial)
        p.gadget = None
        self.assertIsNone(p.gadget)
        self.assertEqual(live("Gadget"), gadgets)

    def test_setter_converts_as_argument_two_and_weak_member_forgets_dead_objects(self):
        p = probe.Probe()
        g = probe.Gadget()
        p.favourite = g
        self.assertIs(p.favourite, g)
        self.assertRaisesText(TypeError,
                              "Could not match argument 2 to expected type: struct IGadget.",
                              setattr, p, "favourite", 5)
        self.assertIs(p.favourite, g)
        del g
        self.assertIsNone(p.favourite)
        p.favourite = None
        self.assertIsNone(p.favourite)

    def test_signatures_describe_the_methods(self):
        signatures = probe.Probe.__vesk_signatures__
        self.assertEqual(signatures["take_gadget"], ("int", ["IGadget| None"], 0))
        self.assertEqual(signatures["options"],
                         ("dict[basestring, int]", ["int", "int", "bool", "int"], 3))


class CallbackTest(ScriptTestCase):
    def test_callback_member_holds_a_callable_or_none(self):
        p = probe.Probe()
        self.assertIsNone(p.on_event)

        def callback(_):
            pass
        p.on_event = callback
        self.assertIs(p.on_event, callback)
        with self.assertRaises(TypeError):
            p.on_event = 5
        self.assertIs(p.on_event, callback)
        p.on_event = None
        self.assertIsNone(p.on_event)

    def test_call_statuses_and_arguments(self):
        p = probe.Probe()
        self.assertEqual(p.fire(), 1)
        calls = []
        p.on_event = lambda *args: calls.append(args)
        self.assertEqual(p.fire(), 0)
        self.assertEqual(p.fire_size(320, 240), 0)
        self.assertEqual(len(calls), 2)
        self.assertIs(calls[0][0], p)
        self.assertEqual(calls[1][1:], (320, 240))

    def test_a_raising_callback_is_reported_and_cleared(self):
        p = probe.Probe()
        reported = []

        def raising(_):
            raise ValueError("from the callback")
        p.on_event = raising
        hook = getattr(sys, "unraisablehook", None)
        if hook is not None:
            sys.unraisablehook = lambda info: reported.append(info.exc_type)
        try:
            self.assertEqual(p.fire(), 2)
        finally:
            if hook is not None:
                sys.unraisablehook = hook
        self.assertEqual(p.sum3(1, 1, 1), 3)  # no error left behind
        if hook is not None:
            self.assertEqual(reported, [ValueError])

    def test_a_callback_may_replace_itself(self):
        p = probe.Probe()

        def once(me):
            me.on_event = None
        p.on_event = once
        self.assertEqual(p.fire(), 0)
        self.assertIsNone(p.on_event)

    def test_a_callback_that_drops_its_object_during_a_frame(self):
        probes = live("Probe")
        holder = [probe.Probe()]
        holder[0].listen()
        listeners = vesk.event_listener_count()
        holder[0].on_event = lambda me: holder.pop()
        vesk.tick()
        self.assertEqual(holder, [])
        self.assertEqual(live("Probe"), probes)
        self.assertEqual(vesk.event_listener_count(), listeners - 1)
        vesk.tick()

    def test_a_callback_referring_to_its_object_is_released_with_it(self):
        probes = live("Probe")

        def make_cycle():
            holder = [probe.Probe()]
            holder[0].on_event = lambda me: holder  # a cycle through the callback
        make_cycle()
        self.assertEqual(live("Probe"), probes)


class BadInputTest(ScriptTestCase):
    def test_wrappers_are_made_only_by_the_engine(self):
        self.assertRaises(TypeError, vesk.VeskWrapper)
        self.assertRaises(TypeError, object.__new__, probe.Probe)

    def test_a_member_called_on_another_class_raises(self):
        self.assertRaises(TypeError, probe.Probe.nothing, probe.Gadget())
        self.assertRaises(TypeError, probe.Probe.nothing, 5)

    def test_a_failed_init_leaves_no_object(self):
        probes = live("Probe")
        blocks = vesk.tracked_blocks()
        self.assertRaises(TypeError, probe.Probe, "x")
        self.assertEqual(live("Probe"), probes)
        self.assertEqual(vesk.tracked_blocks(), blocks)


class LifetimeTest(ScriptTestCase):
    def test_one_wrapper_per_object(self):
        p = probe.Probe()
        g = probe.Gadget()
        p.gadget = g
        self.assertIs(p.gadget, p.gadget)
        self.assertIsInstance(g, vesk.VeskWrapper)

    def test_ten_thousand_objects_leave_nothing_behind(self):
        probes, gadgets = live("Probe"), live("Gadget")
        blocks = vesk.tracked_blocks()
        for _ in range(10000):
            p = probe.Probe()
            g = probe.Gadget()
            p.gadget = g
            p.favourite = g
            p.on_event = lambda me: None
            del p, g
        self.assertEqual(vesk.tracked_blocks(), blocks)
        self.assertEqual((live("Probe"), live("Gadget")), (probes, gadgets))


if __name__ == "__main__":
    unittest.main()
