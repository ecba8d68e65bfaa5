// Statistics entries: a count and a sum per entry name.
#include <mutex>

#include "VeskHost.h"

namespace {
struct Table {
  std::mutex mutex;
  std::map<std::string, vesk_host::StatisticsTotals> entries;
};
Table& TheTable() {
  // Never destroyed, so an entry with static storage can still call Add while the process exits.
  static Table* table = new Table;
  return *table;
}
}  // namespace

ZemStaticStatisticsEntry::ZemStaticStatisticsEntry(const char* name, bool perFrame,
                                                   ZemStatisticsType_t type,
                                                   const char* description)
    : m_name(name), m_description(description), m_type(type), m_perFrame(perFrame) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  // Creates the row with zero totals, so Statistics lists the name before its first Add. Entries
  // with equal names share one row, and an existing row keeps its totals.
  t.entries[m_name];
}

ZemStaticStatisticsEntry::~ZemStaticStatisticsEntry() = default;

void ZemStaticStatisticsEntry::Add(int32_t value) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto& totals = t.entries[m_name];
  totals.count += 1;
  totals.sum += value;
}

// Keeps a pointer to the entry, which must therefore outlive the stopwatch.
ZemStatisticsStopwatch::ZemStatisticsStopwatch(ZemStaticStatisticsEntry& entry)
    : m_entry(&entry), m_startTimestamp(ZemGetTimestamp()) {}

ZemStatisticsStopwatch::~ZemStatisticsStopwatch() {
  uint64_t ticks = ZemGetTimestamp() - m_startTimestamp;
  // The product needs 128 bits: at 1000000000 ticks per second it would pass 64 bits after about
  // five hours. Fractions are dropped, so 2500 ticks give 2 microseconds.
  __int128 micros = static_cast<__int128>(ticks) * 1000000 / ZemGetTimestampFrequency();
  m_entry->Add(static_cast<int32_t>(micros));
}

std::map<std::string, vesk_host::StatisticsTotals> vesk_host::Statistics() {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.entries;
}
