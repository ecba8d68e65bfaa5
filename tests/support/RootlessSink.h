// A sink made concrete with its engine object part answered trivially (no
// class description, no reference counting), for code that uses the sink as a
// plain object: the unit tests and the fuzz harness. No GoogleTest here.
#pragma once

#include <cstdint>

#include "vesk.h"

namespace test {

template <class Sink>
class RootlessSink final : public Sink {
 public:
  const ClassInfo* GetClassInfo() override { return nullptr; }
  bool QueryInterface(const Ve::IID&, void** out, int32_t) override {
    *out = nullptr;
    return false;
  }
  void Lock() override {}
  void Unlock() override {}
  intptr_t Reserved() override { return 0; }
  int32_t GetLockCount() override { return 1; }
  IRoot* GetIdentity() override { return this; }
  void Destroy() override {}
};

}  // namespace test
