// Audio2Sink: plays a decoder's PCM queue on a channel of the host audio
// engine through two host functions (platform/Audio2Functions.h). A worker
// thread converts the 16-bit PCM to float stereo (more than two channels
// are downmixed, see ChannelDownmix), applying the volume, and
// fills two staging buffers in turn; once per engine frame OnFrame hands a
// full buffer to the host when the channel has room. The host's play
// position is the audio clock, continued by a stopwatch once everything has
// played after the end of the stream; its 32-bit count is widened to 64 bits
// reading by reading (UnwrappedCounter), so the clock counts on past the
// 12.4 h after which it wraps.
//
// The host channel runs at 48 000 frames per second; a stream at any other
// rate is resampled to 48 000 Hz on the worker, so it plays at its own speed.
//
// Ownership: the sink borrows the metadata and the queue from Start to Stop;
// the worker gives every frame back as soon as its samples are staged. The
// staging buffers pass between the worker and OnFrame through m_readyBuffer
// alone. Not copyable. The IRoot part is left to the engine object adapter
// that wraps this class.
//
// m_readyBuffer (atomic):
//   2 none waiting --worker publishes buffer a--> a (0 or 1) waiting
//   a waiting      --OnFrame submits it---------> 3 taken
//   3 taken        --worker publishes-----------> a waiting
//   any            --Stop-----------------------> 2
// The worker writes a buffer only while it is not waiting.
//
// Threads: the IAudioSink operations but Stop, OnFrame and the volume come
// from the main thread; Stop may come from another thread. m_submitMutex
// keeps Stop's reset apart from OnFrame's submission and from the clock.
// The worker never pops blocking, so that it takes a start marker under the
// queue's lock together with the clock change; while the queue is empty or
// both buffers wait for OnFrame it blocks on the queue's change event, which
// pushes, flushes and the finish notify, and so do OnFrame's hand-over and
// Stop. A worker leaves a start marker that follows its first frame
// (a seek) to the worker of the next Start.
//
// Lock order: m_submitMutex before the queue's mutex (the clock reads a
// waiting start marker).
#pragma once

#include <atomic>
#include <cstdint>

#include "Audio2Functions.h"
#include "ZemMutex.h"
#include "ZemStopwatch.h"
#include "ZemThread.h"
#include "audio/IAudioSinkExposed.h"
#include "audio/UnwrappedCounter.h"
#include "media/FrameQueue.h"
#include "media/Metadata.h"
#include "vesk.h"

class StereoResampler;

class Audio2Sink : public IAudioSinkExposed, public IVeskEvents {
 public:
  using PcmQueue = FrameQueue<PcmFrame, CountLimit>;
  static constexpr uint32_t kBufferFloats = 16384;
  static constexpr int32_t kHostRate = 48000;
  static constexpr int32_t kNoneWaiting = 2;
  static constexpr int32_t kTaken = 3;

  // Registers for engine frames.
  Audio2Sink();
  // Unregisters, then stops.
  ~Audio2Sink() override;
  Audio2Sink(const Audio2Sink&) = delete;
  Audio2Sink& operator=(const Audio2Sink&) = delete;

  // The class description, built by the script binding (null in a process
  // without it).
  static const ClassInfo* StaticClassInfo();
  static inline const ClassInfo* s_classInfo = nullptr;
  const ClassInfo* GetClassInfo() override { return s_classInfo; }

  // The host functions and channel (the script constructor's arguments).
  // Without functions the sink hands nothing over and its clock stays at the
  // last start marker.
  void Initialize(Audio2AudioFunction audioFunction, Audio2PositionFunction positionFunction,
                  int32_t channelIndex);
  // The same from script integers: the two function addresses at full
  // pointer width (truncating a 64-bit address would break it).
  void InitializeFromScript(long long audioFunction, long long positionFunction,
                            int32_t channelIndex) {
    Initialize(reinterpret_cast<Audio2AudioFunction>(static_cast<intptr_t>(audioFunction)),
               reinterpret_cast<Audio2PositionFunction>(static_cast<intptr_t>(positionFunction)),
               channelIndex);
  }

  // Stops a running worker first (a seek), then starts a new one.
  void Start(const AudioMetadata* metadata, PcmQueue* queue) override;
  // Joins the worker, resets the counters, the staging buffers, the tail
  // stopwatch and the host channel (reset request); can be started again.
  void Stop() override;
  // Pausing only stops new hand-overs: the host plays what it holds.
  void Pause() override;
  void Resume() override;
  int64_t GetMediaTime() override;
  // The queue ended and the clock has passed the end of the audio received.
  bool IsPlaybackFinished() override;
  SinkClaim& GetClaim() override { return m_claim; }
  // Never: the host channel takes any floats, and other rates are converted.
  bool HasFailed() override { return false; }
  // A staged buffer waits for the next engine frame to hand it over, or the
  // worker has published the last one.
  bool IsFedAhead() override { return m_readyBuffer.load() < kNoneWaiting || m_endOfStream.load(); }
  // The worker found the queue finished and empty and published the last buffer.
  bool IsEndOfStream() const { return m_endOfStream.load(); }

  // Hands the waiting buffer to the host (at most one per frame).
  void OnFrame(uint32_t frameIndex, uint64_t timestampNs, float deltaSeconds, void* context,
               uint32_t flags) override;

  // Gain applied to every sample ("Audio volume (from 0 to 1)"); exactly 0
  // gives silence. Scripts write it in place while the worker reads it, so
  // any value may stand here: the worker clamps it to 0..1 (NaN as 0).
  std::atomic<float> volume{1.0f};

 private:
  // What TakeFront found at the front of the queue.
  enum class Front { Empty, Ended, Taken };

  void WorkerThread();
  // Takes the front frame into `frame`; a start marker only as the first
  // frame of a run, and then applied to the clock first (under the queue's
  // lock).
  Front TakeFront(bool firstOfRun, OwnedFrame<PcmFrame>* frame);
  // Stages one frame (in pieces when larger than the staging area); false
  // when a stop request ended the wait for a free buffer.
  bool StageFrame(const PcmFrame& frame, float* staging, StereoResampler* resampler,
                  int32_t& buffer);
  bool FlushResampler(StereoResampler& resampler, int32_t& buffer);
  bool Append(const float* floats, uint32_t count, int32_t& buffer);
  bool WaitUntilNoneWaiting();
  int64_t GetStartTime_Locked();
  int64_t GetMediaTime_Locked();

  Audio2AudioFunction m_audioFunction = nullptr;
  Audio2PositionFunction m_audioPositionFunction = nullptr;
  int32_t m_channel = 0;
  // Borrowed from Start to Stop: owned by the controller's parser and audio decoder.
  const AudioMetadata* m_metadata = nullptr;  // worker: set before it starts
  PcmQueue* m_queue = nullptr;
  ZemThread m_thread;
  std::atomic<int64_t> m_framesReceived{0};
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_endOfStream{false};
  uint64_t m_framesSubmitted = 0;  // guarded by m_submitMutex
  Stopwatch m_tailStopwatch;       // guarded by m_submitMutex
  float m_buffers[2][kBufferFloats];
  uint32_t m_bufferFill[2] = {0, 0};
  std::atomic<int32_t> m_readyBuffer{kNoneWaiting};
  // Pause and Resume come from the main thread, and from the thread that
  // destroys a controller when it hands its levels back.
  std::atomic<int32_t> m_pauseCount{0};
  // The host's floats played since the first hand-over after a Stop (a
  // start, a seek), widened across its wraps; guarded by m_submitMutex.
  UnwrappedCounter m_played;
  std::atomic<int64_t> m_baseTime{0};
  bool m_positionBaseTaken = false;  // guarded by m_submitMutex
  ZemMutex m_submitMutex;
  SinkClaim m_claim;
};

static_assert(sizeof(std::atomic<float>) == 4 && std::atomic<float>::is_always_lock_free,
              "the volume is a plain 32-bit float in memory");
