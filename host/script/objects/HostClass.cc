#include "HostClass.h"

#include <cstring>
#include <map>

namespace {

// Class id name -> description, for the creation function, which gets only
// the type.
std::map<PyTypeObject*, const ClassInfo*>& Types() {
  // Never deleted, so lookups still work while other statics are being destroyed.
  static auto* types = new std::map<PyTypeObject*, const ClassInfo*>;
  return *types;
}

}  // namespace

HostClass::HostClass(const char* moduleName, const char* className)
    : m_clsid(moduleName, className), m_primaryId(className), m_info(), m_registration() {
  std::memset(static_cast<void*>(&m_type), 0, sizeof m_type);
  PyObject* head = reinterpret_cast<PyObject*>(&m_type);
  head->ob_refcnt = 1;
  head->ob_type = &PyType_Type;
  // A deque keeps its elements in place when it grows at the end, so the id pointers taken here
  // stay valid through later Offers calls.
  m_ids.emplace_back("IRoot");
  m_interfaces.push_back({&m_ids.back(), 0});
  m_interfaces.push_back({&m_primaryId, 0});
}

HostClass& HostClass::Offers(const char* interfaceName) {
  m_ids.emplace_back(interfaceName);
  m_interfaces.push_back({&m_ids.back(), 0});
  return *this;
}

HostClass& HostClass::Method(const char* name, PyCFunction function, int flags, const char* doc) {
  m_methods.push_back({name, function, flags, doc});
  return *this;
}

HostClass& HostClass::Attribute(const char* name, MemberType type, VeskMemberGetter getter,
                                VeskMemberSetter setter, const char* doc) {
  intptr_t access = MemberAccess_Readable;
  if (setter != nullptr) access |= MemberAccess_Writable;
  m_members.push_back({name, type, 0, 0, nullptr, doc, access, 0, getter, setter});
  return *this;
}

const ClassInfo* HostClass::Build(VeskFactoryFunction factory) {
  // Empty entries end the three lists. They go in before data() is taken below, because push_back
  // may reallocate.
  m_interfaces.push_back({nullptr, 0});
  m_methods.push_back({nullptr, nullptr, 0, nullptr});
  m_members.push_back({});
  VeskInitializePyType(&m_type, m_clsid, "", m_interfaces.data(), Create);
  m_info.clsid = &m_clsid;
  m_info.primaryIid = &m_primaryId;
  m_info.doc = "";
  m_info.interfaces = m_interfaces.data();
  m_info.members = m_members.data();
  m_info.methods = m_methods.data();
  m_info.type = &m_type;
  m_info.signatures = &m_signatures;
  m_registration[0] = {&m_info, factory, 0};
  m_registration[1] = {nullptr, nullptr, 0};
  Types()[&m_type] = &m_info;
  return &m_info;
}

PyObject* HostClass::Create(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  auto found = Types().find(type);
  // The lookup is by exact type: one that Build did not enter, such as a subclass, gets the
  // TypeError.
  if (found == Types().end()) {
    PyErr_SetString(PyExc_TypeError, "not a host engine class");
    return nullptr;
  }
  return VeskCreateInstanceFromPython(*found->second->clsid, args, kwargs);
}
