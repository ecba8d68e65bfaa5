// The script runtime's C API, with the few calls that differ between Python
// 2.7 and Python 3. Included first by every binding file (Python.h must come
// before the standard headers).
#pragma once

#include <Python.h>

#if PY_MAJOR_VERSION >= 3
#define VP_PY3 1
inline PyObject* ScriptInt(long value) { return PyLong_FromLong(value); }
inline PyObject* ScriptText(const char* text, Py_ssize_t size) {
  return PyUnicode_FromStringAndSize(text, size);
}
#else
#define VP_PY3 0
inline PyObject* ScriptInt(long value) { return PyInt_FromLong(value); }
inline PyObject* ScriptText(const char* text, Py_ssize_t size) {
  return PyString_FromStringAndSize(text, size);
}
#endif

// Entry points of extension modules stay visible although the module hides
// everything else.
#define VP_MODULE_ENTRY extern "C" __attribute__((visibility("default")))
