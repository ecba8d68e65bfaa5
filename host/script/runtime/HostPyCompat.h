// The few calls that differ between the two script runtimes the host serves.
#pragma once

#include <Python.h>

#if PY_MAJOR_VERSION >= 3
// Defined in both branches, as 1 or 0, so test it with #if; #ifdef would always hold.
#define VESK_PY3 1
inline PyObject* HostIntFromLong(long value) { return PyLong_FromLong(value); }
inline PyObject* HostText(const char* text) { return PyUnicode_FromString(text); }
inline PyObject* HostTextAndSize(const char* text, Py_ssize_t size) {
  return PyUnicode_FromStringAndSize(text, size);
}
#else
#define VESK_PY3 0
// Python 2 has separate int and long types; values that fit a C long become plain int there.
inline PyObject* HostIntFromLong(long value) { return PyInt_FromLong(value); }
inline PyObject* HostText(const char* text) { return PyString_FromString(text); }
inline PyObject* HostTextAndSize(const char* text, Py_ssize_t size) {
  return PyString_FromStringAndSize(text, size);
}
#endif
