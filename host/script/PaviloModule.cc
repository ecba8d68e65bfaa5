// The script module `pavilo`: the stand-in graphics engine's BGRA8 texture
// PavTextureRes(width, height), with its read-outs for tools and tests.
#include "HostPyCompat.h"
#include "objects/HostClass.h"
#include "objects/TextureObject.h"

#define PAVILO_MODULE_INIT extern "C" __attribute__((visibility("default")))

namespace {

// Serves as the script's __init__, so the C++ object already exists and only gets its pixels here.
// Like the other methods it returns null when HostSelf finds no texture, and Python then expects
// an exception to be set.
PyObject* Init(PyObject* self, PyObject* args) {
  unsigned int width, height;
  if (!PyArg_ParseTuple(args, "II:PavTextureRes", &width, &height)) return nullptr;
  PavTextureResObject* texture = HostSelf<PavTextureResObject>(self);
  if (texture == nullptr) return nullptr;
  // A size that Make turns down becomes a MemoryError, so the script's constructor call fails.
  if (!texture->Make(width, height)) {
    PyErr_SetString(PyExc_MemoryError, "texture too large");
    return nullptr;
  }
  Py_RETURN_NONE;
}

PyObject* Pixels(PyObject* self, PyObject*) {
  PavTextureResObject* texture = HostSelf<PavTextureResObject>(self);
  if (texture == nullptr) return nullptr;
  // Only a reference to the texture's own buffer; the bytes object built from it is a copy, so
  // later writes to the texture do not change what the script holds.
  const std::vector<uint8_t>& pixels = texture->Pixels();
#if VESK_PY3
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(pixels.data()),
                                   static_cast<Py_ssize_t>(pixels.size()));
#else
  return PyString_FromStringAndSize(reinterpret_cast<const char*>(pixels.data()),
                                    static_cast<Py_ssize_t>(pixels.size()));
#endif
}

PyObject* Width(PyObject* self) {
  PavTextureResObject* texture = HostSelf<PavTextureResObject>(self);
  return texture != nullptr ? HostIntFromLong(texture->TextureWidth()) : nullptr;
}

PyObject* Height(PyObject* self) {
  PavTextureResObject* texture = HostSelf<PavTextureResObject>(self);
  return texture != nullptr ? HostIntFromLong(texture->TextureHeight()) : nullptr;
}

PyObject* Ready(PyObject* self) {
  PavTextureResObject* texture = HostSelf<PavTextureResObject>(self);
  return texture != nullptr ? PyBool_FromLong(texture->TextureIsReady()) : nullptr;
}

PyObject* SetReady(PyObject* self, PyObject* value) {
  PavTextureResObject* texture = HostSelf<PavTextureResObject>(self);
  if (texture == nullptr) return nullptr;
  // Any object is accepted, not just a bool. The truth test can run script code that raises, which
  // shows as -1 and must not be taken for true.
  int truth = PyObject_IsTrue(value);
  if (truth < 0) return nullptr;
  texture->SetReady(truth != 0);
  Py_RETURN_NONE;
}

PyObject* WriteCount(PyObject* self) {
  PavTextureResObject* texture = HostSelf<PavTextureResObject>(self);
  return texture != nullptr ? PyLong_FromUnsignedLongLong(texture->WriteCount()) : nullptr;
}

PyObject* AverageColor(PyObject* self) {
  PavTextureResObject* texture = HostSelf<PavTextureResObject>(self);
  if (texture == nullptr) return nullptr;
  const float* c = texture->AverageColor();
  // The floats are promoted to double when passed as variable arguments, which is why the format
  // uses d.
  return Py_BuildValue("(dddd)", c[0], c[1], c[2], c[3]);
}

// Describes the script class once, on first use, and returns the same description from then on. It
// is never deleted, so the registration and class info taken from it stay valid until the process
// ends.
HostClass& TextureClass() {
  static HostClass* description = [] {
    auto* d = new HostClass("pavilo", "PavTextureRes");
    d->Offers("IRoot").Offers("IPavTextureRes").Offers("PavTextureRes");
    d->Method("__init__", Init, METH_VARARGS, "PavTextureRes(width, height): a BGRA8 texture.")
        .Method("pixels", Pixels, METH_NOARGS, "The pixels: bytes, rows of width x 4.");
    d->Attribute("width", MemberType_Int32, Width, nullptr, "Width in pixels.")
        .Attribute("height", MemberType_Int32, Height, nullptr, "Height in pixels.")
        .Attribute("ready", MemberType_Bool, Ready, SetReady, "True once made.")
        .Attribute("write_count", MemberType_UInt64, WriteCount, nullptr,
                   "Rectangles written so far.")
        .Attribute("average_color", MemberType_Object, AverageColor, nullptr,
                   "The last average colour (r, g, b, a).");
    // Build closes the description after all interfaces, methods and attributes are added. Its
    // callback is the factory that makes a texture and hands out the interface asked for by iid.
    d->Build([](const Ve::IID& iid, void** out) {
      return MakeHostObject<PavTextureResObject>("pavilo.PavTextureRes", iid, out);
    });
    return d;
  }();
  return *description;
}

// Announces the class to the engine's registry and then puts it into the module, both from the
// same registration table. The result is that of the second step.
bool Fill(PyObject* module) {
  VeClasses->RegisterClasses(TextureClass().Registration());
  return VeskRegisterToModule(module, TextureClass().Registration(), nullptr, nullptr, nullptr,
                              nullptr, nullptr);
}

const char kDoc[] = "The stand-in graphics engine: BGRA8 textures.";

}  // namespace

const ClassInfo* PavTextureResObject::StaticClassInfo() { return TextureClass().Info(); }

#if VESK_PY3
namespace {
PyModuleDef g_module = {
    PyModuleDef_HEAD_INIT, "pavilo", kDoc, -1, nullptr, nullptr, nullptr, nullptr, nullptr};
}

PAVILO_MODULE_INIT PyObject* PyInit_pavilo() {
  PyObject* module = PyModule_Create(&g_module);
  // Py_CLEAR nulls module as well, so a failed Fill makes the import fail instead of handing out a
  // half-filled module.
  if (module != nullptr && !Fill(module)) Py_CLEAR(module);
  return module;
}
#else
PAVILO_MODULE_INIT void initpavilo() {
  PyObject* module = Py_InitModule3("pavilo", nullptr, kDoc);
  // An init function of Python 2 returns nothing, so the import learns of a failure only from an
  // exception left set.
  if (module != nullptr) Fill(module);
}
#endif
