// UnwrappedCounter: 64-bit totals from 32-bit readings.
#include "audio/UnwrappedCounter.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace {

TEST(UnwrappedCounterTest, EveryReadingAddsItsForwardDistanceAcrossWraps) {
  struct Case {
    uint32_t start;
    std::vector<uint32_t> readings;
    uint64_t total;
  };
  const std::vector<Case> cases = {
      {0, {0, 10, 10}, 10},
      {0xFFFFFFF0u, {0xFFFFFFFFu, 0, 15}, 31},  // 15 to the last count, 1 to 0, 15 on
      {5, {4}, 0xFFFFFFFFull},                  // one short of a whole turn is forward
      // Three turns and a bit, in readings less than a turn apart.
      {7, {0x80000007u, 7, 0x80000007u, 7, 0x80000007u, 7, 8}, 3 * (1ull << 32) + 1},
  };
  for (const Case& c : cases) {
    UnwrappedCounter counter;
    counter.Advance(123);  // what came before the restart does not count
    counter.Restart(c.start);
    EXPECT_EQ(counter.Total(), 0u);
    uint64_t last = 0;
    for (uint32_t reading : c.readings) {
      const uint64_t total = counter.Advance(reading);
      EXPECT_GE(total, last);
      last = total;
    }
    EXPECT_EQ(counter.Total(), c.total) << c.start;
  }
}

}  // namespace
