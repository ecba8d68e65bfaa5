#include "binding/ScriptConversion.h"

// Keys in ascending order, each a text made from the key's bytes and length.
PyObject* ToScript(const std::map<std::string, int32_t>& map) {
  PyObject* dict = PyDict_New();
  if (dict == nullptr) return nullptr;
  for (const auto& [key, value] : map) {
    PyObject* name = ScriptText(key.data(), static_cast<Py_ssize_t>(key.size()));
    PyObject* number = ScriptInt(value);
    int failed = name == nullptr || number == nullptr || PyDict_SetItem(dict, name, number) < 0;
    Py_XDECREF(name);
    Py_XDECREF(number);
    if (failed) {
      Py_DECREF(dict);
      return nullptr;
    }
  }
  return dict;
}
