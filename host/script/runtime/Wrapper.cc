// Wrapping engine objects for scripts. One wrapper per live object: wrapping
// an object that already has one returns it again, so scripts see one
// identity. A wrapper holds one counted reference to the object's identity.
#include <unordered_map>

#include "ScriptTypes.h"

namespace {

std::unordered_map<IRoot*, PyObject*>& Wrappers() {
  static auto* wrappers = new std::unordered_map<IRoot*, PyObject*>;
  return *wrappers;
}

// The script callbacks stored directly in the object. They are shown to the
// cycle collector only while the wrapper holds the object's only reference:
// otherwise the object is reachable from outside the script world.
template <class Visit>
void ForEachOwnedCallback(PyObject* self, Visit visit) {
  IRoot* object = reinterpret_cast<vesk_script::Wrapper*>(self)->object;
  if (object == nullptr || object->GetLockCount() != 1) return;
  const ClassInfo* info = object->GetClassInfo();
  for (const MemberDescriptor* m = info ? info->members : nullptr; m && m->name; ++m) {
    if (m->type != MemberType_ScriptCallback || m->getter || m->setter) continue;
    visit(reinterpret_cast<VeskScriptCallback*>(reinterpret_cast<char*>(object) + m->offset));
  }
}

int WrapperTraverse(PyObject* self, visitproc visit, void* arg) {
  int result = 0;
  ForEachOwnedCallback(self, [&](VeskScriptCallback* callback) {
    if (result == 0 && callback->callable != nullptr) result = visit(callback->callable, arg);
  });
  return result;
}

// Breaks a cycle through the object's callbacks.
int WrapperClear(PyObject* self) {
  ForEachOwnedCallback(self, [](VeskScriptCallback* callback) { Py_CLEAR(callback->callable); });
  return 0;
}

void WrapperDealloc(PyObject* self) {
  PyObject_GC_UnTrack(self);
  auto* wrapper = reinterpret_cast<vesk_script::Wrapper*>(self);
  IRoot* object = wrapper->object;
  wrapper->object = nullptr;
  if (object != nullptr) Wrappers().erase(object);
  Py_TYPE(self)->tp_free(self);
  if (object != nullptr) object->Unlock();
}

PyObject* WrapperRepr(PyObject* self) {
  auto* wrapper = reinterpret_cast<vesk_script::Wrapper*>(self);
#if VESK_PY3
  return PyUnicode_FromFormat("<%s engine object at %p>", Py_TYPE(self)->tp_name,
                              static_cast<void*>(wrapper->object));
#else
  return PyString_FromFormat("<%s engine object at %p>", Py_TYPE(self)->tp_name,
                             static_cast<void*>(wrapper->object));
#endif
}

PyTypeObject g_wrapperType;  // zero until made ready

PyTypeObject* ReadyWrapperType() {
  if (g_wrapperType.tp_flags & Py_TPFLAGS_READY) return &g_wrapperType;
  PyObject* head = reinterpret_cast<PyObject*>(&g_wrapperType);
  head->ob_refcnt = 1;
  head->ob_type = &PyType_Type;
  g_wrapperType.tp_name = "vesk.VeskWrapper";
  g_wrapperType.tp_basicsize = sizeof(vesk_script::Wrapper);
  g_wrapperType.tp_dealloc = WrapperDealloc;
  g_wrapperType.tp_repr = WrapperRepr;
  g_wrapperType.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;
  g_wrapperType.tp_traverse = WrapperTraverse;
  g_wrapperType.tp_clear = WrapperClear;
  g_wrapperType.tp_free = PyObject_GC_Del;
  g_wrapperType.tp_doc = "An engine object held by a script.";
  if (PyType_Ready(&g_wrapperType) < 0) return nullptr;
  return &g_wrapperType;
}

// The class's own type once it is registered to a module, else the generic one.
PyTypeObject* TypeFor(IRoot* identity) {
  const ClassInfo* info = identity->GetClassInfo();
  PyTypeObject* type = info != nullptr ? info->type : nullptr;
  if (type != nullptr && (type->tp_flags & Py_TPFLAGS_READY) &&
      PyType_IsSubtype(type, &g_wrapperType)) {
    return type;
  }
  return &g_wrapperType;
}

}  // namespace

PyTypeObject* VePyTypePtr = &g_wrapperType;

PyTypeObject* vesk_script::WrapperType() { return ReadyWrapperType(); }

PyObject* VeskWrapObjectForPython(IRoot* object) {
  if (object == nullptr) Py_RETURN_NONE;
  if (vesk_script::WrapperType() == nullptr) return nullptr;
  IRoot* identity = object->GetIdentity();
  auto found = Wrappers().find(identity);
  if (found != Wrappers().end()) {
    Py_INCREF(found->second);
    return found->second;
  }
  PyTypeObject* type = TypeFor(identity);
  PyObject* wrapper = type->tp_alloc(type, 0);
  if (wrapper == nullptr) return nullptr;
  reinterpret_cast<vesk_script::Wrapper*>(wrapper)->object = identity;
  identity->Lock();
  Wrappers()[identity] = wrapper;
  return wrapper;
}

IRoot* VeskUnwrapObjectFromPython(PyObject* wrapper) {
  if (wrapper == nullptr || !PyObject_TypeCheck(wrapper, &g_wrapperType)) return nullptr;
  return reinterpret_cast<vesk_script::Wrapper*>(wrapper)->object;
}
