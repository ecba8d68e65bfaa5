// The script type WaveOutAudioSink: no methods and no attributes. Until the
// wave-output sink exists, the class behind it is a minimal sink that plays
// nothing.
#include "PyCompat.h"

#include "ClassDescription.h"
#include "Factory.h"
#include "ModuleClasses.h"
#include "SilentAudioSink.h"

namespace {

class MinimalWaveOutAudioSink : public SilentAudioSink {
 public:
  static const ClassInfo* StaticClassInfo();
  const ClassInfo* GetClassInfo() override { return StaticClassInfo(); }
};

const ClassInfo* MinimalWaveOutAudioSink::StaticClassInfo() {
  static const ClassInfo* info = [] {
    static ClassDescription d("_videoplayer", "WaveOutAudioSink");
    d.Offers("IRoot").Offers("IAudioSinkExposed").Offers("WaveOutAudioSink");
    return d.Build(CreateFromScript<MinimalWaveOutAudioSink>);
  }();
  return info;
}

}  // namespace

Ve::ClassRegistration WaveOutAudioSinkRegistration() {
  return {MinimalWaveOutAudioSink::StaticClassInfo(), Factory<MinimalWaveOutAudioSink>, 0};
}
