// FakeRoot<Base, References>: the engine object part (IRoot) of a test fake
// whose interface Base derives from IRoot. The fake answers GetClassInfo with
// null and QueryInterface with nothing found unless it overrides them (a fake
// with a class description does); it is its own identity, and Destroy does
// nothing: the test owns the object.
//
// Which References policy to use:
// - CountReferences (the default): Lock and Unlock move the public atomic
//   `locks`, which starts at 1 (the creator's reference). For objects handed
//   to the code under test, so that the test can check that every reference
//   taken was given back (streams, the objects a player holds). Atomic: the
//   reader thread takes and gives back stream references.
// - IgnoreReferences: Lock and Unlock do nothing and the count reads 1. For
//   objects the test uses as plain C++ objects, which nothing locks or whose
//   locking the test does not check (the sinks of the unit tests, of the
//   playback harness and of the fuzz harness).
//
// An engine object made of a plain class with the module's own reference
// counting and weak references is MakeObject's (MakeObject.h), not this.
// No GoogleTest here: the benchmarks and the fuzz harness use it too.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "vesk.h"

namespace test {

class CountReferences {
 public:
  std::atomic<int32_t> locks{1};

 protected:
  void Locked() { ++locks; }
  void Unlocked() { --locks; }
  int32_t Count() const { return locks; }
};

class IgnoreReferences {
 protected:
  void Locked() {}
  void Unlocked() {}
  int32_t Count() const { return 1; }
};

template <class Base, class References = CountReferences>
class FakeRoot : public Base, public References {
 public:
  template <class... Args>
  explicit FakeRoot(Args&&... args) : Base(std::forward<Args>(args)...) {}

  const ClassInfo* GetClassInfo() override { return nullptr; }
  bool QueryInterface(const Ve::IID&, void** out, int32_t) override {
    *out = nullptr;
    return false;
  }
  void Lock() override { this->Locked(); }
  void Unlock() override { this->Unlocked(); }
  intptr_t Reserved() override { return 0; }
  int32_t GetLockCount() override { return this->Count(); }
  IRoot* GetIdentity() override { return this; }
  void Destroy() override {}
};

}  // namespace test
