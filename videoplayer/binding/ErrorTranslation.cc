#include "binding/ErrorTranslation.h"

#include "vesk.h"

PyObject* ExceptionTypeOfKind(int32_t kind) {
  switch (kind) {
    case ErrorKind_Index:
      return VeskGetExceptionVeskStdIndexError();
    case ErrorKind_Key:
      return VeskGetExceptionVeskStdKeyError();
    case ErrorKind_Assertion:
      return VeskGetExceptionVeskStdAssertionError();
    case ErrorKind_Attribute:
      return VeskGetExceptionVeskStdAttributeError();
    case ErrorKind_Eof:
      return VeskGetExceptionVeskStdEofError();
    case ErrorKind_IO:
      return VeskGetExceptionVeskStdIOError();
    case ErrorKind_Memory:
      return VeskGetExceptionVeskStdMemoryError();
    case ErrorKind_OS:
      return VeskGetExceptionVeskStdOSError();
    case ErrorKind_Overflow:
      return VeskGetExceptionVeskStdOverflowError();
    case ErrorKind_Runtime:
      return VeskGetExceptionVeskStdRuntimeError();
    case ErrorKind_Type:
      return VeskGetExceptionVeskStdTypeError();
    default:
      return VeskGetExceptionVeskStdValueError();
  }
}

PyObject* TranslateCallError(const CallError& error) {
  if (error.kind == ErrorKind_None) Py_RETURN_NONE;
  PyErr_SetString(ExceptionTypeOfKind(error.kind), error.message.c_str());
  return nullptr;
}

bool TranslateErrorRecord(const ErrorRecord& record) {
  if (record.IsOk()) return true;
  PyObject* type = VideoPlayerErrorType();
  // With no type, PyErr_NewException has already set its own error, so false still comes with an
  // exception.
  if (type != nullptr) PyErr_SetString(type, ErrorMessage(record));
  return false;
}

PyObject* VideoPlayerErrorType() {
  static PyObject* type = nullptr;
  // A failed creation leaves the pointer null, so the next call tries again.
  if (type == nullptr) {
    type = PyErr_NewException(const_cast<char*>("_videoplayer.VideoPlayerError"),
                              VeskGetExceptionVeskStdRuntimeError(), nullptr);
  }
  return type;
}
