#include "binding/ClassDescription.h"

#include <cstring>

VeskExposureFunctionSignature Signature(const char* returnType,
                                        std::initializer_list<const char*> argumentTypes,
                                        int optionalCount) {
  VeskExposureFunctionSignature signature{};
  signature.returnType = returnType;
  intptr_t count = 0;
  for (const char* type : argumentTypes) {
    // Types beyond the sixteenth are dropped without an error, and argumentCount then stays at 16.
    if (count == 16) break;
    signature.argumentTypes[count++] = type;
  }
  signature.argumentCount = count;
  signature.optionalCount = optionalCount;
  return signature;
}

// The type block: zero but for its reference count (1) and its type (the
// runtime's type type).
ClassDescription::ClassDescription(const char* moduleName, const char* className)
    : m_clsid(moduleName, className), m_primaryId(className), m_info() {
  std::memset(static_cast<void*>(&m_type), 0, sizeof m_type);
  PyObject* head = reinterpret_cast<PyObject*>(&m_type);
  head->ob_refcnt = 1;
  head->ob_type = &PyType_Type;
  // These two always lead the list, and Offers does not look for duplicates: offering "IRoot"
  // again adds a second entry with an id of its own.
  m_interfaces.push_back({NewId("IRoot"), 0});
  m_interfaces.push_back({&m_primaryId, 0});
}

const Ve::IID* ClassDescription::NewId(const char* name) {
  // Interface and member entries keep this address. A deque leaves existing elements in place when
  // it grows at the end, where a vector could move them.
  m_ids.emplace_back(name);
  return &m_ids.back();
}

ClassDescription& ClassDescription::Offers(const char* interfaceName) {
  m_interfaces.push_back({NewId(interfaceName), 0});
  return *this;
}

ClassDescription& ClassDescription::Method(const char* name, PyCFunction entry, const char* doc,
                                           const VeskExposureFunctionSignature& signature) {
  m_methods.push_back({name, entry, METH_VARARGS, doc});
  // Adding a name twice replaces its signature here but leaves both entries in m_methods.
  m_signatures[name] = signature;
  return *this;
}

ClassDescription& ClassDescription::DirectMember(const char* name, MemberType type, intptr_t offset,
                                                 intptr_t size, intptr_t access, const char* doc,
                                                 const char* interfaceName) {
  const Ve::IID* iid = interfaceName != nullptr ? NewId(interfaceName) : nullptr;
  m_members.push_back({name, type, offset, size, iid, doc, access, 0, nullptr, nullptr});
  return *this;
}

ClassDescription& ClassDescription::AccessorMember(const char* name, MemberType type,
                                                   intptr_t access, const char* doc,
                                                   VeskMemberGetter getter, VeskMemberSetter setter,
                                                   const char* interfaceName) {
  const Ve::IID* iid = interfaceName != nullptr ? NewId(interfaceName) : nullptr;
  m_members.push_back({name, type, 0, 0, iid, doc, access, 0, getter, setter});
  return *this;
}

const ClassInfo* ClassDescription::Build(VeskCreationFunction creation) {
  // Call Build once and last. The empty entries mark the ends of the lists, and the data()
  // pointers are taken only after these appends, because a later push_back could reallocate a
  // vector and leave the type or the ClassInfo with a dangling pointer.
  m_interfaces.push_back({nullptr, 0});
  m_methods.push_back({nullptr, nullptr, 0, nullptr});
  m_members.push_back({});
  VeskInitializePyType(&m_type, m_clsid, "", m_interfaces.data(), creation);
  m_info.clsid = &m_clsid;
  m_info.primaryIid = &m_primaryId;
  m_info.doc = "";
  m_info.interfaces = m_interfaces.data();
  m_info.members = m_members.data();
  m_info.methods = m_methods.data();
  m_info.type = &m_type;
  __atomic_exchange_n(&m_info.counters[0], 0, __ATOMIC_SEQ_CST);
  __atomic_exchange_n(&m_info.counters[1], 0, __ATOMIC_SEQ_CST);
  m_info.signatures = &m_signatures;
  return &m_info;
}
