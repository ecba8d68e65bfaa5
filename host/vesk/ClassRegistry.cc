// The class registry: registered classes by class id name, interface queries
// over each class's interface list, and live instance counts per class.
#include <cstring>
#include <mutex>
#include <vector>

#include "VeskHost.h"

namespace {

class ClassRegistry final : public IVeskClasses {
 public:
  void RegisterClasses(const Ve::ClassRegistration* registrations) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The array ends at the first entry whose info is null. A class id name registered twice keeps
    // the later entry.
    for (const Ve::ClassRegistration* r = registrations; r != nullptr && r->info != nullptr; ++r) {
      m_classes[r->info->clsid->GetName()] = *r;
    }
  }

  // The interface list's offset word locates the interface from the identity.
  bool QueryInterfaceFor(IRoot* object, const Ve::IID& iid, void** out, const ClassInfo* info,
                         int32_t) override {
    if (object == nullptr || info == nullptr || info->interfaces == nullptr) return false;
    // The list ends at an entry with a null iid. Offsets must be measured from the identity, not
    // from `object`: an offset of 16 yields the identity's address plus 16 bytes, whichever
    // interface the caller asked through.
    for (const Ve::InterfaceEntry* e = info->interfaces; e->iid != nullptr; ++e) {
      if (!e->iid->IsEqual(iid)) continue;
      IRoot* identity = object->GetIdentity();
      *out = reinterpret_cast<char*>(identity) + e->offset;
      identity->Lock();
      return true;
    }
    return false;
  }

  void CountInstance(IRoot* identity, int32_t delta, int32_t) override {
    const ClassInfo* info = identity->GetClassInfo();
    // Instances without class info or a class id are counted together under "?".
    const char* name = info != nullptr && info->clsid != nullptr ? info->clsid->GetName() : "?";
    std::lock_guard<std::mutex> lock(m_mutex);
    // A new name starts at 0, and a name whose count falls back to 0 stays in the map, so
    // Instances can report zeros.
    m_instances[name] += delta;
  }

  // Copies the registration under the lock, so the caller holds no pointer into the map; `out` is
  // untouched when the name is unknown.
  bool Find(const char* clsidName, Ve::ClassRegistration* out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_classes.find(clsidName);
    if (it == m_classes.end()) return false;
    *out = it->second;
    return true;
  }

  std::map<std::string, int64_t> Instances() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_instances;
  }

 private:
  std::mutex m_mutex;
  std::map<std::string, Ve::ClassRegistration> m_classes;
  std::map<std::string, int64_t> m_instances;
};

// Built on the first call, so FindClass works even from a static initializer that runs before
// VeClasses is set.
ClassRegistry& TheRegistry() {
  static ClassRegistry* registry = new ClassRegistry;  // outlives every instance
  return *registry;
}

}  // namespace

IVeskClasses* VeClasses = &TheRegistry();

bool vesk_host::FindClass(const char* clsidName, Ve::ClassRegistration* out) {
  return TheRegistry().Find(clsidName, out);
}

std::map<std::string, int64_t> vesk_host::InstanceCounts() { return TheRegistry().Instances(); }
