// _bindingprobe: a test module whose two classes exercise the script binding
// machinery (arity, argument and result conversion, error translation, every
// kind of attribute, script callbacks, per-frame events and weak references),
// plus functions that feed the engine's read-outs.
#include "binding/PyCompat.h"

#include <new>
#include <string>

#include "ZemMutex.h"
#include "binding/ClassDescription.h"
#include "binding/MethodEntry.h"
#include "engine/CallError.h"
#include "engine/Factory.h"
#include "engine/VeskWeakRef.h"
#include "playback/ErrorMessage.h"

namespace {

// Builds a script module out of two engine classes and a table of plain functions. Each class
// describes itself once in StaticClassInfo, and the entry point at the end hands Fill to
// CreateScriptModule to register classes, functions and exceptions. Scripts then reach a probe's
// fields by offset or its methods through the entry templates, and compare what comes back with
// what went in. One callback field serves both the direct calls Fire and FireSize and the
// per-frame OnFrame, which the engine can reach once Listen has registered the probe.
struct IGadget : IRoot {
  virtual int32_t Serial() = 0;
};

class Gadget : public IGadget {
 public:
  static const ClassInfo* StaticClassInfo();
  const ClassInfo* GetClassInfo() override { return StaticClassInfo(); }
  int32_t Serial() override { return m_serial; }
  virtual ~Gadget() = default;

 private:
  static int32_t s_next;
  // Pre-increment gives the first gadget 1 and the next 2, so no serial collides with the -1 that
  // TakeGadget returns for None.
  int32_t m_serial = ++s_next;
};
int32_t Gadget::s_next = 0;

const ClassInfo* Gadget::StaticClassInfo() {
  // The lambda runs on the first call only; the description inside it is static too, so it
  // outlives the lambda that fills it.
  static const ClassInfo* info = [] {
    static ClassDescription d("_bindingprobe", "Gadget");
    d.Offers("IRoot").Offers("IGadget").Offers("Gadget");
    d.AccessorMember("serial", MemberType_Int32, MemberAccess_Readable, "the gadget's number",
                     GetterEntry<&Gadget::Serial>);
    return d.Build(CreateFromScript<Gadget>);
  }();
  return info;
}

struct IProbe : IRoot {};

class Probe : public IProbe, public IVeskEvents {
 public:
  static const ClassInfo* StaticClassInfo();
  const ClassInfo* GetClassInfo() override { return StaticClassInfo(); }

  virtual ~Probe() {
    // Undoes Listen with the same arguments, so the engine holds no pointer to a destroyed probe.
    if (m_listening) VeOS->UnregisterEventListener(this, 0);
    // Gives back the counted reference in the gadget field; the weak favourite has no such count
    // to release here.
    if (m_gadget != nullptr) m_gadget->Unlock();
  }

  void Init(int32_t value) { m_int = value; }
  void Nothing() {}
  int32_t EchoInt(int32_t v) { return v; }
  uint32_t EchoUInt(uint32_t v) { return v; }
  long long EchoLongLong(long long v) { return v; }
  unsigned long long EchoULongLong(unsigned long long v) { return v; }
  bool EchoBool(bool v) { return v; }
  int32_t Sum3(int32_t a, int32_t b, int32_t c) { return a + b + c; }

  std::map<std::string, int32_t> Options(int32_t a, uint32_t b, bool c, int32_t d) {
    // A b above 2147483647 comes out negative: 4294967295 is reported as -1.
    return {{"a", a}, {"b", static_cast<int32_t>(b)}, {"c", c ? 1 : 0}, {"d", d}};
  }

  int32_t TakeGadget(IGadget* gadget) { return gadget != nullptr ? gadget->Serial() : -1; }

  CallError Fail(int32_t kind) {
    // Kind 0 is the success path; any other value becomes both the failure's code and part of its
    // text, so 3 gives "failure 3".
    if (kind == 0) return CallError::Ok();
    return CallError::Failure(kind, "failure " + std::to_string(kind));
  }

  ErrorRecord Report(int32_t parser, int32_t audio, int32_t video) {
    ErrorRecord record;
    // The numbers are cast unchecked, so a script can also pass values that no enumerator names.
    record.parserError = static_cast<ParserError>(parser);
    record.audioDecoderError = static_cast<AudioDecoderError>(audio);
    record.videoDecoderError = static_cast<VideoDecoderError>(video);
    return record;
  }

  ErrorRecord Info(std::map<std::string, int32_t>* out) {
    ErrorRecord record;
    // A negative value, set through the constructor or int_value, selects the failing path: the
    // message is set and out stays untouched.
    if (m_int < 0) {
      record.message = "video not initialized";
      return record;
    }
    (*out)["width"] = 640;
    (*out)["height"] = 360;
    (*out)["hasAlpha"] = 1;
    return record;
  }

  // Returns the status of the callback's result as a plain int, so a script can see how the call
  // ended.
  int32_t Fire() { return VeskCallScriptCallback(m_onEvent, this).GetStatus(); }
  int32_t FireSize(int32_t width, int32_t height) {
    return VeskCallScriptCallback(m_onEvent, this, width, height).GetStatus();
  }

  void Listen() {
    // A second call does nothing, which keeps one registration to match the single unregistration
    // in the destructor.
    if (m_listening) return;
    VeOS->RegisterEventListener(this, 0);
    m_listening = true;
  }

  // The callback may drop the last reference to this probe: a reference of
  // its own keeps it alive until the frame's work is done.
  void OnFrame(uint32_t, uint64_t, float, void*, uint32_t) override {
    Lock();
    // Counted before the callback runs, so a callback that reads frames on the first event sees 1,
    // not 0.
    ++m_frames;
    VeskCallScriptCallback(m_onEvent, this);
    // This may release the last reference, so no member may be touched after it.
    Unlock();
  }

  // Lets a C++ exception out of a bound method, to exercise what the entry does with it.
  void Throw() { throw std::bad_alloc(); }

  int32_t Frames() { return m_frames; }
  IGadget* GetFavourite() { return m_favourite.Get(); }
  void SetFavourite(IGadget* gadget) { m_favourite.Set(gadget); }

  int32_t m_int = 0;
  float m_float = 0.0f;
  bool m_flag = false;
  uint64_t m_big = 0;
  int32_t m_readonly = 42;
  IGadget* m_gadget = nullptr;  // a counted reference, written by the engine
  VeskScriptCallback m_onEvent;

 private:
  VeskWeakRef<IGadget> m_favourite;
  // Set once the listener is registered and never cleared; the destructor relies on it.
  bool m_listening = false;
  int32_t m_frames = 0;
};

const ClassInfo* Probe::StaticClassInfo() {
  static const ClassInfo* info = [] {
    constexpr intptr_t RW = MemberAccess_Readable | MemberAccess_Writable;
    static ClassDescription d("_bindingprobe", "Probe");
    d.Offers("IRoot").Offers("Probe");
    d.Method("__init__", MethodEntry<&Probe::Init, 1>, "probe(value=0)",
             Signature("None", {"int"}, 1))
        .Method("nothing", MethodEntry<&Probe::Nothing>, "", Signature("None", {}, 0))
        .Method("echo_int", MethodEntry<&Probe::EchoInt>, "", Signature("int", {"int"}, 0))
        .Method("echo_uint", MethodEntry<&Probe::EchoUInt>, "", Signature("int", {"int"}, 0))
        .Method("echo_longlong", MethodEntry<&Probe::EchoLongLong>, "",
                Signature("long", {"long"}, 0))
        .Method("echo_ulonglong", MethodEntry<&Probe::EchoULongLong>, "",
                Signature("long", {"long"}, 0))
        .Method("echo_bool", MethodEntry<&Probe::EchoBool>, "", Signature("bool", {"bool"}, 0))
        .Method("sum3", MethodEntry<&Probe::Sum3>, "", Signature("int", {"int", "int", "int"}, 0))
        .Method("options", MethodEntry<&Probe::Options, 3>, "",
                Signature("dict[basestring, int]", {"int", "int", "bool", "int"}, 3))
        .Method("take_gadget", MethodEntry<&Probe::TakeGadget>, "",
                Signature("int", {"IGadget| None"}, 0))
        .Method("fail", MethodEntry<&Probe::Fail>, "", Signature("None", {"int"}, 0))
        .Method("report", MethodEntry<&Probe::Report>, "",
                Signature("None", {"int", "int", "int"}, 0))
        .Method("info", OutMethodEntry<&Probe::Info>, "", Signature("dict[basestring, int]", {}, 0))
        .Method("fire", MethodEntry<&Probe::Fire>, "", Signature("int", {}, 0))
        .Method("fire_size", MethodEntry<&Probe::FireSize>, "", Signature("int", {"int", "int"}, 0))
        .Method("listen", MethodEntry<&Probe::Listen>, "", Signature("None", {}, 0))
        .Method("throw", MethodEntry<&Probe::Throw>, "", Signature("None", {}, 0));
    d.DirectMember("int_value", MemberType_Int32, VP_FIELD_OFFSET(Probe, m_int), sizeof(int32_t),
                   RW, "an int")
        .DirectMember("float_value", MemberType_Float32, VP_FIELD_OFFSET(Probe, m_float),
                      sizeof(float), RW, "a float")
        .DirectMember("flag", MemberType_Bool, VP_FIELD_OFFSET(Probe, m_flag), sizeof(bool), RW,
                      "a bool")
        .DirectMember("big", MemberType_UInt64, VP_FIELD_OFFSET(Probe, m_big), sizeof(uint64_t), RW,
                      "an unsigned 64-bit value")
        .DirectMember("readonly_int", MemberType_Int32, VP_FIELD_OFFSET(Probe, m_readonly),
                      sizeof(int32_t), MemberAccess_Readable, "read only")
        .DirectMember("gadget", MemberType_Object, VP_FIELD_OFFSET(Probe, m_gadget),
                      sizeof(IGadget*), RW, "a gadget or None", "IGadget")
        .DirectMember("on_event", MemberType_ScriptCallback, VP_FIELD_OFFSET(Probe, m_onEvent),
                      sizeof(VeskScriptCallback), RW, "called with the probe")
        .AccessorMember("frames", MemberType_Int32, MemberAccess_Readable, "frames seen",
                        GetterEntry<&Probe::Frames>)
        .AccessorMember("favourite", MemberType_Object, RW, "a gadget held weakly",
                        GetterEntry<&Probe::GetFavourite>, SetterEntry<&Probe::SetFavourite>,
                        "IGadget");
    return d.Build(CreateFromScript<Probe>);
  }();
  return info;
}

// --- Functions feeding the engine's read-outs -------------------------------

PyObject* LogLine(PyObject*, PyObject* args) {
  const char* text;
  if (!PyArg_ParseTuple(args, "s", &text)) return nullptr;
  static const ZEM::LogChannel channel{"_bindingprobe", "Main"};
  // The text goes in as an argument, not as the format, so a line such as "50%s" is logged as it
  // stands.
  ZEM::LogFuncChannel(channel, 0, 0, "%s", text);
  Py_RETURN_NONE;
}

PyObject* OpenZone(PyObject*, PyObject* args) {
  const char* name;
  if (!PyArg_ParseTuple(args, "s", &name)) return nullptr;
  static std::map<std::string, std::string> names;  // the engine keeps zone names by pointer
  // emplace keeps an existing entry, and map nodes don't move when others are added. Opening
  // "load" twice therefore yields the same pointer, valid as long as the map lives.
  const char* kept = names.emplace(name, name).first->second.c_str();
  // The zone closes when this local is destroyed on return.
  tmTaskletZone zone(2, kept);
  Py_RETURN_NONE;
}

PyObject* RegisterMutex(PyObject*, PyObject*) {
  // Created on the first call and never deleted, so the mutex stays in existence; later calls
  // change nothing.
  static ZemMutex* mutex = new ZemMutex("BindingProbe", "m_mutex", 0);
  (void)mutex;
  Py_RETURN_NONE;
}

PyObject* MakeMutex(PyObject*, PyObject*) {
  // Unlike the mutex above, this one is a local: each call constructs a new one and destroys it on
  // return.
  ZemMutex passing("BindingProbe", "m_passing", 0);
  Py_RETURN_NONE;
}

// Has namespace scope, so it is constructed as the module loads, before a script can call
// add_statistic.
ZemStaticStatisticsEntry g_entry("BindingProbe/values", false, ZemStatisticsType_Sum,
                                 "values added by scripts");

PyObject* AddStatistic(PyObject*, PyObject* args) {
  int value;
  // The "i" format raises an exception for a number outside the range of a C int, and nothing is
  // added then.
  if (!PyArg_ParseTuple(args, "i", &value)) return nullptr;
  g_entry.Add(value);
  Py_RETURN_NONE;
}

// The row of nulls ends the table; Python reads entries until it meets it.
PyMethodDef g_functions[] = {
    {"log_line", LogLine, METH_VARARGS, "logs a line on channel _bindingprobe/Main"},
    {"open_zone", OpenZone, METH_VARARGS, "opens and closes a profiler zone"},
    {"register_mutex", RegisterMutex, METH_NOARGS, "registers BindingProbe.m_mutex once"},
    {"make_mutex", MakeMutex, METH_NOARGS, "makes and destroys a BindingProbe.m_passing mutex"},
    {"add_statistic", AddStatistic, METH_VARARGS, "adds a value to BindingProbe/values"},
    {nullptr, nullptr, 0, nullptr},
};

bool Fill(PyObject* module) {
  // Static because the engine is given the array's address; the null row marks its end.
  static const Ve::ClassRegistration classes[] = {
      {Probe::StaticClassInfo(), Factory<Probe>, 0},
      {Gadget::StaticClassInfo(), Factory<Gadget>, 0},
      {nullptr, nullptr, 0},
  };
  static VeskExceptionMap exceptions;
  // Filled before the map's address is passed on below; the key is the name given to the exception
  // type.
  exceptions["VideoPlayerError"] = VideoPlayerErrorType;
  VeClasses->RegisterClasses(classes);
  // The exceptions are registered only if the classes and functions were, and either failure makes
  // Fill return false.
  return VeskRegisterToModule(module, classes, g_functions, nullptr, nullptr, nullptr, nullptr) &&
         VeskRegisterExceptionsToModule(module, &exceptions);
}

}  // namespace

#if VP_PY3
VP_MODULE_ENTRY PyObject* PyInit__bindingprobe() {
  return CreateScriptModule("_bindingprobe", Fill);
}
#else
VP_MODULE_ENTRY void init_bindingprobe() { Py_XDECREF(CreateScriptModule("_bindingprobe", Fill)); }
#endif
