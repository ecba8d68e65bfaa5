// Inside the script binding library: the wrapper record and the steps shared
// between wrapping, class types and module registration.
#pragma once

#include "HostPyCompat.h"
#include "vesk.h"

namespace vesk_script {

// A script object of an engine object: holds one counted reference to the
// object's identity, released when the script drops the wrapper.
struct Wrapper {
  PyObject_HEAD IRoot* object;
};

// The generic wrapper type, made ready on first use.
PyTypeObject* WrapperType();

// Gives the class type its methods and attributes and makes it ready; false
// with the script error set.
bool CompleteClassType(const ClassInfo* info);

// The attribute table of a class (null with the script error set).
PyGetSetDef* MakeGetSets(const MemberDescriptor* members);

// Sets a TypeError "Could not match argument %i to expected type: struct <iid>."
void SetInterfaceMismatch(int32_t index, const Ve::IID& iid);

}  // namespace vesk_script
