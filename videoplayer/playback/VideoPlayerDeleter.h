// VideoPlayerDeleter: destroys the controllers of destroyed players on short
// threads of their own, so the engine's main thread never waits for their
// worker threads to be joined, and collects the finished work once per engine
// frame.
//
// One process-wide instance, created by the first hand-over and registered
// for engine frames from then on (never unregistered). Everything but the
// destruction threads' DestroyController runs on the main thread: m_players
// needs no lock, and every counted reference is taken and released there.
//
// The VideoPlayer's destructor hands its controller over through
// ScheduleDestruction.
//
// A PlayerData goes: handed over (done 0, thread running) -> controller
// destroyed on its thread (done 1) -> collected by the next per-frame pass
// (thread joined, sink then stream released, record freed, entry removed).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "TrackableContainer.h"
#include "ZEMMemory.h"
#include "ZemThread.h"
#include "playback/PlaybackAllocationSites.h"
#include "playback/VideoController.h"
#include "vesk.h"

// One pending destruction. Owns the controller and one counted reference to
// each of the stream and the sink (either may be null). Not copyable.
struct PlayerData : ZemTrackedObject {
  ZemTrackedPtr<VideoController> controller;
  IRoot* stream = nullptr;     // a counted reference
  IRoot* audioSink = nullptr;  // a counted reference
  // 0 while the controller is being destroyed, 1 afterwards. The only value
  // the destruction thread and the main thread share.
  std::atomic<int32_t> done{0};
  ZemThread thread;

  // Body of the destruction thread.
  void DestroyControllerThread();
};

class VideoPlayerDeleter final : public IVeskEvents {
 public:
  // Takes over `controller` (may be null) and takes counted references to
  // `stream` and `audioSink` (either may be null) until the controller is
  // gone. Returns at once; if no record, thread or entry can be had, the
  // controller is destroyed here instead. The controller's claim on its sink
  // is marked as leaving first, so a player that claims the sink meanwhile
  // waits for the destruction to let it go.
  static void ScheduleDestruction(ZemTrackedPtr<VideoController> controller, IRoot* stream,
                                  IRoot* audioSink);
  // Destroys and frees the record's controller; then sets done.
  static void DestroyController(PlayerData& data);
  // Hand-overs not yet collected (0 before the first).
  static size_t GetPendingCount();

  // Collects every entry whose thread has set done, in any order.
  void OnFrame(uint32_t frameIndex, uint64_t timestampNs, float deltaSeconds, void* context,
               uint32_t flags) override;

 private:
  VideoPlayerDeleter();
  ~VideoPlayerDeleter() = default;  // at unload only the storage of m_players goes
  // Creates the deleter on first use.
  static VideoPlayerDeleter& Instance();
  static VideoPlayerDeleter* s_instance;  // null until first use

  bool Append(PlayerData* data);
  static void Collect(PlayerData* data);

  TrackedVector<PlayerData*> m_players{playback_sites::kPendingListTag};  // owned until collected
};
