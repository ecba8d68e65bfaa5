// The script type Audio2Sink. Until the host-engine sink exists, the class
// behind it is a minimal sink that keeps what scripts give it (the two host
// audio function values, the channel and the volume) and plays nothing.
#include "PyCompat.h"

#include "ClassDescription.h"
#include "Factory.h"
#include "MethodEntry.h"
#include "ModuleClasses.h"
#include "SilentAudioSink.h"

namespace {

class MinimalAudio2Sink : public SilentAudioSink {
 public:
  static const ClassInfo* StaticClassInfo();
  const ClassInfo* GetClassInfo() override { return StaticClassInfo(); }

  // Full-width function values: truncating a 64-bit address would break it.
  void Initialize(long long audioFunction, long long positionFunction, int32_t channel) {
    m_audioFunction = audioFunction;
    m_positionFunction = positionFunction;
    m_channel = channel;
  }

  float m_volume = 1.0f;

 private:
  long long m_audioFunction = 0;
  long long m_positionFunction = 0;
  int32_t m_channel = 0;
};

const char kInitDoc[] =
    "Creates an audio sink for audio2.\n"
    ":param audio_function: The magic thing you get from audio2.GetDirectSoundPtr()\n"
    ":param audio_position_function: The magic thing you get from "
    "audio2.GetStreamPositionPtr()\n"
    ":param channel: Audio channel index";

const ClassInfo* MinimalAudio2Sink::StaticClassInfo() {
  static const ClassInfo* info = [] {
    static ClassDescription d("_videoplayer", "Audio2Sink");
    d.Offers("IRoot").Offers("IAudioSinkExposed").Offers("Audio2Sink");
    d.Method("__init__", MethodEntry<&MinimalAudio2Sink::Initialize>, kInitDoc,
             Signature("None", {"long", "long", "int"}, 0));
    d.DirectMember("volume", MemberType_Float32, VP_FIELD_OFFSET(MinimalAudio2Sink, m_volume),
                   sizeof(float), MemberAccess_Readable | MemberAccess_Writable,
                   "Audio volume (from 0 to 1)");
    return d.Build(CreateFromScript<MinimalAudio2Sink>);
  }();
  return info;
}

}  // namespace

Ve::ClassRegistration Audio2SinkRegistration() {
  return {MinimalAudio2Sink::StaticClassInfo(), Factory<MinimalAudio2Sink>, 0};
}
