// Raw memory of engine objects, from the tracked allocator under the class
// id's name.
#include "vesk.h"

void* VeskInternalCreate(size_t size, const char* tag) {
  if (size > UINT32_MAX) return nullptr;
  return ZEMMallocWithTracking(static_cast<uint32_t>(size), tag, "vesk/EngineObjects", 0);
}

void VeskInternalFreeObject(void* memory) { ZEMFreeWithTracking(memory); }
