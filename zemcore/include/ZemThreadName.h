// ZemSetCurrentThreadName: names the calling thread for top -H, gdb and
// profilers. Linux keeps at most 15 bytes of a thread name and refuses longer
// ones, so the name is cut to fit, never inside a UTF-8 sequence.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstring>

// The longest name the kernel keeps, in bytes, without the terminator.
constexpr size_t kZemThreadNameMax = 15;

// Copies `name` into `out`, cut to kZemThreadNameMax bytes on a character
// boundary; a null name gives the empty string.
inline void ZemFitThreadName(const char* name, char (&out)[kZemThreadNameMax + 1]) {
  size_t length = name == nullptr ? 0 : strnlen(name, kZemThreadNameMax + 1);
  if (length > kZemThreadNameMax) {
    length = kZemThreadNameMax;
    // Back off over continuation bytes to the start of the cut character.
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
  }
  if (length != 0) memcpy(out, name, length);
  out[length] = '\0';
}

// Names the calling thread. An empty or null name keeps the name it has (the
// creator's, inherited), which says more than none; a name the system
// refuses is not reported, since a missing name only costs diagnostics.
inline void ZemSetCurrentThreadName(const char* name) {
  char fitted[kZemThreadNameMax + 1];
  ZemFitThreadName(name, fitted);
  if (fitted[0] != '\0') pthread_setname_np(pthread_self(), fitted);
}
