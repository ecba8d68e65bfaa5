#include "playback/VideoPlayerDeleter.h"

#include <exception>
#include <utility>

#include "playback/PlaybackAllocationSites.h"

void PlayerData::DestroyControllerThread() { VideoPlayerDeleter::DestroyController(*this); }

VideoPlayerDeleter::VideoPlayerDeleter() { VeOS->RegisterEventListener(this, 0); }

VideoPlayerDeleter* VideoPlayerDeleter::s_instance = nullptr;

VideoPlayerDeleter& VideoPlayerDeleter::Instance() {
  static VideoPlayerDeleter deleter;
  s_instance = &deleter;
  return deleter;
}

size_t VideoPlayerDeleter::GetPendingCount() {
  return s_instance != nullptr ? s_instance->m_players.size() : 0;
}

void VideoPlayerDeleter::ScheduleDestruction(ZemTrackedPtr<VideoController> controller,
                                             IRoot* stream, IRoot* audioSink) {
  if (controller != nullptr) controller->MarkSinkLeaving();
  VideoPlayerDeleter& deleter = Instance();
  ZemTrackedPtr<PlayerData> record(ZemNewTracked<PlayerData>(playback_sites::kPlayerDataTag,
                                                             playback_sites::kDeleterFile,
                                                             playback_sites::kPlayerDataSite));
  if (record != nullptr && !deleter.Append(record.get())) record.reset();
  if (record == nullptr) {
    // Blocks the main thread, but loses neither the controller nor its threads.
    controller.reset();
    return;
  }
  PlayerData* data = record.release();  // m_players owns it from here
  // The entry is in place but not yet done: the per-frame pass, which runs on
  // this thread too, cannot collect it before the thread is started.
  data->controller = std::move(controller);
  if (stream != nullptr) stream->Lock();
  data->stream = stream;
  if (audioSink != nullptr) audioSink->Lock();
  data->audioSink = audioSink;
  data->done.exchange(0);
  data->thread = ZemThread(&PlayerData::DestroyControllerThread, data, "Player deleter");
  if (!data->thread.IsJoinable()) DestroyController(*data);
}

bool VideoPlayerDeleter::Append(PlayerData* data) {
  try {
    m_players.push_back(data);
    return true;
  } catch (const std::exception&) {  // the storage could not grow
    return false;
  }
}

void VideoPlayerDeleter::DestroyController(PlayerData& data) {
  data.controller.reset();
  data.done.exchange(1);
}

void VideoPlayerDeleter::OnFrame(uint32_t, uint64_t, float, void*, uint32_t) {
  size_t i = 0;
  while (i < m_players.size()) {
    PlayerData* data = m_players[i];
    int32_t done = 0;
    data->done.compare_exchange_strong(done, 0);  // `done` receives the current value
    if (done == 0) {
      ++i;
      continue;
    }
    Collect(data);
    m_players.erase(m_players.begin() + i);
  }
}

void VideoPlayerDeleter::Collect(PlayerData* data) {
  data->thread.Join();  // it has set done, so the wait is short
  if (data->audioSink != nullptr) data->audioSink->Unlock();
  if (data->stream != nullptr) data->stream->Unlock();
  delete data;  // its controller is gone by now: DestroyController has run
}
