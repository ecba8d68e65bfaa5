// Script callbacks, callable from code that knows no script runtime: the calls
// go through the runtime the script binding library installed.
#include <atomic>

#include "ScriptRuntime.h"

namespace {
std::atomic<const vesk_host::ScriptRuntime*> g_runtime{nullptr};

VeskScriptCallbackStatus Call(const VeskScriptCallback& callback, IRoot* self,
                              const int32_t* integers, int32_t count) {
  // Loaded once, so the null test and the call use the same runtime even if another is installed
  // in between.
  const vesk_host::ScriptRuntime* runtime = g_runtime.load();
  if (!callback.IsValid() || runtime == nullptr) return VeskScriptCallbackStatus(1);
  return VeskScriptCallbackStatus(runtime->call(callback.callable, self, integers, count));
}
}  // namespace

// Only the address is stored, so the struct must stay alive while it is installed and while calls
// through it are running.
void vesk_host::InstallScriptRuntime(const ScriptRuntime* runtime) { g_runtime.store(runtime); }

VeskScriptCallback::VeskScriptCallback() : callable(nullptr) {}

VeskScriptCallback::~VeskScriptCallback() {
  const vesk_host::ScriptRuntime* runtime = g_runtime.load();
  // Releases through the runtime installed at this moment, not one remembered from when the
  // callable was set.
  if (callable != nullptr && runtime != nullptr) runtime->releaseCallable(callable);
}

bool VeskScriptCallback::IsValid() const { return callable != nullptr; }

VeskScriptCallbackStatus VeskCallScriptCallback(const VeskScriptCallback& callback, IRoot* self) {
  return Call(callback, self, nullptr, 0);
}

VeskScriptCallbackStatus VeskCallScriptCallback(const VeskScriptCallback& callback, IRoot* self,
                                                int32_t first, int32_t second) {
  // This array lives only until the function returns, so the runtime must not keep the pointer it
  // is given.
  const int32_t integers[2] = {first, second};
  return Call(callback, self, integers, 2);
}
