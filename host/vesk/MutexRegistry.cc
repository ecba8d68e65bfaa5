// The engine's mutex registry: the (class, member, spin count) of every live
// mutex, and each (class, member) pair ever registered, once. A mutex leaves
// the registry when it is unregistered, so a host that makes and destroys
// objects for hours holds only the live ones and the distinct names.
#include <list>
#include <mutex>
#include <set>
#include <unordered_map>

#include "VeskHost.h"

namespace {
using Name = std::pair<std::string, std::string>;

struct Registry {
  std::mutex mutex;
  std::list<vesk_host::MutexRegistration> live;  // in registration order
  std::unordered_map<const void*, std::list<vesk_host::MutexRegistration>::iterator> byMutex;
  std::set<Name> known;
  std::vector<Name> names;  // in first-registration order
};
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

void Forget_Locked(Registry& r, const void* mutex) {
  auto it = r.byMutex.find(mutex);
  if (it == r.byMutex.end()) return;
  r.live.erase(it->second);
  r.byMutex.erase(it);
}
}  // namespace

// A mutex registered again at the same address replaces its entry: the
// earlier one was destroyed without unregistering.
void ZemRegisterMutex(void* mutex, const char* className, const char* memberName,
                      uint32_t spinCount) {
  Name name(className ? className : "", memberName ? memberName : "");
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  Forget_Locked(r, mutex);
  r.byMutex[mutex] = r.live.insert(r.live.end(), {mutex, name.first, name.second, spinCount});
  if (r.known.insert(name).second) r.names.push_back(name);
}

void ZemUnregisterMutex(void* mutex) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  Forget_Locked(r, mutex);
}

std::vector<vesk_host::MutexRegistration> vesk_host::RegisteredMutexes() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return {r.live.begin(), r.live.end()};
}

std::vector<std::pair<std::string, std::string>> vesk_host::RegisteredMutexNames() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.names;
}
