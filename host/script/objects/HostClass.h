// HostClass: the class description of one of the host's own engine classes,
// with its script type: interface list, methods and accessor attributes. One
// static instance per class, alive until unload; not copied.
#pragma once

#include <deque>
#include <vector>

#include "HostPyCompat.h"
#include "vesk.h"

class HostClass {
 public:
  HostClass(const char* moduleName, const char* className);
  HostClass(const HostClass&) = delete;
  HostClass& operator=(const HostClass&) = delete;

  HostClass& Offers(const char* interfaceName);
  HostClass& Method(const char* name, PyCFunction function, int flags, const char* doc);
  HostClass& Attribute(const char* name, MemberType type, VeskMemberGetter getter,
                       VeskMemberSetter setter, const char* doc);
  // Ends the lists and initialises the script type.
  const ClassInfo* Build(VeskFactoryFunction factory);

  const ClassInfo* Info() const { return &m_info; }
  const Ve::ClassRegistration* Registration() const { return m_registration; }

 private:
  static PyObject* Create(PyTypeObject* type, PyObject* args, PyObject* kwargs);

  Ve::Clsid m_clsid;
  Ve::IID m_primaryId;
  std::deque<Ve::IID> m_ids;
  std::vector<Ve::InterfaceEntry> m_interfaces;
  std::vector<PyMethodDef> m_methods;
  std::vector<MemberDescriptor> m_members;
  Ve::SignatureMap m_signatures;
  PyTypeObject m_type;
  ClassInfo m_info;
  Ve::ClassRegistration m_registration[2];
};

// The engine object behind `self` as T, or null with a script error set.
template <class T>
T* HostSelf(PyObject* self) {
  IRoot* root = VeskUnwrapObjectFromPython(self);
  T* object = root != nullptr ? dynamic_cast<T*>(root) : nullptr;
  if (object == nullptr) {
    PyErr_SetString(VeskGetExceptionVeskStdRuntimeError(), "the engine object is gone");
  }
  return object;
}
