// The engine's operating-system service: per-frame event listeners, called in
// registration order once per engine frame on the main thread.
#include <algorithm>
#include <mutex>

#include "VeskHost.h"

namespace {

class EventService final : public IVeskOS {
 public:
  void RegisterEventListener(IVeskEvents* listener, int32_t) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listeners.push_back(listener);
  }

  void UnregisterEventListener(IVeskEvents* listener, int32_t) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find(m_listeners.begin(), m_listeners.end(), listener);
    if (it != m_listeners.end()) m_listeners.erase(it);
  }

  // Listeners may register or unregister others (or themselves) from OnFrame:
  // each one of the frame's snapshot is called only while still registered.
  void Tick() {
    std::vector<IVeskEvents*> snapshot;
    uint64_t frame;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      snapshot = m_listeners;
      frame = m_frame++;
    }
    for (IVeskEvents* listener : snapshot) {
      if (!IsRegistered(listener)) continue;
      listener->OnFrame(static_cast<uint32_t>(frame), ZemGetTimestamp(), 0.0f, nullptr, 0);
    }
  }

  size_t Count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_listeners.size();
  }

 private:
  bool IsRegistered(IVeskEvents* listener) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end();
  }

  std::mutex m_mutex;
  std::vector<IVeskEvents*> m_listeners;
  uint64_t m_frame = 0;
};

EventService& TheService() {
  static EventService* service = new EventService;
  return *service;
}

}  // namespace

IVeskOS* VeOS = &TheService();

void vesk_host::Tick() { TheService().Tick(); }

size_t vesk_host::EventListenerCount() { return TheService().Count(); }
