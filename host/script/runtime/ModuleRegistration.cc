// Handing a module's classes, functions, enums, objects and exceptions to the
// script module object.
#include <string>

#include "ScriptTypes.h"

namespace {

// Consumes `value` whether or not it succeeds, so callers can pass a freshly made object straight
// in. A null value means making it failed, with the script error already set. A borrowed object
// needs a Py_INCREF first.
bool AddTo(PyObject* module, const char* name, PyObject* value) {
  if (value == nullptr) return false;
  if (PyModule_AddObject(module, name, value) < 0) {  // steals `value` only on success
    Py_DECREF(value);
    return false;
  }
  return true;
}

bool AddFunction(PyObject* module, PyMethodDef* function) {
  PyObject* moduleName = HostText(PyModule_GetName(module));
  if (moduleName == nullptr) return false;
  // The function object keeps a pointer to the PyMethodDef, which must therefore outlive it. Its
  // self is null, so the C function receives null as its first argument.
  bool ok = AddTo(module, function->ml_name, PyCFunction_NewEx(function, nullptr, moduleName));
  Py_DECREF(moduleName);
  return ok;
}

bool AddFunctions(PyObject* module, PyMethodDef* functions) {
  for (PyMethodDef* f = functions; f != nullptr && f->ml_name != nullptr; ++f) {
    if (!AddFunction(module, f)) return false;
  }
  return true;
}

bool SetText(PyObject* dict, const char* key, const std::string& text) {
  PyObject* value = HostTextAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  bool ok = value != nullptr && PyDict_SetItemString(dict, key, value) == 0;
  Py_XDECREF(value);
  return ok;
}

// PyDict_SetItemString takes its own reference, unlike PyModule_AddObject, so the caller's is
// dropped here on success and failure alike.
bool SetOwned(PyObject* dict, const char* key, PyObject* value) {
  bool ok = value != nullptr && PyDict_SetItemString(dict, key, value) == 0;
  Py_XDECREF(value);
  return ok;
}

// An enum of kind 2: a class whose members are plain integers. Each member's
// documentation is kept in `__member_docs__` and listed in the class's doc.
bool FillEnumDict(PyObject* dict, const char* moduleName, const Ve::EnumRegistration& enumeration) {
  size_t count = 0;
  const Ve::VarChooser* members = enumeration.members(&count);
  PyObject* docs = PyDict_New();
  PyObject* values = PyDict_New();
  std::string doc;
  bool ok = docs != nullptr && values != nullptr;
  for (size_t i = 0; ok && i < count; ++i) {
    const Ve::VarChooser& m = members[i];
    const char* text = m.doc != nullptr ? m.doc : "";
    // A member Red with value 1 and no documentation adds the line "Red = 1: " to the class's doc.
    doc += std::string(m.name) + " = " + std::to_string(m.value) + ": " + text + "\n";
    // The integer is made twice because SetOwned consumes what it is given: one becomes the class
    // attribute, the other the entry in `__members__`. The first failure ends the loop with its
    // script error still set.
    ok = SetOwned(dict, m.name, HostIntFromLong(static_cast<long>(m.value))) &&
         SetOwned(values, m.name, HostIntFromLong(static_cast<long>(m.value))) &&
         SetOwned(docs, m.name, HostText(text));
  }
  ok = ok && SetText(dict, "__module__", moduleName) && SetText(dict, "__doc__", doc);
  ok = ok && PyDict_SetItemString(dict, "__member_docs__", docs) == 0 &&
       PyDict_SetItemString(dict, "__members__", values) == 0;
  Py_XDECREF(docs);
  Py_XDECREF(values);
  return ok;
}

bool AddEnum(PyObject* module, const std::string& name, const Ve::EnumRegistration& enumeration) {
  if (enumeration.kind != 2 || enumeration.members == nullptr) {
    PyErr_Format(PyExc_SystemError, "enum %s has an unsupported kind %d", name.c_str(),
                 static_cast<int>(enumeration.kind));
    return false;
  }
  PyObject* dict = PyDict_New();
  if (dict == nullptr || !FillEnumDict(dict, PyModule_GetName(module), enumeration)) {
    Py_XDECREF(dict);
    return false;
  }
  PyObject* type =
      PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), const_cast<char*>("s(O)O"),
                            name.c_str(), reinterpret_cast<PyObject*>(&PyBaseObject_Type), dict);
  Py_DECREF(dict);
  return AddTo(module, name.c_str(), type);
}

// Maps each function name to its return type alone, with "" where none is given; class signatures
// also hold argument types. `signatures` must not be null.
PyObject* SignatureDict(const Ve::SignatureMap* signatures) {
  PyObject* dict = PyDict_New();
  for (auto it = signatures->begin(); dict != nullptr && it != signatures->end(); ++it) {
    PyObject* value = HostText(it->second.returnType ? it->second.returnType : "");
    if (!SetOwned(dict, it->first.c_str(), value)) {
      Py_DECREF(dict);
      return nullptr;
    }
  }
  return dict;
}

}  // namespace

// Stops at the first failure with the script error set, leaving in the module whatever was added
// before it. Classes should be registered before their objects are wrapped: a wrapper made earlier
// has the generic type and keeps it, because wrapping the object again returns that same wrapper.
bool VeskRegisterToModule(PyObject* module, const Ve::ClassRegistration* classes,
                          PyMethodDef* functions, const VeskEnumMap* enums,
                          PyMethodDef* furtherMethods,
                          const Ve::MethodInterfacePair* methodInterfaces,
                          const Ve::SignatureMap* signatures) {
  if (vesk_script::WrapperType() == nullptr) return false;
  for (const Ve::ClassRegistration* c = classes; c != nullptr && c->info != nullptr; ++c) {
    // Returns at once for a type that is already ready, so a class can be added to more than one
    // module.
    if (!vesk_script::CompleteClassType(c->info)) return false;
    // The ClassInfo goes on pointing at the type, so the module gets a reference of its own to
    // give up.
    Py_INCREF(c->info->type);
    if (!AddTo(module, c->info->clsid->GetClassName(), reinterpret_cast<PyObject*>(c->info->type)))
      return false;
  }
  if (!AddFunctions(module, functions) || !AddFunctions(module, furtherMethods)) return false;
  // Functions that answer for an interface are module functions here.
  for (const Ve::MethodInterfacePair* p = methodInterfaces; p != nullptr && p->method != nullptr;
       ++p) {
    if (!AddFunction(module, p->method)) return false;
  }
  if (enums != nullptr) {
    for (const auto& [name, enumeration] : *enums) {
      if (!AddEnum(module, name, enumeration)) return false;
    }
  }
  if (signatures != nullptr && !signatures->empty()) {
    if (!AddTo(module, "__vesk_signatures__", SignatureDict(signatures))) return false;
  }
  return true;
}

bool VeskRegisterObjectsToModule(PyObject* module, const Ve::NamedObject* objects) {
  for (const Ve::NamedObject* o = objects; o != nullptr && o->name != nullptr; ++o) {
    // The entry points at a pointer, which is read now: a null one becomes None, and later changes
    // to it do not reach the module.
    IRoot* object = o->object != nullptr ? *o->object : nullptr;
    if (!AddTo(module, o->name, VeskWrapObjectForPython(object))) return false;
  }
  return true;
}

bool VeskRegisterExceptionsToModule(PyObject* module, const VeskExceptionMap* exceptions) {
  if (exceptions == nullptr) return true;
  for (const auto& [name, accessor] : *exceptions) {
    PyObject* type = accessor != nullptr ? accessor() : nullptr;
    if (type == nullptr) {
      if (!PyErr_Occurred())
        PyErr_Format(PyExc_SystemError, "exception %s is missing", name.c_str());
      return false;
    }
    Py_INCREF(type);
    if (!AddTo(module, name.c_str(), type)) return false;
  }
  return true;
}
