// The reference-counting half of an engine object for test fakes: Lock and
// Unlock move `locks` (which starts at 1, the creator's reference), the
// object is its own identity, and Destroy does nothing (the test owns it).
// The fake still answers GetClassInfo and QueryInterface itself. No
// GoogleTest here.
#pragma once

#include <atomic>
#include <cstdint>

#include "vesk.h"

namespace test {

template <class Base>
class CountedRoot : public Base {
 public:
  void Lock() override { ++locks; }
  void Unlock() override { --locks; }
  intptr_t Reserved() override { return 0; }
  int32_t GetLockCount() override { return locks; }
  IRoot* GetIdentity() override { return this; }
  void Destroy() override {}

  // Atomic: the reader thread takes and gives back stream references.
  std::atomic<int32_t> locks{1};
};

}  // namespace test
