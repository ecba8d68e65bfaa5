// Interface ids that the engine object templates answer for themselves.
#pragma once

#include "vesk.h"

inline const Ve::IID& RootIID() {
  static const Ve::IID id("IRoot");
  return id;
}

inline const Ve::IID& WeakObjectIID() {
  static const Ve::IID id("IWeakObject");
  return id;
}
