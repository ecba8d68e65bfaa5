// Script types of exposed classes. VeskInitializePyType gives a class's type
// block its name, size, base and creation function; when the class is
// registered to a module its methods and attributes are added from its
// ClassInfo and the type is made ready. Instances are made by the class's
// Factory and initialised by its `__init__` method.
#include <cstring>
#include <new>
#include <vector>

#include "ScriptTypes.h"
#include "VeskHost.h"

namespace {

const Ve::IID& RootId() {
  static const Ve::IID id("IRoot");
  return id;
}

PyMethodDef* FindMethod(PyMethodDef* methods, const char* name) {
  for (PyMethodDef* m = methods; m != nullptr && m->ml_name != nullptr; ++m) {
    if (std::strcmp(m->ml_name, name) == 0) return m;
  }
  return nullptr;
}

// Method name -> (return type, [argument types], optional count).
PyObject* SignaturesDict(const Ve::SignatureMap* signatures) {
  PyObject* dict = PyDict_New();
  if (dict == nullptr || signatures == nullptr) return dict;
  for (const auto& [name, signature] : *signatures) {
    intptr_t count = signature.argumentCount < 0    ? 0
                     : signature.argumentCount > 16 ? 16
                                                    : signature.argumentCount;
    PyObject* arguments = PyList_New(count);
    for (intptr_t i = 0; arguments != nullptr && i < count; ++i) {
      const char* type = signature.argumentTypes[i];
      PyList_SET_ITEM(arguments, i, HostText(type ? type : ""));
    }
    PyObject* entry = arguments == nullptr
                          ? nullptr
                          : Py_BuildValue("(sOn)", signature.returnType, arguments,
                                          static_cast<Py_ssize_t>(signature.optionalCount));
    Py_XDECREF(arguments);
    if (entry == nullptr || PyDict_SetItemString(dict, name.c_str(), entry) < 0) {
      Py_XDECREF(entry);
      Py_DECREF(dict);
      return nullptr;
    }
    Py_DECREF(entry);
  }
  return dict;
}

PyObject* MakeInstance(const Ve::ClassRegistration& registration) {
  void* out = nullptr;
  bool made;
  try {
    made = registration.factory(RootId(), &out);
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (...) {
    PyErr_Format(VeskGetExceptionVeskStdRuntimeError(), "%s could not be constructed",
                 registration.info->clsid->GetName());
    return nullptr;
  }
  if (!made) {
    PyErr_Format(VeskGetExceptionVeskStdMemoryError(), "could not create %s",
                 registration.info->clsid->GetName());
    return nullptr;
  }
  auto* object = static_cast<IRoot*>(out);
  PyObject* wrapper = VeskWrapObjectForPython(object);
  object->Unlock();  // the wrapper now holds the only reference
  return wrapper;
}

}  // namespace

void VeskInitializePyType(PyTypeObject* type, const Ve::Clsid& clsid, const char* doc,
                          const Ve::InterfaceEntry*, VeskCreationFunction creation) {
  type->tp_name = clsid.GetName();
  type->tp_basicsize = sizeof(vesk_script::Wrapper);
  type->tp_flags = Py_TPFLAGS_DEFAULT;
  type->tp_doc = doc;
  // Creation runs the class's `__init__` method itself; the type keeps no
  // initialiser slot, so that method stays the type's `__init__` and the
  // arguments are not looked at twice.
  type->tp_new = creation;
}

bool vesk_script::CompleteClassType(const ClassInfo* info) {
  PyTypeObject* type = info->type;
  if (type == nullptr) {
    PyErr_Format(PyExc_SystemError, "%s has no script type", info->clsid->GetName());
    return false;
  }
  if (type->tp_flags & Py_TPFLAGS_READY) return true;
  PyTypeObject* base = WrapperType();
  if (base == nullptr) return false;
  type->tp_base = base;
  type->tp_methods = info->methods;
  type->tp_getset = MakeGetSets(info->members);
  if (type->tp_getset == nullptr) return false;
  if (PyType_Ready(type) < 0) return false;
  PyObject* signatures = SignaturesDict(info->signatures);
  if (signatures == nullptr) return false;
  int failed = PyDict_SetItemString(type->tp_dict, "__vesk_signatures__", signatures);
  Py_DECREF(signatures);
  PyType_Modified(type);
  return failed == 0;
}

PyObject* VeskCreateInstanceFromPython(const Ve::Clsid& clsid, PyObject* args, PyObject* kwargs) {
  Ve::ClassRegistration registration;
  if (!vesk_host::FindClass(clsid.GetName(), &registration)) {
    PyErr_Format(PyExc_TypeError, "%s is not a registered class", clsid.GetName());
    return nullptr;
  }
  if (kwargs != nullptr && PyDict_Size(kwargs) != 0) {
    PyErr_Format(PyExc_TypeError, "%s() takes no keyword arguments", clsid.GetClassName());
    return nullptr;
  }
  PyMethodDef* init = FindMethod(registration.info->methods, "__init__");
  if (init == nullptr && args != nullptr && PyTuple_Size(args) != 0) {
    PyErr_Format(PyExc_TypeError, "%s() takes no arguments", clsid.GetClassName());
    return nullptr;
  }
  PyObject* wrapper = MakeInstance(registration);
  if (wrapper == nullptr || init == nullptr) return wrapper;
  PyObject* noArguments = args == nullptr ? PyTuple_New(0) : nullptr;
  PyObject* result = init->ml_meth(wrapper, args != nullptr ? args : noArguments);
  Py_XDECREF(noArguments);
  if (result == nullptr) {
    Py_DECREF(wrapper);
    return nullptr;
  }
  Py_DECREF(result);
  return wrapper;
}
