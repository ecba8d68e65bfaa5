// WaveOutAudioSink: plays a decoder's PCM queue on the wave-output device
// (platform/WaveOut.h). A feed thread pops PcmFrames and hands each one's
// samples to the device as one block, keeping up to ten blocks queued; the
// device's sample counter is the audio clock. At full volume samples reach
// the device unchanged (no copy), in the decoders' WAVE channel order; a
// lower `volume` scales each block in place as it is handed over (so a
// change is heard after the blocks already queued); a device that refuses
// more than two channels (WAVERR_BADFORMAT) is opened for stereo instead,
// and each block is downmixed in place (ChannelDownmix).
//
// Ownership: the sink borrows the metadata and the queue from Start to Stop.
// The feed thread owns every frame it popped until the device has finished
// with its block (or the block was dropped), then gives it back to the
// frame's owner. Not copyable. The IRoot part is left to the engine object
// adapter that wraps this class.
//
// Threads: Start, Pause, Resume, GetMediaTime and IsPlaybackFinished come
// from the main thread, Stop (and the Resume of a controller handing back its
// pause levels) from whichever thread destroys the controller. The feed
// thread never pops blocking, so that it takes every start marker under the
// queue's lock together with the clock change; whenever it has nothing to do
// (queue empty, every block queued, draining) it blocks on the queue's change
// event, which the queue's pushes, flushes and finish notify, and so do the
// device when blocks are done (a CALLBACK_FUNCTION notification), Stop, and
// a Start that hands the thread another queue.
//
// Lock order: the queue's mutex before m_waveOutMutex (a start marker is
// taken under both), and m_waveOutMutex before the frames' pool mutex.
//
// Feed thread states (m_feeding, m_finished, device):
//   feeding, no device  --first samples-->  feeding, device open
//   feeding, device     --start marker--->  feeding, no device (blocks dropped)
//   feeding             --queue ended---->  draining --all played--> finished
//   feeding             --open fails----->  ended (not finished, failed)
//   any                 --Stop----------->  idle (no thread)
// Every end of the thread closes the device and keeps its final position.
// The clock is the device's 32-bit sample counter widened to 64 bits
// (UnwrappedCounter): it counts on across the counter's wraps, so a loop
// or a long play keeps its time after a day.
#pragma once

#include <atomic>
#include <cstdint>

#include "WaveOut.h"
#include "ZemMutex.h"
#include "ZemThread.h"
#include "audio/IAudioSinkExposed.h"
#include "audio/UnwrappedCounter.h"
#include "media/FrameQueue.h"
#include "media/Metadata.h"

class WaveOutAudioSink : public IAudioSinkExposed {
 public:
  using PcmQueue = FrameQueue<PcmFrame, CountLimit>;
  static constexpr uint32_t kBlockCount = 10;

  WaveOutAudioSink();
  ~WaveOutAudioSink() override;
  WaveOutAudioSink(const WaveOutAudioSink&) = delete;
  WaveOutAudioSink& operator=(const WaveOutAudioSink&) = delete;

  // The class description, built by the script binding (null in a process
  // without it).
  static const ClassInfo* StaticClassInfo();
  static inline const ClassInfo* s_classInfo = nullptr;
  const ClassInfo* GetClassInfo() override { return s_classInfo; }

  // Stores both pointers and starts the feed thread unless one is feeding.
  // A thread that has left its feeding loop (the queue ended, or the device
  // could not be opened) is replaced by a new one, so a seek after the end
  // of the audio plays again.
  void Start(const AudioMetadata* metadata, PcmQueue* queue) override;
  // Ends and joins the feed thread, detaches; the sink can be started again.
  void Stop() override;
  void Pause() override;
  void Resume() override;
  // The last start marker's time plus what the device played since.
  int64_t GetMediaTime() override;
  bool IsPlaybackFinished() override;
  SinkClaim& GetClaim() override { return m_claim; }
  // The device did not open for the stream's format; cleared when a new
  // feed thread starts and by Stop.
  bool HasFailed() override { return m_failed.load(); }
  // Every block is queued on the device (brought up to the engine time) and
  // the feed thread waits for the oldest to finish, or the thread does not
  // feed (not started, ended, failed).
  bool IsFedAhead() override;

  // Gain applied to every sample ("Audio volume (from 0 to 1)"); scripts
  // write it in place while the feed thread reads it (see SampleGain).
  std::atomic<float> volume{1.0f};

 private:
  // The frames whose samples are on the device, one per header.
  struct Blocks {
    OwnedFrame<PcmFrame> frames[kBlockCount];
    uint32_t next = 0;
  };

  // What TakeFront found at the front of the queue.
  enum class Front { Empty, Ended, StartMarker, Samples };

  void FeedThread();
  // The device's notification: blocks are done (under the device's lock).
  static void OnDeviceDone(HWAVEOUT handle, uint32_t message, uintptr_t instance, uintptr_t,
                           uintptr_t);
  // Wakes the feed thread wherever it waits.
  void WakeFeedThread();
  // Takes the front frame into `frame`; a start marker is applied to the
  // clock first (while the queue's lock is held).
  Front TakeFront(Blocks& blocks, OwnedFrame<PcmFrame>* frame);
  // Queues one frame's samples on the open device; false when a stop request
  // ended the wait for a free block.
  bool Submit(OwnedFrame<PcmFrame> frame, Blocks& blocks);
  void SetRoomHeader(const WAVEHDR* header);
  void TakeStartMarker(const PcmFrame& marker, Blocks& blocks);
  // The next frame of the queue is a start marker (a seek happened); its
  // timestamp goes to `timestamp` when given. Takes the queue's lock only.
  bool IsStartMarkerWaiting(int64_t* timestamp = nullptr);
  bool OpenDevice();
  // Waits until no block is playing; sets m_finished unless stopped first.
  void Drain();
  void CloseDevice_Locked(Blocks& blocks);
  // The open device's samples played since it opened (or the sink reset
  // it), read now; advances m_played.
  uint64_t PlayedNs_Locked();
  void JoinFeedThread();

  HWAVEOUT m_waveOut = nullptr;    // written by the feed thread under m_waveOutMutex
  bool m_downmix = false;          // the open device is stereo for more channels; feed thread only
  WAVEHDR m_headers[kBlockCount];  // the feed thread's only
  // Borrowed from Start to Stop: owned by the controller's parser and audio decoder.
  std::atomic<const AudioMetadata*> m_metadata{nullptr};
  std::atomic<PcmQueue*> m_queue{nullptr};
  int32_t m_pauseCount = 0;  // guarded by m_waveOutMutex
  std::atomic<bool> m_finished{false};
  std::atomic<bool> m_failed{false};
  std::atomic<bool> m_stop{false};
  ZemThread m_thread;
  std::atomic<bool> m_feeding{false};  // the feed thread is in its feeding loop
  ZemMutex m_waveOutMutex;
  int64_t m_devicePosition = 0;  // ns; guarded by m_waveOutMutex
  int64_t m_baseTime = 0;        // ns; guarded by m_waveOutMutex
  // The device's sample counter from its open or the sink's reset of it,
  // widened across its wraps; guarded by m_waveOutMutex. The count it
  // starts from is read, not assumed to be 0.
  UnwrappedCounter m_played;
  // The block the feed thread waits for with every block queued (null while
  // it does not wait); guarded by m_waveOutMutex. While it is set, the feed
  // thread touches that header only through the device calls, which change
  // its flags atomically. Each change is followed by a progress
  // notification on the queue.
  const WAVEHDR* m_roomHeader = nullptr;
  SinkClaim m_claim;
};
