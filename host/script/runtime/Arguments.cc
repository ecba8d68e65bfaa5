// Argument extraction for the five integer types. Integers (and objects with
// __index__) are accepted, floats and everything else are not; values out of
// the target's range raise the engine's overflow error. Messages name the
// argument's index and the expected type.
#include <cstdint>
#include <limits>

#include "HostPyCompat.h"
#include "vesk.h"

namespace {

bool WrongType(PyObject* object, int32_t index, const char* tag) {
  PyErr_Format(VeskGetExceptionVeskStdTypeError(), "argument %d: expected %s, got %.200s",
               static_cast<int>(index), tag, object ? Py_TYPE(object)->tp_name : "nothing");
  return false;
}

bool OutOfRange(int32_t index, const char* tag) {
  PyErr_Clear();
  PyErr_Format(VeskGetExceptionVeskStdOverflowError(), "argument %d: value out of range for %s",
               static_cast<int>(index), tag);
  return false;
}

// A new reference to the integer value of `object` as a long, or null with
// the type error set.
PyObject* AsLong(PyObject* object, int32_t index, const char* tag) {
  if (object == nullptr || PyFloat_Check(object)) {
    WrongType(object, index, tag);
    return nullptr;
  }
  PyObject* integer = PyNumber_Index(object);
  if (integer == nullptr) {
    PyErr_Clear();
    WrongType(object, index, tag);
    return nullptr;
  }
#if !VESK_PY3
  PyObject* asLong = PyNumber_Long(integer);
  Py_DECREF(integer);
  integer = asLong;
#endif
  return integer;
}

// The value as a signed 64-bit integer; `overflow` is -1 or +1 when it does
// not fit.
bool Signed(PyObject* object, int32_t index, const char* tag, long long* value, int* overflow) {
  PyObject* integer = AsLong(object, index, tag);
  if (integer == nullptr) return false;
  *value = PyLong_AsLongLongAndOverflow(integer, overflow);
  bool failed = *value == -1 && *overflow == 0 && PyErr_Occurred() != nullptr;
  Py_DECREF(integer);
  return failed ? WrongType(object, index, tag) : true;
}

template <class T>
bool SignedInRange(PyObject* object, T* out, int32_t index, const char* tag) {
  long long value;
  int overflow = 0;
  if (!Signed(object, index, tag, &value, &overflow)) return false;
  if (overflow != 0 || value < static_cast<long long>(std::numeric_limits<T>::min()) ||
      value > static_cast<long long>(std::numeric_limits<T>::max())) {
    return OutOfRange(index, tag);
  }
  *out = static_cast<T>(value);
  return true;
}

}  // namespace

bool VeskExtractArgumentImpl(PyObject* object, bool* out, int32_t index, const char* tag) {
  if (object == Py_True || object == Py_False) {
    *out = object == Py_True;
    return true;
  }
  long long value;
  int overflow = 0;
  if (!Signed(object, index, tag, &value, &overflow)) return false;
  *out = overflow != 0 || value != 0;
  return true;
}

bool VeskExtractArgumentImpl(PyObject* object, int32_t* out, int32_t index, const char* tag) {
  return SignedInRange(object, out, index, tag);
}

bool VeskExtractArgumentImpl(PyObject* object, uint32_t* out, int32_t index, const char* tag) {
  return SignedInRange(object, out, index, tag);
}

bool VeskExtractArgumentImpl(PyObject* object, long long* out, int32_t index, const char* tag) {
  return SignedInRange(object, out, index, tag);
}

bool VeskExtractArgumentImpl(PyObject* object, unsigned long long* out, int32_t index,
                             const char* tag) {
  long long value;
  int overflow = 0;
  if (!Signed(object, index, tag, &value, &overflow)) return false;
  if (overflow < 0 || (overflow == 0 && value < 0)) return OutOfRange(index, tag);
  if (overflow == 0) {
    *out = static_cast<unsigned long long>(value);
    return true;
  }
  PyObject* integer = AsLong(object, index, tag);
  if (integer == nullptr) return false;
  unsigned long long big = PyLong_AsUnsignedLongLong(integer);
  Py_DECREF(integer);
  if (big == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return OutOfRange(index, tag);
  *out = big;
  return true;
}
