// The bridge between libvesk, which runs without a script interpreter, and the
// script binding library of the interpreter that loads it. The binding library
// installs its runtime when it is loaded; until then no callback can be set,
// so callbacks report "no callback" and need no release.
#pragma once

#include "vesk.h"

namespace vesk_host {

struct ScriptRuntime {
  // Drops the callback's reference to its callable.
  void (*releaseCallable)(PyObject* callable);
  // Calls `callable` with the script object of `self` followed by `count`
  // integers; returns the status code of VeskScriptCallbackStatus (0 or 2).
  int32_t (*call)(PyObject* callable, IRoot* self, const int32_t* integers, int32_t count);
};

// Installs (or, with null, removes) the script runtime of this process.
VESK_API void InstallScriptRuntime(const ScriptRuntime* runtime);

}  // namespace vesk_host
