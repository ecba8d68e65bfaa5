// The script type WaveOutAudioSink: no methods and no attributes. Until the
// wave-output sink exists, the class behind it is a minimal sink that plays
// nothing.
#include "PyCompat.h"

#include "ClassDescription.h"
#include "Factory.h"
#include "IAudioSinkExposed.h"
#include "ModuleClasses.h"

namespace {

class MinimalWaveOutAudioSink : public IAudioSinkExposed {
 public:
  static const ClassInfo* StaticClassInfo();
  const ClassInfo* GetClassInfo() override { return StaticClassInfo(); }

  void Start(const AudioMetadata*, FrameQueue<PcmFrame, CountLimit>*) override {}
  void Stop() override {}
  void Pause() override {}
  void Resume() override {}
  int64_t GetMediaTime() override { return 0; }
  bool IsPlaybackFinished() override { return true; }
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
