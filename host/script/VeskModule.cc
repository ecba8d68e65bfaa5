// The script module `vesk`: the stand-in engine's controls and read-outs for
// tools and tests (engine frames, the manual clock, tracked memory,
// statistics, log, profiler zones, mutexes, instance counts), the engine
// stream classes FileStream, MemoryStream and DownloadStream, the virtual
// wave-output device and the choice of its backend (virtual or ALSA), the
// engine's standard exception types and the generic wrapper type.
#include <cstring>
#include <optional>
#include <vector>

#include "HostPyCompat.h"
#include "StreamClasses.h"
#include "VeskHost.h"
#include "audio/WaveOutDevice.h"
#include "vesk.h"

#define VESK_MODULE_INIT extern "C" __attribute__((visibility("default")))

namespace {

PyObject* Tick(PyObject*, PyObject*) {
  vesk_host::Tick();
  // The call above returns no status, but a listener may have run Python code that raised.
  // Returning None with an exception still set would break Python's calling rules, so a pending
  // one is passed on to the script.
  if (PyErr_Occurred()) return nullptr;
  Py_RETURN_NONE;
}

PyObject* SetManualClock(PyObject*, PyObject* args) {
  PyObject* on;
  if (!PyArg_ParseTuple(args, "O:set_manual_clock", &on)) return nullptr;
  // The truth test may itself raise, for instance in a script's own truth method; -1 then leaves
  // the clock mode unchanged.
  int truth = PyObject_IsTrue(on);
  if (truth < 0) return nullptr;
  vesk_host::SetManualClock(truth != 0);
  Py_RETURN_NONE;
}

int ExtractNanoseconds(PyObject* object, void* out) {
  return VeskExtractArgumentImpl(object, static_cast<unsigned long long*>(out), 0,
                                 "unsigned long long")
             ? 1
             : 0;
}

PyObject* AdvanceClock(PyObject*, PyObject* args) {
  unsigned long long ns;
  if (!PyArg_ParseTuple(args, "O&:advance_clock", ExtractNanoseconds, &ns)) return nullptr;
  vesk_host::AdvanceClock(ns);
  Py_RETURN_NONE;
}

PyObject* NowNs(PyObject*, PyObject*) { return PyLong_FromUnsignedLongLong(vesk_host::NowNs()); }

// Builds a dict from `entries` with `make` (key, value) -> new value reference.
template <class Map, class Make>
PyObject* DictOf(const Map& entries, Make make) {
  // If this allocation fails, the loop condition sees the null and the function returns it with
  // the exception set.
  PyObject* dict = PyDict_New();
  for (auto it = entries.begin(); dict != nullptr && it != entries.end(); ++it) {
    PyObject* value = make(it->second);
    // Tests value first, so a failed make never reaches the dict. Both failures share one branch,
    // which is why the release there must accept null.
    if (value == nullptr || PyDict_SetItemString(dict, it->first.c_str(), value) < 0) {
      Py_XDECREF(value);
      Py_CLEAR(dict);
      break;
    }
    // The dict took its own reference to the value, so the one from make is given back here;
    // without this each entry would leak. ListOf differs, because its macro takes the reference
    // over.
    Py_DECREF(value);
  }
  return dict;
}

// Builds a list from `entries` with `make` (entry) -> new reference.
template <class Vector, class Make>
PyObject* ListOf(const Vector& entries, Make make) {
  // The list is made at full length with null slots and filled by index, so it must not reach
  // script code before the loop is through.
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(entries.size()));
  for (size_t i = 0; list != nullptr && i < entries.size(); ++i) {
    PyObject* item = make(entries[i]);
    if (item == nullptr) {
      // Drops the items stored so far along with the list and leaves null to be returned, so the
      // script sees either the whole list or the exception.
      Py_CLEAR(list);
      break;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
  }
  return list;
}

PyObject* TrackedBlocks(PyObject*, PyObject*) {
  return DictOf(vesk_host::TrackedByTag(), [](const vesk_host::TrackedTotals& t) {
    // The casts matter because variable arguments are not converted: each K reads exactly one
    // unsigned long long.
    return Py_BuildValue("(KK)", static_cast<unsigned long long>(t.blocks),
                         static_cast<unsigned long long>(t.bytes));
  });
}

PyObject* Statistics(PyObject*, PyObject*) {
  return DictOf(vesk_host::Statistics(), [](const vesk_host::StatisticsTotals& t) {
    // The sum uses the signed code L, so a statistic whose total falls below zero keeps its sign,
    // while the count is unsigned.
    return Py_BuildValue("(KL)", static_cast<unsigned long long>(t.count),
                         static_cast<long long>(t.sum));
  });
}

PyObject* InstanceCounts(PyObject*, PyObject*) {
  return DictOf(vesk_host::InstanceCounts(),
                [](int64_t count) { return PyLong_FromLongLong(count); });
}

PyObject* LogLines(PyObject*, PyObject*) {
  return ListOf(vesk_host::LogLines(), [](const vesk_host::LogLine& line) {
    return Py_BuildValue("(ss)", line.channel.c_str(), line.text.c_str());
  });
}

PyObject* ClearLog(PyObject*, PyObject*) {
  vesk_host::ClearLog();
  Py_RETURN_NONE;
}

PyObject* ProfilerZones(PyObject*, PyObject*) {
  return ListOf(vesk_host::ProfilerZones(),
                [](const vesk_host::ZoneRecord& zone) { return HostText(zone.name.c_str()); });
}

// Zone name -> (openings, open now).
PyObject* ProfilerZoneCounts(PyObject*, PyObject*) {
  // Collects the zones by name so that DictOf can walk them as pairs, in name order. If records
  // share a name, the last one replaces the earlier ones; their numbers are not added up.
  std::map<std::string, vesk_host::ZoneRecord> byName;
  for (const vesk_host::ZoneRecord& zone : vesk_host::ProfilerZones()) byName[zone.name] = zone;
  return DictOf(byName, [](const vesk_host::ZoneRecord& zone) {
    return Py_BuildValue("(KK)", static_cast<unsigned long long>(zone.openings),
                         static_cast<unsigned long long>(zone.open));
  });
}

PyObject* RegisteredMutexes(PyObject*, PyObject*) {
  return ListOf(vesk_host::RegisteredMutexNames(),
                [](const std::pair<std::string, std::string>& name) {
                  return Py_BuildValue("(ss)", name.first.c_str(), name.second.c_str());
                });
}

PyObject* LiveMutexes(PyObject*, PyObject*) {
  // Makes one tuple per entry, so two mutexes with the same class and member name appear as two
  // equal tuples.
  return ListOf(vesk_host::RegisteredMutexes(), [](const vesk_host::MutexRegistration& m) {
    return Py_BuildValue("(ss)", m.className.c_str(), m.memberName.c_str());
  });
}

PyObject* EventListenerCount(PyObject*, PyObject*) {
  return PyLong_FromSize_t(vesk_host::EventListenerCount());
}

// The virtual wave-output device: one script object, `vesk.wave_out()`.
struct WaveOutObject {
  // Holds no state beyond the Python object header. The getters and methods below ignore self and
  // ask vesk_host directly, so they always show the device as it is at that moment.
  PyObject_HEAD
};

PyObject* WaveOutFormat(PyObject*, void*) {
  std::optional<vesk_host::WaveOutFormatInfo> format = vesk_host::WaveOutFormat();
  // No open handle gives None; an open stereo handle at 48000 Hz gives (2, 48000).
  if (!format) Py_RETURN_NONE;
  return Py_BuildValue("(II)", format->channels, format->rate);
}

PyObject* WaveOutPaused(PyObject*, void*) { return PyBool_FromLong(vesk_host::WaveOutPaused()); }

PyObject* WaveOutPlayed(PyObject*, PyObject*) {
  // The vector is already a copy of the record, and the bytes object copies it once more, so a
  // call on a long record briefly needs twice its size. Playing on does not alter the result.
  std::vector<uint8_t> played = vesk_host::WaveOutPlayed();
#if VESK_PY3
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(played.data()),
                                   static_cast<Py_ssize_t>(played.size()));
#else
  return PyString_FromStringAndSize(reinterpret_cast<const char*>(played.data()),
                                    static_cast<Py_ssize_t>(played.size()));
#endif
}

PyObject* WaveOutReset(PyObject*, PyObject*) {
  vesk_host::ResetWaveOut();
  Py_RETURN_NONE;
}

PyObject* WaveOutLimitChannels(PyObject*, PyObject* args) {
  unsigned int most = 0;
  if (!PyArg_ParseTuple(args, "I", &most)) return nullptr;
  vesk_host::LimitWaveOutChannels(most);
  Py_RETURN_NONE;
}

// A count of samples or floats for a 32-bit counter: an integer from 0 to
// 2^32 - 1 (a larger one is an OverflowError, not truncated).
bool ExtractCounter(PyObject* args, const char* format, uint32_t* out) {
  unsigned long long value = 0;
  if (!PyArg_ParseTuple(args, format, &value)) return false;
  if (value > UINT32_MAX) {
    PyErr_SetString(PyExc_OverflowError, "the counter takes 0 to 2**32-1");
    return false;
  }
  *out = static_cast<uint32_t>(value);
  return true;
}

PyObject* WaveOutSetPositionBase(PyObject*, PyObject* args) {
  uint32_t samples = 0;
  if (!ExtractCounter(args, "K:set_position_base", &samples)) return nullptr;
  vesk_host::SetWaveOutPositionBase(samples);
  Py_RETURN_NONE;
}

PyObject* WaveOutPositionBase(PyObject*, void*) {
  return PyLong_FromUnsignedLong(vesk_host::WaveOutPositionBase());
}

PyObject* WaveOutPosition(PyObject*, void*) {
  std::optional<uint32_t> position = vesk_host::WaveOutPosition();
  if (!position) Py_RETURN_NONE;
  return PyLong_FromUnsignedLong(*position);
}

PyObject* WaveOutOpenCount(PyObject*, void*) {
  return PyLong_FromUnsignedLong(vesk_host::WaveOutOpenCount());
}

PyObject* WaveOutBackendLine(PyObject*, void*) {
  return HostText(vesk_host::WaveOutBackendLine().c_str());
}

PyObject* WaveOutAlsaHandles(PyObject*, void*) {
  return PyLong_FromSize_t(vesk_host::WaveOutAlsaHandles());
}

PyObject* WaveOutAlsaError(PyObject*, void*) {
  return HostText(vesk_host::WaveOutAlsaError().c_str());
}

PyGetSetDef g_waveOutGetSets[] = {
    {const_cast<char*>("format"), WaveOutFormat, nullptr,
     const_cast<char*>("(channels, rate) of the open device, or None."), nullptr},
    {const_cast<char*>("paused"), WaveOutPaused, nullptr,
     const_cast<char*>("True while the open device is paused."), nullptr},
    {const_cast<char*>("position"), WaveOutPosition, nullptr,
     const_cast<char*>("The open device's sample position, wrapping at 2**32, or None."), nullptr},
    {const_cast<char*>("position_base"), WaveOutPositionBase, nullptr,
     const_cast<char*>("The test aid's position base (see set_position_base)."), nullptr},
    {const_cast<char*>("open_count"), WaveOutOpenCount, nullptr,
     const_cast<char*>("Successful opens since the last reset()."), nullptr},
    {const_cast<char*>("backend_line"), WaveOutBackendLine, nullptr,
     const_cast<char*>("The line of the last choose_wave_out_backend()."), nullptr},
    {const_cast<char*>("alsa_handles"), WaveOutAlsaHandles, nullptr,
     const_cast<char*>("Open handles that also play through ALSA."), nullptr},
    {const_cast<char*>("alsa_error"), WaveOutAlsaError, nullptr,
     const_cast<char*>("Why the last handle opened under the ALSA backend plays without "
                       "ALSA, or an empty string."),
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef g_waveOutMethods[] = {
    {"played", WaveOutPlayed, METH_NOARGS,
     "The 16-bit PCM bytes played since the last reset(), in order."},
    {"reset", WaveOutReset, METH_NOARGS, "Forgets what was played; open devices play on."},
    {"limit_channels", WaveOutLimitChannels, METH_VARARGS,
     "Opens of more channels than the argument fail as a bad format (at most 8 "
     "channels open in any case; reset() restores 8)."},
    {"set_position_base", WaveOutSetPositionBase, METH_VARARGS,
     "set_position_base(samples): a test aid: every handle's sample position, open or opened "
     "later, reads `samples` more than it played since its open or reset, wrapping at 2**32, "
     "so that a test can start the counter just before its wrap (raising it on an open handle "
     "reads as samples played). 0 by default; reset() leaves it."},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject* WaveOutType() {
  static PyTypeObject type = [] {
    PyTypeObject t;
    // Zeroing the whole struct gives null to the slots not set below, whatever fields this Python
    // version has. PyType_Ready fills in what it can inherit from the base type.
    std::memset(static_cast<void*>(&t), 0, sizeof t);
    // The header fields are set through a PyObject pointer because the type struct lays them out
    // differently in Python 2 and 3. The starting count of 1 stands for the static storage, so the
    // type is not released when its last user goes.
    PyObject* head = reinterpret_cast<PyObject*>(&t);
    head->ob_refcnt = 1;
    head->ob_type = &PyType_Type;
    t.tp_name = "vesk.WaveOutDevice";
    t.tp_basicsize = sizeof(WaveOutObject);
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    t.tp_doc = "The virtual wave-output device.";
    t.tp_getset = g_waveOutGetSets;
    t.tp_methods = g_waveOutMethods;
    return t;
  }();
  // PyType_Ready stores pointers to the type in other objects, so it has to run on the static copy
  // and not on the local of the lambda. The flag skips the work on later calls, and after a
  // failure the next call tries again. As no tp_new is set and object's is not inherited here,
  // scripts cannot create the type themselves.
  if (!(type.tp_flags & Py_TPFLAGS_READY) && PyType_Ready(&type) < 0) return nullptr;
  return &type;
}

PyObject* WaveOut(PyObject*, PyObject*) {
  // Made on the first call and then shared. This variable keeps one reference for good, so the
  // object outlives whatever the scripts do with theirs. A failure leaves it null, and the next
  // call starts over.
  static PyObject* device = nullptr;
  if (device == nullptr) {
    PyTypeObject* type = WaveOutType();
    if (type == nullptr) return nullptr;
    device = PyObject_New(PyObject, type);
    if (device == nullptr) return nullptr;
  }
  // The caller gets a reference of its own; without it, the script's release would eat into the
  // one kept in device.
  Py_INCREF(device);
  return device;
}

// Suits the backend in use, which is kVirtual or kAlsa after a choice. Anything but kAlsa, kAuto
// included, would read as virtual.
const char* BackendName(vesk_host::WaveOutBackend backend) {
  return backend == vesk_host::WaveOutBackend::kAlsa ? "alsa" : "virtual";
}

// choose_wave_out_backend(backend, device="default", config="") ->
// (chosen, ok, line): where the wave-output handles opened from now on play.
PyObject* ChooseWaveOutBackend(PyObject*, PyObject* args, PyObject* keywords) {
  static const char* names[] = {"backend", "device", "config", nullptr};
  const char* wanted = nullptr;
  const char* device = "default";
  const char* config = "";
  if (!PyArg_ParseTupleAndKeywords(args, keywords, "s|ss:choose_wave_out_backend",
                                   const_cast<char**>(names), &wanted, &device, &config)) {
    return nullptr;
  }
  vesk_host::WaveOutBackend backend;
  if (std::strcmp(wanted, "virtual") == 0) {
    backend = vesk_host::WaveOutBackend::kVirtual;
  } else if (std::strcmp(wanted, "alsa") == 0) {
    backend = vesk_host::WaveOutBackend::kAlsa;
  } else if (std::strcmp(wanted, "auto") == 0) {
    backend = vesk_host::WaveOutBackend::kAuto;
  } else {
    PyErr_Format(PyExc_ValueError, "backend must be \"virtual\", \"alsa\" or \"auto\", not \"%s\"",
                 wanted);
    return nullptr;
  }
  AlsaDeviceSpec alsa;
  alsa.name = device;
  alsa.config = config;
  vesk_host::WaveOutBackendChoice choice;
  Py_BEGIN_ALLOW_THREADS  // opening a device may take a moment
      choice = vesk_host::ChooseWaveOutBackend(backend, alsa);
  Py_END_ALLOW_THREADS return Py_BuildValue("(sNN)", BackendName(choice.backend),
                                            PyBool_FromLong(choice.ok),
                                            HostText(choice.line.c_str()));
}

// ChooseWaveOutBackend takes a third parameter for the keywords, so it has to be cast to
// PyCFunction. METH_KEYWORDS makes Python call it with all three arguments; dropping the flag
// would leave the last one undefined.
PyMethodDef g_functions[] = {
    {"wave_out", WaveOut, METH_NOARGS, "The virtual wave-output device."},
    {"choose_wave_out_backend",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(ChooseWaveOutBackend)),
     METH_VARARGS | METH_KEYWORDS,
     "choose_wave_out_backend(backend, device=\"default\", config=\"\") -> (chosen, ok, line): "
     "backend \"virtual\", \"alsa\" or \"auto\" (ALSA when the device opens) for the "
     "wave-output handles opened from now on; device names the ALSA PCM, config an ALSA "
     "configuration text that defines it (empty: the system's). chosen is \"virtual\" or "
     "\"alsa\"; ok is False when \"alsa\" was asked for and the device did not open; line "
     "says which."},
    {"tick", Tick, METH_NOARGS, "One engine frame: OnFrame of every registered listener."},
    {"set_manual_clock", SetManualClock, METH_VARARGS,
     "set_manual_clock(on): while on, the engine clock moves only through advance_clock."},
    {"advance_clock", AdvanceClock, METH_VARARGS, "advance_clock(ns): moves the manual clock."},
    {"now_ns", NowNs, METH_NOARGS, "The engine clock in nanoseconds."},
    {"tracked_blocks", TrackedBlocks, METH_NOARGS,
     "dict tag -> (live block count, live bytes) of the tracked allocator."},
    {"statistics", Statistics, METH_NOARGS, "dict entry name -> (values added, their sum)."},
    {"instance_counts", InstanceCounts, METH_NOARGS,
     "dict class id name -> live engine objects of that class."},
    {"log_lines", LogLines, METH_NOARGS, "list of (channel, text) logged so far."},
    {"clear_log", ClearLog, METH_NOARGS, "Forgets the logged lines."},
    {"profiler_zones", ProfilerZones, METH_NOARGS, "list of zone names opened so far, in order."},
    {"profiler_zone_counts", ProfilerZoneCounts, METH_NOARGS,
     "dict zone name -> (times opened, open now)."},
    {"registered_mutexes", RegisteredMutexes, METH_NOARGS,
     "list of (class name, member name) registered so far."},
    {"live_mutexes", LiveMutexes, METH_NOARGS,
     "list of (class name, member name) of the mutexes registered now, one per mutex."},
    {"event_listener_count", EventListenerCount, METH_NOARGS,
     "How many per-frame listeners are registered."},
    {nullptr, nullptr, 0, nullptr},
};

const char kDoc[] = "The stand-in engine core: controls and read-outs for tools and tests.";

bool Fill(PyObject* module) {
  // Maps each name to a getter function, not to the exception type itself. The map is static, so
  // the pointer passed on below stays valid after Fill returns.
  static const VeskExceptionMap exceptions = [] {
    VeskExceptionMap map;
    map["IndexError"] = VeskGetExceptionVeskStdIndexError;
    map["KeyError"] = VeskGetExceptionVeskStdKeyError;
    map["AssertionError"] = VeskGetExceptionVeskStdAssertionError;
    map["AttributeError"] = VeskGetExceptionVeskStdAttributeError;
    map["EOFError"] = VeskGetExceptionVeskStdEofError;
    map["IOError"] = VeskGetExceptionVeskStdIOError;
    map["MemoryError"] = VeskGetExceptionVeskStdMemoryError;
    map["OSError"] = VeskGetExceptionVeskStdOSError;
    map["OverflowError"] = VeskGetExceptionVeskStdOverflowError;
    map["RuntimeError"] = VeskGetExceptionVeskStdRuntimeError;
    map["TypeError"] = VeskGetExceptionVeskStdTypeError;
    map["ValueError"] = VeskGetExceptionVeskStdValueError;
    return map;
  }();
  // The stream classes go to the engine's registry first, and then the same registrations fill the
  // module.
  VeClasses->RegisterClasses(StreamClassRegistrations());
  if (!VeskRegisterToModule(module, StreamClassRegistrations(), nullptr, nullptr, nullptr, nullptr,
                            nullptr)) {
    return false;
  }
  if (!VeskRegisterExceptionsToModule(module, &exceptions)) return false;
  // PyModule_AddObject takes over a reference only when it succeeds. The extra one taken here is
  // therefore the module's on success and is given back by hand on failure; without it the module
  // would consume a reference that belongs to the holder of VePyTypePtr.
  Py_INCREF(VePyTypePtr);
  if (PyModule_AddObject(module, "VeskWrapper", reinterpret_cast<PyObject*>(VePyTypePtr)) < 0) {
    Py_DECREF(VePyTypePtr);
    return false;
  }
  return true;
}

}  // namespace

#if VESK_PY3
namespace {
PyModuleDef g_module = {
    PyModuleDef_HEAD_INIT, "vesk", kDoc, -1, g_functions, nullptr, nullptr, nullptr, nullptr};
}

VESK_MODULE_INIT PyObject* PyInit_vesk() {
  PyObject* module = PyModule_Create(&g_module);
  // When any step of Fill fails, the module is released and null is returned, so the import raises
  // instead of yielding a module that lacks classes or exceptions.
  if (module != nullptr && !Fill(module)) Py_CLEAR(module);
  return module;
}
#else
VESK_MODULE_INIT void initvesk() {
  PyObject* module = Py_InitModule3("vesk", g_functions, kDoc);
  // Python 2 gives back a borrowed module here, so it is not released, and Fill's result has
  // nowhere to go; the import checks for a set exception instead.
  if (module != nullptr) Fill(module);
}
#endif
