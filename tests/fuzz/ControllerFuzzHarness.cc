#include "ControllerFuzzHarness.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "FakeRoot.h"
#include "VeskHost.h"
#include "audio/WaveOutAudioSink.h"
#include "playback/VideoController.h"
#include "streams/MemoryStream.h"

namespace fuzz {
namespace {

constexpr int kFrameLimit = 900;         // 15 s of media at 60 frames a second
constexpr uint64_t kFrameNs = 16666667;  // one engine frame at 60 Hz
constexpr int kEventCount = 4;
constexpr int64_t kSeekStepNs = 250000000;  // 250 ms

struct Event {
  int frame = -1;
  uint8_t action = 0;
};

// Volatile, so the compiler must keep the pixel reads whose sum ends up here.
volatile uint32_t g_sink;

// Reads the picture the player would show now, as the texture copy would.
void TouchShownPicture(VideoController& controller) {
  IVideoDecoder* decoder = controller.GetVideoDecoder();
  if (decoder == nullptr) return;
  decoder->GetFrameQueue()->WithFront([](VideoFrame* frame) {
    if (frame == nullptr) return;
    uint32_t sum = 0;
    size_t bytes = size_t{frame->width} * frame->height * 4;
    // 61 is 1 modulo 4, so successive samples move through all four channels. The last byte is
    // read separately to reach the buffer's end: a 2 by 2 picture has 16 bytes, of which 0 and 15
    // are read.
    for (size_t i = 0; i < bytes; i += 61) sum += frame->pixels[i];
    if (bytes > 0) sum += frame->pixels[bytes - 1];
    g_sink = sum + static_cast<uint32_t>(frame->averageColor[3] * 255.0f);
  });
}

// For example, 0x84 seeks to 4 * 250 ms = 1 s, and 0xC4 to 1 s - 4 s = -3 s.
void Apply(VideoController& controller, uint8_t action) {
  int64_t step = int64_t{action & 63} * kSeekStepNs;
  switch (action >> 6) {
    case 1:
      if (controller.IsPaused()) {
        controller.Resume();
      } else {
        controller.Pause();
      }
      break;
    case 2:
      controller.Seek(step);
      break;
    case 3:
      controller.Seek(step - 16 * kSeekStepNs);
      break;
    default:
      break;
  }
}

bool IsWaiting(State state) {
  return state == PARSING_METADATA || state == INITIAL_BUFFERING || state == BUFFERING;
}

void Play(VideoController& controller, const Event* events) {
  for (int frame = 0; frame < kFrameLimit && controller.GetState() != DONE; ++frame) {
    for (int e = 0; e < kEventCount; ++e) {
      if (events[e].frame == frame) Apply(controller, events[e].action);
    }
    controller.Update();
    controller.GetMediaTime();
    TouchShownPicture(controller);
    // Waiting states depend on the worker threads: give them a moment.
    if (IsWaiting(controller.GetState()))
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    vesk_host::AdvanceClock(kFrameNs);
  }
  controller.GetErrors();
}

}  // namespace

void RunControllerInput(const uint8_t* data, size_t size, SinkMode sinkMode) {
  static const bool manualClock = (vesk_host::SetManualClock(true), true);
  (void)manualClock;
  uint8_t flags = size > 0 ? data[size - 1] : 0;
  Event events[kEventCount];
  int frame = 0;
  for (int e = 0; e < kEventCount; ++e) {
    size_t at = size_t{2} * e + 2;  // the pair's delay byte, counted from the end
    if (size < at + 2) break;
    frame += data[size - at] % 64;
    events[e].frame = frame;
    events[e].action = data[size - at - 1];
  }

  vesk_host::TrackedTotals before = vesk_host::TrackedTotal();
  {
    MemoryStream stream(data, size);
    test::FakeRoot<WaveOutAudioSink, test::IgnoreReferences> sink;
    IAudioSink* audioSink = sinkMode == SinkMode::WaveOut ? &sink : nullptr;
    auto* controller = ZemNewTracked<VideoController>("fuzz", __FILE__, __LINE__, audioSink,
                                                      &stream, (flags & 2) != 0 ? 1 : 0,
                                                      (flags & 1) != 0, DefaultMediaFactory());
    if (controller == nullptr) return;
    Play(*controller, events);
    delete controller;
  }
  // Tracked blocks are listed by the host, so the leak checker would not see them.
  vesk_host::TrackedTotals after = vesk_host::TrackedTotal();
  if (after.blocks != before.blocks || after.bytes != before.bytes) std::abort();
}

}  // namespace fuzz
