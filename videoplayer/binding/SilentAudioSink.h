// SilentAudioSink: the audio part of the minimal sink classes that stand in
// for the real sinks behind their script types: plays nothing, has played
// everything.
#pragma once

#include "IAudioSinkExposed.h"

class SilentAudioSink : public IAudioSinkExposed {
 public:
  void Start(const AudioMetadata*, FrameQueue<PcmFrame, CountLimit>*) override {}
  void Stop() override {}
  void Pause() override {}
  void Resume() override {}
  int64_t GetMediaTime() override { return 0; }
  bool IsPlaybackFinished() override { return true; }
};
