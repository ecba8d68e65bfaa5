// ClassDescription: builds the static ClassInfo of an exposed class (its ids,
// interface list, methods with their signatures, attributes and script type)
// and keeps every piece of it. One static instance per class, built on the
// first call of the class's accessor and alive until unload; not copied.
// See docs/engine-objects.md.
//
//   static ClassDescription d("_videoplayer", "Audio2Sink");
//   d.Offers("IRoot").Offers("IAudioSinkExposed").Offers("Audio2Sink")
//    .Method("__init__", MethodEntry<&Audio2Sink::InitializeFromScript>, doc,
//            Signature("None", {"long", "long", "int"}, 0))
//    .DirectMember("volume", MemberType_Float32, VP_FIELD_OFFSET(Audio2Sink, volume),
//                  sizeof(float), MemberAccess_Readable | MemberAccess_Writable, doc);
//   return d.Build(CreateFromScript<Audio2Sink>);
#pragma once

#include "binding/PyCompat.h"

#include <cstddef>
#include <deque>
#include <initializer_list>
#include <vector>

#include "vesk.h"

// Byte offset of a direct member inside the engine object made of `Class`
// (the class is the object's first part). Binding files build with
// -Wno-invalid-offsetof: the classes are polymorphic but not virtually derived.
#define VP_FIELD_OFFSET(Class, field) static_cast<intptr_t>(offsetof(Class, field))

VeskExposureFunctionSignature Signature(const char* returnType,
                                        std::initializer_list<const char*> argumentTypes,
                                        int optionalCount);

class ClassDescription {
 public:
  ClassDescription(const char* moduleName, const char* className);
  ClassDescription(const ClassDescription&) = delete;
  ClassDescription& operator=(const ClassDescription&) = delete;

  // Appends an interface id to the list after "IRoot" and the primary id.
  ClassDescription& Offers(const char* interfaceName);
  // A METH_VARARGS method; its signature is kept under its name.
  ClassDescription& Method(const char* name, PyCFunction entry, const char* doc,
                           const VeskExposureFunctionSignature& signature);
  // A member that the engine reads and writes at `offset`.
  ClassDescription& DirectMember(const char* name, MemberType type, intptr_t offset, intptr_t size,
                                 intptr_t access, const char* doc,
                                 const char* interfaceName = nullptr);
  // A member through a getter and an optional setter.
  ClassDescription& AccessorMember(const char* name, MemberType type, intptr_t access,
                                   const char* doc, VeskMemberGetter getter,
                                   VeskMemberSetter setter = nullptr,
                                   const char* interfaceName = nullptr);

  // Ends the lists, initialises the script type and fills the ClassInfo.
  const ClassInfo* Build(VeskCreationFunction creation);

 private:
  const Ve::IID* NewId(const char* name);

  Ve::Clsid m_clsid;
  Ve::IID m_primaryId;
  std::deque<Ve::IID> m_ids;  // stable addresses
  std::vector<Ve::InterfaceEntry> m_interfaces;
  std::vector<PyMethodDef> m_methods;
  std::vector<MemberDescriptor> m_members;
  Ve::SignatureMap m_signatures;
  PyTypeObject m_type;
  ClassInfo m_info;
};

// The script creation function of class T (T::StaticClassInfo()): ignores the
// type and makes the instance through the engine.
template <class T>
PyObject* CreateFromScript(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return VeskCreateInstanceFromPython(*T::StaticClassInfo()->clsid, args, kwargs);
}
