// The engine's twelve standard exception types. Each derives from the matching
// built-in, so scripts can catch either; each is made once and kept.
#include "HostPyCompat.h"
#include "vesk.h"

namespace {
// Returns a borrowed reference: the slot keeps its own, so a caller that gives the type away must
// take another first, as VeskRegisterExceptionsToModule does. If creation fails the slot stays
// null, and the next call tries again.
PyObject* Make(PyObject** slot, const char* name, PyObject* base) {
  if (*slot == nullptr) *slot = PyErr_NewException(const_cast<char*>(name), base, nullptr);
  return *slot;
}
}  // namespace

// Each expansion has its own static slot. The base is read when the accessor is called, not when
// the library loads, because the interpreter sets the PyExc_ pointers as it starts.
#define VESK_STD_EXCEPTION(Accessor, name, base) \
  PyObject* Accessor() {                         \
    static PyObject* type = nullptr;             \
    return Make(&type, name, base);              \
  }

VESK_STD_EXCEPTION(VeskGetExceptionVeskStdIndexError, "vesk.IndexError", PyExc_IndexError)
VESK_STD_EXCEPTION(VeskGetExceptionVeskStdKeyError, "vesk.KeyError", PyExc_KeyError)
VESK_STD_EXCEPTION(VeskGetExceptionVeskStdAssertionError, "vesk.AssertionError",
                   PyExc_AssertionError)
VESK_STD_EXCEPTION(VeskGetExceptionVeskStdAttributeError, "vesk.AttributeError",
                   PyExc_AttributeError)
VESK_STD_EXCEPTION(VeskGetExceptionVeskStdEofError, "vesk.EOFError", PyExc_EOFError)
VESK_STD_EXCEPTION(VeskGetExceptionVeskStdIOError, "vesk.IOError", PyExc_IOError)
VESK_STD_EXCEPTION(VeskGetExceptionVeskStdMemoryError, "vesk.MemoryError", PyExc_MemoryError)
VESK_STD_EXCEPTION(VeskGetExceptionVeskStdOSError, "vesk.OSError", PyExc_OSError)
VESK_STD_EXCEPTION(VeskGetExceptionVeskStdOverflowError, "vesk.OverflowError", PyExc_OverflowError)
VESK_STD_EXCEPTION(VeskGetExceptionVeskStdRuntimeError, "vesk.RuntimeError", PyExc_RuntimeError)
VESK_STD_EXCEPTION(VeskGetExceptionVeskStdTypeError, "vesk.TypeError", PyExc_TypeError)
VESK_STD_EXCEPTION(VeskGetExceptionVeskStdValueError, "vesk.ValueError", PyExc_ValueError)
