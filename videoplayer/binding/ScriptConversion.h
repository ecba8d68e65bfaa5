// Converting script values to native arguments and native results to script
// values, for the entry functions of script-callable members.
//
// Arguments: bool, the 32- and 64-bit integers (through the engine's
// VeskExtractArgumentImpl) and engine objects by interface (`I*`, None gives
// null; not locked: a member that keeps the object locks it itself).
// Results: void (None), bool, int32_t, the 64-bit integers, float, engine
// objects (wrapped, null gives None), optional times (none gives None),
// maps from text to int32_t or uint64_t (dicts),
// track records (a list of dicts), CallError (None or the kind's exception).
#pragma once

#include "binding/PyCompat.h"

#include <cxxabi.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "binding/ErrorTranslation.h"
#include "media/Metadata.h"
#include "media/SubtitleCue.h"
#include "vesk.h"

// The run-time type name scripts see for an interface: "struct " followed by
// the interface's name (without its namespaces).
template <class I>
const char* InterfaceTypeName() {
  static const std::string name = [] {
    int status = 0;
    char* demangled = abi::__cxa_demangle(typeid(I).name(), nullptr, nullptr, &status);
    std::string qualified = status == 0 ? demangled : typeid(I).name();
    std::free(demangled);
    size_t scope = qualified.rfind("::");
    return "struct " + (scope == std::string::npos ? qualified : qualified.substr(scope + 2));
  }();
  return name.c_str();
}

// --- Arguments -------------------------------------------------------------

inline bool ConvertArgument(PyObject* object, bool* out, int index) {
  return VeskExtractArgumentImpl(object, out, index, "bool");
}
inline bool ConvertArgument(PyObject* object, int32_t* out, int index) {
  return VeskExtractArgumentImpl(object, out, index, "int");
}
inline bool ConvertArgument(PyObject* object, uint32_t* out, int index) {
  return VeskExtractArgumentImpl(object, out, index, "unsigned int");
}
inline bool ConvertArgument(PyObject* object, long long* out, int index) {
  return VeskExtractArgumentImpl(object, out, index, "long long");
}
inline bool ConvertArgument(PyObject* object, unsigned long long* out, int index) {
  return VeskExtractArgumentImpl(object, out, index, "unsigned long long");
}
// int64_t and uint64_t are `long` here, distinct from `long long`.
inline bool ConvertArgument(PyObject* object, long* out, int index) {
  long long value;
  if (!ConvertArgument(object, &value, index)) return false;
  *out = static_cast<long>(value);
  return true;
}
inline bool ConvertArgument(PyObject* object, unsigned long* out, int index) {
  unsigned long long value;
  if (!ConvertArgument(object, &value, index)) return false;
  *out = static_cast<unsigned long>(value);
  return true;
}

// An engine object offering I, or None (null). Anything else raises
// "Could not match argument %i to expected type: %s.".
template <class I>
bool ConvertArgument(PyObject* object, I** out, int index) {
  static_assert(std::is_polymorphic<I>::value, "engine objects are passed by interface");
  if (object == Py_None) {
    *out = nullptr;
    return true;
  }
  IRoot* root = VeskUnwrapObjectFromPython(object);
  I* converted = root != nullptr ? dynamic_cast<I*>(root) : nullptr;
  if (converted == nullptr) {
    PyErr_Format(PyExc_TypeError, "Could not match argument %i to expected type: %s.", index,
                 InterfaceTypeName<I>());
    return false;
  }
  *out = converted;
  return true;
}

// --- Results ---------------------------------------------------------------

inline PyObject* ToScript(bool value) {
  PyObject* result = value ? Py_True : Py_False;
  Py_INCREF(result);
  return result;
}
inline PyObject* ToScript(int32_t value) { return ScriptInt(value); }
inline PyObject* ToScript(uint32_t value) { return ScriptInt(static_cast<long>(value)); }
inline PyObject* ToScript(float value) { return PyFloat_FromDouble(value); }
inline PyObject* ToScript(long value) { return PyLong_FromLongLong(value); }
inline PyObject* ToScript(long long value) { return PyLong_FromLongLong(value); }
inline PyObject* ToScript(unsigned long value) { return PyLong_FromUnsignedLongLong(value); }
inline PyObject* ToScript(unsigned long long value) { return PyLong_FromUnsignedLongLong(value); }
inline PyObject* ToScript(const CallError& error) { return TranslateCallError(error); }
// None for an ok record, else VideoPlayerError.
inline PyObject* ToScript(const ErrorRecord& record) {
  if (!TranslateErrorRecord(record)) return nullptr;
  Py_RETURN_NONE;
}
PyObject* ToScript(const std::map<std::string, int32_t>& map);
PyObject* ToScript(const std::map<std::string, uint64_t>& map);
// None when empty.
inline PyObject* ToScript(const std::optional<int64_t>& value) {
  if (!value) Py_RETURN_NONE;
  return PyLong_FromLongLong(*value);
}
// One dict per record, in order: "type", "index", "codec", "language",
// "name", "default"; video also "width", "height", "alpha"; audio "rate",
// "channels".
PyObject* ToScript(const std::vector<const TrackMetadata*>& tracks);
// A list of dicts {"text", "start", "end", "id", "settings"}.
PyObject* ToScript(const std::vector<SubtitleCue>& cues);

template <class I>
PyObject* ToScript(I* object) {
  if (object == nullptr) Py_RETURN_NONE;
  return VeskWrapObjectForPython(static_cast<IRoot*>(object));
}

// The engine object behind `self` as C: null with an error set when the
// wrapper is empty or wraps another class.
template <class C>
C* SelfAs(PyObject* self) {
  IRoot* root = VeskUnwrapObjectFromPython(self);
  if (root == nullptr) {
    PyErr_SetString(VeskGetExceptionVeskStdRuntimeError(), "the engine object is gone");
    return nullptr;
  }
  C* object = dynamic_cast<C*>(root);
  if (object == nullptr) {
    PyErr_Format(PyExc_TypeError, "%.200s is not the object this member belongs to",
                 Py_TYPE(self)->tp_name);
  }
  return object;
}
