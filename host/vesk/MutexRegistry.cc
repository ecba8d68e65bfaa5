// The engine's mutex registry: the (class, member, spin count) of every mutex.
#include <mutex>

#include "VeskHost.h"

namespace {
struct Registry {
  std::mutex mutex;
  std::vector<vesk_host::MutexRegistration> entries;
};
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}
}  // namespace

void ZemRegisterMutex(void* mutex, const char* className, const char* memberName,
                      uint32_t spinCount) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.entries.push_back({mutex, className ? className : "", memberName ? memberName : "",
                       spinCount});
}

std::vector<vesk_host::MutexRegistration> vesk_host::RegisteredMutexes() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.entries;
}
