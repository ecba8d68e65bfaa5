// Profiler zones: one record per zone name, in the order the names were first
// opened, with how often the name was opened, how many of those openings are
// still open, and the flags and thread of the latest opening. Repeated
// openings add to the counts only, so the records stay as many as the names.
#include <atomic>
#include <mutex>
#include <unordered_map>

#include "VeskHost.h"

namespace {
struct Zones {
  std::mutex mutex;
  std::vector<vesk_host::ZoneRecord> records;
  std::unordered_map<std::string, uint32_t> byName;  // index into records
};
Zones& TheZones() {
  static Zones* zones = new Zones;
  return *zones;
}

uint32_t RecordFor_Locked(Zones& z, const std::string& name) {
  auto found = z.byName.emplace(name, static_cast<uint32_t>(z.records.size()));
  if (found.second) z.records.push_back({name, 0, 0, true});
  return found.first->second;
}
}  // namespace

uint64_t vesk_host::CurrentThreadId() {
  static std::atomic<uint64_t> next{1};
  // Static TLS (initial-exec), though the interpreter loads this library at
  // run time: a dynamic TLS block goes through __tls_get_addr, where
  // ThreadSanitizer's hook now and then sizes a new thread's block wrongly
  // and aborts ("failed to allocate 0xffffffffffffe000 (-8192) bytes").
  // Eight bytes fit glibc's surplus for such libraries.
  thread_local uint64_t id __attribute__((tls_model("initial-exec"))) = next.fetch_add(1);
  return id;
}

tmTaskletZone::tmTaskletZone(int32_t flags, const char* name) : m_name(name) {
  std::string text = name ? name : "";
  Zones& z = TheZones();
  std::lock_guard<std::mutex> lock(z.mutex);
  m_record = RecordFor_Locked(z, text);
  vesk_host::ZoneRecord& record = z.records[m_record];
  record.flags = flags;
  record.threadId = vesk_host::CurrentThreadId();
  record.openings += 1;
  record.open += 1;
  record.closed = false;
}

tmTaskletZone::~tmTaskletZone() {
  Zones& z = TheZones();
  std::lock_guard<std::mutex> lock(z.mutex);
  vesk_host::ZoneRecord& record = z.records[m_record];
  record.open -= 1;
  record.closed = record.open == 0;
}

std::vector<vesk_host::ZoneRecord> vesk_host::ProfilerZones() {
  Zones& z = TheZones();
  std::lock_guard<std::mutex> lock(z.mutex);
  return z.records;
}
