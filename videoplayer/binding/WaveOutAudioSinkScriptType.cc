// The script type WaveOutAudioSink: no methods; the direct member `volume`.
// Scripts create it (without arguments) and hand it to a player.
#include "binding/PyCompat.h"

#include "audio/WaveOutAudioSink.h"
#include "binding/ArgumentCountCheck.h"
#include "binding/ClassDescription.h"
#include "binding/ModuleClasses.h"
#include "engine/Factory.h"

namespace {

// The class has no `__init__` to receive arguments: any given at creation are
// refused with the arity error of a method that takes none.
PyObject* CreateWithoutArguments(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  if (!ArgumentCountCheck(args, 0, 0)) return nullptr;
  return CreateFromScript<WaveOutAudioSink>(type, args, kwargs);
}

}  // namespace

const ClassInfo* WaveOutAudioSink::StaticClassInfo() {
  static const ClassInfo* info = [] {
    static ClassDescription d("_videoplayer", "WaveOutAudioSink");
    d.Offers("IRoot").Offers("IAudioSinkExposed").Offers("WaveOutAudioSink");
    d.DirectMember("volume", MemberType_Float32, VP_FIELD_OFFSET(WaveOutAudioSink, volume),
                   sizeof(float), MemberAccess_Readable | MemberAccess_Writable,
                   "Audio volume (from 0 to 1)");
    return s_classInfo = d.Build(CreateWithoutArguments);
  }();
  return info;
}

Ve::ClassRegistration WaveOutAudioSinkRegistration() {
  return {WaveOutAudioSink::StaticClassInfo(), Factory<WaveOutAudioSink>, 0};
}
