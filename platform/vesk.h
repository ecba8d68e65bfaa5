// Declarations of the engine core library (libvesk) as the module calls it.
//
// The module only calls these; the stand-in host in host/ implements them, and a
// real host may replace that implementation wholesale. Every string handed to
// the library (allocation tags and files, mutex names, statistics names, zone
// names) is a static string that the library keeps by pointer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#define VESK_API __attribute__((visibility("default")))

// ---------------------------------------------------------------------------
// Tracked memory.
//
// Blocks carry a tag naming their requester and the file and line that asked.
// Sizes are 32-bit; a size of 0 still returns a distinct block. Every block is
// released with ZEMFreeWithTracking (null is allowed).
VESK_API void* ZEMMallocWithTracking(uint32_t size, const char* tag, const char* file,
                                     int32_t line);
VESK_API void ZEMFreeWithTracking(void* block);

// ---------------------------------------------------------------------------
// Mutex registry: lock diagnostics learn each mutex once, under the class and
// member that own it. The spin count is recorded with the registration. A
// mutex is unregistered before its memory goes, so that the registry holds
// only live mutexes however many objects come and go; unregistering a mutex
// that is not registered does nothing.
VESK_API void ZemRegisterMutex(void* mutex, const char* className, const char* memberName,
                               uint32_t spinCount = 0);
VESK_API void ZemUnregisterMutex(void* mutex);

// ---------------------------------------------------------------------------
// Clock and sleep. The timestamp is monotonic; in the stand-in host it can be a
// manual clock that only moves when the host advances it.
VESK_API uint64_t ZemGetTimestamp();
VESK_API uint64_t ZemGetTimestampFrequency();
VESK_API void ZemThreadSleep(uint32_t milliseconds);

// ---------------------------------------------------------------------------
// Log channels.
namespace ZEM {

struct LogChannel {
  const char* module;
  const char* name;
};

// Logs one line; `text` is a printf format.
VESK_API void LogFuncChannel(const LogChannel& channel, int32_t type, int32_t flags,
                             const char* text, ...) __attribute__((format(printf, 4, 5)));

}  // namespace ZEM

// ---------------------------------------------------------------------------
// Statistics.
enum ZemStatisticsType_t : int32_t {
  ZemStatisticsType_Sum = 0,
  ZemStatisticsType_Counter = 1,
  ZemStatisticsType_Average = 2,
  // A duration: ZemStatisticsStopwatch adds elapsed microseconds.
  ZemStatisticsType_Time = 3,
};

// A named entry that sums the values added to it. Constructed as a static
// object; the engine keeps a count and the sum of the values per name.
class VESK_API ZemStaticStatisticsEntry {
 public:
  ZemStaticStatisticsEntry(const char* name, bool perFrame, ZemStatisticsType_t type,
                           const char* description);
  ~ZemStaticStatisticsEntry();
  ZemStaticStatisticsEntry(const ZemStaticStatisticsEntry&) = delete;
  ZemStaticStatisticsEntry& operator=(const ZemStaticStatisticsEntry&) = delete;

  void Add(int32_t value);
  const char* GetName() const { return m_name; }
  const char* GetDescription() const { return m_description; }
  ZemStatisticsType_t GetType() const { return m_type; }

 private:
  const char* m_name;
  const char* m_description;
  ZemStatisticsType_t m_type;
  // Part of the object as the engine lays it out; the stand-in host keeps
  // no per-frame totals, so it never reads it.
  [[maybe_unused]] bool m_perFrame;
};

// Adds the time between its construction and its destruction to an entry, in
// whole microseconds.
class VESK_API ZemStatisticsStopwatch {
 public:
  explicit ZemStatisticsStopwatch(ZemStaticStatisticsEntry& entry);
  ~ZemStatisticsStopwatch();
  ZemStatisticsStopwatch(const ZemStatisticsStopwatch&) = delete;
  ZemStatisticsStopwatch& operator=(const ZemStatisticsStopwatch&) = delete;

 private:
  ZemStaticStatisticsEntry* m_entry;
  uint64_t m_startTimestamp;
};

// ---------------------------------------------------------------------------
// Profiler zones: a zone object marks the scope it lives in, on its thread.
class VESK_API tmTaskletZone {
 public:
  tmTaskletZone(int32_t flags, const char* name);
  ~tmTaskletZone();
  tmTaskletZone(const tmTaskletZone&) = delete;
  tmTaskletZone& operator=(const tmTaskletZone&) = delete;

 private:
  // Part of the object as the engine lays it out; the stand-in host finds
  // its record by m_record and never reads the name again.
  [[maybe_unused]] const char* m_name;
  uint32_t m_record;
};

// ---------------------------------------------------------------------------
// Engine object model. The interfaces' virtual operations stand in a fixed
// slot order; the engine calls them by position. The `// slot N` numbers are
// that vtable order: append new operations, never reorder. See
// docs/engine-objects.md.
typedef struct _object PyObject;
typedef struct _typeobject PyTypeObject;
struct PyMethodDef;

struct ClassInfo;

namespace Ve {

// An interface id: identified by its name.
class VESK_API IID {
 public:
  explicit IID(const char* name) : m_name(name) {}
  bool IsEqual(const IID& other) const;
  const char* GetName() const { return m_name; }

 private:
  const char* m_name;
};

// A class id: the module name and the class name, and the joined name
// "module.class" under which instances are allocated.
class VESK_API Clsid {
 public:
  Clsid(const char* moduleName, const char* className);
  const char* GetName() const { return m_name; }
  const char* GetModuleName() const { return m_moduleName; }
  const char* GetClassName() const { return m_className; }

 private:
  const char* m_moduleName;
  const char* m_className;
  char m_name[128];
};

struct InterfaceEntry;
struct ClassRegistration;

}  // namespace Ve

struct IRoot {
  virtual const ClassInfo* GetClassInfo() = 0;                                    // slot 0
  virtual bool QueryInterface(const Ve::IID& iid, void** out, int32_t flag) = 0;  // slot 1
  virtual void Lock() = 0;                                                        // slot 2
  virtual void Unlock() = 0;                                                      // slot 3
  virtual intptr_t Reserved() = 0;                                                // slot 4, 0
  virtual int32_t GetLockCount() = 0;                                             // slot 5
  virtual IRoot* GetIdentity() = 0;                                               // slot 6
  virtual void Destroy() = 0;                                                     // slot 7
};

struct INotify : IRoot {
  virtual bool Notify(intptr_t argument) = 0;  // slot 8
};

struct IWeakRef;

struct IWeakObject : IRoot {
  virtual void AddWeakRef(IWeakRef* ref) = 0;     // slot 8
  virtual void RemoveWeakRef(IWeakRef* ref) = 0;  // slot 9
};

struct IWeakRef {
  virtual void OnTargetDestroyed(IWeakObject* target) = 0;  // slot 0
};

// Per-frame events. The five arguments describe the engine frame; the module
// does not use them.
struct IVeskEvents {
  virtual void OnFrame(uint32_t frameIndex, uint64_t timestampNs, float deltaSeconds, void* context,
                       uint32_t flags) = 0;  // slot 0
};

// The engine's operating-system service.
struct IVeskOS {
  virtual void RegisterEventListener(IVeskEvents* listener, int32_t flags) = 0;
  virtual void UnregisterEventListener(IVeskEvents* listener, int32_t flags) = 0;
};

// The class registry.
struct IVeskClasses {
  virtual void RegisterClasses(const Ve::ClassRegistration* registrations) = 0;
  virtual bool QueryInterfaceFor(IRoot* object, const Ve::IID& iid, void** out,
                                 const ClassInfo* info, int32_t flag) = 0;
  virtual void CountInstance(IRoot* identity, int32_t delta, int32_t flags) = 0;
};

VESK_API extern IVeskOS* VeOS;
VESK_API extern IVeskClasses* VeClasses;

VESK_API void* VeskInternalCreate(size_t size, const char* tag);
VESK_API void VeskInternalFreeObject(void* memory);

// ---------------------------------------------------------------------------
// Class descriptions. Every word of these records that holds a pointer is
// pointer-sized; the records are static and live until unload.
struct VeskExposureFunctionSignature;

namespace Ve {

// One interface a class offers. `offset` is added to the object's identity to
// reach the interface (0 for interfaces on the primary base chain).
struct InterfaceEntry {
  const IID* iid;
  intptr_t offset;
};

// Method name -> signature, one map per class (documentation and introspection).
struct SignatureMap;

}  // namespace Ve

enum MemberType : intptr_t {
  MemberType_Int32 = 1,
  MemberType_Float32 = 2,
  MemberType_Bool = 4,    // a C++ bool
  MemberType_Object = 6,  // a pointer to an interface whose first base is IRoot
  MemberType_UInt64 = 9,
  MemberType_ScriptCallback = 33,  // a VeskScriptCallback
};

enum MemberAccess : intptr_t {
  MemberAccess_Readable = 1,
  MemberAccess_Writable = 2,
};

// Attribute getter: a new reference, or null with the script error set.
typedef PyObject* (*VeskMemberGetter)(PyObject* self);
// Attribute setter: a new reference to None, or null with the script error set.
typedef PyObject* (*VeskMemberSetter)(PyObject* self, PyObject* value);

// One attribute. Without getter and setter it is a direct member that the
// engine reads and writes at `offset` from the object's identity:
//   Int32 int32_t, Float32 float, Bool bool, UInt64 uint64_t,
//   Object an interface pointer holding one counted reference (a write locks
//   the new object, which must offer `iid`, and unlocks the old one),
//   ScriptCallback a VeskScriptCallback (a callable or nothing).
// The list ends with an all-zero record.
struct MemberDescriptor {
  const char* name;
  intptr_t type;       // MemberType
  intptr_t offset;     // direct members only
  intptr_t size;       // sizeof the direct member, else 0
  const Ve::IID* iid;  // Object members: the interface the value must offer
  const char* doc;
  intptr_t access;  // MemberAccess bits
  intptr_t reserved;
  VeskMemberGetter getter;
  VeskMemberSetter setter;
};

// The static description of an exposed class, built once by the class's
// accessor and read by the engine.
struct ClassInfo {
  const Ve::Clsid* clsid;
  const Ve::IID* primaryIid;
  const char* doc;
  const Ve::InterfaceEntry* interfaces;  // ends with {null, 0}
  const MemberDescriptor* members;       // ends with an all-zero record
  PyMethodDef* methods;                  // ends with an all-zero record
  uintptr_t reserved[3];
  PyTypeObject* type;   // filled by VeskInitializePyType
  int32_t counters[2];  // engine-owned, zero when built
  const Ve::SignatureMap* signatures;
};

// Makes an instance: on success `*out` holds the only (locked) reference to the
// interface `iid` of the new object.
typedef bool (*VeskFactoryFunction)(const Ve::IID& iid, void** out);

namespace Ve {

struct ClassRegistration {
  const ClassInfo* info;
  VeskFactoryFunction factory;
  intptr_t reserved;
};

}  // namespace Ve

// A method's types for documentation: the return type, the argument types (the
// first `argumentCount` are used) and how many trailing arguments are optional.
struct VeskExposureFunctionSignature {
  const char* returnType;
  const char* argumentTypes[16];
  intptr_t argumentCount;
  intptr_t optionalCount;
};

namespace Ve {
struct SignatureMap : std::map<std::string, VeskExposureFunctionSignature> {};
}  // namespace Ve

// ---------------------------------------------------------------------------
// Script binding. The script runtime's types stay opaque here: the calls that
// need no script runtime (callbacks) work in any process; the rest come with
// the script binding library of the running interpreter.

// A script callable or nothing. The callback owns one reference to the callable.
struct VeskScriptCallback {
  PyObject* callable;

  VESK_API VeskScriptCallback();
  VESK_API ~VeskScriptCallback();
  VESK_API bool IsValid() const;
  VeskScriptCallback(const VeskScriptCallback&) = delete;
  VeskScriptCallback& operator=(const VeskScriptCallback&) = delete;
};

// Result of calling a script callback: 0 called, 1 no callback, 2 the call raised.
class VESK_API VeskScriptCallbackStatus {
 public:
  explicit VeskScriptCallbackStatus(int32_t status) : m_status(status) {}
  int32_t GetStatus() const { return m_status; }

 private:
  int32_t m_status;
};

// Calls the callback with the script object of `self` and, in the second form,
// two integers. An exception it raises is reported and cleared; its result is
// dropped. Script thread only.
VESK_API VeskScriptCallbackStatus VeskCallScriptCallback(const VeskScriptCallback& callback,
                                                         IRoot* self);
VESK_API VeskScriptCallbackStatus VeskCallScriptCallback(const VeskScriptCallback& callback,
                                                         IRoot* self, int32_t first,
                                                         int32_t second);

typedef PyObject* (*VeskCreationFunction)(PyTypeObject* type, PyObject* args, PyObject* kwargs);

// Fills a zeroed type object (reference count 1, type type) for the class; its
// methods and attributes are added when the class is registered to a module.
VESK_API void VeskInitializePyType(PyTypeObject* type, const Ve::Clsid& clsid, const char* doc,
                                   const Ve::InterfaceEntry* interfaces,
                                   VeskCreationFunction creation);
// Makes an instance through the class's Factory and runs its `__init__` method
// with the arguments; a new reference, or null with the script error set.
VESK_API PyObject* VeskCreateInstanceFromPython(const Ve::Clsid& clsid, PyObject* args,
                                                PyObject* kwargs);
// Returns a new reference to the script object of `object` (the same wrapper
// while one exists). A wrapper holds one counted reference to the object.
VESK_API PyObject* VeskWrapObjectForPython(IRoot* object);
// The identity of the object behind a wrapper, not locked; null when `wrapper`
// is no wrapper or wraps none.
VESK_API IRoot* VeskUnwrapObjectFromPython(PyObject* wrapper);

// Argument extraction: false with the script error already set. `index` is the
// argument's position and `tag` names the expected type in messages.
VESK_API bool VeskExtractArgumentImpl(PyObject* object, bool* out, int32_t index, const char* tag);
VESK_API bool VeskExtractArgumentImpl(PyObject* object, int32_t* out, int32_t index,
                                      const char* tag);
VESK_API bool VeskExtractArgumentImpl(PyObject* object, uint32_t* out, int32_t index,
                                      const char* tag);
VESK_API bool VeskExtractArgumentImpl(PyObject* object, long long* out, int32_t index,
                                      const char* tag);
VESK_API bool VeskExtractArgumentImpl(PyObject* object, unsigned long long* out, int32_t index,
                                      const char* tag);

// The type object of the engine's generic wrapper ("VeskWrapper"); the types of
// exposed classes derive from it.
VESK_API extern PyTypeObject* VePyTypePtr;

// The twelve standard exception types, each derived from the matching built-in
// (borrowed references, alive for the process).
VESK_API PyObject* VeskGetExceptionVeskStdIndexError();
VESK_API PyObject* VeskGetExceptionVeskStdKeyError();
VESK_API PyObject* VeskGetExceptionVeskStdAssertionError();
VESK_API PyObject* VeskGetExceptionVeskStdAttributeError();
VESK_API PyObject* VeskGetExceptionVeskStdEofError();
VESK_API PyObject* VeskGetExceptionVeskStdIOError();
VESK_API PyObject* VeskGetExceptionVeskStdMemoryError();
VESK_API PyObject* VeskGetExceptionVeskStdOSError();
VESK_API PyObject* VeskGetExceptionVeskStdOverflowError();
VESK_API PyObject* VeskGetExceptionVeskStdRuntimeError();
VESK_API PyObject* VeskGetExceptionVeskStdTypeError();
VESK_API PyObject* VeskGetExceptionVeskStdValueError();

// ---------------------------------------------------------------------------
// Module registration.
namespace Ve {

// One enum member as handed to the engine.
struct VarChooser {
  const char* name;
  alignas(8) int64_t value;
  const char* doc;
};

typedef const VarChooser* (*EnumMembersAccessor)(size_t* count);

struct EnumRegistration {
  int32_t kind;  // 2: a class of named integer constants
  EnumMembersAccessor members;
};

// A module method that answers for an interface (kept for hosts that use it).
struct MethodInterfacePair {
  PyMethodDef* method;
  const IID* iid;
};

struct NamedObject {
  const char* name;
  IRoot** object;
};

typedef PyObject* (*ExceptionAccessor)();

}  // namespace Ve

// Lists are terminated: registrations by a null `info`, method lists by a
// null name, pairs by a null method, named objects by a null name. The maps
// are keyed by name. Each call returns false with the script error set.
struct VeskEnumMap : std::map<std::string, Ve::EnumRegistration> {};
struct VeskExceptionMap : std::map<std::string, Ve::ExceptionAccessor> {};
VESK_API bool VeskRegisterToModule(PyObject* module, const Ve::ClassRegistration* classes,
                                   PyMethodDef* functions, const VeskEnumMap* enums,
                                   PyMethodDef* furtherMethods,
                                   const Ve::MethodInterfacePair* methodInterfaces,
                                   const Ve::SignatureMap* signatures);
VESK_API bool VeskRegisterObjectsToModule(PyObject* module, const Ve::NamedObject* objects);
VESK_API bool VeskRegisterExceptionsToModule(PyObject* module, const VeskExceptionMap* exceptions);
