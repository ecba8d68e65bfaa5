// Read-outs and controls of the stand-in engine core library, for the host's
// script modules, tools and tests. The module itself never includes this.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vesk.h"

namespace vesk_host {

struct TrackedTotals {
  uint64_t blocks = 0;
  uint64_t bytes = 0;
};

// Live tracked blocks per tag and per "file:line".
VESK_API std::map<std::string, TrackedTotals> TrackedByTag();
VESK_API std::map<std::string, TrackedTotals> TrackedBySite();
VESK_API TrackedTotals TrackedTotal();
// Tracked allocations made since start (freed ones included), in all and per
// tag, and the most
// bytes live at once since start or since the last ResetTrackedPeak.
VESK_API uint64_t TrackedAllocationCount();
VESK_API std::map<std::string, uint64_t> TrackedAllocationsByTag();
VESK_API uint64_t TrackedPeakBytes();
VESK_API void ResetTrackedPeak();

// Makes the next `count` tracked allocations whose tag equals `tag` (any tag
// when null) fail; -1 fails them until the next call. 0 turns it off.
VESK_API void FailTrackedAllocations(const char* tag, int64_t count);

// The live mutexes, in registration order: a mutex leaves when it is
// unregistered (ZemUnregisterMutex, called by its destructor).
struct MutexRegistration {
  const void* mutex;
  std::string className;
  std::string memberName;
  uint32_t spinCount;
};
VESK_API std::vector<MutexRegistration> RegisteredMutexes();
// Every (class, member) pair registered so far, once each, in the order of
// its first registration; names stay after their mutexes are gone.
VESK_API std::vector<std::pair<std::string, std::string>> RegisteredMutexNames();

// Manual clock: while on, ZemGetTimestamp moves only through AdvanceClock.
// Turning it on starts from the real clock's current reading.
VESK_API void SetManualClock(bool on);
VESK_API bool IsManualClock();
VESK_API void AdvanceClock(uint64_t nanoseconds);
// Adds a function called after every AdvanceClock and SetManualClock, from
// the caller's thread, so that threads waiting for a time on the engine clock
// re-plan their waits instead of polling it. At most four; never removed.
VESK_API void AddClockListener(void (*listener)());
// The engine clock in nanoseconds.
VESK_API uint64_t NowNs();

struct LogLine {
  std::string channel;  // "module/name"
  int32_t type;
  std::string text;
};
// The lines logged since the last ClearLog, oldest first; only the latest
// kLogLinesKept are kept, so a long-running host's log stays bounded.
constexpr size_t kLogLinesKept = 4096;
VESK_API std::vector<LogLine> LogLines();
VESK_API void ClearLog();

struct StatisticsTotals {
  uint64_t count = 0;
  int64_t sum = 0;
};
VESK_API std::map<std::string, StatisticsTotals> Statistics();

// One record per zone name, in the order of the name's first opening.
struct ZoneRecord {
  std::string name;
  int32_t flags;          // of the latest opening
  uint64_t threadId;      // process-wide id of the latest opening's thread
  bool closed;            // no opening of this name is open
  uint64_t openings = 0;  // how often the name was opened
  uint64_t open = 0;      // how many of those are open now
};
VESK_API std::vector<ZoneRecord> ProfilerZones();
VESK_API uint64_t CurrentThreadId();

// One engine frame: OnFrame of every registered listener in registration
// order. A listener removed during the frame is not called after its removal;
// one added during the frame is called from the next frame on.
VESK_API void Tick();
VESK_API size_t EventListenerCount();

// The class registry: the registration of a class id name ("module.Class"),
// and the live instances per class id name.
VESK_API bool FindClass(const char* clsidName, Ve::ClassRegistration* out);
VESK_API std::map<std::string, int64_t> InstanceCounts();

}  // namespace vesk_host
