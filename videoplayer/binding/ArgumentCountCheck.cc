/*
 * Checks a call's argument count and leaves a TypeError set when it returns false. With total 3
 * and optional 1, two or three arguments pass, four report "expects 2 arguments (1 optional)" and
 * one reports "expects 3 arguments".
 */
#include "binding/ArgumentCountCheck.h"

bool ArgumentCountCheck(PyObject* args, int total, int optional) {
  if (args == nullptr && total == 0) return true;
  int required = total - optional;
  if (args != nullptr && PyTuple_Size(args) >= required) {
    if (PyTuple_Size(args) <= total) return true;
    if (total == 1) {
      PyErr_Format(PyExc_TypeError, "Function expects 1 argument (%d optional).", optional);
    } else {
      PyErr_Format(PyExc_TypeError, "Function expects %i arguments (%d optional).", required,
                   optional);
    }
    return false;
  }
  if (total == 1) {
    PyErr_SetString(PyExc_TypeError, "Function expects 1 argument.");
  } else {
    PyErr_Format(PyExc_TypeError, "Function expects %i arguments.", total);
  }
  return false;
}
