// The module `_videoplayer`: static initialisation collects the classes, the
// State enum and VideoPlayerError; the entry point (init_videoplayer, and
// PyInit__videoplayer for Python 3) hands them to the engine. See
// docs/engine-objects.md for the registration order.
#include "binding/PyCompat.h"

#include "binding/ErrorTranslation.h"
#include "binding/ModuleClasses.h"
#include "binding/ModuleRegistries.h"

namespace registries = module_registries;

namespace {

struct StateRow {
  const char* name;
  int64_t value;
  const char* doc;
};

// The values are written during static initialisation, before the enum is
// registered.
StateRow g_stateTable[] = {
    {"UNINITIALIZED", 0, "Player has not been properly initialized"},
    {"PARSING_METADATA", 0, "Player is receiving stream meta data"},
    {"INITIAL_BUFFERING", 0, "Player performs initial buffering of data"},
    {"PLAYING", 0, "Player is playing video"},
    {"BUFFERING", 0, "Player is buffering"},
    {"FINISHING_BUFFERING", 0, "Player performs after-buffering pause"},
    {"DONE", 0, "Player has finished playing video"},
    {nullptr, 0, nullptr},
};

std::vector<Ve::VarChooser>& StateMembers() {
  static std::vector<Ve::VarChooser> members;
  return members;
}

const Ve::VarChooser* StateMemberList(size_t* count) {
  *count = StateMembers().size();
  return StateMembers().data();
}

void RegisterStateEnum() {
  registries::Enums()["State"] = Ve::EnumRegistration{2, StateMemberList};
  for (const StateRow* row = g_stateTable; row->name != nullptr; ++row) {
    int64_t low = static_cast<int64_t>(static_cast<uint32_t>(row->value));
    StateMembers().push_back(Ve::VarChooser{row->name, low, row->doc});
  }
}

// Runs once when the module is loaded, in this order.
struct StaticRegistration {
  StaticRegistration() {
    registries::AddClass(Audio2SinkRegistration());
    registries::Exceptions()["VideoPlayerError"] = VideoPlayerErrorType;
    for (int64_t state = 0; state <= 6; ++state) g_stateTable[state].value = state;
    RegisterStateEnum();
    registries::AddClass(VideoPlayerRegistration());
    registries::AddClass(WaveOutAudioSinkRegistration());
  }
} g_staticRegistration;

bool FillModule(PyObject* module) {
  if (!VeskRegisterToModule(module, registries::Classes().data(), registries::Functions().data(),
                            &registries::Enums(), registries::FurtherMethods().data(),
                            registries::MethodInterfaces().data(), &registries::Signatures())) {
    return false;
  }
  if (!VeskRegisterObjectsToModule(module, registries::NamedObjects().data())) return false;
  if (!VeskRegisterExceptionsToModule(module, &registries::Exceptions())) return false;
  // The add-object call takes a reference: the module holds one of its own.
  Py_INCREF(VePyTypePtr);
  if (PyModule_AddObject(module, "VeskWrapper", reinterpret_cast<PyObject*>(VePyTypePtr)) < 0) {
    Py_DECREF(VePyTypePtr);
    return false;
  }
  return true;
}

// Registers the classes, then creates the module and hands it its contents.
PyObject* InitializeModule() {
  VeClasses->RegisterClasses(registries::Classes().data());
  return CreateScriptModule("_videoplayer", FillModule);
}

}  // namespace

#if VP_PY3
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name Python 3's import looks up
VP_MODULE_ENTRY PyObject* PyInit__videoplayer() { return InitializeModule(); }
#else
VP_MODULE_ENTRY void init_videoplayer() { Py_XDECREF(InitializeModule()); }
#endif
