// The script type Audio2Sink: `__init__` with the host audio engine's two
// function addresses and the channel, and the direct member `volume`.
#include "binding/PyCompat.h"

#include "audio/Audio2Sink.h"
#include "binding/ClassDescription.h"
#include "binding/MethodEntry.h"
#include "binding/ModuleClasses.h"
#include "engine/Factory.h"

namespace {

const char kInitDoc[] =
    "Creates an audio sink for audio2.\n"
    ":param audio_function: The magic thing you get from audio2.GetDirectSoundPtr()\n"
    ":param audio_position_function: The magic thing you get from "
    "audio2.GetStreamPositionPtr()\n"
    ":param channel: Audio channel index";

}  // namespace

const ClassInfo* Audio2Sink::StaticClassInfo() {
  static const ClassInfo* info = [] {
    static ClassDescription d("_videoplayer", "Audio2Sink");
    d.Offers("IRoot").Offers("IAudioSinkExposed").Offers("Audio2Sink");
    d.Method("__init__", MethodEntry<&Audio2Sink::InitializeFromScript>, kInitDoc,
             Signature("None", {"long", "long", "int"}, 0));
    d.DirectMember("volume", MemberType_Float32, VP_FIELD_OFFSET(Audio2Sink, volume), sizeof(float),
                   MemberAccess_Readable | MemberAccess_Writable, "Audio volume (from 0 to 1)");
    return s_classInfo = d.Build(CreateFromScript<Audio2Sink>);
  }();
  return info;
}

Ve::ClassRegistration Audio2SinkRegistration() {
  return {Audio2Sink::StaticClassInfo(), Factory<Audio2Sink>, 0};
}
