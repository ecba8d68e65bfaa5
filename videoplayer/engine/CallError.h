// CallError: how a script-callable member reports a failure. Kind 0 is
// success (empty message); 1 to 12 name a family of script exceptions (12 the
// value error); any other kind is raised as the value error too.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

enum ErrorKind : int32_t {
  ErrorKind_None = 0,
  ErrorKind_Index = 1,
  ErrorKind_Key = 2,
  ErrorKind_Assertion = 3,
  ErrorKind_Attribute = 4,
  ErrorKind_Eof = 5,
  ErrorKind_IO = 6,
  ErrorKind_Memory = 7,
  ErrorKind_OS = 8,
  ErrorKind_Overflow = 9,
  ErrorKind_Runtime = 10,
  ErrorKind_Type = 11,
  ErrorKind_Value = 12,
};

struct CallError {
  int32_t kind = ErrorKind_None;
  std::string message;

  static CallError Ok() { return CallError(); }
  static CallError Failure(int32_t kind, std::string message) {
    CallError error;
    error.kind = kind;
    error.message = std::move(message);
    return error;
  }
  bool IsOk() const { return kind == ErrorKind_None; }
};
