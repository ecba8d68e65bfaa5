// Attributes of exposed classes, one per MemberDescriptor: through the class's
// getter and setter, or read and written directly in the object at the
// member's offset by its MemberType. Writes need the Writable bit.
#include <cstring>
#include <vector>

#include "ScriptTypes.h"

namespace {

// MakeGetSets puts the descriptor in each entry's closure, which is how the shared GetMember and
// SetMember know which attribute is meant.
const MemberDescriptor& Descriptor(void* closure) {
  return *static_cast<const MemberDescriptor*>(closure);
}

// Offsets count from the object's identity, the pointer a wrapper keeps, not from the interface it
// was wrapped through. Null means the script error is already set.
char* FieldOf(PyObject* self, const MemberDescriptor& member) {
  IRoot* object = VeskUnwrapObjectFromPython(self);
  if (object == nullptr) {
    PyErr_SetString(VeskGetExceptionVeskStdRuntimeError(), "the engine object is gone");
    return nullptr;
  }
  return reinterpret_cast<char*>(object) + member.offset;
}

PyObject* Read(const MemberDescriptor& member, char* field) {
  switch (member.type) {
    case MemberType_Int32:
      return HostIntFromLong(*reinterpret_cast<int32_t*>(field));
    case MemberType_Float32:
      return PyFloat_FromDouble(*reinterpret_cast<float*>(field));
    case MemberType_Bool:
      return PyBool_FromLong(*reinterpret_cast<bool*>(field));
    case MemberType_UInt64:
      return PyLong_FromUnsignedLongLong(*reinterpret_cast<uint64_t*>(field));
    case MemberType_Object:
      return VeskWrapObjectForPython(*reinterpret_cast<IRoot**>(field));
    case MemberType_ScriptCallback: {
      // The field keeps its own reference, so the reader is given another; an unset callback reads
      // as None.
      PyObject* callable = reinterpret_cast<VeskScriptCallback*>(field)->callable;
      PyObject* value = callable != nullptr ? callable : Py_None;
      Py_INCREF(value);
      return value;
    }
  }
  PyErr_Format(PyExc_SystemError, "attribute '%s' has unknown member type %d", member.name,
               static_cast<int>(member.type));
  return nullptr;
}

// Stores a locked pointer to the member's interface; the old one is unlocked.
bool WriteObject(const MemberDescriptor& member, char* field, PyObject* value) {
  void* interface = nullptr;
  if (value != Py_None) {
    IRoot* object = VeskUnwrapObjectFromPython(value);
    bool offered = false;
    // With an iid the object must offer that interface. Without one any engine object fits and is
    // locked by hand, so both paths end with one lock for the field to own.
    if (object != nullptr && member.iid != nullptr) {
      offered = object->QueryInterface(*member.iid, &interface, 0);
    } else if (object != nullptr) {
      object->Lock();
      interface = object;
      offered = true;
    }
    if (!offered) {
      static const Ve::IID anyObject("IRoot");
      vesk_script::SetInterfaceMismatch(2, member.iid ? *member.iid : anyObject);
      return false;
    }
  }
  // The new pointer goes in before the old one is unlocked, since that may destroy the old object.
  // Assigning the same object again works too, because its new lock was taken first.
  IRoot* old = *reinterpret_cast<IRoot**>(field);
  *reinterpret_cast<void**>(field) = interface;
  if (old != nullptr) old->Unlock();
  return true;
}

bool WriteCallback(const MemberDescriptor& member, char* field, PyObject* value) {
  if (value != Py_None && !PyCallable_Check(value)) {
    PyErr_Format(PyExc_TypeError, "attribute '%s' expects a callable or None, not %.200s",
                 member.name, Py_TYPE(value)->tp_name);
    return false;
  }
  auto* callback = reinterpret_cast<VeskScriptCallback*>(field);
  // The old callable is released last: dropping it can run script code that reads or sets this
  // same attribute, and by then the field holds its new value.
  PyObject* old = callback->callable;
  callback->callable = nullptr;
  if (value != Py_None) {
    Py_INCREF(value);
    callback->callable = value;
  }
  Py_XDECREF(old);
  return true;
}

bool Write(const MemberDescriptor& member, char* field, PyObject* value) {
  switch (member.type) {
    case MemberType_Int32:
      return VeskExtractArgumentImpl(value, reinterpret_cast<int32_t*>(field), 2, "int");
    case MemberType_Float32: {
      double number = PyFloat_AsDouble(value);
      // -1.0 is both a valid number and the failure value, so only a pending script error tells
      // them apart: assigning -1.0 stores it, assigning a string fails and leaves the field
      // unchanged.
      if (number == -1.0 && PyErr_Occurred()) return false;
      *reinterpret_cast<float*>(field) = static_cast<float>(number);
      return true;
    }
    case MemberType_Bool:
      return VeskExtractArgumentImpl(value, reinterpret_cast<bool*>(field), 2, "bool");
    case MemberType_UInt64: {
      // Extracted into a local because uint64_t is unsigned long on some platforms, which is a
      // different type.
      unsigned long long number;
      if (!VeskExtractArgumentImpl(value, &number, 2, "unsigned long long")) return false;
      *reinterpret_cast<uint64_t*>(field) = number;
      return true;
    }
    case MemberType_Object:
      return WriteObject(member, field, value);
    case MemberType_ScriptCallback:
      return WriteCallback(member, field, value);
  }
  PyErr_Format(PyExc_SystemError, "attribute '%s' has unknown member type %d", member.name,
               static_cast<int>(member.type));
  return false;
}

PyObject* GetMember(PyObject* self, void* closure) {
  const MemberDescriptor& member = Descriptor(closure);
  if (!(member.access & MemberAccess_Readable)) {
    PyErr_Format(PyExc_AttributeError, "attribute '%s' of '%.100s' objects is not readable",
                 member.name, Py_TYPE(self)->tp_name);
    return nullptr;
  }
  if (member.getter != nullptr) return member.getter(self);
  char* field = FieldOf(self, member);
  return field != nullptr ? Read(member, field) : nullptr;
}

int SetMember(PyObject* self, PyObject* value, void* closure) {
  const MemberDescriptor& member = Descriptor(closure);
  if (!(member.access & MemberAccess_Writable)) {
    PyErr_Format(PyExc_AttributeError, "attribute '%s' of '%.100s' objects is not writable",
                 member.name, Py_TYPE(self)->tp_name);
    return -1;
  }
  // Python passes a null value for `del obj.attribute`; the setter and Write below rely on a real
  // object.
  if (value == nullptr) {
    PyErr_Format(PyExc_AttributeError, "attribute '%s' cannot be deleted", member.name);
    return -1;
  }
  if (member.setter != nullptr) {
    // The setter answers like a method, with an object or null, while Python expects 0 or -1 here.
    PyObject* result = member.setter(self, value);
    Py_XDECREF(result);
    return result != nullptr ? 0 : -1;
  }
  char* field = FieldOf(self, member);
  return field != nullptr && Write(member, field, value) ? 0 : -1;
}

}  // namespace

void vesk_script::SetInterfaceMismatch(int32_t index, const Ve::IID& iid) {
  PyErr_Format(PyExc_TypeError, "Could not match argument %i to expected type: struct %s.",
               static_cast<int>(index), iid.GetName());
}

// The attribute table of a class; lives as long as the class's type.
PyGetSetDef* vesk_script::MakeGetSets(const MemberDescriptor* members) {
  size_t count = 0;
  while (members != nullptr && members[count].name != nullptr) ++count;
  // The extra entry ends the table and the () zeroes it: three members give four entries, the last
  // with a null name. A null member list gives just that end entry.
  auto* table = new (std::nothrow) PyGetSetDef[count + 1]();
  if (table == nullptr) {
    PyErr_NoMemory();
    return nullptr;
  }
  for (size_t i = 0; i < count; ++i) {
    table[i].name = const_cast<char*>(members[i].name);
    table[i].get = GetMember;
    table[i].set = SetMember;
    table[i].doc = const_cast<char*>(members[i].doc);
    // Points into the descriptor array without copying it, so the array must live as long as the
    // type.
    table[i].closure = const_cast<MemberDescriptor*>(&members[i]);
  }
  return table;
}
