// Profiler zones: which names were opened, on which thread, and whether closed.
#include <atomic>
#include <mutex>

#include "VeskHost.h"

namespace {
struct Zones {
  std::mutex mutex;
  std::vector<vesk_host::ZoneRecord> records;
};
Zones& TheZones() {
  static Zones* zones = new Zones;
  return *zones;
}
}  // namespace

uint64_t vesk_host::CurrentThreadId() {
  static std::atomic<uint64_t> next{1};
  thread_local uint64_t id = next.fetch_add(1);
  return id;
}

tmTaskletZone::tmTaskletZone(int32_t flags, const char* name) : m_name(name) {
  Zones& z = TheZones();
  std::lock_guard<std::mutex> lock(z.mutex);
  m_record = static_cast<uint32_t>(z.records.size());
  z.records.push_back({name ? name : "", flags, vesk_host::CurrentThreadId(), false});
}

tmTaskletZone::~tmTaskletZone() {
  Zones& z = TheZones();
  std::lock_guard<std::mutex> lock(z.mutex);
  z.records[m_record].closed = true;
}

std::vector<vesk_host::ZoneRecord> vesk_host::ProfilerZones() {
  Zones& z = TheZones();
  std::lock_guard<std::mutex> lock(z.mutex);
  return z.records;
}
