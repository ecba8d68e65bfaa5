// The script module `audio2`: the stand-in host audio engine. Scripts take
// the addresses of its two channel functions (for Audio2Sink) and read what
// each channel has played.
#include <cstdint>
#include <vector>

#include "HostPyCompat.h"
#include "audio/HostAudioChannels.h"

// The interpreter looks the init function up by its plain name, so it needs C linkage and must
// stay exported even when the library is built with hidden symbols.
#define AUDIO2_MODULE_INIT extern "C" __attribute__((visibility("default")))

namespace {

// The integer is the raw address in this process, so it means nothing in another one. The step
// through intptr_t gives an integer of pointer size before it is widened.
PyObject* AddressOf(void* function) {
  return PyLong_FromLongLong(static_cast<long long>(reinterpret_cast<intptr_t>(function)));
}

PyObject* GetDirectSoundPtr(PyObject*, PyObject*) {
  return AddressOf(reinterpret_cast<void*>(&vesk_host::Audio2QueueSamples));
}

PyObject* GetStreamPositionPtr(PyObject*, PyObject*) {
  return AddressOf(reinterpret_cast<void*>(&vesk_host::Audio2StreamPosition));
}

PyObject* Played(PyObject*, PyObject* args) {
  int channel;
  if (!PyArg_ParseTuple(args, "i:played", &channel)) return nullptr;
  std::vector<float> played = vesk_host::AudioChannelPlayed(channel);
  // A failed allocation leaves list null with the exception set; the loop is then skipped and the
  // null is returned as the error.
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(played.size()));
  for (size_t i = 0; list != nullptr && i < played.size(); ++i) {
    PyObject* value = PyFloat_FromDouble(played[i]);
    if (value == nullptr) {
      // Releasing a partly filled list is fine because its unset slots are null. Py_CLEAR also
      // nulls the variable, so the return below reports the failure.
      Py_CLEAR(list);
      break;
    }
    // The macro takes over the reference to value, so there is no Py_DECREF here.
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), value);
  }
  return list;
}

PyObject* SetRoom(PyObject*, PyObject* args) {
  int channel;
  unsigned long long floats;
  if (!PyArg_ParseTuple(args, "iK:set_room", &channel, &floats)) return nullptr;
  // Clamped rather than cut to 32 bits: 2**32 becomes 2**32-1, which means no cap, where a plain
  // cast would give a room of 0.
  vesk_host::SetAudioChannelRoom(channel,
                                 floats > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(floats));
  Py_RETURN_NONE;
}

PyObject* SetPosition(PyObject*, PyObject* args) {
  int channel;
  unsigned long long floats;
  if (!PyArg_ParseTuple(args, "iK:set_position", &channel, &floats)) return nullptr;
  if (floats > UINT32_MAX) {
    PyErr_SetString(PyExc_OverflowError, "the position takes 0 to 2**32-1");
    return nullptr;
  }
  vesk_host::SetAudioChannelPosition(channel, static_cast<uint32_t>(floats));
  Py_RETURN_NONE;
}

PyObject* Position(PyObject*, PyObject* args) {
  int channel;
  if (!PyArg_ParseTuple(args, "i:position", &channel)) return nullptr;
  return PyLong_FromUnsignedLong(vesk_host::Audio2StreamPosition(channel));
}

PyObject* Reset(PyObject*, PyObject* args) {
  int channel;
  if (!PyArg_ParseTuple(args, "i:reset", &channel)) return nullptr;
  vesk_host::ResetAudioChannel(channel);
  Py_RETURN_NONE;
}

PyObject* ResetRequests(PyObject*, PyObject* args) {
  int channel;
  if (!PyArg_ParseTuple(args, "i:reset_requests", &channel)) return nullptr;
  return PyLong_FromUnsignedLong(vesk_host::AudioChannelResetRequests(channel));
}

PyMethodDef g_functions[] = {
    {"GetDirectSoundPtr", GetDirectSoundPtr, METH_NOARGS,
     "The address of the channel function that takes samples, as an integer."},
    {"GetStreamPositionPtr", GetStreamPositionPtr, METH_NOARGS,
     "The address of the channel position function, as an integer."},
    {"played", Played, METH_VARARGS, "played(channel): the floats the channel has played."},
    {"set_room", SetRoom, METH_VARARGS,
     "set_room(channel, floats): caps the room the channel reports (2**32-1: no cap)."},
    {"position", Position, METH_VARARGS,
     "position(channel): the floats the channel has played, wrapping at 2**32 (what the "
     "position function returns)."},
    {"set_position", SetPosition, METH_VARARGS,
     "set_position(channel, floats): a test aid: the position counter reads `floats` from now "
     "on and counts on from there, wrapping at 2**32, so that a test can start it just before "
     "its wrap. reset(channel) sets it to 0."},
    {"reset", Reset, METH_VARARGS, "reset(channel): nothing queued or played, position 0, no cap."},
    {"reset_requests", ResetRequests, METH_VARARGS,
     "reset_requests(channel): how many reset requests the channel received."},
    {nullptr, nullptr, 0, nullptr},
};

const char kDoc[] = "The stand-in host audio engine: 48 000 Hz float stereo channels.";

}  // namespace

#if VESK_PY3
namespace {
PyModuleDef g_module = {
    PyModuleDef_HEAD_INIT, "audio2", kDoc, -1, g_functions, nullptr, nullptr, nullptr, nullptr};
}

AUDIO2_MODULE_INIT PyObject* PyInit_audio2() { return PyModule_Create(&g_module); }
#else
AUDIO2_MODULE_INIT void initaudio2() { Py_InitModule3("audio2", g_functions, kDoc); }
#endif
