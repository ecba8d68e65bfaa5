// EngineRef: a counted reference to an engine object (any interface with
// Lock and Unlock), released when it goes. One pointer and nothing else, so
// that the engine can read it as a direct Object member. Not copyable; used
// on the engine's main thread.
#pragma once

template <class I>
class EngineRef {
 public:
  EngineRef() = default;
  ~EngineRef() { Reset(nullptr); }
  EngineRef(const EngineRef&) = delete;
  EngineRef& operator=(const EngineRef&) = delete;

  // Locks `object` (may be null) first, then releases the previous one.
  void Reset(I* object) {
    if (object != nullptr) object->Lock();
    I* old = m_object;
    m_object = object;
    if (old != nullptr) old->Unlock();
  }
  I* Get() const { return m_object; }

 private:
  I* m_object = nullptr;
};
