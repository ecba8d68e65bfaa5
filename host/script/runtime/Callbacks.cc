// The script runtime of this interpreter, installed into libvesk when the
// library is loaded, so that code without a script runtime can call and
// release script callbacks.
#include "ScriptRuntime.h"
#include "ScriptTypes.h"

namespace {

void ReleaseCallable(PyObject* callable) { Py_XDECREF(callable); }

PyObject* Arguments(IRoot* self, const int32_t* integers, int32_t count) {
  PyObject* args = PyTuple_New(1 + count);
  if (args == nullptr) return nullptr;
  PyObject* me = VeskWrapObjectForPython(self);
  if (me == nullptr) {
    Py_DECREF(args);
    return nullptr;
  }
  PyTuple_SET_ITEM(args, 0, me);
  for (int32_t i = 0; i < count; ++i) {
    PyObject* value = HostIntFromLong(integers[i]);
    if (value == nullptr) {
      Py_DECREF(args);
      return nullptr;
    }
    PyTuple_SET_ITEM(args, 1 + i, value);
  }
  return args;
}

// The callable is held for the call: the callback may replace itself.
int32_t Call(PyObject* callable, IRoot* self, const int32_t* integers, int32_t count) {
  Py_INCREF(callable);
  PyObject* args = Arguments(self, integers, count);
  PyObject* result = args != nullptr ? PyObject_CallObject(callable, args) : nullptr;
  int32_t status = 0;
  if (result == nullptr) {
    PyErr_WriteUnraisable(callable);  // reports and clears
    status = 2;
  }
  Py_XDECREF(result);
  Py_XDECREF(args);
  Py_DECREF(callable);
  return status;
}

const vesk_host::ScriptRuntime g_runtime = {ReleaseCallable, Call};

struct Installer {
  Installer() { vesk_host::InstallScriptRuntime(&g_runtime); }
  ~Installer() { vesk_host::InstallScriptRuntime(nullptr); }
} g_installer;

}  // namespace
