// The script classes of the host's engine streams.
#include "StreamObjects.h"

#include "HostClass.h"
#include "HostPyCompat.h"  // first: the runtime's headers come before the standard ones
#include "StreamClasses.h"
#include "streams/DownloadStream.h"
#include "streams/FileStream.h"
#include "streams/MemoryStream.h"

namespace {

// On null, HostSelf has already set the script error, so callers just return null.
template <class Kind>
StreamObject<Kind>* Self(PyObject* self) {
  return HostSelf<StreamObject<Kind>>(self);
}

// The factory makes the object with no stream attached; until `__init__` attaches one, its reads
// return -1 and its size is 0.
template <class Kind>
bool MakeStream(const Ve::IID& iid, void** out) {
  return MakeHostObject<StreamObject<Kind>>(Kind::kTag, iid, out);
}

// Calls `use` (pointer, size) with the bytes of a bytes-like object.
template <class Use>
PyObject* WithBytes(PyObject* data, Use use) {
  Py_buffer view;
  if (PyObject_GetBuffer(data, &view, PyBUF_SIMPLE) < 0) return nullptr;
  // The pointer is good only while the view is held, so `use` must be done with the bytes when it
  // returns. A null result is passed on after the release, with the script error that `use` set.
  PyObject* result = use(view.buf, static_cast<size_t>(view.len));
  PyBuffer_Release(&view);
  return result;
}

// --- FileStream(path) -------------------------------------------------------

PyObject* FileInit(PyObject* self, PyObject* args) {
  const char* path;
  if (!PyArg_ParseTuple(args, "s:FileStream", &path)) return nullptr;
  auto* object = Self<FileStreamKind>(self);
  if (object == nullptr) return nullptr;
  auto stream = std::make_unique<FileStream>(path);
  // Checked before Attach, so a failed `__init__` leaves the object with the stream it had before,
  // or with none.
  if (!stream->IsOpen()) {
    PyErr_Format(VeskGetExceptionVeskStdIOError(), "cannot open %s", path);
    return nullptr;
  }
  // The object takes ownership; a repeated `__init__` destroys the stream attached earlier.
  object->Attach(std::move(stream));
  Py_RETURN_NONE;
}

// --- MemoryStream(data) -----------------------------------------------------

PyObject* MemoryInit(PyObject* self, PyObject* args) {
  PyObject* data;
  if (!PyArg_ParseTuple(args, "O:MemoryStream", &data)) return nullptr;
  auto* object = Self<MemoryStreamKind>(self);
  if (object == nullptr) return nullptr;
  return WithBytes(data, [&](const void* bytes, size_t size) -> PyObject* {
    object->Attach(std::make_unique<MemoryStream>(bytes, size));
    Py_RETURN_NONE;
  });
}

// --- DownloadStream() with feed(data), finish(), fail() ---------------------

PyObject* DownloadInit(PyObject* self, PyObject* args) {
  if (!PyArg_ParseTuple(args, ":DownloadStream")) return nullptr;
  auto* object = Self<DownloadStreamKind>(self);
  if (object == nullptr) return nullptr;
  object->Attach(std::make_unique<DownloadStream>());
  Py_RETURN_NONE;
}

// Finds the stream for the methods and the attribute below. Null comes with a script error set in
// both cases: no engine object behind `self`, or one whose `__init__` has not attached a stream
// yet.
DownloadStream* Download(PyObject* self) {
  auto* object = Self<DownloadStreamKind>(self);
  if (object == nullptr) return nullptr;
  if (object->Stream() == nullptr) {
    PyErr_SetString(VeskGetExceptionVeskStdRuntimeError(), "the stream is not initialised");
  }
  return object->Stream();
}

PyObject* Feed(PyObject* self, PyObject* data) {
  DownloadStream* stream = Download(self);
  if (stream == nullptr) return nullptr;
  return WithBytes(data, [&](const void* bytes, size_t size) -> PyObject* {
    // The interpreter lock is dropped while the bytes go in, so other script threads can run
    // meanwhile. The view held by WithBytes keeps `bytes` valid, and the lock is held again before
    // the reference count of None is touched.
    Py_BEGIN_ALLOW_THREADS stream->Feed(bytes, size);
    Py_END_ALLOW_THREADS Py_RETURN_NONE;
  });
}

PyObject* Finish(PyObject* self, PyObject*) {
  DownloadStream* stream = Download(self);
  if (stream == nullptr) return nullptr;
  stream->Finish();
  Py_RETURN_NONE;
}

PyObject* Fail(PyObject* self, PyObject*) {
  DownloadStream* stream = Download(self);
  if (stream == nullptr) return nullptr;
  stream->Fail();
  Py_RETURN_NONE;
}

// A getter reports failure by returning null; Download has set the error by then.
PyObject* FedSize(PyObject* self) {
  DownloadStream* stream = Download(self);
  return stream != nullptr ? PyLong_FromLongLong(stream->FedSize()) : nullptr;
}

HostClass& Describe(HostClass* d, const char* className) {
  d->Offers("IRoot").Offers("IVeskStream").Offers(className);
  return *d;
}

}  // namespace

// The first call builds the description and later calls return the same one; the static is
// initialised once even if several threads arrive together. The HostClass is never deleted,
// because the script type and the tables given to the engine belong to it.
const ClassInfo* FileStreamKind::Info() {
  static HostClass* d = [] {
    auto* c = new HostClass("vesk", "FileStream");
    Describe(c, "FileStream")
        .Method("__init__", FileInit, METH_VARARGS, "FileStream(path): a stream over a file.");
    c->Build(MakeStream<FileStreamKind>);
    return c;
  }();
  return d->Info();
}

const ClassInfo* MemoryStreamKind::Info() {
  static HostClass* d = [] {
    auto* c = new HostClass("vesk", "MemoryStream");
    Describe(c, "MemoryStream")
        .Method("__init__", MemoryInit, METH_VARARGS, "MemoryStream(data): a stream over bytes.");
    c->Build(MakeStream<MemoryStreamKind>);
    return c;
  }();
  return d->Info();
}

const ClassInfo* DownloadStreamKind::Info() {
  static HostClass* d = [] {
    auto* c = new HostClass("vesk", "DownloadStream");
    Describe(c, "DownloadStream")
        .Method("__init__", DownloadInit, METH_VARARGS,
                "DownloadStream(): a stream whose bytes arrive while it is read.")
        .Method("feed", Feed, METH_O, "feed(data): appends bytes; blocked reads go on.")
        .Method("finish", Finish, METH_NOARGS, "Fixes the end at the bytes fed so far.")
        .Method("fail", Fail, METH_NOARGS, "Every later read returns an error.")
        .Attribute("fed_size", MemberType_UInt64, FedSize, nullptr, "Bytes fed so far.");
    // Build comes after the whole chain, since it closes the lists that the chain fills.
    c->Build(MakeStream<DownloadStreamKind>);
    return c;
  }();
  return d->Info();
}

const Ve::ClassRegistration* StreamClassRegistrations() {
  // Filling the table calls each Info, so the first call here also builds the script types not
  // built so far. The null row marks the end for a reader that has only the pointer.
  static const Ve::ClassRegistration registrations[] = {
      {FileStreamKind::Info(), MakeStream<FileStreamKind>, 0},
      {MemoryStreamKind::Info(), MakeStream<MemoryStreamKind>, 0},
      {DownloadStreamKind::Info(), MakeStream<DownloadStreamKind>, 0},
      {nullptr, nullptr, 0},
  };
  return registrations;
}
