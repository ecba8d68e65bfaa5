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

// Creates the module object `name` without functions or documentation (API
// version 1013), then lets `fill` add its contents; null with the script error
// set when either fails.
inline PyObject* CreateScriptModule(const char* name, bool (*fill)(PyObject* module)) {
#if VP_PY3
  // The definition lives as long as the module: until the process ends. The
  // definitions are chained from a static, so that they stay reachable (the
  // module object that points at one lives in the interpreter's own heap).
  struct KeptDefinition {
    PyModuleDef definition;
    KeptDefinition* next;
  };
  static KeptDefinition* s_kept = nullptr;
  s_kept = new KeptDefinition{
      {PyModuleDef_HEAD_INIT, name, nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr},
      s_kept};
  PyObject* module = PyModule_Create2(&s_kept->definition, 1013);
#else
  PyObject* module = Py_InitModule4(name, nullptr, nullptr, nullptr, 1013);
  Py_XINCREF(module);  // borrowed in 2.7
#endif
  if (module != nullptr && !fill(module)) Py_CLEAR(module);
  return module;
}
