// The engine clock: nanosecond ticks from the real monotonic clock, or a manual
// clock that moves only when the host advances it.
#include <atomic>
#include <chrono>
#include <thread>

#include "VeskHost.h"

namespace {
std::atomic<bool> g_manual{false};
std::atomic<uint64_t> g_manualNow{0};
// Added to the real clock so that leaving manual mode never steps backwards.
std::atomic<uint64_t> g_realOffset{0};
constexpr int kMaxListeners = 4;
std::atomic<void (*)()> g_listeners[kMaxListeners] = {};

void NotifyListeners() {
  for (auto& slot : g_listeners) {
    if (void (*listener)() = slot.load()) listener();
  }
}

uint64_t RealNow() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}
}  // namespace

uint64_t ZemGetTimestamp() {
  return g_manual.load() ? g_manualNow.load() : RealNow() + g_realOffset.load();
}

uint64_t ZemGetTimestampFrequency() { return 1000000000ull; }

void ZemThreadSleep(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

namespace vesk_host {

void SetManualClock(bool on) {
  if (on == g_manual.load()) return;
  if (on) {
    g_manualNow.store(RealNow() + g_realOffset.load());
  } else {
    uint64_t real = RealNow(), manual = g_manualNow.load();
    g_realOffset.store(manual > real ? manual - real : 0);
  }
  g_manual.store(on);
  NotifyListeners();
}

bool IsManualClock() { return g_manual.load(); }

void AdvanceClock(uint64_t nanoseconds) {
  g_manualNow.fetch_add(nanoseconds);
  NotifyListeners();
}

void AddClockListener(void (*listener)()) {
  for (auto& slot : g_listeners) {
    void (*empty)() = nullptr;
    if (slot.compare_exchange_strong(empty, listener)) return;
  }
}

uint64_t NowNs() { return ZemGetTimestamp(); }

}  // namespace vesk_host
